/*
 * Gives the application one switchable point for modal interactions: the free functions pack their
 * arguments into a request, fetch the current object through getModalInteractions and turn its
 * answer into their own return value. Unless setModalInteractions put another object in place,
 * that object is the native one, which runs JUCE's modal loops or the desktop's dialogs. The box
 * functions meet in showBox, whose answer is a button index from 0, or -1 for a box closed without
 * a button.
 */
#include "ui/ModalInteractions.h"

#include "ui/Strings.h"

namespace kelm::ui
{
namespace
{
/** The folder itself when it exists, else its nearest existing parent; empty for no absolute folder. */
juce::String nearestExistingFolder(juce::File folder)
{
    if (folder == juce::File())
        return {};
    // A root directory is its own parent, so the second test ends the climb there even if the root
    // does not exist. With only /a on the disk, /a/b/c goes to /a/b and then stops at /a.
    while (!folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    return folder.getFullPathName();
}

class NativeModalInteractions final : public ModalInteractions
{
public:
    int showMessageBox(const MessageBoxRequest& request) override
    {
        juce::AlertWindow window(request.title, request.message, request.icon, request.associatedComponent);
        const int count = request.buttons.size();
        for (int i = 0; i < count; ++i)
        {
            const auto key = i == 0 ? juce::KeyPress(juce::KeyPress::returnKey) : juce::KeyPress();
            // Ids start at 1 because a modal loop that ends without a button gives 0; the
            // subtraction below then makes 0 into -1 and id 1 into index 0. A single button is
            // both first and last, so it answers Return and Escape alike.
            window.addButton(request.buttons[i], i + 1, key,
                             i == count - 1 ? juce::KeyPress(juce::KeyPress::escapeKey) : juce::KeyPress());
        }
        return window.runModalLoop() - 1;
    }

    void showNotice(const MessageBoxRequest& request) override
    {
        auto options = juce::MessageBoxOptions()
                           .withIconType(request.icon)
                           .withTitle(request.title)
                           .withMessage(request.message)
                           .withAssociatedComponent(request.associatedComponent);
        // withButton returns a changed copy, so its result has to be assigned back or the button
        // is lost.
        for (const auto& button : request.buttons)
            options = options.withButton(button);
        // The null callback means that nobody learns which button was pressed.
        juce::AlertWindow::showAsync(options, nullptr);
    }

    int runModalDialog(juce::DialogWindow::LaunchOptions& options) override { return options.runModal(); }

    int runModalComponent(juce::Component& component) override { return component.runModalLoop(); }

    int showPopupMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options) override
    {
        juce::PopupMenu shown(menu); // showMenu is not const
        return shown.showMenu(options);
    }

    bool showFileDialog(FileDialogOptions& options, FileDialogMode mode, void* ownerWindow) override
    {
        return showNativeFileDialog(options, mode, ownerWindow);
    }

    bool browseForFiles(const FileChooserRequest& request, juce::Array<juce::File>& results) override
    {
        using Browser = juce::FileBrowserComponent;
        // A request that allows both files and folders does not count as folders only and goes to
        // JUCE's chooser.
        const bool foldersOnly = (request.browserFlags & Browser::canSelectDirectories) != 0 &&
                                 (request.browserFlags & Browser::canSelectFiles) == 0;
        if (foldersOnly)
        {
            // The desktop's dialog can create a folder and opens in the one given; JUCE's own stands in without it.
            try
            {
                std::string chosen;
                // A false answer is a cancelled dialog and ends the call with results untouched.
                // Only a std::runtime_error leads on to JUCE's chooser, so a user who cancels is
                // not asked a second time.
                if (!showNativeFolderDialog(request.title.toStdString(),
                                            nearestExistingFolder(request.initialFileOrDirectory).toStdString(),
                                            chosen))
                    return false;
                // The path arrives as UTF-8, while juce::String's constructor from a plain char
                // pointer expects ASCII; without the decoding, folder names with other characters
                // would be garbled.
                results = {juce::File(juce::String::fromUTF8(chosen.c_str()))};
                return true;
            }
            catch (const std::runtime_error&)
            {
            }
        }
        juce::FileChooser chooser(request.title, request.initialFileOrDirectory, request.filePatterns);
        if (!chooser.showDialog(request.browserFlags, nullptr))
            return false;
        results = chooser.getResults();
        return true;
    }
};

// Not owned; null selects the native object. A plain pointer without synchronisation, hence the
// restriction to the message thread.
ModalInteractions* installed = nullptr;

int showBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
            juce::StringArray buttons, juce::Component* associatedComponent)
{
    return getModalInteractions().showMessageBox({icon, title, message, std::move(buttons), associatedComponent});
}

juce::String orDefault(const juce::String& text, const char* english)
{
    return text.isNotEmpty() ? text : translate(english);
}
} // namespace

ModalInteractions& getModalInteractions()
{
    // Built on the first call and kept until the process ends, so references to it stay valid
    // while other objects are installed and removed.
    static NativeModalInteractions native;
    return installed != nullptr ? *installed : native;
}

void setModalInteractions(ModalInteractions* interactions)
{
    installed = interactions;
}

void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                    juce::Component* associatedComponent)
{
    showBox(icon, title, message, {translate("OK")}, associatedComponent);
}

bool showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                     const juce::String& button1, const juce::String& button2, juce::Component* associatedComponent)
{
    // Index 0 alone is a yes: the second button (1) and a closed box (-1) both give false.
    return showBox(icon, title, message, {orDefault(button1, "OK"), orDefault(button2, "Cancel")},
                   associatedComponent) == 0;
}

int showYesNoCancelBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                       const juce::String& button1, const juce::String& button2, const juce::String& button3,
                       juce::Component* associatedComponent)
{
    const int pressed = showBox(icon, title, message,
                                {orDefault(button1, "Yes"), orDefault(button2, "No"), orDefault(button3, "Cancel")},
                                associatedComponent);
    // Maps index 0 to 1 and 1 to 2; the third button (2) and a closed box (-1) both become 0, so
    // callers cannot tell them apart.
    return pressed == 0 ? 1 : pressed == 1 ? 2 : 0;
}

void showErrorMessage(const juce::String& message, juce::Component* associatedComponent)
{
    showMessageBox(juce::MessageBoxIconType::WarningIcon, translate("Sorry, an error occured :("), message,
                   associatedComponent);
}
} // namespace kelm::ui
