/*
 * Edits the global settings in a modal dialog that works on a copy. After OK, showPreferences
 * checks the typed folder, asks about a restart if the language differs, copies the properties
 * back and only then quits if the user said yes. The folder button and the folder text field share
 * one property of the copy, so a chosen path passes the same check as a typed one.
 */
#include "app/Preferences.h"

#include "audio_io/AudioDeviceSettingsComponent.h"
#include "core/PropertyRepresentation.h"
#include "editing/GlobalEditingSettings.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/properties/TabbedPropertyEditor.h"

#include <unistd.h>

namespace preferences
{
namespace
{
using kelm::editing::UILanguage;
namespace GlobalProperty = kelm::editing::GlobalProperty;

std::string translated(const char* english)
{
    return kelm::ui::translate(english).toStdString();
}

// The language may be stored as the enum or as a plain int; both become an int so that two
// containers can be compared. A missing or differently typed value counts as 0.
int languageOf(const kelm::PropertyContainer& container)
{
    if (container.hasValueOfType<UILanguage>(GlobalProperty::userInterfaceLanguage))
        return static_cast<int>(container.getValue<UILanguage>(GlobalProperty::userInterfaceLanguage, {}));
    if (container.hasValueOfType<int>(GlobalProperty::userInterfaceLanguage))
        return container.getInt(GlobalProperty::userInterfaceLanguage);
    return 0;
}

juce::String temporaryFolderOf(const kelm::PropertyContainer& container)
{
    if (!container.hasValueOfType<std::string>(GlobalProperty::temporaryFolderPath))
        return {};
    return juce::String::fromUTF8(container.getString(GlobalProperty::temporaryFolderPath).c_str());
}
} // namespace

bool isUsableTemporaryFolder(const juce::String& path)
{
    // juce::File expects an absolute path, so relative text is turned away before one is made.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return false;
    // Creating a file in a folder needs search permission as well as write permission, hence both
    // flags.
    return juce::File(path).isDirectory() && ::access(path.toRawUTF8(), W_OK | X_OK) == 0;
}

void chooseTemporaryFolder(kelm::PropertyContainer& settingsCopy)
{
    const auto current = temporaryFolderOf(settingsCopy);
    kelm::ui::FileChooserRequest request;
    request.title = kelm::ui::translate("Please choose a folder");
    // Empty or relative text gives the chooser no starting folder.
    request.initialFileOrDirectory = juce::File::isAbsolutePath(current) ? juce::File(current) : juce::File();
    request.browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    juce::Array<juce::File> chosen;
    if (!kelm::ui::getModalInteractions().browseForFiles(request, chosen) || chosen.isEmpty())
        return;
    settingsCopy.setValue(GlobalProperty::temporaryFolderPath, chosen[0].getFullPathName().toStdString());
}

void showPreferences(AudioIO& audioIO, const std::function<void()>& quitNow)
{
    auto& global = kelm::editing::getGlobalProperties();
    // Properties only: copying the container would copy its listeners too.
    kelm::PropertyContainer settingsCopy;
    settingsCopy.copyPropertiesFrom(global, false);

    // The button's lambda holds settingsCopy by reference; this works because the dialog runs
    // modally and is destroyed before the copy.
    const kelm::ui::PropertyRepresentations general = {
        std::make_shared<kelm::TextEditorRepresentation>(GlobalProperty::temporaryFolderPath,
                                                         translated("Folder for temporary files")),
        std::make_shared<kelm::ButtonRepresentation>(GlobalProperty::temporaryFolderPath, "\xef\x81\xbb",
                                                     [&settingsCopy] { chooseTemporaryFolder(settingsCopy); }),
        std::make_shared<kelm::MultipleChoiceRepresentation<UILanguage>>(
            GlobalProperty::userInterfaceLanguage, translated("UI Language"),
            std::vector<std::pair<std::string, UILanguage>>{{translated("English (US)"), UILanguage::English},
                                                            {translated("German (DE)"), UILanguage::German}}),
    };

    kelm::ui::TabbedPropertyEditor dialog;
    dialog.addPage(kelm::ui::translate("General"), &settingsCopy, general);
    dialog.addPageComponent(new AudioDeviceSettingsComponent(audioIO, 2));
    dialog.setName(kelm::ui::translate("Preferences"));
    dialog.setOpaque(true);
    if (dialog.runModalDialog() != 1)
        return;

    // Checked only when changed: a stored folder that has since disappeared raises no error when
    // the user just switches the language. A refused folder is overwritten in the copy with the
    // global value, so the loop below leaves the old one in force.
    const auto typedFolder = temporaryFolderOf(settingsCopy);
    if (typedFolder != temporaryFolderOf(global) && !isUsableTemporaryFolder(typedFolder))
    {
        kelm::ui::showErrorMessage(kelm::ui::translate("The folder FOLDER cannot be used for temporary files.")
                                       .replace("FOLDER", typedFolder));
        settingsCopy.setProperty(GlobalProperty::temporaryFolderPath,
                                 global.getProperty(GlobalProperty::temporaryFolderPath), false);
    }

    // The languages are compared before the loop below, after which both containers hold the same
    // one. The answer is kept so that quitting waits until the settings are applied.
    bool quit = false;
    if (languageOf(settingsCopy) != languageOf(global))
        quit = kelm::ui::showOkCancelBox(
            juce::MessageBoxIconType::WarningIcon, kelm::ui::translate("Restart Required"),
            kelm::ui::translate("You will need to restart Sonaflint in order to switch user interface language. "
                                "Would you like to quit Sonaflint now?"),
            kelm::ui::translate("Yes"), kelm::ui::translate("No"));

    for (const auto& [id, value] : settingsCopy.getProperties())
        global.setProperty(id, value);
    if (quit && quitNow)
        quitNow();
}
} // namespace preferences
