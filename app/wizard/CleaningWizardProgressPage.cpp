#include "app/wizard/CleaningWizardProgressPage.h"

CleaningWizardProgressPage::CleaningWizardProgressPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(wizard, {progressPageId, noPageId, exportPageId, nextButtonFinish, {exportPageId}}, "Progress")
{
}

CleaningWizardProgressPage::~CleaningWizardProgressPage() = default;
