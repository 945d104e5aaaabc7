#pragma once

#include "core/Guid.h"
#include "dsp/processors/CustomData.h"
#include "dsp/restoration/Dereverberation.h"
#include "processors/ProcessorSettingsManager.h"

#include <vector>

namespace kelm::audio
{
/** Dereverberation ("DeRoomcast") as a catalogue processor, edited by DeRoomcastUI. Beyond the common restoration
    pattern it carries the learned early-reflection magnitudes as the custom-data segment
    "EarlyReflectionMagnitudes" (the signal layout), written only while "ER mode" is 2, so a preset or chain
    restores both the mode and the correction filter.

    Threads: as the Dereverberation; setCustomData replaces the magnitudes under the algorithm's lock and builds the
    filter on its own thread, which the next block takes. createEditor is for the message thread. */
class DeRoomcastProcessor : public Dereverberation, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static constexpr const char* earlyReflectionSegmentName = "EarlyReflectionMagnitudes";

    /** {8DF4C658-D3A2-4EDD-B21E-7EF506490363}. */
    static Guid classId();

    DeRoomcastProcessor();
    ~DeRoomcastProcessor() override;

    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    /** A new DeRoomcastUI; the caller owns it and the processor must outlive it. */
    ProcessorUI* createEditor() override;

    /** A copy of the magnitudes when "ER mode" is 2; nothing otherwise. */
    void getCustomData(std::vector<CustomDataSegment>& segments) override;
    /** Every readable "EarlyReflectionMagnitudes" segment replaces the magnitudes (one with no channels or values
        clears them); segments with a shape the magnitudes cannot have or values that are not finite are skipped,
        and so are other names. */
    void setCustomData(const std::vector<CustomDataSegment>& segments) override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio
