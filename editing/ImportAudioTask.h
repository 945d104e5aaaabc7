#pragma once

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/Range.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelm::audio
{
class AudioClip;
}

namespace kelm::editing
{
/** Copies audio from a reader (normally an opened file, maybe behind a format converter) into a clip: the frames
    go into new temporary audio first, then one change of the clip inserts them at a position, together with the
    source's metadata (when the source is a property container, as decoders are) and the anchors handed in,
    moved by the position. The change is the undoable step "Import audio" when the clip held audio when the task
    was made; into an empty clip it records no step.

    Events: taskStarted with the name, one taskProgress per block of at most 65,536 frames and 8 MiB of
    samples (percent of the range done), then exactly one of taskCompleted, taskAborted with a message
    (failure) or with an empty one (cancelled after a block). Nothing reaches the clip before the commit: a
    failure or cancel leaves the clip and its store as they were.

    Failures (translated): the store gives no region, or a write into it fails: "Unable to write to temporary
    file. Please check your temporary file folder setting in the Preferences (Edit menu)"; the clip holds audio
    of another format: "The audio's format doesn't match the clip's format."; a source whose format the system
    does not work with: its reason (audio::describeUnsupportedFormat: no channels or rate, too many channels,
    a rate out of range); the change cannot be opened or closed: "Unable to set the commit lock on target" /
    "Unable to commit changes to target"; the source reports that its audio ended or broke before its length
    (a cut or damaged file): its report, which names the file and the place, then "The file was not
    imported."; a short read the source does not explain: "<name>: the audio ends after m:ss.cc of m:ss.cc.
    The file was not imported." A source that stated the whole range and, at its end, restates a shorter
    length without a report (a decoder whose length was an estimate) gives exactly its frames. An exception
    from the source escapes run; the clip's job (or BaseTask::execute) turns it into the abort.

    Damage a decoder passes over (a lost FLAC frame, Ogg page, MP3 or AAC packet) aborts in every format
    rather than importing with silence in the holes: the events carry no warnings, and a recording with holes
    would be restored and exported as if it were whole. The decoders keep the audio after the damage at its own
    time all the same, so a reader that plays on (a preview) is never shifted.

    Runs on the target clip's worker (start it with the clip's startTask). The source is read from where it
    stands and only by this task. Allocates its read block once (again only for a larger block). */
class ImportAudioTask : public BaseTask
{
public:
    /** Frames per block read, written and reported. */
    static constexpr int blockFrames = 65536;
    /** Blocks of many channels are shortened to stay within this many bytes of samples. */
    static constexpr std::size_t maximumBlockBytes = std::size_t(8) << 20;

    /** Copies the source's format. When the target holds no audio, it takes that format at once (outside any
        undo step), so editors show it while the import runs, unless the system does not work with it (run
        refuses it); a target that holds audio keeps its format and run refuses a source of another. recordUndo
        is decided here: true when the target holds audio now. Takes the target's change lock briefly. Throws
        std::invalid_argument for an empty source or target. */
    ImportAudioTask(std::string name, std::shared_ptr<audio::BaseAudioReader> source, types::Range<long long> range,
                    std::shared_ptr<audio::AudioClip> target, std::int64_t position,
                    std::shared_ptr<AnchorSupport> anchors, BaseTask::Listener* firstListener = nullptr);
    ~ImportAudioTask() override;

    /** Copies range.end - range.start frames (none when end <= start) in blocks and commits them. A short or
        damaged read aborts (see the failures above), so no silence ever stands in for audio the file lost. */
    void run() override;

    const std::shared_ptr<audio::AudioClip>& getTarget() const noexcept { return target; }
    bool getRecordUndo() const noexcept { return recordUndo; }
    const audio::AudioFormat& getFormat() const noexcept { return format; }

private:
    bool formatFitsTarget() const;
    void fail(const std::string& message);
    std::string describeShortRead(long long delivered, long long total) const;

    std::string name;
    std::shared_ptr<audio::BaseAudioReader> source;
    types::Range<long long> range;
    std::shared_ptr<audio::AudioClip> target;
    std::int64_t position;
    audio::AudioFormat format;
    std::shared_ptr<AnchorSupport> anchors;
    bool recordUndo = false;
};
} // namespace kelm::editing
