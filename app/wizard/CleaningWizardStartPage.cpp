/*
 * Offers the choice between recording and importing audio by handing TileChoicePage two tiles,
 * page ids and layout numbers; the constructor body adds nothing.
 */
#include "app/wizard/CleaningWizardStartPage.h"

#include "app/wizard/TilePictures.h"

// Each tile's target page id also stands in the braced id list, so change both together.
CleaningWizardStartPage::CleaningWizardStartPage(kelm::ui::Wizard* wizard)
    : TileChoicePage(wizard, {startPageId, noPageId, noPageId, nextButtonNext, {importFilesPageId, recordPageId}},
                     "Import",
                     {"recordButton", "Record from analog source", TilePictures::getRecordPicture(), recordPageId},
                     {"importFilesButton", "Import audio files", TilePictures::getImportPicture(), importFilesPageId},
                     {296, 216, -316, 16, -100, -316, -152, 632})
{
}

CleaningWizardStartPage::~CleaningWizardStartPage() = default;
