#pragma once

#include "app/wizard/CleaningWizardPage.h"

/** The page on which the user picks audio files to import into the clip. So far it holds only its place in the page
   flow and paints the background. Message thread only. */
class CleaningWizardImportFilesPage : public CleaningWizardPage
{
public:
    explicit CleaningWizardImportFilesPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardImportFilesPage() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardImportFilesPage)
};
