/*
 * Tests a dockable panel through which a processor chain is heard over a clip and then applied to
 * it. The fixture puts a stereo tone into a clip, shows it in a clip editor and builds the panel
 * on that editor and a virtual audio device. The tests drive the panel's methods, advance the
 * device block by block and compare the captured audio, the clip's undo steps and the buttons'
 * toggle states. Some effects of the transport and of tasks arrive through the message queue, so
 * tests pump messages until the expected state shows before they read it.
 */
#include "TestEditor.h"

#include "core/MemoryStream.h"
#include "editing/ApplyProcessorTask.h"
#include "editing/GlobalEditingSettings.h"
#include "editors/ClipEditor.h"
#include "editors/DockableChainEditor.h"
#include "processors/VolumeProcessor.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/TestProcessors.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::dockablechaineditortest
{
namespace
{
/** The plug-in host of these tests; it lives for the run, as the catalogue keeps one factory per host. */
struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
};

Host& host()
{
    // A function-local static is built at the first call, so the fixture's panel and the detached
    // one below share one format manager and one plug-in list.
    static Host made;
    return made;
}

/** Halves the audio unless bypassed. */
class HalvingProcessor final : public TestProcessor
{
public:
    HalvingProcessor() : TestProcessor("Halve") {}
    audio::Signal32 process(const audio::Signal32& input, bool bypass) override
    {
        // The test tone peaks at 0.5 on the left, so a capture peaks near 0.25 while this runs and
        // near 0.5 while it is bypassed. That gap is what the tests listen for.
        return bypass ? input : input.multiplyByConstant(0.5f);
    }
};

/** Counts how the reader repositions it: a reset forgets the history, a flush only empties what is queued. */
class RepositionCounter final : public TestProcessor
{
public:
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    void reset() override
    {
        ++resets;
        // The base still gets the call, so counting takes nothing away from what a reset does;
        // flush does the same.
        TestProcessor::reset();
    }
    void flush() override
    {
        ++flushes;
        TestProcessor::flush();
    }
    // Atomic because the counts go up inside device callbacks while the test body reads them.
    std::atomic<int> resets{0};
    std::atomic<int> flushes{0};
};

/** Playback from the cursor to the end instead of looping, for the scope of the object. */
struct ScopedNoLooping
{
    ScopedNoLooping()
    {
        editing::getGlobalProperties().setProperty(editing::GlobalProperty::loopPlayback, Variant(false));
    }
    // Writes true outright instead of a remembered value: the tests outside such a scope start
    // from looping being on.
    ~ScopedNoLooping()
    {
        editing::getGlobalProperties().setProperty(editing::GlobalProperty::loopPlayback, Variant(true));
    }
    // A copy's destructor would turn looping back on while the first object is still in scope.
    ScopedNoLooping(const ScopedNoLooping&) = delete;
    ScopedNoLooping& operator=(const ScopedNoLooping&) = delete;
};

// Largest absolute sample, or 0 for an empty vector. For a sine it comes close to the amplitude as
// soon as the samples cover a few periods.
float peakOf(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float v : samples)
        peak = std::max(peak, std::abs(v));
    return peak;
}

// The processor's saved state as raw bytes, so that two processors can be compared in whole with
// one equality check.
std::string stateOf(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    // The size is passed along because saved bytes may contain zeros, where a string built from
    // the pointer alone would end.
    return {stream->getData(), static_cast<std::size_t>(stream->getSize())};
}

// Puts both outcomes into one list, so a wait for a non-empty list ends on an abort too, and the
// failed comparison then prints the abort's message.
class TaskRecorder final : public ClipEditor::Listener
{
public:
    void editorTaskCompleted(ClipEditor*, std::shared_ptr<BaseTask>) override { events.push_back("completed"); }
    void editorTaskAborted(ClipEditor*, std::shared_ptr<BaseTask>, std::string message) override
    {
        events.push_back("aborted " + message);
    }
    std::vector<std::string> events;
};

/** The names of the Apply tasks that completed, in order. */
class AppliedTasks final : public ClipEditor::Listener
{
public:
    void editorTaskCompleted(ClipEditor*, std::shared_ptr<BaseTask> task) override
    {
        // Other kinds of task are skipped by the cast, so the last name in the list is that of the
        // latest completed Apply.
        if (const auto* apply = dynamic_cast<editing::ApplyProcessorTask*>(task.get()))
            names.push_back(apply->getName());
    }
    std::vector<std::string> names;
};

// The clip, its editor and the panel over the virtual device. The panel and the editor hold raw
// pointers, which fixes the order of construction and, reversed, of teardown.
class DockableChainEditorTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        createAudioIO();
        editor = std::make_unique<ClipEditor>(io.get());
        editor->setBounds(0, 0, 600, 200);
        // Left 440 Hz, right 660 Hz, so mono is audible as equal channels.
        audio::Signal32 tone = makeSine(2, 48000, 440.0, 48000.0, {.amplitude = 0.5});
        const auto right = makeSine(1, 48000, 660.0, 48000.0, {.amplitude = 0.4});
        // The right channel differs in both pitch and level (0.4 against 0.5), so equal captured
        // channels can't come from the source itself.
        std::copy_n(right.getReadPointer(0), 48000, tone.getWritePointer(1));
        clip = makeClipOf(tone, 48000.0);
        editor->setAudioClip(clip);
        // The editor takes over the clip's length by way of messages. The panel is built once the
        // range reaches the clip's 48,000 frames, so no test starts on an empty range.
        ASSERT_TRUE(pumpMessagesUntil([&] { return editor->getRange().end == 48000; }));
        panel = std::make_unique<DockableChainEditor>(io.get(), editor.get(), host().formats, host().known);
        panel->setBounds(0, 0, 480, 300);
    }
    void TearDown() override
    {
        // The panel was given the editor as a raw pointer, so it has to go first.
        panel.reset();
        editor.reset();
    }
    /** The last n captured frames of a channel. */
    std::vector<float> tail(int channel, int n) const
    {
        // At least n frames must have been captured, since data + frames - n would otherwise point
        // before the buffer. The tests step 40 blocks before each call.
        const int frames = device->getCapturedFrames();
        const float* data = captured(channel);
        return {data + frames - n, data + frames};
    }

    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
    std::unique_ptr<DockableChainEditor> panel;
};

TEST_F(DockableChainEditorTest, LaysOutTheToolbarAboveTheChainEditor)
{
    // Each button is 32 wide and the pairs are set 8 apart: the second starts at 4 + 32 = 36 and
    // ends at 68, the third starts at 76. The sixth ends at 212, which puts Apply at 220.
    const std::pair<juce::Button*, int> row[] = {{&panel->getLoadButton(), 4},     {&panel->getSaveButton(), 36},
                                                 {&panel->getPlayButton(), 76},    {&panel->getStopButton(), 108},
                                                 {&panel->getBypassButton(), 148}, {&panel->getMonoButton(), 180}};
    for (const auto& [button, x] : row)
        EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(x, 4, 32, 28)) << x;
    auto& apply = panel->getApplyButton();
    EXPECT_EQ(apply.getBounds(), juce::Rectangle<int>(220, 4, apply.getBestWidth(), 28));
    EXPECT_GT(apply.getBestWidth(), 28 + 14);
    // The toolbar takes 4 + 28 + 4 = 36 rows, leaving 300 - 36 = 264 for the chain.
    EXPECT_EQ(panel->getChainEditor().getBounds(), juce::Rectangle<int>(0, 36, 480, 264));
    // At 20 rows the toolbar alone doesn't fit: the remaining height must be held at 0 rather than
    // become 20 - 36 = -16.
    panel->setSize(480, 20);
    EXPECT_EQ(panel->getChainEditor().getBounds(), juce::Rectangle<int>(0, 36, 480, 0));
}

TEST_F(DockableChainEditorTest, ClonesThroughTheFactory)
{
    auto& factory = panel->getChainEditor().getProcessorFactory();
    // This processor exists in the tests alone and the factory can't make one, so the clone is
    // null and not a second reference to the original.
    EXPECT_EQ(cloneProcessor(factory, std::make_shared<HalvingProcessor>()), nullptr);

    auto chain = panel->getProcessorChain();
    // Formats and a property are set before cloning to give the copy something to carry that a
    // newly made chain would not have.
    chain->setFormats(stereoFormat(48000.0), stereoFormat(48000.0));
    chain->setProperty(77, Variant(std::string("tag")));
    const auto copy = cloneProcessor(factory, chain);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, chain);
    auto* copiedChain = dynamic_cast<audio::CompositeAudioProcessor*>(copy.get());
    ASSERT_NE(copiedChain, nullptr);
    EXPECT_EQ(copiedChain->getProcessorFactory(), chain->getProcessorFactory());
    EXPECT_EQ(copy->getInputFormat(), chain->getInputFormat());
    EXPECT_EQ(copy->getProperty(77).get<std::string>(), "tag");
    // The byte comparison covers whatever the chain saves beyond the getters checked above.
    EXPECT_EQ(stateOf(*copy), stateOf(*chain));
}

/** Play loops through the chain; bypass and mono act from the next block; play while playing stops, and the stop
    button lights from the transport's notice on the message thread. */
TEST_F(DockableChainEditorTest, PlaysThroughTheChainWithBypassAndMono)
{
    panel->getProcessorChain()->insertProcessor(0, std::make_shared<HalvingProcessor>());
    panel->play();
    ASSERT_EQ(io->getTransportState(), AudioIO::Playing);
    EXPECT_TRUE(panel->getPlayButton().getToggleState());
    EXPECT_FALSE(panel->getStopButton().getToggleState());

    device->step(40);
    // At 48 kHz a 440 Hz period is about 109 frames, so 2048 frames hold some 18 periods. The 40
    // blocks stepped first push audio from before a change out of this window.
    const float halved = peakOf(tail(0, 2048));
    EXPECT_NEAR(halved, 0.25f, 0.02f);

    // The call toggles: the first one gives the full 0.5 and the second one below brings back
    // 0.25.
    panel->setBypassed();
    device->step(40);
    EXPECT_NEAR(peakOf(tail(0, 2048)), 0.5f, 0.02f);
    panel->setBypassed();
    device->step(40);
    EXPECT_NEAR(peakOf(tail(0, 2048)), 0.25f, 0.02f);

    panel->setMono();
    EXPECT_TRUE(panel->getProcessorChain()->isMonoOutput());
    device->step(40);
    // The samples are compared exactly. With 440 Hz on one side and 660 Hz on the other, they
    // match only when both outputs carry the same mix.
    EXPECT_EQ(tail(0, 1024), tail(1, 1024));

    panel->play();
    EXPECT_EQ(io->getTransportState(), AudioIO::Stopped);
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel->getStopButton().getToggleState(); }));
    EXPECT_FALSE(panel->getPlayButton().getToggleState());
}

/** Without looping, playback runs from the cursor to the end; the range end on the device's thread lights the stop
    button on the message thread. */
TEST_F(DockableChainEditorTest, RangeEndLightsStop)
{
    const ScopedNoLooping noLooping;
    // Leaves 8,000 frames to the clip's end, which the 60 steps below run past.
    editor->setCursorPosition(40000, false);
    panel->play();
    ASSERT_EQ(io->getTransportState(), AudioIO::Playing);
    EXPECT_TRUE(panel->getPlayButton().getToggleState());
    device->step(60);
    EXPECT_EQ(io->getTransportState(), AudioIO::Stopped);
    EXPECT_TRUE(pumpMessagesUntil([&] { return panel->getStopButton().getToggleState(); }));
    EXPECT_FALSE(panel->getPlayButton().getToggleState());
}

/** Reaching the range end on the device's thread allocates nothing there: the notice only raises a flag. */
TEST_F(DockableChainEditorTest, RangeEndAllocatesNothingOnTheDeviceThread)
{
    const ScopedNoLooping noLooping;
    editor->setCursorPosition(48000 - 4096, false);
    panel->play();
    ASSERT_EQ(io->getTransportState(), AudioIO::Playing);
    device->step(4); // the first blocks make the readers
    // Starts at 1 so that a count that was never stored fails the check for zero.
    std::size_t allocations = 1;
    {
        // The counter covers the steps alone: the count is read inside its scope, before the
        // expectations and the message pump can allocate.
        const AllocationCounter counter;
        device->step(40);
        allocations = counter.count();
    }
    EXPECT_EQ(io->getTransportState(), AudioIO::Stopped);
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(pumpMessagesUntil([&] { return panel->getStopButton().getToggleState(); }));
}

/** Playing through the panel resets the chain on every repositioning (a plain editor playback only flushes), so
    a seek never carries the chain's history over to the new place. */
TEST_F(DockableChainEditorTest, SeekingResetsTheChain)
{
    for (const bool throughPanel : {true, false})
    {
        SCOPED_TRACE(throughPanel ? "through the panel" : "editor alone");
        auto counter = std::make_shared<RepositionCounter>();
        auto chain = panel->getProcessorChain();
        chain->insertProcessor(0, counter);
        juce::String error;
        if (throughPanel)
            panel->play();
        else
            ASSERT_TRUE(editor->togglePlayback(1, error, chain)) << error;
        ASSERT_EQ(io->getTransportState(), AudioIO::Playing);
        // Lets the repositioning that belongs to the start go by, so the counts read next are a
        // baseline for the seek.
        device->step(4);
        const int resets = counter->resets;
        const int flushes = counter->flushes;
        io->setPlaybackPosition(30000);
        device->step(2);
        // Each comparison has to equal the round's flag, so the two checks together demand one
        // kind of repositioning and rule out the other.
        EXPECT_EQ(counter->resets > resets, throughPanel);
        EXPECT_EQ(counter->flushes > flushes, !throughPanel);
        panel->stop();
        // The next round inserts a counter of its own at index 0 and has to find the chain empty.
        chain->removeProcessor(0);
    }
}

/** Apply releases the source and runs a copy: changing the monitoring chain afterwards leaves the result alone. */
TEST_F(DockableChainEditorTest, AppliesACopyOfTheChain)
{
    // A catalogue processor, so that the copy made through the factory keeps it: half the level.
    auto volume = panel->getChainEditor().getProcessorFactory().createProcessor(audio::VolumeProcessor::classId());
    ASSERT_NE(volume, nullptr);
    // A level of -6.0206 dB is a factor of 10^(-6.0206 / 20) = 0.5, which turns the tone's 0.5
    // into the 0.25 expected at the end.
    volume->setParameterValue(audio::VolumeProcessor::volumeLevelIndex, -6.0206f, nullptr, true);
    panel->getProcessorChain()->insertProcessor(0, volume);
    editor->setSelection(Selection(std::pair<std::int64_t, std::int64_t>{0, 48000}));
    panel->play();
    ASSERT_EQ(io->getTransportState(), AudioIO::Playing);
    TaskRecorder tasks;
    editor->addListener(&tasks);
    panel->applyToSelection();
    EXPECT_EQ(io->getSource(), nullptr);
    // Done while the task may still be waiting. Had Apply shared the live chain, the volume would
    // be missing from it and the result could stay at 0.5.
    panel->getProcessorChain()->removeProcessor(0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !tasks.events.empty(); }, 20000));
    // The recorder is a local, so it has to be off the editor's list before the test returns.
    editor->removeListener(&tasks);
    ASSERT_EQ(tasks.events, std::vector<std::string>{"completed"});
    EXPECT_EQ(clip->getUndoSteps().back().name, "Apply Processor Chain");
    const auto result = readWholeClip(*clip);
    EXPECT_NEAR(peakOf(std::vector<float>(result.getReadPointer(0), result.getReadPointer(0) + 48000)), 0.25f, 0.02f);
}

// Apply copied the chain through its saved state, ignored the refusal past the member limit and applied the empty
// copy: the audio stayed as it was and the edit completed without a word.
TEST_F(DockableChainEditorTest, ApplyPastTheMemberLimitSaysTheLimitAndLeavesTheAudio)
{
    auto& factory = panel->getChainEditor().getProcessorFactory();
    const Selection all(std::pair<std::int64_t, std::int64_t>{0, 48000});
    editor->setSelection(all);
    // Nested chains count as members themselves: 5 x (1 + 12) = 65 is one over the limit of 64,
    // and 4 x (1 + 15) = 64 just fits.
    const struct
    {
        int chains;
        int volumesEach;
        bool applied;
    } rows[] = {{5, 12, false}, {4, 15, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.chains * (1 + row.volumesEach));
        auto chain = panel->getProcessorChain();
        // Clears what the previous row left, which would otherwise count towards this row's total.
        while (chain->getNumProcessors() > 0)
            chain->removeProcessor(0);
        for (int c = 0; c < row.chains; ++c)
        {
            auto nested = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(
                factory.createProcessor(audio::CompositeAudioProcessor::processorId));
            ASSERT_NE(nested, nullptr);
            for (int i = 0; i < row.volumesEach; ++i)
                nested->insertProcessor(-1, factory.createProcessor(audio::VolumeProcessor::classId()));
            chain->insertProcessor(-1, nested);
        }
        // Only the first member halves the level, so an applied copy is heard.
        auto first = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(chain->getProcessor(0));
        first->getProcessor(0)->setParameterValue(audio::VolumeProcessor::volumeLevelIndex, -6.0206f, nullptr, true);
        // Measured anew for each row, as both rows edit the same clip.
        const auto before = readWholeClip(*clip);
        const std::size_t steps = clip->getUndoSteps().size();

        ScriptedModals modals;
        ui::MessageBoxRequest shown;
        // Only the refused row scripts an answer. The comma expression keeps the request for the
        // checks below and answers 0.
        if (!row.applied)
            modals.answerMessageBox([&](const ui::MessageBoxRequest& request) { return shown = request, 0; });
        AppliedTasks applied;
        editor->addListener(&applied);
        panel->applyToSelection();
        // The clip runs its tasks in order: once this one has ended, an Apply queued before it has too.
        clip->applyProcessor(all, std::make_shared<GainProcessor>());
        // A refused Apply completes no task and so can't be waited for itself; the gain queued
        // behind it marks the moment when its absence is certain.
        ASSERT_TRUE(
            pumpMessagesUntil([&] { return !applied.names.empty() && applied.names.back() == "Apply Gain"; }, 20000));
        editor->removeListener(&applied);

        const auto expected = row.applied ? std::vector<std::string>{"Apply Processor Chain", "Apply Gain"}
                                          : std::vector<std::string>{"Apply Gain"};
        EXPECT_EQ(applied.names, expected);
        // One undo step is expected per completed Apply: one more for the refused row, two more
        // for the other.
        EXPECT_EQ(clip->getUndoSteps().size(), steps + expected.size());
        const auto after = readWholeClip(*clip);
        const auto peak = [](const audio::Signal32& s)
        { return peakOf(std::vector<float>(s.getReadPointer(0), s.getReadPointer(0) + 48000)); };
        EXPECT_NEAR(peak(after), peak(before) * (row.applied ? 0.5f : 1.0f), 0.01f);
        if (!row.applied)
        {
            EXPECT_EQ(shown.title, "Sorry, an error occured :(");
            EXPECT_EQ(shown.message, "The processing chain cannot be applied. The processing chain holds 65 processors "
                                     "and nested chains in all (the processors inside nested chains included); a "
                                     "processing chain holds at most 64.");
            EXPECT_EQ(shown.buttons, juce::StringArray{"OK"});
        }
    }
}

TEST_F(DockableChainEditorTest, RefusedStartShowsTheErrorAndKeepsTheButtons)
{
    // The refused rate is the clip's own, so the start fails in the device and its text has to
    // reach the message box.
    device->refuseRate(48000.0, "rate refused");
    ScriptedModals modals;
    ui::MessageBoxRequest shown;
    modals.answerMessageBox([&](const ui::MessageBoxRequest& request) { return shown = request, 0; });
    panel->play();
    EXPECT_EQ(shown.title, "Sorry, an error occured :(");
    EXPECT_TRUE(shown.message.contains("rate refused")) << shown.message;
    EXPECT_EQ(shown.buttons, juce::StringArray{"OK"});
    EXPECT_FALSE(panel->getPlayButton().getToggleState());
    EXPECT_TRUE(panel->getStopButton().getToggleState());
}

// A panel built without a clip editor must take each command quietly: play starts nothing, and
// bypass and Apply leave the fixture's clip without an undo step.
TEST_F(DockableChainEditorTest, WithoutAnEditorOnlyStopResetsItsButtons)
{
    DockableChainEditor detached(io.get(), nullptr, host().formats, host().known);
    detached.play();
    EXPECT_EQ(io->getTransportState(), AudioIO::Stopped);
    // Lights the button by hand, without a click notice, so that stop has a state to put back.
    detached.getPlayButton().setToggleState(true, juce::dontSendNotification);
    detached.stop();
    EXPECT_TRUE(detached.getStopButton().getToggleState());
    EXPECT_FALSE(detached.getPlayButton().getToggleState());
    detached.setBypassed();
    detached.applyToSelection();
    EXPECT_TRUE(clip->getUndoSteps().empty());
}

TEST_F(DockableChainEditorTest, Screenshot)
{
    ui::DarkTheme theme;
    panel->setLookAndFeel(&theme);
    panel->getProcessorChain()->insertProcessor(0, std::make_shared<HalvingProcessor>());
    // The rows are rebuilt directly so that the picture shows the inserted processor without
    // waiting for a notice.
    panel->getChainEditor().rebuildRows();
    KELM_EXPECT_SCREENSHOT(*panel, "dockable-chain-editor");
    // The theme is a local while the panel lives on until TearDown, so the pointer to it has to be
    // cleared here.
    panel->setLookAndFeel(nullptr);
}
} // namespace
} // namespace kelm::test::dockablechaineditortest
