#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "ui/layout/ChildTable.h"

#include <memory>

/** The page that starts the export of the tracks as files when it is shown and then shows its progress: the
    wizard's log, the total and the track progress and the file being written, refreshed every 100 ms (also after
    the page is left, until it is destroyed). Finish closes the wizard. Message thread only. */
class CleaningWizardProgressPage : public CleaningWizardPage, private juce::Timer
{
public:
    explicit CleaningWizardProgressPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardProgressPage() override;

    static const kelm::ui::ChildTable<CleaningWizardProgressPage>& childTable();

    void pageShown() override;
    void resized() override;

    /** One refresh of the log and the current file, as the timer does it. */
    void refresh();

private:
    void timerCallback() override { refresh(); }

    juce::Label m_logLabel;
    juce::Label totalProgressLabel;
    juce::Label trackProgressLabel;
    juce::TextEditor logEditor;
    std::unique_ptr<juce::ProgressBar> totalProgressBar;
    juce::Label currentTrackLabel;
    juce::Label currentTrackIndicator;
    std::unique_ptr<juce::ProgressBar> trackProgressBar;
    // Bound by the bars when the page has no wizard.
    double noProgress = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardProgressPage)
};
