#include "TestEditor.h"

#include "editors/AnchorListEditor.h"
#include "editors/ClipEditor.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace kelm::test::anchorlisteditortest
{
namespace
{
using Range = std::pair<std::int64_t, std::int64_t>;

/** A clip editor over a 10-second stereo ramp at 44.1 kHz with three track splits, and the list of them. */
class AnchorListEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clip = makeRampClip(441000, 2, 44100.0);
        editor.setBounds(0, 0, 602, 203);
        editor.setAudioClip(clip);
        pumpMessagesUntil([&] { return editor.getLength() > 0; });
        add(AnchorType::TrackSplit, 220500, 0, "Track 3");
        add(AnchorType::TrackSplit, 44100, 0, "Track 1");
        add(AnchorType::TrackSplit, 132300, 0, "\xc3\x84rger");
        add(AnchorType::RegionMarker, 88200, 44100, "Chorus");
        list.setBounds(0, 0, 300, 200);
        list.setClipEditor(&editor);
    }
    void TearDown() override { list.setClipEditor(nullptr); }
    void add(AnchorType type, std::int64_t position, std::int64_t length, const std::string& name)
    {
        auto anchor = std::make_shared<Anchor>(type, position, length);
        anchor->setName(name);
        clip->AnchorSupport::addAnchor(anchor);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> result;
        for (const auto& anchor : list.getRows())
            result.push_back(anchor->getName());
        return result;
    }
    juce::MouseEvent click(int clicks = 1, juce::ModifierKeys mods = {})
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, mods, 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, &list, &list, juce::Time::getCurrentTime(), {5.0f, 5.0f},
                                juce::Time::getCurrentTime(), clicks, false);
    }

    std::shared_ptr<audio::AudioClip> clip;
    ClipEditor editor{nullptr};
    AnchorListEditor list{"trackList", "trackList", {3}};
};

TEST_F(AnchorListEditorTest, ColumnsFollowTheTypeFilter)
{
    struct Row
    {
        std::set<int> filter;
        std::vector<juce::String> headers;
    };
    const std::vector<juce::String> regions{"Name", "Begin", "End", "Duration"};
    for (const auto& row :
         {Row{{3}, {"Name", "Position"}}, Row{{1}, regions}, Row{{2}, regions}, Row{{0, 2, 3}, regions}})
    {
        AnchorListEditor other("t", "t", row.filter);
        auto& header = other.getTable().getHeader();
        ASSERT_EQ(header.getNumColumns(true), static_cast<int>(row.headers.size()));
        for (int i = 0; i < header.getNumColumns(true); ++i)
        {
            EXPECT_EQ(header.getColumnName(header.getColumnIdOfIndex(i, true)),
                      row.headers[static_cast<std::size_t>(i)]);
            EXPECT_EQ(header.getColumnWidth(header.getColumnIdOfIndex(i, true)), i == 0 ? 180 : 80);
        }
    }
}

TEST_F(AnchorListEditorTest, SortsByPositionAndByHeaderClicksWithNamesAsBytes)
{
    EXPECT_EQ(list.getTable().getHeader().getSortColumnId(), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"Track 1", "\xc3\x84rger", "Track 3"}));
    list.getTable().getHeader().setSortColumnId(1, true);
    pumpMessages(50); // the header tells the list asynchronously
    EXPECT_EQ(names(), (std::vector<std::string>{"Track 1", "Track 3", "\xc3\x84rger"})); // 'T' < 0xc3
    list.getTable().getHeader().setSortColumnId(1, false);
    pumpMessages(50);
    EXPECT_EQ(names(), (std::vector<std::string>{"\xc3\x84rger", "Track 3", "Track 1"}));

    // The list changes only when its owner refreshes it.
    add(AnchorType::TrackSplit, 10, 0, "New");
    EXPECT_EQ(list.getRows().size(), 3u);
    list.updateTable();
    EXPECT_EQ(list.getRows().size(), 4u);
}

TEST_F(AnchorListEditorTest, ClickSelectsTheAnchorAndMovesTheCursor)
{
    AnchorListEditor regions("r", "r", {1, 3});
    regions.setClipEditor(&editor);
    regions.cellClicked(0, 1, click()); // Track 1, a point
    EXPECT_EQ(editor.getSelection().getTimeRange(), Range(44100, 44100));
    EXPECT_EQ(editor.getCursorPosition(), 44100);
    regions.cellClicked(1, 1, click()); // Chorus
    EXPECT_EQ(editor.getSelection().getTimeRange(), Range(88200, 132300));
    EXPECT_EQ(editor.getCursorPosition(), 88200);
    regions.cellClicked(17, 1, click());
    regions.cellClicked(-1, 1, click());
    EXPECT_EQ(editor.getCursorPosition(), 88200);
    regions.setClipEditor(nullptr);
}

TEST_F(AnchorListEditorTest, RenameIsOneStepNamedAfterTheType)
{
    auto& rename = list.getRenameEditor();
    EXPECT_EQ(rename.getName(), "AnchorTextEditor");
    list.cellDoubleClicked(0, 2, click(2));
    EXPECT_TRUE(rename.isVisible());
    EXPECT_EQ(rename.getText(), "Track 1");
    EXPECT_EQ(rename.getHighlightedRegion().getLength(), 7);
    EXPECT_EQ(rename.getBounds(), list.getTable().getCellPosition(1, 0, true) + list.getTable().getPosition());
    rename.setText("Opening");
    list.textEditorReturnKeyPressed(rename);
    EXPECT_FALSE(rename.isVisible());
    EXPECT_EQ(list.getRows()[0]->getName(), "Opening");
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps().back().name, "Renamed Track split");

    // Escape, a click on a cell or on the background hide the editor and keep the name.
    for (int way = 0; way < 3; ++way)
    {
        list.cellDoubleClicked(1, 1, click(2));
        rename.setText("Not kept");
        if (way == 0)
            list.textEditorEscapeKeyPressed(rename);
        else if (way == 1)
            list.cellClicked(2, 1, click());
        else
            list.backgroundClicked(click());
        EXPECT_FALSE(rename.isVisible());
        EXPECT_EQ(list.getRows()[1]->getName(), "\xc3\x84rger");
    }
    EXPECT_EQ(clip->getUndoSteps().size(), 1u);
}

TEST_F(AnchorListEditorTest, DeleteRemovesTheSelectedAnchorsAsOneStep)
{
    auto& table = list.getTable();
    EXPECT_FALSE(list.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey), &table)); // no row selected
    table.selectRow(0);
    table.selectRow(2, false, false);
    for (const auto mods :
         {juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier, juce::ModifierKeys::altModifier})
        EXPECT_FALSE(list.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey, juce::ModifierKeys(mods), 0), &table));
    EXPECT_FALSE(list.keyPressed(juce::KeyPress('x'), &table));
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_TRUE(list.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey), &table));
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps().back().name, "Remove anchor(s)");
    list.updateTable();
    EXPECT_EQ(names(), std::vector<std::string>{"\xc3\x84rger"});

    AnchorListEditor detached("d", "d", {3});
    EXPECT_FALSE(detached.removeSelectedAnchors());
    EXPECT_EQ(detached.getNumRows(), 0);
}

TEST_F(AnchorListEditorTest, RenameHoldsTheClipsSegmentLock)
{
    // The clip's worker changes anchors under its segment lock and its readers read them under it; the list
    // renamed holding only the change lock. The new name is stored with the lock held: another thread cannot take
    // it at that moment.
    struct LockProbe : PropertyContainer::Listener
    {
        explicit LockProbe(audio::AudioClip& owner) : clip(owner) {}
        void propertyChanged(int id, const Variant&) override
        {
            if (id != Anchor::nameProperty)
                return;
            heldByTheWriter = std::async(std::launch::async,
                                         [this]
                                         {
                                             if (!clip.getLock().try_lock())
                                                 return true;
                                             clip.getLock().unlock();
                                             return false;
                                         })
                                  .get();
        }
        audio::AudioClip& clip;
        std::optional<bool> heldByTheWriter;
    } probe(*clip);
    list.updateTable();
    auto& rename = list.getRenameEditor();
    list.cellDoubleClicked(0, 2, click(2));
    const auto target = list.getRows()[0];
    target->addListener(&probe);
    rename.setText("Opening");
    list.textEditorReturnKeyPressed(rename);
    target->removeListener(&probe);
    EXPECT_EQ(target->getName(), "Opening");
    ASSERT_TRUE(probe.heldByTheWriter.has_value());
    EXPECT_TRUE(*probe.heldByTheWriter);
}

TEST_F(AnchorListEditorTest, Screenshot)
{
    list.getTable().selectRow(1);
    KELM_EXPECT_SCREENSHOT(list, "anchor-list");
}
} // namespace
} // namespace kelm::test::anchorlisteditortest
