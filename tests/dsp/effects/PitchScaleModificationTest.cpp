/*
 * Drives a four-voice pitch shifter through its public interface and measures what comes out.
 * Parameters are set by index, and each per-voice parameter takes a block of four indices, so a
 * base index plus the voice number picks the voice. The audio cases prepare a new processor,
 * choose voices and intervals, push a synthetic sine, pulse train, noise or impulse through it and
 * compare the result with the input or with a computed value. Tone and spectrum measurements begin
 * 8,192 frames in, past the start-up of a processor that reports 4,608 frames of latency.
 */
#include "dsp/effects/PitchScaleModification.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/dsp/effects/TimePitchTestSupport.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace pitchscalemodificationtest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
constexpr double rate = 44100.0;
using Pitch = PitchScaleModification;

void set(Pitch& p, int index, float value)
{
    p.setParameterValue(index, value, nullptr, false);
}

/** Voice 0 transposed by a signed number of semitones, timbre kept or not. */
void transpose(Pitch& p, int semitones, bool keepTimbre)
{
    set(p, Pitch::transposeIntervalIndex, static_cast<float>(std::abs(semitones)));
    set(p, Pitch::transposeDirectionIndex, semitones < 0 ? 1.0f : 0.0f);
    set(p, Pitch::maintainTimbreIndex, keepTimbre ? 1.0f : 0.0f);
}
} // namespace

// Six parameters for each of four voices plus two shared ones give 6 x 4 + 2 = 26. Voice 0 alone
// is enabled by default, so an untouched processor plays one voice at interval 0.
TEST(PitchScaleModificationTest, ReportsItsTableFramingAndName)
{
    Pitch p;
    EXPECT_EQ(p.getName(), "Change pitch");
    EXPECT_EQ(p.getNumParameters(), 26);
    for (int v = 0; v < 4; ++v)
    {
        const std::string n = std::to_string(v);
        // The table rows hold bare c_str() pointers, so the strings need this named array to stay
        // alive until expectParameterTable() returns.
        const std::string names[] = {
            "EnableVoice" + n, "TransposeInterval" + n, "TransposeDirection" + n, "FineTuning" + n, "Volume" + n,
            "Pan" + n};
        expectParameterTable(p, {{v, names[0].c_str(), "", 0, 1, v == 0 ? 1.0f : 0.0f, 0},
                                 {4 + v, names[1].c_str(), "", 0, 12, 0, 0},
                                 {8 + v, names[2].c_str(), "", 0, 1, 0, 0},
                                 {12 + v, names[3].c_str(), "", -100, 100, 0, 0},
                                 {16 + v, names[4].c_str(), "", -48, 12, 0, 0},
                                 {20 + v, names[5].c_str(), "", -100, 100, 0, 0}});
    }
    expectParameterTable(p, {{24, "MaintainTimbre", "", 0, 1, 1, 0}, {25, "TimbreSmoothing", "Hz", 10, 2000, 500, 1}});

    prepareProcessor(p, rate, 2);
    EXPECT_EQ(p.getFrameSize(), 4096);
    EXPECT_EQ(p.getOverlap(), 8);
    // One frame plus one hop: 4096 + 4096 / 8 = 4608.
    EXPECT_EQ(p.getLatencyInfo().latency, 4608);
}

// The ratio is 2^((signed interval + cents / 100) / 12). Voice 2 is used so that a mistake in the
// per-voice index offsets shows, and no format is prepared because the ratio depends on the
// parameters alone.
TEST(PitchScaleModificationTest, PitchRatioFollowsIntervalDirectionAndFineTuning)
{
    struct Row
    {
        int interval;
        int direction;
        float cents;
        double ratio;
    };
    // The direction flips the interval but not the fine tuning: 5 semitones down with +50 cents is
    // -5 + 0.5 = -4.5 semitones, not -5.5.
    const Row rows[] = {{0, 0, 0.0f, 1.0},
                        {12, 0, 0.0f, 2.0},
                        {12, 1, 0.0f, 0.5},
                        {7, 0, 0.0f, std::pow(2.0, 7.0 / 12.0)},
                        {5, 1, 50.0f, std::pow(2.0, -4.5 / 12.0)},
                        {0, 0, -100.0f, std::pow(2.0, -1.0 / 12.0)}};
    Pitch p;
    for (const Row& row : rows)
    {
        set(p, Pitch::transposeIntervalIndex + 2, static_cast<float>(row.interval));
        set(p, Pitch::transposeDirectionIndex + 2, static_cast<float>(row.direction));
        set(p, Pitch::fineTuningIndex + 2, row.cents);
        EXPECT_NEAR(p.getPitchRatio(2), row.ratio, 1e-9) << row.interval << " " << row.direction << " " << row.cents;
    }
}

TEST(PitchScaleModificationTest, RefusesDifferingOrUnsupportedFormats)
{
    Pitch p;
    prepareProcessor(p, rate, 2);
    // The three refusals differ in their cause: unequal channel counts, unequal sample rates, and
    // a 500 Hz rate that is the same on both sides and so can only be refused for itself.
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, rate), makeChannelLayout(1, rate)));
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, rate), makeChannelLayout(2, 48000.0)));
    EXPECT_FALSE(p.setFormats(makeChannelLayout(1, 500.0), makeChannelLayout(1, 500.0)));
    // The last refused format was mono, so two channels here prove that a refusal leaves the
    // accepted format in place.
    EXPECT_EQ(p.getInputFormat().getNumChannels(), 2);
}

namespace
{
// One interval and the frequency at which a 440 Hz input must come out.
struct ShiftRow
{
    int semitones;
    double expectedHz;
};

class PitchShiftTest : public ::testing::TestWithParam<ShiftRow>
{
};
} // namespace

TEST_P(PitchShiftTest, MovesASineBySemitonesAndKeepsItsLevel)
{
    const ShiftRow row = GetParam();
    Pitch p;
    prepareProcessor(p, rate, 1);
    transpose(p, row.semitones, false);
    const Signal32 input = makeSine(1, 2 * 44100, 440.0, rate, {.amplitude = 0.5});
    const Signal32 output = processWhole(p, input);
    // Skips the onset of the sine, which reaches the output through a growing number of
    // overlapping frames and would disturb both measurements.
    const int start = 8192;
    const double frequency = peakFrequency(output.getReadPointer(0) + start, 32768, rate);
    EXPECT_NEAR(cents(frequency, row.expectedHz), 0.0, 5.0) << frequency;
    // The level is taken at the measured frequency, not the nominal one: over 32,768 frames even a
    // small detuning, which the 5 cent limit allows, would read as a loss of level.
    const double level = toneAmplitude(output.getReadPointer(0), start, start + 32768, frequency, rate);
    EXPECT_NEAR(toDb(level / 0.5), 0.0, 1.5);
}

// An octave up, a fifth up and an octave down: 440 x 2^(7/12) = 659.2551 Hz.
INSTANTIATE_TEST_SUITE_P(Intervals, PitchShiftTest,
                         ::testing::Values(ShiftRow{12, 880.0}, ShiftRow{7, 659.2551}, ShiftRow{-12, 220.0}));

// Enabling a second voice adds it at full level; the voices are not scaled down by their number.
// Voice 0 goes up 7 semitones to 659.3 Hz and voice 1 down 5 to 329.6 Hz, far enough apart to
// measure each tone alone.
TEST(PitchScaleModificationTest, TwoVoicesSoundTogetherAtEqualLevel)
{
    Pitch p;
    prepareProcessor(p, rate, 1);
    transpose(p, 7, false);
    set(p, Pitch::enableVoiceIndex + 1, 1.0f);
    set(p, Pitch::transposeIntervalIndex + 1, 5.0f);
    set(p, Pitch::transposeDirectionIndex + 1, 1.0f);
    // At 0.25 each, the two voices together peak at about 0.5.
    const Signal32 input = makeSine(1, 2 * 44100, 440.0, rate, {.amplitude = 0.25});
    const Signal32 output = processWhole(p, input);
    const double up =
        toneAmplitude(output.getReadPointer(0), 8192, 8192 + 32768, 440.0 * std::pow(2.0, 7.0 / 12), rate);
    const double down =
        toneAmplitude(output.getReadPointer(0), 8192, 8192 + 32768, 440.0 * std::pow(2.0, -5.0 / 12), rate);
    EXPECT_NEAR(toDb(up / 0.25), 0.0, 1.5);
    EXPECT_NEAR(toDb(up / down), 0.0, 1.0);
}

// A pulse train through a 1500 Hz resonance separates pitch from timbre: the harmonics must move
// by 5 semitones in both runs, while the resonance stays only when the timbre is kept.
TEST(PitchScaleModificationTest, MaintainTimbreKeepsAResonanceWhereItWas)
{
    const double f0 = 80.0;
    const double shifted = f0 * std::pow(2.0, 5.0 / 12.0);
    const Signal32 input = makeResonantPulseTrain(1, 2 * 44100, f0, 1500.0, 300.0, rate);
    const double before = harmonicResonance(input.getReadPointer(0), 8192, 2 * 44100, f0, rate, 300.0, 8000.0);
    // Checks the measuring method on the input first; the ratio below means nothing if the 1500 Hz
    // peak is not found here.
    EXPECT_NEAR(before, 1500.0, 30.0);
    for (const bool keep : {true, false})
    {
        Pitch p;
        prepareProcessor(p, rate, 1);
        transpose(p, 5, keep);
        const Signal32 output = processWhole(p, input);
        // The resonance is read from the harmonics, so the output must be sampled at multiples of
        // the shifted fundamental, 80 x 2^(5/12) = 106.8 Hz, and not of 80 Hz.
        const double after = harmonicResonance(output.getReadPointer(0), 8192, 2 * 44100, shifted, rate, 300.0, 8000.0);
        // Kept: within 5 %; moved with the pitch: up by 2^(5/12), 33 %, within 5 points.
        EXPECT_NEAR(after / before - 1.0, keep ? 0.0 : 0.3348, 0.05) << (keep ? "kept " : "moved ") << after;
    }
}

// With the defaults one voice runs at ratio 1 with the timbre kept, so analysis, envelope handling
// and resynthesis together must leave the spectrum level within 0.5 dB.
TEST(PitchScaleModificationTest, DefaultsKeepTheBandLevelsOfNoise)
{
    Pitch p;
    prepareProcessor(p, rate, 1);
    const Signal32 input = makeGaussianNoise(1, 3 * 44100, 0.1, 21);
    const Signal32 output = processWhole(p, input);
    const std::vector<double> before = averagePowerSpectrum(input, 8192, 3 * 44100, 4096);
    const std::vector<double> after = averagePowerSpectrum(output, 8192, 3 * 44100, 4096);
    // Third-octave bands from 100 Hz; the last centre is 100 x 2^(19/3), about 8063 Hz, as the
    // next would pass 10 kHz. The lowest band, 89 to 112 Hz, spans only about two bins of 44100 /
    // 4096 = 10.8 Hz.
    for (double centre = 100.0; centre <= 10000.0; centre *= std::pow(2.0, 1.0 / 3.0))
    {
        const double low = centre * std::pow(2.0, -1.0 / 6.0);
        const double high = centre * std::pow(2.0, 1.0 / 6.0);
        EXPECT_NEAR(decibels(bandPower(after, rate, low, high) / bandPower(before, rate, low, high)), 0.0, 0.5)
            << centre << " Hz";
    }
}

TEST(PitchScaleModificationTest, NoVoiceGivesSilence)
{
    Pitch p;
    prepareProcessor(p, rate, 2);
    set(p, Pitch::enableVoiceIndex, 0.0f);
    const Signal32 output = processWhole(p, makeGaussianNoise(2, 20000, 0.3, 2));
    // Exact zero from the first frame: no dry signal may leak through when no voice is enabled.
    EXPECT_EQ(peakOf(output, 0, output.getNumFrames()), 0.0);
}

TEST(PitchScaleModificationTest, PanBalancesStereoOnly)
{
    // Pan works as a balance: it lowers the opposite side and never raises the near one. At +50
    // the left gain is 0.5, or -6.02 dB, with the right at unity. Mono and three-channel signals
    // ignore it.
    struct Row
    {
        int channels;
        float pan;
        std::vector<double> expectedDb;
    };
    // -200 stands for silence.
    const Row rows[] = {
        {2, 50.0f, {-6.0206, 0.0}}, {2, -100.0f, {0.0, -200.0}}, {1, 50.0f, {0.0}}, {3, 50.0f, {0.0, 0.0, 0.0}}};
    for (const Row& row : rows)
    {
        Pitch p;
        prepareProcessor(p, rate, row.channels);
        set(p, Pitch::maintainTimbreIndex, 0.0f);
        set(p, Pitch::panIndex, row.pan);
        const Signal32 output = processWhole(p, makeSine(row.channels, 44100, 1000.0, rate, {.amplitude = 0.5}));
        for (int c = 0; c < row.channels; ++c)
        {
            const double level = toneAmplitude(output.getReadPointer(c), 8192, 40000, 1000.0, rate);
            const double expected = row.expectedDb[static_cast<std::size_t>(c)];
            // Silence has no finite level in decibels, so this case compares the plain amplitude
            // instead.
            if (expected <= -200.0)
                EXPECT_LT(level, 1e-6) << row.channels << " channels, pan " << row.pan << ", channel " << c;
            else
                EXPECT_NEAR(toDb(level / 0.5), expected, 0.1)
                    << row.channels << " channels, pan " << row.pan << ", channel " << c;
        }
    }
}

TEST(PitchScaleModificationTest, TimbreSmoothingReachesTheEnvelopeEstimatorClamped)
{
    Pitch p;
    prepareProcessor(p, rate, 1);
    const FormantScaling& estimator = p.getTimbreEstimator();
    EXPECT_FLOAT_EQ(estimator.getParameterValue(FormantScaling::smoothingWidthIndex), 500.0f);
    const Signal32 block = makeGaussianNoise(1, 1024, 0.1, 4);
    // The parameter itself goes down to 10 Hz, but the estimator takes no less than 50 Hz here.
    // The binding named set hides the helper of that name, hence the direct call to
    // setParameterValue().
    for (const auto& [set, expected] : {std::pair{1000.0f, 1000.0f}, std::pair{10.0f, 50.0f}})
    {
        p.setParameterValue(Pitch::timbreSmoothingIndex, set, nullptr, false);
        // The estimator is read only after 8 x 1024 = 8192 frames, two full frames of 4096, so
        // that the processing has had the chance to hand the new width over.
        for (int i = 0; i < 8; ++i)
            p.process(block, false);
        EXPECT_FLOAT_EQ(estimator.getParameterValue(FormantScaling::smoothingWidthIndex), expected);
    }
}

// 5000 is 78 x 64 + 8, so the impulse falls inside a block and not on its edge.
TEST(PitchScaleModificationTest, ImpulseComesOutAtItsOwnPositionWithinTheLatency)
{
    Pitch p;
    prepareProcessor(p, rate, 1);
    const ImpulseProbeResult result = probeImpulse(p, {.impulsePosition = 5000, .blockSize = 64});
    EXPECT_EQ(result.peakIndex, 5000);
    EXPECT_LE(result.lag, p.getLatencyInfo().latency);
}
} // namespace pitchscalemodificationtest
