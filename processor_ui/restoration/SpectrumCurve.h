#pragma once

#include "dsp/signals/Signal.h"
#include "ui/graphs/Curve.h"

/** The spectrum display of the restoration editors. */
namespace kelm::audio
{
/** Fill of the restoration editors' spectrum curves: white at a quarter opacity. */
inline const juce::Colour spectrumFillColour{0x40ffffff};

/** A curve of a magnitude spectrum (C channels by N bins from 0 Hz to the Nyquist frequency) over columns pixel
    columns on a logarithmic frequency scale from minFrequency to maxFrequency, levels in dB from minLevel (y 0)
    to maxLevel (y 1). Per column the bin nearest its frequency is taken, one point for each new bin, at the level
    of the channels' mean magnitude, never below minLevel (a zero or non-finite mean is drawn at minLevel). No
    points for an empty spectrum, a sample rate <= 0, no columns or a frequency range that is not positive and
    increasing. Line thickness 1.5. */
ui::Curve createSpectrumCurve(const Signal32& spectrum, juce::Colour outline, juce::Colour fill, double sampleRate,
                              int columns, float minFrequency, float maxFrequency, float minLevel, float maxLevel);
} // namespace kelm::audio
