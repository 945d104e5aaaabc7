#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "ui/wizard/TileButton.h"

/** The first page of the cleaning wizard (the step "Import"): two tiles choose between recording from an analog
    source and importing audio files, and a click on either moves on at once. The Next and Back buttons are never
    enabled here. Message thread only. */
class CleaningWizardStartPage : public CleaningWizardPage, public juce::Button::Listener
{
public:
    explicit CleaningWizardStartPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardStartPage() override;

    /** Centres the two 296 x 216 tiles with a 32-pixel gap and puts the header above the left one; on a narrow
        page the tiles keep their size and are cut off. */
    void resized() override;
    /** recordButton shows the record page, importFilesButton the import files page. */
    void buttonClicked(juce::Button* button) override;

private:
    kelm::ui::TileButton recordButton{"recordButton"};
    kelm::ui::TileButton importFilesButton{"importFilesButton"};
    juce::Label headerLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardStartPage)
};
