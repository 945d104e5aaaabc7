/*
 * Tests the editor of a folder list through its buttons, its list box and the text it hands on.
 * The text given to the constructor is split into entries, the buttons and double clicks change
 * these entries, and OK joins them again and passes them to the listeners. Folder choosers are
 * scripted: an answer is queued first, and the click that follows uses it up. The last tests fix
 * the layout and, by reading pixels, how a row is painted.
 */
#include "ui/browser/PathListEditor.h"

#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kelm::ui::pathlisteditortest
{
namespace
{
/** The entries joined with "|", which GoogleTest prints readably. */
juce::String joined(const PathListEditor& editor)
{
    // The bar differs from the semicolon between paths, so an entry that itself holds ";" can be
    // told from two entries.
    return editor.getPaths().joinIntoString("|");
}

/** Records each call with the listener's name, into a log shared by several listeners. */
class LoggingListener : public PathListEditor::Listener
{
public:
    LoggingListener(std::vector<std::pair<juce::String, juce::String>>& sharedLog, juce::String listenerName)
        : log(sharedLog), name(std::move(listenerName))
    {
    }
    void pathsChanged(const juce::String& paths) override { log.emplace_back(name, paths); }

private:
    // A reference, so the log must outlive the listener. Sharing one log records the order of
    // calls across listeners, which separate logs would lose.
    std::vector<std::pair<juce::String, juce::String>>& log;
    const juce::String name;
};

/** Scripts the "Import Folder" chooser: this folder chosen, or cancelled for an empty name. */
void answerImportFolder(test::ScriptedModals& modals, const juce::String& folder)
{
    // The folder is captured by value because the lambda runs when the chooser opens, after this
    // function has returned. The expectations inside are checked at that moment too.
    modals.answerFileChooser(
        [folder](const FileChooserRequest& request, juce::Array<juce::File>& results)
        {
            EXPECT_EQ(request.title, "Import Folder");
            EXPECT_EQ(request.initialFileOrDirectory, juce::File());
            EXPECT_EQ(request.filePatterns, "");
            EXPECT_EQ(request.browserFlags,
                      juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
            // Returning false with no results is how a script plays a cancelled chooser.
            if (folder.isEmpty())
                return false;
            results.add(juce::File(folder));
            return true;
        });
}

juce::MouseEvent makeMouseEvent(juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    // The press and the current position are the same point at the same time, with a click count
    // of 2 and no drag.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {4.0f, 4.0f},
                            juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, now, {4.0f, 4.0f}, now, 2, false);
}

/** A double click on the row as the list box delivers it: through the row's own component. */
void doubleClickRow(PathListEditor& editor, int row)
{
    auto& list = editor.getListBox();
    // Passing true makes the row's position relative to the list box, which is what getComponentAt
    // expects. The asserts below confirm that the point hit the wanted row; when one fails, it
    // leaves only this helper and the test goes on.
    auto* rowComponent = list.getComponentAt(20, list.getRowPosition(row, true).getCentreY());
    ASSERT_NE(rowComponent, nullptr) << row;
    ASSERT_EQ(list.getRowNumberOfComponent(rowComponent), row);
    rowComponent->mouseDoubleClick(makeMouseEvent(*rowComponent));
}

TEST(PathListEditorTest, TextSplitsAtSemicolonsOutsideQuotesAndJoinsBack)
{
    // Empty entries vanish, so "/a;/b;" holds two paths and joins to "/a;/b" without the last
    // semicolon. Spaces around a path are kept.
    const struct
    {
        const char* text;
        const char* entries;
        int count;
        const char* joined;
    } rows[] = {
        {"/a;/b;", "/a|/b", 2, "/a;/b"},
        {";;;", "", 0, ""},
        {"", "", 0, ""},
        // A folder holding ";" arrives quoted and stays so, or it would come back as two.
        {"\"/x;y\";/z", "\"/x;y\"|/z", 2, "\"/x;y\";/z"},
        {" /a ;/a", " /a |/a", 2, " /a ;/a"},
    };
    for (const auto& row : rows)
    {
        PathListEditor editor(row.text);
        EXPECT_EQ(joined(editor), row.entries) << row.text;
        EXPECT_EQ(editor.getNumRows(), row.count) << row.text;
        EXPECT_EQ(editor.getPathsAsString(), row.joined) << row.text;
        // JUCE's own parser has to find as many paths in the joined text as the editor holds,
        // which would fail if the quotes around "/x;y" were lost.
        EXPECT_EQ(juce::FileSearchPath(editor.getPathsAsString()).getNumPaths(), row.count) << row.text;
    }
}

TEST(PathListEditorTest, OkTellsEachListenerInOrderThenHidesAndCancelTellsNobody)
{
    std::vector<std::pair<juce::String, juce::String>> log;
    LoggingListener first(log, "first");
    LoggingListener second(log, "second");

    PathListEditor editor("/a;/b;");
    editor.addListener(&first);
    editor.addListener(&second);
    // Added a second time on purpose: the editor does not merge duplicates, so this listener is
    // called twice, before and after the second one.
    editor.addListener(&first);
    editor.setVisible(true);
    ASSERT_TRUE(test::clickButton(editor.getOkButton()));
    EXPECT_EQ(log, (std::vector<std::pair<juce::String, juce::String>>{
                       {"first", "/a;/b"}, {"second", "/a;/b"}, {"first", "/a;/b"}}));
    EXPECT_FALSE(editor.isVisible());

    log.clear();
    editor.setVisible(true);
    ASSERT_TRUE(test::clickButton(editor.getCancelButton()));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(editor.isVisible());

    // An empty list is handed on as the empty text.
    PathListEditor empty("");
    empty.addListener(&first);
    ASSERT_TRUE(test::clickButton(empty.getOkButton()));
    EXPECT_EQ(log, (std::vector<std::pair<juce::String, juce::String>>{{"first", ""}}));
}

TEST(PathListEditorTest, MoveAndRemoveActOnTheSelectedRowOnly)
{
    enum Action
    {
        up,
        down,
        remove
    };
    // A selected value of -1 leaves the list without a selection, and an expectedSelection of -2
    // skips that check. For {2, up}, "/c" moves above "/b" and the selection follows it to row 1.
    // Moving the first row up or the last one down changes nothing and keeps the selection.
    const struct
    {
        int selected;
        Action action;
        const char* expected;
        int expectedSelection;
    } rows[] = {
        {2, up, "/a|/c|/b", 1},   {1, down, "/a|/c|/b", 2},   {0, up, "/a|/b|/c", 0},       {2, down, "/a|/b|/c", 2},
        {-1, up, "/a|/b|/c", -1}, {-1, down, "/a|/b|/c", -1}, {-1, remove, "/a|/b|/c", -1}, {1, remove, "/a|/c", -2},
    };
    for (const auto& row : rows)
    {
        PathListEditor editor("/a;/b;/c");
        if (row.selected >= 0)
            editor.getListBox().selectRow(row.selected);
        auto& button = row.action == up     ? editor.getMoveUpButton()
                       : row.action == down ? editor.getMoveDownButton()
                                            : editor.getRemoveButton();
        ASSERT_TRUE(test::clickButton(button));
        EXPECT_EQ(joined(editor), row.expected) << row.selected << " " << row.action;
        EXPECT_EQ(editor.getListBox().getModel()->getNumRows(), editor.getPaths().size());
        if (row.expectedSelection != -2)
        {
            EXPECT_EQ(editor.getListBox().getSelectedRow(0), row.expectedSelection)
                << row.selected << " " << row.action;
        }
    }
}

TEST(PathListEditorTest, AddAppendsTheChosenFolderAndADoubleClickReplacesThatRow)
{
    test::ScriptedModals modals;
    PathListEditor editor("/a;");

    answerImportFolder(modals, "/plugins/vst");
    ASSERT_TRUE(test::clickButton(editor.getAddButton()));
    // The same folder again: the list keeps both copies.
    answerImportFolder(modals, "/plugins/vst");
    ASSERT_TRUE(test::clickButton(editor.getAddButton()));
    EXPECT_EQ(joined(editor), "/a|/plugins/vst|/plugins/vst");

    answerImportFolder(modals, "");
    ASSERT_TRUE(test::clickButton(editor.getAddButton()));
    EXPECT_EQ(joined(editor), "/a|/plugins/vst|/plugins/vst");

    answerImportFolder(modals, "/other");
    // Only the entry at this row is replaced, although the next one holds the same path.
    doubleClickRow(editor, 1);
    EXPECT_EQ(joined(editor), "/a|/other|/plugins/vst");
    answerImportFolder(modals, "");
    doubleClickRow(editor, 0);
    EXPECT_EQ(joined(editor), "/a|/other|/plugins/vst");
    // Outside the rows no chooser opens (the script would fail on an unexpected one).
    editor.listBoxItemDoubleClicked(3, makeMouseEvent(editor));

    // A chosen folder that holds ";" is quoted so that the joined text keeps it whole.
    answerImportFolder(modals, "/odd;name");
    ASSERT_TRUE(test::clickButton(editor.getAddButton()));
    // The entry keeps its quotes in the editor, while FileSearchPath in the next check takes them
    // off and gives the plain folder.
    EXPECT_EQ(editor.getPaths()[3], "\"/odd;name\"");
    EXPECT_EQ(juce::FileSearchPath(editor.getPathsAsString())[3], juce::File("/odd;name"));
    // No answer is left, so the cancelled clicks did open a chooser and were not merely ignored.
    EXPECT_EQ(modals.pending(), 0u);
}

TEST(PathListEditorTest, LayoutGlyphsEdgesAndTooltips)
{
    PathListEditor editor("");
    ASSERT_EQ(editor.getBounds(), juce::Rectangle<int>(0, 0, 600, 400));
    // The list keeps a margin of 16 at the left, top and right (600 - 32 = 568) and leaves 64 of
    // the height for the margin above and the buttons below (400 - 64 = 336).
    EXPECT_EQ(editor.getListBox().getBounds(), juce::Rectangle<int>(16, 16, 568, 336));
    EXPECT_EQ(editor.getListBox().getName(), "");
    EXPECT_EQ(editor.getOkButton().getBounds(), juce::Rectangle<int>(16, 360, 96, 28));
    EXPECT_EQ(editor.getOkButton().getButtonText(), "OK");
    EXPECT_EQ(editor.getCancelButton().getBounds(), juce::Rectangle<int>(120, 360, 96, 28));
    EXPECT_EQ(editor.getCancelButton().getButtonText(), "Cancel");

    const struct
    {
        // A reference to the editor's own button, so the table is valid only while the editor
        // lives.
        IconButton& button;
        const char* name;
        juce::Rectangle<int> bounds;
        juce::juce_wchar glyph;
        // Bits of juce::Button's connected edges: left 1, right 2, top 4. The first button has 6
        // (right and top), the middle ones 7 and the last 5 (left and top), so the four join each
        // other and the list, whose lower edge is at 16 + 336 = 352.
        int edges;
        const char* tooltip;
    } rows[] = {
        {editor.getAddButton(), "addButton", {456, 352, 32, 28}, 0xf067, 6, "Adds a new VST folder"},
        {editor.getRemoveButton(), "removeButton", {488, 352, 32, 28}, 0xf068, 7, "Removes the selected VST folder"},
        {editor.getMoveUpButton(), "", {520, 352, 32, 28}, 0xf077, 7, "Move folder up in list"},
        {editor.getMoveDownButton(), "", {552, 352, 32, 28}, 0xf078, 5, "Move folder down in list"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.button.getName(), row.name);
        EXPECT_EQ(row.button.getBounds(), row.bounds) << row.tooltip;
        EXPECT_EQ(row.button.getLabelText(), juce::String::charToString(row.glyph)) << row.tooltip;
        EXPECT_EQ(row.button.getConnectedEdgeFlags(), row.edges) << row.tooltip;
        EXPECT_EQ(row.button.getTooltip(), row.tooltip);
        EXPECT_EQ(row.button.getParentComponent(), &editor);
    }
    EXPECT_EQ(editor.getAddButton().getButtonText(), "+");
    EXPECT_EQ(editor.getRemoveButton().getButtonText(), "-");

    // The same margins hold at another size: 300 - 32 = 268 and 200 - 64 = 136. The last button
    // still ends at the list's right edge, 252 + 32 = 284.
    editor.setSize(300, 200);
    EXPECT_EQ(editor.getListBox().getBounds(), juce::Rectangle<int>(16, 16, 268, 136));
    EXPECT_EQ(editor.getMoveDownButton().getBounds(), juce::Rectangle<int>(252, 152, 32, 28));
}

TEST(PathListEditorTest, ASelectedRowIsFilledWithTheAccentAndDrawnInBlack)
{
    PathListEditor editor("/a/very/long/folder/name/that/is/cut;");
    const auto accent = editor.findColour(BaseTheme::accentColourId);
    for (const bool selected : {true, false})
    {
        // The image starts out cleared to transparent, so a row that paints no fill leaves its
        // corner at 0x00000000.
        juce::Image image(juce::Image::ARGB, 120, 20, true);
        {
            // The inner block ends the graphics context before the pixels are read, so that the
            // drawing has reached the image.
            juce::Graphics g(image);
            editor.paintListBoxItem(0, g, 120, 20, selected);
        }
        // A corner shows the fill; the extreme pixel of the text row shows the text colour.
        EXPECT_EQ(image.getPixelAt(0, 0), selected ? accent : juce::Colour(0x00000000)) << selected;
        // Starts at the far end from the colour sought: 255 when looking for the darkest pixel of
        // black text, 0 when looking for the brightest of light text.
        int extreme = selected ? 255 : 0;
        for (int x = 4; x < 116; ++x)
            for (int y = 2; y < 18; ++y)
            {
                const auto pixel = image.getPixelAt(x, y);
                // On the transparent background the smoothed edges of the letters are only partly
                // opaque, so they are left out and solid pixels decide.
                if (pixel.getAlpha() < 250)
                    continue;
                // Red alone is enough, because black and white have equal channels.
                const int brightness = pixel.getRed();
                extreme = selected ? std::min(extreme, brightness) : std::max(extreme, brightness);
            }
        EXPECT_EQ(extreme, selected ? 0 : 255) << selected;
        // Nothing is drawn in the last four pixels: the text is cut short with an ellipsis.
        for (int y = 0; y < 20; ++y)
            for (int x = 116; x < 120; ++x)
                EXPECT_EQ(image.getPixelAt(x, y), selected ? accent : juce::Colour(0x00000000));
    }
}
} // namespace
} // namespace kelm::ui::pathlisteditortest
