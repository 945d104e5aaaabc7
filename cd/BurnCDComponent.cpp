/*
 * Drives the burn panel from three sides: user events, results from the recorder's worker, and
 * notifications from a running burn. Device scans and speed reads are queued on the recorder, and
 * their results are posted back to the message thread, where they fill the two lists. Scans and
 * speed reads share one request counter, so a late answer cannot replace the speeds of a newer
 * choice. A burn's task callbacks go through the relay, which swaps the buttons for the status bar
 * and, at the end, restores or hides the panel before the listeners are told.
 */
#include "cd/BurnCDComponent.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>

using kelm::ui::translate;

namespace
{
constexpr int statusBarHeight = 32;

void showBurnError(const juce::String& message)
{
    // Asynchronous: the box appears after the current event, whatever happens to the panel meanwhile.
    kelm::ui::postToMessageThread([message] { kelm::ui::showErrorMessage(message); });
}
} // namespace

// The table is built once and shared by every panel, since its rows hold pointers to members
// rather than children. The constructor uses the children straight after buildChildren, so a child
// it touches needs a row here.
const kelm::ui::ChildTable<BurnCDComponent>& BurnCDComponent::childTable()
{
    using T = BurnCDComponent;
    using kelm::ui::placedByScreen;
    constexpr kelm::ui::ChildOptions deviceTip{.tooltip = "Choose a recording device"};
    constexpr kelm::ui::ChildOptions speedTip{.tooltip = "Choose the recording speed"};
    // clang-format off: one row a line, as in the panel's table
    static const kelm::ui::ChildTable<T> rows{
        {&T::deviceLabel, "deviceLabel", "CD recording device:", placedByScreen},
        {&T::recordingSpeedLabel, "recordingSpeedLabel", "Recording speed:", placedByScreen},
        {&T::deviceCombo, "deviceCombo", nullptr, placedByScreen, deviceTip},
        {&T::recordingSpeedCombo, "recordingSpeedCompo", nullptr, placedByScreen, speedTip},
        {&T::ejectToggle, "burnButton", "Eject medium when completed", placedByScreen},
        {&T::burnButton, "burnButton", "Burn", placedByScreen},
        {&T::cancelButton, "cancelButton", "Cancel", placedByScreen},
    };
    // clang-format on
    return rows;
}

BurnCDComponent::BurnCDComponent(const juce::String& clientName, std::shared_ptr<kelm::editing::AudioCdLayout> cdLayout,
                                 std::shared_ptr<kelm::cd::CdBurnBackend> backend)
    : layout(std::move(cdLayout)), recorder(std::move(backend))
{
    kelm::ui::buildChildren(*this, childTable());
    for (auto* combo : {deviceCombo.get(), recordingSpeedCombo.get()})
    {
        combo->setTextWhenNoChoicesAvailable(translate("(no choices)"));
        combo->setEditableText(false);
    }
    // Added hidden: the bar shares space with the buttons and appears only when a burn starts.
    addChildComponent(statusBar);
    statusBar.setStatusText(translate("Ready"));
    statusBar.setProgress(0.0);

    recorder.setClientName(clientName.toStdString());
    // Nothing to burn to until the first scan has listed the recorders.
    burnButton->setEnabled(false);
    refreshDevices();
    recorder.addListener(this);
    // Comes after buildChildren because setting the size runs resized, which dereferences the
    // children.
    setSize(600, 176);
}

BurnCDComponent::~BurnCDComponent()
{
    recorder.removeListener(this);
    // A running burn still tells this panel; it must end while the panel is whole.
    recorder.shutdown();
}

void BurnCDComponent::setEmbedded()
{
    embedded = true;
    cancelButton->setVisible(false);
    // paint depends on embedded, so the background already drawn has to be redone.
    repaint();
}

void BurnCDComponent::refreshDevices()
{
    // A drive may take seconds to answer: the scan runs on the recorder's worker and the lists are filled when it
    // ends; until then the panel shows the lists it has.
    const int request = ++speedRequests;
    // A count rather than a flag: with two scans queued, isListingDevices stays true until both
    // have been shown.
    ++pendingScans;
    // The scan may end after the panel is gone (a drive that does not answer is not waited for): it reaches the
    // panel through a safe pointer only.
    recorder.queueDeviceScan(
        [panel = juce::Component::SafePointer<BurnCDComponent>(this),
         request](kelm::cd::AudioCDRecorder::DeviceScan scan)
        {
            kelm::ui::postToMessageThread(
                [panel, request, found = std::move(scan)]
                {
                    // Looked up on the message thread, where the panel is also used, not on the
                    // worker that delivers the scan.
                    if (auto* alive = panel.getComponent())
                        alive->showDevices(found, request);
                });
        });
}

void BurnCDComponent::showDevices(const kelm::cd::AudioCDRecorder::DeviceScan& scan, int request)
{
    --pendingScans;
    // The recorder takes the scan first, so that selectedDevice, read below, and the ids made from
    // scan.devices refer to the same list.
    recorder.applyDeviceScan(scan);
    deviceCombo->clear(juce::sendNotificationAsync);
    // Ids follow the recorder's list (index + 1), so a recorder without a name shifts no other.
    for (std::size_t i = 0; i < scan.devices.size(); ++i)
        if (!scan.devices[i].name.empty())
            deviceCombo->addItem(juce::String::fromUTF8(scan.devices[i].name.c_str()), static_cast<int>(i) + 1);
    // The remembered recorder may have no entry. With selectedDevice 1 the id sought is 2; if that
    // recorder has no name, indexOfItemId gives -1 and nothing is selected.
    if (recorder.selectedDevice >= 0 && deviceCombo->indexOfItemId(recorder.selectedDevice + 1) >= 0)
        deviceCombo->setSelectedId(recorder.selectedDevice + 1, juce::sendNotificationAsync);
    // A speed read asked for after this scan answers a later choice of the user; its own result shows then.
    if (request == speedRequests)
        showSpeeds(scan.writeSpeeds);
    // Counts the entries, not the scanned devices: if none of the recorders has a name, Burn stays
    // disabled.
    burnButton->setEnabled(deviceCombo->getNumItems() > 0);
}

void BurnCDComponent::refreshSpeeds()
{
    // Taking a new number outdates every scan or read still under way, as far as its speeds are
    // concerned.
    const int request = ++speedRequests;
    recorder.queueSpeedRead(
        [panel = juce::Component::SafePointer<BurnCDComponent>(this), request](std::vector<int> speeds)
        {
            kelm::ui::postToMessageThread(
                [panel, request, found = std::move(speeds)]
                {
                    if (auto* alive = panel.getComponent(); alive != nullptr && request == alive->speedRequests)
                        alive->showSpeeds(found);
                });
        });
}

void BurnCDComponent::showSpeeds(const std::vector<int>& speeds)
{
    // Read before the list is cleared, which loses the selection. It is a position, not a speed: a
    // user on the second entry stays on the second entry even if another recorder offers a
    // different speed there.
    const int remembered = recordingSpeedCombo->getSelectedItemIndex();
    recordingSpeedCombo->clear(juce::sendNotificationAsync);
    // The speed itself is the item id, so startBurn can read it back without parsing the label.
    // Ids must be unique and not 0, which a combo box uses for no selection; hence the two tests.
    // One X is 75 sectors a second, so 1200 is listed as 16X.
    for (const int sectorsPerSecond : speeds)
        if (sectorsPerSecond > 0 && recordingSpeedCombo->indexOfItemId(sectorsPerSecond) < 0)
            recordingSpeedCombo->addItem(juce::String(sectorsPerSecond / 75) + "X", sectorsPerSecond);
    // Without an earlier selection the position is -1 and becomes 0, the first speed. A position
    // past the end of the new list, say 3 of 2 entries, selects nothing.
    const int index = std::max(0, remembered);
    if (index < recordingSpeedCombo->getNumItems())
        recordingSpeedCombo->setSelectedItemIndex(index, juce::sendNotificationAsync);
}

bool BurnCDComponent::startBurn()
{
    auto burnLayout = burnLayoutMaker ? burnLayoutMaker() : layout;
    // Leaves before the recorder is touched, so a maker that gives nothing changes neither its
    // layout nor its speed.
    if (burnLayout == nullptr)
        return false;
    recorder.setLayout(std::move(burnLayout));
    // The id is in sectors a second; it is 0 when no speed is selected.
    recorder.setWriteSpeed(recordingSpeedCombo->getSelectedId());
    const bool queued = recorder.startRecording(ejectToggle->getToggleState());
    // The burn holds its own snapshot; the panel keeps only the layout it shows.
    recorder.setLayout(layout);
    return queued;
}

void BurnCDComponent::comboBoxChanged(juce::ComboBox* combo)
{
    if (combo != deviceCombo.get())
        return;
    // Undoes the index + 1 of showDevices: id 1 is device 0, and an empty selection (id 0) becomes
    // -1.
    recorder.selectedDevice = deviceCombo->getSelectedId() - 1;
    refreshSpeeds();
}

void BurnCDComponent::buttonClicked(juce::Button* button)
{
    if (button == burnButton.get())
    {
        if (!startBurn())
            showBurnError(translate("Unable to burn CD"));
    }
    else if (button == cancelButton.get())
    {
        // Only hides the panel; a burn is stopped through cancelBurn.
        setVisible(false);
    }
}

void BurnCDComponent::paint(juce::Graphics& g)
{
    if (embedded)
        return;
    if (auto* theme = kelm::ui::BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}

// Lays the rows out from the top, each taking what it can from the height left, so a low panel
// shrinks the later rows to 0 and no size turns negative. At 600 x 176, a is 568, b 144, c 176 and
// r 32.
void BurnCDComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int a = std::max(0, width - 32);
    const int b = std::max(0, height - 32);
    const int c = std::min(a, 176);
    const int r = std::min(b, 32);
    int remaining = b - r;
    // Held back before the rows are placed, as space above the buttons: at height 176, 112 becomes
    // 84 for the three rows and their gaps.
    remaining -= std::min(remaining, 28);

    const int h1 = std::min(remaining, 24);
    remaining -= h1;
    deviceLabel->setBounds(16, 16, c, h1);
    deviceCombo->setBounds(c + 16, 16, a - c, h1);
    const int g1 = std::min(remaining, 8);
    remaining -= g1;
    const int h2 = std::min(remaining, 24);
    remaining -= h2;
    const int y2 = 16 + h1 + g1;
    recordingSpeedLabel->setBounds(16, y2, c, h2);
    recordingSpeedCombo->setBounds(c + 16, y2, 96, h2);
    const int g2 = std::min(remaining, 8);
    remaining -= g2;
    // Starts 4 pixels left of the lists but ends at the same right edge: at width 600, 188 + 396 =
    // 584, as 192 + 392 does. At height 176 it gets the last 20 pixels rather than 24.
    ejectToggle->setBounds(c + 12, y2 + h2 + g2, std::max(0, a - c + 4), std::min(remaining, 24));

    // At height 176 the bar covers 144 to 176 and the buttons 128 to 160. They overlap, which is
    // why taskStarted hides the buttons when it shows the bar.
    const int barHeight = std::min(statusBarHeight, height);
    statusBar.setBounds(0, height - barHeight, width, barHeight);

    const int y = 16 + b - r;
    const int burnWidth = std::min(a, 112);
    int rest = a - burnWidth;
    const int gap = std::min(rest, 16);
    rest -= gap;
    burnButton->setBounds(16, y, burnWidth, r);
    cancelButton->setBounds(16 + burnWidth + gap, y, std::min(rest, 112), r);
}

void BurnCDComponent::addListener(Listener* listener)
{
    listeners.push_back(listener);
}

void BurnCDComponent::removeListener(Listener* listener)
{
    // Removes every entry of the listener, so one added twice is gone after a single call; an
    // unknown one changes nothing.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void BurnCDComponent::taskStarted(kelm::BaseTask*, const std::string& description)
{
    // The text is converted before posting, so the closure owns its copy and the task's string
    // need not outlive this call.
    relay.post(
        [this, text = juce::String::fromUTF8(description.c_str())]
        {
            statusBar.setStatusText(text);
            statusBar.setVisible(true);
            burnButton->setVisible(false);
            cancelButton->setVisible(false);
        });
}

void BurnCDComponent::taskProgress(kelm::BaseTask*, const std::string& statusText, float percent)
{
    relay.post(
        [this, text = juce::String::fromUTF8(statusText.c_str()), percent]
        {
            statusBar.setStatusText(text);
            // Percent becomes a fraction: 50 is shown as 0.5.
            statusBar.setProgress(percent / 100.0);
        });
}

void BurnCDComponent::taskCompleted(kelm::BaseTask*)
{
    relay.post(
        [this]
        {
            showBurnEnded();
            // A copy, because a listener may add or remove listeners while being told, which would
            // invalidate the loop over the member. One removed during the round is still told, so
            // it must live until the round ends.
            const auto toTell = listeners;
            for (auto* listener : toTell)
                listener->burnCompleted();
        });
}

void BurnCDComponent::taskAborted(kelm::BaseTask*, const std::string& message)
{
    relay.post(
        [this, text = juce::String::fromUTF8(message.c_str())]
        {
            // An abort without a text ends quietly, with no error box. The listeners hear
            // burnAborted either way.
            if (text.isNotEmpty())
                showBurnError(text);
            showBurnEnded();
            const auto toTell = listeners;
            for (auto* listener : toTell)
                listener->burnAborted();
        });
}

void BurnCDComponent::showBurnEnded()
{
    statusBar.setStatusText(translate("Ready"));
    statusBar.setProgress(0.0);
    if (embedded)
    {
        statusBar.setVisible(false);
        // Only Burn returns; setEmbedded has hidden Cancel for good.
        burnButton->setVisible(true);
    }
    else
    {
        setVisible(false);
    }
}
