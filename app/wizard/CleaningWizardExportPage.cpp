/*
 * Supplies the data for a page with two tiles: its place in the page flow, its title and, for each
 * tile, a button name, caption, picture and target page id; Next is given no target.
 */
#include "app/wizard/CleaningWizardExportPage.h"

#include "app/wizard/TilePictures.h"

CleaningWizardExportPage::CleaningWizardExportPage(kelm::ui::Wizard* wizard)
    : TileChoicePage(
          wizard,
          {exportPageId,
           noPageId,
           restorationPageId,
           nextButtonNext,
           {startPageId, restorationPageId, exportFilesPageId, burnPageId}},
          "Export", {"burnButton", "Burn your tracks to an audio CD", TilePictures::getBurnPicture(), burnPageId},
          {"saveFilesButton", "Save your tracks as files", TilePictures::getSavePicture(), exportFilesPageId},
          {280, 200, -292, 12, -80, -300, -128, 600})
{
}

CleaningWizardExportPage::~CleaningWizardExportPage() = default;
