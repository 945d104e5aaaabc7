/*
 * Connects the repair page's controls with the clip editor, the clip and the wizard's restoration
 * processors. User actions arrive in the listener methods, which change the clip, a processor or
 * the transport; updateControls() then reads the resulting state back into the controls. The clip
 * editor reports clip and view changes, which refresh the track list, the undo buttons and the
 * zoom bar. Transport changes may come from another thread and pass through an atomic flag that
 * the timer polls while the page is shown. resized() places all children by hand.
 */
#include "app/wizard/CleaningWizardRestorationPage.h"

#include "app/wizard/CleaningWizard.h"
#include "editing/visualizers/FindNearestAnchor.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/widgets/UndoRedoSelection.h"

#include <KelmAppResources.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
constexpr int overviewHeight = 40;
constexpr int margin = 16;
// Holds the five rows of the bottom panel: 5 x 32 = 160, with 4 pixels to spare.
constexpr int bottomPanelHeight = 164;
constexpr int transportRowHeight = 44;
constexpr int rightColumnWidth = 336;
constexpr int toggleColumnWidth = 120;
constexpr int rowHeight = 32;
// One step of the Rewind and Forward buttons, 8820 samples at 44100 Hz. A held button repeats it.
constexpr double cursorStepSeconds = 0.2;

/** Hands out the widths of a row from left to right; each takes at most what remains. */
class RowCutter
{
public:
    RowCutter(int left, int availableWidth) : x(left), remaining(std::max(availableWidth, 0)) {}
    juce::Rectangle<int> take(int width, int y, int height)
    {
        // remaining never becomes negative, which keeps the clamp's bounds in order. With 50 left,
        // take(32) returns 32, the next take(32) returns 18 and any later one returns an empty
        // width, so a narrow row cuts off its last items instead of overlapping its neighbour.
        const auto taken = std::clamp(width, 0, remaining);
        const juce::Rectangle<int> area(x, y, taken, std::max(height, 0));
        x += taken;
        remaining -= taken;
        return area;
    }
    void skip(int width) { take(width, 0, 0); }
    // The width still free, not the x position of the left edge.
    int left() const { return remaining; }

private:
    int x;
    int remaining;
};
} // namespace

const kelm::ui::ChildTable<CleaningWizardRestorationPage>& CleaningWizardRestorationPage::childTable()
{
    using Page = CleaningWizardRestorationPage;
    using kelm::ui::placedByScreen;
    // No entry carries a position, so a child added here also needs its setBounds() in resized().
    // Entries held by pointer must be created in the constructor before buildChildren() is called.
    static const kelm::ui::ChildTable<Page> table = {
        {&Page::clipEditor, "clipEditor", nullptr, placedByScreen},
        {&Page::timeRuler, "timeRuler", nullptr, placedByScreen},
        {&Page::trackListLabel, "trackListLabel", "Track list", placedByScreen},
        {&Page::trackList, "trackList", nullptr, placedByScreen},
        {&Page::effectListLabel,
         "effectListLabel",
         "Processing chain",
         placedByScreen,
         {15.0f, juce::Font::plain, juce::Justification::centredLeft}},
        {&Page::chainEditor, "chainEditor", nullptr, placedByScreen},
        {&Page::previousTrackButton,
         "previousTrackButton",
         nullptr,
         placedByScreen,
         {.tooltip = "Go to previous track"}},
        {&Page::rewindButton, "rewindButton", nullptr, placedByScreen, {.tooltip = "Rewind"}},
        {&Page::playButton, "playButton", nullptr, placedByScreen, {.tooltip = "Play from cursor"}},
        {&Page::pauseButton, "pauseButton", nullptr, placedByScreen, {.tooltip = "Pause"}},
        {&Page::stopButton, "stopButton", nullptr, placedByScreen, {.tooltip = "Stop"}},
        {&Page::forwardButton, "forwardButton", nullptr, placedByScreen, {.tooltip = "Forward"}},
        {&Page::nextTrackButton, "nextTrackButton", nullptr, placedByScreen, {.tooltip = "Go to next track"}},
        {&Page::cutButton, "cutButton", nullptr, placedByScreen, {.tooltip = "Cut selection to the clipboard"}},
        {&Page::copyButton, "copyButton", nullptr, placedByScreen, {.tooltip = "Copy selection to the clipboard"}},
        {&Page::pasteButton, "pasteButton", nullptr, placedByScreen, {.tooltip = "Paste clipboard content"}},
        {&Page::undoButton, "undoButton", nullptr, placedByScreen, {.tooltip = "Undo last editing step"}},
        {&Page::redoButton, "redoButton", nullptr, placedByScreen, {.tooltip = "Redo last undoed editing step"}},
        {&Page::analyzeNoiseButton,
         "analyzeNoiseButton",
         nullptr,
         placedByScreen,
         {.tooltip = "Analyze noise (selection should contain only noise)"}},
        {&Page::redetectTracksButton,
         "redetectTracksButton",
         nullptr,
         placedByScreen,
         {.tooltip = "Redetect tracks automatically"}},
        {&Page::clickAmountSlider, "clickAmountSlider", nullptr, placedByScreen},
        {&Page::clickToggle, "clickToggle", "Pristel (%)", placedByScreen},
        {&Page::crackleAmountSlider, "crackleAmountSlider", nullptr, placedByScreen},
        {&Page::crackleToggle, "crackleToggle", "DeCrackle (%)", placedByScreen},
        {&Page::clipRepairSlider, "clipRepairSlider", nullptr, placedByScreen},
        {&Page::clipRepairToggle, "clipRepairToggle", "Fullcrest (%)", placedByScreen},
        {&Page::noiseReductionSlider, "noiseReductionSlider", nullptr, placedByScreen},
        {&Page::noiseReductionToggle, "noiseReductionToggle", "Calmira (%)", placedByScreen},
        {&Page::humRemovalToggle, "humRemovalToggle", "Silvane (%)", placedByScreen},
        {&Page::hum50Button, "hum50Button", "50 Hz", placedByScreen},
        {&Page::hum60Button, "hum60Button", "60 Hz", placedByScreen},
        {&Page::overviewScrollBar, "overviewScrollBar", nullptr, placedByScreen},
        {&Page::zoomScrollBar, "zoomScrollBar", nullptr, placedByScreen},
        {&Page::addTrackSplit, "addTrackSplit", nullptr, placedByScreen},
        {&Page::removeTrackSplit, "removeTrackSplit", nullptr, placedByScreen},
        {&Page::taskStatusBar, "taskStatusBar", nullptr, placedByScreen, {.visible = false}},
    };
    return table;
}

CleaningWizardRestorationPage::CleaningWizardRestorationPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(
          wizard, {restorationPageId, exportPageId, startPageId, nextButtonNext, {startPageId, exportPageId}}, "Repair")
{
    auto* context = getContext();
    audioIO = context != nullptr ? context->getAudioIO() : nullptr;
    clipboard = context != nullptr ? context->getClipboard() : nullptr;
    // From here on the clipboard is never null, which paste() and updateControls() rely on when
    // they dereference it. A private one still allows cutting and pasting within this page.
    if (clipboard == nullptr)
        clipboard = std::make_shared<kelm::editing::Clipboard>();
    clipEditor = std::make_unique<kelm::ClipEditor>(audioIO);
    trackList = std::make_unique<kelm::AnchorListEditor>("trackList", "trackList", std::set<int>{3});
    auto userChain = context != nullptr ? context->getUserChain() : nullptr;
    if (userChain == nullptr)
        userChain = std::make_shared<kelm::audio::CompositeAudioProcessor>();
    // Without the application's plug-in services the chain editor still offers the catalogue's processors.
    static juce::AudioPluginFormatManager noPluginFormats;
    // Static, like the format manager above, because the chain editor is handed references that
    // must stay valid after this constructor returns.
    static juce::KnownPluginList noKnownPlugins;
    // The context interface supplies the shared services, but the processors and their chain
    // indices are reached through the concrete wizard class. This is null when another frame holds
    // the page.
    auto* wizardFrame = dynamic_cast<CleaningWizard*>(wizard);
    chainEditor = std::make_unique<kelm::ChainEditor>(
        context != nullptr && context->getPluginFormatManager() != nullptr ? *context->getPluginFormatManager()
                                                                           : noPluginFormats,
        context != nullptr && context->getKnownPluginList() != nullptr ? *context->getKnownPluginList()
                                                                       : noKnownPlugins,
        userChain, wizardFrame != nullptr ? wizardFrame->catalogueVariant : 4);
    const auto makeIcon = [](std::unique_ptr<kelm::ui::IconButton>& slot)
    { slot = std::make_unique<kelm::ui::IconButton>("", ""); };
    // The list holds the addresses of the still empty pointers, so that makeIcon can fill the
    // members themselves. The loops further down use the raw button pointers and must come after
    // this one.
    for (auto* slot : {&previousTrackButton, &rewindButton, &playButton, &pauseButton, &stopButton, &forwardButton,
                       &nextTrackButton, &cutButton, &copyButton, &pasteButton, &undoButton, &redoButton,
                       &analyzeNoiseButton, &redetectTracksButton, &addTrackSplit, &removeTrackSplit})
        makeIcon(*slot);

    kelm::ui::buildChildren(*this, childTable());

    // The four sliders share a percentage scale in steps of 0.1. The processors use other units
    // for some of them; updateControls() and sliderValueChanged() convert in the two directions.
    for (auto* slider : {&clickAmountSlider, &crackleAmountSlider, &clipRepairSlider, &noiseReductionSlider})
    {
        slider->setRange(0.0, 100.0, 0.1);
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 40, 20);
        slider->addListener(this);
    }
    for (juce::Button* button :
         {static_cast<juce::Button*>(&clickToggle), static_cast<juce::Button*>(&crackleToggle),
          static_cast<juce::Button*>(&clipRepairToggle), static_cast<juce::Button*>(&noiseReductionToggle),
          static_cast<juce::Button*>(&humRemovalToggle)})
        button->addListener(this);
    effectListLabel.setEditable(false);

    using Edge = juce::Button::ConnectedEdgeFlags;
    // The transport and edit buttons draw the embedded pictures.
    const struct
    {
        kelm::ui::IconButton& button;
        const char* data;
        int size;
    } pictures[] = {
        {*previousTrackButton, KelmAppResources::transport_previous_svg, KelmAppResources::transport_previous_svgSize},
        {*rewindButton, KelmAppResources::transport_rewind_svg, KelmAppResources::transport_rewind_svgSize},
        {*playButton, KelmAppResources::transport_play_svg, KelmAppResources::transport_play_svgSize},
        {*pauseButton, KelmAppResources::transport_pause_svg, KelmAppResources::transport_pause_svgSize},
        {*stopButton, KelmAppResources::transport_stop_svg, KelmAppResources::transport_stop_svgSize},
        {*forwardButton, KelmAppResources::transport_forward_svg, KelmAppResources::transport_forward_svgSize},
        {*nextTrackButton, KelmAppResources::transport_next_svg, KelmAppResources::transport_next_svgSize},
        {*undoButton, KelmAppResources::edit_undo_svg, KelmAppResources::edit_undo_svgSize},
        {*redoButton, KelmAppResources::edit_redo_svg, KelmAppResources::edit_redo_svgSize},
    };
    for (const auto& picture : pictures)
        picture.button.setImage(juce::Drawable::createFromImageData(picture.data, static_cast<size_t>(picture.size)));
    // These code points lie in Unicode's private use area, so they show as pictures only in a font
    // that defines them.
    cutButton->setLabelText(juce::String::charToString(0xF0C4));
    copyButton->setLabelText(juce::String::charToString(0xF0C5));
    pasteButton->setLabelText(juce::String::charToString(0xF0EA));
    analyzeNoiseButton->setLabelText(juce::String::charToString(0xF1FE));
    redetectTracksButton->setLabelText(juce::String::charToString(0xF0CB));
    addTrackSplit->setLabelText(juce::String::charToString(0xF067));
    removeTrackSplit->setLabelText(juce::String::charToString(0xF068));

    // The edge flags follow the button order in resized(): a button is marked on the sides where
    // it touches a neighbour, so each group looks like one strip. Reordering the buttons there
    // means changing the flags here. The two split buttons are also joined at the top, to the
    // track list above them.
    previousTrackButton->setConnectedEdges(Edge::ConnectedOnRight);
    for (auto* middle : {rewindButton.get(), playButton.get(), pauseButton.get(), stopButton.get(), forwardButton.get(),
                         copyButton.get()})
        middle->setConnectedEdges(Edge::ConnectedOnLeft | Edge::ConnectedOnRight);
    for (auto* left : {nextTrackButton.get(), pasteButton.get(), redoButton.get(), redetectTracksButton.get()})
        left->setConnectedEdges(Edge::ConnectedOnLeft);
    for (auto* right : {cutButton.get(), undoButton.get(), analyzeNoiseButton.get()})
        right->setConnectedEdges(Edge::ConnectedOnRight);
    hum50Button.setConnectedEdges(Edge::ConnectedOnRight);
    hum60Button.setConnectedEdges(Edge::ConnectedOnLeft);
    addTrackSplit->setConnectedEdges(Edge::ConnectedOnRight | Edge::ConnectedOnTop);
    removeTrackSplit->setConnectedEdges(Edge::ConnectedOnLeft | Edge::ConnectedOnTop);
    // A held button starts repeating after 25 ms and then fires every 25 ms. At up to 40 steps of
    // 0.2 s each, the cursor travels about 8 s of audio per second.
    rewindButton->setRepeatSpeed(25, 25);
    forwardButton->setRepeatSpeed(25, 25);
    for (auto* history : {undoButton.get(), redoButton.get()})
    {
        // The existing flags are kept and the drop-down part is added. A click on the button
        // itself goes to buttonClicked() and moves one step; the drop-down part goes to
        // dropDownClicked(), which offers the list of steps.
        history->setFlags(history->getFlags() | kelm::ui::IconButton::DropDownPart);
        history->setDropDownListener(this);
    }
    for (auto* button :
         {previousTrackButton.get(), rewindButton.get(), playButton.get(), pauseButton.get(), stopButton.get(),
          forwardButton.get(), nextTrackButton.get(), cutButton.get(), copyButton.get(), pasteButton.get(),
          undoButton.get(), redoButton.get(), analyzeNoiseButton.get(), redetectTracksButton.get(), addTrackSplit.get(),
          removeTrackSplit.get()})
        button->addListener(this);
    hum50Button.addListener(this);
    hum60Button.addListener(this);
    zoomScrollBar.addListener(this);

    // The clip is set before the page starts to listen, so the page gets no callbacks while the
    // ruler and the bars are still unattached. The sample rate read below also depends on the clip
    // being set.
    clipEditor->setAudioClip(getClip());
    clipEditor->addListener(this);
    timeRuler.setEditor(clipEditor.get());
    // The ruler labels the clip's own time, not its default 48 kHz.
    if (const double rate = clipEditor->getFormat().sampleRate; rate > 0.0)
        timeRuler.setSampleRate(rate);
    timeRuler.setTimeFormat({kelm::ui::TimeFormat::HoursMinutesSeconds, 120.0, 4});
    overviewScrollBar.setEditor(clipEditor.get());
    trackList->setClipEditor(clipEditor.get());

    addKeyListener(this);
    if (audioIO != nullptr)
        audioIO->addListener(this);
    // Comes last because it touches nearly all of the children and the clip editor, which must be
    // set up by then.
    updateControls();
}

CleaningWizardRestorationPage::~CleaningWizardRestorationPage()
{
    // The timer and the audio callbacks are ended first, so that neither can reach the page while
    // its parts are being taken down.
    stopTimer();
    if (audioIO != nullptr)
        audioIO->removeListener(this);
    removeKeyListener(this);
    clipEditor->removeListener(this);
    // The parts attached to the clip editor go before it.
    timeRuler.setEditor(nullptr);
    // The ruler and this bar are plain members that live on until after this body, so they are
    // detached from the editor; the track list is simply destroyed before it.
    overviewScrollBar.setEditor(nullptr);
    trackList.reset();
    clipEditor.reset();
}

// The clip is fetched from the context on each call instead of being stored, so the page follows
// the wizard's current clip. Callers must handle null, and the shared pointer they get keeps the
// clip alive while they work.
std::shared_ptr<kelm::audio::AudioClip> CleaningWizardRestorationPage::getClip() const
{
    auto* context = getContext();
    return context != nullptr ? context->getClip() : nullptr;
}

void CleaningWizardRestorationPage::pageShown()
{
    updateControls();
    // Looks for transport changes 25 times a second, which is also the longest delay, 40 ms,
    // before the play, pause and stop buttons follow.
    startTimer(40);
    // Each time the page is shown, the whole clip is offered for noise analysis, since it may have
    // changed on another page. The Analyze button later passes just the selection.
    if (auto* context = getContext(); context != nullptr)
        context->analyzeNoise(kelm::Selection({0, clipEditor->getLength()}));
}

void CleaningWizardRestorationPage::pageHidden()
{
    // A transport change flagged after this waits until the timer runs again; pageShown()
    // refreshes the controls in any case.
    stopTimer();
    if (auto* context = getContext(); context != nullptr)
        context->stopPlayback();
}

void CleaningWizardRestorationPage::taskStarted(const juce::String& description)
{
    taskStatusBar.setStatusText(description);
    taskStatusBar.setVisible(true);
}

void CleaningWizardRestorationPage::taskProgress(const juce::String& status, float percent)
{
    taskStatusBar.setStatusText(status);
    // The task reports 0 to 100 while the bar takes 0 to 1: 25 percent becomes 0.25.
    taskStatusBar.setProgress(static_cast<double>(percent) / 100.0);
}

void CleaningWizardRestorationPage::taskFinished()
{
    taskStatusBar.setVisible(false);
}

void CleaningWizardRestorationPage::taskAborted(const juce::String& message)
{
    taskStatusBar.setVisible(false);
    if (message.isNotEmpty())
        kelm::ui::showErrorMessage(message, this);
}

// Reads everything from the processors, the chain and the editor, so it can be called after any
// action without knowing what changed. The toggle states are set without notification; otherwise
// they would come back through buttonClicked(), which calls this method again.
void CleaningWizardRestorationPage::updateControls()
{
    auto* wizard = dynamic_cast<CleaningWizard*>(owner);
    if (wizard != nullptr)
    {
        const auto& chain = *wizard->restorationChain;
        const auto& declicker = *wizard->declicker;
        // Click and crackle repair are two functions of one processor, so each is switched by its
        // own parameter, and a value above 0.5 counts as on. Bypassing the declicker in the chain
        // would switch off both.
        const auto clickOn = declicker.getParameterValue(kelm::audio::Declicker::enableDeclickIndex) > 0.5f;
        const auto crackleOn = declicker.getParameterValue(kelm::audio::Declicker::enableDecrackleIndex) > 0.5f;
        // The other three processors are switched as a whole by their bypass state in the chain,
        // hence the negation. buttonClicked() negates in the same way when it writes.
        const auto clipRepairOn = !chain.isBypassed(wizard->declipperIndex);
        const auto noiseOn = !chain.isBypassed(wizard->denoiserIndex);
        const auto humOn = !chain.isBypassed(wizard->dehummerIndex);
        clickToggle.setToggleState(clickOn, juce::dontSendNotification);
        crackleToggle.setToggleState(crackleOn, juce::dontSendNotification);
        clipRepairToggle.setToggleState(clipRepairOn, juce::dontSendNotification);
        noiseReductionToggle.setToggleState(noiseOn, juce::dontSendNotification);
        humRemovalToggle.setToggleState(humOn, juce::dontSendNotification);
        clickAmountSlider.setEnabled(clickOn);
        crackleAmountSlider.setEnabled(crackleOn);
        clipRepairSlider.setEnabled(clipRepairOn);
        noiseReductionSlider.setEnabled(noiseOn);
        hum50Button.setEnabled(humOn);
        hum60Button.setEnabled(humOn);
        // The sliders are the exception to the silent updates: when a value really changes,
        // sliderValueChanged() is called later and writes it back to the processor, rounded to the
        // slider's step of 0.1.
        clickAmountSlider.setValue(declicker.getParameterValue(kelm::audio::Declicker::clickSensitivityIndex),
                                   juce::sendNotificationAsync);
        crackleAmountSlider.setValue(declicker.getParameterValue(kelm::audio::Declicker::crackleSensitivityIndex),
                                     juce::sendNotificationAsync);
        // Turns the threshold into a percentage: 0 gives 0, -3 gives 25, -6 gives 50 and -12 gives
        // 100. Only the upper threshold is read, because sliderValueChanged() sets both to the
        // same value.
        clipRepairSlider.setValue(wizard->declipper->getParameterValue(kelm::audio::Declipper::upperThresholdIndex) *
                                      -100.0 / 12.0,
                                  juce::sendNotificationAsync);
        // Maps a reduction value from -6 to 6 onto 0 to 100: -6 gives 0, 0 gives 50 and 3 gives
        // 75.
        noiseReductionSlider.setValue(
            (wizard->denoiser->getParameterValue(kelm::audio::Denoiser::reductionIndex) / 6.0 + 1.0) * 50.0,
            juce::sendNotificationAsync);
        // The exact comparison works because the buttons write precisely 50 or 60, and a float
        // holds both without rounding. With any other frequency neither button is lit.
        const auto fundamental = wizard->dehummer->getParameterValue(kelm::audio::Dehummer::fundamentalFrequencyIndex);
        hum50Button.setToggleState(fundamental == 50.0f, juce::dontSendNotification);
        hum60Button.setToggleState(fundamental == 60.0f, juce::dontSendNotification);
        // Paste is offered only while the clipboard holds audio. The state is not watched, so it
        // is brought up to date by the updateControls() call that follows a cut or copy.
        pasteButton->setEnabled(clipboard->get().is<kelm::audio::AudioClip>());
    }

    const auto state = clipEditor->getTransportState();
    playButton->setToggleState(state == AudioIO::Playing, juce::dontSendNotification);
    pauseButton->setToggleState(state == AudioIO::Paused, juce::dontSendNotification);
    stopButton->setToggleState(state == AudioIO::Stopped, juce::dontSendNotification);

    updateHistoryButtons();
    refreshTrackList();
}

void CleaningWizardRestorationPage::updateHistoryButtons()
{
    const auto clip = getClip();
    // A task may be recording a step on the clip's worker meanwhile: the counts, not the lists.
    undoButton->setEnabled(clip != nullptr && clip->getNumUndoSteps() > 0);
    redoButton->setEnabled(clip != nullptr && clip->getNumRedoSteps() > 0);
}

void CleaningWizardRestorationPage::playFromCursor()
{
    auto* context = getContext();
    // Playback, export and burning share the restoration chain: playing now would reset the chain and interleave
    // its state inside the tracks being written. Stopping stays possible.
    if (context != nullptr && context->isExportingOrBurning() && clipEditor->getTransportState() != AudioIO::Playing)
    {
        kelm::ui::showErrorMessage(kelm::ui::translate("Playback is not possible while tracks are exported or burned."),
                                   this);
        return;
    }
    juce::String error;
    // The restoration chain goes along with the request, so the current repair settings are heard
    // in playback. A failure leaves its reason in error, which is shown to the user.
    if (!clipEditor->togglePlayback(0, error, context != nullptr ? context->getRestorationChain() : nullptr))
        kelm::ui::showErrorMessage(error, this);
}

void CleaningWizardRestorationPage::sliderValueChanged(juce::Slider* slider)
{
    auto* wizard = dynamic_cast<CleaningWizard*>(owner);
    if (wizard == nullptr)
        return;
    // The conversions below must remain the inverse of those in updateControls(), or a slider
    // would jump after being moved. For noise reduction, 75 gives (1.5 - 1) x 6 = 3, which is
    // shown as (0.5 + 1) x 50 = 75 again.
    const auto value = static_cast<float>(slider->getValue());
    if (slider == &clickAmountSlider)
        wizard->declicker->setParameterValue(kelm::audio::Declicker::clickSensitivityIndex, value, nullptr, true);
    else if (slider == &crackleAmountSlider)
        wizard->declicker->setParameterValue(kelm::audio::Declicker::crackleSensitivityIndex, value, nullptr, true);
    else if (slider == &clipRepairSlider)
    {
        // 25 percent gives a threshold of -3, and 100 percent gives -12. Both thresholds receive
        // it, so they stay equal.
        const auto threshold = -12.0f * value / 100.0f;
        wizard->declipper->setParameterValue(kelm::audio::Declipper::upperThresholdIndex, threshold, nullptr, true);
        wizard->declipper->setParameterValue(kelm::audio::Declipper::lowerThresholdIndex, threshold, nullptr, true);
    }
    else if (slider == &noiseReductionSlider)
        wizard->denoiser->setParameterValue(kelm::audio::Denoiser::reductionIndex, (value / 50.0f - 1.0f) * 6.0f,
                                            nullptr, true);
}

void CleaningWizardRestorationPage::buttonClicked(juce::Button* button)
{
    auto* wizard = dynamic_cast<CleaningWizard*>(owner);
    const auto clip = getClip();
    if (wizard != nullptr)
    {
        auto& chain = *wizard->restorationChain;
        // JUCE flips a toggle button before it calls its listeners, so this is already the new
        // state. It has a meaning only for the five toggles.
        const auto on = button->getToggleState();
        if (button == &clickToggle)
            wizard->declicker->setParameterValue(kelm::audio::Declicker::enableDeclickIndex, on ? 1.0f : 0.0f, nullptr,
                                                 true);
        else if (button == &crackleToggle)
            wizard->declicker->setParameterValue(kelm::audio::Declicker::enableDecrackleIndex, on ? 1.0f : 0.0f,
                                                 nullptr, true);
        else if (button == &clipRepairToggle)
            chain.setBypassed(wizard->declipperIndex, !on);
        else if (button == &noiseReductionToggle)
            chain.setBypassed(wizard->denoiserIndex, !on);
        else if (button == &humRemovalToggle)
            chain.setBypassed(wizard->dehummerIndex, !on);
        else if (button == &hum50Button || button == &hum60Button)
            wizard->dehummer->setParameterValue(kelm::audio::Dehummer::fundamentalFrequencyIndex,
                                                button == &hum50Button ? 50.0f : 60.0f, nullptr, true);
        else if (button == analyzeNoiseButton.get())
            wizard->analyzeNoise(clipEditor->getSelection());
        else if (button == redetectTracksButton.get())
            wizard->splitTracks(true);
    }
    // A second chain, outside the wizard test, because these buttons work on the clip, the editor
    // or the track list alone. No button occurs in both chains.
    if (button == addTrackSplit.get() && clip != nullptr)
        clip->addAnchor(
            std::make_shared<kelm::Anchor>(kelm::AnchorType::TrackSplit, clipEditor->getCursorPosition(), 0));
    else if (button == removeTrackSplit.get())
        trackList->removeSelectedAnchors();
    else if (button == previousTrackButton.get())
        goToTrack(kelm::anchorBefore);
    else if (button == nextTrackButton.get())
        goToTrack(kelm::anchorAfter);
    else if (button == rewindButton.get())
        moveCursorBySeconds(-cursorStepSeconds);
    else if (button == forwardButton.get())
        moveCursorBySeconds(cursorStepSeconds);
    else if (button == playButton.get())
        playFromCursor();
    else if (button == pauseButton.get() && clipEditor->getAudioIO() != nullptr)
        clipEditor->getAudioIO()->pause();
    else if (button == stopButton.get() && clipEditor->getAudioIO() != nullptr)
        clipEditor->getAudioIO()->stop();
    else if (button == cutButton.get())
        cut();
    else if (button == copyButton.get())
        copy();
    else if (button == pasteButton.get())
        paste();
    else if (button == undoButton.get())
        undo(1);
    else if (button == redoButton.get())
        redo(1);
    // Runs after each click, whichever branch was taken. It enables the slider of a repair that
    // was just switched on, lights the chosen hum frequency and updates Paste, Undo and Redo.
    updateControls();
}

bool CleaningWizardRestorationPage::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto ctrl = key.getModifiers().isCtrlDown();
    // The letters are compared in both cases below, since the key code may arrive as either.
    const auto code = key.getKeyCode();
    if (code == juce::KeyPress::spaceKey)
    {
        // Space stops a running playback directly. In any other state it goes through
        // playFromCursor(), so the refusal during an export or burning applies to the key as well
        // as to the button.
        if (clipEditor->getTransportState() == AudioIO::Playing && clipEditor->getAudioIO() != nullptr)
            clipEditor->getAudioIO()->stop();
        else
            playFromCursor();
    }
    else if (ctrl && (code == 'A' || code == 'a'))
        clipEditor->setSelection(kelm::Selection({0, clipEditor->getLength()}));
    else if (ctrl && (code == 'C' || code == 'c'))
        copy();
    else if (ctrl && (code == 'V' || code == 'v'))
        paste();
    else if (ctrl && (code == 'X' || code == 'x'))
        cut();
    else if (ctrl && (code == 'Y' || code == 'y'))
        redo(1);
    else if (ctrl && (code == 'Z' || code == 'z'))
        undo(1);
    else
        return false;
    // Reached only for keys handled above. For others the method has already returned false, which
    // lets JUCE offer the key to other components.
    updateControls();
    return true;
}

// This and the edit commands down to redo() serve both the buttons and the keys, and do nothing
// without a clip. They do not refresh the controls themselves: the callers do so with
// updateControls().
void CleaningWizardRestorationPage::cut()
{
    if (const auto clip = getClip())
        clip->cut(clipEditor->getSelection(), clipboard, true);
}

// Changes only the clipboard, so the caller's updateControls() is what makes Paste available
// afterwards.
void CleaningWizardRestorationPage::copy()
{
    if (const auto clip = getClip())
        clip->copyToClipboard(clipEditor->getSelection(), clipboard);
}

void CleaningWizardRestorationPage::paste()
{
    // Both the selection and the cursor are passed on, leaving it to the clip how the two
    // determine where the audio goes.
    if (const auto clip = getClip())
        clip->paste(clipEditor->getSelection(), clipEditor->getCursorPosition(), *clipboard, true);
}

void CleaningWizardRestorationPage::undo(int steps)
{
    if (const auto clip = getClip())
        clip->undo(steps);
}

void CleaningWizardRestorationPage::redo(int steps)
{
    if (const auto clip = getClip())
        clip->redo(steps);
}

// The direction is anchorBefore or anchorAfter, and the search starts from the cursor.
void CleaningWizardRestorationPage::goToTrack(int direction)
{
    const auto clip = getClip();
    if (clip == nullptr)
        return;
    // Stands for no anchor found. Zero could not serve, because an anchor may lie on the very
    // first sample.
    std::int64_t position = -1;
    {
        // The clip's worker changes the anchors (an import, a track splitting) under this lock.
        const std::lock_guard guard(clip->getLock());
        const auto anchors = clip->getAnchorsOfTypes({0, 1, 2, 3, 4});
        if (const auto anchor = kelm::findNearestAnchor(anchors, clipEditor->getCursorPosition(), direction))
            position = anchor->getPosition();
    }
    // The editor is moved only after the lock is released, so the clip's worker does not wait for
    // drawing and listeners. Just the number is carried out of the locked block, not the anchor.
    // If nothing was found, cursor and view stay as they are.
    if (position >= 0)
    {
        clipEditor->centreViewOn(position);
        clipEditor->setCursorPosition(position, true);
    }
}

void CleaningWizardRestorationPage::moveCursorBySeconds(double seconds)
{
    auto* context = getContext();
    const auto rate = context != nullptr ? context->getProjectFormat().sampleRate : 44100.0;
    // Truncation rounds toward zero, so a step back is as long as a step forward: 4450.8 becomes
    // 4450 and -4450.8 becomes -4450, where rounding down would give -4451.
    const auto step = static_cast<std::int64_t>(std::trunc(rate * seconds));
    // Keeps the cursor within the clip: at sample 5000 a step of -8820 ends at 0. The inner max()
    // keeps the upper bound from falling below 0, for which std::clamp would be undefined.
    clipEditor->setCursorPosition(std::clamp<std::int64_t>(clipEditor->getCursorPosition() + step, 0,
                                                           std::max<std::int64_t>(clipEditor->getLength(), 0)),
                                  true);
}

void CleaningWizardRestorationPage::refreshTrackList()
{
    trackList->refresh();
    trackList->updateTable();
}

void CleaningWizardRestorationPage::clipContentChanged(kelm::ClipEditor*)
{
    // Every change reaches here, whoever made it (a drag in the editor, a task, a key): the undo list with it.
    updateHistoryButtons();
    refreshTrackList();
    // Only the total length is passed on here; the visible part of the bar is set by
    // viewRangeChanged().
    zoomScrollBar.setTotalRange(0.0, static_cast<double>(std::max<std::int64_t>(clipEditor->getLength(), 0)));
}

void CleaningWizardRestorationPage::viewRangeChanged(kelm::ClipEditor*)
{
    const auto length = static_cast<double>(std::max<std::int64_t>(clipEditor->getLength(), 0));
    const auto range = clipEditor->getRange();
    zoomScrollBar.setTotalRange(0.0, length);
    // An end that lies before the beginning is raised to it, so the bar gets an empty range and
    // never a reversed one.
    zoomScrollBar.setVisibleRange(static_cast<double>(range.begin),
                                  static_cast<double>(std::max(range.end, range.begin)));
    zoomScrollBar.setDefaultRange(0.0, length);
    // This bar has been given the editor itself, so no range is handed to it and a repaint is
    // enough.
    overviewScrollBar.repaint();
}

void CleaningWizardRestorationPage::editorStateFileStatusChanged(kelm::ClipEditor*)
{
    const auto clip = getClip();
    if (clip == nullptr)
        return;
    // A status change need not be an error; with an empty text nothing is shown.
    if (const auto error = clip->getStateFileError(); !error.empty())
        kelm::ui::showErrorMessage(kelm::ui::toJuceString(error), this);
}

void CleaningWizardRestorationPage::zoomScrollBarMoved(kelm::ui::ZoomScrollBar* bar)
{
    const auto range = bar->getCurrentRange();
    // The bar works in fractions of a sample and the editor in whole ones, so both ends lose their
    // fraction: 1000.7 becomes 1000.
    clipEditor->setRange({static_cast<std::int64_t>(range.start), static_cast<std::int64_t>(range.end)});
}

void CleaningWizardRestorationPage::dropDownClicked(kelm::ui::IconButton* button)
{
    if (button == undoButton.get())
        showUndoRedoHistory(*button, false);
    else if (button == redoButton.get())
        showUndoRedoHistory(*button, true);
}

void CleaningWizardRestorationPage::showUndoRedoHistory(kelm::ui::IconButton& button, bool redoList)
{
    const auto clip = getClip();
    if (clip == nullptr)
        return;
    // The selector lists the most recent step first, so the N rows it highlights are the N steps that go.
    juce::StringArray names;
    for (const auto& name : clip->getStepNames(redoList))
        names.add(kelm::ui::toJuceString(name));
    // Returns how many steps the user chose. With 3, the three most recent steps are undone or
    // redone in one call; 0 leaves the clip unchanged.
    const auto count = kelm::ui::UndoRedoSelection::show(&button, names, redoList ? 1 : 0);
    if (count > 0)
    {
        if (redoList)
            redo(count);
        else
            undo(count);
    }
    // Also runs when nothing was chosen, so the buttons match the clip's state after the list
    // closes.
    updateControls();
}

void CleaningWizardRestorationPage::transportStateChanged(std::shared_ptr<kelm::audio::BaseAudioReader>,
                                                          AudioIO::TransportState)
{
    // Possibly the audio thread: only a flag, which the page's timer picks up.
    transportChanged.store(true);
}

void CleaningWizardRestorationPage::timerCallback()
{
    // exchange() reads and clears the flag in one atomic step, so a change reported in between is
    // not lost. Several changes within one timer interval lead to a single refresh, which reads
    // the latest state.
    if (transportChanged.exchange(false))
        updateControls();
}

// Each size is limited to what the earlier ones have left, so no width or height turns negative on
// a small page. As an example, a page of 1000 x 700 is followed through the comments below.
void CleaningWizardRestorationPage::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto stripHeight = std::min(height, overviewHeight);
    overviewScrollBar.setBounds(0, 0, width, stripHeight);

    const auto innerX = margin;
    const auto innerY = stripHeight + margin;
    const auto innerWidth = std::max(width - 2 * margin, 0);
    const auto innerHeight = std::max(height - stripHeight - 2 * margin, 0);
    // The height is given to the bottom panel first, then to the transport row, and the editor
    // gets the rest. In the example 700 - 40 - 32 = 628 is split into 164, 44 and 420. At a height
    // of 200 only 128 remain, and the bottom panel takes them all.
    const auto bottomHeight = std::min(innerHeight, bottomPanelHeight);
    const auto transportHeight = std::min(innerHeight - bottomHeight, transportRowHeight);
    const auto editorHeight = innerHeight - bottomHeight - transportHeight;

    // Upper area: editor column on the left, track list on the right.
    const auto rightWidth = std::min(innerWidth, rightColumnWidth);
    // The example's inner width of 968 leaves 632 for the editor beside the 336 of the track list.
    // With 336 or less the editor column shrinks to nothing.
    const auto leftWidth = innerWidth - rightWidth;
    const auto rulerHeight = std::min(editorHeight, 24);
    // Ruler and zoom bar take their 24 and 20 pixels before the clip editor, which gets the
    // remaining 376 of the 420.
    const auto zoomHeight = std::min(editorHeight - rulerHeight, 20);
    timeRuler.setBounds(innerX, innerY, leftWidth, rulerHeight);
    clipEditor->setBounds(innerX, innerY + rulerHeight, leftWidth, editorHeight - rulerHeight - zoomHeight);
    zoomScrollBar.setBounds(innerX, innerY + editorHeight - zoomHeight, leftWidth, zoomHeight);

    // The gap is cut out of the right column, not added to it, so the column still ends at the
    // page margin: 664 + 320 = 984 = 1000 - 16.
    const auto gap = std::min(rightWidth, margin);
    const auto listX = innerX + leftWidth + gap;
    const auto listWidth = rightWidth - gap;
    const auto buttonRowHeight = std::min(editorHeight, 20);
    // The button row is reserved before the label, so on a very low page the split buttons outlast
    // both the label and the list.
    const auto labelHeight = std::min(editorHeight - buttonRowHeight, 24);
    trackListLabel.setBounds(listX, innerY, listWidth, labelHeight);
    trackList->setBounds(listX, innerY + labelHeight, listWidth, editorHeight - labelHeight - buttonRowHeight);
    RowCutter splitRow(listX, listWidth);
    const auto splitRowY = innerY + editorHeight - buttonRowHeight;
    addTrackSplit->setBounds(splitRow.take(32, splitRowY, buttonRowHeight));
    removeTrackSplit->setBounds(splitRow.take(32, splitRowY, buttonRowHeight));

    // Transport row.
    const auto transportY = innerY + editorHeight + 8;
    // Leaves 8 pixels above and below the buttons: 28 of the 44. When the row has shrunk to 16 or
    // less, the buttons have no height.
    const auto buttonHeight = std::max(transportHeight - 16, 0);
    // The buttons and gaps of this row add up to 520 pixels, which fits the 568 inside a page 600
    // wide. On a narrower page the last buttons are cut off first.
    RowCutter transport(innerX, innerWidth);
    for (auto* button : {previousTrackButton.get(), rewindButton.get(), playButton.get(), pauseButton.get(),
                         stopButton.get(), forwardButton.get(), nextTrackButton.get()})
        button->setBounds(transport.take(32, transportY, buttonHeight));
    transport.skip(16);
    for (auto* button : {cutButton.get(), copyButton.get(), pasteButton.get()})
        button->setBounds(transport.take(32, transportY, buttonHeight));
    transport.skip(16);
    // Undo and Redo are wider than the others to make room for their drop-down part.
    undoButton->setBounds(transport.take(44, transportY, buttonHeight));
    redoButton->setBounds(transport.take(44, transportY, buttonHeight));
    transport.skip(16);
    analyzeNoiseButton->setBounds(transport.take(32, transportY, buttonHeight));
    redetectTracksButton->setBounds(transport.take(32, transportY, buttonHeight));

    // Bottom panel: toggles, sliders, then the processing chain on the right.
    const auto panelY = innerY + editorHeight + transportHeight;
    const auto toggleWidth = std::min(innerWidth, toggleColumnWidth);
    const auto chainWidth = std::min(innerWidth - toggleWidth, rightColumnWidth);
    // The sliders get what the two fixed columns leave, here 968 - 120 - 336 = 512. As the page
    // narrows they give way first, reaching zero at an inner width of 456; then the chain shrinks,
    // and the toggles last.
    const auto sliderWidth = innerWidth - toggleWidth - chainWidth;
    // The visible height of a row. With the full 164 all five rows get 32. With only 80, rows 0
    // and 1 get 32, row 2 gets 16 and the remaining rows get 0.
    const auto rowAt = [&](int row) { return std::clamp(bottomHeight - row * rowHeight, 0, rowHeight); };
    juce::Button* toggles[] = {&clickToggle, &crackleToggle, &clipRepairToggle, &noiseReductionToggle,
                               &humRemovalToggle};
    // In the same order as the toggles, so a slider stands beside the toggle that enables it. The
    // fifth toggle has no slider; the hum frequency buttons take that place.
    juce::Slider* sliders[] = {&clickAmountSlider, &crackleAmountSlider, &clipRepairSlider, &noiseReductionSlider};
    for (int row = 0; row < 5; ++row)
        toggles[row]->setBounds(innerX, panelY + row * rowHeight, toggleWidth, rowAt(row));
    const auto sliderX = innerX + toggleWidth;
    for (int row = 0; row < 4; ++row)
        sliders[row]->setBounds(sliderX, panelY + row * rowHeight, sliderWidth, rowAt(row));
    const auto humY = panelY + 4 * rowHeight;
    const auto humHeight = std::min(rowAt(4), 24);
    RowCutter humRow(sliderX, sliderWidth);
    humRow.skip(8);
    hum50Button.setBounds(humRow.take(64, humY, humHeight));
    hum60Button.setBounds(humRow.take(64, humY, humHeight));
    humRow.skip(8);
    // The task status bar fills what is left of the hum row: in the example 512 - 144 = 368
    // pixels.
    taskStatusBar.setBounds(humRow.take(humRow.left(), humY, humHeight));

    // As in the upper area, the gap comes out of the column. In the example the chain starts at
    // 136 + 512 + 16 = 664, exactly below the track list.
    const auto chainGap = std::min(chainWidth, margin);
    const auto chainX = sliderX + sliderWidth + chainGap;
    const auto effectLabelHeight = std::min(bottomHeight, 24);
    effectListLabel.setBounds(chainX, panelY, chainWidth - chainGap, effectLabelHeight);
    chainEditor->setBounds(chainX, panelY + effectLabelHeight, chainWidth - chainGap, bottomHeight - effectLabelHeight);
}
