#pragma once

#include "core/BaseTask.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/Selection.h"

#include <cstdint>
#include <memory>

namespace kelm::audio
{
class AudioClip;
class RetouchProcessor;
class TemporaryAudio;

/** Retouches a time-frequency selection of a clip: the selected time range is run through a RetouchProcessor whose
    mask comes from the selection's geometry, the result goes into a new region of the clip's store and replaces
    the range in the selected channels (the other channels keep their audio bit for bit) as one undoable step
    "Retouch" with the description makeCommandDescription(selection, Retouch). Exactly end - start frames are
    written, however the processor's output lags its input; the anchors stay where they are. Both splices (at
    start and end) are repaired whatever the clip's splice-repair flag says.

    The caller sets the processor's "Strength", "Direction" and "Method" and its reference (getProcessor) before
    starting the task with the clip's startTask; it runs once on the clip's worker.

    Events: taskStarted with (translated) "Retouch"; progress in percent of the frames written; then taskCompleted,
    or taskAborted with (translated) "Unable to write to temporary file. Please check your temporary file folder
    setting in the Preferences (Edit menu)" (no region or writer, a refused write or commit), "Unable to set the
    commit lock on clip content", "Unable to commit changes to target", or the cancel event. A failure or cancel
    leaves the clip as it was. The clip is not owned and must outlive the run. */
class RetouchTask : public BaseTask
{
public:
    /** The selection is copied with its harmonics made explicit for the clip's length; the new processor gets the
        clip's format and, when the selection has one, its geometry (which builds the mask). A null clip throws
        std::invalid_argument; the geometry's errors propagate. Message thread; allocates. */
    RetouchTask(AudioClip* clip, const Selection& selection);
    ~RetouchTask() override;

    /** Shared with the caller, who sets its parameters and reference before the task starts. */
    std::shared_ptr<RetouchProcessor> getProcessor() const { return processor; }
    const Selection& getSelection() const noexcept { return selection; }

    void run() override;

    /** Frames read and processed per block: the smallest power of two not below fs / 25 (truncated): 2048 at
        44.1 and 48 kHz, 1024 at 22.05 kHz, 4096 at 96 kHz. */
    static int getBlockFrames(double sampleRate);

private:
    void fail(const std::string& message);
    /** Everything after processing; the failure text, or null on success. */
    const char* commit(const std::shared_ptr<TemporaryAudio>& region, const AudioFormat& format, std::int64_t start,
                       std::int64_t end);

    AudioClip* clip;
    Selection selection;
    std::shared_ptr<RetouchProcessor> processor;
};
} // namespace kelm::audio
