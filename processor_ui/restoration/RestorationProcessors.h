#pragma once

#include "core/Guid.h"
#include "dsp/processors/ProcessorFactory.h"
#include "dsp/restoration/Declicker.h"
#include "dsp/restoration/Declipper.h"
#include "dsp/restoration/Dehummer.h"
#include "processors/ProcessorSettingsManager.h"

/** The restoration algorithms as catalogue processors: each is its algorithm plus the settings and preset
    manager, with a type id and an editor. They hold no data and do no processing of their own, so latency,
    parameters and saved state are the algorithm's. The manager is initialised last in the constructor, so the
    state it first captures holds the parameter defaults.

    Threads: as the algorithm; createEditor is for the message thread. */
namespace kelm::audio
{
/** Clicks, crackle and thumps ("Pristel"), edited by PristelUI. */
class PristelProcessor : public Declicker, public ProcessorSettingsManager
{
public:
    /** {A5E90E59-A02F-493B-9528-CDD1522CCE22}. */
    static Guid classId();

    PristelProcessor();
    ~PristelProcessor() override;

    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    /** A new PristelUI; the caller owns it and the processor must outlive it. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};

/** Clip repair ("Fullcrest"), edited by FullcrestUI. */
class FullcrestProcessor : public Declipper, public ProcessorSettingsManager
{
public:
    /** {B51ABC6B-8E03-4421-B935-6B4E7CA1A2C5}. */
    static Guid classId();

    FullcrestProcessor();
    ~FullcrestProcessor() override;

    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};

/** Hum removal ("Silvane"), edited by SilvaneUI. */
class SilvaneProcessor : public Dehummer, public ProcessorSettingsManager
{
public:
    /** {16B74E81-71D1-498D-A07C-E42C8DE05702}. */
    static Guid classId();

    SilvaneProcessor();
    ~SilvaneProcessor() override;

    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};

/** Registers a creator for each restoration processor (a new shared object per call). Ids the factory knows
    already keep their entries. */
void registerRestorationProcessors(ProcessorFactory& factory);
} // namespace kelm::audio
