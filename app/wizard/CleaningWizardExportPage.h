#pragma once

#include "app/wizard/TileChoicePage.h"

/** The export choice page of the cleaning wizard (the step "Export"): the tiles choose between burning the tracks
    to an audio CD (burnButton, the burn page) and saving them as files (saveFilesButton, the export files
    page). Next is never enabled; Back returns to the repair page. Message thread only. */
class CleaningWizardExportPage : public TileChoicePage
{
public:
    explicit CleaningWizardExportPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardExportPage() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardExportPage)
};
