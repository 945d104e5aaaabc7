/*
 * Gives the Roomcast processor its identity and its editor, a screen of faders, dials, switches
 * and two graphs over the parameters of Reverberation. Values flow from the processor to the
 * screen through updateControls, which refreshes sliders, list, switches, equaliser bands and
 * decay graph. In the other direction the attached sliders handle their own parameters, while
 * list, switches, bands and graph handles are written from the listener callbacks, which then
 * redraw what depends on them. The decay graph maps frequency logarithmically to positions from 0
 * to 1, using the frequency limits and the low boost maximum held as members, so these must be set
 * before handles or curve are computed.
 */
#include "processor_ui/effects/RoomcastProcessor.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "processor_ui/effects/ReverbProcessor.h"
#include "ui/Strings.h"
#include "ui/graphs/Curve.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelm::audio
{
Guid RoomcastProcessor::classId()
{
    return Guid::fromString("{F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}");
}

RoomcastProcessor::RoomcastProcessor()
{
    // Runs in the body because the base classes are fully constructed by then, so handing out
    // *this is valid.
    initialise(*this);
}

RoomcastProcessor::~RoomcastProcessor() = default;

ProcessorUI* RoomcastProcessor::createEditor()
{
    // Hands over a raw pointer: the caller owns the editor. The editor keeps a reference to this
    // processor, so it must be deleted before the processor is.
    return new RoomcastUI(*this);
}
} // namespace kelm::audio

using kelm::audio::Reverberation;
using kelm::effects::labelOptions;
using kelm::effects::withTooltip;
using Handle = kelm::ui::CurveEditor::Handle;

namespace
{
kelm::ui::ChildOptions boldLeft()
{
    auto options = labelOptions(juce::Justification::centredLeft);
    options.fontStyle = juce::Font::bold;
    return options;
}

/** The two panel heights: fractions of the editor height rounded to the nearest pixel. */
int upperHeight(int height)
{
    // At a height of 560 this gives 256 (255.98 rounded) and lowerTop gives 304 (304.02 rounded).
    // The upper panel starts at 48, so it ends at 304, exactly where the lower one begins, and the
    // lower one ends at 560. The two fractions add up to 1, so changing one means changing the
    // other.
    return juce::roundToInt(height * 0.4571);
}
int lowerTop(int height)
{
    return juce::roundToInt(height * 0.5429);
}
} // namespace

// One row per child: member, name, text, bounds and options. The constructor builds the children
// from these rows and resized lays them out from the same rows, so a new child needs a row here,
// plus a line in resized if it is marked placedByScreen. The table is a function-local static,
// built on the first call and shared by later editors.
const kelm::ui::ChildTable<RoomcastUI>& RoomcastUI::table()
{
    using namespace kelm::ui::layout;
    using kelm::ui::placedByScreen;
    static const auto centred = labelOptions();
    static const auto bold = boldLeft();
    // Rows placed by the screen depend on the two panel heights, rounded fractions of the height (resized).
    static const kelm::ui::ChildTable<RoomcastUI> rows{
        {&RoomcastUI::header, "header", nullptr, {0, 0, W, 48}},
        {&RoomcastUI::lowerPanel, "lowerPanel", nullptr, placedByScreen},
        {&RoomcastUI::upperPanel, "upperPanel", nullptr, placedByScreen},
        {&RoomcastUI::timeAxis, "timeAxis", nullptr, placedByScreen},
        {&RoomcastUI::earlyReflectionsLevelSlider,
         "earlyReflectionsLevelSlider",
         nullptr,
         {200, 88, 80, 160},
         withTooltip("The amount of early reflections relative to the reverb level in dB.")},
        {&RoomcastUI::reverbLevelSlider,
         "reverbLevelSlider",
         nullptr,
         {112, 88, 80, 160},
         withTooltip("The amount of reverberation in the output mix in dB.")},
        {&RoomcastUI::reverbLevelLabel, "reverbLevelLabel", "Reverb\nlevel (dB)", {112, 56, 80, 32}, centred},
        {&RoomcastUI::roomSizeSlider,
         "roomSizeSlider",
         nullptr,
         {112, 344, 88, 88},
         withTooltip("The size of the room")},
        {&RoomcastUI::roomSizeLabel, "roomSizeLabel", "Room\nsize (%)", {112, 312, 88, 32}, centred},
        {&RoomcastUI::modulationRateSlider,
         "modulationRateSlider",
         nullptr,
         {16, 472, 88, 72},
         withTooltip("The feedback modulation rate in Hertz")},
        {&RoomcastUI::modulationRateLabel, "modulationRateLabel", "Modulation\nrate (Hz)", {16, 440, 88, 32}, centred},
        {&RoomcastUI::modulationDepthSlider,
         "modulationDepthSlider",
         nullptr,
         {112, 472, 88, 72},
         withTooltip("The feedback modulation depth in percent")},
        {&RoomcastUI::modulationDepthLabel,
         "modulationDepthLabel",
         "Modulation\ndepth (%)",
         {112, 440, 88, 32},
         centred},
        {&RoomcastUI::preDelaySlider,
         "preDelaySlider",
         nullptr,
         {208, 360, 88, 72},
         withTooltip("The pre-delay in milliseconds")},
        {&RoomcastUI::preDelayLabel, "preDelayLabel", "Pre-delay\n(ms)", {208, 328, 88, 32}, centred},
        {&RoomcastUI::earlyReflectionsModeList,
         "earlyReflectionsModeList",
         nullptr,
         {24, 280, 256, 24},
         withTooltip("List of available early reflection models")},
        {&RoomcastUI::earlyReflectionsModeLabel,
         "earlyReflectionsModeLabel",
         "Early reflections mode",
         {16, 256, 264, 24},
         labelOptions(juce::Justification::centredLeft)},
        {&RoomcastUI::stereoSpreadSlider,
         "stereoSpreadSlider",
         nullptr,
         {208, 472, 88, 72},
         withTooltip("The stereo width in percent (0% = mono)")},
        {&RoomcastUI::stereoSpreadLabel, "stereoSpreadLabel", "Stereo\nspread (%)", {208, 440, 88, 32}, centred},
        {&RoomcastUI::dryLevelSlider,
         "dryLevelSlider",
         nullptr,
         {24, 88, 80, 160},
         withTooltip("The amount of dry signal in the output mix in dB.")},
        {&RoomcastUI::dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", {24, 56, 80, 32}, centred},
        {&RoomcastUI::rtFrequencyAxis, "rtFrequencyAxis", nullptr, placedByScreen},
        {&RoomcastUI::reverbTimeEditor, "reverbTimeEditor", nullptr, placedByScreen},
        {&RoomcastUI::gainAxis, "gainAxis", nullptr, placedByScreen},
        {&RoomcastUI::eqFrequencyAxis, "eqFrequencyAxis", nullptr, placedByScreen},
        {&RoomcastUI::equalizerEditor, "equalizerEditor", nullptr, placedByScreen},
        {&RoomcastUI::reverbTimeEditorLabel, "reverbTimeEditorLabel", "Decay editor", {340, 51, W - 364, 24}, bold},
        {&RoomcastUI::equalizerLabel, "equalizerLabel", "Output equalizer", placedByScreen, bold},
        {&RoomcastUI::reverbTimeSlider,
         "reverbTimeSlider",
         nullptr,
         {15, 344, 88, 88},
         withTooltip("The reverberation time in seconds")},
        {&RoomcastUI::reverbTimeLabel, "reverbTimeLabel", "Reverb\ntime (s)", {15, 312, 88, 32}, centred},
        {&RoomcastUI::erLevelLabel, "erLevelLabel", "ER\nlevel (dB)", {200, 56, 80, 32}, centred},
        {&RoomcastUI::dryToggle,
         "dryToggle",
         nullptr,
         {15, 226, 24, 24},
         withTooltip("Enable or disable the dry signal")},
        {&RoomcastUI::reverbToggle,
         "reverbToggle",
         nullptr,
         {103, 226, 24, 24},
         withTooltip("Enable or disable the late reverberation")},
        {&RoomcastUI::earlyReflectionsToggle,
         "earlyReflectionsToggle",
         nullptr,
         {191, 226, 24, 24},
         withTooltip("Enable or disable the early reflections")},
        {&RoomcastUI::ignoreLevelsButton, "ignoreLevelsButton", "L", placedByScreen,
         withTooltip("Activate this if you don't want the reverb and dry levels to be affected by the presets")},
        {&RoomcastUI::lockLevelsButton,
         "lockLevelsButton",
         "L",
         {99, 148, 18, 18},
         withTooltip("Activate this to lock the relationship between the dry and the reverb level.")},
    };
    return rows;
}

RoomcastUI::RoomcastUI(kelm::audio::RoomcastProcessor& processor) : ProcessorUI(processor), roomcast(processor)
{
    // Both icon buttons are made by hand before buildChildren walks the table, which has rows for
    // them too. The styling below dereferences the other children, so it has to come after
    // buildChildren.
    ignoreLevelsButton = std::make_unique<kelm::ui::IconButton>("ignoreLevelsButton", juce::String());
    lockLevelsButton = std::make_unique<kelm::ui::IconButton>("lockLevelsButton", juce::String());
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* fader : {dryLevelSlider.get(), reverbLevelSlider.get(), earlyReflectionsLevelSlider.get()})
        kelm::effects::styleFader(*fader);
    for (auto* dial : {reverbTimeSlider.get(), preDelaySlider.get(), roomSizeSlider.get(), modulationRateSlider.get(),
                       modulationDepthSlider.get(), stereoSpreadSlider.get()})
        kelm::effects::styleKnob(*dial);
    // The order is part of the parameter's meaning: updateControls and comboBoxChanged take an
    // item's id as the parameter value plus one. "Digital 1 (short)" is ninth, so it stands for
    // value 8. Inserting a name in the middle would shift the meaning of the values after it.
    std::initializer_list<const char*> models{"Room 1",           "Room 2",  "Hall 1",
                                              "Hall 2",           "Chamber", "Mono plate",
                                              "Stereo plate",     "Outdoor", "Digital 1 (short)",
                                              "Digital 2 (long)", "Tiles"};
    kelm::effects::fillCombo(*earlyReflectionsModeList, models);
    // The lock works on these three widgets, so it can be made only once they exist; the optional
    // allows for this late construction.
    levelLock.emplace(*dryLevelSlider, *reverbLevelSlider, *lockLevelsButton);

    header->setProcessorUI(this);
    header->showPresetControls(40);
    // Calls resized at once, which needs the children built and places the level switch beside the
    // header's preset button. That is why the preset controls are switched on first.
    setSize(designWidth, designHeight);
    ignoreLevelsButton->setLabelText(kelm::effects::padlockGlyph());
    lockLevelsButton->setLabelText(kelm::effects::padlockGlyph());

    float ignored = 0.0f;
    // Just the upper limit is kept. It is the full height of the decay graph, in percent of the
    // reverb time, and has to be known before updateControls divides by it.
    processor.getParameterRange(Reverberation::lowBoostIndex, &ignored, &lowBoostMaximum);
    for (auto* axis : {eqFrequencyAxis.get(), rtFrequencyAxis.get()})
        kelm::effects::setUpFrequencyAxis(*axis);
    kelm::effects::setUpGainRange(*equalizerEditor, *gainAxis, processor, Reverberation::postLowShelfGainIndex);
    equalizerEditor->addListener(this);
    reverbTimeEditor->addListener(this);
    timeAxis->setRange(0.0, lowBoostMaximum);
    timeAxis->setTitle(kelm::ui::translate("Decay (% of reverb time)"));

    // These nine parameters have a slider each. Crossover, low boost, cut-off, reflection type,
    // the bypass switches and the equaliser bands have none and are written in the callbacks
    // further down.
    dryLevelSlider->attachToParameter(processor, Reverberation::dryLevelIndex);
    reverbLevelSlider->attachToParameter(processor, Reverberation::reverbLevelIndex);
    earlyReflectionsLevelSlider->attachToParameter(processor, Reverberation::earlyReflectionsLevelIndex);
    reverbTimeSlider->attachToParameter(processor, Reverberation::reverbTimeIndex);
    preDelaySlider->attachToParameter(processor, Reverberation::preDelayIndex);
    roomSizeSlider->attachToParameter(processor, Reverberation::roomSizeIndex);
    stereoSpreadSlider->attachToParameter(processor, Reverberation::stereoSpreadIndex);
    modulationRateSlider->attachToParameter(processor, Reverberation::modulationRateIndex);
    modulationDepthSlider->attachToParameter(processor, Reverberation::modulationDepthIndex);
    // Skews after binding, which takes the range from the parameter.
    for (auto* dial : {roomSizeSlider.get(), modulationRateSlider.get(), modulationDepthSlider.get()})
        dial->setSkewFactor(0.7);
    // A skew below 1 gives the low values more of the travel. The middle of the dial lies at
    // 0.5^(1/0.4), about 18 % of the range here, and at 0.5^(1/0.5) = 25 % for the reverb time.
    preDelaySlider->setSkewFactor(0.4);
    reverbTimeSlider->setSkewFactor(0.5);
    updateControls();
    // The exclusion is kept with the processor's settings but the switch lives in the editor. A
    // new editor starts with the switch off, so this clears an exclusion left by an earlier one.
    kelm::effects::applyLevelExclusion(roomcast, switches());
}

RoomcastUI::~RoomcastUI()
{
    // Teardown order matters: the listeners go while both graphs still exist, and the level lock
    // goes before the two faders and the button it was built on.
    equalizerEditor->removeListener(this);
    reverbTimeEditor->removeListener(this);
    levelLock.reset();
    header = nullptr;
    lowerPanel = nullptr;
    upperPanel = nullptr;
    timeAxis = nullptr;
    earlyReflectionsLevelSlider = nullptr;
    reverbLevelSlider = nullptr;
    reverbLevelLabel = nullptr;
    roomSizeSlider = nullptr;
    roomSizeLabel = nullptr;
    modulationRateSlider = nullptr;
    modulationRateLabel = nullptr;
    modulationDepthSlider = nullptr;
    modulationDepthLabel = nullptr;
    preDelaySlider = nullptr;
    preDelayLabel = nullptr;
    earlyReflectionsModeList = nullptr;
    earlyReflectionsModeLabel = nullptr;
    stereoSpreadSlider = nullptr;
    stereoSpreadLabel = nullptr;
    dryLevelSlider = nullptr;
    dryLevelLabel = nullptr;
    rtFrequencyAxis = nullptr;
    reverbTimeEditor = nullptr;
    gainAxis = nullptr;
    eqFrequencyAxis = nullptr;
    equalizerEditor = nullptr;
    reverbTimeEditorLabel = nullptr;
    equalizerLabel = nullptr;
    reverbTimeSlider = nullptr;
    reverbTimeLabel = nullptr;
    erLevelLabel = nullptr;
    dryToggle = nullptr;
    reverbToggle = nullptr;
    earlyReflectionsToggle = nullptr;
    ignoreLevelsButton = nullptr;
    lockLevelsButton = nullptr;
}

void RoomcastUI::updateControls()
{
    for (auto* slider : {dryLevelSlider.get(), reverbLevelSlider.get(), earlyReflectionsLevelSlider.get(),
                         reverbTimeSlider.get(), preDelaySlider.get(), roomSizeSlider.get(), stereoSpreadSlider.get(),
                         modulationRateSlider.get(), modulationDepthSlider.get()})
        slider->updateFromProcessor();
    // Rounds to the nearest type and adds one for the list id: 8.0 gives floor(9.5) = 9, and a
    // slightly low 7.9 gives floor(9.4) = 9 as well.
    kelm::effects::selectComboId(
        *earlyReflectionsModeList,
        static_cast<int>(std::floor(roomcast.getParameterValue(Reverberation::earlyReflectionsTypeIndex) + 1.5f)));
    // The switches are set without notification, so a refresh does not come back through
    // buttonClicked and record an undo step.
    kelm::effects::showReverbSwitches(roomcast, switches());
    updateBands();
    updateFrequencyRange();
}

void RoomcastUI::updateFrequencyRange()
{
    const auto sampleRate = static_cast<float>(roomcast.getInputFormat().sampleRate);
    minimumFrequency = 10.0f;
    // Reverberation starts at 48 kHz; a rate that leaves no room above 10 Hz keeps the display where it was.
    if (std::isfinite(sampleRate) && sampleRate > 2.0f * minimumFrequency)
    {
        maximumFrequency = sampleRate * 0.5f;
        kelm::effects::showFrequencyRange(*equalizerEditor, *eqFrequencyAxis, minimumFrequency, sampleRate);
        rtFrequencyAxis->setRange(minimumFrequency, maximumFrequency);
    }
    // Outside the condition on purpose of the refresh: the parameters behind the handles may have
    // changed even when the rate is unusable.
    updateDecayEditor();
}

// Needed when the parameters changed behind the graph, as on a refresh or a reset. bandChanged
// does without it because the graph already shows the dragged band.
void RoomcastUI::updateBands()
{
    kelm::effects::showBands(*equalizerEditor, roomcast, kelm::effects::reverbEqualizerBands());
}

// Logarithmic map from 0 to 1 onto the frequency limits. With 10 and 24000 Hz, x = 0.5 gives 10 *
// sqrt(2400), about 490 Hz. Positions outside 0 to 1 extrapolate beyond the limits, so handleMoved
// clamps the result to the parameter's range.
float RoomcastUI::positionToFrequency(float x) const
{
    return minimumFrequency * std::pow(10.0f, x * std::log10(maximumFrequency / minimumFrequency));
}

// Inverse of positionToFrequency; the frequency must be above zero. With limits of 10 and 24000
// Hz, 1000 Hz gives 2 / 3.38, about 0.59. A frequency above the upper limit gives a position
// beyond 1.
float RoomcastUI::frequencyToPosition(float frequency) const
{
    return std::log10(frequency / minimumFrequency) / std::log10(maximumFrequency / minimumFrequency);
}

// A value that is not finite, infinity included, yields the parameter's current value, so writing
// the result back changes nothing. std::clamp alone would let a NaN through.
float RoomcastUI::clampToParameter(int index, float value) const
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    roomcast.getParameterRange(index, &minimum, &maximum);
    return std::isfinite(value) ? std::clamp(value, minimum, maximum) : roomcast.getParameterValue(index);
}

// Rebuilds handles, grid and curve from the parameters, so after a drag or a reset the graph shows
// what the processor holds.
void RoomcastUI::updateDecayEditor()
{
    const auto crossOver = roomcast.getParameterValue(Reverberation::crossOverFrequencyIndex);
    const auto lowBoost = roomcast.getParameterValue(Reverberation::lowBoostIndex);
    const auto cutOff = roomcast.getParameterValue(Reverberation::cutOffFrequencyIndex);
    // This handle carries two parameters: crossover across and low boost upwards. If the maximum
    // were 200, a boost of 100 would sit at half height.
    reverbTimeEditor->setHandle(lowBoostHandle,
                                Handle(frequencyToPosition(crossOver), lowBoost / lowBoostMaximum, 12.0f, 1, 0,
                                       Handle::HorizontalGuide | Handle::VerticalGuide, juce::Colour(0xffff0000), {}));
    // The cut-off has no vertical value, so its handle is pinned to the top edge.
    reverbTimeEditor->setHandle(cutOffHandle, Handle(frequencyToPosition(cutOff), 1.0f, 24.0f, 3, 0,
                                                     Handle::VerticalGuide, juce::Colour(0xff008000), {}));
    std::vector<float> across;
    for (int i = 1; i <= 9; ++i)
        across.push_back(static_cast<float>(i) / 10.0f);
    // Lines at 1 to 9 times each power of ten, as on logarithmic paper. The first decade starts at
    // step 2 because 10 Hz is the left edge itself. Up to 24000 Hz this gives 20 to 90, 100 to
    // 900, 1000 to 9000, then 10000 and 20000: 28 lines.
    std::vector<float> upright;
    for (float decade = 10.0f; decade < maximumFrequency; decade *= 10.0f)
        for (int step = decade == 10.0f ? 2 : 1; step <= 9; ++step)
            if (const auto frequency = decade * static_cast<float>(step); frequency < maximumFrequency)
                upright.push_back(frequencyToPosition(frequency));
    reverbTimeEditor->setGridLines(across, upright);
    updateDecayCurve();
    // updateDecayCurve can return early without repainting, and the moved handles and grid still
    // have to be drawn.
    reverbTimeEditor->repaint();
}

// Samples the processor's decay response at one frequency per pixel and scales it to the graph. A
// width of zero, as before the first layout, or a reverb time that is zero or NaN ends it early,
// since both are divisors below.
void RoomcastUI::updateDecayCurve()
{
    const auto n = reverbTimeEditor->getWidth();
    const auto reverbTime = roomcast.getParameterValue(Reverberation::reverbTimeIndex);
    if (n <= 0 || !(reverbTime > 0.0f))
        return;
    std::vector<float> frequencies(static_cast<std::size_t>(n));
    // The n-th root of the frequency span, so equal factors make equal pixel steps and point i
    // lands at position i / n. With 400 pixels the last point is at 399 / 400, one step short of
    // the upper limit.
    const auto ratio = std::pow(maximumFrequency / minimumFrequency, 1.0f / static_cast<float>(n));
    for (int i = 0; i < n; ++i)
        frequencies[static_cast<std::size_t>(i)] = minimumFrequency * std::pow(ratio, static_cast<float>(i));
    const auto decay = roomcast.getReverbTimeResponse(frequencies);
    // Without a format there is nothing to show: the last curve stays.
    if (decay.getNumChannels() < 1 || decay.getNumFrames() < n)
        return;
    std::vector<juce::Point<float>> points;
    points.reserve(frequencies.size());
    // Reads the first channel; the check above ensures that it holds at least n values.
    const auto* times = decay.getReadPointer(0);
    // Turns a decay time into percent of the reverb time, then into a fraction of the graph's
    // height, the same scale as the low boost handle. For a reverb time of 2, a decay of 3 is 150
    // %, or 0.75 if the maximum were 200.
    for (int i = 0; i < n; ++i)
        points.emplace_back(frequencyToPosition(frequencies[static_cast<std::size_t>(i)]),
                            times[i] * 100.0f / (reverbTime * lowBoostMaximum));
    kelm::ui::Curve curve(std::move(points), juce::Colour(0xffffffff), juce::Colour(0x33eeac18), 1.5f);
    curve.fillBaseline = 0.0f;
    reverbTimeEditor->setCurve(0, curve);
    reverbTimeEditor->repaint();
}

kelm::effects::ReverbSwitches RoomcastUI::switches() const
{
    // Must follow the field order of ReverbSwitches: the fields share one pointer type, so a
    // swapped pair would still compile. The pointers do not own the buttons.
    return {dryToggle.get(), reverbToggle.get(), earlyReflectionsToggle.get(), ignoreLevelsButton.get(),
            lockLevelsButton.get()};
}

// The table's fixed rows are placed first, then the children that depend on the two panel heights.
void RoomcastUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    const auto w = getWidth();
    const auto h1 = upperHeight(getHeight());
    const auto h2 = lowerTop(getHeight());
    lowerPanel->setBounds(300, h2, w - 308, h1);
    upperPanel->setBounds(300, 48, w - 308, h1);
    timeAxis->setBounds(300, 56, 44, h1 - 32);
    // The axis starts at h1 + 8, exactly where the graph below it in this list ends (72 + h1 -
    // 64). It reaches 16 pixels past the graph on either side: 328 against 344 on the left, w - 8
    // against w - 24 on the right.
    rtFrequencyAxis->setBounds(328, h1 + 8, w - 336, 40);
    reverbTimeEditor->setBounds(344, 72, w - 368, h1 - 64);
    gainAxis->setBounds(300, h2 + 4, 44, h1 - 36);
    eqFrequencyAxis->setBounds(328, h2 + h1 - 48, w - 336, 40);
    equalizerEditor->setBounds(344, h2 + 21, w - 368, h1 - 68);
    equalizerLabel->setBounds(340, h2, w - 364, 24);
    // Comes after layoutChildren because the position is taken from the header's own layout.
    kelm::effects::placeBesidePresetControls(*header, *ignoreLevelsButton);
    // One point per pixel: a new width needs a new curve.
    updateDecayCurve();
}

void RoomcastUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void RoomcastUI::sliderDragStarted(juce::Slider* slider)
{
    // Taken at the start of the drag, before its value changes reach sliderMoved, so the lock
    // works from the distance the two faders had when one was grabbed.
    if (slider == dryLevelSlider.get() || slider == reverbLevelSlider.get())
        levelLock->capture();
}

void RoomcastUI::sliderValueChanged(juce::Slider* slider)
{
    // Each slider change is passed on, and the lock itself sorts out which ones concern it. Of the
    // sliders, room size and reverb time redraw the decay curve; the handles do not depend on
    // them.
    levelLock->sliderMoved(slider);
    if (slider == roomSizeSlider.get() || slider == reverbTimeSlider.get())
        updateDecayCurve();
}

void RoomcastUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Recorded before the write, so that undo returns to the old type. An id of 0 means that
    // nothing is selected and would write -1, hence the test; id 9 writes 8.
    pushUndoState();
    if (combo == earlyReflectionsModeList.get() && combo->getSelectedId() > 0)
        roomcast.setParameterValue(Reverberation::earlyReflectionsTypeIndex,
                                   static_cast<float>(combo->getSelectedId() - 1), nullptr, false);
}

void RoomcastUI::buttonClicked(juce::Button* button)
{
    pushUndoState();
    // The processor is passed twice because it serves both as the Reverberation whose bypasses are
    // written and as the settings manager that holds the preset exclusion.
    kelm::effects::clickReverbSwitch(roomcast, roomcast, *button, switches(), *levelLock);
}

void RoomcastUI::bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index,
                             kelm::ui::EqualizerCurveEditor::Band& band)
{
    // No undo step here, as this runs repeatedly during a drag; handleDragStarted records one for
    // the whole movement.
    if (editor == equalizerEditor.get())
        kelm::effects::writeBandAt(roomcast, kelm::effects::reverbEqualizerBands(), index, band, false);
}

void RoomcastUI::bandDoubleClicked(kelm::ui::EqualizerCurveEditor*, int index)
{
    // The reset goes to the parameters, so the graph has to be reloaded from them afterwards.
    kelm::effects::resetBandPositionAt(roomcast, kelm::effects::reverbEqualizerBands(), index);
    updateBands();
}

void RoomcastUI::handleDragStarted(kelm::ui::CurveEditor*, int, kelm::ui::CurveEditor::Handle&)
{
    // Records the state before the first movement, so a whole drag is undone in one step. Neither
    // the graph nor the handle matters here.
    pushUndoState();
}

// Turns a handle's position into parameter values, clamps them and writes the corrected position
// back through the reference, so the handle cannot leave the parameter's range. The writes notify
// no listener; the graph is refreshed directly at the end.
void RoomcastUI::handleMoved(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle)
{
    if (editor != reverbTimeEditor.get())
        return;
    if (id == cutOffHandle)
    {
        const auto frequency = clampToParameter(Reverberation::cutOffFrequencyIndex, positionToFrequency(handle.x));
        handle.x = frequencyToPosition(frequency);
        handle.y = 1.0f;
        roomcast.setParameterValue(Reverberation::cutOffFrequencyIndex, frequency, nullptr, false);
        reverbTimeEditor->setLabelText(juce::String::formatted(kelm::ui::translate("%.1f Hz"), frequency));
    }
    else if (id == lowBoostHandle)
    {
        const auto frequency = clampToParameter(Reverberation::crossOverFrequencyIndex, positionToFrequency(handle.x));
        handle.x = frequencyToPosition(frequency);
        roomcast.setParameterValue(Reverberation::crossOverFrequencyIndex, frequency, nullptr, false);
        // Height is a fraction of the maximum: with a maximum of 200, y = 0.6 gives a boost of 120
        // %. A drag past the top is clamped, and y is then recomputed from the clamped boost.
        const auto boost = clampToParameter(Reverberation::lowBoostIndex, lowBoostMaximum * handle.y);
        handle.y = boost / lowBoostMaximum;
        roomcast.setParameterValue(Reverberation::lowBoostIndex, boost, nullptr, false);
        reverbTimeEditor->setLabelText(
            juce::String::formatted(kelm::ui::translate("%.1f Hz, %.1f %%"), frequency, boost));
    }
    updateDecayEditor();
}

void RoomcastUI::handleDoubleClicked(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle)
{
    if (editor != reverbTimeEditor.get())
        return;
    // 100 % means that the low frequencies decay exactly as long as the reverb time. The crossover
    // frequency keeps its value.
    if (id == lowBoostHandle)
        roomcast.setParameterValue(Reverberation::lowBoostIndex, 100.0f, nullptr, false);
    else if (id == cutOffHandle)
    {
        handle.y = 1.0f;
        roomcast.setParameterValue(Reverberation::cutOffFrequencyIndex, 12000.0f, nullptr, false);
    }
    // Brings the handles and the curve to the values just written, since those writes trigger no
    // refresh through listeners.
    updateDecayEditor();
}
