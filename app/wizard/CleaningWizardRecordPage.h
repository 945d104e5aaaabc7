#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "audio_io/RecorderComponent.h"
#include "ui/layout/ChildTable.h"

#include <memory>

/** The page on which the user records from the input into the clip with the embedded recorder panel. Every visit
    appends at the clip's end; leaving the page (Next, Back or a tab) commits the take: the first recording of an
    empty clip is split into tracks automatically, a later one gets a track split where it begins. The recorder
    exists only when the wizard has an audio I/O object. Message thread only. */
class CleaningWizardRecordPage : public CleaningWizardPage
{
public:
    explicit CleaningWizardRecordPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardRecordPage() override;

    /** New audio goes at the clip's end; the input count starts at 0. */
    void pageShown() override;
    /** Commits the take and marks the track boundary. */
    void pageHidden() override;
    void resized() override;

    RecorderComponent* getRecorder() const noexcept { return recorder.get(); }
    static const kelm::ui::ChildTable<CleaningWizardRecordPage>& childTable();

private:
    juce::Label headerLabel;
    std::unique_ptr<RecorderComponent> recorder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardRecordPage)
};
