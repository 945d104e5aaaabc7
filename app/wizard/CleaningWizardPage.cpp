/*
 * Keeps a page's place in the wizard's flow and reaches the wizard's services by casting the
 * owner, which derived pages do already in their constructors.
 */
#include "app/wizard/CleaningWizardPage.h"

#include "app/wizard/CleaningWizardContext.h"
#include "ui/Strings.h"
#include "ui/wizard/Wizard.h"

CleaningWizardPage::CleaningWizardPage(kelm::ui::Wizard* wizard, Flow pageFlow, const juce::String& name)
    : WizardPage(wizard), flow(std::move(pageFlow))
{
    // Read from the member, because pageFlow has been moved from.
    setPageId(flow.pageId);
    if (name.isNotEmpty())
        setName(kelm::ui::translate(name));
    setSize(600, 400);
}

CleaningWizardPage::~CleaningWizardPage() = default;

CleaningWizardContext* CleaningWizardPage::getContext() const
{
    return dynamic_cast<CleaningWizardContext*>(owner);
}
