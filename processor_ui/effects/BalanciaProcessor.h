#pragma once

#include "dsp/effects/FirEqualizer.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"

namespace kelm::audio
{
/** "Balancia": the twelve-band FIR equaliser with undo, A/B settings and presets. Created by the factory with
    {608FC51B-3A3C-4AEF-B4A3-351EA9C368EE}; its editor is a BalanciaUI. Threads as FirEqualizer's. */
class BalanciaProcessor : public FirEqualizer, public ProcessorSettingsManager
{
public:
    static Guid classId();

    BalanciaProcessor();
    ~BalanciaProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new BalanciaUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};

/** "Balancia Light": the same equaliser fixed to minimum phase. PhaseMode and Latency are taken out of the
    parameter table (91 entries stay, 73 and 74 invalid), so no control, preset or saved state reaches them.
    Created with {CCE74AF8-71DA-41CA-8008-CD3EF906510D}; its editor is a BalanciaLightUI. */
class BalanciaLightProcessor : public FirEqualizer, public ProcessorSettingsManager
{
public:
    static Guid classId();

    BalanciaLightProcessor();
    ~BalanciaLightProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    std::string getName() const override { return "Balancia Light"; }
    bool hasEditor() const override { return true; }
    /** A new BalanciaLightUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio
