/*
 * Tests the limiter from its design figures to its audible behaviour. Parameters are set before
 * prepareProcessor, after which the derived look-ahead design and output delay can be read and
 * signals streamed through processWhole. Level tests compare peaks with the ceiling, while a gain
 * writer shows how much of the result came from gain reduction. Local helpers supply pink-like
 * noise and estimate peaks between samples, which the sample values alone would miss.
 */
#include "dsp/effects/Limiter.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace limitertest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
void set(Limiter& l, int index, float value)
{
    l.setParameterValue(index, value, nullptr, false);
}

/** Pink-ish noise (Paul Kellet's economy filter over white noise), scaled to the given RMS. */
Signal32 makePinkNoise(int channels, int frames, double rmsLevel, unsigned seed)
{
    Signal32 white = makeGaussianNoise(channels, frames, 1.0, seed);
    for (int c = 0; c < channels; ++c)
    {
        // Three one-pole low-passes with different corners are summed with some of the direct
        // signal to approximate the pink slope. The filter works in place, so x[t] may be
        // overwritten only after all the states have read the white sample.
        float* x = white.getWritePointer(c);
        double b0 = 0, b1 = 0, b2 = 0;
        for (int t = 0; t < frames; ++t)
        {
            b0 = 0.99765 * b0 + x[t] * 0.0990460;
            b1 = 0.96300 * b1 + x[t] * 0.2965164;
            b2 = 0.57000 * b2 + x[t] * 1.0526913;
            x[t] = static_cast<float>(b0 + b1 + b2 + x[t] * 0.1848);
        }
    }
    // Scaling comes last because the filter changes the level; one factor for the whole signal
    // keeps the balance between channels.
    const double scale = rmsLevel / rms(white, 0, frames);
    return white.multiplyByConstant(static_cast<float>(scale));
}

/** Largest magnitude of the signal interpolated 4x (a windowed-sinc estimate of its true peak). */
double truePeak4x(const Signal32& s, int start, int end)
{
    double peak = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
    {
        const float* x = s.getReadPointer(c);
        for (int t = start; t < end; ++t)
            for (int phase = 0; phase < 4; ++phase)
            {
                double sum = 0.0;
                for (int k = -16; k <= 16; ++k)
                {
                    const int i = t + k;
                    if (i < 0 || i >= s.getNumFrames())
                        continue;
                    // v is the distance from the interpolated point t + phase / 4 to input sample
                    // t + k. At phase 0 the sinc vanishes at every other sample, so the original
                    // sample comes back, and v == 0 needs its limit of 1 to avoid 0 / 0.
                    const double v = k - phase / 4.0;
                    const double sinc = v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
                    // Dividing by 17 rather than 16 keeps the window above zero for every tap,
                    // since |v| reaches 16.75 at most.
                    const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * v / 17.0);
                    sum += x[i] * sinc * window;
                }
                peak = std::max(peak, std::abs(sum));
            }
    }
    return peak;
}
} // namespace

// At 44100 Hz, 7.5 ms is about 331 frames: an 11-frame peak window and a 321-tap envelope share
// them, as 331 - 11 + 1 = 321. The output delay is half the envelope plus the window, 160 + 11 =
// 171. Very short look-aheads still keep 3 taps and a window of at least 1. With no look-ahead the
// corner rises to 10 kHz, but at 8000 Hz it is held to 3600 Hz, 0.45 of the rate.
TEST(LimiterTest, LookAheadDesign)
{
    struct Row
    {
        double rate;
        float lookAheadMs;
        int length, halfLength, peakWindow, outputDelay;
        double cornerHz;
    };
    for (const Row& row : {Row{44100, 7.5f, 321, 160, 11, 171, 2000}, Row{48000, 7.5f, 349, 174, 12, 186, 2000},
                           Row{44100, 0.0f, 3, 1, 1, 2, 10000}, Row{44100, 0.25f, 3, 1, 11, 12, 2000},
                           Row{8000, 0.0f, 3, 1, 1, 2, 3600}})
    {
        Limiter l;
        set(l, Limiter::lookAheadTimeIndex, row.lookAheadMs);
        prepareProcessor(l, row.rate);
        const Limiter::LookAhead design = l.getLookAhead();
        EXPECT_EQ(design.envelopeLength, row.length) << row.rate << " " << row.lookAheadMs;
        EXPECT_EQ(design.envelopeHalfLength, row.halfLength) << row.rate << " " << row.lookAheadMs;
        EXPECT_EQ(design.peakWindow, row.peakWindow) << row.rate << " " << row.lookAheadMs;
        EXPECT_DOUBLE_EQ(design.peakCornerHz, row.cornerHz) << row.rate << " " << row.lookAheadMs;
        EXPECT_EQ(l.getLatencyInfo().outputDelay, row.outputDelay) << row.rate << " " << row.lookAheadMs;
        // The hold is 2 ms to the nearest frame, for example 88 at 44100 Hz, and does not depend
        // on the look-ahead.
        EXPECT_EQ(design.compressorHold, static_cast<int>(std::nearbyint(row.rate * 0.002)));
    }
}

TEST(LimiterTest, ImpulsePeaksAtTheReportedDelay)
{
    for (int oversampling : {1, 4})
    {
        Limiter l;
        set(l, Limiter::oversamplingIndex, static_cast<float>(oversampling));
        prepareProcessor(l, 44100.0, 1);
        const int delay = l.getLatencyInfo().outputDelay;
        EXPECT_EQ(delay, oversampling == 1 ? 171 : 170);
        const ImpulseProbeResult probe = probeImpulse(l, {.blockSize = 64});
        // Without oversampling the peak must sit exactly on the reported delay; at 4x one frame of
        // deviation is accepted.
        EXPECT_LE(std::abs(probe.peakIndex - delay), oversampling == 1 ? 0 : 1) << oversampling;
    }
}

// The 12 dB drive lifts a -20 dB sine to -8 dB, which needs no reduction. A 0 dB sine would reach
// +12 dB, so the gain must average about -12 dB. Both are measured over the second half, after the
// gain has settled.
TEST(LimiterTest, DriveRaisesQuietSinesAndHoldsLoudOnesAtFullScale)
{
    const double rate = 44100.0;
    const int frames = static_cast<int>(rate);
    const int start = frames / 2;
    struct Row
    {
        double frequencyHz, inputDb, outputDb, gainDb, gainTolerance;
    };
    // The full-scale row uses 5 kHz: the envelope's 321-tap Hilbert transformer reads 1 kHz 0.21 dB high, and the
    // 2 ms hold keeps that crest, so a 1 kHz sine settles 0.2 dB below full scale.
    for (const Row& row : {Row{1000.0, -20.0, -8.0, 0.0, 0.05}, Row{5000.0, 0.0, 0.0, -12.0, 0.7}})
    {
        Limiter l;
        set(l, Limiter::inputLevelIndex, 12.0f);
        prepareProcessor(l, rate, 1);
        RecordingWriter gains;
        l.addGainWriter(&gains);
        const Signal32 out = processWhole(
            l, makeSine(1, frames, row.frequencyHz, rate, {.amplitude = std::pow(10.0, row.inputDb / 20.0)}));
        // The recorder is declared after the limiter and so destroyed before it; unregistering it
        // here keeps the limiter from holding a pointer to a dead object.
        l.removeGainWriter(&gains);
        EXPECT_NEAR(toDb(peakOf(out, start, frames)), row.outputDb, 0.1) << row.inputDb;
        double gainSum = 0.0;
        for (int t = start; t < frames; ++t)
            gainSum += gains.channels[0][static_cast<std::size_t>(t)];
        EXPECT_NEAR(toDb(gainSum / (frames - start)), row.gainDb, row.gainTolerance) << row.inputDb;
    }
}

TEST(LimiterTest, OutputLevelIsTheCeilingAndNothingPassesFullScale)
{
    const double rate = 44100.0;
    const Signal32 noise = makeGaussianNoise(2, 22050, 0.5, 3);
    struct Row
    {
        float drive, outputLevel;
    };
    for (const Row& row : {Row{0.0f, -6.0f}, Row{32.0f, 0.0f}})
    {
        Limiter l;
        set(l, Limiter::inputLevelIndex, row.drive);
        set(l, Limiter::outputLevelIndex, row.outputLevel);
        prepareProcessor(l, rate);
        const Signal32 out = processWhole(l, noise);
        // There is no tolerance: every sample, from the first one on, must stay at or below the
        // ceiling, about 0.501 for -6 dB and 1.0 for 0 dB, even with 32 dB of drive.
        EXPECT_LE(peakOf(out, 0, out.getNumFrames()), std::pow(10.0f, row.outputLevel / 20.0f)) << row.drive;
    }
}

TEST(LimiterTest, StartAfterResetIsNotRaised)
{
    // Regression: both low-passes started at zero, so the first frames were driven into the clamp.
    const double rate = 44100.0;
    Limiter l;
    set(l, Limiter::lookAheadTimeIndex, 0.0f);
    prepareProcessor(l, rate, 1);
    const Signal32 out = processWhole(l, makeSine(1, 8820, 1000.0, rate, {.amplitude = 0.1}));
    // The peak is taken from frame 0 because the start is what matters here. The sine peaks at -20
    // dB, far below the ceiling, so more than 0.1 dB above that means the gain overshot while
    // starting.
    EXPECT_LE(toDb(peakOf(out, 0, out.getNumFrames())), toDb(0.1) + 0.1);
}

// Driven by 12 dB, noise of RMS 0.2 reaches about 0.8, so its crests go well past full scale. Few
// samples may sit at 1.0, which shows that the gain follows the crests instead of leaving them to
// the final clamp.
TEST(LimiterTest, SmoothGainDoesTheWorkOnDrivenPinkNoise)
{
    const double rate = 44100.0;
    for (int oversampling : {1, 4})
    {
        Limiter l;
        set(l, Limiter::inputLevelIndex, 12.0f);
        set(l, Limiter::oversamplingIndex, static_cast<float>(oversampling));
        prepareProcessor(l, rate);
        const Signal32 out = processWhole(l, makePinkNoise(2, 44100, 0.2, 11));
        const int start = static_cast<int>(0.05 * rate);
        int clamped = 0;
        for (int c = 0; c < 2; ++c)
            for (int t = start; t < out.getNumFrames(); ++t)
                clamped += std::abs(out.getReadPointer(c)[t]) >= 1.0f ? 1 : 0;
        if (oversampling == 1)
        {
            // The budget is 1 % of the samples of both channels after the first 50 ms.
            EXPECT_LE(clamped, 0.01 * 2 * (out.getNumFrames() - start));
        }
        // Peaks between samples may exceed full scale by 1 dB, or by only 0.5 dB with 4x
        // oversampling. A stretch of 8192 frames bounds the cost of the 33-tap sum at four phases.
        EXPECT_LE(toDb(truePeak4x(out, start, start + 8192)), oversampling == 1 ? 1.0 : 0.5) << oversampling;
    }
}

TEST(LimiterTest, NamesAndRefusals)
{
    Limiter l;
    EXPECT_EQ(l.getName(), "Limit");
    EXPECT_FALSE(l.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(2, 48000.0)));
    const Signal32 block = makeSine(2, 256, 1000.0, 44100.0);
    prepareProcessor(l, 44100.0);
    // Equal storage means the block itself came back, not a copy with the same samples.
    EXPECT_EQ(l.process(block, true).getStorage(), block.getStorage());
}

// Other tests rely on these defaults: 7.5 ms of look-ahead without oversampling is what yields the
// 171-frame delay at 44100 Hz.
TEST(LimiterTest, ParameterTable)
{
    Limiter l;
    expectParameterTable(l, {
                                {0, "InputLevel", "dB", 0, 32, 0, 2},
                                {1, "OutputLevel", "dB", -32, 0, 0, 2},
                                {2, "AttackTime", "ms", 0.01f, 500, 20, 2},
                                {3, "ReleaseTime", "ms", 1, 5000, 40, 2},
                                {4, "LookAheadTime", "ms", 0, 15, 7.5f, 2},
                                {5, "PeakChannelLinking", "%", 0, 100, 50, 1},
                                {6, "CompressorChannelLinking", "%", 0, 100, 100, 1},
                                {7, "Oversampling", "", 1, 8, 1, 0},
                            });
}
} // namespace limitertest
