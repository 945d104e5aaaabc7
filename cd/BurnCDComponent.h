#pragma once

#include "cd/AudioCDRecorder.h"
#include "core/BaseTask.h"
#include "editing/AudioCdLayout.h"
#include "ui/MessageThread.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/ProgressStatusBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/** The panel on which the user picks a CD recorder and burns the CD layout: recorder and speed lists, an eject
    option, Burn and Cancel, and a status bar with the burn's texts and progress. It owns its recorder, hears the
    record tasks it starts (on the recorder's worker, from where it only posts to the message thread) and tells
    its own listeners whether the burn completed. A page that hosts it makes it embedded.

    Message thread only. The destructor waits for a running burn unless abandonBurns let it go; it never waits for a
    scan of the recorders. */
class BurnCDComponent : public juce::Component,
                        public juce::ComboBox::Listener,
                        public juce::Button::Listener,
                        public kelm::BaseTask::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void burnCompleted() {}
        virtual void burnAborted() {}
    };

    /** Builds the children and asks for the list of recorders (through backend; libburn's when none is given);
        600 x 176. */
    BurnCDComponent(const juce::String& clientName, std::shared_ptr<kelm::editing::AudioCdLayout> layout,
                    std::shared_ptr<kelm::cd::CdBurnBackend> backend = {});
    ~BurnCDComponent() override;

    /** Hosted by a page: no background, no Cancel button, back to idle after a burn instead of hiding. */
    void setEmbedded();
    bool isEmbedded() const noexcept { return embedded; }

    /** Lists the recorders again (the hosting page does so each time it is shown) and the chosen one's speeds:
        scanned on the recorder's worker, shown when the scan ends. */
    void refreshDevices();
    /** Lists the chosen recorder's speeds (read on the worker), keeping the chosen position where it still
        exists. */
    void refreshSpeeds();
    /** Whether a scan asked for by refreshDevices has not been shown yet. */
    bool isListingDevices() const noexcept { return pendingScans > 0; }
    /** Queues a burn of the layout with the chosen speed and eject option; false when none could be queued. */
    bool startBurn();
    /** Makes the layout a burn writes at Burn, instead of the panel's own: a host whose tracks read through
        processors that are costly to make (plug-ins) makes them once a burn. A null answer burns nothing and
        shows "Unable to burn CD". */
    void setBurnLayoutMaker(std::function<std::shared_ptr<kelm::editing::AudioCdLayout>()> maker)
    {
        burnLayoutMaker = std::move(maker);
    }
    /** Cancels the running burn and the queued ones (AudioCDRecorder::cancel), so that the destructor's wait is
        short. */
    void cancelBurn() { recorder.cancel(); }
    /** For a burn stuck in the drive after cancelBurn: AudioCDRecorder::abandonBurns. */
    std::vector<std::string> abandonBurns() { return recorder.abandonBurns(); }

    void comboBoxChanged(juce::ComboBox* combo) override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Non-owning; told in the order added. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void taskStarted(kelm::BaseTask* task, const std::string& description) override;
    void taskCompleted(kelm::BaseTask* task) override;
    void taskAborted(kelm::BaseTask* task, const std::string& message) override;
    void taskProgress(kelm::BaseTask* task, const std::string& statusText, float percent) override;

    kelm::cd::AudioCDRecorder& getRecorder() noexcept { return recorder; }
    kelm::ui::ProgressStatusBar& getStatusBar() noexcept { return statusBar; }

    /** The children in creation order; their bounds follow resized (600 x 176 shows the design). */
    static const kelm::ui::ChildTable<BurnCDComponent>& childTable();

private:
    /** After a burn: idle again when embedded, otherwise the panel hides itself. */
    void showBurnEnded();
    /** Message thread: a scan's lists; request is the speed request it was queued as. */
    void showDevices(const kelm::cd::AudioCDRecorder::DeviceScan& scan, int request);
    void showSpeeds(const std::vector<int>& speeds);

    bool embedded = false;
    int pendingScans = 0;
    /** Counts the scans and speed reads asked for; only the latest one's speeds are shown. */
    int speedRequests = 0;
    std::vector<Listener*> listeners;
    std::unique_ptr<juce::Label> deviceLabel, recordingSpeedLabel;
    std::unique_ptr<juce::ComboBox> deviceCombo, recordingSpeedCombo;
    std::unique_ptr<juce::ToggleButton> ejectToggle;
    std::unique_ptr<juce::TextButton> burnButton, cancelButton;
    kelm::ui::ProgressStatusBar statusBar;
    std::shared_ptr<kelm::editing::AudioCdLayout> layout;
    std::function<std::shared_ptr<kelm::editing::AudioCdLayout>()> burnLayoutMaker;
    // Declared before the recorder so that the notifications of a burn the recorder waits for still find it.
    kelm::ui::MessageThreadRelay relay;
    kelm::cd::AudioCDRecorder recorder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BurnCDComponent)
};
