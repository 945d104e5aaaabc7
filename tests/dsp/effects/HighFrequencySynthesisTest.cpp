/*
 * Tests the synthesis of high frequencies from the band below them. The dry signal passes through
 * in place, so subtracting the input from the output, or measuring a band where the input is
 * empty, isolates what was added. Two FFT helpers build noise confined to a band and measure
 * energy in a band. The remaining cases read the processor's own view of its last frame, or probe
 * it with an impulse to check timing.
 */
#include "dsp/effects/HighFrequencySynthesis.h"
#include "dsp/maths/RealFft.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace highfrequencysynthesistest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
/** Energy of every channel between two frequencies, from one FFT over the whole signal (a power-of-two length). */
double bandEnergy(const Signal32& s, double lo, double hi, double rate)
{
    // The FFT spans the whole signal without a window, so noise built by makeBandNoise at the same
    // length falls on exact bins and hardly leaks into neighbouring bands.
    RealFft fft;
    fft.setSize(s.getNumFrames());
    ComplexSignal32 spectrum(s.getNumChannels(), s.getNumFrames() / 2 + 1);
    fft.forward(s, spectrum);
    double e = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int k = 0; k < spectrum.getNumBins(); ++k)
        {
            const double hz = k * rate / s.getNumFrames();
            // The range includes lo but not hi, so adjoining bands never count a bin twice.
            // makeBandNoise uses the same rule.
            if (hz >= lo && hz < hi)
                e += std::norm(spectrum.getReadPointer(c)[k]);
        }
    return e;
}

/** Gaussian noise kept only between two frequencies. */
Signal32 makeBandNoise(int channels, int frames, double lo, double hi, double rate)
{
    Signal32 noise = makeGaussianNoise(channels, frames, 0.1, 11);
    RealFft fft;
    fft.setSize(frames);
    ComplexSignal32 spectrum(channels, frames / 2 + 1);
    fft.forward(noise, spectrum);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < spectrum.getNumBins(); ++k)
        {
            const double hz = k * rate / frames;
            if (hz < lo || hz >= hi)
                spectrum.getWritePointer(c)[k] = {};
        }
    Signal32 band(channels, frames);
    fft.inverse(spectrum, band);
    // The forward and inverse transforms together scale by the frame count, so dividing by it
    // restores the original level.
    return band.multiplyByConstant(1.0f / static_cast<float>(frames));
}
} // namespace

TEST(HighFrequencySynthesisTest, ParameterTableAndName)
{
    HighFrequencySynthesis p;
    expectParameterTable(p, {{0, "DryLevel", "dB", -48, 12, 0, 2},
                             {1, "EffectLevel", "dB", -48, 12, 0, 2},
                             {2, "LowCutFrequency", "Hz", 5000, 24000, 10000, 1},
                             {3, "LowCutSlope", "dB/Oct.", 6, 96, 48, 2},
                             {4, "LowShelfFrequency", "Hz", 5000, 24000, 12000, 1},
                             {5, "LowShelfGain", "dB", -24, 24, 0, 2},
                             {6, "LowShelfSlope", "dB/Oct.", 6, 96, 12, 2},
                             {7, "HighShelfFrequency", "Hz", 5000, 24000, 14000, 1},
                             {8, "HighShelfGain", "dB", -24, 24, 0, 2},
                             {9, "HighShelfSlope", "dB/Oct.", 6, 96, 12, 2},
                             {10, "HighCutFrequency", "Hz", 5000, 24000, 20000, 1},
                             {11, "HighCutSlope", "dB/Oct.", 6, 96, 48, 2}});
    EXPECT_EQ(p.getName(), "Zestora");
}

TEST(HighFrequencySynthesisTest, FrameSizesFollowTheRate)
{
    struct Row
    {
        double rate;
        int frameSize;
    };
    for (const Row& row : {Row{44100.0, 512}, Row{48000.0, 512}, Row{22050.0, 256}, Row{96000.0, 1024}})
    {
        HighFrequencySynthesis p;
        prepareProcessor(p, row.rate);
        // The hop is an eighth of the frame and the latency is one frame plus one hop: 512 + 64 =
        // 576 at 44100 Hz.
        EXPECT_EQ(p.getFrameSize(), row.frameSize) << row.rate;
        EXPECT_EQ(p.getHopSize(), row.frameSize / 8) << row.rate;
        EXPECT_EQ(p.getLatencyInfo().latency, row.frameSize + row.frameSize / 8) << row.rate;
    }
    HighFrequencySynthesis p;
    prepareProcessor(p, 44100.0);
    // With bins 44100 / 512 = 86.13 Hz apart, bin 58 lies at about 4996 Hz, the one nearest to 5
    // kHz.
    EXPECT_EQ(p.getPeakStartBin(), 58);
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(1, 44100.0)));
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(2, 48000.0)));
}

TEST(HighFrequencySynthesisTest, ToneImageIsFlattenedToItsSurroundings)
{
    HighFrequencySynthesis p;
    prepareProcessor(p, 44100.0, 1);
    const Signal32 tone = makeSine(1, 8192, 7000.0, 44100.0);
    for (int b = 0; b < 16; ++b)
        p.process(tone.getRegion(b * 512, 512), false); // no silent tail: the last frame holds the tone
    const auto peaks = p.getLastPeaks();
    // The pair is channel and bin: 7000 / 86.13 = 81.27, so the tone peaks in bin 81 of channel 0.
    EXPECT_NE(std::find(peaks.begin(), peaks.end(), std::pair<int, int>(0, 81)), peaks.end());
    const Signal32 image = p.getLastSynthesisMagnitude();
    // Doubling bin 81 puts the image at bin 162. The peak and two bins on either side must share
    // exactly one magnitude, so the tone leaves no spike in the synthesized band.
    for (int k = 160; k <= 164; ++k)
        EXPECT_EQ(image.getReadPointer(0)[k], image.getReadPointer(0)[160]) << k;
}

TEST(HighFrequencySynthesisTest, EffectLevelScalesOnlyTheSynthesizedPart)
{
    const double rate = 44100.0;
    const Signal32 x = makeGaussianNoise(2, 16384, 0.1, 3);
    double energies[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        HighFrequencySynthesis p;
        p.setParameterValue(HighFrequencySynthesis::effectLevelIndex, i == 0 ? 0.0f : -48.0f, nullptr, false);
        prepareProcessor(p, rate);
        const Signal32 y = processWhole(p, x);
        // Subtracting the input cancels the dry part only because it comes through aligned and at
        // unit gain; what remains is the synthesized part. Its energy must differ by the full 48
        // dB between the two settings.
        energies[i] = energy(y.subtract(x), 0, x.getNumFrames());
    }
    EXPECT_NEAR(decibels(energies[0] / energies[1]), 48.0, 0.1);
}

// Doubling the 5 to 9 kHz source band gives 10 to 18 kHz, which is where the added energy is
// measured.
TEST(HighFrequencySynthesisTest, BandNoiseGainsEnergyAnOctaveUp)
{
    const double rate = 44100.0;
    const Signal32 x = makeBandNoise(2, 32768, 5000.0, 9000.0, rate);
    HighFrequencySynthesis p;
    prepareProcessor(p, rate);
    const Signal32 y = processWhole(p, x);
    const double added = bandEnergy(y, 10000.0, 18000.0, rate);
    // The input is practically empty here, so the small constant keeps the ratio below from
    // dividing by zero.
    const double before = bandEnergy(x, 10000.0, 18000.0, rate) + 1e-30;
    const double inBand = bandEnergy(x, 5000.0, 9000.0, rate);
    EXPECT_GT(decibels(added / before), 20.0);
    EXPECT_GT(decibels(added / inBand), -30.0); // a real band, not rounding noise
}

TEST(HighFrequencySynthesisTest, DryImpulseKeepsItsPositionWithinTheLatency)
{
    HighFrequencySynthesis p;
    // At -48 dB the effect is scaled by about 0.004, which leaves the dry impulse dominant and
    // inside the 0.01 tolerance on its peak.
    p.setParameterValue(HighFrequencySynthesis::effectLevelIndex, -48.0f, nullptr, false);
    prepareProcessor(p, 44100.0, 1);
    const ImpulseProbeResult result = probeImpulse(p, {.impulsePosition = 1000, .blockSize = 1});
    EXPECT_EQ(result.peakIndex, 1000);
    EXPECT_LE(result.lag, 576);
    EXPECT_NEAR(result.peakValue, 1.0f, 0.01f);
}
} // namespace highfrequencysynthesistest
