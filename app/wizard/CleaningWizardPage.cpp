#include "app/wizard/CleaningWizardPage.h"

#include "app/wizard/CleaningWizard.h"

CleaningWizardPage::CleaningWizardPage(kelm::ui::Wizard* wizard, Flow pageFlow, const juce::String& name)
    : WizardPage(wizard), flow(std::move(pageFlow))
{
    setPageId(flow.pageId);
    if (name.isNotEmpty())
        setName(juce::translate(name));
    setSize(600, 400);
}

CleaningWizardPage::~CleaningWizardPage() = default;

CleaningWizard* CleaningWizardPage::getCleaningWizard() const
{
    return dynamic_cast<CleaningWizard*>(owner);
}
