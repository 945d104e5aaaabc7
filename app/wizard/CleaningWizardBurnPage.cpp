#include "app/wizard/CleaningWizardBurnPage.h"

CleaningWizardBurnPage::CleaningWizardBurnPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(
          wizard,
          {burnPageId, noPageId, exportPageId, nextButtonFinish, {startPageId, restorationPageId, exportPageId}}, "")
{
}

CleaningWizardBurnPage::~CleaningWizardBurnPage() = default;
