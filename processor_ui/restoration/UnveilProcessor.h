#pragma once

#include "core/Guid.h"
#include "dsp/processors/CustomData.h"
#include "dsp/restoration/Deconvolution.h"
#include "processors/ProcessorSettingsManager.h"

#include <vector>

namespace kelm::audio
{
/** Filter correction ("Unveil") as a catalogue processor, edited by UnveilUI. Besides its parameters it carries
    two filters as custom data, each a segment of int32 C, int32 N, C x N float32 and the float64 rate:
    "SourceFilter", the learnt estimate, only while it is held (EstimationMode off) and not empty; "TargetFilter",
    the custom target, only while TargetModel is custom and one exists. Restoring applies those two names and skips
    others; a segment whose curve or rate cannot be read, or that the algorithm refuses (non-finite data), changes
    nothing.

    Threads: as the algorithm; getCustomData and setCustomData on whichever thread saves or restores the state
    (they go through the algorithm's locked getters and setters); createEditor on the message thread. */
class UnveilProcessor : public Deconvolution, public BaseCustomData, public ProcessorSettingsManager
{
public:
    /** {B7087762-C227-43CD-B63F-94AEB894A85A}. */
    static Guid classId();
    static constexpr const char* sourceFilterSegment = "SourceFilter";
    static constexpr const char* targetFilterSegment = "TargetFilter";

    UnveilProcessor();
    ~UnveilProcessor() override;

    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    /** A new UnveilUI; the caller owns it and the processor must outlive it. */
    ProcessorUI* createEditor() override;

    void getCustomData(std::vector<CustomDataSegment>& segments) override;
    void setCustomData(const std::vector<CustomDataSegment>& segments) override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio
