/*
 * Drives the retouch processor against signals whose right outcome is known: noise with tones, or
 * a single spectrum of equal bins. The helpers build a processor at 100 % or less strength with a
 * direction and a method; a test then gives it a region and a reference, and runs either whole
 * signals or one frame through processSpectrum. Level checks compare the tone before and after,
 * while difference checks show that audio outside the region stays as it was. The remaining tests
 * cover parameters, frame sizes, which references are accepted, the position counter and
 * allocation during processing.
 */
#include "dsp/restoration/RetouchProcessor.h"

#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace kelm::audio::retouchprocessortest
{
namespace
{
using namespace kelm::test;

constexpr double sampleRate = 44100.0;
constexpr int frameSize = 2048;
// Frames overlap by three quarters, so one hop is 512 samples. The tests use two hops, half a
// frame, as the margin around a region's edges.
constexpr int hop = frameSize / 4;
// Bins run from 0 to half the sample rate inclusive, hence the extra one: 1025 bins spaced 44100 /
// 2048 = 21.5 Hz apart.
constexpr int bins = frameSize / 2 + 1;

using Direction = RetouchProcessor::Direction;
using Method = RetouchProcessor::Method;

/** Gaussian noise of the given RMS plus sinusoids (frequency Hz, amplitude) over [start, end) of the signal. */
struct ToneBurst
{
    double frequency;
    double amplitude;
    // The tone sounds for start <= i < end, but its phase counts from sample 0 of the signal, not
    // from start.
    int start;
    int end;
};

Signal32 makeSignal(int channels, int frames, double noiseRms, const std::vector<ToneBurst>& tones, unsigned seed = 7)
{
    // One generator serves all channels in turn, so channels get different noise while the fixed
    // seed makes each run repeat it.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, noiseRms);
    Signal32 s(channels, frames, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* x = s.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
        {
            double v = noiseRms > 0.0 ? noise(random) : 0.0;
            // The channel index is added to the phase in radians, so the tones differ between
            // channels and a mix-up of channels would show as a difference.
            for (const ToneBurst& t : tones)
                if (i >= t.start && i < t.end)
                    v += t.amplitude * std::sin(2.0 * std::numbers::pi * t.frequency * i / sampleRate + c);
            x[i] = static_cast<float>(v);
        }
    }
    return s;
}

/** Largest |a - b| over samples [start, end) of every channel, in dB (full scale 1). */
double differenceDb(const Signal32& a, const Signal32& b, int start, int end)
{
    const double worst = maxAbsDifference(a, b, start, end);
    // Identical signals would give log10(0), minus infinity; -400 dB stands in for it and passes
    // every upper bound used here.
    return worst > 0.0 ? 20.0 * std::log10(worst) : -400.0;
}

// Sets the formats before anything else, as the frame size is 0 until a format has been accepted.
// Region, reference and position stay untouched, so a test that sets no geometry works on an empty
// region, which selects every bin.
std::unique_ptr<RetouchProcessor> makeRetouch(int channels, float strengthPercent, Direction direction, Method method)
{
    auto p = std::make_unique<RetouchProcessor>();
    const AudioFormat format = makeChannelLayout(channels, sampleRate);
    EXPECT_TRUE(p->setFormats(format, format));
    p->setParameterValue(RetouchProcessor::strengthIndex, strengthPercent, nullptr, false);
    p->setParameterValue(RetouchProcessor::directionIndex, static_cast<float>(direction), nullptr, false);
    p->setParameterValue(RetouchProcessor::methodIndex, static_cast<float>(method), nullptr, false);
    return p;
}

/** A spectrum of `magnitude` in every bin (phase 0.25 rad), with the bins listed set to other magnitudes. */
ComplexSignal32 makeSpectrum(float magnitude, const std::vector<std::pair<int, float>>& others = {})
{
    // A single channel of 1025 bins, so the processor it is handed to must be mono at 44100 Hz.
    ComplexSignal32 s(1, bins);
    s.fill(std::polar(magnitude, 0.25f));
    for (const auto& [bin, m] : others)
        s.getWritePointer(0)[bin] = std::polar(m, 0.25f);
    return s;
}

TEST(RetouchProcessorTest, ParametersNameAndKernel)
{
    RetouchProcessor p;
    EXPECT_EQ(p.getName(), "Retouch");
    EXPECT_FALSE(p.hasEditor());
    ASSERT_EQ(p.getNumParameters(), 3);
    expectParameterTable(
        p, {{0, "Strength", "%", 0, 100, 0, 1}, {1, "Direction", "", 0, 1, 0, 0}, {2, "Method", "", 0, 1, 0, 0}});
    const char* const texts[] = {"0.0 %", "0 ", "0 "};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.getParameterText(i), texts[i]);
    // A value above the range is held at its upper end rather than refused: 250 becomes 100.
    p.setParameterValue(RetouchProcessor::strengthIndex, 250.0f, nullptr, false);
    EXPECT_EQ(p.getParameterValue(RetouchProcessor::strengthIndex), 100.0f);

    // The seven weights are symmetric about the middle one and add up to 1 within rounding, so
    // smoothing a constant gain leaves it unchanged.
    const float expected[] = {0.014147f, 0.111068f, 0.231927f, 0.285714f, 0.231927f, 0.111068f, 0.014147f};
    const auto kernel = RetouchProcessor::makeSmoothingKernel();
    for (int i = 0; i < RetouchProcessor::smoothingTaps; ++i)
        EXPECT_NEAR(kernel[i], expected[i], 1e-6);
}

TEST(RetouchProcessorTest, FrameSizeFollowsTheSampleRate)
{
    // The frame length doubles or halves with the rate to keep its duration near 43 to 46 ms.
    // Latency is a frame plus a hop, for example 2048 + 512 = 2560 samples at 44100 Hz.
    const std::pair<double, int> rows[] = {{44100.0, 2048}, {48000.0, 2048}, {96000.0, 4096}, {22050.0, 1024}};
    for (const auto& [rate, n] : rows)
    {
        RetouchProcessor p;
        const AudioFormat format = makeChannelLayout(2, rate);
        ASSERT_TRUE(p.setFormats(format, format));
        EXPECT_EQ(p.getFrameSize(), n) << rate;
        EXPECT_EQ(p.getHopSize(), n / 4) << rate;
        EXPECT_EQ(p.getLatencyInfo().latency, n + n / 4) << rate;
    }
    RetouchProcessor p;
    const AudioFormat stereo = makeChannelLayout(2, sampleRate);
    // Input and output must agree in channel count and in rate, and a rate of 50 Hz is refused
    // even when both agree. After these refusals a fresh processor still reports a frame size of
    // 0.
    EXPECT_FALSE(p.setFormats(stereo, makeChannelLayout(1, sampleRate)));
    EXPECT_FALSE(p.setFormats(stereo, makeChannelLayout(2, 48000.0)));
    const AudioFormat tooSlow = makeChannelLayout(1, 50.0);
    EXPECT_FALSE(p.setFormats(tooSlow, tooSlow));
    EXPECT_EQ(p.getFrameSize(), 0);
}

/** A test name from a description: letters and digits kept, everything else an underscore. */
std::string toTestName(const char* text)
{
    std::string name;
    // The cast matters because isalnum is undefined for negative char values. Each replaced
    // character gives its own underscore, so "fs / 2" becomes "fs___2"; two descriptions that
    // differ only in punctuation could collide, and the suite needs unique names.
    for (const char* p = text; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

struct IdentityCase
{
    Direction direction;
    Method method;
};

class RetouchProcessorIdentityTest : public ::testing::TestWithParam<IdentityCase>
{
};

// At strength 0 no bin moves; in particular the Attenuate smoothing must not darken the lowest and highest bins
// (their neighbours beyond the frame's ends continue the edge gain rather than counting as 0).
TEST_P(RetouchProcessorIdentityTest, StrengthZeroLeavesTheAudioUnchanged)
{
    auto p = makeRetouch(2, 0.0f, GetParam().direction, GetParam().method);
    // The 30 Hz tone lies at bin 1.4, right beside the lower end of the spectrum, where a wrong
    // edge gain would be plainly audible.
    const Signal32 input = makeSignal(2, 20000, 0.05, {{2000.0, 0.3, 0, 20000}, {30.0, 0.3, 0, 20000}});
    // Both kinds of reference are supplied, a full frame of audio and a frequency, so neither
    // direction passes merely because it lacks a reference.
    p->setReference(input.getRegion(4000, frameSize), 1500.0f);
    // Blocks of 1000 samples do not line up with the hop of 512, so frames also complete in the
    // middle of a block.
    EXPECT_LT(differenceDb(test::processWhole(*p, input, {.blockSize = 1000}), input, 0, 20000), -100.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RetouchProcessorIdentityTest,
                         ::testing::Values(IdentityCase{Direction::Vertical, Method::Attenuate},
                                           IdentityCase{Direction::Vertical, Method::Replace},
                                           IdentityCase{Direction::Horizontal, Method::Attenuate},
                                           IdentityCase{Direction::Horizontal, Method::Replace}),
                         [](const auto& testInfo)
                         {
                             return std::string(testInfo.param.direction == Direction::Vertical ? "Vertical"
                                                                                                : "Horizontal") +
                                    (testInfo.param.method == Method::Attenuate ? "Attenuate" : "Replace");
                         });

TEST(RetouchProcessorTest, VerticalAttenuateRemovesAWhistleAndNothingElse)
{
    const int length = 66150;
    const int t0 = 22050;
    const int t1 = 44100;
    const Signal32 input = makeSignal(2, length, 0.01, {{2000.0, 0.3, 0, length}});
    auto p = makeRetouch(2, 100.0f, Direction::Vertical, Method::Attenuate);
    // The band covers bins 84 to 102 or so; the whistle sits at bin 92.9, well inside it.
    p->setGeometry(makeRectangle(t0, t1, 1800.0f, 2200.0f));
    // Vertical takes its level from another frequency of the same frame, so no reference audio is
    // needed. 1500 Hz falls at bin 69, outside the region and in plain noise, so the whistle is
    // pulled down to the noise level.
    p->setReference(Signal32(), 1500.0f);
    p->setPosition(0);
    const Signal32 output = test::processWhole(*p, input, {.blockSize = 4096});

    for (int c = 0; c < 2; ++c)
    {
        // Measuring starts and stops 1024 samples inside the region, away from frames that overlap
        // both treated and untreated audio. A drop of 20 dB means the amplitude of 0.3 ends at
        // 0.03 or less.
        const double before = toneAmplitude(input.getReadPointer(c), t0 + 2 * hop, t1 - 2 * hop, 2000.0);
        const double after = toneAmplitude(output.getReadPointer(c), t0 + 2 * hop, t1 - 2 * hop, 2000.0);
        EXPECT_LE(20.0 * std::log10(after / before), -20.0) << "channel " << c;
    }
    // Overlapping frames may carry the change up to half a frame past either edge, so the
    // unchanged part is taken to end at sample 21026 and to start again at 45124.
    EXPECT_LT(differenceDb(output, input, 0, t0 - 2 * hop), -100.0);
    EXPECT_LT(differenceDb(output, input, t1 + 2 * hop, length), -100.0);
}

TEST(RetouchProcessorTest, HorizontalAttenuatePullsABurstDownToTheReference)
{
    const int length = 44100;
    const int t0 = 22050;
    const int t1 = 30000;
    // A steady 500 Hz tone, and a loud 3 kHz burst over [t0, t1) to be pulled down to the tone-only reference.
    const Signal32 input = makeSignal(1, length, 0.001, {{500.0, 0.2, 0, length}, {3000.0, 0.3, t0, t1}});
    auto p = makeRetouch(1, 100.0f, Direction::Horizontal, Method::Attenuate);
    // From 0 to 22050 Hz the region holds the whole spectrum, so only the reference decides which
    // bins are lowered and the 500 Hz tone has to survive on its level alone.
    p->setGeometry(makeRectangle(t0, t1, 0.0f, 22050.0f));
    // The reference frame spans samples 8976 to 11024, long before the burst begins at 22050, so
    // it holds the steady tone and faint noise only.
    p->setReference(input.getRegion(10000 - frameSize / 2, frameSize), 0.0f);
    ASSERT_TRUE(p->hasReference());
    EXPECT_EQ(p->getReferencePeakBins(), std::vector<int>{23}) << "500 Hz lies at bin 23.2";
    p->setPosition(0);
    const Signal32 output = test::processWhole(*p, input, {.blockSize = 2048});

    const float* x = input.getReadPointer(0);
    const float* y = output.getReadPointer(0);
    const double burstBefore = toneAmplitude(x, t0 + 2 * hop, t1 - 2 * hop, 3000.0);
    const double burstAfter = toneAmplitude(y, t0 + 2 * hop, t1 - 2 * hop, 3000.0);
    EXPECT_LE(20.0 * std::log10(burstAfter / burstBefore), -30.0);
    const double toneBefore = toneAmplitude(x, t0 + 2 * hop, t1 - 2 * hop, 500.0);
    const double toneAfter = toneAmplitude(y, t0 + 2 * hop, t1 - 2 * hop, 500.0);
    // The steady tone has the same level in the reference as in the region, so attenuation should
    // leave it within 1 dB while the burst around it falls by 30 dB or more.
    EXPECT_NEAR(20.0 * std::log10(toneAfter / toneBefore), 0.0, 1.0);
    EXPECT_LT(differenceDb(output, input, 0, t0 - 2 * hop), -100.0);
}

TEST(RetouchProcessorTest, EmptyRegionSelectsEveryFrame)
{
    const int length = 30000;
    const Signal32 input = makeSignal(1, length, 0.0001, {{3000.0, 0.3, 0, length}});
    // No geometry is set: a region without polygons means the whole signal, not nothing.
    auto p = makeRetouch(1, 100.0f, Direction::Vertical, Method::Attenuate);
    p->setReference(Signal32(), 1000.0f);
    const Signal32 output = test::processWhole(*p, input);
    // A frame is left out at each end so that the onset and the end of the signal do not disturb
    // the measurement.
    const double before = toneAmplitude(input.getReadPointer(0), frameSize, length - frameSize, 3000.0);
    const double after = toneAmplitude(output.getReadPointer(0), frameSize, length - frameSize, 3000.0);
    EXPECT_LE(20.0 * std::log10(after / before), -40.0);
    // Guards against the tone's energy being spread to other frequencies: the input has an RMS of
    // about 0.21, and the entire output must stay below 0.001.
    EXPECT_LT(rms(output.getReadPointer(0), frameSize, length - frameSize), 0.001);
}

struct SpectrumCase
{
    const char* what;
    Direction direction;
    Method method;
    float referenceFrequency;
    float referenceMagnitude; // magnitude of the bin the reference frequency addresses
    float expectedMagnitude;  // of a probed bin of magnitude 1 (far from the reference bin)
};

class RetouchProcessorSpectrumTest : public ::testing::TestWithParam<SpectrumCase>
{
};

// One frame with an empty region (every bin selected) at strength 100, in a spectrum of 1s.
TEST_P(RetouchProcessorSpectrumTest, MovesBinsTowardsTheReferenceLevel)
{
    const SpectrumCase& row = GetParam();
    auto p = makeRetouch(1, 100.0f, row.direction, row.method);
    p->setReference(Signal32(), row.referenceFrequency);
    // Repeats the expected mapping from frequency to bin: truncated, then held within the
    // spectrum. 1000 Hz gives 46.4 and so bin 46, 30000 Hz gives 1393 and so the top bin 1024, and
    // -50 Hz gives bin 0.
    const int referenceBin =
        std::clamp(static_cast<int>(float(frameSize) * row.referenceFrequency / sampleRate), 0, bins - 1);
    ComplexSignal32 spectrum = makeSpectrum(1.0f, {{referenceBin, row.referenceMagnitude}});
    const ComplexSignal32 out = p->processSpectrum(spectrum, Signal32(1, frameSize, 0.0f), false);
    // Bin 500 is far from each reference bin in the table, so smoothing over seven taps cannot mix
    // the altered bin into the probe.
    const std::complex<float> probe = out.getReadPointer(0)[500];
    EXPECT_NEAR(std::abs(probe), row.expectedMagnitude, 1e-5) << row.what;
    // The processor may change only the magnitude; the phase every bin started with has to come
    // through.
    EXPECT_NEAR(std::arg(probe), 0.25f, 1e-5) << row.what;
    for (int j = 0; j < bins; ++j)
        ASSERT_TRUE(std::isfinite(std::abs(out.getReadPointer(0)[j]))) << row.what << " bin " << j;
}

// At strength 100 a bin of magnitude 1 lands on the reference magnitude with Replace, and on the
// smaller of the two with Attenuate. The last row gives Horizontal no reference audio: its
// reference frequency is then ignored and the probe stays at 1 instead of falling to 0.25.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetouchProcessorSpectrumTest,
    ::testing::Values(
        SpectrumCase{"attenuate never raises", Direction::Vertical, Method::Attenuate, 1000.0f, 4.0f, 1.0f},
        SpectrumCase{"attenuate lowers", Direction::Vertical, Method::Attenuate, 1000.0f, 0.25f, 0.25f},
        SpectrumCase{"replace raises", Direction::Vertical, Method::Replace, 1000.0f, 4.0f, 4.0f},
        SpectrumCase{"frequency 0 reads bin 0", Direction::Vertical, Method::Replace, 0.0f, 0.5f, 0.5f},
        SpectrumCase{"above fs / 2 reads the top bin", Direction::Vertical, Method::Replace, 30000.0f, 0.125f, 0.125f},
        SpectrumCase{"below 0 reads bin 0", Direction::Vertical, Method::Replace, -50.0f, 0.5f, 0.5f},
        SpectrumCase{"horizontal without reference keeps every bin", Direction::Horizontal, Method::Replace, 1000.0f,
                     0.25f, 1.0f}),
    [](const auto& testInfo) { return toTestName(testInfo.param.what); });

TEST(RetouchProcessorTest, ZeroBinsStayZero)
{
    auto p = makeRetouch(1, 100.0f, Direction::Vertical, Method::Replace);
    p->setReference(Signal32(), 1000.0f);
    ComplexSignal32 spectrum = makeSpectrum(0.5f, {{300, 0.0f}});
    const ComplexSignal32 out = p->processSpectrum(spectrum, Signal32(1, frameSize, 0.0f), false);
    // An empty bin has no phase, and no finite gain lifts it to the reference level of 0.5. It
    // must come out as exactly 0, not as NaN from a division by its magnitude.
    EXPECT_EQ(out.getReadPointer(0)[300], std::complex<float>(0.0f, 0.0f));
}

TEST(RetouchProcessorTest, ReferenceSpectrumIsTakenOnlyAtTheFrameShape)
{
    auto p = makeRetouch(2, 100.0f, Direction::Horizontal, Method::Replace);
    EXPECT_FALSE(p->hasReference());
    // One reference is a sample too short and the next has one channel instead of two. Neither
    // yields a spectrum, yet the frequency passed along with them is still stored, as the 200 Hz
    // below shows.
    p->setReference(Signal32(2, frameSize - 1, 0.1f), 100.0f);
    p->setReference(Signal32(1, frameSize, 0.1f), 200.0f);
    EXPECT_FALSE(p->hasReference());
    EXPECT_EQ(p->getReferenceFrequency(), 200.0f);

    // An all-zero reference: peak bin 0, and Replace at 100 % empties every bin of the region.
    p->setReference(Signal32(2, frameSize, 0.0f), 0.0f);
    ASSERT_TRUE(p->hasReference());
    EXPECT_EQ(p->getReferencePeakBins(), (std::vector<int>{0, 0}));
    ComplexSignal32 spectrum(2, bins);
    spectrum.fill({0.3f, -0.2f});
    const ComplexSignal32 out = p->processSpectrum(spectrum, Signal32(2, frameSize, 0.0f), false);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < bins; ++j)
            ASSERT_EQ(std::abs(out.getReadPointer(c)[j]), 0.0f);

    // A reference of another frame size no longer counts: frames keep their bins.
    const AudioFormat fast = makeChannelLayout(2, 96000.0);
    // At 96000 Hz the frame grows to 4096 samples, which leaves the 2048-sample reference without
    // a match.
    ASSERT_TRUE(p->setFormats(fast, fast));
    EXPECT_FALSE(p->hasReference());
}

TEST(RetouchProcessorTest, PositionSurvivesResetAndAdvancesAHopPerFrame)
{
    auto p = makeRetouch(1, 50.0f, Direction::Vertical, Method::Attenuate);
    p->setPosition(10000);
    // A frame, a hop and a sample make the three primers and two frames.
    p->process(Signal32(1, frameSize + hop + 1, 0.0f), false);
    // Five hops of 512 move the position from 10000 to 12560. Neither reset nor flush rewinds it,
    // so a caller that starts again elsewhere has to call setPosition.
    EXPECT_EQ(p->getPosition(), 10000 + 5 * hop);
    p->reset();
    p->flush();
    EXPECT_EQ(p->getPosition(), 10000 + 5 * hop);
}

TEST(RetouchProcessorTest, ProcessAllocatesNothingOnceSized)
{
    auto p = makeRetouch(2, 80.0f, Direction::Horizontal, Method::Attenuate);
    // The region outlasts the 40 blocks of 512 samples processed here, 20480 in all, so the
    // counted blocks do real retouching work.
    p->setGeometry(makeRectangle(0, 200000, 500.0f, 5000.0f));
    const Signal32 block = makeSignal(2, 512, 0.1, {});
    p->setReference(makeSignal(2, frameSize, 0.1, {}, 3), 0.0f);
    p->setIntSetting(512);
    p->reset();
    // Eight blocks make 4096 samples, two frame lengths, so whole frames have been through before
    // counting begins.
    for (int i = 0; i < 8; ++i)
        p->process(block, false);
    test::AllocationCounter counter;
    for (int i = 0; i < 32; ++i)
        p->process(block, false);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace kelm::audio::retouchprocessortest
