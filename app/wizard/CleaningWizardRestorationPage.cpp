#include "app/wizard/CleaningWizardRestorationPage.h"

CleaningWizardRestorationPage::CleaningWizardRestorationPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(
          wizard, {restorationPageId, exportPageId, startPageId, nextButtonNext, {startPageId, exportPageId}}, "Repair")
{
}

CleaningWizardRestorationPage::~CleaningWizardRestorationPage() = default;
