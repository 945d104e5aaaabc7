#pragma once

#include "dsp/effects/FirEqualizer.h"
#include "dsp/signals/AudioFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <thread>

/** What the equaliser tests share: a configured processor, parameter writes, a wait for the design worker and
    the measured response of a filter stage. */
namespace kelm::test
{
using Equalizer = audio::FirEqualizer;

inline std::unique_ptr<Equalizer> makeEqualizer(int channels, double rate, int blockFrames = 512)
{
    auto eq = std::make_unique<Equalizer>();
    const audio::AudioFormat format = audio::makeChannelLayout(channels, rate);
    EXPECT_TRUE(eq->setFormats(format, format));
    eq->setIntSetting(blockFrames);
    return eq;
}

inline void setParameter(Equalizer& eq, int index, float value)
{
    eq.setParameterValue(index, value, nullptr, false);
}

/** Waits (up to a minute, for slow sanitizer runs) until the worker has finished every queued design. */
inline void waitForDesigns(Equalizer& eq)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!eq.getDesignQueue().isIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(eq.getDesignQueue().isIdle());
}

/** Response i = 0 of the stage to a unit impulse on every input channel: (C, length). */
inline audio::Signal32 impulseResponseOf(audio::FirFilter& stage, int length)
{
    stage.reset();
    audio::Signal32 impulse(stage.getNumChannels(), length, 0.0f);
    for (int c = 0; c < stage.getNumChannels(); ++c)
        impulse.getWritePointer(c)[0] = 1.0f;
    audio::Signal32 result;
    result.assignCopyOf(stage.processToOutputs(impulse).front());
    stage.reset();
    return result;
}

/** |sum h[t] e^(-j 2 pi f t / rate)| in dB. */
inline double responseDbAt(const float* h, int length, double frequencyHz, double rate)
{
    std::complex<double> sum;
    for (int t = 0; t < length; ++t)
        sum += static_cast<double>(h[t]) * std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz * t / rate);
    return 20.0 * std::log10(std::abs(sum));
}
} // namespace kelm::test
