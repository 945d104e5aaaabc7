#pragma once

#include "core/FileDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Every modal interaction of the application (message boxes, modal dialogs and
    components, synchronous popup menus, file and folder choosers) goes through one
    replaceable object, so tests answer them from a script and run no modal loop.
    Message thread only. */
namespace kelm::ui
{
struct MessageBoxRequest
{
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
    juce::String title;
    juce::String message;
    /** Button texts as shown, left to right; the first answers Return, the last Escape. */
    juce::StringArray buttons;
    juce::Component* associatedComponent = nullptr;
};

/** A JUCE file or folder chooser (juce::FileChooser). */
struct FileChooserRequest
{
    juce::String title;
    /** Where the chooser starts; a file there is offered as the name. */
    juce::File initialFileOrDirectory;
    /** Wildcards separated by ";" ("*.filter"); empty for all files. */
    juce::String filePatterns;
    /** juce::FileBrowserComponent::FileChooserFlags: open or save mode, files or
        directories, the overwrite warning. */
    int browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
};

class ModalInteractions
{
public:
    virtual ~ModalInteractions() = default;

    /** The index of the button pressed, or -1 when the box was closed without one. */
    virtual int showMessageBox(const MessageBoxRequest& request) = 0;
    /** A message that needs no answer, shown without waiting for one: the real box stays on the screen after the
        call returns. Here it goes to showMessageBox, so that scripted answers cover it too. */
    virtual void showNotice(const MessageBoxRequest& request) { showMessageBox(request); }
    /** Shows a dialog window (options.runModal()); its modal result. The content is
        deleted afterwards when the options own it. */
    virtual int runModalDialog(juce::DialogWindow::LaunchOptions& options) = 0;
    /** Runs a component that is already on the screen modally; its modal result. */
    virtual int runModalComponent(juce::Component& component) = 0;
    /** The chosen item's id, or 0 when the menu was dismissed. */
    virtual int showPopupMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options) = 0;
    /** The desktop's open or save dialog, as showNativeFileDialog. */
    virtual bool showFileDialog(FileDialogOptions& options, FileDialogMode mode, void* ownerWindow) = 0;
    /** True with the chosen files or folders in results, false when cancelled. A choice of folders only is the
        desktop's folder dialog (showNativeFolderDialog), opening in initialFileOrDirectory or its nearest existing
        parent; JUCE's chooser, starting at initialFileOrDirectory, where that dialog cannot be started and for
        files. */
    virtual bool browseForFiles(const FileChooserRequest& request, juce::Array<juce::File>& results) = 0;
};

/** The installed object; the real, modal one unless a test installed another. */
ModalInteractions& getModalInteractions();
/** Installs the object for the process (not owned; it must outlive its use); null puts
    the real one back. */
void setModalInteractions(ModalInteractions* interactions);

/** JUCE's synchronous message boxes, through the installed object. Button texts
    default to the translated "OK", "Cancel", "Yes" and "No". */
void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                    juce::Component* associatedComponent = nullptr);
/** True for the first button. */
bool showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                     const juce::String& button1 = {}, const juce::String& button2 = {},
                     juce::Component* associatedComponent = nullptr);
/** 1 for the first button, 2 for the second, 0 for the third or when closed. */
int showYesNoCancelBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                       const juce::String& button1 = {}, const juce::String& button2 = {},
                       const juce::String& button3 = {}, juce::Component* associatedComponent = nullptr);
/** The application's error box: titled "Sorry, an error occured :(" (translated) with
    one OK button. */
void showErrorMessage(const juce::String& message, juce::Component* associatedComponent = nullptr);
} // namespace kelm::ui
