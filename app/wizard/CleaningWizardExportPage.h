#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "ui/wizard/TileButton.h"

/** The export choice page of the cleaning wizard (the step "Export"): two tiles choose between burning the tracks
    to an audio CD and saving them as files, and a click on either moves on at once. Next is never enabled; Back
    returns to the repair page. Message thread only. */
class CleaningWizardExportPage : public CleaningWizardPage, public juce::Button::Listener
{
public:
    explicit CleaningWizardExportPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardExportPage() override;

    /** Centres the two 280 x 200 tiles with a 24-pixel gap and puts the header above them; on a narrow page the
        tiles keep their size and are cut off. */
    void resized() override;
    /** burnButton shows the burn page, saveFilesButton the export files page. */
    void buttonClicked(juce::Button* button) override;

private:
    kelm::ui::TileButton burnButton{"burnButton"};
    kelm::ui::TileButton saveFilesButton{"saveFilesButton"};
    juce::Label headerLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardExportPage)
};
