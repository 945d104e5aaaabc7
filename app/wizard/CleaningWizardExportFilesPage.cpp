#include "app/wizard/CleaningWizardExportFilesPage.h"

CleaningWizardExportFilesPage::CleaningWizardExportFilesPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(wizard,
                         {exportFilesPageId,
                          progressPageId,
                          exportPageId,
                          nextButtonProcess,
                          {startPageId, restorationPageId, exportPageId, progressPageId}},
                         "")
{
}

CleaningWizardExportFilesPage::~CleaningWizardExportFilesPage() = default;
