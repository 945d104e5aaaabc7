/*
 * Renders a clip's selected time range through a RetouchProcessor into temporary audio, then swaps
 * the result into the selected channels. The constructor fixes the selection and gives the
 * processor its format and geometry; run does the slow rendering without opening a change on the
 * clip, and commit makes the edit under the clip's change lock. A failure or cancel while
 * rendering therefore returns before the clip's content is touched.
 */
#include "editing/RetouchTask.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "editing/AlignedProcessorStream.h"
#include "editing/AudioClip.h"
#include "editing/CommandDescription.h"
#include "editing/OpenChange.h"
#include "editing/TemporaryAudio.h"

#include <algorithm>
#include <stdexcept>

namespace kelm::audio
{
RetouchTask::RetouchTask(AudioClip* retouched, const Selection& retouchSelection) : clip(retouched)
{
    if (clip == nullptr)
        throw std::invalid_argument("RetouchTask needs a clip");
    selection = retouchSelection.expandHarmonics(clip->getLength());
    processor = std::make_shared<RetouchProcessor>();
    const AudioFormat format = clip->getFormat();
    processor->setFormats(format, format);
    if (selection.hasProperty(Selection::geometryProperty))
        processor->setGeometry(selection.getTimeFrequencyGeometry());
}

RetouchTask::~RetouchTask() = default;

int RetouchTask::getBlockFrames(double sampleRate)
{
    // The upper bound keeps the cast within int and the result at 2^20 at most; the lower one
    // turns a rate of 0 into 1. At 22,050 Hz, 882 rounds up to 1024.
    const double clamped = std::clamp(sampleRate / 25.0, 1.0, static_cast<double>(1 << 20));
    return nextPowerOfTwo(static_cast<int>(clamped));
}

void RetouchTask::fail(const std::string& message)
{
    notifyFailed(translateText(message));
}

void RetouchTask::run()
{
    notifyStarted(translateText("Retouch"));
    // A clip that went away cancels its pending tasks; such a task must not touch it.
    if (isCancelled())
        return notifyCancelled();

    const AudioFormat format = clip->getFormat();
    const auto [start, selectedEnd] = selection.getTimeRange();
    // An end before the start becomes an empty range, so the frame total below cannot be negative.
    const std::int64_t end = std::max(start, selectedEnd);

    const auto region = clip->createTemporaryAudio();
    if (!region)
        return fail(editing::temporaryFileFailure);
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    if (!writer)
        return fail(editing::temporaryFileFailure);
    const auto reader = clip->createAudioReader();

    const int blockFrames = getBlockFrames(format.sampleRate);
    // Block size and position are set before the latency is asked for, so the answer describes the
    // processor as this run uses it.
    processor->setIntSetting(blockFrames);
    processor->setPosition(start);
    reader->setPosition(start);
    const LatencyInfo info = processor->getLatencyInfo();
    const std::int64_t total = roundToInt64(static_cast<double>(end - start) * info.rateRatio);

    // A spectral processor returns fewer frames than it is given at first: the stream reads on past the range's
    // end until exactly total frames are written.
    editing::AlignedProcessorStream stream(*reader, format.getNumChannels(), blockFrames, {processor.get()});
    stream.restart(info.outputDelay, total);
    switch (stream.renderInto(*writer, *this, {}))
    {
    case editing::AlignedProcessorStream::RenderEnd::completed:
        break;
    case editing::AlignedProcessorStream::RenderEnd::writeFailed:
        return fail(editing::temporaryFileFailure);
    case editing::AlignedProcessorStream::RenderEnd::cancelled:
        return notifyCancelled();
    }
    // The writer is let go first, so none is still open on the region when commit takes its
    // segments.
    writer.reset();

    // commit returns its failure text instead of reporting it, so its change guard and lock are
    // already released when listeners hear of the failure.
    if (const char* failure = commit(region, format, start, end))
        return fail(failure);
    notifyCompleted();
}

const char* RetouchTask::commit(const std::shared_ptr<TemporaryAudio>& region, const AudioFormat& format,
                                std::int64_t start, std::int64_t end)
{
    // Held across the commit, so no other change slips in between the region's commit and the splice.
    AudioClip::ChangeLock lock(*clip);
    const int channels = format.getNumChannels();
    const auto segments = clip->commitTemporaryAudio(region);
    // There must be one segment per channel, because the insert loop indexes them by channel.
    // Checked before beginChange, so a failed write opens no undo step.
    if (static_cast<int>(segments.size()) != channels)
        return editing::temporaryFileFailure;

    if (!clip->beginChange(true, translateText("Retouch"),
                           makeCommandDescription(selection, AudioClipCommandId::Retouch, nullptr)))
        return editing::beginChangeFailure;
    // Declared after the lock, so on an early exit the change is closed before the lock is
    // released.
    editing::OpenChange change(*clip);

    if (clip->getFormat() != format)
        clip->setFormat(format);
    const ChannelSelection channelsToEdit = selection.getChannelSelection({});
    // Removing and inserting the same length leaves later audio in place: for 1000 to 5000, 4000
    // frames go out and 4000 come in. That is also why end is still the right position for the
    // second splice.
    clip->removeRange(channelsToEdit, start, end, false);
    for (int channel = 0; channel < channels; ++channel)
        if (channelsToEdit.isSelected(channel))
            clip->insertSegment(clip->makeChannelSelection(channel), start, segments[static_cast<std::size_t>(channel)],
                                false);
    // Whatever the clip's flag says: the processed range meets audio that never went through the processor.
    clip->repairSplice(start, channelsToEdit);
    clip->repairSplice(end, channelsToEdit);

    if (!change.end())
        return editing::endChangeFailure;
    return nullptr;
}
} // namespace kelm::audio
