#pragma once

#include "ui/ModalInteractions.h"

#include <deque>
#include <functional>
#include <variant>

namespace kelm::test
{
/** Answers the modal requests of the code under test from a script, in order, without
    running a modal loop. Installed while alive (the previous object comes back on
    destruction). A request that the script does not answer next fails the test at
    once and is answered as if cancelled; answers left over fail it on destruction.
    Each answer function sees the request, so it may check title, text and buttons. */
class ScriptedModals final : public ui::ModalInteractions
{
public:
    using MessageBoxAnswer = std::function<int(const ui::MessageBoxRequest&)>;
    using DialogAnswer = std::function<int(juce::DialogWindow::LaunchOptions&)>;
    using ComponentAnswer = std::function<int(juce::Component&)>;
    using MenuAnswer = std::function<int(const juce::PopupMenu&)>;
    using FileDialogAnswer = std::function<bool(ui::FileDialogOptions&, ui::FileDialogMode)>;
    using FileChooserAnswer = std::function<bool(const ui::FileChooserRequest&, juce::Array<juce::File>&)>;

    ScriptedModals();
    ~ScriptedModals() override;

    void answerMessageBox(MessageBoxAnswer answer);
    /** Presses the button with this text; fails when the box has none. */
    void pressButton(const juce::String& buttonText);
    void answerDialog(DialogAnswer answer);
    void answerComponent(ComponentAnswer answer);
    void answerMenu(MenuAnswer answer);
    /** Chooses the (enabled) item with this text, in submenus too; fails when absent. */
    void chooseMenuItem(const juce::String& itemText);
    void dismissMenu();
    void answerFileDialog(FileDialogAnswer answer);
    void answerFileChooser(FileChooserAnswer answer);

    /** How many scripted answers are still waiting. */
    size_t pending() const { return answers.size(); }

    int showMessageBox(const ui::MessageBoxRequest& request) override;
    int runModalDialog(juce::DialogWindow::LaunchOptions& options) override;
    int runModalComponent(juce::Component& component) override;
    int showPopupMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options) override;
    bool showFileDialog(ui::FileDialogOptions& options, ui::FileDialogMode mode, void* ownerWindow) override;
    bool browseForFiles(const ui::FileChooserRequest& request, juce::Array<juce::File>& results) override;

private:
    using Answer =
        std::variant<MessageBoxAnswer, DialogAnswer, ComponentAnswer, MenuAnswer, FileDialogAnswer, FileChooserAnswer>;

    template <typename T>
    T takeAnswer(const juce::String& request);

    std::deque<Answer> answers;
    ui::ModalInteractions* previous;
};
} // namespace kelm::test
