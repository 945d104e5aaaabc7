#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

/** Signals, measurements and set-up steps the restoration processors' tests share. */
namespace kelm::test
{
using audio::AudioFormat;
using audio::BaseAudioProcessor;
using audio::Signal32;
using audio::TimeFrequencyGeometry;

inline AudioFormat layout(int channels, double sampleRate = 44100.0)
{
    return audio::makeChannelLayout(channels, sampleRate);
}

/** Sets a parameter without telling listeners. */
inline void setParameter(BaseAudioProcessor& p, int index, float value)
{
    p.setParameterValue(index, value, nullptr, false);
}

/** Sum of squares of every channel over frames [start, end), clipped to the signal. */
inline double energy(const Signal32& s, int start, int end)
{
    double e = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = std::max(start, 0); t < std::min(end, s.getNumFrames()); ++t)
            e += static_cast<double>(s.getReadPointer(c)[t]) * s.getReadPointer(c)[t];
    return e;
}

/** A power ratio in dB. */
inline double decibels(double ratio)
{
    return 10.0 * std::log10(ratio);
}

/** Adds the rectangle [t0, t1] x [f0, f1] (samples x Hz) to the geometry as a polygon of its own. */
inline void addRectangle(TimeFrequencyGeometry& g, std::int64_t t0, std::int64_t t1, float f0, float f1)
{
    g.beginPolygon(t0, f0);
    g.addVertex(t1, f0);
    g.addVertex(t1, f1);
    g.addVertex(t0, f1);
    g.correctOrientation();
}

inline TimeFrequencyGeometry makeRectangle(std::int64_t t0, std::int64_t t1, float f0, float f1)
{
    TimeFrequencyGeometry g;
    addRectangle(g, t0, t1, f0, f1);
    return g;
}

/** Amplitude of the component at frequencyHz in samples [start, end) of a row, by least squares on sine and
    cosine. */
inline double toneAmplitude(const float* x, int start, int end, double frequencyHz, double sampleRate = 44100.0)
{
    double sc = 0.0, cc = 0.0, ss = 0.0, xs = 0.0, xc = 0.0;
    for (int i = start; i < end; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * frequencyHz * i / sampleRate;
        const double s = std::sin(phase);
        const double c = std::cos(phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    return std::hypot((xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det);
}
} // namespace kelm::test
