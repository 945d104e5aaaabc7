#include "app/wizard/CleaningWizardExportPage.h"

#include "app/wizard/TilePictures.h"
#include "ui/Strings.h"
#include "ui/wizard/Wizard.h"

CleaningWizardExportPage::CleaningWizardExportPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(wizard,
                         {exportPageId,
                          noPageId,
                          restorationPageId,
                          nextButtonNext,
                          {startPageId, restorationPageId, exportFilesPageId, burnPageId}},
                         "Export"),
      headerLabel("headerLabel", kelm::ui::translate("What do you want to do?"))
{
    burnButton.setButtonText(kelm::ui::translate("Burn your tracks to an audio CD"));
    burnButton.setImage(TilePictures::getBurnPicture());
    burnButton.addListener(this);
    addAndMakeVisible(burnButton);

    saveFilesButton.setButtonText(kelm::ui::translate("Save your tracks as files"));
    saveFilesButton.setImage(TilePictures::getSavePicture());
    saveFilesButton.addListener(this);
    addAndMakeVisible(saveFilesButton);

    headerLabel.setFont(juce::Font(24.0f, juce::Font::bold));
    headerLabel.setJustificationType(juce::Justification::centredLeft);
    headerLabel.setEditable(false);
    addAndMakeVisible(headerLabel);
}

CleaningWizardExportPage::~CleaningWizardExportPage() = default;

void CleaningWizardExportPage::resized()
{
    const int centreX = getWidth() / 2;
    const int centreY = getHeight() / 2;
    burnButton.setBounds(centreX - 292, centreY - 80, 280, 200);
    saveFilesButton.setBounds(centreX + 12, centreY - 80, 280, 200);
    headerLabel.setBounds(centreX - 300, centreY - 128, 600, 24);
}

void CleaningWizardExportPage::buttonClicked(juce::Button* button)
{
    if (owner == nullptr)
        return;
    if (button == &burnButton)
        owner->showPage(burnPageId);
    else if (button == &saveFilesButton)
        owner->showPage(exportFilesPageId);
}
