/*
 * Edits clips by paste, cut, anchors and processors and checks the audio, the undo steps and the
 * listener events. Some edits are done when the call returns; others run as tasks on the clip's
 * worker, so those tests wait for the expected number of task ends before they read results. A
 * blocking task queued first lets a test look at the clip while later tasks still wait. Where undo
 * has to bring back audio, a checksum of the whole clip is compared with that of the source
 * signal. Several tests switch splice repair off so that the expected audio is exact.
 */
#include "core/TranslationHook.h"
#include "editing/AudioClip.h"
#include "editing/Clipboard.h"
#include "editing/CommandDescription.h"
#include "editing/TemporarySegmentManager.h"
#include "formats/AudioFileProperty.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace clipeditingtest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;
using editing::Clipboard;
using test::RecordingClipListener;

constexpr double rate = 44100.0;

/** Holds the clip's worker until released, so a test can look at the clip while its tasks are queued. */
class BlockingTask : public BaseTask
{
public:
    // Runs on the worker and holds it until a test fulfils the promise, so tasks queued later
    // cannot start. A promise hands out its future once, so each instance can run a single time.
    void run() override
    {
        notifyStarted("Block");
        release.get_future().wait();
        notifyCompleted();
    }
    std::promise<void> release;
};

// The phase offset makes the channels differ, so swapped or duplicated channels change a
// comparison.
Signal32 tone(int channels, int frames, double frequencyHz, double amplitude = 0.4)
{
    return test::makeSine(channels, frames, frequencyHz, rate, {.amplitude = amplitude, .channelPhase = 0.3});
}

/** Frames [start, start + count) of the signal. */
Signal32 part(const Signal32& signal, int start, int count)
{
    return signal.getRegion(start, count);
}

std::vector<std::string> stepNames(const AudioClip& clip)
{
    std::vector<std::string> names;
    for (const auto& step : clip.getUndoSteps())
        names.push_back(step.name);
    return names;
}

std::vector<std::string> kinds(const std::vector<test::ClipEvent>& events)
{
    std::vector<std::string> result;
    for (const auto& e : events)
        result.push_back(e.kind);
    return result;
}

class ClipEditingTest : public ::testing::Test
{
protected:
    test::ScopedTemporaryFolder folder{test::makeTestFolder("clip-editing")};
};

TEST_F(ClipEditingTest, PasteOfMatchingAudioIsInsertedAtOnceLeavingTheNearSpliceAndRepairingTheFarOne)
{
    const Signal32 own = tone(2, 20000, 300.0);
    const Signal32 pasted = tone(2, 4000, 1100.0, 0.3);
    auto clip = test::makeClipOf(own);
    RecordingClipListener events;
    clip->addListener(&events);

    // The default selection takes in both channels here, and the final true records the paste as
    // an undo step of its own.
    ASSERT_TRUE(clip->paste(Selection(), 500, *test::makeClipboardOf(pasted), true));
    EXPECT_TRUE(events.eventsOfKind("started").empty());
    EXPECT_EQ(stepNames(*clip), (std::vector<std::string>{"Paste"}));
    EXPECT_TRUE(clip->getUndoSteps()[0].properties.getProperties().empty());

    // The plain result without repair: 500 own frames, the 4000 pasted ones, then the remaining
    // 19500.
    const Signal32 joined = concatenate(concatenate(part(own, 0, 500), pasted), part(own, 500, 19500));
    const Signal32 result = test::readWholeClip(*clip);
    ASSERT_EQ(result.getNumFrames(), 24000);
    // The splice at 500 lies closer than E = 1024 to the start: untouched. The one at 4500 is replaced over
    // [4500 - 512, 4500 + 512) and nowhere else.
    const int far = 4500;
    EXPECT_EQ(test::maxAbsDifference(part(joined, 0, far - 512), part(result, 0, far - 512)), 0.0);
    EXPECT_EQ(
        test::maxAbsDifference(part(joined, far + 512, 24000 - far - 512), part(result, far + 512, 24000 - far - 512)),
        0.0);
    // Without this, the exact comparisons above would also pass if no repair had taken place.
    EXPECT_GT(test::maxAbsDifference(part(joined, far - 512, 1024), part(result, far - 512, 1024)), 1e-3);

    // Undoing a paste restores no selection: only clipChanged.
    const auto before = events.getEvents().size();
    ASSERT_TRUE(clip->undo());
    const auto all = events.getEvents();
    EXPECT_EQ(kinds({all.begin() + static_cast<long>(before), all.end()}), (std::vector<std::string>{"changed"}));
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(own));
    clip->removeListener(&events);
}

TEST_F(ClipEditingTest, MonoIntoStereoGoesThroughTheTaskForBothChannelsAndIsInsertedAtOnceIntoOne)
{
    const Signal32 mono = tone(1, 3000, 700.0);
    const auto clipboard = test::makeClipboardOf(mono);

    auto both = test::makeClipOf(tone(2, 10000, 300.0));
    RecordingClipListener bothEvents;
    both->addListener(&bothEvents);
    ASSERT_TRUE(both->paste(Selection(), 2000, *clipboard, true));
    // The paste is a task here, so the lengths below can be relied on after its end event has
    // arrived.
    ASSERT_TRUE(bothEvents.waitForEnds(1));
    ASSERT_EQ(kinds(bothEvents.eventsOfKind("completed")).size(), 1u);
    EXPECT_EQ(bothEvents.eventsOfKind("started")[0].text, "Paste");
    EXPECT_EQ(both->getChannelLength(0), 13000);
    EXPECT_EQ(both->getChannelLength(1), 13000);
    both->removeListener(&bothEvents);

    auto right = test::makeClipOf(tone(2, 10000, 300.0));
    Selection rightOnly;
    rightOnly.setChannelSelection(ChannelSelection{false, true});
    // Without repairs the pasted samples stay bit-identical, which the zero difference at the end
    // depends on.
    right->setRepairSplices(false);
    ASSERT_TRUE(right->paste(rightOnly, 2000, *clipboard, true));
    // No task: the paste is there on return.
    EXPECT_EQ(right->getChannelLength(0), 10000);
    // The selected channel grows while the other keeps its 10000 frames, so channels of one clip
    // can differ in length.
    EXPECT_EQ(right->getChannelLength(1), 13000);
    const Signal32 result = test::readWholeClip(*right);
    EXPECT_EQ(test::maxAbsDifference(part(result, 2000, 3000).getChannel(1), mono), 0.0);
}

TEST_F(ClipEditingTest, PasteIntoAnEmptyClipAdoptsTheFormatAtOnceAndUndoEmptiesItAgain)
{
    const Signal32 pasted = tone(1, 5000, 440.0);
    AudioClip clip;
    // The clip has no channels yet, so mono at 48000 Hz comes from the clipboard; undo takes the
    // format away along with the audio.
    ASSERT_TRUE(clip.paste(Selection(), 0, *test::makeClipboardOf(pasted, 48000.0), true));
    EXPECT_EQ(clip.getFormat(), test::makeFormat(1, 48000.0));
    EXPECT_EQ(test::checksum(test::readWholeClip(clip)), test::checksum(pasted));
    ASSERT_TRUE(clip.undo());
    EXPECT_EQ(clip.getNumChannels(), 0);
}

// Regression: on the task path the empty clip took the pasted format before the task ran, outside the change,
// so a cancelled or failed paste left the format behind and undo could not remove it.
TEST_F(ClipEditingTest, PasteThroughTheTaskIntoAnEmptyClipAdoptsTheFormatOnlyWithItsChange)
{
    const Signal32 pasted = tone(2, 5000, 440.0);
    AudioClip clip;
    RecordingClipListener events;
    clip.addListener(&events);
    auto blocker = std::make_shared<BlockingTask>();
    // Has to be queued before the paste, or the paste could finish before the check that the clip
    // still has no channels.
    clip.startTask(blocker);
    Selection rightOnly;
    rightOnly.setChannelSelection(ChannelSelection{false, true});
    ASSERT_TRUE(clip.paste(rightOnly, 0, *test::makeClipboardOf(pasted, 48000.0), true));
    EXPECT_EQ(clip.getNumChannels(), 0);
    blocker->release.set_value();
    ASSERT_TRUE(events.waitForEnds(2));
    clip.removeListener(&events);
    ASSERT_EQ(events.eventsOfKind("completed").size(), 2u);

    EXPECT_EQ(clip.getFormat(), test::makeFormat(2, 48000.0));
    EXPECT_EQ(clip.getChannelLength(1), 5000);
    EXPECT_EQ(stepNames(clip), (std::vector<std::string>{"Paste"}));
    ASSERT_TRUE(clip.undo());
    EXPECT_EQ(clip.getNumChannels(), 0);
}

TEST_F(ClipEditingTest, AClipboardWithoutAClipIsRefusedAndChangesNothing)
{
    auto clip = test::makeClipOf(tone(2, 5000, 300.0));
    const auto before = test::checksum(test::readWholeClip(*clip));
    Clipboard empty;
    Clipboard number;
    number.set(Variant(3));
    // One clipboard was never filled, the other holds a number; a value of the wrong type is
    // refused just like no value.
    for (const Clipboard* clipboard : {&empty, &number})
    {
        EXPECT_FALSE(clip->paste(Selection({0, 100}), 100, *clipboard, true));
        EXPECT_FALSE(clip->mixPaste(Selection({0, 100}), 100, *clipboard));
    }
    // Lets the worker finish whatever is queued, so an edit wrongly started as a task would show
    // in the checks below.
    test::drainWorker(*clip);
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), before);
}

TEST_F(ClipEditingTest, UnnamedAnchorsAreNumberedPerTypeAndTheStepNamesTheEnglishType)
{
    // Translates both the step template and one type name. The steps are expected to read "Track
    // split hinzufügen", so a type name that went through the translation would show up as
    // "Spurtrennung" and fail the test.
    test::ScopedTranslation german(
        [](const std::string& text)
        {
            if (text == "Add #ANCHORTYPE#")
                return std::string("#ANCHORTYPE# hinzufügen");
            return text == "Track split" ? std::string("Spurtrennung") : text;
        });
    auto clip = test::makeClipOf(tone(1, 5000, 300.0));
    const auto first = std::make_shared<Anchor>(AnchorType::TrackSplit, 100, 0);
    const auto label = std::make_shared<Anchor>(AnchorType::Label, 200, 0);
    const auto named = std::make_shared<Anchor>(AnchorType::TrackSplit, 300, 0);
    named->setName("Side B");
    const auto second = std::make_shared<Anchor>(AnchorType::TrackSplit, 400, 0);
    for (const auto& anchor : {first, label, named, second})
        ASSERT_TRUE(clip->addAnchor(anchor));
    EXPECT_FALSE(clip->addAnchor(nullptr));

    // Numbering runs per type, so the label gets 1 as well. The named track split still takes up
    // number 2, which is why the next one is 3.
    EXPECT_EQ(first->getName(), "Track split 1");
    EXPECT_EQ(label->getName(), "Label 1");
    EXPECT_EQ(named->getName(), "Side B");
    // Counted among the anchors of the type, named or not.
    EXPECT_EQ(second->getName(), "Track split 3");
    EXPECT_EQ(stepNames(*clip), (std::vector<std::string>{"Track split hinzufügen", "Label hinzufügen",
                                                          "Track split hinzufügen", "Track split hinzufügen"}));
    EXPECT_EQ(clip->anchors.size(), 4u);
    ASSERT_TRUE(clip->undo(4));
    EXPECT_TRUE(clip->anchors.empty());
}

TEST_F(ClipEditingTest, PlainCutIsOneStepWhoseUndoRestoresTheAudioAndTheSelection)
{
    const Signal32 own = tone(2, 20000, 300.0);
    auto clip = test::makeClipOf(own);
    clip->setRepairSplices(false);
    RecordingClipListener events;
    clip->addListener(&events);
    auto clipboard = std::make_shared<Clipboard>();
    const Selection selection({5000, 8000});

    // The cut is complete on return: 20000 - 3000 leaves 17000 frames, and the clipboard holds
    // exactly the removed ones.
    ASSERT_TRUE(clip->cut(selection, clipboard, true));
    EXPECT_EQ(clip->getLength(), 17000);
    EXPECT_EQ(test::checksum(test::readClipboard(*clipboard)), test::checksum(part(own, 5000, 3000)));
    ASSERT_EQ(stepNames(*clip), (std::vector<std::string>{"Cut"}));
    const auto& description = clip->getUndoSteps()[0].properties;
    EXPECT_EQ(description.getProperty(commandIdProperty).get<AudioClipCommandId>(), AudioClipCommandId::Cut);
    EXPECT_EQ(description.getProperty(commandSelectionProperty).get<Selection>().getTimeRange(),
              selection.getTimeRange());

    const auto before = events.getEvents().size();
    ASSERT_TRUE(clip->undo());
    const auto all = events.getEvents();
    const std::vector<test::ClipEvent> afterUndo(all.begin() + static_cast<long>(before), all.end());
    // The selection comes back before the change is announced; the text of the first event is the
    // start of the restored range.
    ASSERT_EQ(kinds(afterUndo), (std::vector<std::string>{"restored", "changed"}));
    EXPECT_EQ(afterUndo[0].text, "5000");
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(own));
    clip->removeListener(&events);
}

TEST_F(ClipEditingTest, EditsWithoutRecordingInsideAnOuterChangeLeaveOneStep)
{
    const Signal32 own = tone(2, 20000, 300.0);
    auto clip = test::makeClipOf(own);
    auto clipboard = std::make_shared<Clipboard>();
    // The outer change supplies the step's name. The inner calls pass false so that they add no
    // steps of their own.
    ASSERT_TRUE(clip->beginChange(true, "Drag and drop move"));
    ASSERT_TRUE(clip->cut(Selection({2000, 6000}), clipboard, false));
    // 12000 counts in the clip as the cut left it, 16000 frames long.
    ASSERT_TRUE(clip->paste(Selection(), 12000, *clipboard, false));
    ASSERT_TRUE(clip->endChange());
    EXPECT_EQ(stepNames(*clip), (std::vector<std::string>{"Drag and drop move"}));
    EXPECT_EQ(clip->getLength(), 20000);
    ASSERT_TRUE(clip->undo());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(own));
}

// The clipboard was filled by a callback the task only stored, so it was never filled at all.
TEST_F(ClipEditingTest, SpectralCutWaitsForItsTasksAndTheClipboardHoldsTheCopyBeforeTheCopyTaskCompletes)
{
    const int length = 44100;
    const Signal32 own = tone(1, length, 1000.0, 0.3).add(tone(1, length, 5000.0, 0.3));
    auto clip = test::makeClipOf(own);
    clip->setRepairSplices(false);
    auto clipboard = std::make_shared<Clipboard>();
    // A value of another type is put in first, so finding a clip in the clipboard later shows that
    // the copy replaced it.
    clipboard->set(Variant(std::string("old")));

    struct ClipboardProbe : RecordingClipListener
    {
        std::shared_ptr<Clipboard> clipboard;
        std::vector<bool> heldClipAtCompletion;
        void taskCompleted(AudioClip& c, const std::shared_ptr<BaseTask>& task) override
        {
            // Sampled before the base class handles the event; waitForEnds relies on the events
            // recorded there, so the value is in place when the wait returns.
            heldClipAtCompletion.push_back(clipboard->get().is<AudioClip>());
            RecordingClipListener::taskCompleted(c, task);
        }
    } probe;
    probe.clipboard = clipboard;
    clip->addListener(&probe);

    auto blocker = std::make_shared<BlockingTask>();
    // Keeps the worker busy, so the state before the copy and cut tasks can be checked below.
    clip->startTask(blocker);
    Selection selection({8192, 8192 + 22050});
    // The frequency range is what makes the cut spectral: 4000 to 6000 Hz contains the 5000 Hz
    // tone and leaves out the 1000 Hz one.
    selection.setFrequencyRange({4000.0f, 6000.0f});
    ASSERT_TRUE(clip->cut(selection, clipboard, true));
    // Nothing has moved while the tasks wait: audio, undo list and clipboard are as before.
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(own));
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_FALSE(clipboard->get().is<AudioClip>());
    blocker->release.set_value();
    ASSERT_TRUE(probe.waitForEnds(3));
    clip->removeListener(&probe);

    const auto started = probe.eventsOfKind("started");
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[1].text, "Copy to clipboard");
    EXPECT_EQ(started[2].text, "Cut");
    // One entry per completion: the blocker while the old value is still there, then the copy,
    // then the cut.
    EXPECT_EQ(probe.heldClipAtCompletion, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(stepNames(*clip), (std::vector<std::string>{"Cut"}));

    // The clipboard holds the region's band, the clip keeps everything but it.
    const Signal32 copied = test::readClipboard(*clipboard);
    ASSERT_EQ(copied.getNumFrames(), 22050);
    const Signal32 result = test::readWholeClip(*clip);
    // The window starts 4096 frames into the selection and ends at 20480, well before the
    // selection's end at 30242, so effects at the edges stay out. It covers the same stretch of
    // audio in the copy and in the clip.
    const int from = 8192 + 4096;
    const int count = 8192;
    // Each tone has amplitude 0.3: 0.27 is 90 percent of it, 0.01 about a thirtieth.
    EXPECT_GT(test::dftAmplitude(copied.getReadPointer(0), 4096, count, 5000.0, rate), 0.27);
    EXPECT_LT(test::dftAmplitude(copied.getReadPointer(0), 4096, count, 1000.0, rate), 0.01);
    EXPECT_LT(test::dftAmplitude(result.getReadPointer(0), from, count, 5000.0, rate), 0.01);
    EXPECT_GT(test::dftAmplitude(result.getReadPointer(0), from, count, 1000.0, rate), 0.27);
}

TEST_F(ClipEditingTest, ApplyProcessorGivesTheProcessorTheClipsFormatRangeTempoAndMeter)
{
    struct Case
    {
        bool withTempoAndMeter;
        float tempo;
        int denominator;
        int numerator;
    };
    // Without document properties the processor is expected to get 120 and 4/4. The denominator
    // comes before the numerator, so 8, 6 in the second case means 6/8.
    for (const Case c : {Case{false, 120.0f, 4, 4}, Case{true, 96.5f, 8, 6}})
    {
        SCOPED_TRACE(c.withTempoAndMeter ? "with tempo and meter" : "without");
        auto clip = test::makeClipOf(tone(2, 10000, 300.0));
        clip->setRepairSplices(false);
        if (c.withTempoAndMeter)
        {
            clip->setDocumentProperty(files::AudioFileProperty::Tempo, Variant(c.tempo));
            clip->setDocumentProperty(files::AudioFileProperty::MeterDenominator, Variant(c.denominator));
            clip->setDocumentProperty(files::AudioFileProperty::MeterNumerator, Variant(c.numerator));
        }
        // Kept by the test as well as passed to the clip, so it can be asked afterwards what it
        // was given.
        auto processor = std::make_shared<test::GainProcessor>(0.5f, "Halve");
        RecordingClipListener events;
        clip->addListener(&events);
        clip->applyProcessor(Selection({1000, 3000}), processor);
        ASSERT_TRUE(events.waitForEnds(1));
        clip->removeListener(&events);

        EXPECT_EQ(processor->getInputFormat(), clip->getFormat());
        EXPECT_EQ(processor->getOutputFormat(), clip->getFormat());
        EXPECT_EQ(processor->getProcessingRange(), (types::Range<long long>(1000, 3000)));
        // Parameters 0, 1 and 2 carry tempo, denominator and numerator. The fallbacks of 0 match
        // none of the expected values, so an unset parameter fails.
        EXPECT_EQ(processor->getFloat(0, 0.0f), c.tempo);
        EXPECT_EQ(processor->getInt(1, 0), c.denominator);
        EXPECT_EQ(processor->getInt(2, 0), c.numerator);
        EXPECT_EQ(stepNames(*clip), (std::vector<std::string>{"Apply Halve"}));
    }
}

// Only the repairs write samples: plain cuts and pastes move segments, and undo brings back the very lists.
TEST_F(ClipEditingTest, FiveHundredPlainCutsAndPastesUndoBitForBitAndWriteOnlyTheirRepairs)
{
    const Signal32 own = test::makeGaussianNoise(2, 200000, 0.1, 7);
    auto clip = test::makeClipOf(own);
    auto clipboard = std::make_shared<Clipboard>();
    const auto store = clip->getStore();
    // Taken after the clip was filled, so its own samples do not count as growth.
    const std::int64_t sampleBytesBefore = store->getAudioEnd();
    for (int i = 0; i < 250; ++i)
    {
        // Positions scatter over 5000 to 184999, so a cut ends by 187999, inside the 200000
        // frames. For i = 23, 182137 % 180000 = 2137 gives 7137. Pasting at the same place
        // restores the length for the next round.
        const std::int64_t at = 5000 + (i * 7919) % 180000;
        ASSERT_TRUE(clip->cut(Selection({at, at + 3000}), clipboard, true));
        ASSERT_TRUE(clip->paste(Selection(), at, *clipboard, true));
    }
    EXPECT_EQ(clip->getUndoSteps().size(), 500u);
    // A cut leaves one splice and a paste two, so 250 rounds give up to 750 repairs. Each may
    // write 1024 frames * 2 channels * 4 bytes = 8192 bytes.
    EXPECT_LE(store->getAudioEnd() - sampleBytesBefore, 750 * 8192);
    EXPECT_EQ(std::filesystem::file_size(store->getAudioPath()), static_cast<std::uintmax_t>(store->getAudioEnd()));
    ASSERT_TRUE(clip->undo(500));
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(own));
}
} // namespace
} // namespace clipeditingtest
