/*
 * Builds the dynamics processor's editor: a graph with the transfer curve, its markers and the
 * level history, surrounded by knobs. The processor's parameters hold the state. Combo, button and
 * marker edits save an undo state, write a parameter and then call updateControls, which reads the
 * parameters back into the widgets and the graph. A timer separately redraws the history from two
 * meters that the processor feeds. The meters are wired up after the children exist and unhooked
 * before they are deleted.
 */
#include "processor_ui/effects/DynamicsProcessor.h"

#include "dsp/maths/DecibelHelpers.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

#include <cmath>

namespace kelm::audio
{
Guid DynamicsProcessor::classId()
{
    return Guid::fromString("{A1E5BAFE-B0EE-4AC0-9405-09BFFF86AB90}");
}

DynamicsProcessor::DynamicsProcessor()
{
    initialise(*this);
}

DynamicsProcessor::~DynamicsProcessor() = default;

// The processor keeps no pointer to the new editor, so the caller has to delete it. The editor
// holds a reference to the processor and must not outlive it.
ProcessorUI* DynamicsProcessor::createEditor()
{
    return new DynamicsUI(*this);
}
} // namespace kelm::audio

using kelm::audio::Dynamics;
using kelm::effects::labelOptions;

namespace
{
// Equals the lower end of the output level axis, so the history and the transfer curve can be read
// against the same scale.
constexpr float dynamicsHistoryFloorDb = -60.0f;
constexpr float transferHandleSize = 36.0f;

kelm::ui::ChildOptions knob(const char* tooltip)
{
    kelm::ui::ChildOptions options;
    options.tooltip = tooltip;
    return options;
}
} // namespace

// One table serves both the constructor, which creates the children from it, and resized, which
// places them. The three axes reach 16 pixels past the graph at both ends: the graph spans x from
// 56 to W - 142, the input and time axes from 40 to W - 126. Whoever moves or resizes the graph
// must shift the axes with it, or the ticks no longer line up with the curve.
const kelm::ui::ChildTable<DynamicsUI>& DynamicsUI::table()
{
    using namespace kelm::ui::layout;
    static const auto centred = labelOptions();
    static const auto left = labelOptions(juce::Justification::centredLeft);
    static const auto unit = labelOptions(juce::Justification::centredLeft, 15.0f);
    static const auto oversampling = knob("Sets the oversampling factor. Higher factors reduce modulation artifacts "
                                          "at the cost of CPU usage.");
    static const kelm::ui::ChildTable<DynamicsUI> rows{
        {&DynamicsUI::makeUpLevelLabel, "makeUpLevelLabel", "Make-\nup (dB)", {W - 98, 56, 80, 32}, centred},
        {&DynamicsUI::gainCurveComponent, "gainCurveComponent", nullptr, {56, 96, W - 198, H - 272}},
        {&DynamicsUI::levelMeter, "levelMeter", nullptr, {W - 128, 96, 16, H - 272}},
        {&DynamicsUI::changeMeter, "changeMeter", nullptr, {W - 144, 96, 16, H - 272}},
        {&DynamicsUI::attackTimeSlider,
         "attackTimeSlider",
         nullptr,
         {280, H - 96, 80, 80},
         knob("Sets the reaction time in milliseconds of the dynamic processor when the level is increasing.")},
        {&DynamicsUI::attackTimeLabel, "attackTimeLabel", "Attack\ntime (ms)", {280, H - 128, 80, 32}, centred},
        {&DynamicsUI::releaseTimeSlider,
         "releaseTimeSlider",
         nullptr,
         {368, H - 96, 80, 80},
         knob("Sets the reaction time in milliseconds of the dynamic processor when the level is decreasing.")},
        {&DynamicsUI::releaseTimeLabel, "releaseTimeLabel", "Release\ntime (ms)", {368, H - 128, 80, 32}, centred},
        {&DynamicsUI::latencySlider,
         "latencySlider",
         nullptr,
         {W - 98, H - 388, 80, 72},
         knob("Sets the latency and look-ahead time in milliseconds.")},
        {&DynamicsUI::latencyLabel, "latencyLabel", "Latency\n(ms)", {W - 98, H - 420, 80, 32}, centred},
        {&DynamicsUI::timeAxis, "timeAxis", nullptr, {40, 48, W - 166, 48}},
        {&DynamicsUI::oversamplingLabel, "oversamplingLabel", "Oversampling", {W - 102, H - 190, 88, 24}, left},
        {&DynamicsUI::oversamplingCombo, "oversamplingCombo", nullptr, {W - 88, H - 168, 60, 20}, oversampling},
        {&DynamicsUI::makeUpLevelSlider,
         "makeUpLevelSlider",
         nullptr,
         {W - 98, 88, 80, 80},
         knob("Sets additional gain in dB to compensate for the gain loss in the compression.")},
        {&DynamicsUI::channelLinkingSlider,
         "channelLinkingSlider",
         nullptr,
         {W - 98, H - 272, 80, 72},
         knob("Adjusts how indepentandly the channels are processed from 0% (completely independent) to 100% "
              "(linked)")},
        {&DynamicsUI::longTermLabel, "longTermLabel", "Channel\nLinking (%)", {W - 98, H - 304, 80, 32}, centred},
        {&DynamicsUI::outputLevelAxis, "outputLevelAxis", nullptr, {8, 80, 48, H - 240}},
        {&DynamicsUI::inputLevelAxis, "inputLevelAxis", nullptr, {40, H - 176, W - 166, 48}},
        {&DynamicsUI::thresholdSlider,
         "thresholdSlider",
         nullptr,
         {8, H - 96, 80, 80},
         knob("Sets the threshold value above (or below in expansion mode) which the dynamic processor works")},
        {&DynamicsUI::thresholdLabel, "thresholdLabel", "Threshold\nlevel (dB)", {8, H - 128, 80, 32}, centred},
        {&DynamicsUI::ratioSlider,
         "ratioSlider",
         nullptr,
         {96, H - 96, 80, 80},
         knob("Sets the output to input ratio for levels above the threshold.")},
        {&DynamicsUI::ratioLabel, "ratioLabel", "Ratio", {96, H - 128, 80, 32}, centred},
        {&DynamicsUI::softKneeSlider,
         "softKneeSlider",
         nullptr,
         {184, H - 96, 80, 80},
         knob("Sets the smoothness of the dynamic processing curve.")},
        {&DynamicsUI::softKneeLabel, "softKneeLabel", "Soft knee\n(dB)", {184, H - 128, 80, 32}, centred},
        {&DynamicsUI::ratioUnit, "ratioUnit", ":1", {160, H - 38, 32, 24}, unit},
        {&DynamicsUI::holdTimeSlider,
         "holdTimeSlider",
         nullptr,
         {456, H - 96, 80, 80},
         knob("Sets a hold time in milliseconds before the dynamic processor reacts to decreasing levels.")},
        {&DynamicsUI::holdTimeLabel, "holdTimeLabel", "Hold\ntime (ms)", {456, H - 128, 80, 32}, centred},
        {&DynamicsUI::autoMakeupButton,
         "autoMakeupButton",
         "A",
         {W - 106, 147, 20, 22},
         knob("Enables or disables automatic gain compensation")},
        {&DynamicsUI::lowCutSlider,
         "lowCutSlider",
         nullptr,
         {552, H - 97, 80, 80},
         knob("Sets the cut-off frequency in Hertz for the low cut filter in the side chain signal of the dynamic "
              "processor.")},
        {&DynamicsUI::lowCutLabel, "lowCutLabel", "Side chain\nlow cut (Hz)", {544, H - 128, 96, 32}, centred},
        {&DynamicsUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

// The order matters: children first, then the axis set-up, the size, the parameter attachments,
// the meters and last the timer. Each stage uses what the one before it made.
DynamicsUI::DynamicsUI(kelm::audio::DynamicsProcessor& processor) : ProcessorUI(processor), dynamics(processor)
{
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    // An item's index is the base-2 logarithm of its factor: Off is 1, 2x is 2 and 4x is 4.
    // updateControls and comboBoxChanged both count on this order.
    kelm::effects::fillCombo(*oversamplingCombo, {"Off", "2x", "4x"});
    for (auto* slider : {attackTimeSlider.get(), releaseTimeSlider.get(), latencySlider.get(), thresholdSlider.get(),
                         softKneeSlider.get(), holdTimeSlider.get(), lowCutSlider.get(), channelLinkingSlider.get()})
        kelm::effects::styleKnob(*slider);
    kelm::effects::styleKnob(*ratioSlider, 50);
    kelm::effects::styleKnob(*makeUpLevelSlider, 48);
    // A skew below 1 gives the lower part of a slider's range more of its travel; at 0.5, the
    // value a quarter of the way up the range sits at the middle.
    attackTimeSlider->setSkewFactor(0.4);
    releaseTimeSlider->setSkewFactor(0.3);
    thresholdSlider->setSkewFactor(0.4);
    ratioSlider->setSkewFactor(0.3);
    holdTimeSlider->setSkewFactor(0.3);
    lowCutSlider->setSkewFactor(0.5);

    // Both level axes run from -60 to 0 dB because transferCurve and setTransferHandles map
    // exactly that span to 0 ... 1. Another range here would mislabel the curve and the markers.
    outputLevelAxis->setOrientation(kelm::ui::Axis::Left);
    outputLevelAxis->setRange(-60.0, 0.0);
    outputLevelAxis->setTitle(kelm::ui::translate("Output level (dB)"));
    inputLevelAxis->setOrientation(kelm::ui::Axis::Below);
    inputLevelAxis->setRange(-60.0, 0.0);
    inputLevelAxis->setTitle(kelm::ui::translate("Input level (dB)"));
    timeAxis->setOrientation(kelm::ui::Axis::Above);
    // Matches the five seconds of history that the embedded meters are set up for; nothing in the
    // code ties the two values together.
    timeAxis->setRange(-5.0, 0.0);
    timeAxis->setTitle(kelm::ui::translate("Time (s)"));

    // Setting the size runs resized at once. That needs the children built and the axes
    // configured, since it reads their tick positions for the grid, and it gives the graph the
    // width at which the transfer curve is sampled.
    setSize(designWidth, designHeight);
    makeUpLevelSlider->attachToParameter(processor, Dynamics::makeUpLevelIndex);
    latencySlider->attachToParameter(processor, Dynamics::allowedLatencyIndex);
    attackTimeSlider->attachToParameter(processor, Dynamics::attackTimeIndex);
    releaseTimeSlider->attachToParameter(processor, Dynamics::releaseTimeIndex);
    holdTimeSlider->attachToParameter(processor, Dynamics::holdTimeIndex);
    channelLinkingSlider->attachToParameter(processor, Dynamics::channelLinkingIndex);
    lowCutSlider->attachToParameter(processor, Dynamics::sideChainLowCutIndex);
    thresholdSlider->attachToParameter(processor, Dynamics::thresholdLevelIndex);
    ratioSlider->attachToParameter(processor, Dynamics::ratioIndex);
    softKneeSlider->attachToParameter(processor, Dynamics::kneeIndex);
    header->setProcessorUI(this);

    // The hooks capture the processor by reference and are called again on detach, so the
    // processor has to be alive until meters is reset in the destructor.
    meters.emplace(
        *levelMeter, *changeMeter,
        kelm::effects::MeterHooks{[&processor](kelm::audio::BaseAudioWriter* w) { processor.addOutputWriter(w); },
                                  [&processor](kelm::audio::BaseAudioWriter* w) { processor.removeOutputWriter(w); },
                                  [&processor](kelm::audio::BaseAudioWriter* w) { processor.addGainWriter(w); },
                                  [&processor](kelm::audio::BaseAudioWriter* w) { processor.removeGainWriter(w); }},
        dynamicsHistoryFloorDb);
    // From here on the processor can write to both meters from the audio thread.
    meters->attach(processor.getOutputFormat());
    updateControls();
    gainCurveComponent->addListener(this);
    // A 20 ms interval means about 50 history redraws a second. timerCallback dereferences meters
    // without a check, so the timer may start no earlier than this.
    startTimer(20);
}

DynamicsUI::~DynamicsUI()
{
    // Must come first: a callback after the reset below would use an empty meters.
    stopTimer();
    // The meters leave the processor's lists before any child (the meters among them) is deleted.
    meters.reset();
    // Has to happen while the graph still exists, as it is deleted two lines further down.
    gainCurveComponent->removeListener(this);
    makeUpLevelLabel = nullptr;
    gainCurveComponent = nullptr;
    levelMeter = nullptr;
    changeMeter = nullptr;
    attackTimeSlider = nullptr;
    attackTimeLabel = nullptr;
    releaseTimeSlider = nullptr;
    releaseTimeLabel = nullptr;
    latencySlider = nullptr;
    latencyLabel = nullptr;
    timeAxis = nullptr;
    oversamplingLabel = nullptr;
    oversamplingCombo = nullptr;
    makeUpLevelSlider = nullptr;
    channelLinkingSlider = nullptr;
    longTermLabel = nullptr;
    outputLevelAxis = nullptr;
    inputLevelAxis = nullptr;
    thresholdSlider = nullptr;
    thresholdLabel = nullptr;
    ratioSlider = nullptr;
    ratioLabel = nullptr;
    softKneeSlider = nullptr;
    softKneeLabel = nullptr;
    ratioUnit = nullptr;
    holdTimeSlider = nullptr;
    holdTimeLabel = nullptr;
    autoMakeupButton = nullptr;
    lowCutSlider = nullptr;
    lowCutLabel = nullptr;
    header = nullptr;
}

// Brings the whole editor in line with the processor, and ends each combo, button and marker edit.
// Because the widgets are refreshed from the parameters, a value the processor adjusted on writing
// would show as it was stored, not as it was entered.
void DynamicsUI::updateControls()
{
    for (auto* slider : {makeUpLevelSlider.get(), latencySlider.get(), attackTimeSlider.get(), releaseTimeSlider.get(),
                         holdTimeSlider.get(), channelLinkingSlider.get(), lowCutSlider.get(), thresholdSlider.get(),
                         ratioSlider.get(), softKneeSlider.get()})
        slider->updateFromProcessor();
    // Turns the factor back into an item index: 1, 2 and 4 give 0, 1 and 2.
    const auto factor = kelm::effects::roundedParameter(dynamics, Dynamics::oversamplingIndex);
    kelm::effects::selectComboIndex(*oversamplingCombo, kelm::audio::floorLog2(factor));
    const auto automatic = kelm::effects::isParameterOn(dynamics, Dynamics::autoMakeUpLevelIndex);
    // Setting the state silently keeps a refresh from being taken for a click, which would write
    // the parameter again.
    autoMakeupButton->setToggleState(automatic, juce::dontSendNotification);
    // The manual make-up knob is locked while automatic make-up is on.
    makeUpLevelSlider->setEnabled(!automatic);
    updateTransferCurve();
    updateHandles();
}

// Samples the curve at one point per pixel of the graph's width, so it must be called again after
// a resize as well as after a change of threshold, ratio or knee. A graph narrower than 2 pixels
// gets an empty curve.
void DynamicsUI::updateTransferCurve()
{
    gainCurveComponent->setCurve(transferCurveKey,
                                 kelm::effects::transferCurve(dynamics.getParameterValue(Dynamics::thresholdLevelIndex),
                                                              dynamics.getParameterValue(Dynamics::ratioIndex),
                                                              dynamics.getParameterValue(Dynamics::kneeIndex),
                                                              gainCurveComponent->getWidth()));
}

// Marker positions are fractions of the graph, not pixels, so unlike the curve they need no update
// on a resize.
void DynamicsUI::updateHandles()
{
    kelm::effects::setTransferHandles(*gainCurveComponent, dynamics.getParameterValue(Dynamics::thresholdLevelIndex),
                                      dynamics.getParameterValue(Dynamics::ratioIndex), transferHandleSize);
}

// The children are laid out before the rest because the transfer curve is sampled at the graph's
// new width.
void DynamicsUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    gainCurveComponent->setGridLines(outputLevelAxis->getTickPositions(), inputLevelAxis->getTickPositions());
    updateTransferCurve();
}

void DynamicsUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

// Replaces the curves under keys 0 and 1 and leaves the transfer curve alone, so transferCurveKey
// must differ from both.
void DynamicsUI::timerCallback()
{
    meters->showHistory(*gainCurveComponent);
}

// The work is posted because the meters may be rewired on the message thread only. The posted call
// ignores the arguments and asks for the output format when it runs, so after two quick changes
// both calls prepare the meters for the latest format.
void DynamicsUI::formatChanged(const kelm::audio::AudioFormat&, const kelm::audio::AudioFormat&)
{
    relay.post(
        [this]
        {
            if (meters)
                meters->reattach(dynamics.getOutputFormat());
        });
}

void DynamicsUI::sliderDragStarted(juce::Slider*) {}

// Redraws the graph for the three parameters it depends on. The update methods read the
// processor's parameters, not the slider, so the slider's attachment must have written the new
// value before this is called.
void DynamicsUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider == thresholdSlider.get() || slider == ratioSlider.get() || slider == softKneeSlider.get())
    {
        updateTransferCurve();
        updateHandles();
    }
}

void DynamicsUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Saved before the write, so that undo returns to the old factor.
    pushUndoState();
    // The index is -1 when nothing is selected, which must not reach the shift. Index 2, for
    // example, writes 1 << 2 = 4.
    if (combo == oversamplingCombo.get() && combo->getSelectedItemIndex() >= 0)
        kelm::effects::writeParameter(dynamics, Dynamics::oversamplingIndex,
                                      static_cast<float>(1 << combo->getSelectedItemIndex()));
    updateControls();
}

void DynamicsUI::buttonClicked(juce::Button* button)
{
    if (button != autoMakeupButton.get())
        return;
    pushUndoState();
    // The toggle is done by hand, so the button still holds its old state here. If it were also
    // set to toggle on clicks, this line would turn it straight back.
    const auto on = !autoMakeupButton->getToggleState();
    autoMakeupButton->setToggleState(on, juce::dontSendNotification);
    kelm::effects::writeParameter(dynamics, Dynamics::autoMakeUpLevelIndex, on ? 1.0f : 0.0f);
    updateControls();
}

// Saves one undo state per drag rather than per move, so a single undo takes back all the values
// that handleMoved writes on the way.
void DynamicsUI::handleDragStarted(kelm::ui::CurveEditor*, int, kelm::ui::CurveEditor::Handle&)
{
    pushUndoState();
}

// Turns a marker's new position into a parameter write. Moving marker 0 to x = 0.75 writes a
// threshold of -15 dB; updateControls then places marker 1 at y = 0.75 and, with ratio 4, marker 2
// at 0.75 + 0.25 / 4 = 0.8125, so the markers stay consistent with each other.
void DynamicsUI::handleMoved(kelm::ui::CurveEditor* editor, int key, kelm::ui::CurveEditor::Handle& handle)
{
    // Just marker 2 uses this, to measure the ratio from the threshold. Without marker 0 it falls
    // back to 0, which stands for -60 dB.
    const auto thresholdX = editor->hasHandle(0) ? editor->getHandle(0).x : 0.0f;
    const auto drag =
        kelm::effects::dragTransferHandle(key, handle, thresholdX, dynamics.getParameterValue(Dynamics::ratioIndex));
    // At most one of the two values is set per move: markers 0 and 1 give a threshold, marker 2 a
    // ratio, or nothing where its position does not define one.
    if (drag.thresholdDb)
        kelm::effects::writeParameter(dynamics, Dynamics::thresholdLevelIndex, *drag.thresholdDb);
    if (drag.ratio)
        kelm::effects::writeParameter(dynamics, Dynamics::ratioIndex, *drag.ratio);
    updateControls();
}
