/*
 * Lets the user choose the target folder, album name and file type of an export. One table
 * describes the child components for both their creation and their layout, and the constructor
 * fills them from the wizard's context. The choices travel back by two routes: a file type goes to
 * the context as soon as the combo box reports it, while the two texts are handed over when the
 * page is hidden. Next is held back while an earlier export is pending.
 */
#include "app/wizard/CleaningWizardExportFilesPage.h"

#include "app/wizard/CleaningWizardContext.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/properties/PropertyEditor.h"

namespace
{
// Both glyphs are code points of Unicode's private use area, so they show as icons only in a font
// that defines them.
constexpr juce::juce_wchar folderGlyph = 0xf07b;
constexpr juce::juce_wchar gearsGlyph = 0xf085;

void setUpEditor(juce::TextEditor& editor, const juce::String& text)
{
    editor.setMultiLine(false);
    editor.setReadOnly(false);
    editor.setScrollbarsShown(true);
    editor.setCaretVisible(true);
    editor.setPopupMenuEnabled(true);
    // The false argument keeps the editor from sending a text change message for this initial
    // fill.
    editor.setText(text, false);
}
} // namespace

// The table is built once, on the first call, and shared by the constructor and resized(), so
// positions are written relative to the page's width W and height H. At 800 by 240 the folder
// editor starts at x = 400 - 224 = 176 and ends at 728, and its button runs from 736 to 768. The
// album editor, with no button beside it, is 592 wide and also ends at 768.
const kelm::ui::ChildTable<CleaningWizardExportFilesPage>& CleaningWizardExportFilesPage::childTable()
{
    using namespace kelm::ui::layout;
    using Page = CleaningWizardExportFilesPage;
    constexpr int left = juce::Justification::centredLeft;
    static const kelm::ui::ChildTable<Page> table = {
        {&Page::headerLabel,
         "headerLabel",
         "Where would you like to save your files?",
         {W / 2 - 384, H / 2 - 88, W - 40, 24},
         {24.0f, juce::Font::bold, left}},
        {&Page::targetFolderLabel,
         "targetFolderLabel",
         "Target folder:",
         {W / 2 - 376, H / 2 - 48, 150, 24},
         {15.0f, juce::Font::plain, left}},
        {&Page::albumNameLabel,
         "albumNameLabel",
         "Album name:",
         {W / 2 - 376, H / 2 - 8, 150, 24},
         {15.0f, juce::Font::plain, left}},
        {&Page::fileTypeLabel,
         "fileTypeLabel",
         "File type:",
         {W / 2 - 376, H / 2 + 32, 150, 24},
         {15.0f, juce::Font::plain, left}},
        {&Page::browserButton, "browserButton", nullptr, {W / 2 + 336, H / 2 - 50, 32, 28}},
        {&Page::albumNameEditor, "albumNameEditor", nullptr, {W / 2 - 224, H / 2 - 8, 592, 24}},
        {&Page::fileTypeCombo, "fileTypeCombo", nullptr, {W / 2 - 224, H / 2 + 32, 552, 24}},
        {&Page::optionsButton, "optionsButton", nullptr, {W / 2 + 336, H / 2 + 30, 32, 28}},
        {&Page::targetFolderEditor, "targetFolderEditor", nullptr, {W / 2 - 224, H / 2 - 48, 552, 24}},
    };
    return table;
}

CleaningWizardExportFilesPage::CleaningWizardExportFilesPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(wizard,
                         {exportFilesPageId,
                          progressPageId,
                          exportPageId,
                          nextButtonProcess,
                          {startPageId, restorationPageId, exportPageId, progressPageId}},
                         ""),
      browserButton(std::make_unique<kelm::ui::IconButton>("browserButton", juce::String())),
      optionsButton(std::make_unique<kelm::ui::IconButton>("optionsButton", juce::String()))
{
    // The icon buttons were already made in the initialiser list, so the table's entries for them
    // have objects to refer to here.
    kelm::ui::buildChildren(*this, childTable());
    browserButton->setLabelText(juce::String::charToString(folderGlyph));
    optionsButton->setLabelText(juce::String::charToString(gearsGlyph));
    for (auto* label : {&headerLabel, &targetFolderLabel, &albumNameLabel, &fileTypeLabel})
        label->setEditable(false);
    fileTypeCombo.setEditableText(false);
    fileTypeCombo.setJustificationType(juce::Justification::centredLeft);
    fileTypeCombo.setTextWhenNothingSelected({});
    fileTypeCombo.setTextWhenNoChoicesAvailable(kelm::ui::translate("(no choices)"));

    auto* context = getContext();
    setUpEditor(albumNameEditor, context != nullptr ? context->getAlbumName() : juce::String());
    setUpEditor(targetFolderEditor,
                context != nullptr ? context->getDestinationFolder().getFullPathName() : juce::String());
    if (auto* registry = context != nullptr ? context->getFormatRegistry() : nullptr)
    {
        // Ids start at 1 because a juce::ComboBox reserves 0 for "nothing selected";
        // comboBoxChanged takes the 1 off again.
        int id = 1;
        for (const auto& type : registry->getWritableFileTypes())
        {
            // An entry without a description is not offered; its id stays with its place in the registry.
            if (!type.description.empty())
                fileTypeCombo.addItem(kelm::ui::toJuceString(type.description), id);
            ++id;
        }
    }
    if (context != nullptr)
    {
        const int saved = context->getSettings() != nullptr
                              ? context->getSettings()->getIntValue("CleaningWizardFileFilterIndex", 0)
                              : 0;
        // An index outside the list, for instance when no formats are offered, leaves the box
        // without a selection. The notification is asynchronous, so listeners hear of the choice
        // only after this constructor has returned.
        if (saved >= 0 && saved < fileTypeCombo.getNumItems())
            fileTypeCombo.setSelectedItemIndex(saved, juce::sendNotificationAsync);
    }
    setSize(800, 240);
}

CleaningWizardExportFilesPage::~CleaningWizardExportFilesPage() = default;

void CleaningWizardExportFilesPage::pageHidden()
{
    if (auto* context = getContext())
    {
        // The text is passed on unchecked, and the wizard marks it as typed even when the user
        // left the field alone. Both texts must reach the context before an export starts, because
        // the run takes its folder and album name from there.
        context->setDestinationFolderText(targetFolderEditor.getText());
        context->setAlbumName(albumNameEditor.getText());
    }
}

// Returning false keeps the user on this page. startExport refuses a second run as well, but
// asking here lets the user know why before the progress page appears.
bool CleaningWizardExportFilesPage::nextClicked()
{
    const auto* context = getContext();
    if (context == nullptr || !context->isExporting())
        return true;
    // A second run would count the first one's files as its own.
    kelm::ui::showMessageBox(
        juce::MessageBoxIconType::InfoIcon, kelm::ui::translate("The export is still running"),
        kelm::ui::translate("Tracks are still being exported. Please wait until the export has finished."), this);
    return false;
}

void CleaningWizardExportFilesPage::resized()
{
    kelm::ui::layoutChildren(*this, childTable());
}

void CleaningWizardExportFilesPage::buttonClicked(juce::Button* button)
{
    auto* context = getContext();
    if (context == nullptr)
        return;
    if (button == browserButton.get())
    {
        // An empty or relative text leaves the request's starting place at its default, since
        // juce::File expects an absolute path.
        kelm::ui::FileChooserRequest request;
        request.title = kelm::ui::translate("Destination Folder");
        // The chooser opens where the field points, typed or chosen before.
        if (const auto typed = targetFolderEditor.getText().trim(); juce::File::isAbsolutePath(typed))
            request.initialFileOrDirectory = juce::File(typed);
        // Without canSelectFiles among the flags, only folders can be picked.
        request.browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
        juce::Array<juce::File> chosen;
        if (!kelm::ui::getModalInteractions().browseForFiles(request, chosen) || chosen.isEmpty())
            return;
        // The choice goes to three places that must agree: the folder, its text in the context and
        // the field. If the field kept its old text, pageHidden would write that back over the new
        // folder.
        context->setDestinationFolder(chosen.getFirst());
        context->setDestinationFolderText(chosen.getFirst().getFullPathName());
        targetFolderEditor.setText(chosen.getFirst().getFullPathName(), false);
    }
    else if (button == optionsButton.get())
    {
        // With no type selected there are no options to show.
        const auto format = context->getSelectedFormat();
        if (format == nullptr)
            return;
        // The dialog is given the address of the format's own settings, not a copy, and the local
        // shared pointer keeps the format alive during the call.
        kelm::ui::showPropertyDialog(kelm::ui::toJuceString(format->getName()) + kelm::ui::translate(" Settings"),
                                     &format->settings,
                                     format->getSettingsRepresentations(context->getProjectFormat()));
    }
}

// The id gives the type's place in the registry even when entries were skipped. If the second of
// three types has no description, the box holds ids 1 and 3, and picking the last one passes 3 - 1
// = 2. With nothing selected the id is 0, so -1 is passed, which is out of range and leaves no
// format selected.
void CleaningWizardExportFilesPage::comboBoxChanged(juce::ComboBox* combo)
{
    if (combo == &fileTypeCombo)
        if (auto* context = getContext())
            context->setFileFilterIndex(fileTypeCombo.getSelectedId() - 1);
}
