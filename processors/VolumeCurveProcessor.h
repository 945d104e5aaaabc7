#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/CustomData.h"
#include "editing/AutomationCurve.h"
#include "processors/OutputBlocks.h"
#include "processors/ProcessorSettingsManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelm::editing
{
class BaseMediaSource;
}

/** "Volume Curve": multiplies the audio by a gain that follows a breakpoint curve over time. Curve positions are
    seconds on the time line of the audio being processed; saved state and presets store them relative to the
    processing range (an "AutomationCurve" custom-data segment), so a curve drawn for one range stretches onto the
    next range the processing task sets (property 3, in frames). A range that arrives before the input rate is
    known is applied at the next setFormats. An empty curve has the value 1, so it leaves the audio unchanged.

    Threads: the editable curve is guarded by the curve mutex; the editor, setCustomData and the range remap edit
    it through a CurveEdit, which publishes an immutable copy when it ends. process renders only the published
    copy: it announces the copy it reads in a hazard slot and checks that it is still the published one (no lock),
    and publishers free only copies that are neither published nor announced, so nothing is freed on the audio
    thread. One thread processes at a time. process allocates nothing after setFormats for blocks of up to
    max(block size, 4096) frames. Position and formats belong to the processing thread. */
namespace kelm::audio
{
class VolumeCurveProcessor : public BaseAudioProcessor,
                             public BaseCustomData,
                             public ProcessorSettingsManager,
                             public std::enable_shared_from_this<VolumeCurveProcessor>
{
public:
    /** Exclusive access to the processor's curve for editing in place; publishes the result when it ends. Holds
        the curve mutex for its lifetime: keep it short and never take it on the audio thread. */
    class CurveEdit
    {
    public:
        explicit CurveEdit(VolumeCurveProcessor& processor);
        ~CurveEdit();
        CurveEdit(const CurveEdit&) = delete;
        CurveEdit& operator=(const CurveEdit&) = delete;

        AutomationCurve& curve() noexcept { return owner.curve; }
        AutomationCurve* operator->() noexcept { return &owner.curve; }

    private:
        VolumeCurveProcessor& owner;
        std::unique_lock<std::mutex> lock;
    };

    /** {DDE708A9-9570-4D22-87A0-C6411B904032}. */
    static Guid classId();

    VolumeCurveProcessor();
    ~VolumeCurveProcessor() override;

    /** false (nothing stored) when the input and output rates differ or the channel layouts are not identical;
        otherwise stores them, sizes the buffers, applies a range that waited for the rate, resets and gives true. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int newBlockSize) override;
    /** The next frame is at the start of the mapped range. */
    void reset() override;
    /** The next frame is at frame / input rate seconds (0 without a usable format). */
    void setPosition(std::int64_t frame) override;
    /** bypass: the input itself, the position stays. Otherwise the input times the published curve over
        [position, position + frames / rate); the position advances. Without a usable format: the input. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;
    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    /** One "AutomationCurve" segment with the curve relative to the mapped range. */
    void getCustomData(std::vector<CustomDataSegment>& segments) override;
    /** Replaces the points by those of every "AutomationCurve" segment, mapped onto the current range; no such
        segment empties the curve. A malformed segment is skipped, and when nothing else is usable the curve stays
        as it was. The default value stays. */
    void setCustomData(const std::vector<CustomDataSegment>& segments) override;

    /** The own property hook: a new processing range (property 3) remaps the curve and tells listeners
        stateLoaded, on the message thread: from another thread the notice is posted there (and dropped when the
        processor is gone by then). A processor no shared pointer owns tells them at once. */
    void propertyChanged(int id, const Variant& value) override;

    /** Edit access for the editor (message thread). */
    CurveEdit editCurve() { return CurveEdit(*this); }
    /** A copy of the curve as published for processing. */
    AutomationCurve getPublishedCurve() const;
    /** The mapped range in seconds. */
    double getRangeStart() const noexcept { return rangeStart.load(); }
    double getRangeEnd() const noexcept { return rangeEnd.load(); }

    /** The media source its editor draws under the curve; empty unless set. */
    std::shared_ptr<editing::BaseMediaSource> getShownSource() const { return shownSource; }
    void setShownSource(std::shared_ptr<editing::BaseMediaSource> source) { shownSource = std::move(source); }

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;

private:
    /** Under the curve mutex: publishes a copy of the curve and frees the older copies process is not reading. */
    void publishLocked();
    /** Maps the curve from the current range onto frames [start, end) at the input rate. */
    void remapTo(long long startFrame, long long endFrame);
    /** notifyStateLoaded on the message thread (see propertyChanged). */
    void tellStateLoaded();

    std::shared_ptr<editing::BaseMediaSource> shownSource;
    std::atomic<double> positionOffset{0.0};
    std::atomic<std::int64_t> positionFrames{0};
    std::atomic<double> rangeStart{0.0};
    std::atomic<double> rangeEnd{0.0};
    mutable std::mutex curveMutex;
    AutomationCurve curve;
    /** Every copy still alive, the published one last; under the curve mutex. */
    std::vector<std::unique_ptr<const AutomationCurve>> copies;
    std::atomic<const AutomationCurve*> published{nullptr};
    /** The copy process is reading, or null. */
    std::atomic<const AutomationCurve*> inUse{nullptr};
    bool rangePending = false;
    types::Range<long long> pendingRange;
    Signal32 gains;
    /** The gains of a block longer than the prepared size. */
    Signal32 longGains;
    OutputBlocks outputs;
};
} // namespace kelm::audio
