/*
 * Runs the control strip of one band of the multiband dynamics: six sliders, two meters and a
 * transfer curve whose handles can be dragged. The processor's parameters are the shared state,
 * and both the sliders and the handles write to them. The curve and the handles are then
 * recomputed from the stored values rather than from the sliders. Level history is drawn into the
 * same graph by the meters, which are created in the constructor after the children and must be
 * gone before those are deleted.
 */
#include "processor_ui/effects/DynamicsBandControls.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "processor_ui/effects/MultibandDynamicsProcessor.h"
#include "ui/Strings.h"

namespace
{
// Equals the lower end of both level axes set in the constructor; change them together, or the
// history no longer fits the scale.
constexpr float historyFloorDb = -60.0f;
constexpr float handleSize = 24.0f;
} // namespace

// The slider rows hang from the bottom edge at a pitch of 40, from H - 229 for the gain to H - 29
// for the release time, so extra height goes to the graph. The graph ends at W - 40, where the
// change meter begins, and that one ends at W - 24, where the level meter begins. The axes reach
// 16 beyond the graph at both ends.
const kelm::ui::ChildTable<DynamicsBandControls>& DynamicsBandControls::table()
{
    using namespace kelm::ui::layout;
    using Strip = DynamicsBandControls;
    static const auto left = kelm::effects::labelOptions(juce::Justification::centredLeft);
    static const auto unit = kelm::effects::labelOptions(juce::Justification::centredLeft, 15.0f);
    static const kelm::ui::ChildTable<DynamicsBandControls> rows{
        {&Strip::ratioUnit, "ratioUnit", ":1", {W - 32, H - 149, 24, 24}, unit},
        {&Strip::levelMeter, "levelMeter", nullptr, {W - 24, 16, 16, H - 304}},
        {&Strip::changeMeter, "changeMeter", nullptr, {W - 40, 16, 16, H - 304}},
        {&Strip::attackTimeSlider, "attackTimeSlider", nullptr, {14, H - 69, W - 42, 24}},
        {&Strip::attackTimeLabel, "attackTimeLabel", "Attack time (ms):", {8, H - 85, W - 16, 16}, left},
        {&Strip::releaseTimeSlider, "releaseTimeSlider", nullptr, {14, H - 29, W - 42, 24}},
        {&Strip::releaseTimeLabel, "releaseTimeLabel", "Release time (ms):", {8, H - 45, W - 16, 16}, left},
        {&Strip::outputLevelAxis, "outputLevelAxis", nullptr, {0, 0, 32, H - 272}},
        {&Strip::inputLevelAxis, "inputLevelAxis", nullptr, {16, H - 288, W - 40, 48}},
        {&Strip::thresholdSlider, "thresholdSlider", nullptr, {14, H - 189, W - 42, 24}},
        {&Strip::thresholdLabel, "thresholdLabel", "Threshold level (dB):", {8, H - 205, W - 16, 16}, left},
        {&Strip::ratioSlider, "ratioSlider", nullptr, {14, H - 149, W - 42, 24}},
        {&Strip::ratioLabel, "ratioLabel", "Ratio:", {8, H - 165, W - 16, 16}, left},
        {&Strip::softKneeSlider, "softKneeSlider", nullptr, {14, H - 109, W - 42, 24}},
        {&Strip::softKneeLabel, "softKneeLabel", "Soft knee (dB):", {8, H - 125, W - 16, 16}, left},
        {&Strip::gainSlider, "gainSlider", nullptr, {14, H - 229, W - 42, 24}},
        {&Strip::gainLabel, "gainLabel", "Input gain (dB):", {8, H - 245, W - 16, 16}, left},
        {&Strip::gainCurveComponent, "gainCurveComponent", nullptr, {32, 16, W - 72, H - 304}},
    };
    return rows;
}

DynamicsBandControls::DynamicsBandControls(kelm::audio::ProcessorUI& ownerEditor,
                                           kelm::audio::MultibandDynamicsProcessor& processor, int bandIndex)
    : owner(ownerEditor), multiband(processor), band(bandIndex)
{
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* slider : {attackTimeSlider.get(), releaseTimeSlider.get(), thresholdSlider.get(), ratioSlider.get(),
                         softKneeSlider.get(), gainSlider.get()})
        kelm::effects::styleHorizontal(*slider, 48);
    // The smaller the skew, the more travel the low values get. At 0.3 the middle of the travel
    // lies about a tenth of the way up the range, at 0.6 about a third.
    attackTimeSlider->setSkewFactor(0.4);
    releaseTimeSlider->setSkewFactor(0.3);
    thresholdSlider->setSkewFactor(0.6);
    ratioSlider->setSkewFactor(0.3);
    // Leads to resized, which reads the band's parameters and the graph's width. The children
    // therefore have to exist by now; the meters need not, as resized does not touch them.
    setSize(designWidth, designHeight);

    // Parameters are grouped by kind with the bands side by side: band 2 uses 2 for the gain, 18
    // for the attack and 22 for the release. Attack and release start four apart, so a band index
    // of 4 would make the attack slider drive band 0's release time.
    gainSlider->attachToParameter(processor, band);
    thresholdSlider->attachToParameter(processor, thresholdIndex());
    ratioSlider->attachToParameter(processor, ratioIndex());
    softKneeSlider->attachToParameter(processor, kneeIndex());
    attackTimeSlider->attachToParameter(processor, 16 + band);
    releaseTimeSlider->attachToParameter(processor, 20 + band);

    // The hooks hold the band by value and the processor by reference, not this strip. The
    // processor must outlive the meters, because leaving its writer lists calls back into it.
    meters.emplace(*levelMeter, *changeMeter,
                   kelm::effects::MeterHooks{
                       [&processor, b = band](kelm::audio::BaseAudioWriter* w) { processor.addOutputWriter(b, w); },
                       [&processor, b = band](kelm::audio::BaseAudioWriter* w) { processor.removeOutputWriter(b, w); },
                       [&processor, b = band](kelm::audio::BaseAudioWriter* w) { processor.addGainWriter(b, w); },
                       [&processor, b = band](kelm::audio::BaseAudioWriter* w) { processor.removeGainWriter(b, w); }},
                   historyFloorDb);
    // Starts with the format the processor has now; prepareMeters attaches again when given
    // another.
    meters->attach(processor.getOutputFormat());

    outputLevelAxis->setOrientation(kelm::ui::Axis::Left);
    outputLevelAxis->setRange(-60.0, 0.0);
    inputLevelAxis->setOrientation(kelm::ui::Axis::Below);
    inputLevelAxis->setRange(-60.0, 0.0);
    inputLevelAxis->setTitle(kelm::ui::translate("Levels (dB)"));
    gainCurveComponent->addListener(this);
    updateControls();
}

DynamicsBandControls::~DynamicsBandControls()
{
    // The meters leave the band's lists before any child (the meters among them) is deleted.
    meters.reset();
    // Must happen while the graph still exists; it is the last child deleted below.
    gainCurveComponent->removeListener(this);
    ratioUnit = nullptr;
    levelMeter = nullptr;
    changeMeter = nullptr;
    attackTimeSlider = nullptr;
    attackTimeLabel = nullptr;
    releaseTimeSlider = nullptr;
    releaseTimeLabel = nullptr;
    outputLevelAxis = nullptr;
    inputLevelAxis = nullptr;
    thresholdSlider = nullptr;
    thresholdLabel = nullptr;
    ratioSlider = nullptr;
    ratioLabel = nullptr;
    softKneeSlider = nullptr;
    softKneeLabel = nullptr;
    gainSlider = nullptr;
    gainLabel = nullptr;
    gainCurveComponent = nullptr;
}

// Refreshes what depends on parameters. History curves and meters are left alone, as they follow
// the audio and have their own update methods.
void DynamicsBandControls::updateControls()
{
    for (auto* slider : {gainSlider.get(), thresholdSlider.get(), ratioSlider.get(), softKneeSlider.get(),
                         attackTimeSlider.get(), releaseTimeSlider.get()})
        slider->updateFromProcessor();
    updateTransferCurve();
    updateHandles();
}

// Needs the meters, so it may be called only between the end of construction and the start of
// destruction.
void DynamicsBandControls::updateHistoryCurves()
{
    meters->showHistory(*gainCurveComponent);
}

void DynamicsBandControls::prepareMeters(const kelm::audio::AudioFormat& format)
{
    meters->reattach(format);
}

// Takes the values from the processor, so the sliders' display does not matter here. The graph's
// width goes into the calculation, which is why resized calls this again.
void DynamicsBandControls::updateTransferCurve()
{
    gainCurveComponent->setCurve(
        transferCurveKey, kelm::effects::transferCurve(
                              multiband.getParameterValue(thresholdIndex()), multiband.getParameterValue(ratioIndex()),
                              multiband.getParameterValue(kneeIndex()), gainCurveComponent->getWidth()));
    gainCurveComponent->repaint();
}

// The handles depend on threshold and ratio alone; the knee changes the curve but has no handle.
void DynamicsBandControls::updateHandles()
{
    kelm::effects::setTransferHandles(*gainCurveComponent, multiband.getParameterValue(thresholdIndex()),
                                      multiband.getParameterValue(ratioIndex()), handleSize);
}

void DynamicsBandControls::resized()
{
    kelm::ui::layoutChildren(*this, table());
    // Read after the layout, which gives the axes their size, and passed as horizontal lines from
    // the output axis and vertical lines from the input axis.
    gainCurveComponent->setGridLines(outputLevelAxis->getTickPositions(), inputLevelAxis->getTickPositions());
    updateTransferCurve();
}

void DynamicsBandControls::paint(juce::Graphics&) {}

// The parameter slider records the drag's undo step itself when the gesture begins.
void DynamicsBandControls::sliderDragStarted(juce::Slider*) {}

void DynamicsBandControls::sliderValueChanged(juce::Slider* slider)
{
    // Input gain, attack and release do not enter the transfer curve, so moving them needs no
    // redraw.
    if (slider == thresholdSlider.get() || slider == ratioSlider.get() || slider == softKneeSlider.get())
    {
        updateTransferCurve();
        updateHandles();
    }
}

void DynamicsBandControls::handleDragStarted(kelm::ui::CurveEditor*, int, kelm::ui::CurveEditor::Handle&)
{
    // Recorded once at the start of the drag, before a value changes. A whole drag is thus one
    // undo step, and handleMoved must not record more.
    owner.pushUndoState();
}

// Turns a handle's new position into parameter values, then redraws the strip from what the
// processor has stored.
void DynamicsBandControls::handleMoved(kelm::ui::CurveEditor* editor, int key, kelm::ui::CurveEditor::Handle& handle)
{
    // Handle 0 supplies the threshold position that the drag calculation needs; 0 stands in if
    // that handle has not been set.
    const auto thresholdX = editor->hasHandle(0) ? editor->getHandle(0).x : 0.0f;
    const auto drag =
        kelm::effects::dragTransferHandle(key, handle, thresholdX, multiband.getParameterValue(ratioIndex()));
    // Tests whether the drag yielded a value, not whether it is nonzero, so a threshold of 0 dB is
    // still written. A part without a result keeps its parameter.
    if (drag.thresholdDb)
        kelm::effects::writeParameter(multiband, thresholdIndex(), *drag.thresholdDb);
    if (drag.ratio)
        kelm::effects::writeParameter(multiband, ratioIndex(), *drag.ratio);
    // Comes last, so that sliders, curve and handles show the values just written. It sets the
    // handles anew, so read the handle argument before this call.
    updateControls();
}
