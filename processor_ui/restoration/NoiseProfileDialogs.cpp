/*
 * Connects the noise profile of a Denoiser with files the user picks, through two header menu
 * entries and one function for each direction. Both directions ask for a file first and end
 * quietly if none is chosen. Failures are reported in a message box on the given owner, and
 * loading hands a profile to the Denoiser only after the file has been read successfully.
 */
#include "processor_ui/restoration/NoiseProfileDialogs.h"

#include "dsp/restoration/NoiseProfileFile.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

namespace kelm::audio::restoration
{
namespace
{
void showError(const juce::String& message, juce::Component* owner)
{
    ui::showMessageBox(juce::MessageBoxIconType::WarningIcon, ui::translate("Error occured"), message, owner);
}

// Returns false both when the dialog is cancelled and when it yields no file, and leaves chosen
// untouched then. The flags decide whether it opens or saves; the start folder and the file
// pattern are the same for both.
bool chooseProfileFile(const juce::String& title, int flags, juce::File& chosen)
{
    ui::FileChooserRequest request;
    request.title = title;
    request.initialFileOrDirectory = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    request.filePatterns = "*.profile";
    request.browserFlags = flags;
    juce::Array<juce::File> results;
    if (!ui::getModalInteractions().browseForFiles(request, results) || results.isEmpty())
        return false;
    chosen = results.getFirst();
    return true;
}
} // namespace

void addNoiseProfileMenuItems(ProcessorHeaderComponent& header)
{
    header.addMenuItem(loadNoiseProfileItemId, ui::translate("Load noise profile..."));
    header.addMenuItem(saveNoiseProfileItemId, ui::translate("Save noise profile..."));
}

void loadNoiseProfile(Denoiser& denoiser, juce::Component* owner)
{
    juce::File file;
    if (!chooseProfileFile(ui::translate("Please select the profile file you want to load..."),
                           juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, file))
        return;
    Signal32 profile;
    const auto result = loadNoiseProfileFile(file.getFullPathName().toStdString(), profile);
    if (result == NoiseProfileFileResult::cannotOpen)
    {
        showError(ui::translate("Unable to open the file ") + file.getFileName() + ".", owner);
        return;
    }
    // Any other failure counts as an invalid file. Returning here keeps the current profile in
    // use.
    if (result != NoiseProfileFileResult::ok)
    {
        showError(ui::translate("The file ") + file.getFileName() +
                      ui::translate(" does not seem to be a valid noise profile file."),
                  owner);
        return;
    }
    // Takes the Denoiser's lock, so the audio thread sees the new profile between two blocks.
    denoiser.setNoiseProfile(profile);
}

void saveNoiseProfile(Denoiser& denoiser, juce::Component* owner)
{
    juce::File file;
    if (!chooseProfileFile(ui::translate("Please choose a file name for the profile you want to save..."),
                           juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                               juce::FileBrowserComponent::warnAboutOverwriting,
                           file))
        return;
    // Fetched after the dialog has closed, so the file gets the profile as it is at that moment,
    // not as it was when the menu item was chosen.
    const auto profile = denoiser.getNoiseProfile(false);
    if (saveNoiseProfileFile(file.getFullPathName().toStdString(), profile) != NoiseProfileFileResult::ok)
        showError(ui::translate("Unable to create the file ") + file.getFileName() + ".", owner);
}
} // namespace kelm::audio::restoration
