#pragma once

#include "core/Guid.h"
#include "dsp/processors/CustomData.h"
#include "dsp/restoration/Denoiser.h"
#include "processors/ProcessorSettingsManager.h"

#include <vector>

/** The noise reducer as catalogue processors. Beyond the common restoration pattern they carry the noise profile
    as the custom-data segment "NoiseProfile" (the signal layout), written only while "NoiseProfileMode" is 1
    (frozen), so a frozen profile travels with presets, undo snapshots and saved chains.

    Threads: as the Denoiser; setCustomData runs on whichever thread restores state and replaces the profile under
    the Denoiser's lock, so it takes effect between two blocks. createEditor is for the message thread. */
namespace kelm::audio
{
/** The segment name of the noise profile. */
inline constexpr const char* noiseProfileSegmentName = "NoiseProfile";

/** Appends a "NoiseProfile" segment with the raw profile when "NoiseProfileMode" is 1; nothing otherwise. */
void appendNoiseProfileSegment(Denoiser& denoiser, std::vector<CustomDataSegment>& segments);

/** Hands every readable "NoiseProfile" segment to setNoiseProfile (the last one wins); segments whose counts or
    values a profile file would refuse, and segments of other names, are skipped. */
void applyNoiseProfileSegments(Denoiser& denoiser, const std::vector<CustomDataSegment>& segments);

/** Spectral noise reduction ("Calmira"), edited by CalmiraUI. */
class CalmiraProcessor : public Denoiser, public BaseCustomData, public ProcessorSettingsManager
{
public:
    /** {8B8D5D1C-1A5F-4F4B-BB16-E597FB8901FD}. */
    static Guid classId();

    CalmiraProcessor();
    ~CalmiraProcessor() override;

    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    /** A new CalmiraUI; the caller owns it and the processor must outlive it. */
    ProcessorUI* createEditor() override;

    void getCustomData(std::vector<CustomDataSegment>& segments) override;
    void setCustomData(const std::vector<CustomDataSegment>& segments) override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};

/** The reduced noise reducer ("Calmira Light"), edited by CalmiraLightUI: always a stored profile, learned (mode
    2) or frozen (mode 1); the time constants "AttackTime", "ReleaseTime" and "AdaptationTime" are empty slots
    that keep their defaults. Its settings manager captures its first state before the mode is set to frozen, so
    "Reset" returns to the adaptive mode. */
class CalmiraLightProcessor : public Denoiser, public BaseCustomData, public ProcessorSettingsManager
{
public:
    /** {E520F0F9-7495-46CA-BE92-8738CBBEE030}. */
    static Guid classId();

    CalmiraLightProcessor();
    ~CalmiraLightProcessor() override;

    /** "Calmira Light". */
    std::string getName() const override;
    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    void getCustomData(std::vector<CustomDataSegment>& segments) override;
    void setCustomData(const std::vector<CustomDataSegment>& segments) override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio
