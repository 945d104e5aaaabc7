/*
 * Checks a settings manager through small processors: the bytes it captures, what restoring them
 * changes, undo and redo, the second settings slot, reset and listener notification. The snapshot
 * tests build the expected byte string by hand from the little helpers at the top and compare it
 * whole, so a changed field order or width fails them. The history tests share a fixture whose
 * processor starts from its defaults, and each step is recorded before the change it protects.
 * Listeners are attached only once the starting values are set, or those are set with notification
 * off, so a log holds just what the tested call sent.
 */
#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/SettingsTestProcessors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelm::test::processorsettingsmanagertest
{
namespace
{
using SnapshotTest = PresetFolderTest;

// The size is passed explicitly because captured state contains zero bytes, at which a plain C
// string would end.
std::string bytesOf(files::MemoryStream& stream)
{
    return std::string(stream.getData(), static_cast<std::size_t>(stream.getSize()));
}

// Copies the value's bytes as they lie in memory, so T must be trivially copyable and the order is
// the host's.
template <typename T>
std::string le(T value)
{
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The prefix counts bytes without a terminator: "Warm" becomes a four-byte 4 and four characters,
// and an empty text becomes four zero bytes.
std::string lengthPrefixed(const std::string& text)
{
    return le(static_cast<std::int32_t>(text.size())) + text;
}

// Stands directly before the preset name in each expected snapshot, after the custom data segments
// where there are any.
const std::string markerBytes("\x3E\x47\x43\x09\x4A\xAF\x04\x87", 8);

TEST_F(SnapshotTest, HoldsTheSavedStateMarkerAndPresetName)
{
    SettingsTestProcessor processor;
    processor.setParameterValue(1, 25.0f, nullptr, false);
    processor.setPresetName("Warm");
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(processor.captureState(stream));

    // The layout is a parameter count, then index and value for each parameter, the marker and the
    // name: 4 + 2 * 8 + 8 + (4 + 4) = 36 bytes. Parameter 0 was not touched and is still stored,
    // with its default of -20.
    const std::string expected = le<std::int32_t>(2) + le<std::int32_t>(0) + le(-20.0f) + le<std::int32_t>(1) +
                                 le(25.0f) + markerBytes + lengthPrefixed("Warm");
    EXPECT_EQ(bytesOf(*stream), expected);
}

TEST_F(SnapshotTest, CustomDataOwnersRepeatTheirSegmentsAfterTheSavedState)
{
    CustomDataSettingsProcessor processor;
    // The second segment is empty on purpose: it must still be counted and written with a zero
    // length.
    processor.segments = {{"Alpha", "xyz"}, {"B", ""}};
    auto saved = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(processor.saveState(saved));
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(processor.captureState(stream));

    // The output of saveState serves as the prefix, so this pins only what a capture appends: a
    // segment count, name and data of each segment, the marker and the name a new processor starts
    // with.
    const std::string expected = bytesOf(*saved) + le<std::int32_t>(2) + lengthPrefixed("Alpha") +
                                 lengthPrefixed("xyz") + lengthPrefixed("B") + lengthPrefixed("") + markerBytes +
                                 lengthPrefixed("Reset");
    EXPECT_EQ(bytesOf(*stream), expected);
}

TEST_F(SnapshotTest, CapturingIntoALongerStreamKeepsItsTailAndStillRestoresRight)
{
    CustomDataSettingsProcessor processor;
    // The 300 bytes make the first capture much longer than the second, which goes into the same
    // stream.
    processor.segments = {{"Profile", std::string(300, 'p')}};
    processor.setPresetName("A rather long preset name");
    auto stream = std::make_shared<files::MemoryStream>();
    processor.captureState(stream);
    const std::int64_t longSize = stream->getSize();

    processor.segments = {{"Profile", "q"}};
    processor.setParameterValue(0, -7.0f, nullptr, false);
    processor.setPresetName("B");
    processor.captureState(stream);
    // An unchanged size means the second capture wrote over the start and left old bytes behind
    // it. Restoring therefore has to follow the stored counts and lengths; reading up to the end
    // of the stream would pick up remains of the first capture.
    EXPECT_EQ(stream->getSize(), longSize);

    // All three kinds of state are moved away from the captured ones, so the values checked below
    // can only come from the restore.
    processor.segments.clear();
    processor.setParameterValue(0, -50.0f, nullptr, false);
    processor.setPresetName("other");
    ASSERT_TRUE(processor.restoreState(stream));
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), -7.0f);
    EXPECT_EQ(processor.segments, (std::vector<std::pair<std::string, std::string>>{{"Profile", "q"}}));
    EXPECT_EQ(processor.getPresetName(), "B");
}

TEST_F(SnapshotTest, RestoreTellsStateLoadedAndSetsTheNameSilently)
{
    SettingsTestProcessor processor;
    processor.setPresetName("Stored");
    auto stream = std::make_shared<files::MemoryStream>();
    processor.captureState(stream);
    processor.setPresetName("Shown");
    processor.setParameterValue(0, -3.0f, nullptr, false);

    NotificationLog log;
    // The log is a listener of both kinds and the processor has a list for each, so the cast
    // selects the list.
    processor.addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&log));
    ASSERT_TRUE(processor.restoreState(stream));
    // The whole list is compared: a restore sends one stateLoaded and neither a parameter event
    // nor a name event, although both the value and the name change.
    EXPECT_EQ(log.events, std::vector<std::string>{"stateLoaded"});
    EXPECT_EQ(processor.getPresetName(), "Stored");
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), -20.0f);
    EXPECT_EQ(processor.parametersChangedCalls, 1);
}

TEST_F(SnapshotTest, AStreamUnderSixteenBytesChangesNothing)
{
    SettingsTestProcessor processor;
    processor.setParameterValue(0, -3.0f, nullptr, false);
    NotificationLog log;
    processor.addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
    auto stream = std::make_shared<files::MemoryStream>();
    // The first 12 bytes are a complete state of one parameter, followed by 3 stray bytes, 15 in
    // all. A reader that parsed before checking the size would set parameter 0 to -40.
    const std::string shortState = le<std::int32_t>(1) + le<std::int32_t>(0) + le(-40.0f) + "abc";
    stream->write(shortState.data(), static_cast<int>(shortState.size()));
    ASSERT_EQ(stream->getSize(), 15);

    EXPECT_FALSE(processor.restoreState(stream));
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), -3.0f);
    EXPECT_TRUE(log.events.empty());
}

// A corrupt segment count must be refused against the bytes left, not allocated for.
TEST_F(SnapshotTest, ACustomDataCountBeyondTheBytesLeftIsRefused)
{
    CustomDataSettingsProcessor processor;
    processor.segments = {{"Alpha", "xyz"}};
    auto saved = std::make_shared<files::MemoryStream>();
    processor.saveState(saved);
    auto stream = std::make_shared<files::MemoryStream>();
    processor.captureState(stream);
    // The segment count follows directly after the saved state, so this position overwrites the
    // count of 1 and leaves all other bytes intact.
    stream->setPosition(saved->getSize());
    files::writeValue(*stream, std::int32_t{0x7FFFFFFF});

    // The stream holds the name "Reset", so a refused restore that had still applied the name
    // would show here.
    processor.setPresetName("kept");
    EXPECT_FALSE(processor.restoreState(stream));
    EXPECT_EQ(processor.getPresetName(), "kept");
}

class HistoryTest : public PresetFolderTest
{
protected:
    void SetUp() override
    {
        PresetFolderTest::SetUp();
        processor = std::make_unique<SettingsTestProcessor>();
        processor->addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
    }
    void TearDown() override
    {
        // The processor holds a pointer to the log, and members are destroyed in reverse order,
        // the log first. Resetting here makes sure the processor goes before it.
        processor.reset();
        PresetFolderTest::TearDown();
    }

    /** What the user does: an undo step, then the change. */
    void change(float attackMs)
    {
        // The push records the settings as they are now, so it has to come first; after the
        // change, undo would return to the new value.
        processor->pushUndoState();
        processor->setParameterValue(1, attackMs, nullptr, true);
    }
    float attack() const { return processor->getParameterValue(1); }

    std::unique_ptr<SettingsTestProcessor> processor;
    NotificationLog log;
};

TEST_F(HistoryTest, TwoHundredChangesAreAllUndoneInOrderAndRedone)
{
    // Multiples of 0.25 are exact in a float, and 0.25 to 50 lies inside the parameter's range of
    // 0.1 to 100, so no step is altered by clamping.
    for (int i = 1; i <= 200; ++i)
        change(static_cast<float>(i) * 0.25f);
    for (int i = 199; i >= 0; --i)
    {
        processor->undo();
        // Step 0 is the state before the first change, which is the default of 10 and not 0 *
        // 0.25.
        ASSERT_FLOAT_EQ(attack(), i == 0 ? 10.0f : static_cast<float>(i) * 0.25f) << "undo to step " << i;
    }
    EXPECT_FALSE(processor->canUndo());
    for (int i = 1; i <= 200; ++i)
    {
        processor->redo();
        ASSERT_FLOAT_EQ(attack(), static_cast<float>(i) * 0.25f) << "redo to step " << i;
    }
    EXPECT_FALSE(processor->canRedo());
}

TEST_F(HistoryTest, UndoAndRedoWithNothingRecordedChangeNothing)
{
    processor->setParameterValue(1, 42.0f, nullptr, false);
    processor->undo();
    processor->redo();
    EXPECT_FLOAT_EQ(attack(), 42.0f);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(HistoryTest, APushAfterUndoEmptiesRedo)
{
    change(20.0f);
    change(30.0f);
    processor->undo();
    ASSERT_TRUE(processor->canRedo());
    // Undo left 20 current and 30 in the redo list. This change records 20 and drops 30, so the
    // redo below does nothing and the undo after it returns to 20.
    change(40.0f);
    EXPECT_FALSE(processor->canRedo());
    processor->redo();
    EXPECT_FLOAT_EQ(attack(), 40.0f);
    processor->undo();
    EXPECT_FLOAT_EQ(attack(), 20.0f);
}

TEST_F(HistoryTest, RedoKeepsTheRestOfTheRedoList)
{
    change(20.0f);
    change(30.0f);
    change(40.0f);
    processor->undo();
    processor->undo();
    processor->undo();
    // Three undos lead back to 10. If redo recorded its step the way a new change does, it would
    // empty the redo list and the second redo would stay at 20.
    processor->redo();
    EXPECT_FLOAT_EQ(attack(), 20.0f);
    processor->redo();
    EXPECT_FLOAT_EQ(attack(), 30.0f);
    processor->redo();
    EXPECT_FLOAT_EQ(attack(), 40.0f);
}

TEST_F(HistoryTest, UndoRestoresThePresetNameOfItsStep)
{
    processor->setPresetName("First");
    processor->pushUndoState();
    processor->setPresetName("Second");
    // Undo has to keep the current name "Second" for redo before it puts "First" back.
    processor->undo();
    EXPECT_EQ(processor->getPresetName(), "First");
    processor->redo();
    EXPECT_EQ(processor->getPresetName(), "Second");
}

TEST_F(HistoryTest, SwapAfterInitialiseGivesTheDefaultsWithAnEmptyNameAndSwapsBack)
{
    EXPECT_EQ(processor->getPresetName(), "Reset");
    processor->setParameterValue(0, -5.0f, nullptr, false);
    processor->setParameterValue(1, 55.0f, nullptr, false);

    // The other slot was filled when the processor was initialised, with default values and no
    // name, so changes made since then do not reach it.
    processor->swapSettings();
    EXPECT_FLOAT_EQ(processor->getParameterValue(0), -20.0f);
    EXPECT_FLOAT_EQ(attack(), 10.0f);
    EXPECT_EQ(processor->getPresetName(), "");

    processor->swapSettings();
    EXPECT_FLOAT_EQ(processor->getParameterValue(0), -5.0f);
    EXPECT_FLOAT_EQ(attack(), 55.0f);
    EXPECT_EQ(processor->getPresetName(), "Reset");
    // Swapping records no undo step of its own.
    EXPECT_FALSE(processor->canUndo());
}

TEST_F(HistoryTest, CopyThenSwapLeavesTheSettingsUnchanged)
{
    processor->setParameterValue(1, 77.0f, nullptr, false);
    processor->copySettings();
    processor->setParameterValue(1, 5.0f, nullptr, false);
    // The second copy must replace the 77 stored by the first; otherwise the swap would bring 77
    // back.
    processor->copySettings();
    processor->swapSettings();
    EXPECT_FLOAT_EQ(attack(), 5.0f);
}

TEST_F(HistoryTest, UndoAfterASwapReturnsToTheSettingsBeforeTheLastChange)
{
    change(30.0f);
    processor->swapSettings();
    processor->undo();
    EXPECT_FLOAT_EQ(attack(), 10.0f);
}

using ResetTest = PresetFolderTest;

TEST_F(ResetTest, SkipsNullSlotsAndExcludedParametersAndTellsTheListeners)
{
    // Only slots 0, 2 and 5 hold parameters, so the reset loop meets null slots at 1, 3 and 4.
    SettingsTestProcessor processor(parametersWithGaps());
    processor.setParameterValue(0, 90.0f, nullptr, false);
    processor.setParameterValue(2, 12.0f, nullptr, false);
    processor.setParameterValue(5, 10.0f, nullptr, false);
    processor.setExcludedParameters({2});
    NotificationLog log;
    processor.addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));

    processor.resetToDefaults();
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.0f);
    EXPECT_FLOAT_EQ(processor.getParameterValue(2), 12.0f);
    EXPECT_FLOAT_EQ(processor.getParameterValue(5), 50.0f);
    // Parameter 2 is excluded: it keeps its 12 and sends no event.
    EXPECT_EQ(log.events, (std::vector<std::string>{"parameter 0", "parameter 5"}));
}

TEST_F(ResetTest, EmptiesTheCustomData)
{
    CustomDataSettingsProcessor processor;
    processor.segments = {{"Alpha", "xyz"}};
    processor.resetToDefaults();
    EXPECT_TRUE(processor.segments.empty());
    // The data is emptied through one setCustomData call with an empty list, so the owner learns
    // of the reset.
    EXPECT_EQ(processor.setCustomDataCalls, 1);
}

TEST_F(ResetTest, UndoBringsBackTheCustomData)
{
    CustomDataSettingsProcessor processor;
    processor.segments = {{"Alpha", "xyz"}};
    // The undo step carries the custom data along with the parameters, which is what lets undo
    // refill the segments.
    processor.pushUndoState();
    processor.resetToDefaults();
    processor.undo();
    EXPECT_EQ(processor.segments, (std::vector<std::pair<std::string, std::string>>{{"Alpha", "xyz"}}));
}

TEST_F(ResetTest, ListenersAreToldInOrderAndRemovedEveryTime)
{
    SettingsTestProcessor processor;
    NotificationLog first;
    NotificationLog second;
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&first));
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&second));
    // Registering the same listener again adds a second entry, so it hears each change twice, and
    // a single removeListener takes out both entries.
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&first));
    processor.setPresetName("One");
    EXPECT_EQ(first.events, (std::vector<std::string>{"name One", "name One"}));
    processor.removeListener(static_cast<ProcessorSettingsManager::Listener*>(&first));
    processor.setPresetName("Two");
    EXPECT_EQ(first.events.size(), 2u);
    EXPECT_EQ(second.events, (std::vector<std::string>{"name One", "name Two"}));
}
} // namespace
} // namespace kelm::test::processorsettingsmanagertest
