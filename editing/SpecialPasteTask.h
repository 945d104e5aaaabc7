#pragma once

#include "core/BaseTask.h"
#include "editing/SegmentedAudio.h"
#include "editing/Selection.h"

#include <cstdint>
#include <string>

namespace kelm::audio
{
class AudioClip;
class TemporaryAudio;
} // namespace kelm::audio

namespace kelm::editing
{
/** Pastes copied audio into a clip where samples have to be computed: an insert whose format or selected channel
    count does not match (the pasted audio is converted to the clip's format first), a mix paste (added to the
    audio already there) and an overwrite paste. The result goes into a new region of the clip's store and is
    spliced in as one change named after the task.

    Rendered range [r0, r1) and start text: Insert [0, L') "Paste"; Overwrite and Mix [s, s + min(L', e - s))
    "Overwrite paste" / "Mix paste", with s and e the selection's time range and L' the pasted length at the
    clip's rate, round(L x clip rate / pasted rate) (the converter's delay is skipped, so the audio is not
    shifted). Each rendered frame is pasted x pastedGain + clip x targetGain in float, not clipped.
    Insert puts the rendered frames in at position (the anchors open a gap only when every channel is selected);
    Overwrite and Mix replace the range by as many frames, so the length and the anchors stay. Only the selected
    channels receive audio. The pasted audio's anchors are not carried over. An insert into a clip that has no
    format yet (no channels or no usable rate when the task runs) keeps the pasted format and the clip adopts it
    as part of the change.

    Events: taskStarted with the start text (translated); progress per block from 0 %; then taskCompleted, or
    taskAborted with (translated) "Unable to write to temporary file. Please check your temporary file folder
    setting in the Preferences (Edit menu)" (no region, no writer, a refused write or commit), "Unable to set the
    commit lock on clip content", "Unable to commit changes to target", or the cancel event. Nothing reaches the
    clip before the commit.

    Runs once on the clip's worker (start it with the clip's startTask). The clip is not owned and must outlive
    the run; a task cancelled before it runs (the clip went away) ends without touching it. */
class SpecialPasteTask : public BaseTask
{
public:
    enum class PasteMode : std::int32_t
    {
        Insert = 0,
        Overwrite = 1,
        Mix = 2,
    };

    /** pasted: its format, segment lists and anchors are copied now (its regions shared), so later clipboard
        changes do not reach a queued paste. A null target throws std::invalid_argument. Registers no listener. */
    SpecialPasteTask(PasteMode mode, audio::AudioClip* target, float targetGain, const audio::SegmentedAudio& pasted,
                     float pastedGain, const Selection& selection, std::int64_t position, bool recordUndo,
                     std::string name);
    ~SpecialPasteTask() override;

    void run() override;

    PasteMode getMode() const noexcept { return mode; }
    const std::string& getName() const noexcept { return name; }

private:
    void fail(const std::string& message);
    /** The rendered range for the pasted length at the target's rate. */
    std::pair<std::int64_t, std::int64_t> getRenderedRange(std::int64_t pastedLength) const;
    /** Everything after rendering; the failure text, or null on success. */
    const char* commit(const std::shared_ptr<audio::TemporaryAudio>& region, const audio::AudioFormat& format,
                       std::int64_t r0);

    PasteMode mode;
    bool recordUndo;
    std::string name;
    Selection selection;
    std::int64_t position;
    audio::AudioClip* target;
    float targetGain;
    audio::SegmentedAudio pasted;
    float pastedGain;
};
} // namespace kelm::editing
