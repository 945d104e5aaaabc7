#include "editing/SpecialPasteTask.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "dsp/signals/SignalFifo.h"
#include "editing/AlignedProcessorStream.h"
#include "editing/AudioClip.h"
#include "editing/OpenChange.h"
#include "editing/TemporaryAudio.h"

#include <algorithm>
#include <stdexcept>

namespace kelm::editing
{
namespace
{
/** About one second of audio per block. */
int blockFramesFor(double sampleRate)
{
    const double clamped = std::clamp(sampleRate, 1.0, static_cast<double>(1 << 20));
    return audio::nextPowerOfTwo(static_cast<int>(clamped));
}

const char* startTextFor(SpecialPasteTask::PasteMode mode)
{
    switch (mode)
    {
    case SpecialPasteTask::PasteMode::Overwrite:
        return "Overwrite paste";
    case SpecialPasteTask::PasteMode::Mix:
        return "Mix paste";
    case SpecialPasteTask::PasteMode::Insert:
        break;
    }
    return "Paste";
}

/** block = block x pastedGain + other x targetGain, row by row. */
void mixInto(audio::Signal32& block, float pastedGain, const audio::Signal32* other, float targetGain)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float* out = block.getWritePointer(c);
        const int frames = block.getNumFrames();
        if (other == nullptr)
        {
            for (int f = 0; f < frames; ++f)
                out[f] *= pastedGain;
            continue;
        }
        const float* in = other->getReadPointer(c);
        for (int f = 0; f < frames; ++f)
            out[f] = out[f] * pastedGain + in[f] * targetGain;
    }
}
} // namespace

SpecialPasteTask::SpecialPasteTask(PasteMode pasteMode, audio::AudioClip* targetClip, float targetFactor,
                                   const audio::SegmentedAudio& pastedAudio, float pastedFactor,
                                   const Selection& pasteSelection, std::int64_t pastePosition, bool record,
                                   std::string stepName)
    : mode(pasteMode), recordUndo(record), name(std::move(stepName)), selection(pasteSelection),
      position(pastePosition), target(targetClip), targetGain(targetFactor), pasted(pastedAudio),
      pastedGain(pastedFactor)
{
    if (target == nullptr)
        throw std::invalid_argument("SpecialPasteTask needs a target clip");
    // Only the audio is pasted: the copy drops the clipboard clip's metadata and its property listeners.
    static_cast<PropertyContainer&>(pasted) = PropertyContainer();
}

SpecialPasteTask::~SpecialPasteTask() = default;

void SpecialPasteTask::fail(const std::string& message)
{
    notifyFailed(translateText(message));
}

std::pair<std::int64_t, std::int64_t> SpecialPasteTask::getRenderedRange(std::int64_t pastedLength) const
{
    if (mode == PasteMode::Insert)
        return {0, pastedLength};
    const auto [start, end] = selection.getTimeRange();
    return {start, start + std::clamp<std::int64_t>(end - start, 0, pastedLength)};
}

void SpecialPasteTask::run()
{
    notifyStarted(translateText(startTextFor(mode)));
    // A clip that went away cancels its pending tasks; such a task must not touch it.
    if (isCancelled())
        return notifyCancelled();

    const audio::AudioFormat pastedFormat = pasted.getFormat();
    // An insert into a clip without a format yet renders in the pasted format; the commit adopts it inside the
    // change, so a cancelled or failed paste leaves the clip as it was and undo empties it again.
    const audio::AudioFormat clipFormat = target->getFormat();
    const bool clipUsable = clipFormat.getNumChannels() > 0 && audio::isUsableRate(clipFormat.sampleRate);
    const audio::AudioFormat format = !clipUsable && mode == PasteMode::Insert ? pastedFormat : clipFormat;
    const int channels = format.getNumChannels();
    const bool pastedUsable = pastedFormat.getNumChannels() > 0 && audio::isUsableRate(pastedFormat.sampleRate) &&
                              audio::isUsableRate(format.sampleRate);
    // At the target's rate: the converted audio is as long as the pasted audio lasts, not as many frames.
    const std::int64_t pastedLength =
        pastedUsable
            ? audio::roundToInt64(static_cast<double>(pasted.getLength()) * format.sampleRate / pastedFormat.sampleRate)
            : 0;
    const auto [r0, r1] = getRenderedRange(pastedLength);

    const auto region = target->createTemporaryAudio();
    if (!region)
        return fail(temporaryFileFailure);
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    if (!writer)
        return fail(temporaryFileFailure);

    if (r1 > r0)
    {
        const int blockFrames = blockFramesFor(format.sampleRate);
        std::unique_ptr<audio::AudioFormatConversion> converter;
        if (pastedFormat != format)
        {
            converter = std::make_unique<audio::AudioFormatConversion>();
            converter->setFormats(pastedFormat, format);
        }
        const auto pastedReader = pasted.createAudioReader();
        pastedReader->setPosition(0);
        AlignedProcessorStream pastedStream(*pastedReader, pastedFormat.getNumChannels(), blockFrames,
                                            {converter.get()});
        // The converter's delay is dropped, so pasted frame k lands at k x rate ratio.
        pastedStream.restart(pastedStream.getOutputDelay(), r1 - r0);
        audio::SignalFifo converted;

        std::shared_ptr<audio::BaseAudioReader> targetReader;
        audio::Signal32 targetBlock;
        // An insert takes none of the target's own audio: no need to read it.
        if (targetGain != 0.0f)
        {
            targetReader = target->createAudioReader();
            targetReader->setPosition(r0);
            targetBlock.makeWritable(channels, blockFrames);
        }
        audio::Signal32 block(channels, blockFrames);

        for (std::int64_t p = r0; p < r1;)
        {
            const int n = static_cast<int>(std::min<std::int64_t>(blockFrames, r1 - p));
            while (converted.size() < n && !pastedStream.isComplete())
            {
                auto pull = pastedStream.pull();
                if (!pull.output.isEmpty())
                    converted.push(pull.output);
            }
            block.makeWritable(channels, n, blockFrames);
            converted.popInto(block);
            if (targetReader)
            {
                targetBlock.makeWritable(channels, n, blockFrames);
                targetReader->read(targetBlock);
            }
            mixInto(block, pastedGain, targetReader ? &targetBlock : nullptr, targetGain);
            // A refused write (a full disk) must not be committed as if the region held the audio.
            if (writer->write(block) != n)
                return fail(temporaryFileFailure);
            setProgress(static_cast<float>(static_cast<double>(p - r0) * 100.0 / static_cast<double>(r1 - r0)));
            p += n;
            if (isCancelled())
                return notifyCancelled();
        }
    }
    writer.reset();

    if (const char* failure = commit(region, format, r0))
        return fail(failure);
    notifyCompleted();
}

const char* SpecialPasteTask::commit(const std::shared_ptr<audio::TemporaryAudio>& region,
                                     const audio::AudioFormat& format, std::int64_t r0)
{
    // Held across the commit, so no other change slips in between the region's commit and the splice.
    audio::AudioClip::ChangeLock lock(*target);
    const int channels = format.getNumChannels();
    const auto segments = target->commitTemporaryAudio(region);
    if (static_cast<int>(segments.size()) != channels)
        return temporaryFileFailure;

    if (!target->beginChange(recordUndo, name))
        return beginChangeFailure;
    OpenChange change(*target);

    if (target->getFormat() != format)
        target->setFormat(format);
    const ChannelSelection selected = selection.getChannelSelection({});
    const bool inserting = mode == PasteMode::Insert;
    const std::int64_t at = inserting ? position : r0;
    // A mix or overwrite replaces the range by as many frames: nothing moves, so anchors in the range stay.
    if (!inserting)
        target->removeRange(selected, r0, r0 + region->getLength(), false);
    bool adjustAnchors = inserting && selected.areAllSelected(channels);
    for (int channel = 0; channel < channels; ++channel)
    {
        if (!selected.isSelected(channel))
            continue;
        target->insertSegment(target->makeChannelSelection(channel), at, segments[static_cast<std::size_t>(channel)],
                              adjustAnchors);
        adjustAnchors = false;
    }

    if (!change.end())
        return endChangeFailure;
    return nullptr;
}
} // namespace kelm::editing
