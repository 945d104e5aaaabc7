#pragma once

#include "app/wizard/CleaningWizardPage.h"

/** The page that burns the tracks to an audio CD; Finish closes the wizard. So far it holds only its place in the page
   flow and paints the background. Message thread only. */
class CleaningWizardBurnPage : public CleaningWizardPage
{
public:
    explicit CleaningWizardBurnPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardBurnPage() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardBurnPage)
};
