/*
 * Drives the property editor, its modal dialog and its tabbed form as a user would, and compares
 * the outcome with the PropertyContainer behind them. Small factories make the row
 * representations, and helpers reach a row's component by its index or a button by its id. Text
 * typed into a row stays pending until applyChanges writes it, whereas a change of the container
 * refreshes the rows at once, so the tests store first, type second and apply last. The dialog
 * tests register a scripted answer before they open the dialog, since the answer runs while the
 * call that opened it is waiting.
 */
#include "ui/properties/PropertyEditor.h"
#include "core/TranslationHook.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/TabbedPropertyEditor.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kelm::ui::propertyeditortest
{
namespace
{
using Log = std::vector<std::string>;
using test::runModalWhile;

// With no suggestions the row's component is a TextEditor, to be fetched with textEditorOf. With
// suggestions it is a ComboBox, to be fetched with comboOf.
std::shared_ptr<BasePropertyRepresentation> text(int id, const std::string& label,
                                                 std::vector<std::string> suggestions = {})
{
    return std::make_shared<TextEditorRepresentation>(id, label, std::move(suggestions));
}

std::shared_ptr<BasePropertyRepresentation> choice(int id, const std::string& label,
                                                   const std::vector<std::pair<std::string, int>>& choices)
{
    return std::make_shared<MultipleChoiceRepresentation<int>>(id, label, choices);
}

std::shared_ptr<BasePropertyRepresentation> button(
    int id, std::function<void()> action = [] {})
{
    return std::make_shared<ButtonRepresentation>(id, "\xef\x82\x85", std::move(action)); // U+F085, the cogs
}

std::shared_ptr<BasePropertyRepresentation> header(int id, const std::string& label)
{
    return std::make_shared<HeaderRepresentation>(id, label);
}

// A row index out of range or a row of another kind throws, from at() or from the reference cast,
// so a wrong index ends the test instead of reading a wrong component.
juce::TextEditor& textEditorOf(PropertyEditor& editor, size_t row)
{
    return dynamic_cast<juce::TextEditor&>(*editor.getElements().at(row)->getEditorComponent());
}

// Fits choice rows as well as text rows with suggestions, as both are shown by a ComboBox.
juce::ComboBox& comboOf(PropertyEditor& editor, size_t row)
{
    return dynamic_cast<juce::ComboBox&>(*editor.getElements().at(row)->getEditorComponent());
}

// The id must belong to a direct child of the component, since findChildWithID does not look any
// deeper.
juce::Button& buttonOf(juce::Component& component, const juce::String& id)
{
    return dynamic_cast<juce::Button&>(*component.findChildWithID(id));
}

// The click is posted as a message, so messages are pumped before returning. Callers can then
// check its effect straight away.
void click(juce::Button& clicked)
{
    clicked.triggerClick();
    test::pumpMessages(30);
}

/** Sends a key as typed: to the component with the keyboard focus of the window. */
bool typeKey(juce::Component& focused, int keyCode)
{
    // Focus arrives through messages, hence the wait. Passing true also accepts focus in a child,
    // which matters when the whole editor is given and one of its fields takes the focus.
    focused.grabKeyboardFocus();
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return focused.hasKeyboardFocus(true); }, 2000)) << "no keyboard focus";
    // The peer exists only for a component inside a window on the desktop, so that must be set up
    // first. The result tells whether the key was consumed.
    return focused.getPeer()->handleKeyPress(juce::KeyPress(keyCode));
}

// One pass of the text test: store fills the container before the editor exists, shown is the text
// the field must then have, typed replaces it, and check reads the container after applying.
struct TextRow
{
    const char* name;
    std::function<void(PropertyContainer&)> store;
    juce::String shown;
    juce::String typed;
    std::function<void(const PropertyContainer&)> check;
};

TEST(PropertyEditorTest, TextRowsShowAndWriteByTheStoredType)
{
    // Numbers are read from the start of the text up to the first character that does not fit: "
    // +42x" gives 42, "2.5" gives 2 for an int, and "abc" gives 0. Values out of range stop at the
    // limit, so -2147483649, one below INT_MIN, becomes INT_MIN. With a missing property or a type
    // the row does not handle, the field is blank and applying leaves the container as it was.
    const TextRow rows[] = {
        {"int", [](auto& c) { c.setInt(1, -7); }, "-7", "12", [](auto& c) { EXPECT_EQ(c.getInt(1), 12); }},
        {"int from no number", [](auto& c) { c.setInt(1, 7); }, "7", "abc", [](auto& c) { EXPECT_EQ(c.getInt(1), 0); }},
        {"int from a decimal", [](auto& c) { c.setInt(1, 7); }, "7", "2.5", [](auto& c) { EXPECT_EQ(c.getInt(1), 2); }},
        {"int with blanks and a sign", [](auto& c) { c.setInt(1, 7); }, "7", " +42x",
         [](auto& c) { EXPECT_EQ(c.getInt(1), 42); }},
        // JUCE's own parse overflows here.
        {"int beyond the range", [](auto& c) { c.setInt(1, 7); }, "7", "99999999999999999999",
         [](auto& c) { EXPECT_EQ(c.getInt(1), INT_MAX); }},
        {"int below the range", [](auto& c) { c.setInt(1, 7); }, "7", "-2147483649",
         [](auto& c) { EXPECT_EQ(c.getInt(1), INT_MIN); }},
        {"double", [](auto& c) { c.setDouble(1, 0.1); }, "0.1", "2.5",
         [](auto& c) { EXPECT_DOUBLE_EQ(c.getDouble(1), 2.5); }},
        {"double from no number", [](auto& c) { c.setDouble(1, 0.1); }, "0.1", "x",
         [](auto& c) { EXPECT_DOUBLE_EQ(c.getDouble(1), 0.0); }},
        {"float", [](auto& c) { c.setFloat(1, 0.5f); }, "0.5", "1.25",
         [](auto& c) { EXPECT_FLOAT_EQ(c.getFloat(1), 1.25f); }},
        {"float beyond the range", [](auto& c) { c.setFloat(1, 0.5f); }, "0.5", "-1e300",
         [](auto& c) { EXPECT_EQ(c.getFloat(1), -std::numeric_limits<float>::max()); }},
        {"bool on", [](auto& c) { c.setBool(1, false); }, "Off", "On", [](auto& c) { EXPECT_TRUE(c.getBool(1)); }},
        {"bool only from On", [](auto& c) { c.setBool(1, true); }, "On", "on",
         [](auto& c) { EXPECT_FALSE(c.getBool(1)); }},
        {"UTF-8 text",
         [](auto& c)
         {
             // The literal is split because a hex escape takes in every hex digit that follows.
             // Without the break, the "e" would become part of \x9f.
             c.setString(1, "Gr\xc3\xbc\xc3\x9f"
                            "e");
         },
         juce::String::fromUTF8("Gr\xc3\xbc\xc3\x9f"
                                "e"),
         juce::String::fromUTF8("\xc3\x9f"
                                "a"),
         [](auto& c)
         {
             EXPECT_EQ(c.getString(1), "\xc3\x9f"
                                       "a");
         }},
        {"absent", [](auto&) {}, "", "5", [](auto& c) { EXPECT_FALSE(c.hasProperty(1)); }},
        {"another type", [](auto& c) { c.setShort(1, 3); }, "", "5", [](auto& c) { EXPECT_EQ(c.getShort(1), 3); }},
    };
    for (const auto& row : rows)
    {
        // Each row gets a container of its own, so a type stored under id 1 by one row cannot
        // decide how the next is shown or written.
        PropertyContainer container;
        row.store(container);
        PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
        editor.addRepresentations({text(1, "Value")});
        auto& field = textEditorOf(editor, 0);
        EXPECT_EQ(field.getText(), row.shown) << row.name;
        field.setText(row.typed);
        editor.applyChanges();
        row.check(container);
        // HasFailure covers the whole test so far, so once one row has failed the later ones are
        // named too. The first name listed is the row that broke.
        if (testing::Test::HasFailure())
            ADD_FAILURE() << "in row " << row.name;
    }
}

TEST(PropertyEditorTest, BoolTextIsTranslated)
{
    // Maps "On" to "Ein" and "Off" to "Aus" and passes other text through unchanged.
    setTranslationFunction([](const std::string& s) { return s == "On" ? "Ein" : s == "Off" ? "Aus" : s; });
    PropertyContainer container;
    container.setBool(1, true);
    PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
    editor.addRepresentations({text(1, "Value")});
    auto& field = textEditorOf(editor, 0);
    EXPECT_EQ(field.getText(), "Ein");
    // With the translation active, the untranslated "On" no longer counts as on, so the stored
    // true turns to false. Only "Ein" brings it back.
    field.setText("On");
    editor.applyChanges();
    EXPECT_FALSE(container.getBool(1));
    field.setText("Ein");
    editor.applyChanges();
    EXPECT_TRUE(container.getBool(1));
    // The hook is shared by the whole program, so it is taken out again to keep later tests
    // untranslated.
    setTranslationFunction(nullptr);
}

TEST(PropertyEditorTest, RowsFollowTheContainerAndApplyNotifiesTheListenersInOrder)
{
    struct Recorder : PropertyEditor::Listener
    {
        Recorder(std::string recorderName, Log& eventLog) : name(std::move(recorderName)), log(eventLog) {}
        void changesApplied(PropertyEditor* editor, PropertyContainer*) override
        {
            log.push_back(name + " " + editor->getName().toStdString());
        }
        std::string name;
        // Both recorders write to the same log, which makes the order between the two listeners
        // visible.
        Log& log;
    };
    PropertyContainer container;
    container.setInt(1, 1);
    PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
    // Two rows on one id: a write through one refreshes the other at once.
    editor.addRepresentations({text(1, "First"), text(1, "Second")});
    // A write from outside reaches both rows without applyChanges. The 9 typed next is then
    // pending in the second row alone.
    container.setInt(1, 5);
    EXPECT_EQ(textEditorOf(editor, 1).getText(), "5");
    textEditorOf(editor, 1).setText("9");
    Log log;
    Recorder first("first", log), second("second", log);
    editor.addListener(&first);
    editor.addListener(&second);
    editor.applyChanges();
    // The first row's write refreshed the second before it applied: its pending "9" is gone.
    EXPECT_EQ(container.getInt(1), 5);
    EXPECT_EQ(textEditorOf(editor, 1).getText(), "5");
    EXPECT_EQ(log, (Log{"first Settings", "second Settings"}));
}

TEST(PropertyEditorTest, SuggestionsMakeAnEditableDropDownWithoutTheEmptyOnes)
{
    PropertyContainer container;
    container.setString(1, "Live");
    PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
    // The middle suggestion is empty. Two items are listed, but numbering counts all three, so
    // "Studio" has id 3 although its index is 1.
    editor.addRepresentations({text(1, "Album", {"Live", "", "Studio"})});
    auto& box = comboOf(editor, 0);
    EXPECT_TRUE(box.isTextEditable());
    ASSERT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.getItemId(1), 3); // the empty suggestion keeps its number
    EXPECT_EQ(box.getText(), "Live");
    // A text that is not among the suggestions is still written as typed, so the list offers
    // values without limiting them.
    box.setText("Bootleg", juce::dontSendNotification);
    editor.applyChanges();
    EXPECT_EQ(container.getString(1), "Bootleg");
}

TEST(PropertyEditorTest, ChoiceOfValueZeroUsesTheLargestItemIdAndWritesZero)
{
    PropertyContainer container;
    container.setInt(2, 0);
    PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
    // Item ids are the choice's values, but JUCE's combo box takes id 0 to mean that nothing is
    // selected. The value 0 is therefore listed under 0x7fffffff and has to be turned back into 0
    // on applying.
    editor.addRepresentations({choice(2, "Mode", {{"Off", 0}, {"", 1}, {"On", 2}})});
    auto& box = comboOf(editor, 0);
    ASSERT_EQ(box.getNumItems(), 2); // the choice without text is not listed
    EXPECT_EQ(box.getItemText(0), "Off");
    EXPECT_EQ(box.getItemId(0), 0x7fffffff);
    EXPECT_EQ(box.getSelectedId(), 0x7fffffff);
    box.setSelectedId(2, juce::dontSendNotification);
    editor.applyChanges();
    EXPECT_EQ(container.getInt(2), 2);
    box.setSelectedId(0x7fffffff, juce::dontSendNotification);
    editor.applyChanges();
    // The value must come back as an int of 0, neither with the item id in its place nor with
    // another type.
    EXPECT_TRUE(container.isInt(2));
    EXPECT_EQ(container.getInt(2), 0);
}

TEST(PropertyEditorTest, EveryNewChoiceRowReportsItsValueOnceUnprompted)
{
    struct Recorder : PropertyEditor::Listener
    {
        void valueEdited(PropertyEditor*, int id, const Variant& value) override
        {
            // The value arrives in the type of its row, so a bool is read as a bool and logged as
            // 0 or 1. Reading it as an int would ask for the wrong type.
            const int number = value.is<bool>() ? int(value.get<bool>()) : value.get<int>();
            log.push_back(std::to_string(id) + "=" + std::to_string(number));
        }
        Log log;
    };
    PropertyContainer container;
    container.setInt(1, 2);         // matches an item
    container.setInt(2, 5);         // matches none
    container.setString(3, "loud"); // another type than the representation's
    container.setBool(5, true);     // a bool choice
    PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
    Recorder recorder;
    editor.addListener(&recorder);
    const std::vector<std::pair<std::string, int>> items{{"Off", 0}, {"Low", 1}, {"High", 2}};
    editor.addRepresentations(
        {choice(1, "Matched", items), choice(2, "Unmatched", items), choice(3, "Other type", items),
         choice(4, "Absent", items),
         std::make_shared<MultipleChoiceRepresentation<bool>>(
             5, "Bool", std::vector<std::pair<std::string, bool>>{{"No", false}, {"Yes", true}})});
    // The reports are sent through the message loop, so none may have arrived while
    // addRepresentations was running.
    EXPECT_TRUE(recorder.log.empty());
    test::pumpMessages(50);
    // The matched row reports its 2 and the bool row 1 for true. The unmatched, wrongly typed and
    // absent rows all report 0, in the order in which the rows were added.
    EXPECT_EQ(recorder.log, (Log{"1=2", "2=0", "3=0", "4=0", "5=1"}));
    // Id 0 means no selection. Rows 2 and 3 hold a value that fits no item and stay unselected,
    // whereas the absent property shows the item "Off", although all three reported 0.
    EXPECT_EQ(comboOf(editor, 1).getSelectedId(), 0);
    EXPECT_EQ(comboOf(editor, 2).getSelectedId(), 0);
    EXPECT_EQ(comboOf(editor, 3).getText(), "Off");

    // A second round of messages must add nothing: the first report is not repeated while the
    // values stay the same.
    test::pumpMessages(50);
    EXPECT_EQ(recorder.log.size(), 5u);
    // A change of the container selects the new value, which is reported as pending.
    container.setInt(2, 1);
    EXPECT_EQ(comboOf(editor, 1).getText(), "Low");
    test::pumpMessages(50);
    EXPECT_EQ(recorder.log.back(), "2=1");
    EXPECT_EQ(container.getInt(2), 1);
}

TEST(PropertyEditorTest, IconButtonRowRunsItsAction)
{
    PropertyContainer container;
    int presses = 0;
    PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
    editor.addRepresentations({text(1, "Folder"), button(2, [&] { ++presses; })});
    auto* element = editor.getElements().at(1).get();
    // A button row has no label component, so code that walks the rows must expect null from
    // getLabel.
    EXPECT_EQ(element->getLabel(), nullptr);
    auto& iconButton = dynamic_cast<IconButton&>(*element->getEditorComponent());
    // The three UTF-8 bytes given to the representation must come out as the single character
    // U+F085.
    EXPECT_EQ(iconButton.getLabelText(), juce::String::charToString(0xf085));
    click(iconButton);
    EXPECT_EQ(presses, 1);
}

TEST(PropertyEditorTest, RowsAreLaidOutFromTheTopAndTheWindowFitsThem)
{
    // Both modes must give the same layout, so one set of numbers serves for the two.
    for (const int mode : {PropertyEditor::windowMode, PropertyEditor::dialogMode})
    {
        PropertyContainer container;
        PropertyEditor editor("Settings", &container, mode);
        editor.addRepresentations({header(10, "General"), text(1, "Name"), choice(2, "Mode", {{"Off", 0}, {"On", 1}}),
                                   button(3), button(4), text(5, "Other")});
        const auto& rows = editor.getElements();
        const auto bounds = [&](size_t row, bool label)
        {
            // The cast gives both branches of the conditional the same pointer type. The component
            // must exist, so the label is asked for only on rows that have one.
            auto* component =
                label ? static_cast<juce::Component*>(rows[row]->getLabel()) : rows[row]->getEditorComponent();
            return component->getBounds();
        };
        using R = juce::Rectangle<int>;
        // Rows start at y = 16 and follow 8 pixels apart: the header ends at 48, so the next row
        // is at 56, and its height of 24 puts the following ones at 88 and 120.
        EXPECT_EQ(bounds(0, true), R(16, 16, 600, 32));
        EXPECT_EQ(rows[0]->getLabel()->getText(), "General");
        EXPECT_EQ(rows[0]->getLabel()->getFont().getHeight(), 16.0f);
        EXPECT_TRUE(rows[0]->getLabel()->getFont().isBold());
        EXPECT_EQ(bounds(1, false), R(240, 56, 344, 24));
        EXPECT_EQ(bounds(1, true), R(16, 56, 224, 24));
        EXPECT_EQ(rows[1]->getLabel()->getText(), "Name:");
        // Two buttons after a row stand at its right end, the later left of the earlier.
        EXPECT_EQ(bounds(2, false), R(240, 88, 264, 24));
        // The right end is 240 + 344 = 584, so the first button starts at 584 - 32 = 552 and the
        // second, 8 pixels further left, at 512. The combo box gives up 2 * (32 + 8) = 80 pixels
        // for them, 344 - 80 = 264.
        EXPECT_EQ(bounds(3, false), R(552, 88, 32, 24));
        EXPECT_EQ(bounds(4, false), R(512, 88, 32, 24));
        EXPECT_EQ(bounds(5, false), R(240, 120, 344, 24));
        // The last row ends at 144. The buttons follow 12 below at 156, are 28 high and leave a
        // margin of 16, which makes 200.
        EXPECT_EQ(editor.getBounds(), R(0, 0, 600, 200));

        auto& apply = buttonOf(editor, "applyButton");
        EXPECT_EQ(buttonOf(editor, "okButton").getBounds(), R(16, 156, 96, 28));
        EXPECT_EQ(buttonOf(editor, "cancelButton").getBounds(), R(120, 156, 96, 28));
        EXPECT_EQ(apply.getBounds(), R(224, 156, 96, 28));
        EXPECT_EQ(buttonOf(editor, "okButton").getTooltip(), "Applies changes and closes window");
        // Apply stays hidden until there is a listener. Adding one must show it at once, without a
        // new layout call.
        EXPECT_FALSE(apply.isVisible());
        PropertyEditor::Listener listener;
        editor.addListener(&listener);
        EXPECT_TRUE(apply.isVisible());
    }
}

TEST(PropertyEditorTest, ButtonWithoutARowBeforeItStandsAtTheRightEdge)
{
    PropertyContainer container;
    PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
    editor.addRepresentations({button(3), text(1, "Name")});
    // With no earlier row to join, the button still takes no line of its own: the text row after
    // it starts at the same y = 16 and keeps its full width of 344.
    EXPECT_EQ(editor.getElements()[0]->getEditorComponent()->getBounds(), juce::Rectangle<int>(552, 16, 32, 24));
    EXPECT_EQ(editor.getElements()[1]->getEditorComponent()->getBounds(), juce::Rectangle<int>(240, 16, 344, 24));
}

TEST(PropertyEditorTest, RemovingRowsLaysOutOnlyWhenOneWasRemoved)
{
    PropertyContainer container;
    PropertyEditor editor("Settings", &container, PropertyEditor::windowMode);
    editor.addRepresentations({text(1, "First"), text(1, "Again"), text(2, "Second")});
    auto* second = editor.getElements()[2]->getEditorComponent();
    // Moved away by hand as a marker: a new layout would put the field back. It must stay at 0, 0
    // after the failed removal and return after the successful one.
    second->setTopLeftPosition(0, 0);
    EXPECT_FALSE(editor.removeElement(99));
    EXPECT_EQ(second->getPosition(), juce::Point<int>(0, 0));
    // Two rows share id 1 and both must go in one call, which leaves the row of id 2 to move up to
    // the first place.
    EXPECT_TRUE(editor.removeElement(1));
    ASSERT_EQ(editor.getElements().size(), 1u);
    EXPECT_EQ(second->getBounds(), juce::Rectangle<int>(240, 16, 344, 24));
    // The three buttons are counted even while Apply is hidden. The remaining row adds two
    // children, its label and its field, so nothing of the removed rows is left behind.
    EXPECT_EQ(editor.getNumChildComponents(), 3 + 2); // OK, Cancel, Apply and one row
}

// One way of ending the dialog: act does it, expectedResult is what showPropertyDialog must
// return, and expectedValue is what the container must hold afterwards.
struct DialogRow
{
    const char* name;
    std::function<void(PropertyEditor&)> act;
    int expectedResult;
    int expectedValue;
};

TEST(PropertyDialogTest, OkAndReturnApplyCancelEscapeAndCloseDoNot)
{
    // Ways that apply end with 1 and leave the typed 42 in the container. Ways that give up end
    // with 2 and leave the 7 stored before.
    const DialogRow rows[] = {
        {"OK", [](PropertyEditor& e) { click(buttonOf(e, "okButton")); }, 1, 42},
        {"Return in a field",
         [](PropertyEditor& e) { EXPECT_TRUE(typeKey(textEditorOf(e, 0), juce::KeyPress::returnKey)); }, 1, 42},
        {"Cancel", [](PropertyEditor& e) { click(buttonOf(e, "cancelButton")); }, 2, 7},
        {"Escape", [](PropertyEditor& e) { EXPECT_TRUE(typeKey(e, juce::KeyPress::escapeKey)); }, 2, 7},
        {"close button", [](PropertyEditor& e) { e.userTriedToCloseWindow(); }, 2, 7},
    };
    for (const auto& row : rows)
    {
        PropertyContainer container;
        container.setInt(1, 7);
        test::ScriptedModals modals;
        // Has to be set before showPropertyDialog, which does not return until the dialog has
        // ended. The answer receives the dialog's component and works on it from inside that call.
        modals.answerComponent(
            [&row](juce::Component& component)
            {
                auto& editor = dynamic_cast<PropertyEditor&>(component);
                EXPECT_EQ(editor.getName(), "Analyzer Settings");
                EXPECT_TRUE(editor.isOnDesktop());
                EXPECT_TRUE(editor.isVisible());
                EXPECT_EQ(editor.getMode(), PropertyEditor::dialogMode);
                textEditorOf(editor, 0).setText("42");
                // The action runs while the editor is modal, and the result of that modal run is
                // passed on as the answer.
                return runModalWhile(editor, [&] { row.act(editor); });
            });
        EXPECT_EQ(showPropertyDialog("Analyzer Settings", &container, {text(1, "Value")}), row.expectedResult)
            << row.name;
        EXPECT_EQ(container.getInt(1), row.expectedValue) << row.name;
    }
}

TEST(PropertyDialogTest, EmptyListShowsItsHeaderWithOkAndCancel)
{
    test::ScriptedModals modals;
    modals.answerComponent(
        [](juce::Component& component)
        {
            auto& editor = dynamic_cast<PropertyEditor&>(component);
            // An empty list is not an empty window: one header row stands in for the missing
            // properties and carries the message.
            EXPECT_EQ(editor.getElements().size(), 1u);
            const auto* label = editor.getElements()[0]->getLabel();
            EXPECT_EQ(label->getText(), "No properties to edit... :(");
            EXPECT_TRUE(label->getFont().isBold());
            EXPECT_EQ(label->getFont().getHeight(), 16.0f);
            EXPECT_TRUE(buttonOf(editor, "okButton").isVisible());
            EXPECT_TRUE(buttonOf(editor, "cancelButton").isVisible());
            return runModalWhile(editor, [&] { click(buttonOf(editor, "okButton")); });
        });
    PropertyContainer container;
    // With nothing to apply, OK still ends with 1, so callers cannot tell an empty dialog from an
    // edited one by the result.
    EXPECT_EQ(showPropertyDialog("Settings", &container, {}), 1);
}

// Two pages edit the same id in separate containers. The stored 7 and 8 differ from the pending 42
// and 43, so a test can see for either page whether it was applied.
class TabbedPropertyEditorTest : public testing::Test
{
protected:
    TabbedPropertyEditorTest()
    {
        first.setInt(1, 7);
        second.setInt(1, 8);
        tabbed.addPage("First", &first, {text(1, "Value")});
        tabbed.addPage("Second", &second, {text(1, "Value")});
        // Typed after the pages were added, and left unapplied on purpose of the tests: the first
        // page holds 42 and the second 43.
        for (int i = 0; i < 2; ++i)
            textEditorOf(page(i), 0).setText(juce::String(42 + i));
    }

    // Works for pages made by addPage. A page added as a component of another type makes the cast
    // throw.
    PropertyEditor& page(int index)
    {
        return dynamic_cast<PropertyEditor&>(*tabbed.getTabs().getTabContentComponent(index));
    }

    // Declared before tabbed, so they are destroyed after it. The pages were given pointers to
    // these containers.
    PropertyContainer first, second;
    TabbedPropertyEditor tabbed;
};

TEST_F(TabbedPropertyEditorTest, TabsAndButtonsFillTheDialog)
{
    using R = juce::Rectangle<int>;
    EXPECT_EQ(tabbed.getBounds(), R(0, 0, 720, 580));
    // The margin is 16 on each side: 720 - 32 = 688 wide. The tabs end at 16 + 504 = 520, the
    // buttons start 16 below at 536, and 28 of height plus the margin give 580.
    EXPECT_EQ(tabbed.getTabs().getBounds(), R(16, 16, 688, 504));
    EXPECT_EQ(tabbed.getTabs().getTabBarDepth(), 30);
    EXPECT_EQ(buttonOf(tabbed, "okButton").getBounds(), R(16, 536, 116, 28));
    EXPECT_EQ(buttonOf(tabbed, "cancelButton").getBounds(), R(140, 536, 116, 28));
    EXPECT_EQ(buttonOf(tabbed, "applyButton").getBounds(), R(264, 536, 116, 28));
    EXPECT_EQ(tabbed.getTabs().getTabNames(), juce::StringArray("First", "Second"));
    EXPECT_EQ(tabbed.getTabs().getTabBackgroundColour(0), juce::Colours::white.withAlpha(juce::uint8(25)));
    EXPECT_EQ(page(0).getMode(), PropertyEditor::pageMode);
    // In page mode the editor has no OK button of its own, as the dialog around the tabs provides
    // the buttons.
    EXPECT_EQ(page(0).findChildWithID("okButton"), nullptr);
}

TEST_F(TabbedPropertyEditorTest, ApplyAppliesEveryPageInTabOrder)
{
    struct Page : PropertyPageComponent
    {
        explicit Page(Log& eventLog) : PropertyPageComponent("Custom"), log(eventLog) {}
        void applyChanges() override { log.push_back("custom"); }
        Log& log;
    };
    struct Recorder : PropertyEditor::Listener
    {
        explicit Recorder(Log& eventLog) : log(eventLog) {}
        void changesApplied(PropertyEditor* editor, PropertyContainer*) override
        {
            log.push_back(editor->getName().toStdString());
        }
        Log& log;
    };
    Log log;
    Recorder recorder(log);
    page(0).addListener(&recorder);
    page(1).addListener(&recorder);
    tabbed.addPageComponent(new Page(log));
    // A component that is no PropertyPageComponent has nothing to apply. It must be passed over
    // without disturbing the pages before it.
    tabbed.addPageComponent(new juce::Component("Plain"));
    click(buttonOf(tabbed, "applyButton"));
    EXPECT_EQ(log, (Log{"First", "Second", "custom"}));
    EXPECT_EQ(first.getInt(1), 42);
    EXPECT_EQ(second.getInt(1), 43);
}

TEST_F(TabbedPropertyEditorTest, KeysInAPageFieldActOnThatPageOnly)
{
    // typeKey sends the key through the window's peer, which needs the dialog on the desktop and
    // visible.
    tabbed.addToDesktop(0);
    tabbed.setVisible(true);
    auto& field = textEditorOf(page(0), 0);
    // Escape is consumed by the page but changes nothing: the container keeps 7, the field keeps
    // its pending 42, and the dialog stays open.
    EXPECT_TRUE(typeKey(field, juce::KeyPress::escapeKey));
    EXPECT_EQ(first.getInt(1), 7);
    EXPECT_EQ(field.getText(), "42");
    EXPECT_TRUE(tabbed.isVisible());

    // Return applies the page whose field has the focus. The second container still holds 8
    // although its page has 43 pending.
    EXPECT_TRUE(typeKey(field, juce::KeyPress::returnKey));
    EXPECT_EQ(first.getInt(1), 42);
    EXPECT_EQ(second.getInt(1), 8);
    EXPECT_TRUE(tabbed.isVisible());
}

TEST_F(TabbedPropertyEditorTest, RunsModallyThroughTheSeam)
{
    const struct
    {
        const char* buttonId;
        int expectedResult;
        int expectedValue;
    } rows[] = {{"okButton", 1, 42}, {"cancelButton", 2, 7}};
    for (const auto& row : rows)
    {
        first.setInt(1, 7); // refreshes the page
        // Must follow setInt, because the refresh puts the stored 7 into the field and would
        // overwrite a text typed earlier.
        textEditorOf(page(0), 0).setText("42");
        test::ScriptedModals modals;
        modals.answerComponent(
            [&](juce::Component& component)
            {
                EXPECT_EQ(&component, &tabbed);
                EXPECT_TRUE(tabbed.isOnDesktop());
                return runModalWhile(component, [&] { click(buttonOf(tabbed, row.buttonId)); });
            });
        // The dialog is the same object in both passes, so it must be able to run modally again
        // after OK has ended the first run.
        EXPECT_EQ(tabbed.runModalDialog(), row.expectedResult) << row.buttonId;
        EXPECT_EQ(first.getInt(1), row.expectedValue) << row.buttonId;
    }
}

TEST_F(TabbedPropertyEditorTest, WithoutAModalStateOkAndCancelHide)
{
    for (const auto* id : {"okButton", "cancelButton"})
    {
        // Shown again in each pass, as the click of the pass before has hidden it. Without this
        // the second check would hold no matter what Cancel does.
        tabbed.setVisible(true);
        click(buttonOf(tabbed, id));
        EXPECT_FALSE(tabbed.isVisible()) << id;
    }
}
} // namespace
} // namespace kelm::ui::propertyeditortest
