/*
 * Couples the reference cancelling algorithm to its saved state and its editor. The processor
 * passes the filter response out and in as custom data segments. The editor builds its children
 * from one table and binds the knobs to parameters; after that, user actions write parameters to
 * the processor and updateControls reads them back into the controls. A timer separately copies
 * the input spectrum and the transfer function from the processor and turns them into curves. Both
 * curves use the frequency range that updateControls sets, so it has to run before the first
 * drawing.
 */
#include "processor_ui/effects/ReferenceCancellerProcessor.h"

#include "core/ValueMapping.h"
#include "dsp/restoration/FilterResponseSegment.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
Guid ReferenceCancellerProcessor::classId()
{
    return Guid::fromString("{286C2565-051D-4F7E-8B0D-7DABA1D796CB}");
}

ReferenceCancellerProcessor::ReferenceCancellerProcessor()
{
    // Called in the body, when the algorithm base and its parameters already exist, because the
    // settings manager captures its default state from them.
    initialise(*this);
}

ReferenceCancellerProcessor::~ReferenceCancellerProcessor() = default;

ProcessorUI* ReferenceCancellerProcessor::createEditor()
{
    // The editor keeps a reference to this processor and reads it from its timer, so the caller
    // has to delete the editor before the processor goes.
    return new ReferenceCancellerUI(*this);
}

void ReferenceCancellerProcessor::getCustomData(std::vector<CustomDataSegment>& segments)
{
    appendFilterResponseSegment(*this, segments);
}

void ReferenceCancellerProcessor::setCustomData(const std::vector<CustomDataSegment>& segments)
{
    applyFilterResponseSegments(*this, segments);
}
} // namespace kelm::audio

using kelm::audio::ReferenceCancelling;
using kelm::effects::labelOptions;
using kelm::effects::withTooltip;

namespace
{
// The colours are ARGB. Alpha 0x40 of 0xff makes this white about a quarter opaque, so what lies
// under the filled spectrum still shows. The legend in paint uses the same constant and so stays
// in step with the curve.
constexpr juce::uint32 cancellerSpectrumFill = 0x40ffffff;
constexpr juce::uint32 transferLine = 0xffeeac18;
constexpr juce::uint32 legendBar = 0xffffb000;
} // namespace

// Rows give x, y, width and height in terms of the editor's own W and H, so controls placed from H
// keep their distance to the bottom edge while the display takes up the change in size. At 736 x
// 480 the curve editor is 624 wide and 216 high. The two vertical axes reach 16 pixels past it at
// top and bottom and the frequency axis 16 pixels at each side; moving one of these rectangles
// means moving the others. The constructor and resized both use this table.
const kelm::ui::ChildTable<ReferenceCancellerUI>& ReferenceCancellerUI::table()
{
    using namespace kelm::ui::layout;
    using UI = ReferenceCancellerUI;
    static const auto centred = labelOptions();
    static const auto left = labelOptions(juce::Justification::centredLeft);
    static const kelm::ui::ChildTable<UI> rows{
        {&UI::reductionSlider,
         "reductionSlider",
         nullptr,
         {22, H - 112, 88, 96},
         withTooltip("The amount of reduction in percent")},
        {&UI::reductionLabel, "reductionLabel", "Reduction\nlevel (%)", {22, H - 152, 88, 32}, centred},
        {&UI::levelAxis, "levelAxis", nullptr, {8, 48, 48, H - 232}},
        {&UI::frequencyAxis, "frequencyAxis", nullptr, {40, H - 200, W - 80, 40}},
        {&UI::reverbTimeSlider,
         "reverbTimeSlider",
         nullptr,
         {208, H - 112, 88, 96},
         withTooltip("The reverberation time in seconds")},
        {&UI::reverbTimeLabel, "reverbTimeLabel", "Reverb\ntime (sec)", {208, H - 152, 88, 32}, centred},
        {&UI::spectrumCurveEditor, "spectrumCurveEditor", nullptr, {56, 64, W - 112, H - 264}},
        {&UI::transferAxis, "transferAxis", nullptr, {W - 56, 48, 48, H - 232}},
        {&UI::emphasisToggle,
         "emphasisToggle",
         "Use emphasis filter",
         {432, H - 58, 208, 24},
         withTooltip("Enable or disable the transfer function emphasis curve")},
        {&UI::ambienceSlider,
         "ambienceSlider",
         nullptr,
         {114, H - 112, 88, 96},
         withTooltip("The amount of ambience reduction in percent")},
        {&UI::ambienceLabel, "ambienceLabel", "Ambience\nlevel (%)", {114, H - 152, 88, 32}, centred},
        {&UI::differenceToggle,
         "differenceToggle",
         "Difference monitoring",
         {432, H - 34, 208, 24},
         withTooltip("Enable to listen to the removed signal")},
        {&UI::analysisToggle,
         "analysisToggle",
         "Analysis mode",
         {432, H - 82, 128, 24},
         withTooltip("Enable or disable the estimation of the transfer function")},
        {&UI::timeAlignSlider,
         "timeAlignSlider",
         nullptr,
         {320, H - 112, 88, 96},
         withTooltip("The time alignment of the combined and the reference signals in milliseconds (negative "
                     "values delay the reference signal and positive values delay the combined signal)")},
        {&UI::timeAlignLabel, "timeAlignLabel", "Time align\n(ms)", {320, H - 152, 88, 32}, centred},
        {&UI::resetButton,
         "resetButton",
         "Reset",
         {584, H - 82, 118, 24},
         withTooltip("Reset the estimation of the transfer function")},
        {&UI::referenceChannelComboBox,
         "referenceChannelComboBox",
         nullptr,
         {436, H - 118, 268, 24},
         withTooltip("Choose the channel that contains the reference signal (left or right)")},
        {&UI::referenceChannelLabel, "new label", "Reference channel", {432, H - 136, 264, 20}, left},
        {&UI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

// The position in this array is the band index that the curve editor reports to bandChanged and
// bandDoubleClicked, so reordering the rows would send a drag to another band's parameters. The
// two middle bands have no slope parameter, hence the -1; they carry a bandwidth index and the
// constant peakBandSlope instead.
const std::array<kelm::effects::FixedBand, 4>& ReferenceCancellerUI::bands()
{
    using R = ReferenceCancelling;
    static const std::array<kelm::effects::FixedBand, 4> fixed{{
        {0, R::lowShelfFrequencyIndex, R::lowShelfGainIndex, R::lowShelfSlopeIndex, juce::Colour(0xffff0000), false},
        {1, R::lowMidFrequencyIndex, R::lowMidGainIndex, -1, juce::Colour(0xff008000), true, 1.0f,
         R::lowMidBandWidthIndex, peakBandSlope},
        {1, R::highMidFrequencyIndex, R::highMidGainIndex, -1, juce::Colour(0xff0000ff), true, 1.0f,
         R::highMidBandWidthIndex, peakBandSlope},
        {2, R::highShelfFrequencyIndex, R::highShelfGainIndex, R::highShelfSlopeIndex, juce::Colour(0xffee82ee), false},
    }};
    return fixed;
}

ReferenceCancellerUI::ReferenceCancellerUI(kelm::audio::ReferenceCancellerProcessor& processor)
    : ProcessorUI(processor), canceller(processor)
{
    // Comes first because the rest of the constructor dereferences the children.
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* knob : {reductionSlider.get(), reverbTimeSlider.get(), ambienceSlider.get(), timeAlignSlider.get()})
        kelm::effects::styleKnob(*knob);
    kelm::effects::fillCombo(*referenceChannelComboBox, {"Left channel", "Right channel"});

    // A change of size makes JUCE call resized, which lays out the children, so they have to exist
    // by now.
    setSize(designWidth, designHeight);
    reductionSlider->attachToParameter(processor, ReferenceCancelling::reductionLevelIndex);
    ambienceSlider->attachToParameter(processor, ReferenceCancelling::ambienceLevelIndex);
    reverbTimeSlider->attachToParameter(processor, ReferenceCancelling::reverbTimeIndex);
    timeAlignSlider->attachToParameter(processor, ReferenceCancelling::timeAlignIndex);
    // Skew after binding, which takes the range from the parameter.
    reverbTimeSlider->setSkewFactor(0.7);

    levelAxis->setRange(minimumLevel, maximumLevel);
    levelAxis->setTitle(kelm::ui::translate("Spectral level (dB)"));
    // One gain range serves the right axis, the band handles and, in timerCallback, the transfer
    // curve, so a given height means the same dB for handle and curve. The low shelf's parameter
    // supplies it for the four bands.
    processor.getParameterRange(ReferenceCancelling::lowShelfGainIndex, &minimumTransferGain, &maximumTransferGain);
    transferAxis->setOrientation(kelm::ui::Axis::Right);
    transferAxis->setRange(minimumTransferGain, maximumTransferGain);
    transferAxis->setTitle(kelm::ui::translate("Transfer function / emphasis filter (dB)"));
    frequencyAxis->setOrientation(kelm::ui::Axis::Below);
    frequencyAxis->setValueMapping(kelm::makeLogarithmicValueMapping());
    frequencyAxis->setTitle(kelm::ui::translate("Frequency (Hz)"));
    spectrumCurveEditor->setMinimumFrequency(minimumFrequency);
    spectrumCurveEditor->setGainRange(minimumTransferGain, maximumTransferGain);
    spectrumCurveEditor->setColour(kelm::ui::CurveEditor::borderColourId, juce::Colour(0x00000000));
    spectrumCurveEditor->addListener(this);
    // Sets the upper end of the frequency axis and of maximumFrequency from the input rate, which
    // the timer's curves rely on.
    updateControls();
    header->setProcessorUI(this);
    header->addListener(this);
    startTimer(40);
}

ReferenceCancellerUI::~ReferenceCancellerUI()
{
    // Stopped first, since the callback dereferences the curve editor that is deleted below. The
    // listeners are then removed while the objects they were added to still exist.
    stopTimer();
    header->removeListener(this);
    spectrumCurveEditor->removeListener(this);
    reductionSlider = nullptr;
    reductionLabel = nullptr;
    levelAxis = nullptr;
    frequencyAxis = nullptr;
    reverbTimeSlider = nullptr;
    reverbTimeLabel = nullptr;
    spectrumCurveEditor = nullptr;
    transferAxis = nullptr;
    emphasisToggle = nullptr;
    ambienceSlider = nullptr;
    ambienceLabel = nullptr;
    differenceToggle = nullptr;
    analysisToggle = nullptr;
    timeAlignSlider = nullptr;
    timeAlignLabel = nullptr;
    resetButton = nullptr;
    referenceChannelComboBox = nullptr;
    referenceChannelLabel = nullptr;
    header = nullptr;
}

// Accepts a rate only if it is finite, at least 1 and leaves half of it above minimumFrequency.
// 48000 passes; 0, a NaN or 40 (half is 20, not above 20) give 44100. This keeps maximumFrequency
// greater than minimumFrequency, so the logarithmic span that makeSpectrumCurve divides by is
// never 0.
float ReferenceCancellerUI::sampleRate() const
{
    const auto rate = static_cast<float>(canceller.getInputFormat().sampleRate);
    return std::isfinite(rate) && rate >= 1.0f && rate * 0.5f > minimumFrequency ? rate : 44100.0f;
}

void ReferenceCancellerUI::updateControls()
{
    for (auto* knob : {reductionSlider.get(), ambienceSlider.get(), reverbTimeSlider.get(), timeAlignSlider.get()})
        knob->updateFromProcessor();
    kelm::effects::selectComboIndex(*referenceChannelComboBox, static_cast<int>(canceller.getParameterValue(
                                                                   ReferenceCancelling::referenceChannelIndex)));
    // The toggles are set without notification: a notified change would reach buttonClicked, which
    // would push an undo state and write the value straight back.
    analysisToggle->setToggleState(kelm::effects::isParameterOn(canceller, ReferenceCancelling::analysisModeIndex),
                                   juce::dontSendNotification);
    emphasisToggle->setToggleState(
        kelm::effects::isParameterOn(canceller, ReferenceCancelling::enableEmphasisFilterIndex),
        juce::dontSendNotification);
    differenceToggle->setToggleState(kelm::effects::isParameterOn(canceller, ReferenceCancelling::residualModeIndex),
                                     juce::dontSendNotification);
    // Without a format the display assumes the 44.1 kHz the timer does, so no axis ends at 0 Hz.
    const auto rate = sampleRate();
    minimumFrequency = 20.0f;
    maximumFrequency = rate * 0.5f;
    frequencyAxis->setRange(minimumFrequency, maximumFrequency);
    spectrumCurveEditor->setMaximumFrequency(rate);
    spectrumCurveEditor->repaint();
    // Presets, undo and A/B move the emphasis handles too.
    updateEmphasisBands();
}

// Switching the filter off only takes the handles off the display. Their settings remain in the
// processor's parameters, from which showBands places them again when the filter is switched on.
void ReferenceCancellerUI::updateEmphasisBands()
{
    if (kelm::effects::isParameterOn(canceller, ReferenceCancelling::enableEmphasisFilterIndex))
        kelm::effects::showBands(*spectrumCurveEditor, canceller, bands());
    else
        spectrumCurveEditor->clearBands();
    spectrumCurveEditor->repaint();
}

kelm::ui::Curve ReferenceCancellerUI::makeSpectrumCurve(const kelm::audio::Signal32& spectrum, juce::Colour line,
                                                        juce::Colour fill, float fs, int n, float lower,
                                                        float upper) const
{
    // The curve is created with its colours before the checks, so a rejected input still returns a
    // usable curve, just without points.
    kelm::ui::Curve curve(std::vector<juce::Point<float>>{}, line, fill, 1.5f);
    const auto channels = spectrum.getNumChannels();
    const auto bins = spectrum.getNumFrames();
    // The width n can be 0 before the editor is laid out. Writing the float checks as negated
    // comparisons also rejects a NaN, for which a plain fs <= 0 would be false.
    if (channels < 1 || bins < 1 || n < 1 || !(fs > 0.0f) || !(upper > lower))
        return curve;
    const auto span = std::log10(maximumFrequency / minimumFrequency);
    // Equal steps on a logarithmic axis are equal factors in frequency. From 20 to 22050 Hz over
    // 624 columns the factor is about 1.0113; the last column lies one step short of the maximum.
    const auto ratio = std::pow(maximumFrequency / minimumFrequency, 1.0f / static_cast<float>(n));
    auto frequency = minimumFrequency;
    int previousBin = -1;
    // Frequencies only rise, so a bin is never revisited once left, and the number of points
    // exceeds neither the columns nor the bins.
    curve.points.reserve(static_cast<std::size_t>(std::min(n, bins)));
    for (int column = 0; column < n; ++column, frequency *= ratio)
    {
        // Bins run evenly from 0 Hz (bin 0) to fs / 2 (the last bin).
        const auto exact = frequency / (fs * 0.5f) * static_cast<float>(bins - 1);
        // The clamp matters when maximumFrequency lies above fs / 2, as after a rate change that
        // updateControls has not yet followed: those columns read the last bin instead of running
        // past the buffer.
        const auto bin = std::clamp(static_cast<int>(std::lround(exact)), 0, bins - 1);
        // Low frequencies have more columns than bins. With 1025 bins at 44.1 kHz and 624 columns,
        // 20 Hz falls at 0.93, so columns 0 to 42 round to bin 1 and give one point; column 43, at
        // about 32.4 Hz, is the first on bin 2.
        if (bin == previousBin)
            continue;
        previousBin = bin;
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += spectrum.getReadPointer(c)[bin];
        // Channels are averaged as linear values and converted to dB afterwards: 1.0 and 0.0 give
        // 0.5, about -6 dB.
        const auto mean = sum / static_cast<float>(channels);
        auto level = lower;
        // The logarithm is skipped for 0 and for non-finite means, which stay at lower. A mean of
        // 0.01 is -40 dB, and in a range of -100 to 0 that becomes y = 0.6.
        if (mean != 0.0f && std::isfinite(mean))
            level = std::max(lower, 20.0f * std::log10(std::abs(mean)));
        curve.points.emplace_back(std::log10(frequency / minimumFrequency) / span, (level - lower) / (upper - lower));
    }
    return curve;
}

void ReferenceCancellerUI::timerCallback()
{
    const auto fs = sampleRate();
    // The width is read on each tick, so the number of columns follows a resize without further
    // work.
    const auto n = spectrumCurveEditor->getWidth();
    // Both getters copy under the processor's lock: never a half-replaced frame.
    const auto input = canceller.getInputMagnitude();
    if (input.getNumChannels() > 0 && input.getNumFrames() > 0)
    {
        // A line colour with alpha 0 leaves only the filled area; the transfer curve below does
        // the reverse and shows only its line. The two also differ in scale: y = 0.5 is -50 dB for
        // the input, read on the left axis, but 0 dB for the transfer function if its range is -10
        // to 10.
        spectrumCurveEditor->setCurve(spectrumCurveKey, makeSpectrumCurve(input, juce::Colour(0x00000000),
                                                                          juce::Colour(cancellerSpectrumFill), fs, n,
                                                                          minimumLevel, maximumLevel));
        spectrumCurveEditor->repaint();
    }
    const auto transfer = canceller.getFilterResponse(true);
    if (transfer.getNumChannels() > 0 && transfer.getNumFrames() > 0)
    {
        spectrumCurveEditor->setCurve(transferCurveKey,
                                      makeSpectrumCurve(transfer, juce::Colour(transferLine), juce::Colour(0x00000000),
                                                        fs, n, minimumTransferGain, maximumTransferGain));
        spectrumCurveEditor->repaint();
    }
}

void ReferenceCancellerUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
    const auto h = getHeight();
    g.setFont(juce::Font(14.0f, juce::Font::plain));
    g.setColour(juce::Colour(cancellerSpectrumFill));
    // The legend is not in the table, so its positions have to be kept in step by hand. Texts are
    // centred in boxes 30 high beside their marks: h - 166 + 15 is h - 151, the middle of the 2
    // pixel bar at h - 152.
    g.fillRect(532, h - 176, 12, 12);
    g.setColour(juce::Colour(legendBar));
    g.fillRect(532, h - 152, 12, 2);
    g.setColour(juce::Colours::white);
    g.drawText(kelm::ui::translate("Input signal"), 552, h - 186, 184, 30, juce::Justification::centredLeft, true);
    g.drawText(kelm::ui::translate("Estimated transfer function"), 552, h - 166, 184, 30,
               juce::Justification::centredLeft, true);
}

void ReferenceCancellerUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

// The parameter slider records the drag's undo step itself when the gesture begins; another here would make
// one drag two steps.
void ReferenceCancellerUI::sliderDragStarted(juce::Slider*) {}

// Empty because attachToParameter already ties the knobs to their parameters; the override has to
// exist since juce::Slider::Listener declares it pure virtual.
void ReferenceCancellerUI::sliderValueChanged(juce::Slider*) {}

void ReferenceCancellerUI::buttonClicked(juce::Button* button)
{
    // Pushed before the writes, so the undo state holds the old values.
    pushUndoState();
    // JUCE flips a toggle button before it reports the click, so this is the new state. The reset
    // button does not use it.
    const auto on = button->getToggleState() ? 1.0f : 0.0f;
    if (button == emphasisToggle.get())
    {
        kelm::effects::writeParameter(canceller, ReferenceCancelling::enableEmphasisFilterIndex, on);
        updateEmphasisBands();
    }
    else if (button == differenceToggle.get())
        kelm::effects::writeParameter(canceller, ReferenceCancelling::residualModeIndex, on);
    else if (button == analysisToggle.get())
        kelm::effects::writeParameter(canceller, ReferenceCancelling::analysisModeIndex, on);
    else if (button == resetButton.get())
        canceller.resetAdaptation();
}

void ReferenceCancellerUI::comboBoxChanged(juce::ComboBox* combo)
{
    pushUndoState();
    // JUCE returns -1 when nothing is selected, which must not reach the parameter. Otherwise the
    // item index is the value, 0 for left and 1 for right, so the order of the items filled in by
    // the constructor is part of the stored setting.
    if (combo == referenceChannelComboBox.get() && combo->getSelectedItemIndex() >= 0)
        kelm::effects::writeParameter(canceller, ReferenceCancelling::referenceChannelIndex,
                                      static_cast<float>(combo->getSelectedItemIndex()));
}

// Called repeatedly while a handle moves, so it pushes no undo state; handleDragStarted does that
// once for the whole drag.
void ReferenceCancellerUI::bandChanged(kelm::ui::EqualizerCurveEditor*, int index,
                                       kelm::ui::EqualizerCurveEditor::Band& band)
{
    if (index >= 0 && index < static_cast<int>(bands().size()))
        kelm::effects::writeBand(canceller, bands()[static_cast<std::size_t>(index)], band);
}

// Index -1 resets the four bands together, while 2, for example, resets only the third. The
// handles are then placed again from the parameters.
void ReferenceCancellerUI::bandDoubleClicked(kelm::ui::EqualizerCurveEditor*, int index)
{
    for (int band = 0; band < static_cast<int>(bands().size()); ++band)
        if (index == band || index == -1)
            kelm::effects::resetBand(canceller, bands()[static_cast<std::size_t>(band)]);
    updateEmphasisBands();
}

void ReferenceCancellerUI::handleDragStarted(kelm::ui::CurveEditor*, int, kelm::ui::CurveEditor::Handle&)
{
    pushUndoState();
}

void ReferenceCancellerUI::headerMenuItemSelected(int) {}
