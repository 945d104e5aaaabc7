/*
 * Ties the hum remover's parameters and live analysis to knobs, switches and a graph. Button
 * clicks and drags of the frequency handle write parameters to the processor, while a timer
 * fetches the spectrum and the harmonics back from it. The handles are rebuilt from the
 * processor's values, not from the knobs, so a parameter must be written before updateHandles is
 * called. The axis, grid, handles and spectrum share minFrequency and maxFrequency; whoever
 * changes these must also set the horizontal axis' range, or the drawing and its scale disagree.
 */
#include "processor_ui/restoration/SilvaneUI.h"

#include "core/ValueMapping.h"
#include "processor_ui/restoration/EditorSupport.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "processor_ui/restoration/SpectrumCurve.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
namespace
{
const juce::Colour setFrequencyColour(0xffeeac18);
const juce::Colour activeHarmonicColour(0xff008000);
const juce::Colour inactiveHarmonicColour(0xffff0000);
// Harmonic i uses id i + 1, so id 0 stays free for the one handle that can change a parameter.
constexpr int setFrequencyHandle = 0;
} // namespace

const ui::ChildTable<SilvaneUI>& SilvaneUI::table()
{
    using namespace ui::layout;
    using E = SilvaneUI;
    // Built at the first call and shared by all editors, which works because the rows hold member
    // pointers and not components. The constructor creates the children from it and resized places
    // them from it. Two names mislead: detectionLabel captions the sensitivity knob and
    // reductionLabel the harmonics knob.
    static const ui::ChildTable<SilvaneUI> rows{
        {&E::residualToggle,
         "residualToggle",
         "Listen to removed signal",
         {392, H - 38, 272, 24},
         {.tooltip = "Listen to the signal that was removed during the restoration process (residual signal)."}},
        {&E::spectrumAxis, "spectrumAxis", nullptr, {8, 48, 48, H - 216}},
        {&E::horizontalAxis, "horizontalAxis", nullptr, {40, H - 184, W - 48, 40}},
        {&E::frequencySlider,
         "frequencySlider",
         nullptr,
         {8, H - 104, 88, 84},
         {.tooltip = "The fundamental frequency of the hum"}},
        {&E::frequencyLabel, "frequencyLabel", "Frequency\n(Hz)", {8, H - 136, 88, 28}, restoration::captionOptions},
        {&E::spectrumCurveEditor, "spectrumCurveEditor", nullptr, {56, 64, W - 80, H - 248}},
        {&E::sensitivitySlider,
         "sensitivitySlider",
         nullptr,
         {104, H - 104, 88, 84},
         {.tooltip = "The sensitivity of the hum signal detection in percent."}},
        {&E::detectionLabel, "detectionLabel", "Sensitiviy\n(%)", {104, H - 136, 88, 28}, restoration::captionOptions},
        {&E::harmonicsSlider,
         "harmonicsSlider",
         nullptr,
         {296, H - 104, 88, 84},
         {.tooltip = "The number of harmonics to remove"}},
        {&E::reductionLabel,
         "reductionLabel",
         "Number of\nharmonics",
         {296, H - 136, 88, 28},
         restoration::captionOptions},
        {&E::oddHarmonicsToggle,
         "oddHarmonicsToggle",
         "Only odd harmonics",
         {392, H - 128, 272, 64},
         {.tooltip = "Enable this if you want to process only odd harmonics and leave even harmonics unprocessed. "
                     "Hum signals that are symmetrical around zero will contain only odd harmonics."}},
        {&E::adaptivitySlider,
         "adaptivitySlider",
         nullptr,
         {200, H - 104, 88, 84},
         {.tooltip = "The maximum change rate of the fundamental frequency"}},
        {&E::adaptivityLabel,
         "adaptivityLabel",
         "Adaptivity\n(Hz/s)",
         {200, H - 136, 88, 28},
         restoration::captionOptions},
        {&E::aggressiveToggle,
         "aggressiveToggle",
         "Aggressive hum removal",
         {392, H - 60, 272, 24},
         {.tooltip = "Notch filters are used in the aggressive mode. These affect the wanted signal, but can be "
                     "useful for severely damaged recordings."}},
        {&E::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

SilvaneUI::SilvaneUI(SilvaneProcessor& processor) : ProcessorUI(processor), silvane(processor)
{
    // Must come first, as everything below dereferences these children.
    ui::buildChildren(*this, table());
    for (auto* label : {frequencyLabel.get(), detectionLabel.get(), reductionLabel.get(), adaptivityLabel.get()})
        restoration::configureCaption(*label);
    for (auto* knob : {frequencySlider.get(), sensitivitySlider.get(), harmonicsSlider.get(), adaptivitySlider.get()})
        restoration::configureSlider(*knob, juce::Slider::RotaryVerticalDrag, 60);
    // A skew below 1 gives low values more of the knob's travel: the middle of the range sits at
    // 0.5^0.8, about 57 %. The adaptivity knob is left out.
    for (auto* knob : {frequencySlider.get(), sensitivitySlider.get(), harmonicsSlider.get()})
        knob->setSkewFactor(0.8, false);

    // Calls resized at once, which lays out the children and computes a first grid. That grid can
    // already use the frequency limits, because their member initialisers hold the same values as
    // the next two lines.
    setSize(editorWidth, editorHeight);
    minFrequency = 40.0f;
    maxFrequency = 2000.0f;

    spectrumAxis->setRange(minLevel, maxLevel);
    spectrumAxis->setTitle(ui::translate("Spectral level (dB)"));
    horizontalAxis->setOrientation(ui::Axis::Below);
    horizontalAxis->setValueMapping(makeLogarithmicValueMapping());
    horizontalAxis->setRange(minFrequency, maxFrequency);
    horizontalAxis->setTitle(ui::translate("Frequency (Hz)"));
    spectrumCurveEditor->setHorizontalAxis(horizontalAxis.get());
    spectrumCurveEditor->setVerticalAxis(spectrumAxis.get());
    // Runs after the axes have their ranges, so the grid now gets its final level ticks, and
    // before addListener, so filling the graph cannot come back through handleMoved.
    updateControls();
    spectrumCurveEditor->addListener(this);
    header->setProcessorUI(this);
    startTimer(timerPeriodMs);
}

SilvaneUI::~SilvaneUI()
{
    // The timer and the listener are detached while the children still exist; members are
    // destroyed only after this body.
    stopTimer();
    spectrumCurveEditor->removeListener(this);
}

double SilvaneUI::getSampleRate() const
{
    return silvane.getInputFormat().sampleRate;
}

// Maps the logarithmic scale to 0 ... 1: 40 Hz gives 0, 2000 Hz gives 1 and 200 Hz gives log10(5)
// / log10(50), about 0.41. Frequencies outside the limits fall outside 0 ... 1 and are not
// clamped; the frequency must be above 0 for a finite result.
float SilvaneUI::frequencyToPosition(float frequency) const
{
    return std::log10(frequency / minFrequency) / std::log10(maxFrequency / minFrequency);
}

// The inverse of frequencyToPosition: 0.5 gives 40 * sqrt(50), about 283 Hz. It does not clamp, so
// handleMoved has to.
float SilvaneUI::positionToFrequency(float position) const
{
    return minFrequency * std::pow(10.0f, position * std::log10(maxFrequency / minFrequency));
}

void SilvaneUI::updateGrid(double sampleRate)
{
    frequencyGrid.clear();
    const double nyquist = sampleRate * 0.5;
    // Also covers a sample rate of 0, where the frequency lines vanish but the level lines below
    // are still set.
    if (nyquist > 30.0)
    {
        double frequency = 30.0;
        double step = 10.0;
        do
        {
            // Lines up to the Nyquist frequency are stored even where the scale does not reach: 30
            // Hz lands at about -0.07, and those above 2000 Hz land beyond 1.
            frequencyGrid.push_back(frequencyToPosition(static_cast<float>(frequency)));
            // The step grows once a full decade is reached: at 100 it becomes 100, so 200 follows,
            // and at 1000 it becomes 1000. At 48 kHz the last line is 20000 Hz, since 30000
            // exceeds 24000.
            if (frequency >= 10.0 * step)
                step *= 10.0;
            frequency += step;
        } while (frequency < nyquist);
    }
    // The ticks are refreshed before their positions are read, so the horizontal lines match the
    // axis.
    spectrumAxis->updateTicks();
    spectrumCurveEditor->setGridLines(spectrumAxis->getTickPositions(), frequencyGrid);
}

void SilvaneUI::updateHandles()
{
    // Starting from none removes the lines of harmonics that have gone since the last call.
    spectrumCurveEditor->clearHandles();
    const auto frequency = getProcessor()->getParameterValue(Dehummer::fundamentalFrequencyIndex);
    spectrumCurveEditor->setHandle(setFrequencyHandle, {frequencyToPosition(frequency),
                                                        1.0f,
                                                        20.0f,
                                                        3,
                                                        0,
                                                        ui::CurveEditor::Handle::VerticalGuide,
                                                        setFrequencyColour,
                                                        {}});
    const auto harmonics = silvane.getHarmonics();
    for (std::size_t i = 0; i < harmonics.size(); ++i)
        spectrumCurveEditor->setHandle(static_cast<int>(i) + 1,
                                       {frequencyToPosition(harmonics[i].frequency),
                                        1.0f,
                                        20.0f,
                                        0,
                                        0,
                                        ui::CurveEditor::Handle::VerticalGuide,
                                        harmonics[i].active ? activeHarmonicColour : inactiveHarmonicColour,
                                        {}});
    spectrumCurveEditor->repaint();
}

void SilvaneUI::resized()
{
    ProcessorUI::resized();
    ui::layoutChildren(*this, table());
    // Follows the layout, so the ticks are taken with the axis at its new bounds.
    updateGrid(getSampleRate());
}

void SilvaneUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void SilvaneUI::updateControls()
{
    auto& processor = *getProcessor();
    restoration::bindSlider(*frequencySlider, processor, Dehummer::fundamentalFrequencyIndex);
    restoration::bindSlider(*sensitivitySlider, processor, Dehummer::sensitivityIndex);
    restoration::bindSlider(*adaptivitySlider, processor, Dehummer::adaptivityIndex);
    restoration::bindSlider(*harmonicsSlider, processor, Dehummer::numberOfHarmonicsIndex);
    const auto isOn = [&processor](int index) { return processor.getParameterValue(index) > 0.5f; };
    // Without dontSendNotification, showing a state would run buttonClicked, which pushes an undo
    // state and writes the parameter again.
    oddHarmonicsToggle->setToggleState(isOn(Dehummer::onlyOddHarmonicsIndex), juce::dontSendNotification);
    aggressiveToggle->setToggleState(isOn(Dehummer::aggressiveModeIndex), juce::dontSendNotification);
    residualToggle->setToggleState(isOn(Dehummer::residualModeIndex), juce::dontSendNotification);
    sensitivitySlider->setEnabled(!isOn(Dehummer::aggressiveModeIndex));
    // A format change refreshes the editor too: an editor opened before the first format gets its grid here.
    updateGrid(getSampleRate());
    updateHandles();
}

void SilvaneUI::timerCallback()
{
    const double sampleRate = getSampleRate();
    const auto spectrum = silvane.getSpectrum();
    if (!spectrum.isEmpty())
    {
        // The width in pixels of the 0 ... 1 range, so the curve gets one column per pixel. The
        // minimum of 1 covers a graph that has no width yet.
        const int columns =
            std::max(1, static_cast<int>(spectrumCurveEditor->xToPixel(1.0f) - spectrumCurveEditor->xToPixel(0.0f)));
        // The outline is fully transparent, so only the fill shows. With an empty spectrum this
        // block is skipped and the last curve stays.
        spectrumCurveEditor->setCurve(0, createSpectrumCurve(spectrum, juce::Colour(0x00000000), spectrumFillColour,
                                                             sampleRate, columns, minFrequency, maxFrequency, minLevel,
                                                             maxLevel));
        spectrumCurveEditor->repaint();
    }
    // Done on every tick because the harmonics can change while no parameter does.
    updateHandles();
}

void SilvaneUI::buttonClicked(juce::Button* button)
{
    // Comes before the write, so the saved state still holds the old setting. The button itself
    // has already toggled, so getToggleState returns the new one.
    pushUndoState();
    auto& processor = *getProcessor();
    const float value = button->getToggleState() ? 1.0f : 0.0f;
    if (button == residualToggle.get())
        processor.setParameterValue(Dehummer::residualModeIndex, value, nullptr, true);
    else if (button == oddHarmonicsToggle.get())
        processor.setParameterValue(Dehummer::onlyOddHarmonicsIndex, value, nullptr, true);
    else if (button == aggressiveToggle.get())
    {
        processor.setParameterValue(Dehummer::aggressiveModeIndex, value, nullptr, true);
        sensitivitySlider->setEnabled(!aggressiveToggle->getToggleState());
    }
}

void SilvaneUI::sliderValueChanged(juce::Slider*)
{
    // Moves the triangle at once instead of at the next timer tick.
    updateHandles();
}

void SilvaneUI::handleDragStarted(ui::CurveEditor*, int id, ui::CurveEditor::Handle&)
{
    // One undo state covers the whole drag, as handleMoved pushes none.
    if (id == setFrequencyHandle)
        pushUndoState();
}

void SilvaneUI::handleMoved(ui::CurveEditor*, int id, ui::CurveEditor::Handle& handle)
{
    if (id != setFrequencyHandle)
        return;
    // Pins the handle to the top edge, so it moves only sideways.
    handle.y = 1.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
    auto& processor = *getProcessor();
    processor.getParameterRange(Dehummer::fundamentalFrequencyIndex, &minimum, &maximum);
    float frequency = positionToFrequency(handle.x);
    // An extreme position can overflow to infinity, and std::clamp would let NaN through, so
    // non-finite results become the minimum. If the range ended at 100 Hz, a drag to 0.5 (283 Hz)
    // would give 100 Hz.
    frequency = std::isfinite(frequency) ? std::clamp(frequency, minimum, maximum) : minimum;
    frequencySlider->setValue(frequency, juce::dontSendNotification);
    // The value is read back from the slider because the slider may round it to its interval;
    // processor, knob and handle then agree.
    processor.setParameterValue(Dehummer::fundamentalFrequencyIndex, static_cast<float>(frequencySlider->getValue()),
                                this, true);
    // Puts the handle where the accepted value lies: in the 100 Hz case it returns from 0.5 to
    // about 0.23.
    handle.x = frequencyToPosition(static_cast<float>(frequencySlider->getValue()));
}

void SilvaneUI::parameterChanged(int index, float value, const void* source)
{
    // A knob already shows the value it wrote, so its own writes stop here. Handle drags pass the
    // editor as source, not a knob, and go on to the base class.
    if (!restoration::isOwnSliderWrite(
            {frequencySlider.get(), sensitivitySlider.get(), adaptivitySlider.get(), harmonicsSlider.get()}, source))
        ProcessorUI::parameterChanged(index, value, source);
}
} // namespace kelm::audio
