/*
 * Feeds a click, crackle and thump remover with synthetic signals whose clean form is known and
 * measures what it changed. Helpers build tones, noise and clicks; most cases stream them through
 * the whole processor, and two hand a single frame and its spectrum straight to processSpectrum,
 * which leaves overlapping frames out of the result. Overlap, detection counters and thump history
 * carry over between calls, so a case that uses one processor for a second signal calls reset
 * first. Repairs are judged by error energy inside windows around the clicks and by the change
 * outside them.
 */
#include "dsp/restoration/Declicker.h"
#include "dsp/maths/RealFft.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace kelm::audio::declickertest
{
namespace
{
using namespace kelm::test;

constexpr double rate = 44100.0;
constexpr double twoPi = 2.0 * std::numbers::pi;

/** Two tones whose sum peaks at -12 dBFS. */
Signal32 makeTwoTones(int channels, int frames)
{
    Signal32 s(channels, frames);
    // The channel number is added as a phase in radians to the first tone only, so the channels
    // carry different waveforms.
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] = static_cast<float>(0.125 * std::sin(twoPi * 441.0 * t / rate + c) +
                                                         0.125 * std::sin(twoPi * 1234.5 * t / rate + 0.3));
    return s;
}

struct Click
{
    int start;
    int length;
};

/** Adds clicks of 3 to 30 samples peaking at 0.1 to 0.5: damped bursts at a few kHz of random sign. */
std::vector<Click> addClicks(Signal32& s, int count, int spacing, unsigned seed)
{
    // A fixed seed repeats the same clicks on each run. The standard fixes the output of mt19937
    // but not that of the distributions, so another standard library may give other clicks.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> lengths(3, 30);
    std::uniform_real_distribution<double> peaks(0.1, 0.5);
    std::uniform_real_distribution<double> carriers(2000.0, 7000.0);
    std::vector<Click> clicks;
    for (int i = 0; i < count; ++i)
    {
        // Starts are moved by 0 to 299 samples, so with a spacing of 2300 neighbours stay at least
        // 2001 apart. There is no bounds check: the caller's signal must reach beyond spacing / 2
        // + (count - 1) * spacing + 329.
        const Click click{spacing / 2 + i * spacing + static_cast<int>(random() % 300), lengths(random)};
        const double peak = peaks(random) * (random() % 2 ? 1.0 : -1.0);
        const double carrier = carriers(random);
        for (int k = 0; k < click.length; ++k)
        {
            // At k = 0 both the exponential and the cosine are 1, so a click begins at its full
            // peak. A click of 10 samples has decayed to about 0.17 of it by the last one.
            const double v = peak * std::exp(-2.0 * k / click.length) * std::cos(twoPi * carrier * k / rate);
            for (int c = 0; c < s.getNumChannels(); ++c)
                s.getWritePointer(c)[click.start + k] += static_cast<float>(v);
        }
        clicks.push_back(click);
    }
    return clicks;
}

/** -1 ms to +2 ms around each click. */
std::vector<std::pair<int, int>> clickWindows(const std::vector<Click>& clicks)
{
    // At 44.1 kHz the offsets are cut to 44 and 88 samples, so a window holds 132 samples and
    // covers even the longest click of 30. The spacings used here keep windows from overlapping,
    // so no error is summed twice.
    std::vector<std::pair<int, int>> windows;
    for (const Click& click : clicks)
        windows.push_back({click.start - static_cast<int>(0.001 * rate), click.start + static_cast<int>(0.002 * rate)});
    return windows;
}

// In each row the latency is one frame plus one hop: with an overlap of 4, a frame of 2048 has a
// hop of 512, which gives 2560. The kernel lengths are odd, so a kernel has a centre sample.
struct GeometryCase
{
    double sampleRate;
    int frameSize;
    int latency;
    int kernelLength;
};

class DeclickerGeometryTest : public testing::TestWithParam<GeometryCase>
{
};

TEST_P(DeclickerGeometryTest, FrameKernelAndLatencyFollowTheSampleRate)
{
    const auto& p = GetParam();
    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(2, p.sampleRate), layout(2, p.sampleRate)));
    EXPECT_EQ(d.getFrameSize(), p.frameSize);
    EXPECT_EQ(d.getOverlap(), 4);
    EXPECT_EQ(d.getLatencyInfo().latency, p.latency);
    ASSERT_EQ(static_cast<int>(d.getSmoothingKernel().size()), p.kernelLength);
    double sum = 0.0;
    for (const float k : d.getSmoothingKernel())
        sum += k;
    // A kernel that sums to 1 leaves a constant level as it is; at 8 kHz its single sample smooths
    // nothing.
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Rates, DeclickerGeometryTest,
                         testing::Values(GeometryCase{44100.0, 2048, 2560, 7}, GeometryCase{48000.0, 2048, 2560, 9},
                                         GeometryCase{96000.0, 4096, 5120, 15}, GeometryCase{22050.0, 1024, 1280, 5},
                                         GeometryCase{8000.0, 256, 320, 1}));

TEST(DeclickerTest, RefusesMismatchedFormatsAndKeepsItsGeometry)
{
    Declicker d;
    EXPECT_EQ(d.getName(), "Pristel");
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    EXPECT_FALSE(d.setFormats(layout(1), layout(2)));
    EXPECT_FALSE(d.setFormats(layout(2, 48000.0), layout(2)));
    EXPECT_FALSE(d.setFormats(layout(0), layout(0)));
    EXPECT_FALSE(d.setFormats(layout(2, 0.0), layout(2, 0.0)));
    EXPECT_EQ(d.getFrameSize(), 2048);
    // The frame size alone would not show a wrongly accepted 48 kHz format, since that rate uses
    // 2048 as well; the stored input format does.
    EXPECT_EQ(d.getInputFormat(), layout(2));
}

TEST(DeclickerTest, ParametersHaveTheirNamesUnitsRangesAndDefaults)
{
    Declicker d;
    ASSERT_EQ(d.getNumParameters(), 10);
    // Declick and decrackle are on by default and dethump is off, which is why other cases switch
    // the first two off and the last one on.
    expectParameterTable(d, {{0, "EnableDecrackle", "", 0, 1, 1, 0},
                             {1, "CrackleSensitivity", "%", 0, 100, 50, 1},
                             {2, "EnableDeclick", "", 0, 1, 1, 0},
                             {3, "ClickSensitivity", "%", 0, 100, 50, 1},
                             {4, "ClickExpand", "ms", 0.1f, 5, 1, 1},
                             {5, "ClickTimeSkew", "ms", -100, 100, 1, 1},
                             {6, "EnableDethump", "", 0, 1, 0, 0},
                             {7, "ThumpSensitivity", "%", 0, 100, 50, 1},
                             {8, "ThumpCutOff", "Hz", 20, 350, 200, 1},
                             {9, "ResidualMode", "", 0, 1, 0, 0}});
}

TEST(DeclickerTest, ImpulseComesOutAtItsPlaceWithinTheLatency)
{
    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    setParameter(d, Declicker::enableDeclickIndex, 0.0f);
    setParameter(d, Declicker::enableDecrackleIndex, 0.0f);
    test::ImpulseProbeOptions options;
    // The very first sample is the hardest place, as it is only rebuilt at full height if the
    // frames reaching before the start of the signal contribute too.
    options.impulsePosition = 0;
    const auto result = test::probeImpulse(d, options);
    EXPECT_EQ(result.peakIndex, 0);
    EXPECT_NEAR(result.peakValue, 1.0f, 1e-4f);
    EXPECT_EQ(result.lag, 2560);
}

TEST(DeclickerTest, AllDetectorsOffPassTheInputAndResidualModeGivesSilence)
{
    const int frames = 20000;
    // Clicks are mixed in so that the detectors would have something to repair if switching them
    // off did not work.
    Signal32 x = makeTwoTones(2, frames).add(makeGaussianNoise(2, frames, 0.001, 3));
    addClicks(x, 6, 3000, 5);
    for (const bool residual : {false, true})
    {
        Declicker d;
        ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
        setParameter(d, Declicker::enableDeclickIndex, 0.0f);
        setParameter(d, Declicker::enableDecrackleIndex, 0.0f);
        setParameter(d, Declicker::residualModeIndex, residual ? 1.0f : 0.0f);
        const Signal32 y = test::processWhole(d, x);
        // In residual mode the output itself has to vanish, otherwise its difference from the
        // input. Below -100 dB means less than 1e-10 of the input energy, which leaves room for
        // transform rounding only.
        const double change = decibels(energy(residual ? y : y.subtract(x), 0, frames) / energy(x, 0, frames));
        EXPECT_LT(change, -100.0) << (residual ? "residual" : "output");
    }
}

TEST(DeclickerTest, BypassAndSilenceReturnTheSpectrumUnchangedAlsoInResidualMode)
{
    const int frames = 12000;
    Signal32 x = makeTwoTones(1, frames).add(makeGaussianNoise(1, frames, 0.001, 3));
    addClicks(x, 3, 3000, 9);
    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    setParameter(d, Declicker::residualModeIndex, 1.0f);
    // Residual mode would normally put out just the removed part. Bypass has to win over it and
    // return the input.
    const Signal32 bypassed = test::processWhole(d, x, {512, true});
    EXPECT_LT(decibels(energy(bypassed.subtract(x), 0, frames) / energy(x, 0, frames)), -100.0);

    // Without the reset, frames of the bypassed signal still held for overlap would leak into the
    // silent run, and the exact zero below would fail.
    d.reset();
    const Signal32 silence(1, frames, 0.0f);
    const Signal32 y = test::processWhole(d, silence);
    EXPECT_EQ(energy(y, 0, frames), 0.0);
}

TEST(DeclickerTest, RemovesClicksFromTwoTonesOverNoise)
{
    const int frames = static_cast<int>(1.6 * rate);
    const Signal32 clean = makeTwoTones(1, frames).add(makeGaussianNoise(1, frames, 0.001, 21));
    // The region serves as a separate copy: addClicks writes into it, while clean must stay as it
    // is for reference.
    Signal32 clicked = clean.getRegion(0, frames);
    const auto clicks = addClicks(clicked, 30, 2300, 17);

    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    const Signal32 y = test::processWhole(d, clicked);
    const Signal32 before = clicked.subtract(clean);
    const Signal32 after = y.subtract(clean);

    double errorBefore = 0.0;
    double errorAfter = 0.0;
    // This is what the processor changed. The loop zeroes it around the clicks, so what remains is
    // change to material that needed no repair.
    Signal32 away = y.subtract(clicked);
    for (const auto& [start, end] : clickWindows(clicks))
    {
        errorBefore += energy(before, start, end);
        errorAfter += energy(after, start, end);
        away.fill(0.0f, start, end);
    }
    // The error energy, summed over all windows, must fall by a factor of about 63. Loud clicks
    // weigh most in this sum.
    EXPECT_GT(decibels(errorBefore / errorAfter), 18.0);
    // The abrupt start and end of the test signal are steps the detector marks like clicks; the change is
    // measured between them.
    const int edge = 4096;
    // 4096 samples are two whole frames at either end. Between them, less than about 0.03 percent
    // of the energy may be altered.
    EXPECT_LT(decibels(energy(away, edge, frames - edge) / energy(clean, edge, frames - edge)), -35.0);

    d.reset();
    const Signal32 tones = makeTwoTones(1, frames);
    const Signal32 untouched = test::processWhole(d, tones);
    EXPECT_LT(decibels(energy(untouched.subtract(tones), edge, frames - edge) / energy(tones, edge, frames - edge)),
              -35.0);
}

// Regression: the silence test took the signed maximum, so a quiet frame lying wholly below zero (a negative DC
// offset) was passed through with its clicks.
TEST(DeclickerTest, RepairsClicksInAQuietPassageBelowZero)
{
    const int frames = 30000;
    const Signal32 clean = makeGaussianNoise(1, frames, 0.0005, 4).addConstant(-0.01f);
    Signal32 clicked = clean.getRegion(0, frames);
    std::vector<Click> clicks;
    for (int i = 0; i < 8; ++i)
    {
        // The last click starts at 2000 + 7 * 3500 = 26,500, well inside the 30,000 frames.
        const Click click{2000 + i * 3500, 6};
        for (int k = 0; k < click.length; ++k)
            clicked.getWritePointer(0)[click.start + k] -= 0.03f * (k % 2 ? 0.5f : 1.0f);
        clicks.push_back(click);
    }
    // Guards the premise: if a single sample rose above zero, the case would no longer exercise a
    // signal that is negative throughout.
    ASSERT_LT(clicked.getChannelMaxima()[0], 0.0f);

    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    const Signal32 y = test::processWhole(d, clicked);
    double errorBefore = 0.0;
    double errorAfter = 0.0;
    for (const auto& [start, end] : clickWindows(clicks))
    {
        errorBefore += energy(clicked.subtract(clean), start, end);
        errorAfter += energy(y.subtract(clean), start, end);
    }
    EXPECT_GT(decibels(errorBefore / errorAfter), 12.0);
}

/** Stereo noise with one impulse in both channels, 256 samples into a hop, so every frame sees it clearly. */
Signal32 makeStereoImpulse(int frames, int position)
{
    Signal32 x = makeGaussianNoise(2, frames, 0.001, 8);
    // The impulses have opposite signs and would cancel in a sum of the channels, so each channel
    // has to be examined by itself.
    x.getWritePointer(0)[position] += 0.5f;
    x.getWritePointer(1)[position] -= 0.5f;
    return x;
}

/** Streams frames [start, end) of x in blocks of 512. */
void stream(Declicker& d, const Signal32& x, int start, int end)
{
    // The output is dropped, and no reset happens here, so consecutive calls continue one stream
    // and the counters go on.
    for (int t = start; t < end; t += 512)
        d.process(x.getRegion(t, std::min(512, end - t)), false);
}

TEST(DeclickerTest, CountsAClickOncePerChannelAndFrameAndReportsItsRate)
{
    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    // The impulse is at 10,496, inside the second stretch, which starts at 8192. Frames of 2048
    // with a hop of 512 place it in four frames, and two channels make that 8 counts.
    const Signal32 x = makeStereoImpulse(20480, 20 * 512 + 256);
    // The onset from silence counts as well; the rate query that follows the start restarts the count.
    stream(d, x, 0, 8192);
    float clicks = -1.0f;
    float crackles = -1.0f;
    // The count restarts at an unknown moment inside the query, so the clock is read before and
    // after it. The second query is enclosed in the same way.
    const auto beforeFirst = std::chrono::steady_clock::now();
    d.getDetectionRates(clicks, crackles);
    const auto afterFirst = std::chrono::steady_clock::now();

    stream(d, x, 8192, 20480);
    EXPECT_EQ(d.getClickCount(), 8);
    EXPECT_EQ(d.getCrackleCount(), 0);

    // The pause makes the measured interval long compared with the duration of the queries, so the
    // two bounds lie close together.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto beforeSecond = std::chrono::steady_clock::now();
    d.getDetectionRates(clicks, crackles);
    const auto afterSecond = std::chrono::steady_clock::now();
    // 8 counts over 2 channels and 4 frames are one click in the elapsed time.
    const double longest = std::chrono::duration<double>(afterSecond - beforeFirst).count();
    const double shortest = std::chrono::duration<double>(beforeSecond - afterFirst).count();
    EXPECT_GE(clicks, 1.0 / longest * 0.999);
    EXPECT_LE(clicks, 1.0 / shortest * 1.001);
    EXPECT_EQ(crackles, 0.0f);

    // A query straight after another finds nothing new, which shows that reading the rates also
    // restarts the counts.
    d.getDetectionRates(clicks, crackles);
    EXPECT_EQ(clicks, 0.0f);
    EXPECT_EQ(crackles, 0.0f);
    EXPECT_EQ(d.getClickCount(), 0);
}

TEST(DeclickerTest, ResetClearsTheCounters)
{
    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    stream(d, makeStereoImpulse(12288, 10 * 512 + 256), 0, 12288);
    // Without this the zeros after the reset would prove nothing.
    ASSERT_GT(d.getClickCount(), 0);
    d.reset();
    EXPECT_EQ(d.getClickCount(), 0);
    EXPECT_EQ(d.getCrackleCount(), 0);
}

/** The spectrum of a frame, as the spectral base hands it over. */
ComplexSignal32 spectrumOf(const Signal32& frame)
{
    RealFft fft;
    fft.setSize(frame.getNumFrames());
    // A real frame of n samples has n / 2 + 1 bins from DC to half the sample rate, so 2048
    // samples give 1025.
    ComplexSignal32 spectrum(frame.getNumChannels(), frame.getNumFrames() / 2 + 1);
    fft.forward(frame, spectrum);
    return spectrum;
}

TEST(DeclickerTest, ClickRegionOpenAtTheFrameEndIsClosedAndCounted)
{
    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    Signal32 frame = makeGaussianNoise(1, 2048, 0.001, 12);
    // Only three samples follow the impulse, so the marked region can run to the end of the frame
    // without a falling edge. It must still be counted, and as one frame is processed directly,
    // the count is 1 and not 4.
    frame.getWritePointer(0)[2044] = 0.3f;
    ComplexSignal32 spectrum = spectrumOf(frame);
    d.processSpectrum(spectrum, frame, false);
    EXPECT_EQ(d.getClickCount(), 1);
}

/** First and last frame in [start, end) of y whose magnitude exceeds level (-1 when none does). */
std::pair<int, int> support(const Signal32& y, int start, int end, float level)
{
    int first = -1;
    int last = -1;
    for (int t = start; t < end; ++t)
        if (std::abs(y.getReadPointer(0)[t]) > level)
        {
            // The first hit is kept and the last one overwritten, so quiet samples in between do
            // not split the range. The second value is the last hit itself, not one past it.
            if (first < 0)
                first = t;
            last = t;
        }
    return {first, last};
}

TEST(DeclickerTest, TimeSkewDecidesOnWhichSideOfAClickTheRegionSpreads)
{
    const int frames = 12000;
    const int position = 5 * 512 + 256;
    const int length = 4;
    Signal32 x = makeGaussianNoise(1, frames, 0.001, 14);
    for (int k = 0; k < length; ++k)
        x.getWritePointer(0)[position + k] += (k % 2 ? -0.3f : 0.3f);

    const auto regionFor = [&](float skew)
    {
        Declicker d;
        // An ASSERT would not compile here, since it returns without a value and this lambda
        // returns a pair.
        EXPECT_TRUE(d.setFormats(layout(1), layout(1)));
        setParameter(d, Declicker::enableDecrackleIndex, 0.0f);
        // The residual holds only what the repair altered, so its extent shows the region. The
        // threshold of 1e-5 is far below the noise level of 0.001.
        setParameter(d, Declicker::residualModeIndex, 1.0f);
        // 5 ms, the top of the range, is about 220 samples at 44.1 kHz, far more than the 40
        // looked for below.
        setParameter(d, Declicker::clickExpandIndex, 5.0f);
        setParameter(d, Declicker::clickTimeSkewIndex, skew);
        // Only around the click: the onset from silence and the end of the stream are marked as well.
        return support(test::processWhole(d, x), position - 1000, position + 1000, 1e-5f);
    };
    // Without spreading a region still reaches a few samples beyond the click: the whitened click rings a little,
    // and the smoothing kernel adds 3 samples on either side at 44.1 kHz.
    const auto after = regionFor(100.0f);
    EXPECT_GE(after.first, position - 16);
    EXPECT_GT(after.second, position + length + 40);
    const auto before = regionFor(-100.0f);
    EXPECT_LT(before.first, position - 40);
    EXPECT_LE(before.second, position + length + 16);
}

TEST(DeclickerTest, ThumpsRiseAtMostOneAndAFifthPerHopBelowTheCutOff)
{
    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    // The other two detectors are off, because they could repair the impulse at sample 1000 and
    // change the bins compared here.
    setParameter(d, Declicker::enableDeclickIndex, 0.0f);
    setParameter(d, Declicker::enableDecrackleIndex, 0.0f);
    setParameter(d, Declicker::enableDethumpIndex, 1.0f);
    const int n = 2048;
    Signal32 quiet = makeGaussianNoise(1, n, 0.001, 30);
    Signal32 thump = makeGaussianNoise(1, n, 0.001, 31);
    thump.getWritePointer(0)[1000] += 0.5f;
    for (int t = 1000; t < n; ++t)
        thump.getWritePointer(0)[t] +=
            static_cast<float>(0.3 * std::exp(-(t - 1000) / 400.0) * std::sin(twoPi * 60.0 * (t - 1000) / rate));

    // The first frame after a reset is never limited.
    ComplexSignal32 first = spectrumOf(thump);
    const ComplexSignal32 firstOut = d.processSpectrum(first, thump, false);
    // The spectrum is computed afresh because processSpectrum takes its argument as non-const and
    // may have written to it.
    const ComplexSignal32 expected = spectrumOf(thump);
    for (int k = 0; k < 1025; ++k)
        ASSERT_NEAR(std::abs(firstOut.getReadPointer(0)[k]), std::abs(expected.getReadPointer(0)[k]), 1e-4f);

    d.reset();
    // The quiet frame sets the magnitudes that the next frame is limited against, so the order of
    // these two calls matters.
    ComplexSignal32 previous = spectrumOf(quiet);
    d.processSpectrum(previous, quiet, false);
    ComplexSignal32 burst = spectrumOf(thump);
    const ComplexSignal32 out = d.processSpectrum(burst, thump, false);
    const ComplexSignal32 quietSpectrum = spectrumOf(quiet);
    const ComplexSignal32 thumpSpectrum = spectrumOf(thump);
    // 2048 * 200 / 44,100 is 9.29 and rounds to 9. Bins 0 to 8 are held to 1.2 times the quiet
    // frame, which includes the 60 Hz burst near bin 3; from bin 9 on the thump frame must pass
    // unchanged.
    const int cutOffBin = static_cast<int>(std::nearbyint(2048 * 200.0 / rate));
    for (int k = 0; k < 1025; ++k)
    {
        const float magnitude = std::abs(out.getReadPointer(0)[k]);
        if (k < cutOffBin)
            EXPECT_LE(magnitude, 1.2f * std::abs(quietSpectrum.getReadPointer(0)[k]) * 1.001f + 1e-6f) << k;
        else
            EXPECT_NEAR(magnitude, std::abs(thumpSpectrum.getReadPointer(0)[k]), 1e-3f) << k;
    }
}

TEST(DeclickerTest, ProcessAllocatesNothingOnceSized)
{
    Declicker d;
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    // Dethump is off by default and is switched on so that its code is counted too.
    setParameter(d, Declicker::enableDethumpIndex, 1.0f);
    Signal32 x = makeTwoTones(2, 8 * 2048).add(makeGaussianNoise(2, 8 * 2048, 0.001, 2));
    addClicks(x, 6, 2600, 3);
    // The blocks are cut out beforehand so that their own memory is not counted.
    std::vector<Signal32> blocks;
    for (int b = 0; b < 8; ++b)
        blocks.push_back(x.getRegion(b * 2048, 2048));
    // One block sizes the buffers, and the reset after it must clear the state without giving them
    // up.
    d.process(blocks[0], false);
    d.reset();
    test::AllocationCounter counter;
    for (const Signal32& block : blocks)
        d.process(block, false);
    EXPECT_EQ(counter.count(), 0u);
    // Shows that clicks were found while counting, so the repair path ran and not just the plain
    // pass through the spectrum.
    EXPECT_GT(d.getClickCount(), 0);
}
} // namespace
} // namespace kelm::audio::declickertest
