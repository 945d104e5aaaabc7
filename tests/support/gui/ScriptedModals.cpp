/*
 * Replaces the installed modal interactions with a queue of prepared answer functions. The answer
 * and choose methods append to the queue; the overridden request methods take the front entry
 * through takeAnswer, call it and pass its result to the code under test. A test therefore queues
 * its answers before it triggers the request, in the order the requests will come. A request of
 * another kind than the front entry fails the test and gets a cancelled result.
 */
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

namespace kelm::test
{
namespace
{
// The index is the position of a type in the Answer variant, so this table must keep the variant's
// order: 3 is MenuAnswer, "a popup menu".
const char* kindOf(size_t index)
{
    static const char* const names[] = {"a message box", "a modal dialog", "a modal component",
                                        "a popup menu",  "a file dialog",  "a file chooser"};
    return names[index];
}
} // namespace

ScriptedModals::ScriptedModals() : previous(&ui::getModalInteractions())
{
    ui::setModalInteractions(this);
}

ScriptedModals::~ScriptedModals()
{
    ui::setModalInteractions(previous);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty queue.
    EXPECT_TRUE(answers.empty()) << answers.size() << " scripted answers were never asked for, the next for "
                                 << kindOf(answers.front().index());
}

// Gives back an empty function on failure, which the callers test before calling. On a mismatch
// the entry stays at the front, so it can still serve a later request of its kind, or is reported
// on destruction.
template <typename T>
T ScriptedModals::takeAnswer(const juce::String& request)
{
    if (answers.empty())
    {
        ADD_FAILURE() << "unscripted " << request;
        return {};
    }
    auto* answer = std::get_if<T>(&answers.front());
    if (answer == nullptr)
    {
        ADD_FAILURE() << "the script expected " << kindOf(answers.front().index()) << ", not " << request;
        return {};
    }
    // Moved out and removed before the caller runs it, so an answer that itself causes a modal
    // request gets the next entry.
    T taken = std::move(*answer);
    answers.pop_front();
    return taken;
}

void ScriptedModals::answerMessageBox(MessageBoxAnswer answer)
{
    answers.emplace_back(std::move(answer));
}

void ScriptedModals::pressButton(const juce::String& buttonText)
{
    // The text is captured by value because the lambda runs later, when the box is requested. An
    // unknown button gives index -1, which showMessageBox passes on as cancelled.
    answerMessageBox(
        [buttonText](const ui::MessageBoxRequest& request)
        {
            const int index = request.buttons.indexOf(buttonText);
            EXPECT_GE(index, 0) << "message box \"" << request.title << "\" has no button \"" << buttonText
                                << "\", only: " << request.buttons.joinIntoString(", ");
            return index;
        });
}

void ScriptedModals::answerDialog(DialogAnswer answer)
{
    answers.emplace_back(std::move(answer));
}

void ScriptedModals::answerComponent(ComponentAnswer answer)
{
    answers.emplace_back(std::move(answer));
}

void ScriptedModals::answerMenu(MenuAnswer answer)
{
    answers.emplace_back(std::move(answer));
}

void ScriptedModals::chooseMenuItem(const juce::String& itemText)
{
    answerMenu(
        [itemText](const juce::PopupMenu& menu)
        {
            juce::StringArray offered;
            // The true makes the iterator descend into submenus.
            for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            {
                const auto& item = it.getItem();
                // Id 0 is skipped because as a result it means that nothing was chosen. A disabled
                // item is passed over too, so a later enabled one with the same text can still
                // match.
                if (item.text == itemText && item.isEnabled && item.itemID != 0)
                    return item.itemID;
                offered.add(item.text);
            }
            ADD_FAILURE() << "the menu has no enabled item \"" << itemText
                          << "\", only: " << offered.joinIntoString(", ");
            return 0;
        });
}

void ScriptedModals::dismissMenu()
{
    answerMenu([](const juce::PopupMenu&) { return 0; });
}

void ScriptedModals::answerFileDialog(FileDialogAnswer answer)
{
    answers.emplace_back(std::move(answer));
}

void ScriptedModals::answerFileChooser(FileChooserAnswer answer)
{
    answers.emplace_back(std::move(answer));
}

int ScriptedModals::showMessageBox(const ui::MessageBoxRequest& request)
{
    const auto answer = takeAnswer<MessageBoxAnswer>("message box \"" + request.title + "\": " + request.message +
                                                     " [" + request.buttons.joinIntoString(", ") + "]");
    if (!answer)
        return -1;
    const int pressed = answer(request);
    // Limits the answer to real button indexes: with two buttons 0 and 1 pass, while 2 or any
    // negative number becomes -1.
    return pressed >= 0 && pressed < request.buttons.size() ? pressed : -1;
}

int ScriptedModals::runModalDialog(juce::DialogWindow::LaunchOptions& options)
{
    const auto answer = takeAnswer<DialogAnswer>("modal dialog \"" + options.dialogTitle + "\"");
    // Runs while the content still exists, so the answer can inspect and operate it.
    const int result = answer ? answer(options) : 0;
    // The real dialog deletes the content it owns when it closes.
    options.content.reset();
    return result;
}

int ScriptedModals::runModalComponent(juce::Component& component)
{
    const auto answer = takeAnswer<ComponentAnswer>("modal component \"" + component.getName() + "\"");
    return answer ? answer(component) : 0;
}

int ScriptedModals::showPopupMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options&)
{
    const auto answer = takeAnswer<MenuAnswer>("popup menu");
    return answer ? answer(menu) : 0;
}

bool ScriptedModals::showFileDialog(ui::FileDialogOptions& options, ui::FileDialogMode mode, void*)
{
    const auto answer = takeAnswer<FileDialogAnswer>("file dialog \"" + juce::String(options.title) + "\"");
    if (!answer || !answer(options, mode))
    {
        // Drops whatever the answer may have filled in before refusing, so a cancelled dialog
        // carries no results.
        options.results.clear();
        return false;
    }
    return true;
}

bool ScriptedModals::browseForFiles(const ui::FileChooserRequest& request, juce::Array<juce::File>& results)
{
    const auto answer = takeAnswer<FileChooserAnswer>("file chooser \"" + request.title + "\"");
    return answer && answer(request, results);
}
} // namespace kelm::test
