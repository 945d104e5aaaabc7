/*
 * Checks a two-channel canceller that learns how strongly a reference signal is contained in a
 * combined signal and removes it. Most tests set parameters, call setFormats, feed noise through
 * run or process, and compare the output with a known answer; learning takes place while the
 * analysis mode parameter is 1. Channel 0 carries the combined signal and channel 1 the reference.
 * Output ranges usually stop 6144 frames before the end, the reported latency at 44100 Hz, because
 * run does not flush the processor. The delay line, the nearest-neighbour resize and the absence
 * of allocations are tested separately.
 */
#include "dsp/restoration/ReferenceCancelling.h"
#include "dsp/maths/RealFft.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace kelm::test::referencecancellingtest
{
namespace
{
using audio::ComplexSignal32;
using audio::ReferenceCancelling;
using RC = ReferenceCancelling;

constexpr double rate = 44100.0;
constexpr int block = 512;

/** Runs a stereo signal through in blocks; returns the output, which is time-aligned with the input. */
Signal32 run(ReferenceCancelling& p, const Signal32& input, int blockFrames = block)
{
    // Zero-filled because process may return fewer frames than it was given; whatever is still
    // held back at the end stays zero here. Nothing resets p, so a second call continues with the
    // audio and the learnt state of the first.
    Signal32 out(2, input.getNumFrames(), 0.0f);
    int written = 0;
    for (int start = 0; start < input.getNumFrames(); start += blockFrames)
    {
        const int n = std::min(blockFrames, input.getNumFrames() - start);
        const Signal32 o = p.process(input.getRegion(start, n), false);
        out.copyRangeFrom(written, o, 0, o.getNumFrames());
        written += o.getNumFrames();
    }
    return out;
}

/** Left = reference, right = combined (the default "ReferenceChannel" 1 takes the reference from the right: the
    combined signal is channel 0). */
Signal32 makePair(const Signal32& combined, const Signal32& reference)
{
    // Only channel 0 of each argument is used, and the length comes from combined, so reference
    // must be at least as long.
    Signal32 s(2, combined.getNumFrames());
    s.setChannelData(0, combined.getReadPointer(0));
    s.setChannelData(1, reference.getReadPointer(0));
    return s;
}

double dbfs(const Signal32& s, int start, int end)
{
    const double level = rms(s, start, end);
    // The floor keeps log10 away from zero: complete silence gives -6000 dB rather than minus
    // infinity, and still passes an upper limit.
    return 20.0 * std::log10(std::max(level, 1e-300));
}

TEST(ReferenceCancellingTest, ParametersAndGeometry)
{
    ReferenceCancelling p;
    EXPECT_EQ(p.getName(), "Reference Canceller");
    // The table holds selected rows, each starting with its parameter index, so the total number
    // of parameters is checked separately.
    expectParameterTable(p, {{0, "ReductionLevel", "%", 0, 100, 100, 1},
                             {1, "AmbienceLevel", "%", 0, 100, 100, 1},
                             {2, "ReverbTime", "s", 0, 12, 0, 1},
                             {3, "TimeAlign", "ms", -50, 50, 0, 1},
                             {4, "ReferenceChannel", "", 0, 1, 1, 0},
                             {5, "EnableEmphasisFilter", "", 0, 1, 0, 0},
                             {6, "LowShelfFrequency", "Hz", 20, 20000, 100, 0},
                             {11, "LowMidBandWidth", "Oct.", 0.1f, 3, 1, 0},
                             {17, "HighShelfSlope", "dB/oct.", 3, 96, 12, 0},
                             {18, "AnalysisMode", "", 0, 1, 0, 0},
                             {19, "ResidualMode", "", 0, 1, 0, 0}});
    EXPECT_EQ(p.getNumParameters(), RC::parameterCount);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    // At 44100 Hz a frame of 4096 gives 4096 / 2 + 1 = 2049 bins, and the latency is one frame
    // plus one hop: 4096 + 2048 = 6144.
    EXPECT_EQ(p.getFrameSize(), 4096);
    EXPECT_EQ(p.getHopSize(), 2048);
    EXPECT_EQ(p.getBinFrequencies().size(), 2049u);
    EXPECT_EQ(p.getLatencyInfo().latency, 6144);
    // The expected sizes are powers of two lasting about 64 to 93 ms: 512 / 8000 is 64 ms, 2048 /
    // 22050 is 93 ms and 16384 / 192000 is 85 ms.
    for (const auto& [r, n] :
         {std::pair{8000.0, 512}, {16000.0, 1024}, {22050.0, 2048}, {96000.0, 8192}, {192000.0, 16384}})
        EXPECT_EQ(RC::frameSizeFor(r), n) << r;
}

TEST(ReferenceCancellingTest, RefusesAnythingButTwoMatchingChannelsBeforeStoringIt)
{
    ReferenceCancelling p;
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    // Each refused call must leave the earlier stereo format in place, which the getInputFormat
    // check below confirms.
    EXPECT_FALSE(p.setFormats(layout(1), layout(1)));
    EXPECT_FALSE(p.setFormats(layout(2), layout(2, 48000.0)));
    EXPECT_FALSE(p.setFormats(layout(3), layout(3)));
    EXPECT_EQ(p.getInputFormat(), layout(2));
    // A block whose channel count does not fit the stored format comes back bit for bit, with its
    // own single channel.
    const Signal32 mono = makeSine(1, 1000, 440.0, rate);
    const Signal32 out = p.process(mono, false);
    EXPECT_EQ(out.getNumChannels(), 1);
    EXPECT_EQ(maxAbsDifference(mono, out), 0.0);
}

// Set before the formats or after them but before the first block, the alignment is exact from frame 0: the lines
// are empty, so there is no old tap to fade from (the frames before the delay are silence).
TEST(ReferenceCancellingTest, TimeAlignDelaysOnePathByTheRoundedSampleCount)
{
    // A positive value delays the combined path and a negative one the reference: 10 ms * 44.1
    // frames per ms = 441 frames. Both orders of setting the parameter and the formats must give
    // the same delays.
    for (const bool beforeFormats : {true, false})
        for (const auto& [ms, referenceDelay, combinedDelay] :
             {std::tuple{10.0f, 0, 441}, std::tuple{-10.0f, 441, 0}, std::tuple{0.0f, 0, 0}})
        {
            SCOPED_TRACE(std::to_string(ms) + (beforeFormats ? " ms before the formats" : " ms after the formats"));
            ReferenceCancelling p;
            if (beforeFormats)
                setParameter(p, RC::timeAlignIndex, ms);
            ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
            if (!beforeFormats)
                setParameter(p, RC::timeAlignIndex, ms);
            // Nothing learnt: the output is the combined channel, delayed by its line.
            const Signal32 noise = makeGaussianNoise(2, 20000, 0.1, 3);
            const Signal32 out = run(p, noise);
            EXPECT_EQ(p.getReferenceDelay(), referenceDelay);
            EXPECT_EQ(p.getCombinedDelay(), combinedDelay);
            for (int c = 0; c < 2; ++c)
            {
                for (int t = 0; t < combinedDelay; ++t)
                    ASSERT_NEAR(out.getReadPointer(c)[t], 0.0f, 1e-5) << t;
                // Both outputs are compared with channel 0 of the input, since that is the
                // combined signal. The margin of 7000 frames covers the latency of 6144.
                for (int t = combinedDelay; t < 20000 - 7000; ++t)
                    ASSERT_NEAR(out.getReadPointer(c)[t], noise.getReadPointer(0)[t - combinedDelay], 1e-5) << t;
            }
        }
}

// A change while audio runs fades from the old tap to the new one over the fade; one on an empty line is at once.
TEST(AlignmentDelayTest, ChangesCrossfadeOnlyOnceAudioHasPassed)
{
    audio::AlignmentDelay line;
    line.prepare(1000, 100);
    std::vector<float> in(400), out(400);
    // The ramp starts at 1, so a sample's value tells its position and cannot be mistaken for the
    // zeros of the empty line.
    for (std::size_t t = 0; t < in.size(); ++t)
        in[t] = static_cast<float>(t + 1);

    line.setDelaySamples(50);
    line.process(in.data(), out.data(), 400);
    for (int t = 0; t < 400; ++t)
        ASSERT_EQ(out[static_cast<std::size_t>(t)], t < 50 ? 0.0f : in[static_cast<std::size_t>(t - 50)]) << t;

    // Frame 400 + t holds input 400 + t + 1; the old tap (50) reads 351 + t, the new one (150) 251 + t.
    line.setDelaySamples(150);
    for (std::size_t t = 0; t < in.size(); ++t)
        in[t] = static_cast<float>(401 + t);
    line.process(in.data(), out.data(), 400);
    for (int t = 0; t < 100; ++t)
    {
        // The old tap's weight falls from 1 to 0 over the 100 frames passed to prepare. The taps
        // differ by 100 and both rise by 1 per frame, so the mix stays at 351: at t = 50 it is
        // (401 + 301) / 2. At t = 100 the new tap alone also reads 351, so there is no jump.
        const float oldWeight = static_cast<float>(100 - t) / 100.0f;
        ASSERT_FLOAT_EQ(out[static_cast<std::size_t>(t)], (351.0f + t) * oldWeight + (251.0f + t) * (1.0f - oldWeight))
            << t;
    }
    for (int t = 100; t < 400; ++t)
        ASSERT_EQ(out[static_cast<std::size_t>(t)], 251.0f + t) << t;
}

TEST(ReferenceCancellingTest, IdenticalChannelsCancelToSilenceAfterTheFirstAnalysedFrame)
{
    ReferenceCancelling p;
    setParameter(p, RC::analysisModeIndex, 1.0f);
    setParameter(p, RC::ambienceLevelIndex, 0.0f);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    const Signal32 noise = makeGaussianNoise(1, 3 * 44100, 0.2, 5);
    const Signal32 out = run(p, makePair(noise, noise));
    // Equal channels have a ratio of 0 dB, which is read as the upper edge of its histogram cell,
    // 0.2 dB, or 10^0.01 = 1.023. The reference is thus weighted slightly above the combined
    // signal, and the output is still expected to be exactly zero.
    const Signal32 response = p.getFilterResponse(false);
    for (int k = 0; k < response.getNumFrames(); ++k)
        ASSERT_FLOAT_EQ(response.getReadPointer(0)[k], std::pow(10.0f, 0.01f)) << k;
    // Every frame from the first analysed one on is cancelled (the frames overlapping it in the output too).
    EXPECT_EQ(maxAbsDifference(out, Signal32(2, out.getNumFrames(), 0.0f), 4096, 3 * 44100 - 6144), 0.0);
}

TEST(ReferenceCancellingTest, NothingIsRemovedBeforeLearningAndAllOnceResetWithAnalysisOff)
{
    ReferenceCancelling p;
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    const Signal32 noise = makeGaussianNoise(1, 30000, 0.2, 6);
    const Signal32 pair = makePair(noise, noise);
    // Analysis is off by default, so this run learns nothing and both outputs carry the combined
    // channel even though the reference is identical to it.
    const Signal32 before = run(p, pair);
    EXPECT_LT(maxAbsDifference(before, makePair(noise, noise), 0, 30000 - 6144), 1e-5);
    // Sets the response to 1 in place of the untouched state. With analysis off nothing replaces
    // it, so identical channels now cancel.
    p.resetAdaptation();
    const Signal32 response = p.getFilterResponse(false);
    EXPECT_FLOAT_EQ(response.getReadPointer(0)[100], 1.0f);
    // Clears the audio left from the first run, so that it does not leak into the measured range.
    // The response of 1 has to survive this call, or the level below would not drop under -120 dB.
    p.reset();
    const Signal32 after = run(p, pair);
    EXPECT_LT(dbfs(after, 4096, 30000 - 6144), -120.0);

    // Reduction and ambience at 0: the combined channel passes unchanged on both outputs.
    setParameter(p, RC::reductionLevelIndex, 0.0f);
    setParameter(p, RC::ambienceLevelIndex, 0.0f);
    p.reset();
    // The reference is a different noise here, so any part of it reaching the output would show
    // against the combined channel.
    const Signal32 untouched = run(p, makePair(noise, makeGaussianNoise(1, 30000, 0.2, 9)));
    EXPECT_LT(maxAbsDifference(untouched, makePair(noise, noise), 0, 30000 - 6144), 1e-5);
}

TEST(ReferenceCancellingTest, HistogramCountsFromAbout64DbDownToBelow64DbUp)
{
    // One crafted frame: bin k has the ratio of its row; the transfer function is the upper edge of its cell.
    struct Row
    {
        float ratioDb;
        float expectedDb;
    };
    // Cells are 0.2 dB wide: 0 dB reads as 0.2 and -6 dB as -5.8. A ratio of -64.1 dB still lands
    // in the lowest cell, whose upper edge is -63.8, while 64 dB is outside the range and gives
    // the same 0.2 as equal levels.
    for (const Row row : {Row{64.0f, 0.2f}, Row{-64.1f, -63.8f}, Row{0.0f, 0.2f}, Row{-6.0f, -5.8f}})
    {
        ReferenceCancelling p;
        setParameter(p, RC::analysisModeIndex, 1.0f);
        ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
        // The spectrum is handed straight to processSpectrum, bypassing framing and the transform,
        // so its 2049 bins must match the frame size of 4096.
        ComplexSignal32 spectrum(2, 2049);
        const float combined = std::pow(10.0f, row.ratioDb / 20.0f);
        for (int k = 0; k < 2049; ++k)
        {
            spectrum.getWritePointer(0)[k] = combined;
            spectrum.getWritePointer(1)[k] = 1.0f;
        }
        p.processSpectrum(spectrum, Signal32(), false);
        // Each bin was given the same ratio, so bin 7 stands for them all.
        const float measured = 20.0f * std::log10(p.getFilterResponse(false).getReadPointer(0)[7]);
        EXPECT_NEAR(measured, row.expectedDb, 1e-3) << row.ratioDb;
    }
}

TEST(ReferenceCancellingTest, ResizeNearestRepeatsSamplesAndFillsOnesWhenEmpty)
{
    Signal32 four(1, 4);
    for (int i = 0; i < 4; ++i)
        four.getWritePointer(0)[i] = static_cast<float>(i + 1);
    const Signal32 eight = audio::resizeNearest(four, 8);
    const float expected[] = {1, 1, 2, 2, 3, 3, 4, 4};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(eight.getReadPointer(0)[i], expected[i]);
    const Signal32 ones = audio::resizeNearest(Signal32(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ones.getReadPointer(0)[i], 1.0f);

    // A response handed in before the first format is fitted to the bins, not lost.
    ReferenceCancelling p;
    // Four values are stretched over 2049 bins. Bin 2048 maps to 2048 * 4 / 2049 = 3.998, rounded
    // down to index 3, so the last bin gets the last value, 4.
    p.setFilterResponse(four);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    const Signal32 response = p.getFilterResponse(false);
    ASSERT_EQ(response.getNumFrames(), 2049);
    EXPECT_EQ(response.getReadPointer(0)[0], 1.0f);
    EXPECT_EQ(response.getReadPointer(0)[2048], 4.0f);
}

// Here offsetSamples is how late the reference appears in the combined signal, timeAlignMs the
// setting that makes up for it, and maximumDbfs the highest residual allowed.
struct KnownCancellation
{
    const char* name;
    int offsetSamples;
    float timeAlignMs;
    double maximumDbfs;
};

class ReferenceCancellingKnownAnswer : public ::testing::TestWithParam<KnownCancellation>
{
};

TEST_P(ReferenceCancellingKnownAnswer, HalfTheReferenceIsCancelled)
{
    const KnownCancellation row = GetParam();
    ReferenceCancelling p;
    setParameter(p, RC::analysisModeIndex, 1.0f);
    setParameter(p, RC::timeAlignIndex, row.timeAlignMs);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    const int frames = 2 * 44100;
    const Signal32 reference = makeGaussianNoise(1, frames, 0.3, 7);
    Signal32 combined(1, frames, 0.0f);
    // Starting at the offset keeps the reference index from going negative; the frames before it
    // stay silent. The factor 0.5 is -6.02 dB, and because the upper edge of its cell is used, the
    // learnt response does not fall below it.
    for (int t = row.offsetSamples; t < frames; ++t)
        combined.getWritePointer(0)[t] = 0.5f * reference.getReadPointer(0)[t - row.offsetSamples];
    const Signal32 out = run(p, makePair(combined, reference));
    // The first second is left out to give the response time to settle.
    const double level = dbfs(out, 44100, frames - 6144);
    EXPECT_LE(level, row.maximumDbfs);
    RecordProperty("residualDbfs", std::to_string(level));
}

// In the second row the reference appears 441 frames late, which is 10 ms. A setting of -10 ms
// delays the reference path by the same 441 frames, so both line up again before they are
// compared.
INSTANTIATE_TEST_SUITE_P(Offsets, ReferenceCancellingKnownAnswer,
                         ::testing::Values(KnownCancellation{"Aligned", 0, 0.0f, -100.0},
                                           KnownCancellation{"TenMillisecondsLate", 441, -10.0f, -60.0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

/** Energy of the spectrum of x[start, start + n) outside [lowHz, highHz] and the tone amplitude at toneHz. */
double energyOutside(const Signal32& x, int start, int n, double lowHz, double highHz)
{
    audio::RealFft fft;
    fft.setSize(n);
    std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(n / 2 + 1));
    fft.forward(x.getReadPointer(0) + start, spectrum.data());
    double e = 0.0;
    // Starts at bin 1 to leave out the constant offset. Bins are rate / n apart, about 1.35 Hz for
    // 32768 frames. No window is applied here, so a little of a tone inside the band also counts
    // as energy outside it.
    for (int k = 1; k <= n / 2; ++k)
    {
        const double f = k * rate / n;
        if (f < lowHz || f > highHz)
            e += std::norm(spectrum[static_cast<std::size_t>(k)]);
    }
    return e;
}

TEST(ReferenceCancellingTest, LearntLowPassInterferenceIsRemovedAroundAToneThatStays)
{
    ReferenceCancelling p;
    setParameter(p, RC::analysisModeIndex, 1.0f);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    const int learn = 2 * 44100;
    const int listen = 2 * 44100;
    const Signal32 reference = makeGaussianNoise(1, learn + listen, 0.2, 11);
    Signal32 interference(1, learn + listen);
    float state = 0.0f;
    // A one-pole low-pass: each step moves the state 15 % of the way to the input, so a constant 1
    // gives 0.15, then 0.2775. The state runs on across the learning and listening parts, making
    // the second a true continuation of the first.
    for (int t = 0; t < learn + listen; ++t)
        interference.getWritePointer(0)[t] = state += 0.15f * (reference.getReadPointer(0)[t] - state);
    // The output is discarded; this pass only trains the response. Analysis is switched off next,
    // so the tone added afterwards cannot be learnt as interference.
    run(p, makePair(interference.getRegion(0, learn), reference.getRegion(0, learn)));
    setParameter(p, RC::analysisModeIndex, 0.0f);

    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    Signal32 combined = makeSine(1, listen, 440.0, rate, {.amplitude = amplitude});
    combined.addInPlace(interference.getRegion(learn, listen));
    const Signal32 out = run(p, makePair(combined, reference.getRegion(learn, listen)));
    // The measured range covers frames 35908 to 68676 of 88200, clear of both the start of the
    // second pass and the unfilled tail.
    const int start = 44100 - 8192;
    const int n = 32768;
    const double before = energyOutside(combined, start, n, 390.0, 490.0);
    const double after = energyOutside(out, start, n, 390.0, 490.0);
    EXPECT_GE(decibels(before / after), 15.0);
    const double tone = dftAmplitude(out.getReadPointer(0), start, n, 440.0, rate);
    // A limit of 1 dB either way lets the tone's amplitude vary between about 0.89 and 1.12 times
    // its original value.
    EXPECT_NEAR(20.0 * std::log10(tone / amplitude), 0.0, 1.0);
    RecordProperty("interferenceReductionDb", std::to_string(decibels(before / after)));
}

struct AllocationRow
{
    const char* name;
    int blockFrames;
    double sampleRate;
    float timeAlignMs;
    /** Set halfway through, while processing. */
    float changedTimeAlignMs;
};

class ReferenceCancellingAllocation : public ::testing::TestWithParam<AllocationRow>
{
};

// Regression: once |TimeAlign| spanned more than about seven host blocks every block allocated, and a TimeAlign
// change resized the delay line inside process.
TEST_P(ReferenceCancellingAllocation, ProcessAllocatesNothingOnceSized)
{
    const AllocationRow& row = GetParam();
    ReferenceCancelling p;
    setParameter(p, RC::analysisModeIndex, 1.0f);
    setParameter(p, RC::enableEmphasisFilterIndex, 1.0f);
    setParameter(p, RC::timeAlignIndex, row.timeAlignMs);
    ASSERT_TRUE(p.setFormats(layout(2, row.sampleRate), layout(2, row.sampleRate)));
    p.reset();
    // A second of noise: several analysis frames and the whole alignment delay.
    const Signal32 noise = makeGaussianNoise(2, static_cast<int>(row.sampleRate), 0.1, 2);
    // The blocks are cut in advance so that copying them does not count as an allocation during
    // processing. An incomplete last block is dropped: 44100 frames make 86 blocks of 512, with 68
    // left over.
    std::vector<Signal32> blocks;
    for (int start = 0; start + row.blockFrames <= noise.getNumFrames(); start += row.blockFrames)
        blocks.push_back(noise.getRegion(start, row.blockFrames));
    p.process(blocks.front(), false); // the emphasis curve is evaluated at the first frame
    std::size_t allocations = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i)
    {
        // The change is made before the counter exists, so only the work process does in response
        // to it is counted.
        if (i == blocks.size() / 2)
            setParameter(p, RC::timeAlignIndex, row.changedTimeAlignMs);
        AllocationCounter counter;
        p.process(blocks[i], false);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

// A delay of 50 ms at 96 kHz is 4800 frames, or 75 blocks of 64, far beyond the seven or so at
// which allocations once began. The changed values also flip the sign in several rows, moving the
// delay from one path to the other.
INSTANTIATE_TEST_SUITE_P(TimeAlign, ReferenceCancellingAllocation,
                         ::testing::Values(AllocationRow{"Aligned512", 512, 44100.0, 0.0f, -10.0f},
                                           AllocationRow{"Reference10ms512", 512, 44100.0, -10.0f, 50.0f},
                                           AllocationRow{"Combined50ms64At96k", 64, 96000.0, 50.0f, -50.0f},
                                           AllocationRow{"Reference50ms256At96k", 256, 96000.0, -50.0f, 50.0f},
                                           AllocationRow{"Combined50ms64", 64, 44100.0, 50.0f, 0.0f}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ReferenceCancellingTest, ImpulseComesOutWithinTheReportedLatencyAndTheAlignmentDelay)
{
    // With nothing learnt the impulse passes at full height. The positive setting delays the
    // combined path, so the peak moves from frame 100 to 541, and the permitted lag grows by the
    // same 441 frames.
    for (const auto& [ms, shift] : {std::pair{0.0f, 0}, std::pair{10.0f, 441}})
    {
        ReferenceCancelling p;
        setParameter(p, RC::timeAlignIndex, ms);
        ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
        const ImpulseProbeResult result = probeImpulse(p, {.channels = 2, .impulsePosition = 100});
        EXPECT_EQ(result.peakIndex, 100 + shift) << ms;
        EXPECT_NEAR(result.peakValue, 1.0f, 1e-5f) << ms;
        EXPECT_LE(result.lag, p.getLatencyInfo().latency + shift) << ms;
    }
}
} // namespace
} // namespace kelm::test::referencecancellingtest
