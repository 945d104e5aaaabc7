#pragma once

#include "core/Anchor.h"
#include "dsp/signals/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelm::audio
{
class AudioClip;
class TemporaryAudio;
} // namespace kelm::audio

/** A recorded take committed into a clip: the clip edit behind the recorder's Insert and Overwrite, beside the
    other edits that turn a temporary region into clip segments. */
namespace kelm::editing
{
/** What committing a take did. */
enum class TakeCommitResult
{
    /** No region, or a region of no frames: nothing changed, no undo step. */
    noTake,
    /** One undo step holds the take. */
    committed,
    /** The region's writes failed (a full disk): clip and undo list untouched. */
    writeFailed,
    /** The region's segments do not fit the clip (another format): clip and undo list untouched. */
    refused
};

/** True when the format has channels and a usable rate: a clip without one takes the take's format. */
bool hasRecordableFormat(const audio::AudioFormat& format);

/** Turns a recorded region into clip segments at insertPosition in one undoable change named stepName: with
    overwrite the take's length of clip frames is replaced (anchors follow), else the rest of the clip moves later
    by the take; the take's labels are copied in, moved by insertPosition. A clip without a format (an empty
    document) takes the region's format inside the same change. The region is committed before the change
    opens, so a failed write changes nothing. The segment lists change under one hold of the clip's lock, so the
    audio thread never reads channels at different edit states. The thread that edits the clip; the change writes
    the clip's state file. */
TakeCommitResult commitRecordedTake(audio::AudioClip& clip, const std::shared_ptr<audio::TemporaryAudio>& region,
                                    std::int64_t insertPosition, bool overwrite, const AnchorSupport& labels,
                                    const std::string& stepName);
} // namespace kelm::editing
