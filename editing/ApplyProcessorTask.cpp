/*
 * Runs a clip's range through a processor, a time-frequency region filter or both, and swaps the
 * result in as one undoable change. run renders into a temporary region, then hands it to commit,
 * which edits the audio, format, metadata and anchors under one change lock. The latency record
 * ties the two halves together: it sets the rendered length and drives mapPosition, so positions
 * can be mapped only after run has read it.
 */
#include "editing/ApplyProcessorTask.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/restoration/FilteringProcessor.h"
#include "editing/AlignedProcessorStream.h"
#include "editing/AudioClip.h"
#include "editing/CommandDescription.h"
#include "editing/OpenChange.h"
#include "editing/TemporaryAudio.h"
#include "formats/AudioFileProperty.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace kelm::editing
{
namespace
{
/** Processor properties the clip takes over after processing (a time stretch's tempo, a bit-depth change). */
constexpr int tempoProperty = 0;
constexpr int bitDepthProperty = 5;

bool sameChannelLayout(const audio::AudioFormat& a, const audio::AudioFormat& b)
{
    return a.sampleRate == b.sampleRate && a.channelTypes == b.channelTypes;
}
} // namespace

ApplyProcessorTask::ApplyProcessorTask(std::string taskName, audio::AudioClip* audioClip, const Selection& edited,
                                       std::shared_ptr<audio::BaseAudioProcessor> audioProcessor, int frames,
                                       float outside, float region, Listener* firstListener)
    : BasePreAnalysisTask(frames, firstListener), name(std::move(taskName)), clip(audioClip),
      processor(std::move(audioProcessor)), outsideGain(outside), regionGain(region)
{
    if (clip == nullptr)
        throw std::invalid_argument("ApplyProcessorTask needs a clip");
    selection = edited.expandHarmonics(clip->getLength());
    if (!processor && !selection.hasProperty(Selection::geometryProperty))
        throw std::invalid_argument("ApplyProcessorTask needs a processor or a time-frequency region");
    const auto range = selection.getTimeRange();
    begin = range.first;
    // A reversed range collapses to an empty one at begin, so end - begin is never negative in the
    // length sums below.
    end = std::max(range.first, range.second);
}

ApplyProcessorTask::~ApplyProcessorTask() = default;

std::string ApplyProcessorTask::makeApplyName(const audio::BaseAudioProcessor& processor)
{
    return translateTemplate(applyNameTemplate, "#PROCESSOR#", processor.getName());
}

void ApplyProcessorTask::fail(const std::string& message)
{
    notifyFailed(translateText(message));
}

// Example with begin 1000, end 2000 and ratio 0.5: 1000 stays, 1500 becomes 1250, 2000 becomes
// 1500 and 3000 becomes 2500. The formulas for inside and after the range agree at end, so there
// is no jump there. A fixed-length output of 300 frames instead moves everything from 1000 on by
// 300.
std::int64_t ApplyProcessorTask::mapPosition(std::int64_t p) const
{
    if (info.mode == audio::LatencyInfo::fixedLengthMode)
        return p >= begin ? p + std::max<std::int64_t>(0, info.outputLength) : p;
    if (p <= begin)
        return p;
    if (p < end)
        return begin + std::llround(static_cast<double>(p - begin) * info.rateRatio);
    return p - std::llround(static_cast<double>(end - begin) * (1.0 - info.rateRatio));
}

void ApplyProcessorTask::run()
{
    notifyStarted(name);
    // A clip that went away cancels its pending tasks; such a task must not touch it.
    if (isCancelled())
        return notifyCancelled();

    const auto region = clip->createTemporaryAudio();
    if (!region)
        return fail(temporaryFileFailure);

    const audio::AudioFormat clipFormat = clip->getFormat();
    const audio::AudioFormat targetFormat = processor ? processor->getOutputFormat() : clipFormat;
    if (processor)
        processor->setIntSetting(blockSize);
    region->setFormat(targetFormat);
    auto writer = region->createAudioWriter();
    if (!writer)
        return fail(temporaryFileFailure);
    const auto reader = clip->createAudioReader();

    std::shared_ptr<audio::BaseAudioProcessor> chain = processor;
    if (selection.hasProperty(Selection::geometryProperty))
    {
        // With a geometry the filter becomes the whole chain and takes the processor, which may be
        // null here, as its mask source. The analysis passes below still address the processor
        // itself.
        auto filter = std::make_shared<audio::FilteringProcessor>();
        filter->setGeometry(selection.getTimeFrequencyGeometry());
        filter->setMaskSource(processor);
        filter->setFormats(clipFormat, clipFormat);
        filter->setIntSetting(blockSize);
        filter->setParameterValue(audio::FilteringProcessor::outsideGainIndex, outsideGain, nullptr, true);
        filter->setParameterValue(audio::FilteringProcessor::insideGainIndex, regionGain, nullptr, true);
        chain = filter;
    }
    // Taken from the complete chain once its settings are in place, since the rendered length,
    // commit and mapPosition all rely on this record.
    info = chain->getLatencyInfo();
    chain->setPosition(begin);

    int passCount = 0;
    if (processor)
    {
        if (!runPreAnalysis(*reader, begin, end, processor, nullptr, passCount))
            return;
        // The chain is reset rather than only the processor, so a region filter re-reads its source's delay.
        chain->reset();
        chain->setPosition(begin);
    }

    // The analysis passes are given the same reader, so it goes back to begin before the render.
    reader->setPosition(begin);
    // 1000 selected frames at a ratio of 1.5 give 1500 output frames. In fixed-length mode the
    // selection's length plays no part, and a negative length counts as 0.
    const std::int64_t outputLength = info.mode == audio::LatencyInfo::fixedLengthMode
                                          ? std::max<std::int64_t>(0, info.outputLength)
                                          : std::llround(static_cast<double>(end - begin) * info.rateRatio);
    AlignedProcessorStream stream(*reader, clipFormat.getNumChannels(), blockSize, {chain.get()});
    stream.restart(info.outputDelay, outputLength);
    AlignedProcessorStream::RenderOptions rendering;
    rendering.percent = [passCount](std::int64_t written, std::int64_t total)
    { return passProgress(passCount, passCount, written, total); };
    switch (stream.renderInto(*writer, *this, rendering))
    {
    case AlignedProcessorStream::RenderEnd::completed:
        break;
    case AlignedProcessorStream::RenderEnd::writeFailed:
        // A failed write (a full disk) must not be committed as if the region held the audio.
        return fail(temporaryFileFailure);
    case AlignedProcessorStream::RenderEnd::cancelled:
        return notifyCancelled();
    }
    writer.reset();

    if (const char* failure = commit(region, targetFormat, outputLength))
        return fail(failure);
    notifyCompleted();
}

// The segments are taken and counted before beginChange, so a wrong count returns with no change
// opened. After that the old range is removed before the new audio goes in at the same begin, and
// the anchors come last.
const char* ApplyProcessorTask::commit(const std::shared_ptr<audio::TemporaryAudio>& region,
                                       const audio::AudioFormat& targetFormat, std::int64_t outputLength)
{
    // Held across the whole commit, so no other change slips in between the anchor copy and the new content.
    audio::AudioClip::ChangeLock lock(*clip);
    savedAnchors.clearAnchors();
    clip->copyAnchorsTo(savedAnchors, 0);

    const auto segments = clip->commitTemporaryAudio(region);
    // One segment per target channel is required, as the insert loop indexes segments by channel
    // number.
    if (static_cast<int>(segments.size()) != targetFormat.getNumChannels())
        return temporaryFileFailure;

    if (!clip->beginChange(
            true, name,
            audio::makeCommandDescription(selection, audio::AudioClipCommandId::ApplyProcessor, processor.get())))
        return beginChangeFailure;
    OpenChange change(*clip);

    if (processor)
    {
        // Gathered first and stored in one step under the clip's document lock: the user interface reads them.
        PropertyContainer metadata;
        const Variant tempo = processor->getProperty(tempoProperty);
        if (tempo.is<float>())
            metadata.setFloat(files::AudioFileProperty::Tempo, tempo.get<float>(), true);
        const Variant bitDepth = processor->getProperty(bitDepthProperty);
        if (bitDepth.is<int>())
        {
            // Depths between the container sizes go to the next larger one: 12 bits become pcm16
            // and 20 become pcm24. Any other depth, 32 for example, leaves the number format unset
            // in metadata.
            const int bits = bitDepth.get<int>();
            if (bits == 8)
                files::setNumberFormat(metadata, audio::NumberFormat::pcm8, true);
            else if (bits == 12 || bits == 16)
                files::setNumberFormat(metadata, audio::NumberFormat::pcm16, true);
            else if (bits == 20 || bits == 24)
                files::setNumberFormat(metadata, audio::NumberFormat::pcm24, true);
        }
        clip->copyDocumentPropertiesFrom(metadata, false);
    }

    // A processor that keeps the rate and channel types leaves the clip's format alone. Otherwise
    // it changes before the insert loop, which counts channels by the target format.
    if (!sameChannelLayout(clip->getFormat(), targetFormat))
        clip->setFormat(targetFormat);

    const ChannelSelection channels = selection.getChannelSelection({});
    if (info.mode != audio::LatencyInfo::fixedLengthMode)
        clip->removeRange(channels, begin, end, true);
    for (int channel = 0; channel < targetFormat.getNumChannels(); ++channel)
        if (channels.isSelected(channel))
            clip->insertSegment(clip->makeChannelSelection(channel), begin, segments[static_cast<std::size_t>(channel)],
                                false);

    if (clip->getRepairSplices())
    {
        // The two joints between old and new audio lie at begin and, since the new audio may
        // differ in length from the old, at begin + outputLength rather than at end.
        clip->repairSplice(begin, channels);
        clip->repairSplice(begin + outputLength, channels);
    }

    // Remapped inside the change, so listeners and the state file see the final anchors; under the segment lock,
    // which copies of the clip take to read them.
    std::unique_lock anchorsGuard(clip->getLock());
    // The set copied before the edit replaces the clip's anchors, so any shift the removal and
    // insertion caused is dropped and each position is mapped from its old place.
    clip->clearAnchors();
    for (const auto& anchor : savedAnchors.anchors)
    {
        if (anchor->getLength() < 1)
            anchor->setPosition(mapPosition(anchor->getPosition()));
        else
        {
            const std::int64_t oldEnd = anchor->getEnd();
            const std::int64_t start = std::min(mapPosition(anchor->getPosition()), oldEnd);
            // With begin 1000, end 2000 and ratio 0.5, a range of 1500 to 2500 starts at 1250 and
            // ends at 2000, giving length 750.
            const std::int64_t length = mapPosition(oldEnd) - start;
            anchor->setPosition(start);
            anchor->setLength(length < 1 ? 0 : length);
        }
        clip->AnchorSupport::addAnchor(anchor);
    }
    // Released before the change closes, so end does not run with this guard held.
    anchorsGuard.unlock();
    savedAnchors.clearAnchors();

    if (!change.end())
        return endChangeFailure;
    return nullptr;
}
} // namespace kelm::editing
