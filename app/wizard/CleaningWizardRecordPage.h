#pragma once

#include "app/wizard/CleaningWizardPage.h"

/** The page that records from an analog source into the clip. So far it holds only its place in the page flow and
   paints the background. Message thread only. */
class CleaningWizardRecordPage : public CleaningWizardPage
{
public:
    explicit CleaningWizardRecordPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardRecordPage() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardRecordPage)
};
