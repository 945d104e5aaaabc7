/*
 * Connects the echo processor to its editor, in which eight taps share one set of knobs and a
 * delay display. Values live in the processor; the editor itself holds just the selected tap, the
 * visible range and the snap length. Handlers write a parameter or change one of those three, then
 * call updateControls, which reads everything back and redraws the handles and the echo sketch.
 * Time positions are fractions of visibleRange and gains are mapped from -60...0 dB to 0...1, so
 * reading and writing code must use the same two formulas.
 */
#include "processor_ui/effects/EchoProcessor.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/graphs/Curve.h"

#include <cmath>
#include <vector>

namespace kelm::audio
{
Guid EchoProcessor::classId()
{
    return Guid::fromString("{5D628F9F-F20B-4764-AAAD-E791BD7423D6}");
}

// initialise runs in the body, when both base classes are constructed and the object can be handed
// over as a whole.
EchoProcessor::EchoProcessor()
{
    initialise(*this);
}

EchoProcessor::~EchoProcessor() = default;

ProcessorUI* EchoProcessor::createEditor()
{
    return new EchoUI(*this);
}
} // namespace kelm::audio

using kelm::audio::Echo;
using kelm::effects::defaultTempo;
using kelm::effects::labelOptions;
using kelm::effects::tempoProperty;
using Handle = kelm::ui::CurveEditor::Handle;

namespace
{
// Offset of the range menu's item ids. It keeps them clear of 0, JUCE's result for a dismissed
// menu, which rangeMenuItemChosen then rejects as item -1000.
constexpr int firstRangeItem = 1000;
// The range arrays and their text arrays are parallel: entry i of each belongs to menu id 1000 +
// i. Adding a range means extending all four and the literal 6 in updateControls and
// rangeMenuItemChosen.
constexpr float secondsRanges[] = {0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f};
// In beats, where one beat is a quarter note; a sixteenth is therefore 0.25.
constexpr float beatRanges[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
constexpr const char* secondsRangeTexts[] = {"0.1 s", "0.2 s", "0.5 s", "1.0 s", "2.0 s", "5.0 s"};
constexpr const char* beatRangeTexts[] = {"1/16", "1/8", "1 beat", "2 beats", "4 beats", "8 beats"};
// Grid steps in beats, in the order of the items put into snapModeCombo; 0 means no snapping. A
// quarter triplet is two beats split in three, hence 2/3.
constexpr float snapLengths[] = {0.0f, 1.0f, 2.0f / 3.0f, 0.5f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f};
} // namespace

// One table serves both buildChildren in the constructor and layoutChildren in resized, so a
// child's name, text and place are kept together. Bounds are x, y, width and height. At the design
// size of 720 x 480 the delay editor gets {192, 56, 504, 184}.
const kelm::ui::ChildTable<EchoUI>& EchoUI::table()
{
    using namespace kelm::ui::layout;
    static const auto centred = labelOptions();
    static const auto left = labelOptions(juce::Justification::centredLeft);
    static const kelm::ui::ChildTable<EchoUI> rows{
        {&EchoUI::dryLevelSlider, "dryLevelSlider", nullptr, {8, 92, 64, H - 300}},
        {&EchoUI::dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", {8, 56, 64, 32}, centred},
        {&EchoUI::echoLevelLabel, "echoLevelLabel", "Echo\nlevel (dB)", {80, 56, 64, 32}, centred},
        {&EchoUI::timeAxis, "timeAxis", nullptr, {176, H - 240, W - 184, 48}},
        {&EchoUI::echoLevelSlider, "echoLevelSlider", nullptr, {80, 92, 64, H - 300}},
        {&EchoUI::delayEditor, "delayEditor", nullptr, {192, 56, W - 216, H - 296}},
        {&EchoUI::delayGroup, "delayGroup", nullptr, {16, H - 192, 392, 182}},
        {&EchoUI::timeModeLabel, "timeModeLabel", "Time mode:", {424, H - 176, 96, 24}, left},
        {&EchoUI::delayLabel, "delayLabel", "Delay\n(s)", {40, H - 160, 80, 32}, centred},
        {&EchoUI::delaySlider, "delaySlider", nullptr, {40, H - 128, 80, 80}},
        {&EchoUI::gainLabel, "gainLabel", "Gain\n(dB)", {128, H - 160, 80, 32}, centred},
        {&EchoUI::gainSlider, "gainSlider", nullptr, {128, H - 128, 80, 80}},
        {&EchoUI::feedbackLabel, "feedbackLabel", "Feedback\n(dB)", {216, H - 160, 80, 32}, centred},
        {&EchoUI::feedbackSlider, "feedbackSlider", nullptr, {216, H - 128, 80, 80}},
        {&EchoUI::highCutLabel, "highCutLabel", "High cut\nfrequency (Hz)", {296, H - 160, 96, 32}, centred},
        {&EchoUI::highCutSlider, "highCutSlider", nullptr, {304, H - 128, 80, 80}},
        {&EchoUI::channelBounceToggle, "channelBounceToggle", "Ping pong echo", {44, H - 44, 348, 24}},
        {&EchoUI::highCutToggle, "highCutToggle", nullptr, {292, H - 70, 24, 24}},
        {&EchoUI::timeModeCombo, "timeModeCombo", nullptr, {544, H - 176, 160, 24}},
        {&EchoUI::snapLabel, "snapLabel", "Snap mode:", {424, H - 112, 96, 24}, left},
        {&EchoUI::snapModeCombo, "snapModeCombo", nullptr, {544, H - 112, 160, 24}},
        {&EchoUI::gainAxis, "gainAxis", nullptr, {144, 40, 48, H - 264}},
        {&EchoUI::bpmLabel, "bpmLabel", "Beats per minute:", {424, H - 144, 112, 24}, left},
        {&EchoUI::bpmTextEditor, "bpmTextEditor", nullptr, {544, H - 144, 160, 24}},
        {&EchoUI::previousTapButton, "previousTapButton", nullptr, {20, H - 112, 20, 20}},
        {&EchoUI::nextTapButton, "nextTapButton", nullptr, {383, H - 112, 20, 20}},
        {&EchoUI::rangeButton, "rangeButton", nullptr, {W - 43, H - 237, 32, 20}},
        {&EchoUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

EchoUI::EchoUI(kelm::audio::EchoProcessor& processor) : ProcessorUI(processor), echo(processor)
{
    // The two tap buttons take a name and a tooltip in their constructor, so they are made by hand
    // before buildChildren goes through the table that also lists them.
    previousTapButton =
        std::make_unique<kelm::ui::IconButton>("previousTapButton", kelm::ui::translate("Go to previous delay tap"));
    nextTapButton =
        std::make_unique<kelm::ui::IconButton>("nextTapButton", kelm::ui::translate("Go to next delay tap"));
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    kelm::effects::useRegularLabelFace(*this);
    for (auto* fader : {dryLevelSlider.get(), echoLevelSlider.get()})
        kelm::effects::styleFader(*fader);
    for (auto* knob : {delaySlider.get(), gainSlider.get(), feedbackSlider.get(), highCutSlider.get()})
        kelm::effects::styleKnob(*knob);
    // JUCE's skew below 1 gives the low end more travel: at 0.3 the middle of the knob lies at
    // about a tenth of the range. The factor 2.0 for gain and feedback does the reverse, with the
    // middle at about 71 percent.
    delaySlider->setSkewFactor(0.3);
    gainSlider->setSkewFactor(2.0);
    feedbackSlider->setSkewFactor(2.0);
    kelm::effects::fillCombo(*timeModeCombo, {"Seconds", "Beats"});
    kelm::effects::fillCombo(*snapModeCombo, {"No snap", "Quarters", "Quarter triplets", "Eights", "Eights triplets",
                                              "Sixteenths", "Sixteenth triplets"});
    bpmTextEditor->setMultiLine(false);
    bpmTextEditor->setReadOnly(false);
    bpmTextEditor->setCaretVisible(true);
    bpmTextEditor->setPopupMenuEnabled(true);
    bpmTextEditor->setText("120.00", false);
    rangeButton->setButtonText("5.0");

    // JUCE calls resized from within setSize, and resized lays out the children and measures
    // delayEditor. All children must therefore exist by this point.
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    gainAxis->setOrientation(kelm::ui::Axis::Left);
    // The same 60 dB span is built into the handle and curve formulas; changing it here alone
    // would make the axis disagree with the display.
    gainAxis->setRange(-60.0, 0.0);
    gainAxis->setTitle(kelm::ui::translate("Gain (dB)"));
    timeAxis->setOrientation(kelm::ui::Axis::Below);
    // The two levels belong to the whole echo and are attached once. The knobs of a tap are
    // attached in updateControls, because their parameter changes with the selection.
    dryLevelSlider->attachToParameter(processor, Echo::dryLevelIndex);
    echoLevelSlider->attachToParameter(processor, Echo::echoLevelIndex);
    previousTapButton->setButtonText("<");
    previousTapButton->setLabelText(juce::String::charToString(juce::juce_wchar(0xf053)));
    nextTapButton->setButtonText(">");
    nextTapButton->setLabelText(juce::String::charToString(juce::juce_wchar(0xf054)));
    for (auto* button : {previousTapButton.get(), nextTapButton.get()})
    {
        button->setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(0x7fffffff));
    }
    delayEditor->addListener(this);
    // Without notification, as every effect editor: opening the editor is no undo step.
    kelm::effects::selectComboIndex(*snapModeCombo, 0);
    bpmTextEditor->addListener(this);
    updateControls();
}

EchoUI::~EchoUI()
{
    // The listeners are removed while both components still exist; the resets below destroy them.
    delayEditor->removeListener(this);
    bpmTextEditor->removeListener(this);
    dryLevelSlider = nullptr;
    dryLevelLabel = nullptr;
    echoLevelLabel = nullptr;
    timeAxis = nullptr;
    echoLevelSlider = nullptr;
    delayEditor = nullptr;
    delayGroup = nullptr;
    timeModeLabel = nullptr;
    delayLabel = nullptr;
    delaySlider = nullptr;
    gainLabel = nullptr;
    gainSlider = nullptr;
    feedbackLabel = nullptr;
    feedbackSlider = nullptr;
    highCutLabel = nullptr;
    highCutSlider = nullptr;
    channelBounceToggle = nullptr;
    highCutToggle = nullptr;
    timeModeCombo = nullptr;
    snapLabel = nullptr;
    snapModeCombo = nullptr;
    gainAxis = nullptr;
    bpmLabel = nullptr;
    bpmTextEditor = nullptr;
    previousTapButton = nullptr;
    nextTapButton = nullptr;
    rangeButton = nullptr;
    header = nullptr;
    rangeMenu.clear();
}

// Asks the processor each time instead of keeping a copy, so a unit changed from elsewhere is
// picked up by the next refresh.
bool EchoUI::inBeats() const
{
    return kelm::effects::roundedParameter(echo, Echo::timeUnitIndex) == 1;
}

// Each kind of tap parameter occupies consecutive indices in tap order: the delay of tap 3 is at
// tapDelayIndex + 3. Taps count from 0 here and from 1 in the group title.
float EchoUI::tapValue(int base, int tap) const
{
    return echo.getParameterValue(base + tap);
}

void EchoUI::setTapValue(int base, int tap, float value)
{
    kelm::effects::writeParameter(echo, base + tap, value);
}

// Brings the controls in line with the processor and the editor's own state. It sets toggles,
// texts and combo boxes without notification, so that a refresh does not run the change handlers
// again.
void EchoUI::updateControls()
{
    dryLevelSlider->updateFromProcessor();
    echoLevelSlider->updateFromProcessor();
    // Replaces whatever is in the field with the stored tempo, so a typed but unconfirmed text is
    // lost at the next refresh.
    bpmTextEditor->setText(juce::String(echo.getFloat(tempoProperty, defaultTempo), 2), false);
    const bool beats = inBeats();
    delayLabel->setText(kelm::ui::translate(beats ? "Delay\n(beats)" : "Delay\n(s)"), juce::dontSendNotification);
    // Points the same four knobs at the parameters of the selected tap.
    delaySlider->attachToParameter(echo, Echo::tapDelayIndex + selectedTap);
    gainSlider->attachToParameter(echo, Echo::tapGainIndex + selectedTap);
    feedbackSlider->attachToParameter(echo, Echo::tapFeedbackIndex + selectedTap);
    highCutSlider->attachToParameter(echo, Echo::tapHighCutFrequencyIndex + selectedTap);
    timeAxis->setRange(0.0, visibleRange);
    timeAxis->setTitle(kelm::ui::translate(beats ? "Time (beats)" : "Time (s)"));
    timeAxis->updateTicks();
    delayGroup->setText(kelm::ui::translate("Delay Tap ") + juce::String(selectedTap + 1));
    highCutToggle->setToggleState(tapValue(Echo::tapHighCutEnabledIndex, selectedTap) > 0.5f,
                                  juce::dontSendNotification);
    channelBounceToggle->setToggleState(tapValue(Echo::tapChannelBounceIndex, selectedTap) > 0.5f,
                                        juce::dontSendNotification);
    kelm::effects::selectComboIndex(*timeModeCombo, beats ? 1 : 0);
    snapModeCombo->setEnabled(beats);
    rangeButton->setButtonText(juce::String(visibleRange, 2));
    rangeMenu.clear();
    // The ids are the same for both units and just the texts differ. visibleRange itself is not
    // converted on a change of unit: 1.0 s becomes 1.0 beat.
    for (int item = 0; item < 6; ++item)
        rangeMenu.addItem(firstRangeItem + item, beats ? beatRangeTexts[item] : secondsRangeTexts[item]);
    updateTapHandles();
    updateEchoCurves();
}

// Shows one handle per enabled tap, with the tap number as its key. With a range of 1.0, a delay
// of 0.25 and a gain of -15 dB give x = 0.25 and y = 1 - 15/60 = 0.75.
void EchoUI::updateTapHandles()
{
    for (int tap = 0; tap < tapCount; ++tap)
    {
        if (tapValue(Echo::enableTapIndex, tap) > 0.5f)
            delayEditor->setHandle(tap, Handle(tapValue(Echo::tapDelayIndex, tap) / visibleRange,
                                               1.0f + tapValue(Echo::tapGainIndex, tap) / 60.0f, 15.0f, 1, 2, 0,
                                               juce::Colour(tap == selectedTap ? 0xffeeac18 : 0xff808080), {}));
        else
            delayEditor->removeHandle(tap);
    }
    delayEditor->repaint();
}

// Sketches the repeats as vertical lines, one bin per pixel column and channel. A tap with delay
// 0.25, gain -6 dB and feedback -12 dB in a range of 1.0 gives lines at 0.25, 0.5 and 0.75 with
// heights 0.9, 0.7 and 0.5.
void EchoUI::updateEchoCurves()
{
    // At least two columns, because x is later divided by width - 1 and the clamp needs a valid
    // upper bound.
    const int width = std::max(delayEditor->getWidth(), 2);
    std::vector<float> columns[2] = {std::vector<float>(static_cast<std::size_t>(width), 0.0f),
                                     std::vector<float>(static_cast<std::size_t>(width), 0.0f)};
    for (int tap = 0; tap < tapCount; ++tap)
    {
        if (tapValue(Echo::enableTapIndex, tap) == 0.0f)
            continue;
        const float delay = tapValue(Echo::tapDelayIndex, tap);
        const float feedback = tapValue(Echo::tapFeedbackIndex, tap);
        const bool bounce = tapValue(Echo::tapChannelBounceIndex, tap) > 0.5f;
        float gain = tapValue(Echo::tapGainIndex, tap);
        // A delay that is not positive would never move past the range.
        if (!(delay > 0.0f) || delay >= visibleRange)
            continue;
        int channel = 0;
        for (float time = delay; time < visibleRange; time += delay)
        {
            // Rounding in the float division could yield width itself for a time just below the
            // range; the clamp keeps the index valid.
            const auto column = std::clamp(static_cast<int>(std::floor(width * time / visibleRange)), 0, width - 1);
            // Repeats that share a column add up, so a line can rise above 1. At -60 dB or less a
            // repeat adds nothing instead of lowering the others.
            columns[channel][static_cast<std::size_t>(column)] += std::max(1.0f + gain / 60.0f, 0.0f);
            // The first repeat is on channel 0; with bounce on, the following ones alternate
            // between the two.
            if (bounce)
                channel = 1 - channel;
            gain += feedback;
        }
    }
    const juce::Colour colours[2] = {juce::Colour(0xffffffff), juce::Colour(0xff4682b4)};
    for (int channel = 0; channel < 2; ++channel)
    {
        std::vector<juce::Point<float>> points;
        for (int j = 0; j < width; ++j)
        {
            const float x = static_cast<float>(j) / static_cast<float>(width - 1);
            const float v = columns[channel][static_cast<std::size_t>(j)];
            // Each column puts a point on the base line; a filled one also goes up to its value
            // and back at the same x, which draws an upright line instead of a slope.
            points.emplace_back(x, 0.0f);
            if (v != 0.0f)
            {
                points.emplace_back(x, v);
                points.emplace_back(x, 0.0f);
            }
        }
        delayEditor->setCurve(channel, kelm::ui::Curve(std::move(points), colours[channel]));
    }
}

// Id 1003 is item 3: 1.0 in seconds, 2.0 in beats. The unit is the one in force when the choice
// arrives.
void EchoUI::rangeMenuItemChosen(int itemId)
{
    const int item = itemId - firstRangeItem;
    if (item >= 0 && item < 6)
        visibleRange = inBeats() ? beatRanges[item] : secondsRanges[item];
    updateControls();
}

void EchoUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    // The sketch has one bin per pixel of width, so it must be rebuilt after the layout. The
    // handles hold fractions and need no update.
    updateEchoCurves();
}

// JUCE paints a parent before its children, so grid lines set here are in place when delayEditor
// draws.
void EchoUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
    // Here rather than in resized, so that a new visible range moves the grid with the next paint.
    delayEditor->setGridLines(gainAxis->getTickPositions(), timeAxis->getTickPositions());
}

// Redraws just what depends on these three knobs. A full updateControls would attach the sliders
// again in the middle of a drag.
void EchoUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider == delaySlider.get() || slider == gainSlider.get() || slider == feedbackSlider.get())
    {
        updateTapHandles();
        updateEchoCurves();
    }
}

// Looks for the next enabled tap in direction step (-1 or 1), wrapping around, and leaves the
// selection alone if there is no other.
void EchoUI::selectNeighbour(int step)
{
    for (int offset = 1; offset < tapCount; ++offset)
    {
        // Adding 64, a multiple of 8, keeps the left side of % from going negative: from tap 1
        // with step -1 and offset 2, 63 % 8 gives tap 7.
        const int tap = (selectedTap + step * offset + tapCount * tapCount) % tapCount;
        if (tapValue(Echo::enableTapIndex, tap) > 0.5f)
        {
            selectedTap = tap;
            updateControls();
            return;
        }
    }
}

void EchoUI::buttonClicked(juce::Button* button)
{
    // Comes before any write, so that the state recorded is the one before the click.
    pushUndoState();
    if (button == channelBounceToggle.get() || button == highCutToggle.get())
    {
        const int base =
            button == channelBounceToggle.get() ? Echo::tapChannelBounceIndex : Echo::tapHighCutEnabledIndex;
        // Inverts the processor's value rather than reading the button; updateControls then sets
        // the button to match.
        setTapValue(base, selectedTap, tapValue(base, selectedTap) > 0.5f ? 0.0f : 1.0f);
        updateControls();
    }
    else if (button == previousTapButton.get())
        selectNeighbour(-1);
    else if (button == nextTapButton.get())
        selectNeighbour(1);
    else if (button == rangeButton.get())
    {
        // Posted so that the menu opens after this click handler has returned. The menu is
        // captured by copy because updateControls clears and refills rangeMenu.
        kelm::ui::postToMessageThread(
            *this,
            [menu = rangeMenu,
             target = juce::Component::SafePointer<juce::Component>(rangeButton.get())](EchoUI& editor)
            {
                // The editor may be deleted while the menu is open, so after showPopupMenu it is
                // reached through this pointer alone.
                const juce::Component::SafePointer<EchoUI> safeEditor(&editor);
                const int chosen = kelm::ui::getModalInteractions().showPopupMenu(
                    menu, juce::PopupMenu::Options().withTargetComponent(target.getComponent()));
                if (safeEditor != nullptr)
                    safeEditor->rangeMenuItemChosen(chosen);
            });
    }
}

void EchoUI::comboBoxChanged(juce::ComboBox* combo)
{
    pushUndoState();
    if (combo == timeModeCombo.get())
    {
        // Item 0 is seconds and item 1 beats, the same numbers inBeats reads. The unit is written
        // before the delays are updated, and the refresh comes last to show the result of both.
        kelm::effects::writeParameter(echo, Echo::timeUnitIndex, static_cast<float>(combo->getSelectedItemIndex()));
        echo.updateTapDelayUnits(true);
        updateControls();
    }
    else if (combo == snapModeCombo.get())
    {
        const int index = combo->getSelectedItemIndex();
        // Affects later drags only; taps already placed stay where they are. An empty selection
        // has index -1 and turns snapping off.
        snapLength = index >= 0 && index < 7 ? snapLengths[index] : 0.0f;
    }
}

void EchoUI::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor != bpmTextEditor.get())
        return;
    // getDoubleValue would accept a leading number and read "90 bpm" as 90, hence the check of the
    // characters first.
    const auto text = editor.getText().trim();
    // A text that is no number reads as 0 and is refused with the other tempos outside the range.
    const double tempo = text.containsOnly("0123456789.-+eE") ? text.getDoubleValue() : 0.0;
    if (!(tempo > 20.0 && tempo < 400.0))
        return;
    echo.setFloat(tempoProperty, static_cast<float>(tempo), true);
    updateControls();
    // An editor that is not on the screen (yet) has no focus to hand on.
    if (snapModeCombo->isShowing())
        snapModeCombo->grabKeyboardFocus();
}

void EchoUI::handleMoved(kelm::ui::CurveEditor*, int id, Handle& handle)
{
    if (id < 0 || id >= tapCount)
        return;
    // Rounds to the nearest grid step in beats. With a range of 2, a snap of 0.5 and x = 0.3, 0.6
    // beats is 1.2 steps, rounds to 1 and gives x = 0.25.
    if (inBeats() && snapLength > 0.0f)
        handle.x =
            snapLength / visibleRange * static_cast<float>(juce::roundToInt(visibleRange * handle.x / snapLength));
    // The inverse of the mapping in updateTapHandles: y = 0.75 gives -15 dB. The handle is not
    // used after updateControls, which sets the handles anew from the stored values.
    setTapValue(Echo::tapDelayIndex, id, visibleRange * handle.x);
    setTapValue(Echo::tapGainIndex, id, -60.0f * (1.0f - handle.y));
    updateControls();
}

void EchoUI::handleSelected(kelm::ui::CurveEditor*, int id)
{
    if (id < 0 || id >= tapCount)
        return;
    selectedTap = id;
    updateControls();
}

// Only switches the tap off. Its other parameters keep their values, and it stays the selected tap
// if it was.
void EchoUI::handleDoubleClicked(kelm::ui::CurveEditor*, int id, Handle&)
{
    if (id < 0 || id >= tapCount)
        return;
    setTapValue(Echo::enableTapIndex, id, 0.0f);
    updateControls();
}

// Enables the lowest free tap at the clicked position and selects it; with all eight in use
// nothing happens. In a range of 2, a click at (0.5, 0.9) gives a delay of 1.0 and a gain of -6
// dB. Feedback, high cut and bounce keep what the tap had before, and the snap grid is not
// applied.
void EchoUI::backgroundDoubleClicked(kelm::ui::CurveEditor*, juce::Point<float> value)
{
    for (int tap = 0; tap < tapCount; ++tap)
        if (tapValue(Echo::enableTapIndex, tap) < 0.5f)
        {
            setTapValue(Echo::enableTapIndex, tap, 1.0f);
            setTapValue(Echo::tapDelayIndex, tap, visibleRange * value.x);
            setTapValue(Echo::tapGainIndex, tap, -60.0f * (1.0f - value.y));
            selectedTap = tap;
            updateControls();
            return;
        }
}
