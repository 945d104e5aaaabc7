/*
 * Drives an audio CD track table over a layout of five generated tracks and checks its cell texts,
 * in-place edits, deletion, drag reordering and row colours. Test and table share one layout, so
 * an action goes in through the table's handlers and its result is read back from the layout, its
 * undo steps or the cell texts. The handlers are called directly, without real mouse or keyboard
 * input. The colour test also runs the message loop before it takes its snapshot.
 */
#include "cd/AudioCdTrackTable.h"

#include "tests/cd/CdTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

namespace audiocdtracktabletest
{

using namespace kelm;
using namespace kelm::test;

namespace
{
// JUCE looks for a drag container among a component's parents when a drag starts, so the table
// needs a parent of this kind.
class Host : public juce::Component, public juce::DragAndDropContainer
{
};

class SelectionCounter : public AudioCdTrackTable::Listener
{
public:
    void trackSelectionChanged(AudioCdTrackTable*) override { ++changes; }
    int changes = 0;
};

class AudioCdTrackTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int t = 0; t < 5; ++t)
        {
            // Track t lasts t + 1 seconds at 44100 Hz, which gives every row a different duration.
            // The 2.0 is the pause in seconds before the track.
            auto track = makeGeneratedTrack({.frames = 44100 * (t + 1)}, 2.0);
            // The existing source is handed back unchanged; the call is made for the title, which
            // the order checks below use to tell tracks apart.
            track->setSource("Track " + std::to_string(t + 1), track->getSource(), nullptr);
            layout->addTrack(track);
        }
        host.setSize(720, 220);
        table = std::make_unique<AudioCdTrackTable>(layout);
        table->setBounds(host.getLocalBounds());
        host.addAndMakeVisible(*table);
        table->addListener(&counter);
    }

    // Goes through the same three steps as a user: open the editor on the cell, replace its text,
    // confirm with Return. The text is set without notification, so the Return handler alone
    // commits the value.
    void edit(int row, int column, const juce::String& text)
    {
        table->cellDoubleClicked(row, column, dummyClick());
        table->getCellEditor().setText(text, juce::dontSendNotification);
        table->textEditorReturnKeyPressed(table->getCellEditor());
    }

    // A double click at position zero. The cell is chosen by the row and column passed beside the
    // event, so one event serves for every cell.
    juce::MouseEvent dummyClick()
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        return juce::MouseEvent(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, table.get(), table.get(),
                                juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 2, false);
    }

    // Calling back() on an empty vector is undefined, so a layout without undo steps gives an
    // empty name.
    std::string lastStepName() const
    {
        const auto& steps = layout->getUndoSteps();
        return steps.empty() ? std::string() : steps.back().name;
    }

    // Reads the titles through the table rather than the layout, so an order check also covers
    // what the rows display.
    std::vector<std::string> titles() const
    {
        std::vector<std::string> found;
        for (int row = 0; row < table->getNumRows(); ++row)
            found.push_back(table->getCellText(row, AudioCdTrackTable::titleColumn).toStdString());
        return found;
    }

    // Here y is in the table's own coordinates, header included, which is why callers add the
    // viewport's top.
    juce::DragAndDropTarget::SourceDetails dropAt(const juce::String& description, int y)
    {
        return {description, table.get(), {10, y}};
    }

    std::shared_ptr<editing::AudioCdLayout> layout = std::make_shared<editing::AudioCdLayout>();
    // Declared before the table, so it is destroyed after it and the table still has a living
    // parent while it goes.
    Host host;
    std::unique_ptr<AudioCdTrackTable> table;
    SelectionCounter counter;
};

TEST_F(AudioCdTrackTableTest, CellsShowTheLayoutAt44100Hz)
{
    EXPECT_EQ(table->getNumRows(), 5);
    EXPECT_EQ(table->getCellText(0, AudioCdTrackTable::pauseColumn), "0.00");
    EXPECT_EQ(table->getCellText(2, AudioCdTrackTable::numberColumn), "3");
    EXPECT_EQ(table->getCellText(2, AudioCdTrackTable::titleColumn), "Track 3");
    EXPECT_EQ(table->getCellText(2, AudioCdTrackTable::pauseColumn), "2.00");
    // Starts leave pauses out: tracks 1 and 2 last 1 and 2 seconds, so track 3 starts at 3 and
    // ends at 6 although two-second pauses lie between them.
    EXPECT_EQ(table->getCellText(2, AudioCdTrackTable::startColumn), "00:00:03:000");
    EXPECT_EQ(table->getCellText(2, AudioCdTrackTable::endColumn), "00:00:06:000");
    EXPECT_EQ(table->getCellText(2, AudioCdTrackTable::durationColumn), "00:00:03:000");
    // Row 5 is one past the end and must give empty text.
    EXPECT_EQ(table->getCellText(5, AudioCdTrackTable::titleColumn), "");
    EXPECT_EQ(table->getHeader().getColumnName(AudioCdTrackTable::durationColumn), "Duration");
    EXPECT_EQ(table->getDragDescription(), "AudioCdTracks");
}

TEST_F(AudioCdTrackTableTest, PauseAndIsrcEditsAreNamedUndoSteps)
{
    table->cellDoubleClicked(0, AudioCdTrackTable::pauseColumn, dummyClick());
    EXPECT_FALSE(table->getCellEditor().isVisible()) << "the first track has no pause";

    table->cellDoubleClicked(2, AudioCdTrackTable::pauseColumn, dummyClick());
    EXPECT_TRUE(table->getCellEditor().isVisible());
    EXPECT_EQ(table->getCellEditor().getText(), "2.00");
    // The editor has to cover exactly the cell it edits, relative to the table.
    EXPECT_EQ(table->getCellEditor().getBounds(), table->getCellPosition(AudioCdTrackTable::pauseColumn, 2, true));
    table->getCellEditor().setText("1.5", juce::dontSendNotification);
    table->textEditorReturnKeyPressed(table->getCellEditor());
    EXPECT_FALSE(table->getCellEditor().isVisible());
    EXPECT_DOUBLE_EQ(layout->getTrack(2)->getPauseBeforeTrack(), 1.5);
    EXPECT_EQ(lastStepName(), "Changed duration of pause before track #3");

    // Unreadable, negative and overflowing input must all end as a pause of zero; 1e999 is beyond
    // the range of a double.
    for (const auto* text : {"abc", "-3", "1e999"})
    {
        SCOPED_TRACE(text);
        // Put back to 2.0 each time, so a zero afterwards can come from this edit and not from the
        // one before.
        layout->getTrack(3)->setPauseBeforeTrack(2.0);
        edit(3, AudioCdTrackTable::pauseColumn, text);
        EXPECT_EQ(layout->getTrack(3)->getPauseBeforeTrack(), 0.0);
    }

    edit(1, AudioCdTrackTable::isrcColumn, "usabc2600001");
    // The table stores the code as typed, without changing it to upper case.
    EXPECT_EQ(layout->getTrack(1)->getIsrc(), "usabc2600001");
    EXPECT_EQ(lastStepName(), "Changed ISRC of track #2");

    const auto steps = layout->getUndoSteps().size();
    table->cellDoubleClicked(1, AudioCdTrackTable::isrcColumn, dummyClick());
    table->getCellEditor().setText("other", juce::dontSendNotification);
    // Escape closes the editor and drops the text; the step count taken beforehand shows that no
    // undo step was added either.
    table->textEditorEscapeKeyPressed(table->getCellEditor());
    EXPECT_FALSE(table->getCellEditor().isVisible());
    EXPECT_EQ(layout->getTrack(1)->getIsrc(), "usabc2600001");
    EXPECT_EQ(layout->getUndoSteps().size(), steps);

    table->cellDoubleClicked(1, AudioCdTrackTable::titleColumn, dummyClick());
    EXPECT_FALSE(table->getCellEditor().isVisible());
}

TEST_F(AudioCdTrackTableTest, DeleteKeyRemovesTheSelectedTracksInOneStep)
{
    EXPECT_FALSE(table->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    // The key counts as handled even with nothing selected, but it must leave no undo step. The
    // empty list also shows that adding the tracks in SetUp recorded none.
    EXPECT_TRUE(table->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_TRUE(layout->getUndoSteps().empty()) << "no selection, no step";

    table->selectRow(0);
    // The last argument keeps the earlier selection, so rows 0 and 2 are selected together. Each
    // call notifies the listener once, hence two changes.
    table->selectRow(2, false, false);
    EXPECT_EQ(counter.changes, 2);
    // Delete with Shift held is left unhandled and removes nothing.
    EXPECT_FALSE(table->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(layout->getNumTracks(), 5);

    EXPECT_TRUE(table->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Track 2", "Track 4", "Track 5"}));
    // Two tracks removed by one key press make one step, so a single undo can bring both back.
    ASSERT_EQ(layout->getUndoSteps().size(), 1u);
    EXPECT_EQ(lastStepName(), "Delete");
}

TEST_F(AudioCdTrackTableTest, DraggedRowsMoveAsOneStepAndUndoRestoresTheTable)
{
    table->selectRow(1);
    table->selectRow(2, false, false);
    const int rowHeight = table->getRowHeight();
    // Five row heights less half a row is the middle of the fifth row: with rows 20 high, 90
    // pixels below the viewport's top. Dropping there puts the moved rows after Track 5.
    const int belowRow4 = table->getViewport()->getY() + 5 * rowHeight - rowHeight / 2;

    // The description decides whether a drag is accepted; it has to match what getDragDescription
    // returns.
    EXPECT_FALSE(table->isInterestedInDragSource(dropAt("Files", belowRow4)));
    EXPECT_TRUE(table->isInterestedInDragSource(dropAt("AudioCdTracks", belowRow4)));
    table->itemDropped(dropAt("AudioCdTracks", belowRow4));
    // The two dragged rows keep their order relative to each other.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Track 1", "Track 4", "Track 5", "Track 2", "Track 3"}));
    ASSERT_EQ(layout->getUndoSteps().size(), 1u);
    EXPECT_EQ(lastStepName(), "Reorder tracks");

    layout->undo();
    // The titles are read straight after the undo, with no explicit updateContent call.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Track 1", "Track 2", "Track 3", "Track 4", "Track 5"}));
}

TEST_F(AudioCdTrackTableTest, SelectedRowUsesTheAccentColour)
{
    table->selectRow(1);
    table->selectRow(2, false, false);
    // Set on the track directly instead of through an editor, so the table is told to update
    // before the snapshot.
    layout->getTrack(1)->setIsrc("USABC2600001");
    table->updateContent();
    // Opens the editor on an unselected row, so the screenshot shows selection and editor
    // together.
    table->cellDoubleClicked(3, AudioCdTrackTable::pauseColumn, dummyClick());
    pumpMessages(50);
    const auto image = table->createComponentSnapshot(table->getLocalBounds());
    // Middle of the second row, which is selected: the viewport's top skips the header, then come
    // one and a half row heights.
    const auto rowY = table->getViewport()->getY() + table->getRowHeight() + table->getRowHeight() / 2;
    EXPECT_EQ(image.getPixelAt(table->getWidth() - 4, rowY),
              table->getLookAndFeel().findColour(ui::BaseTheme::accentColourId));
    KELM_EXPECT_SCREENSHOT(*table, "track-table");
}
} // namespace
} // namespace audiocdtracktabletest
