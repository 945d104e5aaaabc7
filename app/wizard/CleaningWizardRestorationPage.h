#pragma once

#include "app/wizard/CleaningWizardPage.h"

/** The repair page: the clip, its tracks and the restoration controls. So far it holds only its place in the page flow
   and paints the background. Message thread only. */
class CleaningWizardRestorationPage : public CleaningWizardPage
{
public:
    explicit CleaningWizardRestorationPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardRestorationPage() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardRestorationPage)
};
