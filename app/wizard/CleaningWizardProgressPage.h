#pragma once

#include "app/wizard/CleaningWizardPage.h"

/** The page that shows the export's log and progress; Finish closes the wizard. So far it holds only its place in the
   page flow and paints the background. Message thread only. */
class CleaningWizardProgressPage : public CleaningWizardPage
{
public:
    explicit CleaningWizardProgressPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardProgressPage() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardProgressPage)
};
