/*
 * Edits a twelve-band equaliser through knobs, buttons and a curve, for a full and a light edition
 * chosen by one flag. The processor's parameters are the state: an edit writes them, usually after
 * an undo step, and updateControls copies them back into the controls and, through refreshBands,
 * into the curve. While refreshingBands is set, bandChanged takes a report from the curve as part
 * of such a copy, not as an edit. An edit that reaches several bands scales the others before the
 * edited band's own parameters are written. A timer fetches spectra and turns them into the two
 * analyzer curves.
 */
#include "processor_ui/effects/BalanciaUI.h"

#include "KelmEqualizerResources.h"
#include "core/ValueMapping.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"

#include <algorithm>
#include <cmath>

using kelm::audio::FirEqualizer;
using kelm::effects::labelOptions;
using kelm::ui::EqualizerCurveEditor;

namespace
{
// Both menus end in rangeMenuFinished, which tells them apart by id alone. The gain menu uses
// 12288 to 12294 and the analyzer menu 12544 to 12546, so the gain list may grow to 256 entries
// before the ranges meet.
constexpr int gainMenuFirstId = 12288;
constexpr int analyzerMenuFirstId = 12544;
const std::vector<int> gainRanges{-3, -6, -12, -18, -24, -30, -36};
const std::vector<int> analyzerFloors{-60, -90, -120};

kelm::ui::ChildOptions tip(const char* tooltip, kelm::ui::ChildOptions options = {})
{
    options.tooltip = tooltip;
    return options;
}

std::unique_ptr<juce::Drawable> icon(const char* data, int size)
{
    return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

/** Rows an edition replaces: child id and bounds. */
struct Placement
{
    const char* id;
    kelm::ui::LayoutBounds bounds;
};

// Parameters lie in rows with one entry per band, so the row's first index plus b addresses band
// b. The stored float is rounded before it is compared with the type codes.
int roundedType(const FirEqualizer& equalizer, int b)
{
    return kelm::effects::roundedParameter(equalizer, FirEqualizer::filterTypeIndex + b);
}

// Type codes as the buttons write them: 0 low shelf, 1 peak, 2 high shelf, 3 low cut, 4 notch, 6
// high cut. Peak and notch use a bandwidth; the other four show a resonance on the same knob.
bool usesBandwidth(int type)
{
    return type == 1 || type == 4;
}

bool hasNoGain(int type)
{
    return type == 3 || type == 4 || type == 6;
}

/** Binds slider to index; a slider already bound there only re-reads it. Rebinding changes the processor's
    listener list, which a refresh run from inside a processor notification (a format change) must leave alone. */
void bind(kelm::audio::ProcessorParameterSlider& slider, FirEqualizer& equalizer, int index)
{
    if (slider.getProcessor() == &equalizer && slider.getParameterIndex() == index)
        slider.updateFromProcessor();
    else
        slider.attachToParameter(equalizer, index);
}

float clampToParameter(const FirEqualizer& equalizer, int index, float value)
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    equalizer.getParameterRange(index, &minimum, &maximum);
    return std::clamp(value, minimum, maximum);
}
} // namespace

// Serves two uses: the constructor builds the children from these rows and resized lays them out
// again from the same rows. Both tables are made on the first call and live until the program
// ends, so the returned reference stays valid.
const kelm::ui::ChildTable<BalanciaEditorBase>& BalanciaEditorBase::table(bool light)
{
    using namespace kelm::ui::layout;
    using E = BalanciaEditorBase;
    static const auto centred = labelOptions();
    static const auto centredTop = labelOptions(juce::Justification::centredTop);
    static const auto bottomLeft = labelOptions(juce::Justification::bottomLeft);
    static const auto analyzerTip = "List of available real time analyzer modes";
    static const kelm::ui::ChildTable<E> full{
        {&E::bandGroup, "bandGroup", nullptr, {16, H - 204, 416, 190}},
        {&E::equalizerCurveEditor, "equalizerCurveEditor", nullptr, {48, 56, W - 104, H - 296}},
        {&E::bandWidthSlider,
         "bandWidthSlider",
         nullptr,
         {232, H - 144, 88, 84},
         tip("The bandwidth of the band filter")},
        {&E::bandWidthLabel, "bandWidthLabel", "Bandwidth\n(oct.)", {232, H - 176, 88, 32}, centred},
        {&E::filterSlopeSlider,
         "filterSlopeSlider",
         nullptr,
         {320, H - 144, 88, 84},
         tip("The fall-off in dB per octave for the selected band filter")},
        {&E::filterSlopeLabel, "filterSlopeLabel", "Slope\n(dB/oct.)", {320, H - 176, 88, 32}, centred},
        {&E::gainSlider,
         "gainSlider",
         nullptr,
         {124, H - 144, 88, 84},
         tip("The amplification or attenuation of the band filter in dB")},
        {&E::gainLabel, "gainLabel", "Gain\n(dB)", {124, H - 176, 88, 32}, centred},
        {&E::frequencySlider,
         "frequencySlider",
         nullptr,
         {36, H - 144, 88, 84},
         tip("The center frequency or cut-off frequency of the selected band filter")},
        {&E::centerFrequencyLabel, "centerFrequencyLabel", "Frequency\n(Hz)", {36, H - 176, 88, 32}, centred},
        {&E::masterGainSlider, "masterGainSlider", nullptr, {608, H - 180, 96, 76}, tip("The master gain in dB")},
        {&E::masterGainLabel, "masterGainLabel", "Master gain\n(dB)", {608, H - 210, 96, 32}, centredTop},
        {&E::lowCutButton, "lowCutButton", "LC", {36, H - 48, 36, 24}, tip("Low cut filter")},
        {&E::lowShelfButton, "lowShelfButton", "LS", {72, H - 48, 36, 24}, tip("Low shelf filter")},
        {&E::peakButton, "peakButton", "P", {108, H - 48, 36, 24}, tip("Peak filter (bell)")},
        {&E::notchButton, "notchButton", "N", {144, H - 48, 36, 24}, tip("Notch filter")},
        {&E::highShelfButton, "highShelfButton", "HS", {180, H - 48, 36, 24}, tip("High shelf filter")},
        {&E::highCutButton, "highCutButton", "HC", {216, H - 48, 36, 24}, tip("High cut filter")},
        {&E::midButton, "midButton", "M", {294, H - 48, 28, 24}, tip("Process mid channel")},
        {&E::bothButton, "bothButton", "Both", {322, H - 48, 28, 24}, tip("Process both channels")},
        {&E::sideButton, "sideButton", "S", {350, H - 48, 28, 24}, tip("Process side channel")},
        {&E::phaseModeComboBox,
         "phaseModeComboBox",
         nullptr,
         {580, H - 74, 124, 20},
         tip("Choose your desired phase distribution")},
        {&E::analyzer2ComboBox, "analyzer2ComboBox", nullptr, {448, H - 34, 124, 20}, tip(analyzerTip)},
        {&E::phaseModeLabel, "phaseModeLabel", "Phase mode", {576, H - 91, 128, 16}, bottomLeft},
        {&E::analyzerModeLabel, "analyzerModeLabel", "Analyzer 1", {445, H - 91, 108, 16}, bottomLeft},
        {&E::latencySlider, "latencySlider", nullptr, {492, H - 180, 96, 76}, tip("The m_latency in milliseconds")},
        {&E::latencyLabel, "latencyLabel", "Latency\n(ms)", {492, H - 210, 96, 32}, centredTop},
        {&E::gainAxis, "gainAxis", nullptr, {8, 40, 40, H - 264}},
        {&E::frequencyAxis, "frequencyAxis", nullptr, {32, H - 240, W - 72, 40}},
        {&E::spectrumAxis, "spectrumAxis", nullptr, {W - 56, 40, 52, H - 264}},
        {&E::dropOffLabel, "dropOffLabel", "Drop (dB/s)", {576, H - 51, 128, 16}, bottomLeft},
        {&E::dropOffComboBox,
         "dropOffComboBox",
         nullptr,
         {580, H - 34, 124, 20},
         tip("The drop off time of the real time frequency analyzer in dB per second.")},
        {&E::soloBandButton,
         "soloBandButton",
         "S",
         {448, H - 126, 24, 24},
         tip("Solo band (press Ctrl while dragging bands to enable)")},
        {&E::addBandButton, "addBandButton", "+", {448, H - 186, 24, 24}, tip("Add a new equalizer band")},
        {&E::cutBandButton, "cutBandButton", "x", {448, H - 162, 24, 24}, tip("Deletes the selected equalizer band")},
        {&E::autoGainButton, "autoGainButton", "A", {598, H - 126, 24, 24}, tip("Enables automatic make-up gain")},
        {&E::linkButton, "linkButton", "S", {210, H - 126, 24, 24}, tip("Link bandwidth to gain")},
        {&E::gainRangeButton,
         "gainRangeButton",
         nullptr,
         {17, H - 250, 26, 18},
         tip("Click to modify the maximum and minimum gain")},
        {&E::analyzerLabel2, "analyzerLabel2", "Analyzer 2", {445, H - 51, 108, 16}, bottomLeft},
        {&E::analyzer1ComboBox, "analyzer1ComboBox", nullptr, {448, H - 74, 124, 20}, tip(analyzerTip)},
        {&E::analyzerRangeButton,
         "analyzerRangeButton",
         nullptr,
         {W - 50, H - 250, 28, 18},
         tip("Click to modify the minium spectral level in the analyzer")},
        {&E::leftButton, "leftButton", "L", {266, H - 48, 28, 24}, tip("Process left channel")},
        {&E::rightButton, "rightButton", "R", {378, H - 48, 28, 24}, tip("Process right channel")},
        {&E::bypassBandButton,
         "bypassBandButton",
         "B",
         {472, H - 126, 24, 24},
         tip("Bypass band (press Shift while dragging bands to enable)")},
        {&E::previousBandButton, "previousBandButton", "<", {23, H - 124, 20, 20}, tip("Go to previous band")},
        {&E::nextBandButton, "nextBandButton", ">", {405, H - 122, 20, 20}, tip("Go to next band")},
        {&E::header, "header", nullptr, {0, 0, W, 48}},
    };
    // Derived from the full table, so a changed caption or tooltip reaches both editions. Four
    // rows are dropped and their members stay null in a light editor, so code that touches the
    // phase mode or latency controls has to test for that first.
    static const kelm::ui::ChildTable<E> reduced = []
    {
        // New bounds by id; a row not named here keeps its own. The four analyzer rows move up by
        // 40 pixels, the drop-off pair takes the place the second analyzer leaves, and the master
        // gain slider grows from 76 to 168 pixels for its fader style.
        const std::vector<Placement> moved{
            {"masterGainLabel", {592, H - 210, 96, 32}},    {"masterGainSlider", {592, H - 180, 96, 168}},
            {"soloBandButton", {488, H - 186, 24, 24}},     {"bypassBandButton", {512, H - 186, 24, 24}},
            {"autoGainButton", {582, H - 34, 24, 24}},      {"analyzerModeLabel", {445, H - 131, 108, 16}},
            {"analyzer1ComboBox", {448, H - 114, 124, 20}}, {"analyzerLabel2", {445, H - 91, 108, 16}},
            {"analyzer2ComboBox", {448, H - 74, 124, 20}},  {"dropOffLabel", {445, H - 51, 128, 16}},
            {"dropOffComboBox", {448, H - 34, 124, 20}},
        };
        const std::vector<juce::String> left{"phaseModeComboBox", "phaseModeLabel", "latencySlider", "latencyLabel"};
        kelm::ui::ChildTable<E> rows;
        for (const auto& row : full)
        {
            if (left.end() != std::find(left.begin(), left.end(), juce::String(row.id)))
                continue;
            rows.push_back(row);
            for (const auto& placement : moved)
                if (juce::String(placement.id) == row.id)
                    rows.back().bounds = placement.bounds;
        }
        return rows;
    }();
    return light ? reduced : full;
}

// Order matters here: the children must exist before they are styled, laid out by setSize or
// handed to the curve editor, and the first refresh, inside setGainDisplayRange, needs all of that
// done.
BalanciaEditorBase::BalanciaEditorBase(FirEqualizer& processor, bool lightEdition, int width, int height)
    : ProcessorUI(processor), equalizer(processor), light(lightEdition)
{
    // Icon buttons take their name and tooltip in the constructor; the table sets both again.
    for (auto* member : {&lowCutButton, &lowShelfButton, &peakButton, &notchButton, &highShelfButton, &highCutButton,
                         &bothButton, &soloBandButton, &addBandButton, &cutBandButton, &autoGainButton, &linkButton,
                         &bypassBandButton, &previousBandButton, &nextBandButton})
        *member = std::make_unique<kelm::ui::IconButton>(juce::String(), juce::String());
    kelm::ui::buildChildren(*this, table(light));
    kelm::effects::styleLabels(*this);

    for (auto* knob : {bandWidthSlider.get(), filterSlopeSlider.get(), gainSlider.get(), frequencySlider.get(),
                       masterGainSlider.get(), latencySlider.get()})
        if (knob != nullptr)
            kelm::effects::styleKnob(*knob);
    // Follows the knob loop, since the master gain slider is in that list too and the later style
    // has to win.
    if (light)
        kelm::effects::styleFader(*masterGainSlider, 60);
    // A skew below one gives low values more travel. With 0.3 the middle of the knob lies about a
    // tenth of the way up the range (0.5 to the power 1/0.3); with 0.5 it lies at a quarter.
    filterSlopeSlider->setSkewFactor(0.5);
    frequencySlider->setSkewFactor(0.3);

    // The position in this list is the parameter value: comboBoxChanged writes the item index and
    // updateControls selects by it, so Output (mid) is 5. Disabled has to stay first, because
    // timerCallback takes a mode above 0.5 as on.
    static const std::initializer_list<const char*> analyzerItems{"Disabled",      "Input (mid)",   "Input (side)",
                                                                  "Input (left)",  "Input (right)", "Output (mid)",
                                                                  "Output (side)", "Output (left)", "Output (right)"};
    kelm::effects::fillCombo(*analyzer1ComboBox, analyzerItems);
    kelm::effects::fillCombo(*analyzer2ComboBox, analyzerItems);
    // Here the text is the value: it is parsed on a change and set as text on a refresh, so the
    // entries must be plain integers.
    kelm::effects::fillCombo(*dropOffComboBox, {"0", "6", "12", "24", "48", "96"});
    if (phaseModeComboBox != nullptr)
        kelm::effects::fillCombo(*phaseModeComboBox, {"Minimum phase", "Mixed phase", "Linear phase"});

    lowCutButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    highCutButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    leftButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    rightButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (auto* button : std::initializer_list<juce::Button*>{lowShelfButton.get(), peakButton.get(), notchButton.get(),
                                                             highShelfButton.get(), midButton.get(), bothButton.get(),
                                                             sideButton.get()})
        button->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    soloBandButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    bypassBandButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    addBandButton->setConnectedEdges(juce::Button::ConnectedOnBottom);
    cutBandButton->setConnectedEdges(juce::Button::ConnectedOnTop);
    // A click must not flip a button by itself: the handlers read getToggleState as the state
    // before the click and set its opposite. With automatic toggling they would turn it straight
    // back.
    for (auto* button : getChildren())
        if (auto* typed = dynamic_cast<juce::Button*>(button))
            typed->setClickingTogglesState(false);

    setSize(width, height);
    selectedBand = 0;

    bandGroup->setCurveEditor(equalizerCurveEditor.get());
    equalizer.addAnalyzerClient();

    gainAxis->setTitle(kelm::ui::translate("Equalizer gain (dB)"));
    spectrumAxis->setOrientation(kelm::ui::Axis::Right);
    spectrumAxis->setTitle(kelm::ui::translate("Spectral level (dB)"));
    frequencyAxis->setOrientation(kelm::ui::Axis::Below);
    frequencyAxis->setValueMapping(std::make_shared<kelm::LogarithmicValueMapping>());
    // With a rate of 40 or less, zero included, the range is left alone, since the axis would end
    // at or below its 20 Hz start. At 48000 it runs from 20 to 24000.
    const auto rate = equalizer.getInputFormat().sampleRate;
    if (rate * 0.5 > 20.0)
        frequencyAxis->setRange(20.0, rate * 0.5);
    frequencyAxis->setTitle(kelm::ui::translate("Frequency (Hz)"));

    auto& curves = *equalizerCurveEditor;
    curves.cutHandlesOnTop = false;
    curves.resonanceHandleEnabled = true;
    curves.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curves.setGainRange(-36.0f, 36.0f);
    curves.setColour(EqualizerCurveEditor::bandFillColourId, juce::Colour(0x00000000));
    curves.setAxes(frequencyAxis.get(), gainAxis.get(), spectrumAxis.get());
    curves.setSelectedBand(0);

    header->setProcessorUI(this);

    using namespace KelmEqualizerResources;
    lowCutButton->setImage(icon(eq_low_cut_svg, eq_low_cut_svgSize));
    lowShelfButton->setImage(icon(eq_low_shelf_svg, eq_low_shelf_svgSize));
    peakButton->setImage(icon(eq_bell_svg, eq_bell_svgSize));
    notchButton->setImage(icon(eq_notch_svg, eq_notch_svgSize));
    highShelfButton->setImage(icon(eq_high_shelf_svg, eq_high_shelf_svgSize));
    highCutButton->setImage(icon(eq_high_cut_svg, eq_high_cut_svgSize));
    bothButton->setImage(icon(eq_both_svg, eq_both_svgSize));
    addBandButton->setImage(icon(eq_add_svg, eq_add_svgSize));
    cutBandButton->setImage(icon(eq_remove_svg, eq_remove_svgSize));
    soloBandButton->setImage(icon(eq_solo_svg, eq_solo_svgSize));
    bypassBandButton->setImage(icon(eq_bypass_svg, eq_bypass_svgSize));
    linkButton->setImage(icon(eq_link_svg, eq_link_svgSize));
    autoGainButton->setImage(icon(eq_auto_svg, eq_auto_svgSize));
    previousBandButton->setImage(icon(eq_arrow_left_svg, eq_arrow_left_svgSize));
    nextBandButton->setImage(icon(eq_arrow_right_svg, eq_arrow_right_svgSize));
    for (auto* arrow : {previousBandButton.get(), nextBandButton.get()})
    {
        arrow->setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
        arrow->setColour(juce::TextButton::textColourOffId, juce::Colour(0x7fffffff));
    }

    // This call also runs updateControls, which binds the sliders to the selected band and fills
    // the curve editor from the parameters. The axes and the band group have to be in place by
    // now.
    setGainDisplayRange(-18);
    setAnalyzerFloor(-90);

    if (latencySlider != nullptr)
        latencySlider->setChangeNotificationOnlyOnRelease(true);
    soloByModifierEnabled = true;
    bypassByModifierEnabled = true;
    // sliderValueChanged writes the parameters for these four. It first scales the other selected
    // bands by comparing the new value with the stored one, so a slider that had already written
    // its parameter would make that ratio one.
    for (auto* band : {frequencySlider.get(), gainSlider.get(), bandWidthSlider.get(), filterSlopeSlider.get()})
        band->setDisplayOnly();

    startTimer(10);
}

BalanciaEditorBase::~BalanciaEditorBase()
{
    equalizer.removeAnalyzerClient();
    stopTimer();
    // The band group does not leave the curve editor's listeners: it goes first.
    bandGroup = nullptr;
    equalizerCurveEditor = nullptr;
}

// Spreads the hues evenly round the colour circle: band 0 is red, band 4, a third of the way,
// green, and band 8 blue. A thirteenth band would be red again.
juce::Colour BalanciaEditorBase::bandColour(int b)
{
    return juce::Colour(static_cast<float>(b) / 12.0f, 0.7f, 0.8f, 1.0f);
}

// Builds the curve editor's record from the stored values. Cut and notch bands get a gain of 0
// whatever the parameter holds, so the two can differ; bandChanged settles that during a refresh.
BalanciaEditorBase::Band BalanciaEditorBase::bandFromParameters(int b) const
{
    Band band;
    band.type = roundedType(equalizer, b);
    band.frequency = equalizer.getParameterValue(FirEqualizer::frequencyIndex + b);
    band.gain = hasNoGain(band.type) ? 0.0f : equalizer.getParameterValue(FirEqualizer::gainIndex + b);
    band.bandwidth = equalizer.getParameterValue(FirEqualizer::bandWidthIndex + b);
    band.slope = equalizer.getParameterValue(FirEqualizer::slopeIndex + b);
    band.resonance = equalizer.getParameterValue(FirEqualizer::resonanceIndex + b);
    band.channel = kelm::effects::roundedParameter(equalizer, FirEqualizer::channelModeIndex + b);
    band.slopeLocked = false;
    band.colour = bandColour(b);
    return band;
}

// Sets the lit state without telling the listeners. Otherwise a refresh would arrive in
// buttonClicked, push an undo step and start another refresh.
void BalanciaEditorBase::setSwitch(juce::Button& button, bool on)
{
    button.setToggleState(on, juce::dontSendNotification);
}

// Copies the processor's state into the controls. The general enabling comes first and the lines
// for the band's type then narrow it, so their order must stay; the last step refreshes the curve.
void BalanciaEditorBase::updateControls()
{
    bind(*masterGainSlider, equalizer, FirEqualizer::masterGainIndex);
    if (latencySlider != nullptr)
        bind(*latencySlider, equalizer, FirEqualizer::latencyIndex);
    // With nothing selected, looks for a band to show. If the result is negative as well, the band
    // controls are disabled below and keep their last bindings.
    if (selectedBand < 0)
        selectedBand = bandGroup->getAdjacentBand(0, true);

    const bool hasBand = selectedBand >= 0;
    for (auto* control : std::initializer_list<juce::Component*>{
             frequencySlider.get(), gainSlider.get(), bandWidthSlider.get(), filterSlopeSlider.get(),
             lowCutButton.get(), lowShelfButton.get(), peakButton.get(), notchButton.get(), highShelfButton.get(),
             highCutButton.get(), leftButton.get(), midButton.get(), bothButton.get(), sideButton.get(),
             rightButton.get(), linkButton.get()})
        control->setEnabled(hasBand);

    if (hasBand)
    {
        const int b = selectedBand;
        const int type = roundedType(equalizer, b);
        linkButton->setEnabled(type == 1);
        bind(*frequencySlider, equalizer, FirEqualizer::frequencyIndex + b);
        bind(*gainSlider, equalizer, FirEqualizer::gainIndex + b);
        bind(*filterSlopeSlider, equalizer, FirEqualizer::slopeIndex + b);
        // One knob serves two parameters: peak and notch bind it to the bandwidth, shelves and
        // cuts to the resonance. For another type it is disabled and keeps its last binding.
        // sliderValueChanged makes the same choice and has to agree with this one.
        if (usesBandwidth(type) || type == 0 || type == 2 || type == 3 || type == 6)
        {
            const bool bandwidth = usesBandwidth(type);
            bandWidthLabel->setText(kelm::ui::translate(bandwidth ? "Bandwidth\n(oct.)" : "Resonance\n(dB)"),
                                    juce::dontSendNotification);
            bind(*bandWidthSlider, equalizer,
                 bandwidth ? FirEqualizer::bandWidthIndex + b : FirEqualizer::resonanceIndex + b);
            bandWidthSlider->setEnabled(true);
            bandWidthSlider->setTextBoxIsEditable(true);
        }
        else
        {
            bandWidthSlider->setEnabled(false);
        }
        // At most one of these matches, so the six buttons act as a radio group; a type outside
        // the six codes lights none.
        setSwitch(*lowShelfButton, type == 0);
        setSwitch(*peakButton, type == 1);
        setSwitch(*highShelfButton, type == 2);
        setSwitch(*lowCutButton, type == 3);
        setSwitch(*notchButton, type == 4);
        setSwitch(*highCutButton, type == 6);
        gainSlider->setEnabled(!hasNoGain(type));
        if (!hasNoGain(type))
            gainSlider->setTextBoxIsEditable(true);
        // Channel codes as buttonClicked writes them: 0 both, 1 mid, 2 side, 3 left, 4 right. They
        // do not follow the order of the buttons on screen.
        const int channel = kelm::effects::roundedParameter(equalizer, FirEqualizer::channelModeIndex + b);
        setSwitch(*leftButton, channel == 3);
        setSwitch(*midButton, channel == 1);
        setSwitch(*bothButton, channel == 0);
        setSwitch(*sideButton, channel == 2);
        setSwitch(*rightButton, channel == 4);
    }

    setSwitch(*linkButton, equalizer.isBandwidthLinked());
    setSwitch(*autoGainButton, kelm::effects::isParameterOn(equalizer, FirEqualizer::autoGainIndex));
    // Both controls come from rows that are dropped together, so this one test covers
    // latencySlider too. The latency can be set in mixed phase, mode 1.
    if (phaseModeComboBox != nullptr)
    {
        kelm::effects::selectComboIndex(*phaseModeComboBox,
                                        kelm::effects::roundedParameter(equalizer, FirEqualizer::phaseModeIndex));
        latencySlider->setEnabled(equalizer.getParameterValue(FirEqualizer::phaseModeIndex) == 1.0f);
    }
    kelm::effects::selectComboIndex(*analyzer1ComboBox,
                                    kelm::effects::roundedParameter(equalizer, FirEqualizer::analyzerModeIndex));
    kelm::effects::selectComboIndex(*analyzer2ComboBox,
                                    kelm::effects::roundedParameter(equalizer, FirEqualizer::analyzerModeIndex + 1));
    // Without notification: a refresh must not come back as a user's choice (an undo step and a write).
    dropOffComboBox->setText(
        juce::String(kelm::effects::roundedParameter(equalizer, FirEqualizer::spectrumAdaptivityIndex)),
        juce::dontSendNotification);

    const auto rate = equalizer.getInputFormat().sampleRate;
    if (rate * 0.5 > 20.0)
    {
        frequencyAxis->setRange(20.0, rate * 0.5);
        frequencyAxis->repaint();
        equalizerCurveEditor->setMaximumFrequency(static_cast<float>(rate));
    }
    equalizerCurveEditor->updateGrid();
    equalizerCurveEditor->updateHandles();
    equalizerCurveEditor->updateResponseCurve();
    equalizerCurveEditor->repaint();
    refreshBands();
}

// Pushes the band records into the curve editor. The flag tells bandChanged that they are copies
// of the parameters; without it a setBand would come back as an edit and write, scale and refresh
// again. ScopedValueSetter restores the earlier value, so a nested call does not clear the flag
// for its caller.
void BalanciaEditorBase::refreshBands()
{
    const juce::ScopedValueSetter<bool> refreshing(refreshingBands, true);
    for (int b = 0; b < FirEqualizer::bandCount; ++b)
    {
        const auto band = bandFromParameters(b);
        equalizerCurveEditor->setBand(b, band, true);
        // The selected band can go off without a new selection, as in bandDoubleClicked; the
        // selection then moves on from it.
        if (b == selectedBand && band.type == offType)
            equalizerCurveEditor->setSelectedBand(bandGroup->getAdjacentBand(b, false));
    }
    equalizerCurveEditor->repaint();
}

// With notify false a group of writes stays quiet until the caller ends it with one
// parametersChanged.
void BalanciaEditorBase::writeBand(int index, float value, bool notify)
{
    equalizer.setParameterValue(index, value, nullptr, notify);
}

// Takes the record by reference, so the limits applied here reach the sender's copy as well. No
// undo step is pushed here; handleDragStarted does that once for a whole drag.
void BalanciaEditorBase::bandChanged(EqualizerCurveEditor*, int b, Band& band)
{
    if (b < 0 || b >= FirEqualizer::bandCount)
        return;
    if (refreshingBands)
    {
        // The record came from the parameters; only a value the record overrides (the zero gain of a cut or
        // notch band) goes back, so a refresh settles in one pass.
        if (band.gain != equalizer.getParameterValue(FirEqualizer::gainIndex + b))
        {
            writeBand(FirEqualizer::gainIndex + b, band.gain, false);
            equalizer.parametersChanged();
        }
        return;
    }
    band.frequency = clampToParameter(equalizer, FirEqualizer::frequencyIndex + b, band.frequency);
    band.gain = clampToParameter(equalizer, FirEqualizer::gainIndex + b, band.gain);
    band.slope = clampToParameter(equalizer, FirEqualizer::slopeIndex + b, band.slope);
    band.bandwidth = clampToParameter(equalizer, FirEqualizer::bandWidthIndex + b, band.bandwidth);
    band.resonance = clampToParameter(equalizer, FirEqualizer::resonanceIndex + b, band.resonance);
    // Has to run after the clamping, so the other bands follow the step this band really makes,
    // and before the writes, since its ratios come from the values still stored for b.
    applyToSelectedBands(b, band);
    writeBand(FirEqualizer::frequencyIndex + b, band.frequency, false);
    writeBand(FirEqualizer::slopeIndex + b, band.slope, false);
    writeBand(FirEqualizer::bandWidthIndex + b, band.bandwidth, false);
    writeBand(FirEqualizer::gainIndex + b, band.gain, false);
    writeBand(FirEqualizer::resonanceIndex + b, band.resonance, false);
    equalizer.parametersChanged();
    // Taken back from the processor, which may hold another bandwidth than the one written when it
    // is linked to the gain.
    band.bandwidth = equalizer.getParameterValue(FirEqualizer::bandWidthIndex + b);
    updateControls();
}

// Carries the edit of band b over to the other selected bands. Frequency, bandwidth, slope and
// gain change by a factor, resonance by an offset: b going from 1000 to 2000 Hz takes a band at
// 3000 to 6000. The factors need b's old parameters, so callers write b afterwards.
void BalanciaEditorBase::applyToSelectedBands(int b, const Band& edited)
{
    const auto keys = equalizerCurveEditor->getHandles();
    if (keys.size() <= 1)
        return;
    const auto current = [this](int index) { return equalizer.getParameterValue(index); };
    const auto sign = [](float value) { return value >= 0.0f ? 1.0f : -1.0f; };
    // Near zero a ratio runs away: going from 0.05 to 6 dB would be a factor of 120. If either
    // gain is within 0.1 dB of zero, just the sign is carried: 0.05 to -2 gives -1 and turns the
    // others over, 0 to 2 gives 1 and leaves them. Otherwise 6 to 3 gives 0.5.
    const auto gainNow = current(FirEqualizer::gainIndex + b);
    const auto gainRatio = std::abs(gainNow) < 0.1f || std::abs(edited.gain) < 0.1f ? sign(gainNow) * sign(edited.gain)
                                                                                    : edited.gain / gainNow;
    const auto frequencyRatio = edited.frequency / current(FirEqualizer::frequencyIndex + b);
    const auto widthRatio = edited.bandwidth / current(FirEqualizer::bandWidthIndex + b);
    const auto slopeRatio = edited.slope / current(FirEqualizer::slopeIndex + b);
    const auto resonanceOffset = edited.resonance - current(FirEqualizer::resonanceIndex + b);
    for (const auto k : keys)
    {
        if (k == b || k < 0 || k >= FirEqualizer::bandCount)
            continue;
        // Each value is held to band k's own range. A band stopped at a limit is scaled from there
        // by later steps, so its old distance to b does not come back when the drag turns round.
        auto record = equalizerCurveEditor->getBand(k);
        const auto scaled = [&](int row, float value) { return clampToParameter(equalizer, row + k, value); };
        record.frequency =
            scaled(FirEqualizer::frequencyIndex, current(FirEqualizer::frequencyIndex + k) * frequencyRatio);
        record.gain = scaled(FirEqualizer::gainIndex, current(FirEqualizer::gainIndex + k) * gainRatio);
        record.bandwidth = scaled(FirEqualizer::bandWidthIndex, current(FirEqualizer::bandWidthIndex + k) * widthRatio);
        record.slope = scaled(FirEqualizer::slopeIndex, current(FirEqualizer::slopeIndex + k) * slopeRatio);
        record.resonance =
            scaled(FirEqualizer::resonanceIndex, current(FirEqualizer::resonanceIndex + k) + resonanceOffset);
        writeBand(FirEqualizer::frequencyIndex + k, record.frequency, false);
        writeBand(FirEqualizer::gainIndex + k, record.gain, false);
        writeBand(FirEqualizer::bandWidthIndex + k, record.bandwidth, false);
        writeBand(FirEqualizer::slopeIndex + k, record.slope, false);
        writeBand(FirEqualizer::resonanceIndex + k, record.resonance, false);
        // Passes false, so a band that is already written does not come back through bandChanged.
        equalizerCurveEditor->setBand(k, record, false);
    }
    equalizer.parametersChanged();
}

void BalanciaEditorBase::bandDoubleClicked(EqualizerCurveEditor*, int b)
{
    if (b < 0 || b >= FirEqualizer::bandCount)
        return;
    pushUndoState();
    writeBand(FirEqualizer::filterTypeIndex + b, static_cast<float>(offType), false);
    for (const int row : {FirEqualizer::frequencyIndex, FirEqualizer::gainIndex, FirEqualizer::bandWidthIndex,
                          FirEqualizer::slopeIndex, FirEqualizer::channelModeIndex})
        equalizer.resetParameter(row + b, true, nullptr);
    equalizer.parametersChanged();
    refreshBands();
}

// Solo and bypass are tied to a band number, so both end before the selection changes, and the
// drag modifiers get control of them back. An index of -1 means no band.
void BalanciaEditorBase::bandSelected(EqualizerCurveEditor*, int b)
{
    setSwitch(*soloBandButton, false);
    applySolo(-1);
    setSwitch(*bypassBandButton, false);
    applyBypass(-1);
    soloByModifierEnabled = true;
    bypassByModifierEnabled = true;
    selectedBand = b;
    updateControls();
}

void BalanciaEditorBase::addBandRequested(EqualizerCurveEditor*, float frequency, float gain)
{
    addBand(frequency, gain);
}

// The processor and the curve editor each keep the solo band, so both are told here and must not
// be set apart from each other; applyBypass does the same for bypass.
void BalanciaEditorBase::applySolo(int band)
{
    equalizer.setSoloBand(band);
    equalizerCurveEditor->setSoloBand(band);
    equalizerCurveEditor->updateHandles();
    equalizerCurveEditor->updateResponseCurve();
    equalizerCurveEditor->repaint();
}

void BalanciaEditorBase::applyBypass(int band)
{
    equalizer.setBypassedBand(band);
    equalizerCurveEditor->setBypassedBand(band);
    equalizerCurveEditor->updateHandles();
    equalizerCurveEditor->updateResponseCurve();
    equalizerCurveEditor->repaint();
}

// Follows the keys held in a drag, but leaves alone what a button has switched on: a solo set by
// its button survives a drag without the key. With no band selected the switch stays off.
void BalanciaEditorBase::dragModifiersChanged(EqualizerCurveEditor*, bool solo, bool bypass)
{
    if (soloByModifierEnabled)
    {
        setSwitch(*soloBandButton, solo && selectedBand >= 0);
        applySolo(solo ? selectedBand : -1);
    }
    if (bypassByModifierEnabled)
    {
        setSwitch(*bypassBandButton, bypass && selectedBand >= 0);
        applyBypass(bypass ? selectedBand : -1);
    }
}

// Set by button, solo and bypass exclude each other. With bypass on, a click here turns solo on,
// ends bypass and hands bypass back to its modifier; solo ignores its own modifier until it is
// clicked off or another band is selected.
void BalanciaEditorBase::toggleSoloBand()
{
    const bool on = !soloBandButton->getToggleState();
    setSwitch(*soloBandButton, on);
    applySolo(on ? selectedBand : -1);
    if (on && bypassBandButton->getToggleState())
    {
        setSwitch(*bypassBandButton, false);
        applyBypass(-1);
        bypassByModifierEnabled = true;
    }
    soloByModifierEnabled = !soloBandButton->getToggleState();
}

// Mirrors toggleSoloBand. The last line reads the switch after it is set, so on means that the
// modifier may no longer change it.
void BalanciaEditorBase::toggleBypassBand()
{
    const bool on = !bypassBandButton->getToggleState();
    setSwitch(*bypassBandButton, on);
    applyBypass(on ? selectedBand : -1);
    if (on && soloBandButton->getToggleState())
    {
        setSwitch(*soloBandButton, false);
        applySolo(-1);
        soloByModifierEnabled = true;
    }
    bypassByModifierEnabled = !bypassBandButton->getToggleState();
}

// Turns the first free band into a new filter. A frequency of zero or less means no place was
// picked, as with the add button; the band is then a peak at a default frequency.
void BalanciaEditorBase::addBand(float frequency, float gain)
{
    int type = 1;
    if (frequency > 0.0f)
    {
        const auto minimum = equalizerCurveEditor->getMinimumFrequency();
        const auto rate = equalizerCurveEditor->getSampleRate();
        // Splits the range from the minimum to half the rate into six equal parts on a log scale.
        // With 20 Hz and 44100 they meet near 64, 207, 664, 2135 and 6860 Hz: 50 Hz falls in zone
        // 0, a low cut, 1000 Hz in zone 3, a peak, and 15000 Hz in zone 5, a high cut. Zones 1 and
        // 4 give the shelves.
        const auto zone = static_cast<int>(6.0 * std::log10(frequency / minimum) / std::log10(rate / (2.0 * minimum)));
        type = zone == 0 ? 3 : zone == 1 ? 0 : zone == 4 ? 2 : zone == 5 ? 6 : 1;
    }
    int added = -1;
    for (int i = 0; i < FirEqualizer::bandCount && added < 0; ++i)
        if (roundedType(equalizer, i) == offType)
            added = i;
    cutBandButton->setEnabled(true);
    // With no free band nothing is written, and the button stays off until removeSelectedBand
    // enables it.
    if (added < 0)
    {
        addBandButton->setEnabled(false);
        return;
    }
    const auto i = added;
    // Bandwidth and resonance keep what their parameters hold. The default frequency rises with
    // the band number, from 500 Hz for band 0 to about 1581 Hz for band 6, so bands added by
    // button do not pile up.
    writeBand(FirEqualizer::filterTypeIndex + i, static_cast<float>(type), false);
    writeBand(FirEqualizer::frequencyIndex + i,
              frequency > 0.0f ? frequency : 500.0f * std::pow(10.0f, static_cast<float>(i) / 12.0f), false);
    writeBand(FirEqualizer::gainIndex + i, gain, false);
    writeBand(FirEqualizer::channelModeIndex + i, 0.0f, false);
    writeBand(FirEqualizer::slopeIndex + i, 12.0f, false);
    equalizer.parametersChanged();
    refreshBands();
    // Follows the refresh, so the curve editor already has the new band's record when it is
    // selected.
    equalizerCurveEditor->setSelectedBand(i);
}

void BalanciaEditorBase::removeSelectedBand()
{
    if (selectedBand >= 0)
    {
        const auto removed = selectedBand;
        // Asked while the removed band is still on. Getting the same band back means there is no
        // other, and -1 then stands for no selection.
        auto next = bandGroup->getAdjacentBand(removed, false);
        if (next == removed)
            next = -1;
        kelm::effects::writeParameter(equalizer, FirEqualizer::filterTypeIndex + removed, static_cast<float>(offType));
        addBandButton->setEnabled(true);
        {
            // The record goes off before the new selection refreshes the controls, which look for an enabled band.
            const juce::ScopedValueSetter<bool> refreshing(refreshingBands, true);
            equalizerCurveEditor->setBand(removed, bandFromParameters(removed), true);
        }
        // Set before the curve editor is told, because the new selection refreshes the controls
        // from selectedBand.
        selectedBand = next;
        if (next < 0)
            cutBandButton->setEnabled(false);
        equalizerCurveEditor->setSelectedBand(next);
    }
    refreshBands();
}

// Takes the negative lower end: -18 shows -18 to 18 dB and puts -18 on the button. It changes the
// view, not the range of the gain parameters.
void BalanciaEditorBase::setGainDisplayRange(int value)
{
    auto& curves = *equalizerCurveEditor;
    curves.setGainRange(static_cast<float>(value), static_cast<float>(-value));
    curves.updateGrid();
    curves.updateHandles();
    curves.updateResponseCurve();
    gainRangeButton->setButtonText(juce::String(value));
    updateControls();
}

// Shows levels from value up to 0 dB. buildAnalyzerCurve scales with these limits, so a curve
// already drawn keeps the old scale until the next spectrum.
void BalanciaEditorBase::setAnalyzerFloor(int value)
{
    equalizerCurveEditor->setSecondaryRange(static_cast<float>(value), 0.0f);
    equalizerCurveEditor->updateGrid();
    analyzerRangeButton->setButtonText(juce::String(value));
}

// Turns an id back into a value: 12290 is gain entry 2, -12, and 12545 is analyzer entry 1, -90. A
// result outside both ranges changes nothing.
void BalanciaEditorBase::rangeMenuFinished(int result)
{
    if (result >= gainMenuFirstId && result < gainMenuFirstId + static_cast<int>(gainRanges.size()))
        setGainDisplayRange(gainRanges[static_cast<size_t>(result - gainMenuFirstId)]);
    else if (result >= analyzerMenuFirstId && result < analyzerMenuFirstId + static_cast<int>(analyzerFloors.size()))
        setAnalyzerFloor(analyzerFloors[static_cast<size_t>(result - analyzerMenuFirstId)]);
}

void BalanciaEditorBase::showRangeMenu(const std::vector<int>& values, juce::Button& button, int firstId)
{
    juce::PopupMenu menu;
    for (size_t i = 0; i < values.size(); ++i)
        menu.addItem(firstId + static_cast<int>(i), juce::String(values[i]));
    // The menu is modal, so it is posted instead of being run inside the click handler. The task
    // holds its own copy of the menu and a SafePointer to the button; if the button is gone by
    // then, the menu opens without a target area.
    kelm::ui::postToMessageThread(
        *this,
        [menu, target = juce::Component::SafePointer<juce::Button>(&button)](BalanciaEditorBase& editor)
        {
            juce::PopupMenu::Options options;
            if (auto* shown = target.getComponent())
                options = options.withTargetScreenArea(shown->getScreenBounds());
            juce::Component::SafePointer<BalanciaEditorBase> alive(&editor);
            const auto result = kelm::ui::getModalInteractions().showPopupMenu(menu, options);
            // The editor may have closed while the menu was open.
            if (auto* still = alive.getComponent())
                still->rangeMenuFinished(result);
        });
}

void BalanciaEditorBase::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table(light));
}

void BalanciaEditorBase::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
    const int height = getHeight();
    // Each swatch sits 3 pixels below the top of its analyzer label: the labels start 91 and 51
    // pixels above the bottom in the full edition, 131 and 91 in the light one. Moving a label in
    // the table means changing these too.
    const int firstY = light ? height - 128 : height - 88;
    const int secondY = light ? height - 88 : height - 48;
    for (const auto& [y, fill] : {std::pair{firstY, analyzer1Fill}, std::pair{secondY, analyzer2Fill}})
    {
        g.setColour(juce::Colour(fill));
        g.fillRect(559, y, 12, 12);
        g.setColour(juce::Colour(swatchOutline));
        g.drawRect(559, y, 12, 12, 1);
    }
}

// Walks from 20 Hz to half the rate, one column per pixel, and gives points as fractions of the
// plot. Without a usable rate, width or spectrum the curve comes back with no points, which
// timerCallback tests for.
kelm::ui::Curve BalanciaEditorBase::buildAnalyzerCurve(const kelm::audio::Signal32& spectrum, juce::Colour line,
                                                       juce::Colour fill, double rate, int width) const
{
    kelm::ui::Curve curve(std::vector<juce::Point<float>>{}, line, fill, 1.0f);
    curve.fillBaseline = 0.0f;
    const int bins = spectrum.getNumFrames();
    const int channels = spectrum.getNumChannels();
    const double nyquist = rate * 0.5;
    // The negated comparison also refuses a rate that is not a number.
    if (!(nyquist > 20.0) || width <= 0 || bins <= 0 || channels <= 0)
        return curve;
    const double lo = equalizerCurveEditor->getSecondaryMinimum();
    const double hi = equalizerCurveEditor->getSecondaryMaximum();
    // The factor from one column to the next, chosen so that width steps lead from 20 Hz to half
    // the rate. For 48000 and 600 columns it is the 600th root of 1200, about 1.0119.
    const double ratio = std::pow(rate / 40.0, 1.0 / width);
    // Maps a frequency to the nearest bin, with the bins spread evenly up to half the rate. With
    // 1024 bins at 48000, 1000 Hz gives 43, while 24000 Hz rounds to 1024 and is clamped to 1023,
    // the last one.
    const auto binOf = [&](double frequency)
    { return std::clamp(static_cast<int>(std::lround(frequency / (nyquist + 1.0) * bins)), 0, bins - 1); };
    // Channels are summed before the level is taken, so two equal channels read about 6 dB above
    // one.
    const auto magnitudeAt = [&](int bin)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            sum += spectrum.getReadPointer(c)[bin];
        return sum;
    };
    const double span = std::log10(nyquist / 20.0);
    double frequency = 20.0;
    int k = binOf(frequency);
    curve.points.reserve(static_cast<size_t>(width));
    for (int column = 0; column < width; ++column)
    {
        const double next = frequency * ratio;
        const int e = binOf(next);
        // Low down many columns share a bin: with 600 columns and 1024 bins at 48000, bin 1 lasts
        // for about 47 columns, and those after the first add no point until the bin changes. High
        // up a column spans several bins, about ten at 20000 Hz, and the largest is kept so that a
        // narrow peak is not lost. The first column adds a point regardless, so the curve starts
        // at the left edge.
        if (e != k || column == 0)
        {
            double largest = 0.0;
            // Reads at least one bin, even when the first column does not reach the next one. Bin
            // e is left for the next point.
            for (int bin = k; bin < std::max(e, k + 1); ++bin)
                largest = std::max(largest, magnitudeAt(bin));
            k = e;
            // With half the rate at 24000, 1000 Hz lies at about 0.55 across. With a floor of -90
            // and a top of 0, a value of 0.001 is -60 dB and lies a third of the way up.
            const auto x = std::log10(frequency / 20.0) / span;
            // Silence has no level: the point goes just below the plot instead of to minus infinity.
            const auto y = largest > 0.0 ? (20.0 * std::log10(largest) - lo) / (hi - lo) : -0.1;
            curve.points.emplace_back(static_cast<float>(x), static_cast<float>(y));
        }
        frequency = next;
    }
    return curve;
}

void BalanciaEditorBase::timerCallback()
{
    const auto rate = equalizer.getInputFormat().sampleRate;
    // Asked once per tick, so one answer serves both analyzers; without new spectra an enabled one
    // keeps its curve.
    const bool ready = equalizer.hasNewAnalyzerSpectra();
    bool changed = false;
    for (int n = 0; n < 2; ++n)
    {
        const int key = n + 1;
        if (equalizer.getParameterValue(FirEqualizer::analyzerModeIndex + n) > 0.5f)
        {
            if (!ready)
                continue;
            const auto spectrum = equalizer.getAnalyzerSpectrum(n);
            if (spectrum.getNumChannels() > 0 && spectrum.getNumFrames() > 0)
            {
                const auto curve = buildAnalyzerCurve(spectrum, juce::Colour(analyzerLine),
                                                      juce::Colour(n == 0 ? analyzer1Fill : analyzer2Fill), rate,
                                                      equalizerCurveEditor->getWidth());
                // Without a usable rate there is nothing to draw; the old curve stays.
                if (!curve.points.empty())
                    equalizerCurveEditor->setCurve(key, curve);
            }
            changed = true;
        }
        else if (equalizerCurveEditor->hasCurve(key))
        {
            // Runs with or without new spectra, so switching an analyzer off clears its curve at
            // the next tick.
            equalizerCurveEditor->removeCurve(key);
            changed = true;
        }
    }
    if (changed)
        equalizerCurveEditor->repaint();
}

// Gives a whole drag one undo step; the bandChanged calls that follow add none.
void BalanciaEditorBase::handleDragStarted(kelm::ui::CurveEditor*, int, kelm::ui::CurveEditor::Handle&)
{
    pushUndoState();
}

void BalanciaEditorBase::backgroundClicked(kelm::ui::CurveEditor*, juce::Point<float>, juce::ModifierKeys modifiers)
{
    if (!modifiers.isShiftDown() && !modifiers.isCtrlDown() && !modifiers.isAltDown())
        equalizer.resetAnalyzers();
}

void BalanciaEditorBase::sliderDragStarted(juce::Slider* slider)
{
    // The master gain and latency sliders record their own undo step; the band sliders write through here.
    if (slider == frequencySlider.get() || slider == gainSlider.get() || slider == bandWidthSlider.get() ||
        slider == filterSlopeSlider.get())
        pushUndoState();
}

void BalanciaEditorBase::sliderValueChanged(juce::Slider* slider)
{
    if (selectedBand < 0)
        return;
    const int b = selectedBand;
    auto record = equalizerCurveEditor->getBand(b);
    const auto value = static_cast<float>(slider->getValue());
    // Stays at -1 for the gain of a low or high cut, and the announced write below is then
    // skipped.
    int index = -1;
    if (slider == bandWidthSlider.get())
    {
        if (usesBandwidth(record.type))
            record.bandwidth = value;
        else
            record.resonance = value;
        index = usesBandwidth(record.type) ? FirEqualizer::bandWidthIndex + b : FirEqualizer::resonanceIndex + b;
    }
    else if (slider == filterSlopeSlider.get())
    {
        record.slope = value;
        index = FirEqualizer::slopeIndex + b;
    }
    else if (slider == gainSlider.get())
    {
        record.gain = value;
        if (record.type == 0 || record.type == 2 || usesBandwidth(record.type))
            index = FirEqualizer::gainIndex + b;
    }
    else if (slider == frequencySlider.get())
    {
        record.frequency = value;
        index = FirEqualizer::frequencyIndex + b;
    }
    else
    {
        return;
    }
    // Comes before the write for the same reason as in bandChanged: the ratios need the old value
    // of b.
    applyToSelectedBands(b, record);
    // Written (and announced) before the curve takes the record: the curve's refresh writes back a gain that
    // differs from the parameter silently, which left the announced write with nothing to change.
    if (index >= 0)
        kelm::effects::writeParameter(equalizer, index, value);
    {
        // The parameter is already written, so bandChanged must take this as a copy and not repeat
        // the edit.
        const juce::ScopedValueSetter<bool> refreshing(refreshingBands, true);
        equalizerCurveEditor->setBand(b, record, true);
    }
    // Moving the gain can move a linked bandwidth, so the knob is read again. For shelves and cuts
    // it shows the resonance and is left alone.
    if (slider == gainSlider.get() && usesBandwidth(record.type))
        bandWidthSlider->setValue(equalizer.getParameterValue(FirEqualizer::bandWidthIndex + b),
                                  juce::dontSendNotification);
}

// The undo step is pushed before a branch can write. The closing updateControls lights the right
// buttons, which is why the type and channel branches write a parameter and set no switch.
void BalanciaEditorBase::buttonClicked(juce::Button* button)
{
    pushUndoState();
    const auto setBandRow = [this](int row, int value)
    {
        if (selectedBand >= 0)
            kelm::effects::writeParameter(equalizer, row + selectedBand, static_cast<float>(value));
    };
    if (button == lowCutButton.get())
        setBandRow(FirEqualizer::filterTypeIndex, 3);
    else if (button == lowShelfButton.get())
        setBandRow(FirEqualizer::filterTypeIndex, 0);
    else if (button == peakButton.get())
        setBandRow(FirEqualizer::filterTypeIndex, 1);
    else if (button == notchButton.get())
        setBandRow(FirEqualizer::filterTypeIndex, 4);
    else if (button == highShelfButton.get())
        setBandRow(FirEqualizer::filterTypeIndex, 2);
    else if (button == highCutButton.get())
        setBandRow(FirEqualizer::filterTypeIndex, 6);
    else if (button == bothButton.get())
        setBandRow(FirEqualizer::channelModeIndex, 0);
    else if (button == midButton.get())
        setBandRow(FirEqualizer::channelModeIndex, 1);
    else if (button == sideButton.get())
        setBandRow(FirEqualizer::channelModeIndex, 2);
    else if (button == leftButton.get())
        setBandRow(FirEqualizer::channelModeIndex, 3);
    else if (button == rightButton.get())
        setBandRow(FirEqualizer::channelModeIndex, 4);
    else if (button == soloBandButton.get())
        toggleSoloBand();
    else if (button == bypassBandButton.get())
        toggleBypassBand();
    else if (button == addBandButton.get())
        addBand(-1.0f, 0.0f);
    else if (button == cutBandButton.get())
        removeSelectedBand();
    else if (button == autoGainButton.get())
    {
        const bool on = !autoGainButton->getToggleState();
        setSwitch(*autoGainButton, on);
        kelm::effects::writeParameter(equalizer, FirEqualizer::autoGainIndex, on ? 1.0f : 0.0f);
    }
    else if (button == linkButton.get())
    {
        const bool on = !linkButton->getToggleState();
        setSwitch(*linkButton, on);
        equalizer.setBandwidthLinked(on);
    }
    else if (button == gainRangeButton.get())
        showRangeMenu(gainRanges, *gainRangeButton, gainMenuFirstId);
    else if (button == analyzerRangeButton.get())
        showRangeMenu(analyzerFloors, *analyzerRangeButton, analyzerMenuFirstId);
    else if (button == previousBandButton.get() || button == nextBandButton.get())
    {
        selectedBand = bandGroup->getAdjacentBand(selectedBand, button == nextBandButton.get());
        equalizerCurveEditor->setSelectedBand(selectedBand);
    }
    updateControls();
}

void BalanciaEditorBase::comboBoxChanged(juce::ComboBox* combo)
{
    pushUndoState();
    // For the phase and analyzer modes the item index is the value. The drop-off uses the number
    // in its text, so 24 is written as 24 and not as index 3.
    const auto index = static_cast<float>(combo->getSelectedItemIndex());
    // In the light edition this member is null and the changed combo cannot match it, so
    // latencySlider exists whenever the branch runs.
    if (combo == phaseModeComboBox.get())
    {
        kelm::effects::writeParameter(equalizer, FirEqualizer::phaseModeIndex, index);
        // Set here directly, as this handler does not call updateControls.
        latencySlider->setEnabled(combo->getSelectedItemIndex() == 1);
    }
    else if (combo == analyzer1ComboBox.get())
        kelm::effects::writeParameter(equalizer, FirEqualizer::analyzerModeIndex, index);
    else if (combo == analyzer2ComboBox.get())
        kelm::effects::writeParameter(equalizer, FirEqualizer::analyzerModeIndex + 1, index);
    else if (combo == dropOffComboBox.get())
        kelm::effects::writeParameter(equalizer, FirEqualizer::spectrumAdaptivityIndex,
                                      static_cast<float>(combo->getText().getIntValue()));
}

BalanciaUI::BalanciaUI(kelm::audio::BalanciaProcessor& processor)
    : BalanciaEditorBase(processor, false, designWidth, designHeight)
{
}

// Passing true keeps the phase mode and latency controls out, which this processor needs since it
// has removed both parameters.
BalanciaLightUI::BalanciaLightUI(kelm::audio::BalanciaLightProcessor& processor)
    : BalanciaEditorBase(processor, true, designWidth, designHeight)
{
}
