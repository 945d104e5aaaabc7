/*
 * Tests a four-band dynamics processor from its filter bank up to its compression curve and
 * spectrum display. The band responses are checked first, because later tests use them to predict
 * what a band gain does to a tone. Signals then run through prepareProcessor and processWhole, and
 * levels are read from tone amplitudes or from writers attached to a single band. Parameters are
 * addressed by number, with four consecutive indices for each kind of band setting, as the table
 * test at the end spells out.
 */
#include "dsp/effects/MultibandDynamics.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/locks/GetterLockCheck.h"

#include <gtest/gtest.h>

#include <cmath>

namespace multibanddynamicstest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
void set(MultibandDynamics& m, int index, float value)
{
    m.setParameterValue(index, value, nullptr, false);
}

void makeNeutral(MultibandDynamics& m)
{
    // Indices 8 to 11 are the four ratios, which default to 2. At 1 the compressor leaves the
    // level alone, and band gains already default to 0 dB.
    for (int k = 0; k < 4; ++k)
        set(m, 8 + k, 1.0f);
}

double bandPower(const MultibandDynamics& m, int band, float hz)
{
    // One frequency is passed, so the answer is in frame 0. The value is a power, hence the 10
    // log10 in the crossover test.
    return m.getBandResponse(band, {hz}).getReadPointer(0)[0];
}
} // namespace

TEST(MultibandDynamicsTest, FilterLengthsFollowTheRate)
{
    struct Row
    {
        double rate;
        int length, frame;
    };
    for (const Row& row : {Row{44100, 2048, 4096}, Row{48000, 2048, 4096}, Row{96000, 4096, 8192}})
    {
        MultibandDynamics m;
        prepareProcessor(m, row.rate);
        EXPECT_EQ(m.getFilterLength(), row.length) << row.rate;
        // The delay is half the filter length: 1024 frames at 44.1 and 48 kHz, 2048 at 96 kHz.
        EXPECT_EQ(m.getLatencyInfo().outputDelay, row.length / 2) << row.rate;
        EXPECT_EQ(m.getAnalysisFrameLength(), row.frame) << row.rate;
    }
}

TEST(MultibandDynamicsTest, BandResponsesCrossAtHalfPowerAndSumToOne)
{
    MultibandDynamics m;
    // These are the default crossover frequencies; the middle one is close to the geometric mean
    // of the outer two. The processor is not prepared here, so the responses must be available
    // before that.
    const float crossovers[] = {200.0f, 632.5f, 2000.0f};
    for (int j = 0; j < 3; ++j)
    {
        // Half power is 10 log10(0.5) = -3.0103 dB, and both neighbours of a crossover must have
        // it there.
        EXPECT_NEAR(10.0 * std::log10(bandPower(m, j, crossovers[j])), -3.0103, 0.01) << j;
        EXPECT_NEAR(10.0 * std::log10(bandPower(m, j + 1, crossovers[j])), -3.0103, 0.01) << j;
    }
    // Steps of 5 percent put about 140 points between 20 Hz and 20 kHz, enough to catch a dip or
    // bump around a crossover.
    for (double hz = 20.0; hz <= 20000.0; hz *= 1.05)
    {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k)
            sum += bandPower(m, k, static_cast<float>(hz));
        ASSERT_NEAR(sum, 1.0, 0.001) << hz;
    }
    EXPECT_EQ(bandPower(m, 0, 0.0f), 1.0);
    EXPECT_EQ(bandPower(m, 3, 0.0f), 0.0);
}

TEST(MultibandDynamicsTest, NeutralSettingsDelayAndStayFlat)
{
    MultibandDynamics m;
    makeNeutral(m);
    prepareProcessor(m, 44100.0, 1);
    const ImpulseProbeResult probe = probeImpulse(m, {.blockSize = 512});
    EXPECT_EQ(probe.peakIndex, 1024);
    const Signal32 response = processWhole(m, makeImpulse(1, 4096, 0));
    for (double hz = 20.0; hz <= 20000.0; hz *= 1.25)
    {
        // A direct Fourier sum at one frequency. The 1024-frame delay turns only the phase, so the
        // magnitude still has to be 0 dB.
        std::complex<double> sum;
        for (int t = 0; t < 4096; ++t)
            sum += static_cast<double>(response.getReadPointer(0)[t]) *
                   std::polar(1.0, -2.0 * std::numbers::pi * hz * t / 44100.0);
        ASSERT_NEAR(toDb(std::abs(sum)), 0.0, 0.1) << hz;
    }
}

TEST(MultibandDynamicsTest, BandGainRaisesOnlyItsBand)
{
    const double rate = 44100.0;
    MultibandDynamics m;
    makeNeutral(m);
    set(m, 2, 6.0f);
    std::vector<float> at1k{1000.0f};
    double expected = 0.0;
    // The bands' power responses sum to one and act as amplitude weights on the output. Band 3 is
    // raised by 10^0.3 = 1.995 and the others stay at 1. About 3 percent of the 1 kHz tone belongs
    // to the neighbours, which is why the rise is 5.87 dB and not 6.
    for (int k = 0; k < 4; ++k)
        expected += (k == 2 ? std::pow(10.0, 0.3) : 1.0) * m.getBandResponse(k, at1k).getReadPointer(0)[0];
    EXPECT_NEAR(toDb(expected), 5.87, 0.01);
    struct Row
    {
        double hz, riseDb, tolerance;
    };
    for (const Row& row : {Row{1000.0, toDb(expected), 0.05}, Row{100.0, 0.0, 0.05}})
    {
        prepareProcessor(m, rate, 1);
        const Signal32 out = processWhole(m, makeSine(1, 22050, row.hz, rate, {.amplitude = 0.1}));
        // Measuring from frame 4096 leaves out the 1024-frame delay and the onset of the tone.
        // Dividing by the input amplitude of 0.1 turns the result into a rise.
        EXPECT_NEAR(toDb(toneAmplitude(out.getReadPointer(0), 4096, 22050, row.hz, rate) / 0.1), row.riseDb,
                    row.tolerance)
            << row.hz;
    }
}

TEST(MultibandDynamicsTest, CompressedBandSettlesOnTheCurve)
{
    const double rate = 44100.0;
    MultibandDynamics m;
    makeNeutral(m);
    set(m, 2, 6.0f);
    set(m, 10, 4.0f);
    prepareProcessor(m, rate, 1);
    RecordingWriter band;
    // Records the output of the third band alone. The writer is removed again before it goes out
    // of scope.
    m.addOutputWriter(2, &band);
    const Signal32 out = processWhole(m, makeSine(1, 44100, 1000.0, rate, {.amplitude = 0.5}));
    m.removeOutputWriter(2, &band);
    // The band's raised level is what its detector measures without the gain: the band output divided by it.
    MultibandDynamics reference;
    makeNeutral(reference);
    set(reference, 2, 6.0f);
    prepareProcessor(reference, rate, 1);
    RecordingWriter raised;
    reference.addOutputWriter(2, &raised);
    processWhole(reference, makeSine(1, 44100, 1000.0, rate, {.amplitude = 0.5}));
    reference.removeOutputWriter(2, &raised);
    // Frame 30000 is 0.68 s in, more than three of the default 200 ms release times, so the gain
    // has settled.
    const int from = 30000, to = 44100;
    const double level = toDb(toneAmplitude(raised.channels[0].data(), from, to, 1000.0, rate));
    const double settled = toDb(toneAmplitude(band.channels[0].data(), from, to, 1000.0, rate));
    // The tone is at -6 dB and the band adds 6, so the level is near 0 dB. With threshold -12 and
    // ratio 4 the curve gives roughly -12 + 12 / 4 = -9 dB.
    EXPECT_NEAR(settled, MultibandDynamics::computeOutputLevel(-12, 4, 8, static_cast<float>(level)), 0.3);
    // Makes sure that the band really was compressed; the check against the curve alone would also
    // pass if both did nothing.
    EXPECT_LT(settled, level - 1.0);
}

TEST(MultibandDynamicsTest, SpectrumAppearsAfterOneFrameAndFallsFortyEightDecibelsASecond)
{
    const double rate = 44100.0;
    MultibandDynamics m;
    prepareProcessor(m, rate, 1);
    EXPECT_TRUE(m.getSpectrum(64).isEmpty());
    const Signal32 tone = makeSine(1, 4096, 1000.0, rate, {.amplitude = 0.1});
    // Eight blocks of 512 make exactly one analysis frame of 4096, the least that can give a
    // spectrum.
    for (int b = 0; b < 8; ++b)
        m.process(tone.getRegion(b * 512, 512), false);
    ASSERT_EQ(m.getSpectrum(64).getNumFrames(), 64);
    // Silence until the tone has left the bank and the analysis frame, then 22 hops (about 1 s) of decay.
    const Signal32 silence(1, 2048, 0.0f);
    for (int b = 0; b < 8; ++b)
        m.process(silence, false);
    const Signal32 before = m.getSpectrum(64);
    for (int b = 0; b < 22; ++b)
        m.process(silence, false);
    const Signal32 after = m.getSpectrum(64);
    // The decay is followed at the point where the tone is strongest, and the same index is used
    // in both spectra.
    int loudest = 0;
    for (int i = 0; i < 64; ++i)
        if (before.getReadPointer(0)[i] > before.getReadPointer(0)[loudest])
            loudest = i;
    // 22 hops of 2048 frames last 1.02 s, so the level should fall by about 49 dB, or 2.2 dB a
    // hop.
    const double seconds = 22 * 2048 / rate;
    EXPECT_NEAR(toDb(after.getReadPointer(0)[loudest] / before.getReadPointer(0)[loudest]) / seconds, -48.0, 1.0);
}

// The editor's spectrum getter sized its copy under the lock process takes the first time and after a format change.
TEST(MultibandDynamicsTest, SpectrumGetterAllocatesNothingUnderTheLockProcessTakes)
{
    MultibandDynamics m;
    prepareProcessor(m, 44100.0, 2);
    // The check hands the processor over as its base class; the cast back is valid because m is
    // the object passed in.
    expectGetterAllocatesNothingUnderTheAudioLock(
        m, 2, [](BaseAudioProcessor& p) { return static_cast<MultibandDynamics&>(p).getSpectrum(64); });
}

TEST(MultibandDynamicsTest, NamesAndParameterTable)
{
    MultibandDynamics m;
    EXPECT_EQ(m.getName(), "Multiband Dynamics");
    // Input and output rates must agree, so 44.1 kHz in and 48 kHz out is refused.
    EXPECT_FALSE(m.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(2, 48000.0)));
    struct Kind
    {
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        int precision;
    };
    // The order of the rows is the order of the indices: kind * 4 + band. The third band's gain is
    // 0 * 4 + 2 = 2 and its ratio 2 * 4 + 2 = 10, the numbers used in the tests above.
    const Kind bandKinds[] = {{"BandGain", "dB", -16, 16, 0, 2},      {"ThresholdLevel", "dB", -60, 0, -12, 2},
                              {"Ratio", "", 0.01f, 100, 2, 2},        {"Knee", "dB", 0, 24, 8, 2},
                              {"AttackTime", "ms", 0.01f, 200, 1, 2}, {"ReleaseTime", "ms", 10, 2000, 200, 1}};
    const float crossovers[] = {200.0f, 632.5f, 2000.0f};
    for (int kind = 0; kind < 6; ++kind)
        for (int band = 0; band < 4; ++band)
        {
            const Kind& k = bandKinds[kind];
            // The string is kept in a variable because the table row holds only a pointer to its
            // characters.
            const std::string name = k.name + std::to_string(band + 1);
            expectParameterTable(
                m, {{kind * 4 + band, name.c_str(), k.unit, k.minimum, k.maximum, k.defaultValue, k.precision}});
        }
    for (int j = 0; j < 3; ++j)
    {
        const std::string frequency = "CrossOverFrequency" + std::to_string(j + 1);
        const std::string slope = "CrossOverSlope" + std::to_string(j + 1);
        expectParameterTable(m, {{24 + j, frequency.c_str(), "Hz", 0, 20000, crossovers[j], 1},
                                 {27 + j, slope.c_str(), "dB/oct.", 6, 48, 12, 1}});
    }
    expectParameterTable(m, {{30, "InputLevel", "dB", -16, 16, 0, 2}, {31, "OutputLevel", "dB", -16, 16, 0, 2}});
}
} // namespace multibanddynamicstest
