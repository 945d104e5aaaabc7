#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "audio_io/MediaFileBrowser.h"
#include "ui/layout/ChildTable.h"

#include <memory>

/** The page on which the user picks audio files in a media file browser; Next imports the selected ones (in the
    browser's order) at the end of the clip and moves on to the repair page at once, whatever the outcome; a
    double click on a file imports it alone. The browser exists only when the wizard has a format registry and an
    audio I/O object. Message thread only. */
class CleaningWizardImportFilesPage : public CleaningWizardPage, private MediaFileBrowser::Listener
{
public:
    explicit CleaningWizardImportFilesPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardImportFilesPage() override;

    /** Imports every selected file, then moves on. */
    bool nextClicked() override;
    /** Ends a preview the browser may be playing. */
    void pageHidden() override;
    void resized() override;

    MediaFileBrowser* getBrowser() const noexcept { return browser.get(); }
    static const kelm::ui::ChildTable<CleaningWizardImportFilesPage>& childTable();

private:
    void fileDoubleClicked(const juce::String& path) override;

    juce::Label headerLabel;
    std::unique_ptr<MediaFileBrowser> browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardImportFilesPage)
};
