#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "cd/BurnCDComponent.h"

#include <memory>

/** The page that burns the tracks to an audio CD with the embedded burn panel. Each time it is shown playback
    ends, the CD layout is rebuilt from the track splits as the clip's queued tasks leave them (a running burn works
    on its own snapshot; the panel is disabled until the layout is filled) and the recorders are listed again; the
    copies of the restoration chain a disc is rendered through are made at Burn (createBurnLayout), once a burn. A
    completed burn counts as exported audio. Finish closes the wizard. Message thread only. */
class CleaningWizardBurnPage : public CleaningWizardPage, public BurnCDComponent::Listener
{
public:
    /** backend: where the burn panel finds its recorders; libburn's when none is given. */
    explicit CleaningWizardBurnPage(kelm::ui::Wizard* wizard, std::shared_ptr<kelm::cd::CdBurnBackend> backend = {});
    ~CleaningWizardBurnPage() override;

    void pageShown() override;
    void resized() override;

    void taskFinished() override { updateEnabled(); }
    void taskAborted(const juce::String&) override { updateEnabled(); }

    void burnCompleted() override;
    void burnAborted() override {}

    /** Cancels the running burn and the queued ones; each ends as cancelled soon after. */
    void cancelBurn();
    /** Lets a cancelled burn that is stuck in the drive go (BurnCDComponent::abandonBurns): the page may then be
        destroyed without waiting for it. Returns the records of the unfinished files they leave (as there). */
    std::vector<std::string> abandonBurns();

    BurnCDComponent& getBurnComponent() noexcept { return *burnComponent; }
    /** True from Burn until the burn has ended or abandonBurns let it go, whether it runs or still waits for the
        recorder's worker: a close or a quit must stop one that has not started too, or the panel's destructor waits
        for all of it. Message thread. */
    bool isBurning() const { return burnComponent->getRecorder().hasPendingBurns(); }

private:
    /** The burn panel takes input only once the layout it burns is filled. */
    void updateEnabled();

    juce::Label headerLabel;
    std::unique_ptr<BurnCDComponent> burnComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardBurnPage)
};
