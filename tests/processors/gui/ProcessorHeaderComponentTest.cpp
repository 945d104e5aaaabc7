/*
 * Drives the header of a processor editor, mostly through child buttons found by name, and checks
 * the layout, the parameter values, the preset text, the menu and the listener calls. One test
 * builds a bare Header to see its starting state; the others use the header of the fixture's
 * editor. Button clicks show their effect on parameters at once, while the pop-up menu and the
 * editor's own slider need the message loop to be pumped. Themes and listeners are locals of a
 * test, so they have to be off the header before the test ends.
 */
#include "tests/processors/gui/EditorTestFixture.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/widgets/IconButton.h"

#include <gtest/gtest.h>

namespace kelm::test::processorheadercomponenttest
{
namespace
{
using Header = audio::ProcessorHeaderComponent;

/** Every item of a menu as text: ids and texts, "--" for separators, "[...]" for section headers. */
std::vector<std::string> describe(const juce::PopupMenu& menu)
{
    std::vector<std::string> rows;
    // The iterator stays on the top level, so a submenu gives a single row ending in " >" and its
    // contents are not listed.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            rows.push_back("--");
        else if (item.isSectionHeader)
            rows.push_back("[" + item.text.toStdString() + "]");
        else if (item.subMenu != nullptr)
            rows.push_back(item.text.toStdString() + " >");
        else
            rows.push_back(std::to_string(item.itemID) + " " + item.text.toStdString());
    }
    return rows;
}

// Writes its calls into a log shared with other recorders, so the order between listeners can be
// checked. The log is held by reference and must outlive the recorder. The optional onSelected
// runs after the entry is written, which lets a test change the listener list in the middle of a
// notification.
struct Recorder : Header::Listener
{
    Recorder(std::vector<std::string>& sharedLog, std::string listenerName)
        : log(sharedLog), name(std::move(listenerName))
    {
    }
    void headerMenuItemSelected(int itemId) override
    {
        log.push_back(name + " " + std::to_string(itemId));
        if (onSelected)
            onSelected();
    }
    std::vector<std::string>& log;
    std::string name;
    std::function<void()> onSelected;
};

// One header width and title offset with the expected place of the preset controls, in pixels. The
// other buttons depend on the width alone and are worked out in the test.
struct LayoutCase
{
    int width;
    int offset;
    int previousX;
    int currentX;
    int currentWidth;
};

class HeaderLayoutTest : public EditorTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(HeaderLayoutTest, PresetControlsFollowTheTitleAndTheOffset)
{
    const auto& row = GetParam();
    // The theme gives the title a fixed width, so the expected positions do not depend on the
    // fonts of the machine.
    FixedTitleWidthTheme theme;
    header().setLookAndFeel(&theme);
    header().showPresetControls(row.offset);
    header().setSize(row.width, 48);
    const int w = row.width;
    EXPECT_EQ(child("previousPresetButton").getBounds(), juce::Rectangle<int>(row.previousX, 8, 24, 24));
    EXPECT_EQ(child("currentPresetButton").getBounds(), juce::Rectangle<int>(row.currentX, 8, row.currentWidth, 24));
    EXPECT_EQ(child("nextPresetButton").getBounds(), juce::Rectangle<int>(w - 216, 8, 24, 24));
    // The right-hand buttons are placed back from the right edge. Those 24 apart touch, as undo
    // and redo do; the 16 left between the next-preset button, which ends at w - 192, and undo at
    // w - 176 separates two groups.
    for (const auto& [name, x] : std::vector<std::pair<const char*, int>>{{"undoButton", w - 176},
                                                                          {"redoButton", w - 152},
                                                                          {"aSettingsButton", w - 120},
                                                                          {"copyButton", w - 96},
                                                                          {"bSettingsButton", w - 72}})
        EXPECT_EQ(child(name).getBounds(), juce::Rectangle<int>(x, 8, 24, 24)) << name;
    EXPECT_EQ(child("menuButton").getBounds(), juce::Rectangle<int>(w - 40, 8, 32, 24));
    EXPECT_EQ(header().getChildComponent(0)->getBounds(), juce::Rectangle<int>(8, 0, 80, 40)); // the logo
    // The theme is a local, and JUCE requires that no component still uses a look-and-feel when it
    // is destroyed.
    header().setLookAndFeel(nullptr);
}

// The current-preset button fills the space between its neighbours. At width 600 it starts at 252
// + 24 = 276 and the next button is at 600 - 216 = 384, which leaves 108; an offset of 40 moves
// the start to 316 and leaves 68. At width 300 the next button is at 84, so the difference is -192
// and the width is held at 0.
INSTANTIATE_TEST_SUITE_P(Widths, HeaderLayoutTest,
                         ::testing::Values(LayoutCase{600, 0, 252, 276, 108}, LayoutCase{600, 40, 292, 316, 68},
                                           LayoutCase{800, 0, 252, 276, 308},
                                           LayoutCase{300, 0, 252, 276, 0})); // too narrow: no room, not negative

TEST_F(EditorTest, HeaderIsBuiltAsTheTableSays)
{
    Header fresh;
    EXPECT_EQ(fresh.getWidth(), 800);
    EXPECT_EQ(fresh.getHeight(), 200);
    // Both start as the opposite of what is expected, so the checks fail if the call leaves them
    // untouched.
    bool clicks = true, childClicks = false;
    fresh.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    EXPECT_TRUE(childClicks);
    struct ButtonRow
    {
        const char* name;
        const char* tooltip;
        const char* text;
        int edges;
    };
    using E = juce::Button::ConnectedEdgeFlags;
    // The connected edges show which buttons form one strip: A joins to its right, copy on both
    // sides and B to its left. The menu button stands alone with no flags.
    for (const auto& row : {ButtonRow{"undoButton", "Undo last changes", "<-", E::ConnectedOnRight},
                            ButtonRow{"redoButton", "Redo changes", "->", E::ConnectedOnLeft},
                            ButtonRow{"aSettingsButton", "Load A settings", "A", E::ConnectedOnRight},
                            ButtonRow{"bSettingsButton", "Load B settings", "B", E::ConnectedOnLeft},
                            ButtonRow{"copyButton", "Copy settings", "->", E::ConnectedOnLeft | E::ConnectedOnRight},
                            ButtonRow{"menuButton", "Display menu", ":=", 0},
                            ButtonRow{"nextPresetButton", "Load next preset", "->", E::ConnectedOnLeft},
                            ButtonRow{"previousPresetButton", "Load previous preset", "<-", E::ConnectedOnRight},
                            ButtonRow{"currentPresetButton", "Show available presets", "Reset",
                                      E::ConnectedOnLeft | E::ConnectedOnRight}})
    {
        auto* button = findChildByName<juce::Button>(fresh, row.name);
        ASSERT_NE(button, nullptr) << row.name;
        EXPECT_EQ(button->getTooltip(), row.tooltip) << row.name;
        EXPECT_EQ(button->getButtonText(), row.text) << row.name;
        EXPECT_EQ(button->getConnectedEdgeFlags(), row.edges) << row.name;
        EXPECT_TRUE(button->isVisible()) << row.name;
    }
    // The icon buttons show a label of one character, kept apart from the button text checked
    // above: the copy button's text is "->" while its label is this character.
    EXPECT_EQ(findChildByName<ui::IconButton>(fresh, "copyButton")->getLabelText(), juce::String::charToString(0xF061));
    EXPECT_EQ(findChildByName<ui::IconButton>(fresh, "nextPresetButton")->getLabelText(),
              juce::String::charToString(0xF054));
    EXPECT_EQ(findChildByName<ui::IconButton>(fresh, "previousPresetButton")->getLabelText(),
              juce::String::charToString(0xF053));
    EXPECT_TRUE(findChildByName<juce::Button>(fresh, "aSettingsButton")->getToggleState());
    EXPECT_EQ(dynamic_cast<juce::DrawableButton&>(*fresh.getChildComponent(0)).getTooltip(), "Kelm Digital");
}

TEST_F(EditorTest, HeaderUsesTheFallbackTitleWidthWithoutATheme)
{
    // A stock look-and-feel has no title width to offer, so the header falls back on its own: the
    // first preset button lands at 272, against 252 with the fixed-width theme and no offset.
    juce::LookAndFeel_V4 plain;
    header().setLookAndFeel(&plain);
    header().setSize(600, 48);
    EXPECT_EQ(child("previousPresetButton").getX(), 272);
    header().setLookAndFeel(nullptr);
}

TEST_F(EditorTest, ABComparisonSwapsOnlyFromTheOtherSide)
{
    auto& a = child("aSettingsButton");
    auto& b = child("bSettingsButton");
    auto& copy = child<ui::IconButton>("copyButton");
    // A is the active side at the start, so this value belongs to A while B still holds the
    // default of -20.
    processor->setParameterValue(0, -5.0f, nullptr, true);

    ASSERT_TRUE(clickButton(a)); // already on: nothing
    EXPECT_EQ(processor->getParameterValue(0), -5.0f);
    EXPECT_TRUE(a.getToggleState());

    ASSERT_TRUE(clickButton(b)); // B holds the defaults
    EXPECT_EQ(processor->getParameterValue(0), -20.0f);
    EXPECT_TRUE(b.getToggleState());
    EXPECT_FALSE(a.getToggleState());
    // The label of the copy button follows the active side, and it changes back below when A is
    // chosen again.
    EXPECT_EQ(copy.getLabelText(), juce::String::charToString(0xF060));
    // A second click on the active side must not swap again, or it would bring back A's -5.
    ASSERT_TRUE(clickButton(b));
    EXPECT_EQ(processor->getParameterValue(0), -20.0f);

    ASSERT_TRUE(clickButton(a));
    EXPECT_EQ(processor->getParameterValue(0), -5.0f);
    EXPECT_EQ(copy.getLabelText(), juce::String::charToString(0xF061));

    // Copying goes from the active side A to B, so the click on B now gives -5 where it gave -20
    // before.
    ASSERT_TRUE(clickButton(copy)); // both sides now hold -5
    ASSERT_TRUE(clickButton(b));
    EXPECT_EQ(processor->getParameterValue(0), -5.0f);
}

TEST_F(EditorTest, UndoRedoAndPresetStepsReachTheManager)
{
    // The presets are written before the editor is made, so they are there when it sets up its
    // list. Their values differ from each other and from the default, so the parameter shows which
    // one was loaded.
    writePreset(factoryFolder(processorName).getChildFile("Hard.xml"), -40.0f);
    writePreset(factoryFolder(processorName).getChildFile("Soft.xml"), -10.0f);
    makeEditor();

    // Records the state at the default -20 before the change to -7: undo goes back to -20 and redo
    // returns to -7.
    editor->pushUndoState();
    processor->setParameterValue(0, -7.0f, nullptr, true);
    ASSERT_TRUE(clickButton(child("undoButton")));
    EXPECT_EQ(processor->getParameterValue(0), -20.0f);
    ASSERT_TRUE(clickButton(child("redoButton")));
    EXPECT_EQ(processor->getParameterValue(0), -7.0f);

    auto& current = child("currentPresetButton");
    // With no preset chosen yet, the first step lands on "Hard", the next on "Soft", and one step
    // back gives "Hard" again.
    ASSERT_TRUE(clickButton(child("nextPresetButton")));
    EXPECT_EQ(current.getButtonText(), "Hard");
    EXPECT_EQ(processor->getParameterValue(0), -40.0f);
    ASSERT_TRUE(clickButton(child("nextPresetButton")));
    EXPECT_EQ(current.getButtonText(), "Soft");
    ASSERT_TRUE(clickButton(child("previousPresetButton")));
    EXPECT_EQ(current.getButtonText(), "Hard");
    // The slider follows the parameter only once messages have been handled. The wait can also end
    // by running out of time, so the value is checked again afterwards.
    pumpMessagesUntil([&] { return editor->threshold.getValue() == -40.0; }, 1000);
    EXPECT_EQ(editor->threshold.getValue(), -40.0);
}

TEST_F(EditorTest, HeaderMenuListsExtrasBySlotThenHelpAndAbout)
{
    EXPECT_EQ(describe(header().buildHeaderMenu()),
              (std::vector<std::string>{"8194 Help...", "--", "8193 About Settings Test..."}));

    header().addMenuItem(12290, "Second");
    // Adding an id again replaces its text, so only the last wording of 12289 is listed. An id
    // that falls into the same slot, here 12390, is kept as a row of its own and goes ahead of the
    // earlier one. A separator then sets the extras apart from the help entry.
    header().addMenuItem(12289, "First, replaced");
    header().addMenuItem(12289, "First");
    header().addMenuItem(12289 + 101, "Same slot, added later");
    EXPECT_EQ(describe(header().buildHeaderMenu()),
              (std::vector<std::string>{"12390 Same slot, added later", "12289 First", "12290 Second", "--",
                                        "8194 Help...", "--", "8193 About Settings Test..."}));
}

TEST_F(EditorTest, DismissingTheHeaderMenuTellsTheListenersLastFirst)
{
    std::vector<std::string> log;
    Recorder first(log, "first"), second(log, "second"), third(log, "third");
    header().addListener(&first);
    header().addListener(&second);
    // Null is ignored, and so is a listener that is already there: "first" is called once and
    // keeps its original place, which makes it the last to be told.
    header().addListener(nullptr);
    header().addListener(&first);
    header().addListener(&third);
    // The listener removes itself while the header is still going through its list, and the two
    // after it must be called all the same.
    third.onSelected = [&] { header().removeListener(&third); };

    ScriptedModals modals;
    // The answer to the menu is queued before the click that opens it, so the menu finds its
    // dismissal waiting.
    modals.dismissMenu();
    ASSERT_TRUE(clickButton(child("menuButton")));
    // The listeners hear of the dismissal through the message loop, as item id 0, so the test
    // waits both for the script to be used up and for the log to fill.
    pumpMessagesUntil([&] { return modals.pending() == 0 && !log.empty(); }, 2000);
    EXPECT_EQ(log, (std::vector<std::string>{"third 0", "second 0", "first 0"}));

    log.clear();
    // Reports a choice directly, without a menu. The third listener has already gone, so two
    // entries remain, still in last-first order.
    header().headerMenuItemChosen(12289);
    EXPECT_EQ(log, (std::vector<std::string>{"second 12289", "first 12289"}));
    // The recorders are locals while the header belongs to the fixture, so they must leave its
    // list before they are destroyed.
    header().removeListener(&first);
    header().removeListener(&second);
}

TEST_F(EditorTest, PresetNameChangesShowInTheHeader)
{
    // The new name reaches the button during this call, so no messages need pumping.
    processor->setPresetName("Vocal warmth");
    EXPECT_EQ(child("currentPresetButton").getButtonText(), "Vocal warmth");
    // A detached header hears nothing more.
    editor->header->setProcessorUI(nullptr);
    processor->setPresetName("Other");
    EXPECT_EQ(child("currentPresetButton").getButtonText(), "Vocal warmth");
}
} // namespace
} // namespace kelm::test::processorheadercomponenttest
