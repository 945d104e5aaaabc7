#pragma once

#include "app/wizard/CleaningWizardPage.h"

/** The page that sets up the export of the tracks as files; Process starts it. So far it holds only its place in the
   page flow and paints the background. Message thread only. */
class CleaningWizardExportFilesPage : public CleaningWizardPage
{
public:
    explicit CleaningWizardExportFilesPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardExportFilesPage() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardExportFilesPage)
};
