/*
 * Gives the limiter its id and builds its editor, which combines parameter controls with a running
 * graph. Sliders are attached to parameters, while the oversampling combo is translated by hand in
 * comboBoxChanged() and updateControls(). Two meters receive the limiter's output and gain through
 * writer hooks, and a timer copies their histories into the graph. Set-up runs children, axes,
 * size, attachments, meters, timer; the destructor stops the timer and drops the meters before it
 * deletes the children.
 */
#include "processor_ui/effects/LimitProcessor.h"

#include "dsp/maths/DecibelHelpers.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

namespace kelm::audio
{
Guid LimitProcessor::classId()
{
    return Guid::fromString("{328E1182-BA46-447D-8EBE-2C5F209AAEE6}");
}

// Runs in the body, when both bases are complete and virtual calls reach this class's overrides.
LimitProcessor::LimitProcessor()
{
    initialise(*this);
}

LimitProcessor::~LimitProcessor() = default;

ProcessorUI* LimitProcessor::createEditor()
{
    return new LimitUI(*this);
}
} // namespace kelm::audio

using kelm::audio::Limiter;
using kelm::effects::labelOptions;

namespace
{
// The bottom of the history in dB. It equals the lower end of levelAxis, so change both together
// or the curves no longer fit the scale.
constexpr float limiterHistoryFloorDb = -32.0f;
constexpr juce::uint32 preCompressorColour = 0x4030801e;
constexpr juce::uint32 peakSuppressionColour = 0x40801e1e;

// Ordinary centred label options at size 13, made bold for the two stage headings.
kelm::ui::ChildOptions heading()
{
    auto options = labelOptions(juce::Justification::centred, 13.0f);
    options.fontStyle = juce::Font::bold;
    return options;
}
} // namespace

const kelm::ui::ChildTable<LimitUI>& LimitUI::table()
{
    using namespace kelm::ui::layout;
    static const auto centred = labelOptions();
    static const auto bold = heading();
    // The graph, meters and axes share edges. At W = 680 the graph spans x 160 to 592, where
    // levelMeter begins; timeAxis spans 144 to 608, 16 more at either end, and levelAxis exceeds
    // the graph's height by the same 16. The two headings are as wide as the knob groups beneath
    // them: 8 to 264 and 268 to 436.
    static const kelm::ui::ChildTable<LimitUI> rows{
        {&LimitUI::inputLevelSlider, "inputLevelSlider", nullptr, {8, 96, 64, H - 248}},
        {&LimitUI::inputLabel, "inputLabel", "Input\n(dB)", {8, 56, 64, 32}, centred},
        {&LimitUI::outputLabel, "outputLabel", "Output\n(dB)", {80, 56, 64, 32}, centred},
        {&LimitUI::gainCurveComponent, "gainCurveComponent", nullptr, {160, 64, W - 248, H - 248}},
        {&LimitUI::levelMeter, "levelMeter", nullptr, {W - 88, 64, 16, H - 248}},
        {&LimitUI::changeMeter, "changeMeter", nullptr, {W - 72, 64, 16, H - 248}},
        {&LimitUI::attackTimeSlider, "attackTimeSlider", nullptr, {8, H - 88, 80, 80}},
        {&LimitUI::attackTimeLabel, "attackTimeLabel", "Attack\ntime (ms)", {8, H - 120, 80, 32}, centred},
        {&LimitUI::releaseTimeSlider, "releaseTimeSlider", nullptr, {96, H - 88, 80, 80}},
        {&LimitUI::releaseTimeLabel, "releaseTimeLabel", "Release\ntime (ms)", {96, H - 120, 80, 32}, centred},
        {&LimitUI::lookAheadTimeSlider, "lookAheadTimeSlider", nullptr, {268, H - 88, 80, 80}},
        {&LimitUI::lookAheadTimeLabel, "lookAheadTimeLabel", "Look ahead\ntime (ms)", {268, H - 120, 80, 32}, centred},
        {&LimitUI::timeAxis, "timeAxis", nullptr, {144, H - 184, W - 216, 48}},
        {&LimitUI::shortTermChannelLinkingSlider, "shortTermChannelLinkingSlider", nullptr, {356, H - 88, 80, 80}},
        {&LimitUI::transientsLabel, "transientsLabel", "Channel\nLinking (%)", {356, H - 120, 80, 32}, centred},
        {&LimitUI::oversamplingLabel, "oversamplingLabel", "Oversampling", {449, H - 50, 95, 24}, centred},
        {&LimitUI::oversamplingCombo, "oversamplingCombo", nullptr, {452, H - 28, 84, 20}},
        {&LimitUI::levelAxis, "m_levelAxis", nullptr, {W - 56, 48, 48, H - 216}},
        {&LimitUI::outputLevelSlider, "outputLevelSlider", nullptr, {80, 96, 64, H - 248}},
        {&LimitUI::longTermChannelLinkingSlider, "longTermChannelLinkingSlider", nullptr, {184, H - 88, 80, 80}},
        {&LimitUI::longTermLabel, "longTermLabel", "Channel\nLinking (%)", {184, H - 120, 80, 32}, centred},
        {&LimitUI::preCompressorLabel, "preCompressorLabel", "PRE-COMPRESSOR", {8, H - 136, 256, 16}, bold},
        {&LimitUI::peakSuppressionLabel, "preCompressorLabel", "PEAK SUPPRESSION", {268, H - 136, 168, 16}, bold},
        {&LimitUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

LimitUI::LimitUI(kelm::audio::LimitProcessor& processor) : ProcessorUI(processor), limiter(processor)
{
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    // Set after styleLabels(), so the general label style cannot replace these tints.
    preCompressorLabel->setColour(juce::Label::backgroundColourId, juce::Colour(preCompressorColour));
    peakSuppressionLabel->setColour(juce::Label::backgroundColourId, juce::Colour(peakSuppressionColour));
    // The order matters: the item index is the base-2 logarithm of the oversampling factor.
    kelm::effects::fillCombo(*oversamplingCombo, {"Off", "2x", "4x"});
    for (auto* fader : {inputLevelSlider.get(), outputLevelSlider.get()})
        kelm::effects::styleFader(*fader);
    for (auto* slider : {attackTimeSlider.get(), releaseTimeSlider.get(), lookAheadTimeSlider.get(),
                         shortTermChannelLinkingSlider.get(), longTermChannelLinkingSlider.get()})
        kelm::effects::styleKnob(*slider);
    // In JUCE a skew below 1 gives the low values more of the travel: at 0.4, a value a tenth of
    // the way up the range sits at 0.1^0.4, about 40 % of the turn, and at 0.3 about 50 %.
    attackTimeSlider->setSkewFactor(0.4);
    releaseTimeSlider->setSkewFactor(0.3);

    timeAxis->setOrientation(kelm::ui::Axis::Below);
    timeAxis->setRange(-5.0, 0.0);
    timeAxis->setTitle(kelm::ui::translate("Time (s)"));
    levelAxis->setOrientation(kelm::ui::Axis::Right);
    levelAxis->setRange(-32.0, 0.0);
    levelAxis->setTitle(kelm::ui::translate("Output level & change (dB)"));
    // Calls resized() at once, which reads the tick positions of both axes, so the axes must exist
    // and have their ranges first.
    setSize(designWidth, designHeight);

    inputLevelSlider->attachToParameter(processor, Limiter::inputLevelIndex);
    outputLevelSlider->attachToParameter(processor, Limiter::outputLevelIndex);
    attackTimeSlider->attachToParameter(processor, Limiter::attackTimeIndex);
    releaseTimeSlider->attachToParameter(processor, Limiter::releaseTimeIndex);
    lookAheadTimeSlider->attachToParameter(processor, Limiter::lookAheadTimeIndex);
    // Both linking knobs carry the same caption. This one belongs to the peak stage and the next
    // to the pre-compressor, in line with the headings above them.
    shortTermChannelLinkingSlider->attachToParameter(processor, Limiter::peakChannelLinkingIndex);
    longTermChannelLinkingSlider->attachToParameter(processor, Limiter::compressorChannelLinkingIndex);
    header->setProcessorUI(this);
    updateControls();

    // The hooks are add and remove for the output, then add and remove for the gain. All four have
    // the same signature, so a mix-up would compile. They refer to the processor itself, which
    // must outlive the meters.
    meters.emplace(
        *levelMeter, *changeMeter,
        kelm::effects::MeterHooks{[&processor](kelm::audio::BaseAudioWriter* w) { processor.addOutputWriter(w); },
                                  [&processor](kelm::audio::BaseAudioWriter* w) { processor.removeOutputWriter(w); },
                                  [&processor](kelm::audio::BaseAudioWriter* w) { processor.addGainWriter(w); },
                                  [&processor](kelm::audio::BaseAudioWriter* w) { processor.removeGainWriter(w); }},
        limiterHistoryFloorDb);
    meters->attach(processor.getOutputFormat());
    // Every 20 ms, about 50 graph updates a second. Started last because timerCallback() uses
    // meters without checking it.
    startTimer(20);
}

LimitUI::~LimitUI()
{
    // First, so that no timer callback can find meters already empty.
    stopTimer();
    // The meters leave the limiter's lists before any child (the meters among them) is deleted.
    meters.reset();
    inputLevelSlider = nullptr;
    inputLabel = nullptr;
    outputLabel = nullptr;
    gainCurveComponent = nullptr;
    levelMeter = nullptr;
    changeMeter = nullptr;
    attackTimeSlider = nullptr;
    attackTimeLabel = nullptr;
    releaseTimeSlider = nullptr;
    releaseTimeLabel = nullptr;
    lookAheadTimeSlider = nullptr;
    lookAheadTimeLabel = nullptr;
    timeAxis = nullptr;
    shortTermChannelLinkingSlider = nullptr;
    transientsLabel = nullptr;
    oversamplingLabel = nullptr;
    oversamplingCombo = nullptr;
    levelAxis = nullptr;
    outputLevelSlider = nullptr;
    longTermChannelLinkingSlider = nullptr;
    longTermLabel = nullptr;
    preCompressorLabel = nullptr;
    peakSuppressionLabel = nullptr;
    header = nullptr;
}

void LimitUI::updateControls()
{
    for (auto* slider :
         {inputLevelSlider.get(), outputLevelSlider.get(), attackTimeSlider.get(), releaseTimeSlider.get(),
          lookAheadTimeSlider.get(), shortTermChannelLinkingSlider.get(), longTermChannelLinkingSlider.get()})
        slider->updateFromProcessor();
    // The parameter holds the factor and the combo its logarithm: 1, 2 and 4 select items 0
    // ("Off"), 1 ("2x") and 2 ("4x").
    const auto factor = kelm::effects::roundedParameter(limiter, Limiter::oversamplingIndex);
    kelm::effects::selectComboIndex(*oversamplingCombo, kelm::audio::floorLog2(factor));
}

void LimitUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    // Done after layoutChildren() has given the axes their new bounds, so the grid lines follow
    // the current ticks.
    gainCurveComponent->setGridLines(levelAxis->getTickPositions(), timeAxis->getTickPositions());
}

void LimitUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void LimitUI::timerCallback()
{
    meters->showHistory(*gainCurveComponent);
}

void LimitUI::formatChanged(const kelm::audio::AudioFormat& input, const kelm::audio::AudioFormat& output)
{
    // Meters may be touched only on the message thread, so the work is posted. The lambda asks the
    // limiter for its format when it runs, not when it was posted, so after several quick changes
    // the last one counts.
    relay.post(
        [this]
        {
            if (meters)
                meters->reattach(limiter.getOutputFormat());
        });
    ProcessorUI::formatChanged(input, output);
}

// The parameter slider records the drag's undo step itself when the gesture begins; another here would make
// one drag two steps.
void LimitUI::sliderDragStarted(juce::Slider*) {}

void LimitUI::sliderValueChanged(juce::Slider*) {}

void LimitUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Before the write, so that undo returns to the previous factor.
    pushUndoState();
    // The index is -1 when nothing is selected, and shifting by that would be undefined. Otherwise
    // 1 << index gives the factor: item 2 ("4x") stores 4.
    if (combo == oversamplingCombo.get() && combo->getSelectedItemIndex() >= 0)
        kelm::effects::writeParameter(limiter, Limiter::oversamplingIndex,
                                      static_cast<float>(1 << combo->getSelectedItemIndex()));
    updateControls();
}
