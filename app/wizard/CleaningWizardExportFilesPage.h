#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <memory>

/** The page that sets up the export of the tracks as files: the target folder (typed or chosen), the album
    folder's name inside it and the file type with its options. The type reaches the wizard at once, the folder and
    album name when the page is left; Process leads to the progress page, which starts the export, and is refused
    with a message while an earlier export still runs. Message thread only. */
class CleaningWizardExportFilesPage : public CleaningWizardPage,
                                      public juce::Button::Listener,
                                      public juce::ComboBox::Listener
{
public:
    explicit CleaningWizardExportFilesPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardExportFilesPage() override;

    static const kelm::ui::ChildTable<CleaningWizardExportFilesPage>& childTable();

    void pageHidden() override;
    /** False, with a message, while the wizard's export runs. */
    bool nextClicked() override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* combo) override;

private:
    juce::Label headerLabel;
    juce::Label targetFolderLabel;
    juce::Label albumNameLabel;
    juce::Label fileTypeLabel;
    std::unique_ptr<kelm::ui::IconButton> browserButton;
    juce::TextEditor albumNameEditor;
    juce::ComboBox fileTypeCombo;
    std::unique_ptr<kelm::ui::IconButton> optionsButton;
    juce::TextEditor targetFolderEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardExportFilesPage)
};
