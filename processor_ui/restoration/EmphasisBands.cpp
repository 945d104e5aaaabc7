/*
 * Moves four emphasis bands between a processor's parameters and an equaliser curve editor, in
 * both directions. Showing reads three consecutive parameters per band and fills the editor,
 * writing limits a dragged record and stores it at the same positions, and resetting restores
 * those three. The layouts table decides whether a band's third parameter is a slope or a width,
 * so the reading and the writing side have to consult it in the same way.
 */
#include "processor_ui/restoration/EmphasisBands.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelm::audio::restoration
{
namespace
{
constexpr int bandCount = 4;

struct BandLayout
{
    int type;
    /** The third parameter is the slope (shelves) or the width (peaks). */
    bool peak;
};

constexpr std::array<BandLayout, bandCount> layouts{{{0, false}, {1, true}, {1, true}, {2, false}}};

// Limits a value to the range the processor reports for this index. NaN and infinities become the
// minimum, because std::clamp would let NaN through.
float clampTo(const BaseAudioProcessor& processor, int index, float value)
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    processor.getParameterRange(index, &minimum, &maximum);
    return std::isfinite(value) ? std::clamp(value, minimum, maximum) : minimum;
}
} // namespace

juce::Colour emphasisBandColour(int band)
{
    static const std::array<juce::Colour, bandCount> colours{juce::Colour(0xffff0000), juce::Colour(0xff008000),
                                                             juce::Colour(0xff0000ff), juce::Colour(0xffee82ee)};
    return colours[static_cast<std::size_t>(std::clamp(band, 0, bandCount - 1))];
}

void showEmphasisBands(ui::EqualizerCurveEditor& editor, BaseAudioProcessor& processor, int firstIndex, bool emphasisOn,
                       float peakBandSlope)
{
    if (!emphasisOn)
    {
        editor.clearBands();
        editor.repaint();
        return;
    }
    for (int band = 0; band < bandCount; ++band)
    {
        const auto& layout = layouts[static_cast<std::size_t>(band)];
        // Three parameters per band: band 2 starts at firstIndex + 6 and ends at firstIndex + 8.
        const int first = firstIndex + 3 * band;
        ui::EqualizerCurveEditor::Band record;
        record.type = layout.type;
        record.frequency = processor.getParameterValue(first);
        record.gain = processor.getParameterValue(first + 1);
        record.bandwidth = layout.peak ? processor.getParameterValue(first + 2) : 1.0f;
        record.slope = layout.peak ? peakBandSlope : processor.getParameterValue(first + 2);
        record.resonance = 0.0f;
        record.channel = 0;
        record.colour = emphasisBandColour(band);
        editor.setBand(band, record, false);
    }
    editor.updateHandles();
    editor.updateResponseCurve();
    editor.repaint();
}

void writeEmphasisBand(BaseAudioProcessor& processor, int firstIndex, int band, ui::EqualizerCurveEditor::Band& record,
                       float peakBandSlope)
{
    if (band < 0 || band >= bandCount)
        return;
    // The ranges come from band 0, and the width range from firstIndex + 5, the third parameter of
    // band 1. The limited values stay in the caller's record.
    record.frequency = clampTo(processor, firstIndex, record.frequency);
    record.gain = clampTo(processor, firstIndex + 1, record.gain);
    record.slope = clampTo(processor, firstIndex + 2, record.slope);
    record.bandwidth = clampTo(processor, firstIndex + 5, record.bandwidth);
    const bool peak = layouts[static_cast<std::size_t>(band)].peak;
    // Replaces the slope after the limiting, so a peak keeps the given slope exactly, even if it
    // lies outside the slope range.
    if (peak)
        record.slope = peakBandSlope;
    const int first = firstIndex + 3 * band;
    processor.setParameterValue(first, record.frequency, nullptr, true);
    processor.setParameterValue(first + 1, record.gain, nullptr, true);
    processor.setParameterValue(first + 2, peak ? record.bandwidth : record.slope, nullptr, true);
}

void resetEmphasisBand(BaseAudioProcessor& processor, int firstIndex, int band)
{
    if (band < 0 || band >= bandCount)
        return;
    const int first = firstIndex + 3 * band;
    for (int index = first; index < first + 3; ++index)
        processor.resetParameter(index, true, nullptr);
}
} // namespace kelm::audio::restoration
