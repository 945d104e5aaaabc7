#include "app/wizard/CleaningWizardStartPage.h"

#include "app/wizard/TilePictures.h"
#include "ui/Strings.h"
#include "ui/wizard/Wizard.h"

CleaningWizardStartPage::CleaningWizardStartPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(wizard, {startPageId, noPageId, noPageId, nextButtonNext, {importFilesPageId, recordPageId}},
                         "Import"),
      headerLabel("headerLabel", kelm::ui::translate("What do you want to do?"))
{
    recordButton.setButtonText(kelm::ui::translate("Record from analog source"));
    recordButton.setImage(TilePictures::getRecordPicture());
    recordButton.addListener(this);
    addAndMakeVisible(recordButton);

    importFilesButton.setButtonText(kelm::ui::translate("Import audio files"));
    importFilesButton.setImage(TilePictures::getImportPicture());
    importFilesButton.addListener(this);
    addAndMakeVisible(importFilesButton);

    headerLabel.setFont(juce::Font(24.0f, juce::Font::bold));
    headerLabel.setJustificationType(juce::Justification::centredLeft);
    headerLabel.setEditable(false);
    addAndMakeVisible(headerLabel);
}

CleaningWizardStartPage::~CleaningWizardStartPage() = default;

void CleaningWizardStartPage::resized()
{
    const int centreX = getWidth() / 2;
    const int centreY = getHeight() / 2;
    recordButton.setBounds(centreX - 316, centreY - 100, 296, 216);
    importFilesButton.setBounds(centreX + 16, centreY - 100, 296, 216);
    headerLabel.setBounds(centreX - 316, centreY - 152, 632, 24);
}

void CleaningWizardStartPage::buttonClicked(juce::Button* button)
{
    if (owner == nullptr)
        return;
    if (button == &recordButton)
        owner->showPage(recordPageId);
    else if (button == &importFilesButton)
        owner->showPage(importFilesPageId);
}
