/*
 * Keeps an editor in step with its processor and runs the preset menu that drives the settings
 * manager. Processor notifications end in updateControls, through the coalesced refresh or, for a
 * format change on the message thread, directly. A menu starts as a rescan of the preset folders,
 * becomes items whose ids carry preset numbers, and its result is turned back into a preset number
 * or a file command. The ids match the manager's list as it was when the menu was built, so both
 * are rebuilt together.
 */
#include "processors/ProcessorUI.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

namespace kelm::audio
{
namespace
{
constexpr int resizeCornerSize = 16;

// Recurses once per folder level, keeping the tree's order, so subfolders come before the presets
// beside them. Names go in as the tree holds them, since the manager has already translated the
// factory ones.
void addPresetNodes(juce::PopupMenu& menu, const juce::ValueTree& folder)
{
    for (const auto& child : folder)
    {
        if (child.hasType("PresetFolder"))
        {
            juce::PopupMenu submenu;
            addPresetNodes(submenu, child);
            menu.addSubMenu(child["Name"].toString(), submenu);
        }
        else if (child.hasType("Preset"))
        {
            // The id carries the preset number: Index 3 becomes 8448 + 3 = 8451, and
            // presetMenuItemChosen subtracts the base again.
            menu.addItem(ProcessorUI::presetItemBase + static_cast<int>(child["Index"]), child["Name"].toString());
        }
    }
}
} // namespace

ProcessorUI::ProcessorUI(BaseAudioProcessor& processorToEdit) : editedProcessor(&processorToEdit)
{
    setName(juce::String::fromUTF8(editedProcessor->getName().c_str()));
    resizeCorner = std::make_unique<juce::ResizableCornerComponent>(this, &constrainer);
    addAndMakeVisible(*resizeCorner);
    editedProcessor->addListener(this);
}

ProcessorUI::~ProcessorUI()
{
    // Unregisters first, so that no notification reaches an editor whose members are being
    // destroyed.
    editedProcessor->removeListener(this);
    resizeCorner.reset();
}

ProcessorSettingsManager* ProcessorUI::getSettingsManager() const
{
    // A cast sideways between two bases of the same object, which needs the run-time type; it
    // gives null when the processor does not also derive from the manager.
    return dynamic_cast<ProcessorSettingsManager*>(editedProcessor);
}

void ProcessorUI::pushUndoState()
{
    if (auto* manager = getSettingsManager())
        manager->pushUndoState();
}

void ProcessorUI::resized()
{
    if (!minimumSizeCaptured)
    {
        constrainer.setMinimumSize(getWidth(), getHeight());
        // Raises the maximum only where it is below the first size, so the two limits cannot
        // contradict each other.
        constrainer.setMaximumWidth(std::max(constrainer.getMaximumWidth(), getWidth()));
        constrainer.setMaximumHeight(std::max(constrainer.getMaximumHeight(), getHeight()));
        minimumSizeCaptured = true;
    }
    resizeCorner->setBounds(getWidth() - resizeCornerSize, getHeight() - resizeCornerSize, resizeCornerSize,
                            resizeCornerSize);
}

void ProcessorUI::fillBackground(juce::Graphics& g, int width, int height)
{
    if (auto* theme = ui::BaseTheme::find(*this))
        theme->fillBackground(g, width, height);
}

void ProcessorUI::parameterChanged(int, float, const void* source)
{
    // A change made by this editor carries the editor as its source and is skipped, as its control
    // already shows the value. The index and value are ignored because updateControls reads the
    // processor afresh.
    if (source != this)
        refresh.request();
}

void ProcessorUI::stateLoaded()
{
    refresh.request();
}

// Asks for the message manager without creating one, so a process that has none takes the deferred
// path.
void ProcessorUI::formatChanged(const AudioFormat&, const AudioFormat&)
{
    // At once on the message thread, as the editor expects; a worker's change must not touch the controls.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
        juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread())
        runUpdateControls();
    else
        refresh.request();
}

void ProcessorUI::runUpdateControls()
{
    JUCE_ASSERT_MESSAGE_THREAD
    updateControls();
}

void ProcessorUI::buildPresetMenu()
{
    auto* manager = getSettingsManager();
    jassert(manager != nullptr);
    presetMenu.clear();
    if (manager == nullptr)
        return;
    // Must come before the loop below, which takes its names and numbers from the tree this call
    // rebuilds.
    manager->rebuildPresetTree();
    for (const auto& folder : manager->getPresetTree())
    {
        presetMenu.addSectionHeader(ui::translate(folder["Name"].toString()));
        addPresetNodes(presetMenu, folder);
    }
    presetMenu.addSectionHeader(ui::translate("Saving & loading"));
    presetMenu.addItem(exportPresetItemId, ui::translate("Save user preset file..."));
    presetMenu.addItem(importPresetItemId, ui::translate("Load user preset file..."));
}

void ProcessorUI::showPresetMenu(juce::Component& target)
{
    // The posted call gets its own copy of the menu, so a later rebuild does not alter the one on
    // screen.
    buildPresetMenu();
    // Shown from a posted call, so the click returns first; the editor or the button may be gone by then.
    ui::postToMessageThread(*this,
                            [shownMenu = presetMenu,
                             safeTarget = juce::Component::SafePointer<juce::Component>(&target)](ProcessorUI& editor)
                            {
                                // The popup runs a modal loop in which the editor can be deleted,
                                // so the pointer is tested again before the choice is handed over.
                                const juce::Component::SafePointer<ProcessorUI> safeEditor(&editor);
                                const auto options =
                                    juce::PopupMenu::Options().withTargetComponent(safeTarget.getComponent());
                                const int chosen = ui::getModalInteractions().showPopupMenu(shownMenu, options);
                                if (safeEditor != nullptr)
                                    safeEditor->presetMenuItemChosen(chosen);
                            });
}

void ProcessorUI::presetMenuItemChosen(int result)
{
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return;
    // Both file commands lie below presetItemBase, so the ranges do not overlap: 8450 selects
    // preset 2, while 0 from a dismissed menu matches no branch.
    if (result == exportPresetItemId)
        exportPresetFile();
    else if (result == importPresetItemId)
        importPresetFile();
    else if (result >= presetItemBase)
        manager->selectPreset(result - presetItemBase);
}

void ProcessorUI::exportPresetFile()
{
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return;
    ui::FileChooserRequest request;
    request.title = ui::translate("Please choose a file name for the preset file you want to export...");
    request.initialFileOrDirectory = manager->getUserPresetFolder();
    request.filePatterns = "*.xml";
    request.browserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                           juce::FileBrowserComponent::warnAboutOverwriting;
    juce::Array<juce::File> chosen;
    if (!ui::getModalInteractions().browseForFiles(request, chosen) || chosen.isEmpty())
        return;
    const juce::File file = chosen.getFirst();
    if (!manager->savePresetFile(file))
    {
        ui::showErrorMessage(ui::translate("Unable to create the file <name>.").replace("<name>", file.getFileName()),
                             this);
        return;
    }
    // Saving has already stored this name silently; setting it again is what tells the listeners.
    manager->setPresetName(file.getFileNameWithoutExtension());
    runUpdateControls();
    // Rescans the folders, so a file saved into one of them gets its menu entry and number.
    buildPresetMenu();
}

void ProcessorUI::importPresetFile()
{
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return;
    ui::FileChooserRequest request;
    request.title = ui::translate("Please select the preset file you want to import...");
    request.initialFileOrDirectory = manager->getUserPresetFolder();
    request.filePatterns = "*.xml";
    request.browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    juce::Array<juce::File> chosen;
    if (!ui::getModalInteractions().browseForFiles(request, chosen) || chosen.isEmpty())
        return;
    const juce::File file = chosen.getFirst();
    // Recorded before loading, because the load puts parameters back to their defaults before it
    // applies the file. The step stays even if the load gives false.
    manager->pushUndoState();
    // The empty entry makes the manager name the preset after the file's stem.
    if (!manager->loadPresetFile(file, {}))
        ui::showErrorMessage(ui::translate("The file <name> does not seem to be a valid preset file.")
                                 .replace("<name>", file.getFileName()),
                             this);
}
} // namespace kelm::audio
