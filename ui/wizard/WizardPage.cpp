/*
 * Stores the wizard pointer and lets the theme found for the page paint its background.
 */
#include "ui/wizard/WizardPage.h"

#include "ui/themes/BaseTheme.h"

namespace kelm::ui
{
WizardPage::WizardPage(Wizard* wizard) : owner(wizard) {}

void WizardPage::paint(juce::Graphics& g)
{
    if (auto* theme = BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}
} // namespace kelm::ui
