#pragma once

#include "core/BaseTask.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/Selection.h"

#include <cstdint>
#include <memory>

namespace kelm::audio
{
class AudioClip;
class TemporaryAudio;
} // namespace kelm::audio

namespace kelm::editing
{
/** Reverses the selection's time range [s, e) in place, in the selection's channels (all when it names none), as
    one undoable step "Reverse". Blocks of about one second (the smallest power of two not below the rate) are
    read from the end of the range towards its start, reversed and written into a new region of the clip's store,
    which then replaces the range. With every channel selected, anchors inside the range are dropped and those
    behind it keep their positions; with some channels, the anchors stay.

    Started through AudioClip::reverse (the clip's worker, after the tasks queued before it). Events: taskStarted
    "Reverse"; one progress per block ((p - s) x 100 / (e - s) percent before the block); then taskCompleted, or
    taskAborted with "Unable to write to temporary file. Please check your temporary file folder setting in the
    Preferences (Edit menu)" (no region, or a write or commit the region refuses), "Unable to set the commit lock
    on clip content", "Unable to commit changes to target", or the cancel event. A failure or cancel leaves the
    clip unchanged. The clip is not owned and must outlive the run. */
class ReverseTask : public BaseTask
{
public:
    /** A null clip throws std::invalid_argument. */
    ReverseTask(audio::AudioClip* clip, const Selection& selection);
    ~ReverseTask() override;

    void run() override;

private:
    void fail(const char* message);
    /** Replaces the range by the region's segments in one change; the failure text, or null on success. */
    const char* commit(const std::shared_ptr<audio::TemporaryAudio>& region, const audio::AudioFormat& format,
                       std::int64_t start, std::int64_t end);

    Selection selection;
    audio::AudioClip* clip;
};
} // namespace kelm::editing
