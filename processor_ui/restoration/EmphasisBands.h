#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "ui/graphs/EqualizerCurveEditor.h"

/** The four emphasis bands (low shelf, two peaks, high shelf) that the noise-reduction and dereverberation
    editors show as equaliser bands. Their parameters sit in a row of twelve from firstIndex: per band frequency,
    gain, and slope (shelves) or width (peaks). Message thread only. */
namespace kelm::audio::restoration
{
/** Band colours: red, green, blue, violet. */
juce::Colour emphasisBandColour(int band);

/** Without emphasis, no bands; otherwise the four bands from the parameters (peaks with the given slope,
    shelves with width 1). Repaints the editor. */
void showEmphasisBands(ui::EqualizerCurveEditor& editor, BaseAudioProcessor& processor, int firstIndex, bool emphasisOn,
                       float peakBandSlope);

/** A dragged band back to its parameters: the record limited to the ranges of the first band's frequency, gain
    and slope and the first peak's width (the peaks keep peakBandSlope), then written with notification. Indices
    outside 0 ... 3 are ignored. */
void writeEmphasisBand(BaseAudioProcessor& processor, int firstIndex, int band, ui::EqualizerCurveEditor::Band& record,
                       float peakBandSlope);

/** The band's three parameters back to their defaults, with notification. */
void resetEmphasisBand(BaseAudioProcessor& processor, int firstIndex, int band);
} // namespace kelm::audio::restoration
