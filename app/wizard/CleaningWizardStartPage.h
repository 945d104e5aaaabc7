#pragma once

#include "app/wizard/TileChoicePage.h"

/** The first page of the cleaning wizard (the step "Import"): the tiles choose between recording from an analog
    source (recordButton, the record page) and importing audio files (importFilesButton, the import files
    page). Next and Back are never enabled here. Message thread only. */
class CleaningWizardStartPage : public TileChoicePage
{
public:
    explicit CleaningWizardStartPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardStartPage() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardStartPage)
};
