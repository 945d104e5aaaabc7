/*
 * Builds the dereverberation editor from one child table and keeps it in step with the processor.
 * State flows in two ways: updateControls copies parameters into the controls, axes and filter
 * display, while timerCallback polls the processor for fresh curves. User actions go back through
 * buttonClicked, handleMoved and bandChanged as parameter writes. The early-reflection mode read
 * by getMode decides which display is active, so axes, curves and handles have to switch together.
 * updateControls must run before curves are drawn, because it sets maxFrequency, which the
 * logarithmic mappings share.
 */
#include "processor_ui/restoration/DeRoomcastUI.h"

#include "KelmProcessorResources.h"
#include "core/ValueMapping.h"
#include "processor_ui/restoration/DeRoomcastProcessor.h"
#include "processor_ui/restoration/EditorSupport.h"
#include "processor_ui/restoration/EmphasisBands.h"
#include "processor_ui/restoration/SpectrumCurve.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelm::audio
{
namespace
{
constexpr ui::ChildOptions centredCaption{13.0f, juce::Font::plain, juce::Justification::centred};
constexpr ui::ChildOptions leftCaption{13.0f, juce::Font::plain, juce::Justification::centredLeft};
// Alpha 0x60 is 96/255, about 38 percent, so the input and output areas stay visible where they
// overlap. The legend in paint repeats the same RGB values with its own alpha.
const juce::Colour inputFill(0x60bbac60);
const juce::Colour outputFill(0x60a0a0a0);
const juce::Colour reverbLine(0xffeeac18);
const juce::Colour filterColour(0xffb0c4de);
const juce::Colour filterFill(0x33b0c4de);
/** Floor of the levels drawn in dB, so a zero never gives an infinite point. */
constexpr float levelFloor = 1.0e-6f;
// Both glyphs are private-use code points, so they show as icons only in a font that maps them.
constexpr juce::juce_wchar powerGlyph = 0xF011;
constexpr juce::juce_wchar eyeGlyph = 0xF06E;

// Takes the absolute value and floors it before the logarithm. A magnitude of 0.1 gives -20 dB,
// and zero gives 20 * log10(1e-6) = -120 dB instead of minus infinity.
float toDb(float magnitude)
{
    return 20.0f * std::log10(std::max(std::abs(magnitude), levelFloor));
}
} // namespace

// One table serves two steps: the constructor builds the children from it and resized places them
// from it, so a new control needs a member and a row here.
const ui::ChildTable<DeRoomcastUI>& DeRoomcastUI::table()
{
    using namespace ui::layout;
    using E = DeRoomcastUI;
    // Function-local static: the rows are built on the first call and then shared by every editor
    // instance.
    static const ui::ChildTable<DeRoomcastUI> rows{
        {&E::outputReverbGroup, "outputReverbGroup", "Output reverb settings", {240, H - 168, 208, 160}},
        {&E::sourceReverbGroup, "sourceReverbGroup", "Source reverb settings", {12, H - 168, 216, 160}},
        {&E::outputDryLevelSlider,
         "Output dry level",
         nullptr,
         {258, H - 104, 88, 80},
         {.tooltip = "The level of the estimated direct signal in the output mix"}},
        {&E::outputDryLevelLabel, "outputDryLevelLabel", "Dry\nlevel (dB)", {258, H - 136, 88, 32}, centredCaption},
        {&E::spectrumAxis, "spectrumAxis", nullptr, {8, 48, 48, H - 240}},
        {&E::horizontalAxis, "horizontalAxis", nullptr, {40, H - 208, W - 80, 42}},
        {&E::reverbTimeSlider,
         "Reverb time",
         nullptr,
         {36, H - 104, 88, 80},
         {.tooltip = "The input reverberation time in seconds"}},
        {&E::reverbTimeLabel, "reverbTimeLabel", "Reverb\ntime (sec)", {36, H - 136, 88, 32}, centredCaption},
        {&E::spectrumCurveEditor, "spectrumCurveEditor", nullptr, {56, 64, W - 112, H - 272}},
        {&E::emphasisAxis, "emphasisAxis", nullptr, {W - 56, 48, 48, H - 240}},
        {&E::emphasisToggle,
         "Enable emphasis filter",
         "Use emphasis filter",
         {456, H - 34, 240, 24},
         {.tooltip = "Enable or disable the reverb profile emphasis curve"}},
        {&E::inputReverbLevelSlider,
         "Input reverb level",
         nullptr,
         {124, H - 104, 88, 80},
         {.tooltip = "The amount of reverberation in the input signal specified in dB. Start at low level and "
                     "increase until the reverberation is reduced without affecting the direct signal."}},
        {&E::reverbLevelLabel, "reverbLevelLabel", "Reverb\nlevel (dB)", {124, H - 136, 88, 32}, centredCaption},
        {&E::outputReverbLevelSlider,
         "Output reverb level",
         nullptr,
         {350, H - 104, 88, 80},
         {.tooltip = "The level of the estimated reverb signal in the output mix"}},
        {&E::outputReverbLevelLabel,
         "outputReverbLevelLabel",
         "Reverb\nlevel (dB)",
         {350, H - 136, 88, 32},
         centredCaption},
        {&E::smoothingSlider,
         "Spectral smoothing",
         nullptr,
         {464, H - 96, 236, 40},
         {.tooltip = "Spectral smoothing for artifact reduction (in percent). Lower values increase the level of "
                     "reverb reduction"}},
        {&E::smoothingLabel, "smoothingLabel", "Spectral smoothing (%)", {456, H - 112, 176, 32}, leftCaption},
        {&E::dryToggle,
         "Enable dry signal",
         nullptr,
         {251, H - 46, 23, 24},
         {.tooltip = "Enable or disable the estimated dry signal"}},
        {&E::reverbToggle,
         "Enable reverb signal",
         nullptr,
         {343, H - 46, 23, 24},
         {.tooltip = "Enable or disable the estimated reverb signal"}},
        {&E::residualToggle,
         "Residual mode",
         "Difference monitoring",
         {456, H - 54, 240, 24},
         {.tooltip = "Enables or disables the difference monitoring. Use this to listen to the signal being "
                     "removed."}},
        {&E::inputLegendLabel, "inputLegendLabel", "Input", {468, H - 174, 56, 16}, leftCaption},
        {&E::outputLegendLabel, "outputLegendLabel", "Output", {536, H - 174, 56, 16}, leftCaption},
        {&E::reverbLegendLabel, "reverbLegendLabel", "Reverberation", {616, H - 174, 96, 16}, leftCaption},
        {&E::detectButton,
         "detectButton",
         "A",
         {24, H - 46, 24, 24},
         {.tooltip = "Automatically estimates the source reverb settings based on the input audio signal."}},
        {&E::erLearnButton, "erLearnButton", "Learn", {564, H - 144, 72, 28}},
        {&E::erEnableButton, "erEnableButton", "Enable", {668, H - 144, 32, 28}},
        {&E::header, "header", nullptr, {0, 0, W, 48}},
        {&E::erLabel, "erLabel", "Early reflections:", {456, H - 144, 104, 24}, leftCaption},
        {&E::erCurveButton, "erCurveButton", "Enable", {636, H - 144, 32, 28}},
    };
    return rows;
}

DeRoomcastUI::DeRoomcastUI(DeRoomcastProcessor& processor) : ProcessorUI(processor), deroomcast(processor)
{
    // The three icon buttons take a tooltip in their constructor, so they are made by hand before
    // buildChildren runs over the table, which has rows for them too.
    erLearnButton = std::make_unique<ui::IconButton>("erLearnButton",
                                                     ui::translate("Click to start the early reflections estimation"));
    erEnableButton = std::make_unique<ui::IconButton>(
        "erEnableButton", ui::translate("Click to enable or disable the early reflections filter"));
    erCurveButton = std::make_unique<ui::IconButton>(
        "erCurveButton", ui::translate("Click to show or hide the early reflections filter controls"));
    ui::buildChildren(*this, table());
    for (auto* label : {outputDryLevelLabel.get(), reverbTimeLabel.get(), reverbLevelLabel.get(),
                        outputReverbLevelLabel.get(), smoothingLabel.get(), inputLegendLabel.get(),
                        outputLegendLabel.get(), reverbLegendLabel.get(), erLabel.get()})
        restoration::configureCaption(*label);
    for (auto* knob : {reverbTimeSlider.get(), inputReverbLevelSlider.get(), outputDryLevelSlider.get(),
                       outputReverbLevelSlider.get()})
        restoration::configureSlider(*knob, juce::Slider::RotaryVerticalDrag, 54);
    // A skew below 1 gives the short times more of the knob's travel: the middle of the range sits
    // at 0.5^0.7, about 0.62 of the way round.
    reverbTimeSlider->setSkewFactor(0.7, false);
    restoration::configureSlider(*smoothingSlider, juce::Slider::LinearHorizontal, 40);
    // These buttons must not flip themselves on a click. buttonClicked therefore sees the state
    // from before the click and decides the new one, and updateControls can derive the
    // early-reflection buttons from the processor.
    for (juce::Button* button :
         {static_cast<juce::Button*>(detectButton.get()), static_cast<juce::Button*>(erLearnButton.get()),
          static_cast<juce::Button*>(erEnableButton.get()), static_cast<juce::Button*>(erCurveButton.get())})
        button->setClickingTogglesState(false);

    // Setting the size calls resized, which lays out the children, so they have to exist by now.
    setSize(editorWidth, editorHeight);
    peakBandSlope = 12.0f;
    minLevel = -80.0f;
    maxLevel = 0.0f;
    reflectionLevelRange = 48.0f;
    // The parameter after the low-shelf frequency supplies the gain range. The right axis, the
    // equaliser bands and the early-reflection gain handle all use it, so one height means the
    // same gain for each.
    processor.getParameterRange(Dereverberation::lowShelfFrequencyIndex + 1, &emphasisGainMin, &emphasisGainMax);

    spectrumAxis->setOrientation(ui::Axis::Left);
    emphasisAxis->setOrientation(ui::Axis::Right);
    emphasisAxis->setRange(emphasisGainMin, emphasisGainMax);
    emphasisAxis->setTitle(ui::translate("Emphasis filter (dB)"));
    emphasisAxis->updateTicks();
    horizontalAxis->setOrientation(ui::Axis::Below);

    // Takes the full sample rate, not its half; handleMoved does its own halving when it turns a
    // position into a frequency.
    spectrumCurveEditor->setMaximumFrequency(static_cast<float>(getSampleRate()));
    spectrumCurveEditor->setMinimumFrequency(minFrequency);
    spectrumCurveEditor->setGainRange(emphasisGainMin, emphasisGainMax);
    spectrumCurveEditor->setGainGridStep(0.125f);
    // The level axes keep their own ticks.
    spectrumCurveEditor->setAxes(horizontalAxis.get(), nullptr, nullptr);
    spectrumCurveEditor->updateGrid();
    // This class also derives from ui::CurveEditor::Listener, so the cast states which base is
    // registered. The destructor has to remove the same one.
    spectrumCurveEditor->addListener(static_cast<ui::EqualizerCurveEditor::Listener*>(this));
    spectrumCurveEditor->setColour(ui::EqualizerCurveEditor::bandFillColourId, juce::Colours::transparentBlack);

    erLearnButton->setImage(juce::Drawable::createFromImageData(
        KelmProcessorResources::ear_svg, static_cast<size_t>(KelmProcessorResources::ear_svgSize)));
    erLearnButton->setFlags(1 | ui::IconButton::TextBesideIcon);
    // The connected edges join three abutting buttons into one strip: Learn ends at 564 + 72 =
    // 636, where the curve button starts, and that one ends at 668, where Enable starts.
    erLearnButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    erEnableButton->setLabelText(juce::String::charToString(powerGlyph));
    erEnableButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    erCurveButton->setLabelText(juce::String::charToString(eyeGlyph));
    erCurveButton->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    // Binds the sliders and replaces the initial maxFrequency of 0 before the timer can ask for a
    // spectrum curve.
    updateControls();
    updateEmphasisDisplay();

    header->setProcessorUI(this);
    header->addListener(this);
    header->showPresetControls(0);
    // Started last, when everything timerCallback touches is set up. A period of 40 ms gives up to
    // 25 refreshes a second.
    startTimer(timerPeriodMs);
}

// Stops the timer before anything is torn down, so no callback reaches a dying editor, and
// unregisters while the header and curve editor members still exist.
DeRoomcastUI::~DeRoomcastUI()
{
    stopTimer();
    header->removeListener(this);
    spectrumCurveEditor->removeListener(static_cast<ui::EqualizerCurveEditor::Listener*>(this));
}

double DeRoomcastUI::getSampleRate() const
{
    return deroomcast.getInputFormat().sampleRate;
}

// The mode is stored as a float parameter, so it is rounded before the exact comparisons
// elsewhere. The buttons write 0 for off, 1 for learning and 2 for applying the learned filter.
int DeRoomcastUI::getMode() const
{
    return static_cast<int>(std::lround(deroomcast.getParameterValue(Dereverberation::erModeIndex)));
}

// Pixel width of the plot, measured as the distance between the normalised positions 0 and 1. The
// fraction is cut off, and the lower bound of 1 covers an editor that has no width yet.
int DeRoomcastUI::curveColumns() const
{
    return std::max(1, static_cast<int>(spectrumCurveEditor->xToPixel(1.0f) - spectrumCurveEditor->xToPixel(0.0f)));
}

// Switches the axes between time and frequency. The rate test is a negated "greater than", so a
// NaN rate is refused as well as 0; with minFrequency at 20 the rate must exceed 40 Hz, which
// keeps the upper end of the frequency axis above the lower one.
void DeRoomcastUI::updateAxes()
{
    const double sampleRate = getSampleRate();
    // Both mappings divide by the rate: without a format the axes stay as they are.
    if (!(sampleRate > 2.0 * minFrequency))
        return;
    // Learning shows an impulse-like estimate over linear time, so the logarithmic mapping is
    // dropped and the emphasis axis, which has no meaning there, is hidden. A length of 2400
    // samples at 48000 Hz gives a range of 0 to 50 ms.
    if (getMode() == 1)
    {
        spectrumAxis->setRange(-reflectionLevelRange, 0.0);
        spectrumAxis->setTitle(ui::translate("Amplitude (dB)"));
        emphasisAxis->setVisible(false);
        horizontalAxis->setValueMapping(nullptr);
        horizontalAxis->setRange(0.0, deroomcast.getEarlyReflectionsLength() * 1000.0 / sampleRate);
        horizontalAxis->setTitle(ui::translate("Time (ms)"));
    }
    else
    {
        spectrumAxis->setRange(minLevel, maxLevel);
        spectrumAxis->setTitle(ui::translate("Spectral level (dB)"));
        emphasisAxis->setVisible(true);
        // Has to be set again on each return from learning, which cleared the mapping.
        horizontalAxis->setValueMapping(makeLogarithmicValueMapping());
        horizontalAxis->setRange(minFrequency, sampleRate * 0.5);
        horizontalAxis->setTitle(ui::translate("Frequency (Hz)"));
    }
    // The ticks depend on the range and mapping chosen above, so they are recomputed after both
    // branches.
    spectrumAxis->updateTicks();
    horizontalAxis->updateTicks();
    spectrumAxis->repaint();
    horizontalAxis->repaint();
}

void DeRoomcastUI::updateEmphasisDisplay()
{
    auto& processor = *getProcessor();
    auto& editor = *spectrumCurveEditor;
    const int mode = getMode();
    // Handles and curve need a frequency axis, hence not while learning. The last condition keeps
    // the ratio below greater than 1, so its logarithm is a positive divisor; it fails without a
    // format, when maxFrequency is 0.
    const bool filterShown = processor.getParameterValue(Dereverberation::enableErCurveIndex) > 0.5f && mode != 1 &&
                             maxFrequency > minFrequency;
    if (!filterShown)
    {
        for (const int id : {gainHandle, lowCutHandle, highCutHandle})
            editor.removeHandle(id);
        editor.removeCurve(filterCurve);
    }
    else
    {
        // Positions are fractions of the logarithmic span. From 20 to 24000 Hz the span is
        // log10(1200) = 3.08 decades, so 200 Hz, one decade up, lies at 1 / 3.08 = 0.32.
        // handleMoved holds the inverse, and the two must change together.
        const float decades = std::log10(maxFrequency / minFrequency);
        const auto position = [&](float frequency) { return std::log10(frequency / minFrequency) / decades; };
        const float gainSpan = emphasisGainMax - emphasisGainMin;
        const float gain = processor.getParameterValue(Dereverberation::erFilterGainIndex);
        // Only the height carries the gain, so x is pinned to the right edge. With a range of -8
        // to 8 dB, a gain of 0 dB sits at (0 + 8) / 16 = 0.5.
        editor.setHandle(gainHandle, {1.0f,
                                      (gain - emphasisGainMin) / gainSpan,
                                      32.0f,
                                      3,
                                      1,
                                      ui::CurveEditor::Handle::HorizontalGuide,
                                      filterColour,
                                      {}});
        // For the two cut handles only x carries a value, so y is pinned to the top.
        editor.setHandle(lowCutHandle, {position(processor.getParameterValue(Dereverberation::erLowCutFrequencyIndex)),
                                        1.0f,
                                        32.0f,
                                        3,
                                        0,
                                        ui::CurveEditor::Handle::VerticalGuide,
                                        filterColour,
                                        {}});
        editor.setHandle(highCutHandle,
                         {position(processor.getParameterValue(Dereverberation::erHighCutFrequencyIndex)),
                          1.0f,
                          32.0f,
                          3,
                          0,
                          ui::CurveEditor::Handle::VerticalGuide,
                          filterColour,
                          {}});

        // At least two columns, because the point positions below divide by columns - 1.
        const int columns = std::max(2, curveColumns());
        std::vector<float> frequencies(static_cast<std::size_t>(columns));
        // The frequencies grow by a constant ratio, which spaces them evenly on the logarithmic
        // axis.
        for (int j = 0; j < columns; ++j)
            frequencies[static_cast<std::size_t>(j)] =
                minFrequency * std::pow(maxFrequency / minFrequency, static_cast<float>(j) / columns);
        const auto response = deroomcast.computeEarlyReflectionsBandCurve(frequencies);
        // Stays empty when the response does not have one value per requested column. The empty
        // curve then replaces the earlier one, so no outdated filter shape remains on screen.
        std::vector<juce::Point<float>> points;
        if (response.getNumFrames() == columns)
            for (int j = 0; j < columns; ++j)
                points.emplace_back(static_cast<float>(j) / static_cast<float>(columns - 1),
                                    (toDb(response.getReadPointer(0)[j]) - emphasisGainMin) / gainSpan);
        editor.setCurve(filterCurve, ui::Curve(std::move(points), juce::Colours::transparentBlack, filterFill, 1.5f));
    }

    // Runs in both cases above, as the emphasis bands have a switch of their own. They are also
    // hidden while learning, when the horizontal axis is time.
    restoration::showEmphasisBands(
        editor, processor, Dereverberation::lowShelfFrequencyIndex,
        processor.getParameterValue(Dereverberation::enableEmphasisFilterIndex) > 0.5f && mode != 1, peakBandSlope);
    editor.repaint();
}

void DeRoomcastUI::resized()
{
    ProcessorUI::resized();
    ui::layoutChildren(*this, table());
}

// Paints the legend swatches by hand, each 12 pixels wide and ending where its label starts in the
// table: 456 + 12 = 468, 524 + 12 = 536, 604 + 12 = 616. Moving a legend label means moving its
// swatch here. The reverberation swatch is 2 pixels high because that curve is drawn as a line.
void DeRoomcastUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
    const int h = getHeight();
    g.setColour(juce::Colour(0xffbbac60));
    g.fillRect(456, h - 172, 12, 12);
    g.setColour(juce::Colour(0x80a0a0a0));
    g.fillRect(524, h - 172, 12, 12);
    g.setColour(reverbLine);
    g.fillRect(604, h - 168, 12, 2);
}

// Pulls the whole editor state from the processor. Toggle states are set without notification;
// otherwise a refresh would come back through buttonClicked, push an undo state and write
// parameters.
void DeRoomcastUI::updateControls()
{
    auto& processor = *getProcessor();
    restoration::bindSlider(*reverbTimeSlider, processor, Dereverberation::reverbTimeIndex);
    restoration::bindSlider(*inputReverbLevelSlider, processor, Dereverberation::inputReverbLevelIndex);
    restoration::bindSlider(*outputDryLevelSlider, processor, Dereverberation::outputDryLevelIndex);
    restoration::bindSlider(*outputReverbLevelSlider, processor, Dereverberation::outputReverbLevelIndex);
    restoration::bindSlider(*smoothingSlider, processor, Dereverberation::spectralSmoothingIndex);
    const auto isOn = [&processor](int index) { return processor.getParameterValue(index) > 0.5f; };
    emphasisToggle->setToggleState(isOn(Dereverberation::enableEmphasisFilterIndex), juce::dontSendNotification);
    dryToggle->setToggleState(isOn(Dereverberation::enableDrySignalIndex), juce::dontSendNotification);
    reverbToggle->setToggleState(isOn(Dereverberation::enableReverbSignalIndex), juce::dontSendNotification);
    residualToggle->setToggleState(isOn(Dereverberation::residualModeIndex), juce::dontSendNotification);

    // The early-reflection buttons follow mode and stored magnitudes together: without magnitudes
    // there is no filter to enable, and its curve controls are usable only in mode 2.
    const int mode = getMode();
    const bool magnitudes = deroomcast.hasEarlyReflectionMagnitudes();
    erLearnButton->setToggleState(mode == 1, juce::dontSendNotification);
    erEnableButton->setToggleState(mode == 2 && magnitudes, juce::dontSendNotification);
    erCurveButton->setToggleState(isOn(Dereverberation::enableErCurveIndex) && magnitudes, juce::dontSendNotification);
    erEnableButton->setEnabled(magnitudes);
    erCurveButton->setEnabled(magnitudes && mode == 2);

    const double sampleRate = getSampleRate();
    // Both limits are set before the two calls at the end, which read them for the axis range and
    // the handle positions.
    minFrequency = 20.0f;
    maxFrequency = static_cast<float>(sampleRate * 0.5);
    spectrumCurveEditor->setMaximumFrequency(static_cast<float>(sampleRate));
    spectrumCurveEditor->repaint();
    updateAxes();
    updateEmphasisDisplay();
}

void DeRoomcastUI::timerCallback()
{
    // While automatic detection is on, the disabled knob is read again on each tick so that it
    // follows the processor's value.
    if (detectButton->getToggleState())
        reverbTimeSlider->updateFromProcessor();
    auto& editor = *spectrumCurveEditor;
    if (getMode() == 1)
    {
        const auto estimate = deroomcast.getEarlyReflectionsCurve(false);
        const int n = estimate.getNumFrames();
        // A single value is not drawn, since the horizontal position divides by n - 1.
        if (!estimate.isEmpty() && n > 1)
        {
            std::vector<juce::Point<float>> points;
            points.reserve(static_cast<std::size_t>(n));
            // Maps -48 to 0 dB onto 0 to 1: a magnitude of 0.1 is -20 dB and lands at (48 - 20) /
            // 48 = 0.58. Quieter values than -48 dB come out negative, below the plot.
            for (int i = 0; i < n; ++i)
                points.emplace_back(static_cast<float>(i) / static_cast<float>(n - 1),
                                    (toDb(estimate.getReadPointer(0)[i]) + reflectionLevelRange) /
                                        reflectionLevelRange);
            editor.setCurve(reverbCurve,
                            ui::Curve(std::move(points), reverbLine, juce::Colours::transparentBlack, 1.5f));
        }
        // The input and output spectra belong to the frequency axis and would be misread over
        // time.
        editor.removeCurve(inputCurve);
        editor.removeCurve(outputCurve);
        editor.repaint();
        return;
    }
    const double sampleRate = getSampleRate();
    const int columns = curveColumns();
    // An empty spectrum leaves the previous curve in place, so the display keeps its last picture
    // when the processor has nothing to show.
    const auto draw = [&](int key, const Signal32& spectrum, juce::Colour outline, juce::Colour fill)
    {
        if (spectrum.isEmpty())
            return;
        editor.setCurve(key, createSpectrumCurve(spectrum, outline, fill, sampleRate, columns, minFrequency,
                                                 maxFrequency, minLevel, maxLevel));
        editor.repaint();
    };
    draw(inputCurve, deroomcast.getInputMagnitude(), juce::Colours::transparentBlack, inputFill);
    draw(outputCurve, deroomcast.getOutputMagnitude(), juce::Colours::transparentBlack, outputFill);
    draw(reverbCurve, deroomcast.getReverbMagnitude(), reverbLine, juce::Colours::transparentBlack);
}

// The undo state is pushed before any branch writes, so it holds the settings from before the
// click.
void DeRoomcastUI::buttonClicked(juce::Button* button)
{
    pushUndoState();
    auto& processor = *getProcessor();
    // The null source marks the write as not coming from a slider, so parameterChanged does not
    // filter it out.
    const auto write = [&processor](int index, float value)
    { processor.setParameterValue(index, value, nullptr, true); };
    // Valid for the four toggle buttons, which have already flipped when this runs. The other
    // buttons do not toggle themselves, so their branches work from the old state instead.
    const float onValue = button->getToggleState() ? 1.0f : 0.0f;
    if (button == emphasisToggle.get())
    {
        write(Dereverberation::enableEmphasisFilterIndex, onValue);
        updateEmphasisDisplay();
    }
    else if (button == dryToggle.get())
        write(Dereverberation::enableDrySignalIndex, onValue);
    else if (button == reverbToggle.get())
        write(Dereverberation::enableReverbSignalIndex, onValue);
    else if (button == residualToggle.get())
        write(Dereverberation::residualModeIndex, onValue);
    else if (button == detectButton.get())
    {
        // The button's own toggle state is the detection switch that timerCallback checks. The
        // knob is disabled meanwhile, so the user cannot drag against the estimate.
        const bool detect = !detectButton->getToggleState();
        detectButton->setToggleState(detect, juce::dontSendNotification);
        deroomcast.setAutoReverbTime(detect);
        reverbTimeSlider->setEnabled(!detect);
    }
    else if (button == erLearnButton.get())
    {
        // A lit button means learning is running, and the click ends it by applying the result in
        // mode 2. Otherwise the old magnitudes are cleared before mode 1 is set, so learning
        // begins without them.
        if (erLearnButton->getToggleState())
            write(Dereverberation::erModeIndex, 2.0f);
        else
        {
            deroomcast.clearEarlyReflectionMagnitudes(); // under the algorithm's lock
            write(Dereverberation::erModeIndex, 1.0f);
        }
        updateControls();
    }
    else if (button == erEnableButton.get())
    {
        // Switching the filter off also hides its curve and handles; switching it on leaves the
        // curve setting alone.
        if (erEnableButton->getToggleState())
        {
            write(Dereverberation::erModeIndex, 0.0f);
            erCurveButton->setToggleState(false, juce::dontSendNotification);
            write(Dereverberation::enableErCurveIndex, 0.0f);
        }
        else
            write(Dereverberation::erModeIndex, 2.0f);
        updateControls();
    }
    else if (button == erCurveButton.get())
    {
        // Writes the opposite of the lit state, as the click itself has not toggled the button.
        write(Dereverberation::enableErCurveIndex, erCurveButton->getToggleState() ? 0.0f : 1.0f);
        updateControls();
    }
}

// Pushed once at the start of a drag, so undo goes back over the whole gesture and not one value
// at a time.
void DeRoomcastUI::sliderDragStarted(juce::Slider*)
{
    pushUndoState();
}

// Nothing to do: the sliders are bound to their parameters and write them themselves.
void DeRoomcastUI::sliderValueChanged(juce::Slider*) {}

void DeRoomcastUI::handleDragStarted(ui::CurveEditor*, int, ui::CurveEditor::Handle&)
{
    pushUndoState();
}

// Turns a dragged handle back into a parameter, reversing the mapping of updateEmphasisDisplay.
// The handle is changed in place to hold the axis that carries no value. For the gain, y = 0.75 in
// a range of -8 to 8 dB gives -8 + 16 * 0.75 = 4 dB.
void DeRoomcastUI::handleMoved(ui::CurveEditor*, int id, ui::CurveEditor::Handle& handle)
{
    auto& processor = *getProcessor();
    if (id == gainHandle)
    {
        handle.x = 1.0f;
        processor.setParameterValue(Dereverberation::erFilterGainIndex,
                                    emphasisGainMin + (emphasisGainMax - emphasisGainMin) * handle.y, nullptr, true);
    }
    else if (id == lowCutHandle || id == highCutHandle)
    {
        handle.y = 1.0f;
        const float m = spectrumCurveEditor->getMinimumFrequency();
        const float r = spectrumCurveEditor->getSampleRate();
        // With m = 20 and r = 48000, x = 0.5 gives 20 * 1200^0.5, about 693 Hz, the geometric
        // middle of 20 and 24000 Hz.
        const float frequency = m * std::pow(10.0f, handle.x * std::log10(r / (2.0f * m)));
        // Keeps a degenerate axis out of the parameters: with m = 0 and x = 0.5 the product is 0
        // times infinity, a NaN.
        if (std::isfinite(frequency))
            processor.setParameterValue(id == lowCutHandle ? Dereverberation::erLowCutFrequencyIndex
                                                           : Dereverberation::erHighCutFrequencyIndex,
                                        frequency, nullptr, true);
    }
}

void DeRoomcastUI::bandChanged(ui::EqualizerCurveEditor*, int index, ui::EqualizerCurveEditor::Band& band)
{
    // Reads the range again so that later handle and curve positions are scaled by the current
    // limits.
    getProcessor()->getParameterRange(Dereverberation::lowShelfFrequencyIndex + 1, &emphasisGainMin, &emphasisGainMax);
    restoration::writeEmphasisBand(*getProcessor(), Dereverberation::lowShelfFrequencyIndex, index, band,
                                   peakBandSlope);
}

void DeRoomcastUI::bandDoubleClicked(ui::EqualizerCurveEditor*, int index)
{
    // The reset changes parameters and not the band on screen, so the bands are rebuilt from the
    // processor afterwards.
    restoration::resetEmphasisBand(*getProcessor(), Dereverberation::lowShelfFrequencyIndex, index);
    updateEmphasisDisplay();
}

void DeRoomcastUI::headerMenuItemSelected(int) {}

// Drops changes that one of the five sliders wrote itself, since that slider already shows the
// value. Buttons, handles and outside sources go on to the base class.
void DeRoomcastUI::parameterChanged(int index, float value, const void* source)
{
    if (!restoration::isOwnSliderWrite({reverbTimeSlider.get(), inputReverbLevelSlider.get(),
                                        outputDryLevelSlider.get(), outputReverbLevelSlider.get(),
                                        smoothingSlider.get()},
                                       source))
        ProcessorUI::parameterChanged(index, value, source);
}
} // namespace kelm::audio
