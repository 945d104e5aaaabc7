/*
 * Defines an effect processor and the editor it creates. The two faders are attached to their
 * parameters, while the equaliser curve reports edits through callbacks that write the matching
 * band's parameters. updateControls goes the opposite way, reading bands, faders and sample rate
 * back from the processor. The curve's grid is copied from the axes' ticks, so it has to be copied
 * again after any change of axis range or size.
 */
#include "processor_ui/effects/ZestoraProcessor.h"

#include "core/ValueMapping.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

#include <cmath>

namespace kelm::audio
{
Guid ZestoraProcessor::classId()
{
    return Guid::fromString("{8ABE7F99-1772-45C5-A626-4E90F27C6AC2}");
}

ZestoraProcessor::ZestoraProcessor()
{
    // Runs in the constructor body, when both base classes are complete and virtual calls already
    // reach this class's overrides.
    initialise(*this);
}

ZestoraProcessor::~ZestoraProcessor() = default;

ProcessorUI* ZestoraProcessor::createEditor()
{
    return new ZestoraUI(*this);
}
} // namespace kelm::audio

using kelm::audio::HighFrequencySynthesis;
using kelm::effects::labelOptions;

namespace
{
// One pair of limits serves both the curve editor and the gain axis, so a handle's height agrees
// with the axis beside it.
constexpr float minimumGain = -24.0f;
constexpr float maximumGain = 24.0f;
} // namespace

const kelm::ui::ChildTable<ZestoraUI>& ZestoraUI::table()
{
    using namespace kelm::ui::layout;
    static const auto centred = labelOptions();
    // At 680 x 320 the curve covers x 200 to 624 and y 56 to 264. The frequency axis starts at y
    // 264 and spans x 184 to 640, and the side axes span y 40 to 280, so each axis extends 16
    // pixels past the curve at both ends.
    static const kelm::ui::ChildTable<ZestoraUI> rows{
        {&ZestoraUI::dryLevelSlider, "dryLevelSlider", nullptr, {8, 96, 64, H - 112}},
        {&ZestoraUI::dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", {8, 56, 64, 32}, centred},
        {&ZestoraUI::zestoraLevelLabel, "zestoraLevelLabel", "Zestora\nlevel (dB)", {80, 56, 64, 32}, centred},
        {&ZestoraUI::equalizerCurve, "equalizerCurve", nullptr, {200, 56, W - 256, H - 112}},
        {&ZestoraUI::frequencyAxis, "frequencyAxis", nullptr, {184, H - 56, W - 224, 48}},
        {&ZestoraUI::m_levelAxis, "m_levelAxis", nullptr, {W - 56, 40, 48, H - 80}},
        {&ZestoraUI::zestoraLevelSlider, "zestoraLevelSlider", nullptr, {80, 96, 64, H - 112}},
        {&ZestoraUI::gainAxis, "gainAxis", nullptr, {152, 40, 48, H - 80}},
        {&ZestoraUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

const std::array<kelm::effects::FixedBand, 4>& ZestoraUI::bands()
{
    using H = HighFrequencySynthesis;
    // A row's position is the index that bandChanged and bandDoubleClicked look up, so reordering
    // rows changes which parameters an edit writes. The cut bands carry -1 in the place where the
    // shelves name their gain parameter.
    static const std::array<kelm::effects::FixedBand, 4> fixed{{
        {3, H::lowCutFrequencyIndex, -1, H::lowCutSlopeIndex, juce::Colour(0xffff0000), false},
        {0, H::lowShelfFrequencyIndex, H::lowShelfGainIndex, H::lowShelfSlopeIndex, juce::Colour(0xff008000), true},
        {2, H::highShelfFrequencyIndex, H::highShelfGainIndex, H::highShelfSlopeIndex, juce::Colour(0xff0000ff), true},
        {6, H::highCutFrequencyIndex, -1, H::highCutSlopeIndex, juce::Colour(0xffee82ee), false},
    }};
    return fixed;
}

ZestoraUI::ZestoraUI(kelm::audio::ZestoraProcessor& processor) : ProcessorUI(processor), zestora(processor)
{
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* fader : {dryLevelSlider.get(), zestoraLevelSlider.get()})
        kelm::effects::styleFader(*fader);

    equalizerCurve->setMinimumFrequency(minimumFrequency);
    equalizerCurve->setGainRange(minimumGain, maximumGain);
    equalizerCurve->cutHandlesOnTop = false;
    equalizerCurve->selectionEnabled = true;
    frequencyAxis->setOrientation(kelm::ui::Axis::Below);
    frequencyAxis->setValueMapping(kelm::makeLogarithmicValueMapping());
    frequencyAxis->setTitle(kelm::ui::translate("Frequency (Hz)"));
    m_levelAxis->setOrientation(kelm::ui::Axis::Right);
    m_levelAxis->setRange(-96.0, 0.0);
    m_levelAxis->setTitle(kelm::ui::translate("Spectral level (dB)"));
    gainAxis->setOrientation(kelm::ui::Axis::Left);
    gainAxis->setRange(minimumGain, maximumGain);
    gainAxis->setTitle(kelm::ui::translate("Gain (dB)"));

    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    dryLevelSlider->attachToParameter(processor, HighFrequencySynthesis::dryLevelIndex);
    zestoraLevelSlider->attachToParameter(processor, HighFrequencySynthesis::effectLevelIndex);
    equalizerCurve->addListener(this);
    updateControls();
}

ZestoraUI::~ZestoraUI()
{
    // Has to happen while the curve editor still exists; it is destroyed a few lines further down.
    equalizerCurve->removeListener(this);
    dryLevelSlider = nullptr;
    dryLevelLabel = nullptr;
    zestoraLevelLabel = nullptr;
    equalizerCurve = nullptr;
    frequencyAxis = nullptr;
    m_levelAxis = nullptr;
    zestoraLevelSlider = nullptr;
    gainAxis = nullptr;
    header = nullptr;
}

void ZestoraUI::updateControls()
{
    updateBands();
    dryLevelSlider->updateFromProcessor();
    zestoraLevelSlider->updateFromProcessor();
    const auto rate = static_cast<float>(zestora.getInputFormat().sampleRate);
    // Before any format the display keeps the curve editor's 44.1 kHz, so the axis never ends below its start.
    const auto sampleRate =
        std::isfinite(rate) && rate > 2.0f * minimumFrequency ? rate : equalizerCurve->getSampleRate();
    // At 48000 Hz the axis runs from 4000 to 24000 Hz. A rate of exactly 8000 is refused by the
    // strict comparison above, since half of it would equal the start and leave an empty axis.
    frequencyAxis->setRange(minimumFrequency, sampleRate * 0.5f);
    frequencyAxis->repaint();
    // The curve editor is given the whole sample rate, whereas the axis above gets half of it.
    equalizerCurve->setMaximumFrequency(sampleRate);
    equalizerCurve->repaint();
    // Comes after the axis range is set, because the ticks it copies depend on that range.
    copyGrid();
}

void ZestoraUI::copyGrid()
{
    equalizerCurve->setGridLines(gainAxis->getTickPositions(), frequencyAxis->getTickPositions());
}

void ZestoraUI::updateBands()
{
    kelm::effects::showBands(*equalizerCurve, zestora, bands());
}

void ZestoraUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    // Only after layout do the axes have their new sizes; copied earlier, the grid would keep the
    // ticks of the old ones.
    copyGrid();
}

void ZestoraUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

// The parameter slider records the drag's undo step itself when the gesture begins; another here would make
// one drag two steps.
void ZestoraUI::sliderDragStarted(juce::Slider*) {}

void ZestoraUI::sliderValueChanged(juce::Slider*) {}

void ZestoraUI::bandChanged(kelm::ui::EqualizerCurveEditor*, int index, kelm::ui::EqualizerCurveEditor::Band& band)
{
    // The index is tested as a signed number first, because a negative one would turn into a huge
    // value in the cast to size_t.
    if (index >= 0 && index < static_cast<int>(bands().size()))
        kelm::effects::writeBand(zestora, bands()[static_cast<std::size_t>(index)], band);
}

void ZestoraUI::bandDoubleClicked(kelm::ui::EqualizerCurveEditor*, int index)
{
    if (index >= 0 && index < static_cast<int>(bands().size()))
        kelm::effects::resetBand(zestora, bands()[static_cast<std::size_t>(index)]);
    // The reset changes only the processor's parameters, so the bands are read back to move the
    // handles.
    updateBands();
}

void ZestoraUI::handleDragStarted(kelm::ui::CurveEditor*, int, kelm::ui::CurveEditor::Handle&)
{
    // Saves the state before the drag's first write. bandChanged records nothing itself, so its
    // many calls during one drag remain a single undo step.
    pushUndoState();
}
