#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "tests/support/SignalTestSupport.h"

#include <cstdint>

/** Set-up steps and selections the restoration processors' tests share; signals and measurements come from the
    signal test support. */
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
} // namespace kelm::test
