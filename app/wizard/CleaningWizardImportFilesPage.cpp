#include "app/wizard/CleaningWizardImportFilesPage.h"

CleaningWizardImportFilesPage::CleaningWizardImportFilesPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(
          wizard, {importFilesPageId, restorationPageId, startPageId, nextButtonNext, {startPageId, restorationPageId}},
          "")
{
}

CleaningWizardImportFilesPage::~CleaningWizardImportFilesPage() = default;
