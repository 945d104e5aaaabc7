/*
 * Exercises a streaming dereverberation processor with synthetic signals and checks its geometry,
 * transparency, reverb estimation, early-reflection learning and allocation behaviour. Many tests
 * follow one path: set parameters, call setFormats, push a signal through run in blocks, then
 * compare the time-aligned output with the input or with a known room. Since the last latency
 * frames never come out, comparisons stop 1536 frames before the end at 44.1 kHz. A processor
 * keeps its stream state between runs, so tests that compare a second run on the same instance
 * call reset first.
 */
#include "dsp/restoration/Dereverberation.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/maths/RealFft.h"
#include "dsp/maths/WindowFunctions.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace kelm::test::dereverberationtest
{
namespace
{
using audio::Dereverberation;
using DR = Dereverberation;
using Mode = Dereverberation::ERCMode;

// Test signals are generated at this rate, and literals such as 1536, 513 and 4097 in the
// expectations hold for it.
constexpr double rate = 44100.0;
// Equals the 512-frame hop that the geometry test expects at 44.1 kHz, so run feeds one hop per
// call.
constexpr int block = 512;

/** Runs the signal through in blocks; the output is time-aligned with the input (its last latency frames are
    missing and read as zero). */
Signal32 run(Dereverberation& p, const Signal32& input, bool bypass = false)
{
    // Starts zeroed because process returns fewer frames in total than it was given, and the tail
    // that is never written must read as silence.
    Signal32 out(input.getNumChannels(), input.getNumFrames(), 0.0f);
    int written = 0;
    for (int start = 0; start < input.getNumFrames(); start += block)
    {
        // The last block may be short: 44100 frames give 86 blocks of 512 and one of 68.
        const int n = std::min(block, input.getNumFrames() - start);
        const Signal32 o = p.process(input.getRegion(start, n), bypass);
        // The output is appended at its own position, not at start. A call may return fewer frames
        // than it took, and packing what does come out is what removes the latency and lines
        // output up with input.
        out.copyRangeFrom(written, o, 0, o.getNumFrames());
        written += o.getNumFrames();
    }
    return out;
}

// The mode is an ordinary float parameter with range 0 to 2, so the enumerator's numeric value is
// what gets stored.
void setMode(Dereverberation& p, Mode mode)
{
    setParameter(p, DR::erModeIndex, static_cast<float>(mode));
}

TEST(DereverberationTest, ParametersAndGeometry)
{
    Dereverberation p;
    EXPECT_EQ(p.getName(), "DeRoomcast");
    EXPECT_EQ(p.getNumParameters(), DR::parameterCount);
    // Checks a selection of rows; the first number is the parameter index, so the gaps between
    // rows are parameters that are not compared here.
    expectParameterTable(p, {{0, "Reverb time", "s", 0.1f, 12, 1, 2},
                             {1, "Input reverb level", "dB", -48, 0, -12, 1},
                             {3, "Output reverb level", "dB", -48, 12, 0, 1},
                             {10, "Low mid bandwidth", "Oct.", 0.1f, 3, 1, 2},
                             {16, "High shelf slope", "dB/oct.", 3, 96, 12, 1},
                             {17, "Spectral smoothing", "%", 0, 100, 0, 0},
                             {18, "Enable dry signal", "", 0, 1, 1, 0},
                             {21, "ER mode", "", 0, 2, 0, 0},
                             {24, "ER low cut frequency", "", 0, 1600, 100, 1},
                             {25, "ER high cut frequency", "", 2000, 24000, 20000, 1}});
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    // The frame size follows the sample rate while the proportions stay: the latency is one and a
    // half frames, 1024 + 512 = 1536 here and 128 + 64 = 192 at 8 kHz below.
    EXPECT_EQ(p.getFrameSize(), 1024);
    EXPECT_EQ(p.getHopSize(), 512);
    EXPECT_EQ(p.getLatencyInfo().latency, 1536);
    EXPECT_EQ(p.getEarlyReflectionsLength(), 4096);
    // A refused format pair must leave the earlier one in force, which the next line confirms.
    EXPECT_FALSE(p.setFormats(layout(2), layout(1)));
    EXPECT_EQ(p.getInputFormat(), layout(2));
    ASSERT_TRUE(p.setFormats(layout(1, 8000.0), layout(1, 8000.0)));
    EXPECT_EQ(p.getFrameSize(), 128);
    EXPECT_EQ(p.getLatencyInfo().latency, 192);
}

TEST(DereverberationTest, DryPlusReverbIsTheInputAndItsResidualSilence)
{
    Dereverberation p;
    // With the reverb signal enabled beside the dry one, the two parts have to add up to the input
    // again.
    setParameter(p, DR::enableReverbSignalIndex, 1.0f);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    Signal32 input = makeGaussianNoise(2, 44100, 0.1, 3);
    // Only channel 0 fades, down to exp(-3), about 0.05, after one second, so the two channels
    // carry different levels and cannot be swapped or mixed unnoticed.
    for (int t = 0; t < 44100; ++t)
        input.getWritePointer(0)[t] *= static_cast<float>(std::exp(-3.0 * t / 44100.0));
    // Frames from here on were never delivered and are zero in the output, so they would count as
    // errors.
    const int end = 44100 - 1536;
    EXPECT_LT(maxAbsDifference(input, run(p, input), 0, end), 1e-5);
    setParameter(p, DR::residualModeIndex, 1.0f);
    // run writes from frame 0 again, so the processor must not carry on with the stream of the
    // first pass.
    p.reset();
    EXPECT_LT(maxAbsDifference(Signal32(2, 44100, 0.0f), run(p, input), 0, end), 1e-6);
}

TEST(DereverberationTest, SilenceStaysFiniteAndSilent)
{
    Dereverberation p;
    setParameter(p, DR::spectralSmoothingIndex, 100.0f);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    Signal32 input(2, 3 * 44100, 0.0f);
    // The tone fills frames 44100 to 66150, with pure silence on both sides. This covers the
    // change from empty input to signal and back, where divisions by zero power would show up as
    // NaN or infinity.
    input.copyFrom(44100, makeSine(2, 22050, 1000.0, rate));
    const Signal32 out = run(p, input);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < out.getNumFrames(); ++t)
            ASSERT_TRUE(std::isfinite(out.getReadPointer(c)[t])) << t;
    // Exact zero is expected, not merely a low level. The first range ends 4100 frames before the
    // tone, more than one 1024-point frame; the second begins 26146 frames after it, leaving time
    // for the tail to run out.
    EXPECT_EQ(rms(out, 0, 40000), 0.0);
    EXPECT_EQ(rms(out, 2 * 44100 + 4096, 3 * 44100 - 1536), 0.0);
    // A 1024-point transform has 1024 / 2 + 1 = 513 bins.
    for (const Signal32& m : {p.getInputMagnitude(), p.getOutputMagnitude(), p.getReverbMagnitude()})
        EXPECT_EQ(m.getNumFrames(), 513);
}

// Regression: the input magnitude was read from the previous-frame copy, which reset empties.
TEST(DereverberationTest, InputMagnitudeIsTheLastFramesInputAndOutlivesReset)
{
    Dereverberation p;
    ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
    EXPECT_TRUE(p.getInputMagnitude().isEmpty());
    constexpr int bin = 20;
    // Bin 20 lies at 20 * 44100 / 1024, about 861.3 Hz. A tone exactly on a bin centre puts its
    // peak there and leaks little into bins further away.
    run(p, makeSine(1, 8192, bin * rate / 1024.0, rate));
    p.reset();
    const Signal32 magnitude = p.getInputMagnitude();
    ASSERT_EQ(magnitude.getNumChannels(), 1);
    ASSERT_EQ(magnitude.getNumFrames(), 513);
    const float* m = magnitude.getReadPointer(0);
    EXPECT_EQ(std::max_element(m, m + 513) - m, bin);
    // Ten bins from the peak the level must be 40 dB lower, a factor of 100 in magnitude, which an
    // almost empty or smeared spectrum would not reach.
    EXPECT_GT(20.0 * std::log10(m[bin] / m[bin + 10]), 40.0);
}

TEST(DereverberationTest, SmoothingKernelLengthIsSetByFormatChangesOnly)
{
    // The expected lengths are odd in each case, which gives the kernel a centre tap. The 7 and 8
    // percent rows straddle the step from 1 tap, no smoothing, to 3.
    for (const auto& [percent, taps] : {std::pair{0.0f, 1}, {7.0f, 1}, {8.0f, 3}, {50.0f, 13}, {100.0f, 25}})
    {
        Dereverberation p;
        setParameter(p, DR::spectralSmoothingIndex, percent);
        ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
        EXPECT_EQ(p.getSmoothingKernelLength(), taps) << percent;
        // Moves the parameter after the format is set, for example from 0 to 100 percent. The
        // kernel must still have 1 tap after processing, not the 25 that a new setFormats would
        // give.
        setParameter(p, DR::spectralSmoothingIndex, 100.0f - percent);
        p.process(Signal32(1, 4096, 0.0f), false);
        EXPECT_EQ(p.getSmoothingKernelLength(), taps) << percent;
    }
}

TEST(DereverberationTest, AutomaticReverbTimeStartsAtItsMinimumAndBypassKeepsEstimating)
{
    Dereverberation p;
    ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
    p.setAutoReverbTime(true);
    const Signal32 noise = makeGaussianNoise(1, 4096, 0.1, 5);
    // Bypassed on purpose: the estimate must be written to the parameter although the audio passes
    // through unchanged.
    const Signal32 out = run(p, noise, true);
    EXPECT_FLOAT_EQ(p.getParameterValue(DR::reverbTimeIndex), 0.1f);
    EXPECT_LT(maxAbsDifference(noise, out, 0, 4096 - 1536), 1e-6);
}

/** Dry noise bursts of burstMs every periodMs, and the same through a room: the direct sound plus an exponentially
    decaying noise tail of the given RT60 whose energy is tailDb relative to the direct sound's. */
struct Room
{
    Signal32 dry;
    Signal32 wet;
};

Room makeRoom(double rt60, int frames, double burstMs, double periodMs, double tailDb)
{
    // Only the size of dry matters here, as the loop below overwrites every sample.
    Room room{makeGaussianNoise(1, frames, 0.0, 1), Signal32()};
    const Signal32 noise = makeGaussianNoise(1, frames, 0.2, 13);
    const int burst = static_cast<int>(burstMs * 0.001 * rate);
    const int period = static_cast<int>(periodMs * 0.001 * rate);
    for (int t = 0; t < frames; ++t)
        room.dry.getWritePointer(0)[t] = (t % period) < burst ? noise.getReadPointer(0)[t] : 0.0f;
    // The tail is cut at 1.2 times the RT60, where it has fallen by 72 dB.
    const int length = static_cast<int>(1.2 * rt60 * rate);
    Signal32 h = makeGaussianNoise(1, length, 1.0, 17);
    double tailEnergy = 0.0;
    for (int i = 0; i < length; ++i)
    {
        // The amplitude reaches 10^-3, that is -60 dB, at i = rt60 * rate, which is the definition
        // of RT60.
        h.getWritePointer(0)[i] *= static_cast<float>(std::pow(10.0, -3.0 * i / (rt60 * rate)));
        tailEnergy += double(h.getReadPointer(0)[i]) * h.getReadPointer(0)[i];
    }
    // Brings the tail energy to 10^(tailDb / 10), relative to a direct sound of energy 1. For -6
    // dB that is about 0.25.
    h.multiplyByConstantInPlace(static_cast<float>(std::pow(10.0, tailDb / 20.0) / std::sqrt(tailEnergy)));
    // The direct sound is added after scaling; added earlier it would be counted in the tail
    // energy and scaled with it.
    h.getWritePointer(0)[0] += 1.0f;
    audio::FirFilter room_(h);
    room.wet = room_.process(room.dry);
    return room;
}

TEST(DereverberationTest, LateReverbInTheGapsIsReducedWhileTheBurstsStay)
{
    const int frames = 6 * 44100;
    // Bursts of 5292 frames every 26460 frames, so each gap holds decaying reverb and no dry
    // signal.
    const Room room = makeRoom(1.0, frames, 120.0, 600.0, -6.0);
    Dereverberation p;
    ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
    const Signal32 out = run(p, room.wet);
    const int period = static_cast<int>(0.6 * rate);
    const int burst = static_cast<int>(0.12 * rate);
    double burstIn = 0, burstOut = 0, gapIn = 0, gapOut = 0;
    // Skips the first two periods so the processor can settle, and drops the last one because its
    // output is cut short by the latency. Seven periods are summed.
    for (int start = 2 * period; start + period < frames - 1536; start += period)
    {
        burstIn += energy(room.wet, start, start + burst);
        burstOut += energy(out, start, start + burst);
        // The gap is measured from 2205 frames, 50 ms, after the burst ends, so the transition out
        // of the burst does not count as late reverb.
        gapIn += energy(room.wet, start + burst + 2205, start + period);
        gapOut += energy(out, start + burst + 2205, start + period);
    }
    const double gapReduction = decibels(gapIn / gapOut);
    const double burstChange = decibels(burstOut / burstIn);
    EXPECT_GE(gapReduction, 5.0);
    EXPECT_LE(std::abs(burstChange), 2.0);
    RecordProperty("gapReductionDb", std::to_string(gapReduction));
    RecordProperty("burstChangeDb", std::to_string(burstChange));
}

TEST(DereverberationTest, ReverbTimeOfDecayingBurstsIsEstimated)
{
    for (const double rt60 : {1.0, 2.0})
    {
        // The period is RT60 plus 0.5 s and the burst 0.2 s, so each gap is 0.3 s longer than the
        // RT60 and the whole 60 dB decay is exposed before the next burst.
        const Room room = makeRoom(rt60, 10 * 44100, 200.0, 1000.0 * (rt60 + 0.5), 0.0);
        Dereverberation p;
        ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
        p.setAutoReverbTime(true);
        run(p, room.wet);
        const float estimate = p.getParameterValue(DR::reverbTimeIndex);
        // Accepts 20 percent either way: 0.8 to 1.2 s for the first room and 1.6 to 2.4 s for the
        // second.
        EXPECT_NEAR(estimate, rt60, 0.2 * rt60);
        RecordProperty("estimate" + std::to_string(static_cast<int>(rt60)), std::to_string(estimate));
    }
}

TEST(DereverberationTest, EarlyReflectionLearningFillsTheLongTransformBins)
{
    Dereverberation p;
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    setMode(p, Mode::learning);
    EXPECT_FALSE(p.hasEarlyReflectionMagnitudes());
    run(p, makeGaussianNoise(2, 8191, 0.1, 1));
    EXPECT_FALSE(p.hasEarlyReflectionMagnitudes()); // one frame needs 8192 samples
    // There is no reset in between, so these samples join the 8191 already collected and complete
    // the first long frame.
    run(p, makeGaussianNoise(2, 2048, 0.1, 2));
    ASSERT_TRUE(p.hasEarlyReflectionMagnitudes());
    const Signal32 learnt = p.getEarlyReflectionMagnitudes();
    // The learning transform has 8192 points, hence 8192 / 2 + 1 = 4097 bins, unlike the 513 of
    // the dereverberation frames.
    EXPECT_EQ(learnt.getNumFrames(), 4097);
    for (int k = 0; k < 4097; ++k)
        ASSERT_TRUE(std::isfinite(learnt.getReadPointer(0)[k]) && learnt.getReadPointer(0)[k] <= 5.0f) << k;
    // Learning only gathers magnitudes; the correction filter must not exist yet.
    EXPECT_FALSE(p.hasEarlyReflectionsFilter());
    EXPECT_EQ(p.getEarlyReflectionsCurve().getNumFrames(), 4096);
    // Reset keeps what was learnt.
    p.reset();
    EXPECT_TRUE(p.hasEarlyReflectionMagnitudes());
}

TEST(DereverberationTest, FlatMagnitudesCorrectNothingAndTheLimitIsSixteenDecibels)
{
    Dereverberation p;
    setParameter(p, DR::enableReverbSignalIndex, 1.0f); // output = input apart from the ER filter
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    setMode(p, Mode::correcting);
    const Signal32 noise = makeGaussianNoise(2, 22050, 0.1, 4);
    EXPECT_LT(maxAbsDifference(noise, run(p, noise), 0, 22050 - 1536), 1e-6); // nothing learnt: no filter
    EXPECT_FALSE(p.hasEarlyReflectionsFilter());

    // Magnitudes are linear, so 1.0 in each bin means 0 dB and the filter built from them must
    // pass the signal unchanged.
    p.setEarlyReflectionMagnitudes(Signal32(1, 4097, 1.0f));
    p.reset();
    const Signal32 out = run(p, noise);
    EXPECT_TRUE(p.hasEarlyReflectionsFilter());
    EXPECT_LT(maxAbsDifference(noise, out, 0, 22050 - 1536), 1e-5);
    p.reset();
    EXPECT_LT(maxAbsDifference(noise, run(p, noise, true), 0, 22050 - 1536), 1e-6); // bypass: no filter

    // Magnitudes beyond +-16 dB act as +-16 dB.
    Signal32 extreme(1, 4097);
    Signal32 limited(1, 4097);
    for (int k = 0; k < 4097; ++k)
    {
        // 100 is +40 dB and 0.001 is -60 dB, both outside the limit. The counterparts 10^0.8,
        // about 6.31, and 10^-0.8, about 0.158, sit exactly on +16 and -16 dB, so both sets must
        // give the same curve.
        extreme.getWritePointer(0)[k] = k % 2 == 0 ? 100.0f : 0.001f;
        limited.getWritePointer(0)[k] = k % 2 == 0 ? std::pow(10.0f, 0.8f) : std::pow(10.0f, -0.8f);
    }
    p.setEarlyReflectionMagnitudes(extreme);
    const Signal32 a = p.getEarlyReflectionsCurve(true);
    p.setEarlyReflectionMagnitudes(limited);
    EXPECT_LT(maxAbsDifference(a, p.getEarlyReflectionsCurve(true)), 1e-6);

    // Magnitudes of another bin count are resampled to this rate's 4097 bins.
    p.setEarlyReflectionMagnitudes(Signal32(1, 2049, 2.0f));
    EXPECT_EQ(p.getEarlyReflectionMagnitudes().getNumFrames(), 4097);
    // The band curve is exactly 0 here even though each magnitude was set to 2.
    EXPECT_EQ(p.computeEarlyReflectionsBandCurve({0.0f}).getReadPointer(0)[0], 0.0f);
}

TEST(DereverberationTest, TonalBinsKeepThePreviousEstimate)
{
    constexpr int count = 9;
    float measurement[count], previous[count], phase[count], out[count];
    for (int k = 0; k < count; ++k)
    {
        measurement[k] = 2.0f;
        // Differs from the measurement of 2 in every bin but k = 2, so the output shows which of
        // the two was chosen.
        previous[k] = static_cast<float>(k);
        // Constant once the odd bins are referred to the frame centre.
        phase[k] = k % 2 == 0 ? 0.5f : 0.5f + std::numbers::pi_v<float>;
    }
    Dereverberation::rejectTonalBins(measurement, previous, phase, out, count);
    for (int k = 0; k < count; ++k)
        EXPECT_EQ(out[k], previous[k]) << k;
    // Phases that jump by a quarter turn from bin to bin are not tonal: the measurement stays.
    for (int k = 0; k < count; ++k)
        phase[k] = (k % 2 == 0 ? 0.0f : std::numbers::pi_v<float>)+1.5f * static_cast<float>(k);
    Dereverberation::rejectTonalBins(measurement, previous, phase, out, count);
    for (int k = 0; k < count; ++k)
        EXPECT_EQ(out[k], 2.0f) << k;
}

/** The transfer function out / in in dB per bin from 500 Hz to 8 kHz, by averaged cross and auto spectra, and its
    standard deviation in dB (the ripple). */
double rippleDb(const Signal32& in, const Signal32& out, int start, int end)
{
    constexpr int n = 8192;
    audio::RealFft fft;
    fft.setSize(n);
    const Signal32 window = audio::makeHannWindow(1, n);
    std::vector<double> inPower(n / 2 + 1, 0.0);
    std::vector<double> outPower(n / 2 + 1, 0.0);
    std::vector<float> frame(n);
    std::vector<std::complex<float>> spectrum(n / 2 + 1);
    // Frames overlap by half, and a frame that would run past end is left out.
    for (int s = start; s + n <= end; s += n / 2)
        for (auto [x, power] : {std::pair{&in, &inPower}, std::pair{&out, &outPower}})
        {
            for (int i = 0; i < n; ++i)
                frame[static_cast<std::size_t>(i)] = x->getReadPointer(0)[s + i] * window.getReadPointer(0)[i];
            fft.forward(frame.data(), spectrum.data());
            for (int k = 0; k <= n / 2; ++k)
                (*power)[static_cast<std::size_t>(k)] += std::norm(spectrum[static_cast<std::size_t>(k)]);
        }
    std::vector<double> db;
    for (int k = 0; k <= n / 2; ++k)
    {
        const double f = k * rate / n;
        // Bins are about 5.38 Hz apart, so this keeps bins 93 to 1486.
        if (f >= 500.0 && f <= 8000.0)
            db.push_back(decibels(outPower[static_cast<std::size_t>(k)] / inPower[static_cast<std::size_t>(k)]));
    }
    double mean = 0.0;
    for (const double d : db)
        mean += d;
    mean /= static_cast<double>(db.size());
    double variance = 0.0;
    for (const double d : db)
        variance += (d - mean) * (d - mean);
    // The mean is subtracted first, so a constant gain between the signals adds no ripple; only
    // the shape of the response counts.
    return std::sqrt(variance / static_cast<double>(db.size()));
}

TEST(DereverberationTest, LearntReflectionCombIsFlattened)
{
    // A direct path plus one reflection at -6 dB after 3 ms: a comb of about 9.5 dB from peak to notch.
    const int frames = 8 * 44100;
    // Only the dry bursts are used; the room tail at -200 dB plays no part.
    const Room bursts = makeRoom(1.0, frames, 150.0, 400.0, -200.0);
    // 0.003 * 44100 = 132.3, truncated to 132 samples.
    const int delay = static_cast<int>(0.003 * rate);
    Signal32 comb(1, frames, 0.0f);
    for (int t = 0; t < frames; ++t)
        comb.getWritePointer(0)[t] =
            bursts.dry.getReadPointer(0)[t] + (t >= delay ? 0.5f * bursts.dry.getReadPointer(0)[t - delay] : 0.0f);

    Dereverberation p;
    setParameter(p, DR::enableReverbSignalIndex, 1.0f); // late-reverb stage transparent
    ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
    setMode(p, Mode::learning);
    // Learns from the first half and corrects the second, so the result is judged on audio that
    // was not used for learning.
    run(p, comb.getRegion(0, frames / 2));
    setMode(p, Mode::correcting);
    // Clears the stream state for an aligned second run; the learnt magnitudes survive a reset.
    p.reset();
    const Signal32 corrected = run(p, comb.getRegion(frames / 2, frames / 2));
    const Signal32 dry = bursts.dry.getRegion(frames / 2, frames / 2);
    // Both measurements use the same range. It leaves out the first 8192 frames, where the filter
    // starts up, and the last 4096, which include the 1536 that never came out.
    const double before = rippleDb(dry, comb.getRegion(frames / 2, frames / 2), 8192, frames / 2 - 4096);
    const double after = rippleDb(dry, corrected, 8192, frames / 2 - 4096);
    RecordProperty("rippleBeforeDb", std::to_string(before));
    RecordProperty("rippleAfterDb", std::to_string(after));
    // Makes sure the comb is visible to the measurement at all; otherwise halving the ripple would
    // prove little.
    EXPECT_GT(before, 2.5);
    EXPECT_LE(after, 0.5 * before);
}

struct AllocationRow
{
    // Becomes part of the generated test name, so it may hold only characters that are valid
    // there, without spaces or dashes.
    const char* name;
    Mode mode;
};

class DereverberationAllocation : public ::testing::TestWithParam<AllocationRow>
{
};

TEST_P(DereverberationAllocation, ProcessAllocatesNothingOnceSized)
{
    Dereverberation p;
    setParameter(p, DR::spectralSmoothingIndex, 50.0f);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    setMode(p, GetParam().mode);
    p.reset();
    const Signal32 noise = makeGaussianNoise(2, 40 * block, 0.1, 8);
    // The blocks are cut before the counter exists, since building regions and growing the vector
    // allocate. For the same reason the test calls process directly and not run, which creates
    // signals of its own.
    std::vector<Signal32> blocks;
    for (int start = 0; start < noise.getNumFrames(); start += block)
        blocks.push_back(noise.getRegion(start, block));
    p.setAutoReverbTime(true);
    AllocationCounter counter;
    // The 40 blocks make 20480 frames, enough to complete an 8192-sample learning frame inside the
    // counted stretch.
    for (const Signal32& b : blocks)
        p.process(b, false);
    EXPECT_EQ(counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DereverberationAllocation,
                         ::testing::Values(AllocationRow{"EarlyReflectionsOff", Mode::off},
                                           AllocationRow{"Learning", Mode::learning}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(DereverberationTest, ImpulseComesOutInPlaceWithinTheReportedLatency)
{
    Dereverberation p;
    setParameter(p, DR::enableReverbSignalIndex, 1.0f);
    ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
    // The impulse sits away from frame 0, so a shift in either direction would move the peak from
    // index 100.
    const ImpulseProbeResult result = probeImpulse(p, {.impulsePosition = 100});
    EXPECT_EQ(result.peakIndex, 100);
    EXPECT_NEAR(result.peakValue, 1.0f, 1e-5f);
    EXPECT_LE(result.lag, p.getLatencyInfo().latency);
}
} // namespace
} // namespace kelm::test::dereverberationtest
