#pragma once

#include "core/Anchor.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "editing/BasePreAnalysisTask.h"
#include "editing/Selection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelm::audio
{
class AudioClip;
class TemporaryAudio;
} // namespace kelm::audio

namespace kelm::editing
{
/** Replaces a range of a clip with the range run through a processor (or through a time-frequency region
    filter, for the spectral Cut and Copy) as one undoable step, keeping the clip's anchors in place.

    The range is read from the clip in blocks of blockSize frames, run through the analysis passes the
    processor needs (BasePreAnalysisTask), then through the processor; its output delay is dropped at the start
    and the clip is read on past the range's end (the clip's own audio, then silence) until exactly the output
    length is written: (end - begin) x rate ratio frames, or the generated length of a fixed-length processor,
    which is inserted at begin without removing anything. The new audio goes into a region of the clip's
    store and replaces the range of the selected channels in one change named after the task, whose description
    is makeCommandDescription(selection, ApplyProcessor, processor). Splices at both ends are repaired when the
    clip's repairSplices flag is set. Anchors are remapped with mapPosition.

    Events: taskStarted with the name; progress over the analysis passes and the processing together; then
    taskCompleted, or taskAborted with (translated) "Unable to write to temporary file. Please check your
    temporary file folder setting in the Preferences (Edit menu)" when the store gives no region or a write to
    it fails, "Unable to set the commit lock on clip content" / "Unable to commit changes to target", or the
    cancel event. Nothing reaches the clip before the commit: a failure or cancel leaves it as it was.

    Runs once on the clip's worker (start it with the clip's startTask). The clip is not owned: it must outlive
    the run; a task the clip cancelled (on destruction) ends without touching it. Exceptions of the reader and
    the processor leave run. */
class ApplyProcessorTask : public BasePreAnalysisTask
{
public:
    /** The clip operation's undo-step template, "Apply #PROCESSOR#". */
    static constexpr const char* applyNameTemplate = "Apply #PROCESSOR#";

    /** name: the description and undo-step name. selection: copied with its harmonics expanded for the clip's
        length; its time range is the range processed. processor: may be empty only when the selection holds a
        time-frequency geometry (else std::invalid_argument); its formats must be set (the clip's format as input).
        outsideGain and regionGain: the region filter's gains, used only with a geometry. A null clip throws
        std::invalid_argument. Registers no listener. */
    ApplyProcessorTask(std::string name, audio::AudioClip* clip, const Selection& selection,
                       std::shared_ptr<audio::BaseAudioProcessor> processor, int blockSize, float outsideGain,
                       float regionGain, Listener* firstListener = nullptr);
    ~ApplyProcessorTask() override;

    /** The translated template with the processor's (untranslated) name for "#PROCESSOR#". */
    static std::string makeApplyName(const audio::BaseAudioProcessor& processor);

    void run() override;

    /** Where position p of the old content lies in the new one, from the latency record run read: with a
        fixed-length processor p + generated length for p >= begin; otherwise p up to begin, begin + (p - begin) x
        ratio inside the range, p - (end - begin) x (1 - ratio) from end on (products rounded half away from
        zero). */
    std::int64_t mapPosition(std::int64_t p) const;

    const std::string& getName() const { return name; }
    const Selection& getSelection() const { return selection; }

private:
    void fail(const std::string& message);
    /** Everything after processing; returns the failure text, or null on success. */
    const char* commit(const std::shared_ptr<audio::TemporaryAudio>& region, const audio::AudioFormat& targetFormat,
                       std::int64_t outputLength);

    std::string name;
    audio::AudioClip* clip;
    Selection selection;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    audio::LatencyInfo info;
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    float outsideGain;
    float regionGain;
    AnchorSupport savedAnchors;
};
} // namespace kelm::editing
