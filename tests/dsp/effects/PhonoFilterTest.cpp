/*
 * Tests a filter with three time constants that applies either a de-emphasis curve or its inverse.
 * The analog curve from getFrequencyResponse is first checked against known values and then serves
 * as the reference for the FIR filter that process really runs. That filter is measured through
 * its impulse response and a direct Fourier sum. The last test counts designs to show which
 * parameter changes cause a new one.
 */
#include "dsp/effects/PhonoFilter.h"
#include "dsp/maths/RealFft.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace phonofiltertest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
double responseDb(const PhonoFilter& p, float hz)
{
    return toDb(p.getFrequencyResponse({hz}).getReadPointer(0)[0]);
}

void setMode(PhonoFilter& p, PhonoFilter::FilterMode mode)
{
    p.setParameterValue(PhonoFilter::filterModeIndex, static_cast<float>(mode), nullptr, false);
}

/** The filter's impulse response over n frames (one channel), in one block. */
Signal32 impulseResponseOf(PhonoFilter& p, int n)
{
    // Clears what earlier blocks left in the filter, so the output holds the response to this
    // impulse alone.
    p.reset();
    return p.process(makeImpulse(1, n, 0), false);
}

/** |H| in dB of a real impulse response at a frequency, by direct DFT in double. */
double dftMagnitudeDb(const Signal32& h, double hz, double rate)
{
    std::complex<double> sum;
    for (int t = 0; t < h.getNumFrames(); ++t)
        sum += static_cast<double>(h.getReadPointer(0)[t]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * t / rate);
    return 20.0 * std::log10(std::abs(sum));
}
} // namespace

TEST(PhonoFilterTest, ParameterTableAndName)
{
    PhonoFilter p;
    expectParameterTable(p, {{0, "FilterMode", "", 0, 1, 1, 0},
                             {1, "OutputLevel", "dB", -24, 24, 0, 1},
                             {2, "T1", "\xce\xbcs", 0, 10000, 3180, 1},
                             {3, "T2", "\xce\xbcs", 0, 10000, 318, 1},
                             {4, "T3", "\xce\xbcs", 0, 10000, 75, 1}});
    EXPECT_EQ(p.getName(), "Phono Filter");
    EXPECT_EQ(p.getLatencyInfo().latency, 0);
}

TEST(PhonoFilterTest, AnalogCurveAtDefaults)
{
    struct Row
    {
        float hz;
        double deemphasisDb;
    };
    // The curve is scaled to 0 dB at 1 kHz. There the default time constants give about 2.234 /
    // (20.0 x 1.106) = 0.101, or -19.91 dB, so the unattenuated 0 Hz end sits at +19.91.
    const Row rows[] = {{1000.0f, 0.0}, {20.0f, 19.27}, {20000.0f, -19.62}, {0.0f, 19.91}};
    PhonoFilter p;
    for (const Row& row : rows)
    {
        setMode(p, PhonoFilter::FilterMode::deemphasis);
        EXPECT_NEAR(responseDb(p, row.hz), row.deemphasisDb, 0.01) << row.hz;
        setMode(p, PhonoFilter::FilterMode::emphasis);
        // Emphasis is the exact inverse, so the same row serves with its sign changed.
        EXPECT_NEAR(responseDb(p, row.hz), -row.deemphasisDb, 0.01) << row.hz;
    }
    // The three time constants have consecutive indices. With all of them at 0 no corner is left
    // and the curve is flat.
    for (int i = PhonoFilter::t1Index; i <= PhonoFilter::t3Index; ++i)
        p.setParameterValue(i, 0.0f, nullptr, false);
    for (float hz : {0.0f, 50.0f, 15000.0f})
        EXPECT_NEAR(responseDb(p, hz), 0.0, 0.01) << hz;
}

TEST(PhonoFilterTest, FilterLengthIsThePowerOfTwoNearestFiftyMilliseconds)
{
    // Nearest is meant in samples: 50 ms at 48 kHz is 2400, closer to 2048 than to 4096, and at 8
    // kHz it is 400, closer to 512 than to 256.
    const std::pair<double, int> rows[] = {{44100.0, 2048}, {48000.0, 2048}, {96000.0, 4096}, {8000.0, 512}};
    for (const auto& [rate, taps] : rows)
    {
        PhonoFilter p;
        prepareProcessor(p, rate, 1);
        EXPECT_EQ(p.getFilterLength(), taps) << rate;
    }
}

TEST(PhonoFilterTest, FirFollowsTheAnalogCurveAndIsMinimumPhase)
{
    const double rate = 44100.0;
    for (auto mode : {PhonoFilter::FilterMode::deemphasis, PhonoFilter::FilterMode::emphasis})
    {
        PhonoFilter p;
        setMode(p, mode);
        // The block size of 4096 lets the impulse go through in one call, and it exceeds the 2048
        // taps, so the response is not cut off.
        prepareProcessor(p, rate, 1, 4096);
        const Signal32 h = impulseResponseOf(p, 4096);
        int peak = 0;
        for (int t = 0; t < h.getNumFrames(); ++t)
            if (std::abs(h.getReadPointer(0)[t]) > std::abs(h.getReadPointer(0)[peak]))
                peak = t;
        // A minimum phase filter has its energy at the start. A linear phase design of this length
        // would peak near tap 1024.
        EXPECT_LT(peak, 10);
        double worst = 0.0;
        // Steps of one semitone, from 30 Hz to 16 kHz.
        for (double hz = 30.0; hz <= 16000.0; hz *= std::pow(2.0, 1.0 / 12.0))
            worst = std::max(worst, std::abs(dftMagnitudeDb(h, hz, rate) - responseDb(p, static_cast<float>(hz))));
        EXPECT_LT(worst, 0.25) << static_cast<int>(mode);
    }
}

TEST(PhonoFilterTest, DeemphasisThenEmphasisIsFlat)
{
    const double rate = 44100.0;
    PhonoFilter de, em;
    // Only em is switched; de relies on de-emphasis being the default mode.
    setMode(em, PhonoFilter::FilterMode::emphasis);
    prepareProcessor(de, rate, 1, 8192);
    prepareProcessor(em, rate, 1, 8192);
    // Two filters of 2048 taps in a row give a response of 4095 frames, which fits into the 8192
    // rendered.
    const Signal32 h = em.process(de.process(makeImpulse(1, 8192, 0), false), false);
    double worst = 0.0;
    for (double hz = 30.0; hz <= 16000.0; hz *= std::pow(2.0, 1.0 / 12.0))
        worst = std::max(worst, std::abs(dftMagnitudeDb(h, hz, rate)));
    EXPECT_LT(worst, 0.3);
}

TEST(PhonoFilterTest, OutputLevelActsWithoutRedesignAndBypassAppliesNoGain)
{
    PhonoFilter p;
    prepareProcessor(p, 44100.0, 2);
    const Signal32 x = makeSine(2, 512, 1000.0, 44100.0);
    p.process(x, false);
    // Read after a first block, so the initial design is already counted.
    const int designs = p.getDesignCount();
    p.setParameterValue(PhonoFilter::outputLevelIndex, 6.0f, nullptr, false);
    const Signal32 louder = p.process(x, false);
    EXPECT_EQ(p.getDesignCount(), designs);
    EXPECT_GT(peakOf(louder, 256, 512), 0.9);
    // OutputLevel is still at 6 dB here, so an exact match proves that bypass skips the gain too.
    EXPECT_EQ(maxAbsDifference(x, p.process(x, true)), 0.0);
    p.setParameterValue(PhonoFilter::t2Index, 300.0f, nullptr, false);
    p.process(x, false);
    // A new time constant costs exactly one design, and the bypassed block before it cost none.
    EXPECT_EQ(p.getDesignCount(), designs + 1);
}
} // namespace phonofiltertest
