/*
 * Provides a four-band dynamics processor's id and editor, and draws and edits its crossovers on a
 * logarithmic frequency plot. Parameters are the source of truth: a handle drag writes a
 * parameter, then updateControls() rebuilds curves, handles and band strips from the processor.
 * Horizontal positions are fractions from 0 to 1, converted by positionToFrequency() and
 * frequencyToPosition(), which must stay inverses. A timer refreshes the strips' histories and the
 * spectrum, while format changes are posted to the message thread before they touch a widget. The
 * selected crossover is the only editing state kept in the editor, and it decides where the two
 * slope handles appear.
 */
#include "processor_ui/effects/MultibandDynamicsProcessor.h"

#include "core/ValueMapping.h"
#include "dsp/signals/SignalOperations.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelm::audio
{
Guid MultibandDynamicsProcessor::classId()
{
    return Guid::fromString("{6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}");
}

MultibandDynamicsProcessor::MultibandDynamicsProcessor()
{
    initialise(*this);
}

MultibandDynamicsProcessor::~MultibandDynamicsProcessor() = default;

ProcessorUI* MultibandDynamicsProcessor::createEditor()
{
    return new MultibandDynamicsUI(*this);
}
} // namespace kelm::audio

using Handle = kelm::ui::CurveEditor::Handle;

namespace
{
// Each crossover has one frequency and one slope in consecutive parameters: crossover c uses 24 +
// c and 27 + c, so crossover 2 uses 26 and 29.
constexpr int crossoverFrequencyIndex = 24;
constexpr int crossoverSlopeIndex = 27;
constexpr int inputLevelIndex = 30;
constexpr int outputLevelIndex = 31;
constexpr int crossoverCount = 3;
constexpr float lowestFrequency = 20.0f;
constexpr float steepestSlope = 48.0f;
/** Column starts (lowest band first) and width, as fractions of the editor's width. */
constexpr float columnStarts[4] = {0.0176f, 0.2627f, 0.5078f, 0.7529f};
// The columns must not overlap: at a width of 1024 they start at 18, 269, 520 and 771 and are 236
// wide, which leaves gaps of 15.
constexpr float columnWidth = 0.2305f;
constexpr juce::uint32 selectedColour = 0xffeeac18;
constexpr juce::uint32 unselectedColour = 0xff808080;
constexpr juce::uint32 spectrumFill = 0x7fffffff;
/** Where a spectrum value of 0 is drawn: below the plot rather than at minus infinity. */
constexpr float silentSpectrumDb = -200.0f;

int nearest(float fraction, int width)
{
    return static_cast<int>(std::lround(fraction * static_cast<float>(width)));
}

// Half the sample rate, for example 24000 for 48 kHz. The fallback matters because a rate of 0
// would make the logarithms in the position conversions infinite.
float nyquistOf(const kelm::audio::AudioFormat& format)
{
    return format.sampleRate > 0.0 ? static_cast<float>(format.sampleRate / 2.0) : 20000.0f;
}
} // namespace

const kelm::ui::ChildTable<MultibandDynamicsUI>& MultibandDynamicsUI::table()
{
    using namespace kelm::ui::layout;
    using UI = MultibandDynamicsUI;
    static const auto centred = kelm::effects::labelOptions();
    // The axes are fitted around filterEditor, so they must change together. At 1024 by 656 the
    // plot covers x 56 to 808 and y 56 to 152; the side axes touch it at 56 and 808, the frequency
    // axis starts at 152, and each axis runs 16 past both ends of the plot. Rows marked
    // placedByScreen get their bounds in resized().
    static const kelm::ui::ChildTable<MultibandDynamicsUI> rows{
        {&UI::levelAxis, "levelAxis", nullptr, {W - 216, 40, 48, H - 528}},
        {&UI::frequencyAxis, "frequencyAxis", nullptr, {40, H - 504, W - 240, 40}},
        {&UI::highBandGroup, "bandGroup2", "High Band", kelm::ui::placedByScreen},
        {&UI::highMidBandGroup, "bandGroup2", "High Mid Band", kelm::ui::placedByScreen},
        {&UI::lowMidBandGroup, "bandGroup2", "Low Mid Band", kelm::ui::placedByScreen},
        {&UI::lowBandGroup, "bandGroup1", "Low Band", kelm::ui::placedByScreen},
        {&UI::outputLevelLabel, "outputLevelLabel", "Output\nlevel (dB)", {W - 88, 44, 80, 32}, centred},
        {&UI::outputLevelSlider, "outputLevelSlider", nullptr, {W - 88, 72, 80, H - 536}},
        {&UI::filterEditor, "filterEditor", nullptr, {56, 56, W - 272, H - 560}},
        {&UI::filterGainAxis, "filterGainAxis", nullptr, {8, 40, 48, H - 528}},
        {&UI::bandStrip0, "bandStrip0", nullptr, kelm::ui::placedByScreen},
        {&UI::bandStrip1, "bandStrip1", nullptr, kelm::ui::placedByScreen},
        {&UI::bandStrip2, "bandStrip2", nullptr, kelm::ui::placedByScreen},
        {&UI::bandStrip3, "bandStrip3", nullptr, kelm::ui::placedByScreen},
        {&UI::header, "header", nullptr, {0, 0, W, 48}},
        {&UI::inputLevelLabel, "inputLevelLabel", "Input\nlevel (dB)", {W - 168, 44, 80, 32}, centred},
        {&UI::inputLevelSlider, "inputLevelSlider", nullptr, {W - 168, 72, 80, H - 536}},
    };
    return rows;
}

juce::Colour MultibandDynamicsUI::bandColour(int band)
{
    // Dividing by 4 rather than 3 keeps the last band at hue 0.75; a hue of 1 would be the same
    // red as band 0.
    return juce::Colour::fromHSV(static_cast<float>(band) / 4.0f, 0.5f, 0.8f, 1.0f);
}

float MultibandDynamicsUI::positionToFrequency(float x) const
{
    const auto nyquist = nyquistOf(multiband.getInputFormat());
    // Equal steps in x multiply the frequency by equal factors. With a Nyquist frequency of 24000,
    // x = 0.5 gives 20 * sqrt(1200), about 693 Hz.
    return lowestFrequency * std::pow(10.0f, x * std::log10(nyquist / lowestFrequency));
}

float MultibandDynamicsUI::frequencyToPosition(float frequency) const
{
    const auto nyquist = nyquistOf(multiband.getInputFormat());
    // Written as a negated comparison so that NaN also lands at 0, along with frequencies whose
    // logarithm would be negative or infinite.
    if (!(frequency > lowestFrequency))
        return 0.0f;
    // There is no upper clamp: a frequency above Nyquist gives a position beyond 1.
    return std::log10(frequency / lowestFrequency) / std::log10(nyquist / lowestFrequency);
}

MultibandDynamicsUI::MultibandDynamicsUI(kelm::audio::MultibandDynamicsProcessor& processor)
    : ProcessorUI(processor), multiband(processor)
{
    // The strips take constructor arguments, so they are made before the builder names and adds them.
    bandStrip0 = std::make_unique<DynamicsBandControls>(*this, processor, 0);
    bandStrip1 = std::make_unique<DynamicsBandControls>(*this, processor, 1);
    bandStrip2 = std::make_unique<DynamicsBandControls>(*this, processor, 2);
    bandStrip3 = std::make_unique<DynamicsBandControls>(*this, processor, 3);
    // Fills the remaining child pointers, which everything below dereferences.
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* fader : {inputLevelSlider.get(), outputLevelSlider.get()})
        kelm::effects::styleFader(*fader, 48);

    frequencyAxis->setOrientation(kelm::ui::Axis::Below);
    // The mapping and the range starting at lowestFrequency must agree with positionToFrequency(),
    // or the ticks would not line up with the curves and handles.
    frequencyAxis->setValueMapping(kelm::makeLogarithmicValueMapping());
    frequencyAxis->setRange(lowestFrequency, nyquistOf(processor.getInputFormat()));
    frequencyAxis->setTitle(kelm::ui::translate("Frequency (Hz)"));
    filterGainAxis->setOrientation(kelm::ui::Axis::Left);
    // These limits mirror the scaling in updateBandResponseCurves(), just as levelAxis mirrors the
    // scaling in timerCallback().
    filterGainAxis->setRange(-responseRange, responseRange);
    filterGainAxis->setTitle(kelm::ui::translate("Filter response (dB)"));
    levelAxis->setOrientation(kelm::ui::Axis::Right);
    levelAxis->setRange(spectrumFloor, 0.0);
    levelAxis->setTitle(kelm::ui::translate("Spectral level (dB)"));
    // Triggers resized(), which reads tick positions from the axes and computes the response
    // curves, so the axes are set up before it.
    setSize(designWidth, designHeight);

    inputLevelSlider->attachToParameter(processor, inputLevelIndex);
    outputLevelSlider->attachToParameter(processor, outputLevelIndex);
    header->setProcessorUI(this);
    header->showPresetControls(120);
    filterEditor->addListener(this);
    const std::pair<juce::GroupComponent*, int> groups[] = {
        {lowBandGroup.get(), 0}, {lowMidBandGroup.get(), 1}, {highMidBandGroup.get(), 2}, {highBandGroup.get(), 3}};
    for (const auto& [group, band] : groups)
    {
        group->setTextLabelPosition(juce::Justification::left);
        group->setColour(juce::GroupComponent::textColourId, bandColour(band));
    }
    updateControls();
    // A 20 ms interval asks for up to 50 refreshes a second.
    startTimer(20);
}

MultibandDynamicsUI::~MultibandDynamicsUI()
{
    // The timer and the listener go first: timerCallback() uses the strips and the plot, and
    // removeListener() needs filterEditor still alive.
    stopTimer();
    filterEditor->removeListener(this);
    levelAxis = nullptr;
    frequencyAxis = nullptr;
    highBandGroup = nullptr;
    highMidBandGroup = nullptr;
    lowMidBandGroup = nullptr;
    lowBandGroup = nullptr;
    outputLevelLabel = nullptr;
    outputLevelSlider = nullptr;
    filterEditor = nullptr;
    filterGainAxis = nullptr;
    bandStrip0 = nullptr;
    bandStrip1 = nullptr;
    bandStrip2 = nullptr;
    bandStrip3 = nullptr;
    header = nullptr;
    inputLevelLabel = nullptr;
    inputLevelSlider = nullptr;
}

void MultibandDynamicsUI::updateControls()
{
    inputLevelSlider->updateFromProcessor();
    outputLevelSlider->updateFromProcessor();
    updateBandResponseCurves();
    updateCrossoverHandles();
    for (auto* strip : {bandStrip0.get(), bandStrip1.get(), bandStrip2.get(), bandStrip3.get()})
        strip->updateControls();
}

void MultibandDynamicsUI::updateBandResponseCurves()
{
    // One point is computed per pixel of plot width, so widths below 2 are skipped. Point i is at
    // i / count, so the last one stays just below Nyquist.
    const auto count = filterEditor->getWidth();
    if (count >= 2)
    {
        std::vector<float> frequencies(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            frequencies[static_cast<size_t>(i)] =
                positionToFrequency(static_cast<float>(i) / static_cast<float>(count));
        for (int band = 0; band < 4; ++band)
        {
            const auto response = multiband.getBandResponse(band, frequencies);
            std::vector<float> values;
            // An empty response leaves values empty, and the empty curve then replaces the band's
            // previous one.
            if (response.getNumChannels() > 0)
            {
                const auto decibels = kelm::audio::gainToDecibels(response);
                const auto* row = decibels.getReadPointer(0);
                values.resize(static_cast<size_t>(decibels.getNumFrames()));
                // Maps -15..15 dB onto 0..1: 0 dB gives (0 + 15) / 30 = 0.5, and -30 dB is clamped
                // to 0.
                for (size_t i = 0; i < values.size(); ++i)
                    values[i] = std::clamp((row[i] + responseRange) / (2.0f * responseRange), 0.0f, 1.0f);
            }
            // Bands take curve keys 1 to 4, as key 0 belongs to the spectrum.
            filterEditor->setCurve(band + 1, kelm::ui::Curve(values, bandColour(band)));
        }
    }
    filterEditor->repaint();
}

void MultibandDynamicsUI::updateCrossoverHandles()
{
    for (int c = 0; c < crossoverCount; ++c)
    {
        // Handles are rebuilt from the parameters on each call, so a value changed elsewhere moves
        // its handle too.
        const auto x = frequencyToPosition(multiband.getParameterValue(crossoverFrequencyIndex + c));
        const juce::Colour colour(c == selectedCrossover ? selectedColour : unselectedColour);
        filterEditor->setHandle(c, Handle(x, 0.0f, 36.0f, 3, 2, Handle::VerticalGuide, colour, {}));
    }
    // With no valid selection the slope handles have no crossover to refer to and are removed.
    if (selectedCrossover < 0 || selectedCrossover >= crossoverCount)
    {
        filterEditor->removeHandle(lowerSlopeKey);
        filterEditor->removeHandle(upperSlopeKey);
    }
    else
    {
        const auto frequency = multiband.getParameterValue(crossoverFrequencyIndex + selectedCrossover);
        const auto slope = multiband.getParameterValue(crossoverSlopeIndex + selectedCrossover);
        // The frequency ratio at which a slope in dB per octave amounts to half the response
        // range, 7.5 dB. A slope of 7.5 gives k = 2, one octave; 24 gives about 1.242, which puts
        // the handles of a 1000 Hz crossover near 805 and 1242 Hz. handleMoved() inverts this
        // formula.
        const auto k = std::pow(2.0f, (responseRange / 2.0f) / slope);
        const juce::Colour colour(selectedColour);
        filterEditor->setHandle(lowerSlopeKey,
                                Handle(frequencyToPosition(frequency / k), 0.5f, 18.0f, 4, 1, 0, colour, {}));
        filterEditor->setHandle(upperSlopeKey,
                                Handle(frequencyToPosition(frequency * k), 0.5f, 18.0f, 4, 3, 0, colour, {}));
    }
    filterEditor->repaint();
}

void MultibandDynamicsUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    const auto width = getWidth();
    // The bottom edge of the frequency axis, H - 504 + 40. The groups start there and end 8 above
    // the editor's bottom; the strips start 16 lower, inside their group, and end 8 before it
    // does.
    const auto top = getHeight() - 464;
    juce::GroupComponent* groups[] = {lowBandGroup.get(), lowMidBandGroup.get(), highMidBandGroup.get(),
                                      highBandGroup.get()};
    DynamicsBandControls* strips[] = {bandStrip0.get(), bandStrip1.get(), bandStrip2.get(), bandStrip3.get()};
    for (int band = 0; band < 4; ++band)
    {
        const auto x = nearest(columnStarts[band], width);
        const auto columnWide = nearest(columnWidth, width);
        groups[band]->setBounds(x, top, columnWide, 456);
        strips[band]->setBounds(x + 4, getHeight() - 448, columnWide - 4, 432);
    }
    // Done after layoutChildren(), so the ticks are read from axes that already have their new
    // bounds.
    filterEditor->setGridLines(levelAxis->getTickPositions(), frequencyAxis->getTickPositions());
    // The curves hold one point per pixel and must be recomputed for a new width; handle positions
    // are fractions and stay valid.
    updateBandResponseCurves();
}

void MultibandDynamicsUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void MultibandDynamicsUI::timerCallback()
{
    // Comes before the early return below, so the histories advance even while there is no
    // spectrum.
    for (auto* strip : {bandStrip0.get(), bandStrip1.get(), bandStrip2.get(), bandStrip3.get()})
        strip->updateHistoryCurves();
    const auto spectrum = multiband.getSpectrum(static_cast<unsigned>(std::max(0, filterEditor->getWidth())));
    // Leaves the last spectrum curve in place.
    if (spectrum.getNumChannels() == 0 || spectrum.getNumFrames() == 0)
        return;
    const auto* row = spectrum.getReadPointer(0);
    std::vector<float> values(static_cast<size_t>(spectrum.getNumFrames()));
    for (size_t i = 0; i < values.size(); ++i)
    {
        // An amplitude of 0.1 is -20 dB and is drawn at (-20 + 100) / 100 = 0.8. Zero becomes -200
        // dB and so -1, and the test also keeps log10 away from it.
        const auto level = row[i] > 0.0f ? 20.0f * std::log10(row[i]) : silentSpectrumDb;
        values[i] = (std::max(level, silentSpectrumDb) - spectrumFloor) / -spectrumFloor;
    }
    filterEditor->setCurve(spectrumKey, kelm::ui::Curve(values, juce::Colour(0x00000000), juce::Colour(spectrumFill)));
    filterEditor->repaint();
}

void MultibandDynamicsUI::formatChanged(const kelm::audio::AudioFormat&, const kelm::audio::AudioFormat&)
{
    // Neither argument is carried over: followOutputFormat() asks the processor for its format
    // when it runs, so a delayed call sees the format current at that time.
    relay.post([this] { followOutputFormat(); });
}

void MultibandDynamicsUI::followOutputFormat()
{
    const auto format = multiband.getOutputFormat();
    for (auto* strip : {bandStrip0.get(), bandStrip1.get(), bandStrip2.get(), bandStrip3.get()})
        strip->prepareMeters(format);
    frequencyAxis->setRange(lowestFrequency, nyquistOf(format));
    frequencyAxis->repaint();
}

// The parameter slider records the drag's undo step itself when the gesture begins.
void MultibandDynamicsUI::sliderDragStarted(juce::Slider*) {}

void MultibandDynamicsUI::sliderValueChanged(juce::Slider*) {}

void MultibandDynamicsUI::handleDragStarted(kelm::ui::CurveEditor*, int, Handle&)
{
    // Saved once when the drag starts, so the many writes handleMoved() makes during it share one
    // undo step.
    pushUndoState();
}

void MultibandDynamicsUI::handleSelected(kelm::ui::CurveEditor*, int key)
{
    // The slope handles' keys are ignored: storing one would make the selection invalid, and
    // updateCrossoverHandles() would remove the very handle just picked. A negative key passes and
    // clears the selection.
    if (key >= crossoverCount)
        return;
    selectedCrossover = key;
    updateCrossoverHandles();
}

void MultibandDynamicsUI::handleMoved(kelm::ui::CurveEditor* editor, int key, Handle& handle)
{
    if (key >= 0 && key < crossoverCount)
    {
        // Pins the handle vertically, so only the horizontal movement counts.
        handle.y = 0.0f;
        kelm::effects::writeParameter(multiband, crossoverFrequencyIndex + key, positionToFrequency(handle.x));
    }
    else if ((key == upperSlopeKey || key == lowerSlopeKey) && selectedCrossover >= 0)
    {
        handle.y = 0.5f;
        const auto crossover = multiband.getParameterValue(crossoverFrequencyIndex + selectedCrossover);
        const auto target = positionToFrequency(handle.x);
        // How far the handle lies from the crossover on its own side, above 1 for both handles.
        // Dragging one across the crossover gives a ratio below 1, treated like the crossover
        // itself. A ratio of 2 yields a slope of 7.5, matching k in updateCrossoverHandles().
        const auto ratio = key == upperSlopeKey ? target / crossover : crossover / target;
        // On the crossover (ratio 1) the slope would be infinite: the steepest one stands for it. A crossover at
        // 0 Hz gives an infinite ratio and so the shallowest slope, which the parameter's range applies.
        const auto slope = std::isfinite(ratio) && ratio > 1.0f
                               ? (std::log(2.0f) * responseRange) / (2.0f * std::log(ratio))
                               : (std::isfinite(ratio) ? steepestSlope : 0.0f);
        // The formula grows without bound near the crossover, so ratios below about 1.114 are
        // capped at 48.
        kelm::effects::writeParameter(multiband, crossoverSlopeIndex + selectedCrossover,
                                      std::min(slope, steepestSlope));
    }
    // Rebuilds the handles from the stored parameters, which also moves the opposite slope handle
    // to its mirrored place.
    updateControls();
    // Hands the rebuilt handle back to the caller, so the dragged one shows the stored value
    // rather than the raw mouse position. The key is checked first because the rebuild can remove
    // handles.
    handle = editor->hasHandle(key) ? editor->getHandle(key) : Handle{};
}
