/*
 * Implements the editing commands of an audio clip: copy, cut, paste, mix paste, adding anchors,
 * applying a processor, retouching and reversing. Work takes one of two routes. Direct edits call
 * beginChange, hold an OpenChange while they alter the clip, and return the result of its end().
 * Spectral selections, format mismatches and processor work are wrapped in a task and handed to
 * startTask, so a true result there means the task was started, not that the edit is done.
 * Clipboard content is a separate AudioClip inside a Variant, which paste and mixPaste check for
 * before they read it.
 */
#include "core/StringHelpers.h"
#include "core/TranslationHook.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "editing/ApplyProcessorTask.h"
#include "editing/AudioClip.h"
#include "editing/Clipboard.h"
#include "editing/CommandDescription.h"
#include "editing/OpenChange.h"
#include "editing/RetouchTask.h"
#include "editing/ReverseTask.h"
#include "editing/SpecialPasteTask.h"
#include "formats/AudioFileProperty.h"

#include <mutex>
#include <string>

namespace kelm::audio
{
namespace
{
/** Properties through which a processor learns where and in what musical time it works. */
constexpr int tempoProcessorProperty = 0;
constexpr int meterDenominatorProcessorProperty = 1;
constexpr int meterNumeratorProcessorProperty = 2;
constexpr int rangeProcessorProperty = 3;

// Paste treats a clip that fails this test as empty and takes over the pasted format. A NaN sample
// rate fails too, because its comparison with zero is false.
bool hasUsableFormat(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.sampleRate > 0.0;
}
} // namespace

// Cuts the audio down by time first and by channel second, then wraps the result in an AudioClip
// of its own. With one channel of a stereo clip selected, the clipboard holds a one-channel clip,
// and paste later compares that count with the channels selected at the target.
Variant AudioClip::makeClipboardContent(const SegmentedAudio& audio, const Selection& selection)
{
    const auto [start, end] = selection.getTimeRange();
    const SegmentedAudio range = audio.copyRange(start, end);
    std::shared_ptr<Variant::BaseVariantImpl> clip =
        std::make_shared<Variant::VariantImpl<AudioClip>>(range.copyChannels(selection.getChannelSelection({})));
    return Variant(std::move(clip));
}

bool AudioClip::copyToClipboard(const Selection& selection, const std::shared_ptr<editing::Clipboard>& clipboard)
{
    // Having no clipboard counts as success, which lets cut serve as a plain delete.
    if (!clipboard)
        return true;
    if (!selection.isSpectral())
    {
        clipboard->set(makeClipboardContent(*this, selection));
        return true;
    }

    // A spectral copy has to be filtered, so the task works on a duplicate and this clip stays
    // untouched.
    auto copy = std::make_shared<AudioClip>(*this);
    // Only the range is taken out of the copy: repairing its joins would blend the unfiltered audio around the
    // range into the clipboard's first and last frames.
    copy->setRepairSplices(false);
    // The task gets only a raw pointer to the duplicate, so the completion callback captures the
    // shared pointer to keep it alive until the clipboard is filled. The callback captures the
    // task's selection rather than the task, since a task owning a callback that owns the task
    // would never be freed.
    auto task = std::make_shared<editing::ApplyProcessorTask>(translateText("Copy to clipboard"), copy.get(), selection,
                                                              nullptr, blockSize, 0.0f, 1.0f);
    // The task's selection has its range filled in (the whole clip when the selection had none).
    task->setCompletionCallback([copy, clipboard, copied = task->getSelection()]
                                { clipboard->set(makeClipboardContent(*copy, copied)); });
    startTask(task);
    return true;
}

bool AudioClip::cut(const Selection& selection, const std::shared_ptr<editing::Clipboard>& clipboard, bool recordUndo)
{
    // The copy has to come first, while the audio is still in the clip. Its result is not checked.
    copyToClipboard(selection, clipboard);
    if (selection.isSpectral())
    {
        // Queued behind the copy task, which therefore still sees the region.
        startTask(std::make_shared<editing::ApplyProcessorTask>(translateText("Cut"), this, selection, nullptr,
                                                                blockSize, 1.0f, 0.0f));
        return true;
    }

    if (!beginChange(recordUndo, translateText("Cut"),
                     makeCommandDescription(selection, AudioClipCommandId::Cut, nullptr)))
        return false;
    editing::OpenChange change(*this);
    const auto [start, end] = selection.getTimeRange();
    const ChannelSelection channels = selection.getChannelSelection({});
    // Removal brings the audio after the end up against the audio before the start, leaving a
    // single join. Cutting 2000 to 5000, for example, leaves it at 2000, which is why only the
    // start is repaired.
    removeRange(channels, start, end, true);
    if (repairSplices)
        repairSplice(start, channels);
    return change.end();
}

bool AudioClip::paste(const Selection& selection, std::int64_t position, const editing::Clipboard& clipboard,
                      bool recordUndo)
{
    // The handle keeps the clipboard's clip alive and unchanged for as long as this paste reads it.
    const Variant content = clipboard.get();
    if (!content.is<AudioClip>())
        return false;
    const AudioClip& source = content.get<AudioClip>();
    const AudioFormat sourceFormat = source.getFormat();
    const AudioFormat current = getFormat();
    // An empty clip has no format to convert to, so the pasted one is used. The sample rates then
    // match, and only the channel selection can still force the task route below.
    const AudioFormat pasteFormat = hasUsableFormat(current) ? current : sourceFormat;
    const ChannelSelection channels = selection.getChannelSelection({});

    // Direct insertion needs equal rates and as many selected channels as the source has. A stereo
    // source pasted with one channel selected gives 1 against 2 and goes to the task.
    if (channels.getNumSelected(pasteFormat.getNumChannels()) != sourceFormat.getNumChannels() ||
        sourceFormat.sampleRate != pasteFormat.sampleRate)
    {
        // An empty clip adopts the pasted format when the task commits, inside its undoable change.
        startTask(std::make_shared<editing::SpecialPasteTask>(editing::SpecialPasteTask::PasteMode::Insert, this, 0.0f,
                                                              source, 1.0f, selection, position, recordUndo,
                                                              translateText("Paste")));
        return true;
    }

    if (!beginChange(recordUndo, translateText("Paste")))
        return false;
    editing::OpenChange change(*this);
    // Adopted inside the change, so undoing the paste gives back the empty clip.
    if (pasteFormat != current)
        setFormat(pasteFormat);
    insertAudio(source, position, channels);
    if (repairSplices)
    {
        // Insertion creates two joins, one at each end of the new audio. A 500-frame source pasted
        // at 1000 is repaired at 1000 and at 1500.
        repairSplice(position, channels);
        repairSplice(position + source.getLength(), channels);
    }
    return change.end();
}

bool AudioClip::mixPaste(const Selection& selection, std::int64_t position, const editing::Clipboard& clipboard)
{
    const Variant content = clipboard.get();
    if (!content.is<AudioClip>())
        return false;
    // Mixing goes through the task even when the formats match, and passes true where paste passes
    // its recordUndo argument.
    startTask(std::make_shared<editing::SpecialPasteTask>(editing::SpecialPasteTask::PasteMode::Mix, this, 1.0f,
                                                          content.get<AudioClip>(), 1.0f, selection, position, true,
                                                          translateText("Mix paste")));
    return true;
}

bool AudioClip::addAnchor(std::shared_ptr<Anchor> anchor)
{
    if (!anchor)
        return false;
    const std::string typeName = anchor->getTypeName();
    // The undo step is opened before the anchor is named or added, so a refused change leaves both
    // the clip and the anchor as they were.
    if (!beginChange(true, translateTemplate("Add #ANCHORTYPE#", "#ANCHORTYPE#", typeName)))
        return false;
    editing::OpenChange change(*this);
    {
        // Other threads read the anchors under the segment lock.
        std::lock_guard guard(getLock());
        if (!anchor->hasProperty(Anchor::nameProperty))
        {
            // Counted before the new anchor is added, hence the plus one: with two anchors of this
            // type present, the new one gets the type name followed by 3. A name set by the caller
            // is kept.
            const auto sameType = getAnchorsOfTypes({static_cast<int>(anchor->getType())}).size();
            anchor->setName(typeName + " " + std::to_string(sameType + 1));
        }
        AnchorSupport::addAnchor(anchor);
    }
    return change.end();
}

void AudioClip::prepareProcessor(const Selection& selection, const std::shared_ptr<BaseAudioProcessor>& processor)
{
    if (!processor)
        return;
    const AudioFormat clipFormat = getFormat();
    // A clip without a usable format leaves the processor's formats alone, while range, tempo and
    // meter are still sent.
    if (hasUsableFormat(clipFormat))
        processor->setFormats(clipFormat, clipFormat);
    const auto [start, end] = selection.getTimeRange();
    processor->setInt64Range(rangeProcessorProperty, types::Range<long long>(start, end), true);
    const PropertyContainer document = getDocumentProperties();
    // Documents without tempo or meter properties fall back to 120 and 4/4.
    processor->setFloat(tempoProcessorProperty, document.getFloat(files::AudioFileProperty::Tempo, 120.0f), true);
    processor->setInt(meterDenominatorProcessorProperty, document.getInt(files::AudioFileProperty::MeterDenominator, 4),
                      true);
    processor->setInt(meterNumeratorProcessorProperty, document.getInt(files::AudioFileProperty::MeterNumerator, 4),
                      true);
}

void AudioClip::applyProcessor(const Selection& selection, const std::shared_ptr<BaseAudioProcessor>& processor)
{
    if (!processor || !hasUsableFormat(getFormat()))
        return;
    // The processor must know its format, range and tempo before the task that uses it is built
    // and started.
    prepareProcessor(selection, processor);
    startTask(std::make_shared<editing::ApplyProcessorTask>(editing::ApplyProcessorTask::makeApplyName(*processor),
                                                            this, selection, processor, blockSize, 1.0f, 1.0f));
}

void AudioClip::retouch(std::int64_t position, float frequency, bool vertical, const Selection& selection,
                        float strength, int method)
{
    auto reader = createAudioReader();
    auto task = std::make_shared<RetouchTask>(this, selection);
    const auto processor = task->getProcessor();
    processor->setParameterValue(RetouchProcessor::directionIndex, vertical ? 1.0f : 0.0f, nullptr, true);
    processor->setParameterValue(RetouchProcessor::strengthIndex, strength, nullptr, true);
    processor->setParameterValue(RetouchProcessor::methodIndex, static_cast<float>(method), nullptr, true);
    // The vertical direction is described by the frequency alone, with an empty signal. The other
    // direction ignores the frequency and takes its reference from the audio around the position.
    if (vertical)
        processor->setReference(Signal32(), frequency);
    else
    {
        const int frames = processor->getFrameSize();
        Signal32 around(getNumChannels(), frames);
        // Centres the reference on the position: with a frame size of 4096 and position 10000,
        // reading starts at 7952. The read happens here, before the task is started, so the
        // reference is the audio as it was at the call.
        reader->setPosition(position - frames / 2);
        reader->read(around);
        processor->setReference(around, 0.0f);
    }
    startTask(task);
}

void AudioClip::reverse(const Selection& selection)
{
    // No change is opened here; as with retouch, the clip and selection are simply handed to the
    // task.
    startTask(std::make_shared<editing::ReverseTask>(this, selection));
}
} // namespace kelm::audio
