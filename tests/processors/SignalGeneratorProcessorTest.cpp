/*
 * Checks a signal generator by measuring what it produces: its reported length, the level and
 * frequency of tones and sweeps, the channel independence and spectral slope of noise, and its
 * effect when applied to a clip. Most tests prepare a generator, set its parameters, run silence
 * through it in blocks and hand the result to a measuring helper. Tests that set nothing rely on
 * the defaults, a 1000 Hz sine at -12 dB lasting 10 seconds. The peak expected at that level is
 * 10^(-12/20) = 10^-0.6, about 0.251.
 */
#include "processors/SignalGeneratorProcessor.h"
#include "core/Anchor.h"
#include "dsp/maths/RealFft.h"
#include "tests/processors/ClipProcessingSupport.h"
#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/SimpleProcessorTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kelm::test::signalgeneratorprocessortest
{
namespace
{
using audio::Signal32;
using audio::SignalGeneratorProcessor;

using SignalGeneratorTest = PresetFolderTest;

// Parameters are floats, so the signal type is passed as one too. Notification is off, as no test
// here listens to the generator.
void configure(SignalGeneratorProcessor& generator, int type, float f0, float f1, float durationSeconds = 10.0f,
               float levelDb = -12.0f)
{
    generator.setParameterValue(SignalGeneratorProcessor::signalTypeIndex, static_cast<float>(type), nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::startFrequencyIndex, f0, nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::endFrequencyIndex, f1, nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::signalDurationIndex, durationSeconds, nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::signalLevelIndex, levelDb, nullptr, false);
}

// The input is silence, so whatever the result contains was generated; it also sets how many
// frames are asked for.
Signal32 generate(SignalGeneratorProcessor& generator, int channels, int frames, int blockSize = 2048)
{
    return runInBlocks(generator, Signal32(channels, frames, 0.0f), blockSize);
}

/** The frequency of a clean tone around frame i from three samples: x[i-1] + x[i+1] = 2 cos(w) x[i]. */
double localFrequency(const Signal32& tone, int frame, double rate)
{
    // Step to a sample far from a zero crossing, where the ratio is well conditioned.
    const float* x = tone.getReadPointer(0);
    int i = frame;
    // The threshold is 0.05, a fifth of the peak at -12 dB. The search has no end of its own, so
    // the tone must reach that level after the given frame, and the frame must be at least 1
    // because x[i - 1] is read.
    while (std::abs(x[i]) < 0.2f * 0.25f)
        ++i;
    const double cosine = (static_cast<double>(x[i - 1]) + x[i + 1]) / (2.0 * x[i]);
    // Rounding can push the ratio slightly past 1, where acos gives NaN, hence the clamp. The
    // angle per sample then becomes hertz: 2 pi / 48 at 48000 Hz is 1000 Hz.
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * rate / (2.0 * std::numbers::pi);
}

TEST_F(SignalGeneratorTest, GeneratesTheDurationAsAFixedLength)
{
    struct Row
    {
        float seconds;
        std::int64_t frames;
    };
    // The expected lengths are seconds times 44100. As a float, 0.01 is slightly too small and its
    // exact product lies just under 441, so the length has to be rounded, not cut off.
    for (const Row row : {Row{10.0f, 441000}, Row{0.01f, 441}, Row{3600.0f, 158760000}})
    {
        SignalGeneratorProcessor generator;
        ASSERT_TRUE(prepare(generator, stereoAt()));
        generator.setParameterValue(SignalGeneratorProcessor::signalDurationIndex, row.seconds, nullptr, false);
        const audio::LatencyInfo info = generator.getLatencyInfo();
        EXPECT_EQ(info.mode, audio::LatencyInfo::fixedLengthMode);
        EXPECT_EQ(info.outputLength, row.frames) << row.seconds;
    }
}

TEST_F(SignalGeneratorTest, ASineStartsAtZeroWithItsPeakLevel)
{
    SignalGeneratorProcessor generator;
    ASSERT_TRUE(prepare(generator, stereoAt(48000.0)));
    const Signal32 tone = generate(generator, 2, 4800);
    EXPECT_EQ(tone.getReadPointer(0)[0], 0.0f);
    // At 48000 Hz one period of 1000 Hz is 48 frames, so the second sample is sin(2 pi / 48) *
    // 0.251, about 0.033.
    EXPECT_NEAR(tone.getReadPointer(0)[1], std::sin(2.0 * std::numbers::pi / 48.0) * std::pow(10.0, -0.6), 1e-7);
    // The fit covers 4800 frames, exactly 100 periods, and uses the other channel so that both are
    // checked.
    EXPECT_NEAR(fitSine(tone.getReadPointer(1), 0, 4800, 1000.0, 48000.0).amplitude(), std::pow(10.0, -0.6), 1e-5);
}

TEST_F(SignalGeneratorTest, AnExponentialSweepPassesTheGeometricMeanAndRepeats)
{
    const double rate = 48000.0;
    SignalGeneratorProcessor generator;
    ASSERT_TRUE(prepare(generator, stereoAt(rate)));
    configure(generator, SignalGeneratorProcessor::exponentialSweepSignal, 20.0f, 20000.0f, 1.0f, 0.0f);
    // One second is 48000 frames, so this holds two passes of the sweep.
    const Signal32 sweep = generate(generator, 1, 96000);
    // Halfway through, an exponential sweep is at the geometric mean of its ends: sqrt(20 * 20000)
    // = 632.46 Hz.
    EXPECT_NEAR(localFrequency(sweep, 24000, rate), 632.46, 632.46 * 0.002);
    for (const double t : {0.25, 0.5, 0.75})
    {
        const double expected = 20.0 * std::pow(1000.0, t);
        const int frame = static_cast<int>(t * rate);
        // Adding 48000 measures in the second pass, which must run through the same frequencies:
        // 20 * 1000^0.25 is about 112.5 Hz. The tolerance is relative because the frequency keeps
        // rising while the helper steps to a usable sample.
        EXPECT_NEAR(localFrequency(sweep, frame + 48000, rate), expected, expected * 0.01) << t;
    }
}

TEST_F(SignalGeneratorTest, SweepsWithEqualEndsAreTheSine)
{
    std::vector<Signal32> outputs;
    for (const int type : {SignalGeneratorProcessor::sineSignal, SignalGeneratorProcessor::exponentialSweepSignal,
                           SignalGeneratorProcessor::linearSweepSignal})
    {
        SignalGeneratorProcessor generator;
        ASSERT_TRUE(prepare(generator, stereoAt()));
        // Equal ends are the special case of the exponential sweep, whose usual phase formula
        // divides by ln(f1 / f0), here 0. The 0.1 seconds are 4410 frames, so 20000 frames pass
        // the end of the duration four times, in the middle of a block, and all three types must
        // handle that alike to match exactly.
        configure(generator, type, 1234.5f, 1234.5f, 0.1f);
        outputs.push_back(generate(generator, 2, 20000, 1000));
    }
    EXPECT_EQ(maxAbsDifference(outputs[0], outputs[1]), 0.0);
    EXPECT_EQ(maxAbsDifference(outputs[0], outputs[2]), 0.0);
}

TEST_F(SignalGeneratorTest, TonesFillTheBlockAndNoisesTheFormatWithIndependentChannels)
{
    const audio::AudioFormat quad = audio::makeChannelLayout(4, 44100.0);
    SignalGeneratorProcessor tone;
    ASSERT_TRUE(prepare(tone, quad));
    const Signal32 toneBlock = tone.process(Signal32(4, 512, 0.0f), false);
    ASSERT_EQ(toneBlock.getNumChannels(), 4);
    // A tone is the same on every channel, bit for bit, so the others are compared with channel 0
    // by their bytes.
    for (int c = 1; c < 4; ++c)
        EXPECT_EQ(std::memcmp(toneBlock.getReadPointer(0), toneBlock.getReadPointer(c), 512 * sizeof(float)), 0);

    SignalGeneratorProcessor noise;
    ASSERT_TRUE(prepare(noise, quad));
    configure(noise, SignalGeneratorProcessor::whiteNoiseSignal, 1000.0f, 1000.0f);
    // The block has two channels but the prepared format has four, and noise must fill the four.
    const Signal32 noiseBlock = noise.process(Signal32(2, 16384, 0.0f), false);
    ASSERT_EQ(noiseBlock.getNumChannels(), 4);
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
        {
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (int t = 0; t < 16384; ++t)
            {
                const double x = noiseBlock.getReadPointer(a)[t];
                const double y = noiseBlock.getReadPointer(b)[t];
                ab += x * y;
                aa += x * x;
                bb += y * y;
            }
            // This is the normalised correlation of two channels. For independent noise of 16384
            // samples it scatters by about 1 / sqrt(16384) = 0.008, so 0.05 leaves ample room,
            // while a shared channel would give 1.
            EXPECT_LT(std::abs(ab / std::sqrt(aa * bb)), 0.05) << a << " " << b;
        }
    // White noise of level -12 dB: its standard deviation.
    EXPECT_NEAR(rms(noiseBlock, 0, 16384), std::pow(10.0, -0.6), 0.02);
}

/** Power spectral density of channel 0 averaged over Hann frames of 4096, then the least-squares slope in dB per
    octave of the octave bands from 100 Hz to 6.4 kHz. */
double spectralSlopeDbPerOctave(const Signal32& noise, double rate)
{
    const int n = 4096;
    audio::RealFft fft;
    fft.setSize(n);
    std::vector<double> power(n / 2 + 1, 0.0);
    Signal32 frame(1, n);
    audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    // Frames overlap by half and an incomplete last one is dropped. The noise must hold at least
    // 4096 frames, or all powers stay 0 and their logarithm is infinite.
    for (int start = 0; start + n <= noise.getNumFrames(); start += n / 2)
    {
        for (int t = 0; t < n; ++t)
            frame.getWritePointer(0)[t] = noise.getReadPointer(0)[start + t] *
                                          static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n));
        fft.forward(frame, spectrum);
        // The powers are summed without dividing by the number of frames: a common factor only
        // shifts all bands by the same number of decibels and leaves the slope alone.
        for (int k = 0; k <= n / 2; ++k)
            power[static_cast<std::size_t>(k)] += std::norm(spectrum.getReadPointer(0)[k]);
    }
    std::vector<double> xs, ys;
    for (int octave = 0; octave < 6; ++octave)
    {
        const double low = 100.0 * std::pow(2.0, octave);
        double sum = 0.0;
        int bins = 0;
        // The lower edge is included and the upper one is not, so no bin counts in two bands. At
        // 44100 Hz the band from 100 Hz covers bins 10 to 18, since 100 * 4096 / 44100 = 9.29, and
        // the next starts at 19.
        for (int k = static_cast<int>(std::ceil(low * n / rate)); k < low * 2.0 * n / rate; ++k, ++bins)
            sum += power[static_cast<std::size_t>(k)];
        xs.push_back(octave);
        // Dividing by the bin count gives density. Each octave has about twice the bins of the one
        // before, so plain sums would make white noise rise by 3 dB per octave.
        ys.push_back(10.0 * std::log10(sum / bins));
    }
    // The mean of the octave numbers 0 to 5.
    const double meanX = 2.5;
    double meanY = 0.0;
    for (const double y : ys)
        meanY += y / 6.0;
    double covariance = 0.0, variance = 0.0;
    for (int i = 0; i < 6; ++i)
    {
        covariance += (xs[static_cast<std::size_t>(i)] - meanX) * (ys[static_cast<std::size_t>(i)] - meanY);
        variance += (xs[static_cast<std::size_t>(i)] - meanX) * (xs[static_cast<std::size_t>(i)] - meanX);
    }
    return covariance / variance;
}

TEST_F(SignalGeneratorTest, NoiseColoursHaveTheirSlopes)
{
    struct Row
    {
        int type;
        double slopeDbPerOctave;
    };
    // Power that falls as 1/f halves with each octave, about -3 dB, and as 1/f^2 it quarters,
    // about -6 dB.
    for (const Row row :
         {Row{SignalGeneratorProcessor::whiteNoiseSignal, 0.0}, Row{SignalGeneratorProcessor::pinkNoiseSignal, -3.0},
          Row{SignalGeneratorProcessor::brownNoiseSignal, -6.0}})
    {
        SignalGeneratorProcessor generator;
        ASSERT_TRUE(prepare(generator, stereoAt()));
        configure(generator, row.type, 1000.0f, 1000.0f);
        // Three seconds give 63 overlapping frames to average, which steadies the band powers
        // enough for a tolerance of 1 dB.
        const Signal32 noise = generate(generator, 2, 3 * 44100);
        ASSERT_TRUE(allFinite(noise));
        EXPECT_NEAR(spectralSlopeDbPerOctave(noise, 44100.0), row.slopeDbPerOctave, 1.0) << row.type;
    }
}

TEST_F(SignalGeneratorTest, BypassReturnsTheInput)
{
    SignalGeneratorProcessor generator;
    ASSERT_TRUE(prepare(generator, stereoAt()));
    const Signal32 input = makeSine(2, 256, 300.0, 44100.0);
    EXPECT_EQ(generator.process(input, true).getStorage(), input.getStorage());
}

TEST_F(SignalGeneratorTest, ThroughAClipInsertsTheDurationAndMovesLaterAnchors)
{
    const Signal32 content = makeSine(2, 5000, 440.0, 44100.0);
    auto clip = makeClipOf(content);
    // The samples at both edges of the insertion are compared exactly below, so nothing may smooth
    // the splices.
    clip->setRepairSplices(false);
    ASSERT_TRUE(clip->addAnchor(std::make_shared<Anchor>(AnchorType::Label, 500, 0)));
    ASSERT_TRUE(clip->addAnchor(std::make_shared<Anchor>(AnchorType::Label, 3000, 0)));
    auto generator = std::make_shared<SignalGeneratorProcessor>();
    RecordingClipListener events;
    clip->addListener(&events);
    // An empty selection makes frame 1000 an insertion point: nothing is replaced, and the
    // generated 441000 frames push the rest back.
    clip->applyProcessor(Selection({1000, 1000}), generator);
    // The clip is read only after the end of processing has been reported; before that its length
    // and content may still be the old ones.
    ASSERT_TRUE(events.waitForEnds(1));
    // The listener is a local declared after the clip and is destroyed before it, so it has to be
    // detached.
    clip->removeListener(&events);
    ASSERT_TRUE(events.eventsOfKind("aborted").empty());

    EXPECT_EQ(clip->getLength(), 5000 + 441000);
    // The anchor at 500 lies before the insertion and stays; the one at 3000 moves to 444000.
    EXPECT_EQ(clip->getAnchorPositions(), (std::set<std::int64_t>{500, 3000 + 441000}));
    const Signal32 all = readWholeClip(*clip);
    EXPECT_EQ(all.getReadPointer(0)[999], content.getReadPointer(0)[999]);
    EXPECT_EQ(all.getReadPointer(0)[1000], 0.0f);
    EXPECT_NEAR(fitSine(all.getReadPointer(1), 1000, 1000 + 44100, 1000.0, 44100.0).amplitude(), std::pow(10.0, -0.6),
                1e-4);
    // The original frame 1000 must follow directly after the insertion, at 442000, with no frame
    // lost or doubled.
    EXPECT_EQ(all.getReadPointer(1)[1000 + 441000], content.getReadPointer(1)[1000]);
}
} // namespace
} // namespace kelm::test::signalgeneratorprocessortest
