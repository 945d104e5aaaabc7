#include "app/wizard/CleaningWizardRecordPage.h"

CleaningWizardRecordPage::CleaningWizardRecordPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(
          wizard, {recordPageId, restorationPageId, startPageId, nextButtonNext, {startPageId, restorationPageId}}, "")
{
}

CleaningWizardRecordPage::~CleaningWizardRecordPage() = default;
