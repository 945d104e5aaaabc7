/*
 * Lets the user pick audio files and hands their paths to the wizard's context, which does the
 * importing. The constructor creates the browser only when the context offers both services it
 * needs, so the other methods treat the browser and the context as optional. Next imports the
 * whole selection, a double click just the clicked file.
 */
#include "app/wizard/CleaningWizardImportFilesPage.h"

#include "app/wizard/CleaningWizardContext.h"
#include "ui/wizard/Wizard.h"

const kelm::ui::ChildTable<CleaningWizardImportFilesPage>& CleaningWizardImportFilesPage::childTable()
{
    using namespace kelm::ui::layout;
    static const kelm::ui::ChildTable<CleaningWizardImportFilesPage> table = {
        {&CleaningWizardImportFilesPage::headerLabel,
         "headerLabel",
         "Which files would you like to import?",
         {8, 8, W - 24, 24},
         {24.0f, juce::Font::bold, juce::Justification::centredLeft}},
        {&CleaningWizardImportFilesPage::browser, "browser", nullptr, {16, 40, W - 32, H - 56}},
    };
    return table;
}

CleaningWizardImportFilesPage::CleaningWizardImportFilesPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(
          wizard, {importFilesPageId, restorationPageId, startPageId, nextButtonNext, {startPageId, restorationPageId}},
          "")
{
    auto* context = getContext();
    if (context != nullptr && context->getFormatRegistry() != nullptr && context->getAudioIO() != nullptr)
    {
        browser = std::make_unique<MediaFileBrowser>(*context->getFormatRegistry(), *context->getAudioIO());
        browser->enableMultipleSelection();
        browser->addListener(this);
        kelm::ui::buildChildren(*this, childTable());
    }
    else
    {
        // Without a browser only the first table entry, the header, is built; the header must
        // therefore stay first in childTable().
        kelm::ui::buildChildren(*this, kelm::ui::ChildTable<CleaningWizardImportFilesPage>{childTable().front()});
    }
    headerLabel.setEditable(false);
    // The table sets the size it lays out; the frame gives the page its bounds.
    resized();
}

CleaningWizardImportFilesPage::~CleaningWizardImportFilesPage() = default;

bool CleaningWizardImportFilesPage::nextClicked()
{
    auto* context = getContext();
    if (context != nullptr && browser != nullptr)
        for (const auto& path : browser->getSelectedFiles())
            context->importFile(path);
    // The page change is allowed even when nothing was selected or there is no context.
    return true;
}

// Runs however the page is left, so a preview does not play on over the next page.
void CleaningWizardImportFilesPage::pageHidden()
{
    if (auto* context = getContext(); context != nullptr)
        context->stopPlayback();
}

void CleaningWizardImportFilesPage::resized()
{
    kelm::ui::layoutChildren(*this, childTable());
}

void CleaningWizardImportFilesPage::fileDoubleClicked(const juce::String& path)
{
    // Only the clicked path is imported here; going through nextClicked() would take the browser's
    // whole selection.
    if (auto* context = getContext(); context != nullptr)
        context->importFile(path);
    if (owner != nullptr)
        owner->showPage(restorationPageId);
}
