#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "cd/BurnCDComponent.h"

#include <atomic>
#include <memory>
#include <string>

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
        destroyed without waiting for it. */
    void abandonBurns();

    BurnCDComponent& getBurnComponent() noexcept { return *burnComponent; }
    /** True from the start of a burn until its end. Any thread. */
    bool isBurning() const noexcept { return burnWatch.running; }

private:
    /** The burn panel takes input only once the layout it burns is filled. */
    void updateEnabled();

    /** Hears the recorder's tasks on its worker, so that the wizard knows when a burn reads the chain. */
    struct BurnWatch final : kelm::BaseTask::Listener
    {
        void taskStarted(kelm::BaseTask*, const std::string&) override { running = true; }
        void taskCompleted(kelm::BaseTask*) override { running = false; }
        void taskAborted(kelm::BaseTask*, const std::string&) override { running = false; }
        std::atomic<bool> running{false};
    };

    juce::Label headerLabel;
    // Before the burn panel: the panel's destructor waits for a running burn, which still tells the watch.
    BurnWatch burnWatch;
    std::unique_ptr<BurnCDComponent> burnComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardBurnPage)
};
