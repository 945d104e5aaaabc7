/*
 * Checks how equalizer settings become FIR filters. The configure helper fills the settings,
 * designFilters returns up to two stages, and the tests measure each stage's impulse response: its
 * length, where it peaks and its level in dB at chosen frequencies. In stereo, mid and side bands
 * land in the mid/side stage and left bands in the left/right stage; mono uses only the latter.
 * The phase mode decides the latency and the shape of the response but must not change the
 * magnitude. The last tests compare the phase reconstruction with a direct computation and try
 * extreme parameters.
 */
#include "dsp/effects/FirEqualizer.h"
#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/PhaseReconstruction.h"
#include "dsp/maths/RealFft.h"

#include "tests/dsp/effects/FirEqualizerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kelm::audio::firequalizerdesigntest
{
namespace
{
using test::Equalizer;
using FilterType = Equalizer::FilterType;
using ChannelMode = Equalizer::ChannelMode;
using PhaseMode = Equalizer::PhaseMode;

// The tests fill this by position, so the field order matters: {notch, 3000, 0, 0.5} sets type,
// frequency, gain and bandwidth and leaves the rest at the defaults. Reordering fields would
// silently change the tests.
struct Band
{
    FilterType type;
    float frequency;
    float gain = 0.0f;
    float bandwidth = 1.0f;
    float slope = 12.0f;
    float resonance = 0.0f;
    ChannelMode channel = ChannelMode::both;
};

/** Settings prepared for the format with every band unused except the given ones (in order from band 0). */
void configure(Equalizer::FilterSettings& s, int channels, double rate, PhaseMode mode, std::vector<Band> bands,
               float masterGain = 0.0f)
{
    // The rate comes first because lengths, FFT size and bin frequencies follow from it.
    s.prepare(channels, rate);
    s.phaseMode.setValue(static_cast<float>(mode));
    s.masterGain.setValue(masterGain);
    // Bands are switched off before the listed ones are written, so the response holds only what
    // the caller asked for, whatever types the settings start with.
    for (std::size_t i = 0; i < Equalizer::bandCount; ++i)
        s.filterType[i].setValue(static_cast<float>(FilterType::unused));
    // Entry i goes straight to band i, so the list may hold at most bandCount bands.
    for (std::size_t i = 0; i < bands.size(); ++i)
    {
        s.filterType[i].setValue(static_cast<float>(bands[i].type));
        s.frequency[i].setValue(bands[i].frequency);
        s.gain[i].setValue(bands[i].gain);
        s.bandwidth[i].setValue(bands[i].bandwidth);
        s.slope[i].setValue(bands[i].slope);
        s.resonance[i].setValue(bands[i].resonance);
        s.channelMode[i].setValue(static_cast<float>(bands[i].channel));
    }
}

// Compares magnitudes, so a negative peak counts as well. When two samples are equally large, the
// earlier one wins.
int peakIndex(const float* h, int length)
{
    return static_cast<int>(
        std::max_element(h, h + length, [](float a, float b) { return std::abs(a) < std::abs(b); }) - h);
}

// One sample rate with the sizes expected from it. The maximum length is 240 ms and the swap
// interval 50 ms: at 48 kHz, 11520 and 2400 frames.
struct PrepareRow
{
    double rate;
    int maxLength;
    int fftSize;
    int analyzerFftSize;
    int minSwapInterval;
};

class FirEqualizerPrepareTest : public ::testing::TestWithParam<PrepareRow>
{
};

TEST_P(FirEqualizerPrepareTest, LengthsFollowTheSampleRate)
{
    const PrepareRow row = GetParam();
    auto eq = test::makeEqualizer(1, row.rate);
    EXPECT_EQ(eq->getSettings().maxLength, row.maxLength);
    EXPECT_EQ(eq->getSettings().fftSize, row.fftSize);
    EXPECT_EQ(eq->getAnalyzerFftSize(), row.analyzerFftSize);
    EXPECT_EQ(eq->getMinSwapInterval(), row.minSwapInterval);
    // A real FFT of n points has n / 2 + 1 distinct bins, from zero to half the sample rate: 16385
    // for 32768.
    EXPECT_EQ(eq->getSettings().binFrequencies.size(), static_cast<std::size_t>(row.fftSize / 2 + 1));
}

// In these rows the analyzer size is the next power of two above the maximum length, and the
// design FFT is twice that. At 96 kHz, 23040 frames lead to 32768 and 65536.
INSTANTIATE_TEST_SUITE_P(Rates, FirEqualizerPrepareTest,
                         ::testing::Values(PrepareRow{44100.0, 10584, 32768, 16384, 2205},
                                           PrepareRow{48000.0, 11520, 32768, 16384, 2400},
                                           PrepareRow{96000.0, 23040, 65536, 32768, 4800}));

TEST(FirEqualizerDesignTest, NeutralMinimumPhaseIsAUnitImpulseOf256Taps)
{
    // With no bands the target is flat, and the minimum-phase version of a flat response is a
    // single 1 at frame 0. The short length of 256 shows that the design does not use the full
    // 10584 frames when it has no need to.
    for (const int channels : {1, 2})
    {
        Equalizer::FilterSettings s;
        configure(s, channels, 44100.0, PhaseMode::minimum, {});
        Equalizer::FilterResults r = Equalizer::designFilters(s);
        ASSERT_NE(r.leftRightStage, nullptr);
        EXPECT_EQ(r.midSideStage, nullptr);
        EXPECT_FALSE(r.linearPhase);
        EXPECT_EQ(r.leftRightStage->getLength(), 256);
        const Signal32 h = test::impulseResponseOf(*r.leftRightStage, 256);
        for (int c = 0; c < channels; ++c)
        {
            EXPECT_NEAR(h.getReadPointer(c)[0], 1.0f, 1e-5f);
            for (int t = 1; t < 256; ++t)
                ASSERT_NEAR(h.getReadPointer(c)[t], 0.0f, 1e-5f) << t;
        }
    }
}

TEST(FirEqualizerDesignTest, LinearPhaseResponsesAreSymmetricAboutTheirLatency)
{
    Equalizer::FilterSettings s;
    configure(s, 2, 44100.0, PhaseMode::linear, {{FilterType::peak, 1000.0f, 6.0f}, {FilterType::lowCut, 80.0f}});
    // Half of the 10584-frame response, or 120 ms.
    EXPECT_EQ(s.getLatencySamples(), 5292);
    Equalizer::FilterResults r = Equalizer::designFilters(s);
    ASSERT_NE(r.leftRightStage, nullptr);
    EXPECT_EQ(r.midSideStage, nullptr);
    EXPECT_TRUE(r.linearPhase);
    EXPECT_EQ(r.leftRightStage->getLength(), 10584);
    EXPECT_EQ(r.leftRightStage->getResponseCount(), 2);
    const Signal32 h = test::impulseResponseOf(*r.leftRightStage, 10584);
    const float* row = h.getReadPointer(0);
    const int length = h.getNumFrames();
    EXPECT_EQ(peakIndex(row, length), 5292);
    const float largest = std::abs(row[5292]);
    // Symmetric about the centre frame (the reported latency): h[k] = h[L - k].
    for (int k = 1; k < length; ++k)
        ASSERT_LE(std::abs(row[k] - row[length - k]), 1e-6f * largest) << k;
}

TEST(FirEqualizerDesignTest, MixedPhaseStereoWithMidAndLeftBandsMakesBothStages)
{
    Equalizer::FilterSettings s;
    // One band works on mid and one on left, and a single stage cannot serve both: the first needs
    // mid/side signals, the second left/right ones.
    configure(s, 2, 48000.0, PhaseMode::mixed,
              {{FilterType::peak, 1000.0f, 6.0f, 1.0f, 12.0f, 0.0f, ChannelMode::mid},
               {FilterType::peak, 3000.0f, -6.0f, 1.0f, 12.0f, 0.0f, ChannelMode::left}});
    // 960 frames are 20 ms at 48 kHz and belong to a single stage; the running equalizer below
    // reports the sum of two.
    EXPECT_EQ(s.getLatencySamples(), 960);
    Equalizer::FilterResults r = Equalizer::designFilters(s);
    ASSERT_NE(r.leftRightStage, nullptr);
    ASSERT_NE(r.midSideStage, nullptr);
    for (FirFilter* stage : {r.midSideStage.get(), r.leftRightStage.get()})
    {
        // The response reaches 960 frames to either side of its centre at least, hence the minimum
        // of 1920.
        EXPECT_GE(stage->getLength(), 1920);
        const Signal32 h = test::impulseResponseOf(*stage, stage->getLength());
        // The response starts 960 frames before the frame centre, where a mild bell peaks.
        EXPECT_EQ(peakIndex(h.getReadPointer(0), h.getNumFrames()), 960);
    }
    // Row 0 of this stage is mid and row 1 is side. The band on mid must leave side at 0 dB.
    const Signal32 mid = test::impulseResponseOf(*r.midSideStage, r.midSideStage->getLength());
    EXPECT_NEAR(test::responseDbAt(mid.getReadPointer(0), mid.getNumFrames(), 1000.0, 48000.0), 6.0, 0.1);
    EXPECT_NEAR(test::responseDbAt(mid.getReadPointer(1), mid.getNumFrames(), 1000.0, 48000.0), 0.0, 0.1);

    // The same situation is now built through the parameters of a running equalizer, with one band
    // in each kind of stage.
    auto eq = test::makeEqualizer(2, 48000.0);
    test::setParameter(*eq, Equalizer::gainIndex, 6.0f);
    test::setParameter(*eq, Equalizer::channelModeIndex, 1.0f);
    test::setParameter(*eq, Equalizer::filterTypeIndex + 1, 1.0f);
    test::setParameter(*eq, Equalizer::channelModeIndex + 1, 3.0f);
    // New parameters take effect through designs that have to be finished first, so the wait comes
    // before the reset and the latency reading.
    test::waitForDesigns(*eq);
    eq->reset();
    // The two stages run one after the other, so their delays add up: 960 + 960.
    EXPECT_EQ(eq->getLatencyInfo().outputDelay, 1920);
}

TEST(FirEqualizerDesignTest, MonoIgnoresSideBandsAndAppliesMidBands)
{
    // A mono signal is its own mid and has no side. The mid band therefore reads its full 6 dB,
    // and the side band must leave the response flat.
    for (const ChannelMode mode : {ChannelMode::side, ChannelMode::mid})
    {
        Equalizer::FilterSettings s;
        configure(s, 1, 44100.0, PhaseMode::minimum, {{FilterType::peak, 1000.0f, 6.0f, 1.0f, 12.0f, 0.0f, mode}});
        Equalizer::FilterResults r = Equalizer::designFilters(s);
        ASSERT_NE(r.leftRightStage, nullptr);
        EXPECT_EQ(r.midSideStage, nullptr);
        const Signal32 h = test::impulseResponseOf(*r.leftRightStage, r.leftRightStage->getLength());
        EXPECT_NEAR(test::responseDbAt(h.getReadPointer(0), h.getNumFrames(), 1000.0, 44100.0),
                    mode == ChannelMode::mid ? 6.0 : 0.0, 0.1);
    }
}

TEST(FirEqualizerDesignTest, SoloAndBypassSelectTheBandsThatSound)
{
    const std::vector<Band> bands = {{FilterType::peak, 1000.0f, 6.0f}, {FilterType::peak, 4000.0f, 6.0f}};
    // The two band numbers count from 0, and -1 means that no band is chosen. The levels are the
    // expected readings in dB at the two band centres.
    struct Row
    {
        int solo;
        int bypassed;
        double at1k;
        double at4k;
    };
    // Bypassing band 1 leaves band 2 (whose skirt reaches 1 kHz); soloing band 1 hears a band pass at 1 kHz (4 kHz
    // two octaves down its skirt); a band both soloed and bypassed is soloed.
    const std::vector<float> probe = {1000.0f, 4000.0f};
    // The expected skirts are computed with the response functions directly, so they do not rest
    // on hard-coded levels. Index 0 is the value at 1 kHz, index 1 the value at 4 kHz.
    const double upperSkirt =
        20.0 * std::log10(makePeakingResponse(probe, 6.0f, 4000.0f, 1.0f, 2.0f).getReadPointer(0)[0]);
    const double bandPassSkirt =
        20.0 * std::log10(makeBandPassResponse(probe, 1000.0f, 1.0f, 2.0f).getReadPointer(0)[1]);
    // A soloed peak band reads 0 dB at its centre, not its 6 dB gain, because solo replaces the
    // bell with a band pass. The last row names band 0 for both roles and expects the same result
    // as solo alone.
    const Row rows[] = {{-1, 0, upperSkirt, 6.0}, {0, -1, 0.0, bandPassSkirt}, {0, 0, 0.0, bandPassSkirt}};
    for (const Row& row : rows)
    {
        Equalizer::FilterSettings s;
        configure(s, 1, 44100.0, PhaseMode::linear, bands);
        s.soloBand = row.solo;
        s.bypassedBand = row.bypassed;
        Equalizer::FilterResults r = Equalizer::designFilters(s);
        const Signal32 h = test::impulseResponseOf(*r.leftRightStage, r.leftRightStage->getLength());
        EXPECT_NEAR(test::responseDbAt(h.getReadPointer(0), h.getNumFrames(), 1000.0, 44100.0), row.at1k, 0.1)
            << row.solo << " " << row.bypassed;
        EXPECT_NEAR(test::responseDbAt(h.getReadPointer(0), h.getNumFrames(), 4000.0, 44100.0), row.at4k, 0.1)
            << row.solo << " " << row.bypassed;
    }
}

TEST(FirEqualizerDesignTest, SoloedMidBandSilencesTheSide)
{
    Equalizer::FilterSettings s;
    configure(s, 2, 44100.0, PhaseMode::minimum,
              {{FilterType::peak, 1000.0f, 6.0f, 1.0f, 12.0f, 0.0f, ChannelMode::mid},
               {FilterType::peak, 1000.0f, 6.0f, 1.0f, 12.0f, 0.0f, ChannelMode::side}});
    // Both bands share the same frequency and gain, so only the channel mode can explain a
    // difference between the rows.
    s.soloBand = 0;
    Equalizer::FilterResults r = Equalizer::designFilters(s);
    ASSERT_NE(r.midSideStage, nullptr);
    const Signal32 h = test::impulseResponseOf(*r.midSideStage, r.midSideStage->getLength());
    EXPECT_NEAR(test::responseDbAt(h.getReadPointer(0), h.getNumFrames(), 1000.0, 44100.0), 0.0, 0.1);
    // The side signal must be silent, not passed through flat: 0 dB here would let side content
    // sound along with the soloed mid band.
    EXPECT_LT(test::responseDbAt(h.getReadPointer(1), h.getNumFrames(), 1000.0, 44100.0), -150.0);
}

TEST(FirEqualizerDesignTest, AutoGainOnAFlatResponseKeepsTheMasterGain)
{
    Equalizer::FilterSettings s;
    configure(s, 1, 44100.0, PhaseMode::minimum, {}, 6.0f);
    s.autoGain.setValue(1.0f);
    Equalizer::FilterResults r = Equalizer::designFilters(s);
    const Signal32 h = test::impulseResponseOf(*r.leftRightStage, r.leftRightStage->getLength());
    // A flat response gives the automatic gain nothing to make up for, so the impulse keeps the
    // master gain of 6 dB, about 1.995.
    EXPECT_NEAR(h.getReadPointer(0)[0], std::pow(10.0f, 6.0f / 20.0f), 1e-4f);
}

// Runs the same bell in each phase mode, since the mode may move energy in time but must not alter
// the level at the centre.
class FirEqualizerPeakTest : public ::testing::TestWithParam<PhaseMode>
{
};

TEST_P(FirEqualizerPeakTest, SixDbPeakReadsSixDbAtItsCentre)
{
    Equalizer::FilterSettings s;
    configure(s, 1, 44100.0, GetParam(), {{FilterType::peak, 1000.0f, 6.0f}});
    Equalizer::FilterResults r = Equalizer::designFilters(s);
    const Signal32 h = test::impulseResponseOf(*r.leftRightStage, r.leftRightStage->getLength());
    EXPECT_NEAR(test::responseDbAt(h.getReadPointer(0), h.getNumFrames(), 1000.0, 44100.0), 6.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(PhaseModes, FirEqualizerPeakTest,
                         ::testing::Values(PhaseMode::minimum, PhaseMode::mixed, PhaseMode::linear));

// The name ends up in test names and in the file written on failure, so it must consist of
// letters, digits or underscores.
struct CurveRow
{
    const char* name;
    std::vector<Band> bands;
    float masterGain;
};

// Each case pairs one curve with one phase mode, so a failure tells which combination broke.
class FirEqualizerCurveTest : public ::testing::TestWithParam<std::tuple<CurveRow, PhaseMode>>
{
};

TEST_P(FirEqualizerCurveTest, MagnitudeMatchesTheProductOfTheBands)
{
    const auto& [row, mode] = GetParam();
    Equalizer::FilterSettings s;
    configure(s, 1, 44100.0, mode, row.bands, row.masterGain);
    Equalizer::FilterResults r = Equalizer::designFilters(s);
    const Signal32 h = test::impulseResponseOf(*r.leftRightStage, r.leftRightStage->getLength());

    const int n = s.fftSize;
    // Padding the response with zeros to the design's FFT size makes bin k of the measured
    // spectrum fall on binFrequencies[k], so it can be compared with the target without
    // interpolation. The response must not be longer than that size.
    Signal32 padded(1, n, 0.0f);
    std::copy_n(h.getReadPointer(0), h.getNumFrames(), padded.getWritePointer(0));
    ComplexSignal32 spectrum(1, n / 2 + 1);
    RealFft fft;
    fft.forward(padded, spectrum);

    // The target starts at the master gain and is multiplied by each band's magnitude, which
    // amounts to adding the bands in dB.
    Signal32 target(1, n / 2 + 1, std::pow(10.0f, row.masterGain / 20.0f));
    for (int band = 0; band < static_cast<int>(row.bands.size()); ++band)
        target.multiplyInPlace(Equalizer::makeBandResponse(s, band, false));

    double worst = 0.0;
    double worstFrequency = 0.0;
    for (int k = 0; k <= n / 2; ++k)
    {
        const double f = s.binFrequencies[static_cast<std::size_t>(k)];
        const double goal = 20.0 * std::log10(target.getReadPointer(0)[k]);
        // Leaves out frequencies outside 20 Hz to 20 kHz and points more than 48 dB below the
        // master gain, where a tiny absolute error would be a large one in dB. The threshold moves
        // with the master gain, so a curve shifted by -36 dB is judged over the same depth.
        if (f < 20.0 || f > 20000.0 || goal < row.masterGain - 48.0)
            continue;
        // Below 40 Hz the 240 ms response smooths the curve by a few tenths of a dB at most.
        const double allowance = f < 40.0 ? 0.25 : 0.1;
        // Errors are scaled so that one limit fits both ranges. An error of 0.2 dB at 30 Hz counts
        // as 0.2 * 0.1 / 0.25 = 0.08 and passes, while the same error at 1 kHz counts as 0.2 and
        // fails.
        const double error =
            std::abs(20.0 * std::log10(std::abs(spectrum.getReadPointer(0)[k])) - goal) * 0.1 / allowance;
        if (error > worst)
        {
            worst = error;
            worstFrequency = f;
        }
    }
    EXPECT_LE(worst, 0.1) << "at " << worstFrequency << " Hz (error scaled to the 0.1 dB allowance)";
    // Only a failing case writes its curves, so that target and measurement can be plotted side by
    // side.
    if (worst > 0.1)
    {
        // Falls back to /tmp when TMPDIR is not set, because building a string from a null pointer
        // is not allowed.
        const char* folder = std::getenv("TMPDIR");
        std::ofstream csv(std::string(folder != nullptr ? folder : "/tmp") + "/equalizer-" + row.name + "-" +
                          std::to_string(static_cast<int>(mode)) + ".csv");
        csv << "frequency,target_db,measured_db\n";
        // Starts at bin 1 to leave out zero frequency, where a low cut's target can be zero and
        // its logarithm infinite.
        for (int k = 1; k <= n / 2; ++k)
            csv << s.binFrequencies[static_cast<std::size_t>(k)] << ','
                << 20.0 * std::log10(target.getReadPointer(0)[k]) << ','
                << 20.0 * std::log10(std::abs(spectrum.getReadPointer(0)[k])) << '\n';
    }
}

// Corners where a 240 ms response resolves the curve: steeper low-frequency features (a 120 dB/oct cut at 40 Hz, a
// 24 dB resonance at 80 Hz, a 0.3-octave notch) miss the target by up to several dB near their steepest part.
const CurveRow curveRows[] = {
    {"shelves",
     {{FilterType::lowShelf, 100.0f, 6.0f, 1.0f, 12.0f},
      {FilterType::peak, 1000.0f, -8.0f, 1.0f},
      {FilterType::highShelf, 8000.0f, -4.0f, 1.0f, 24.0f, 6.0f}},
     0.0f},
    {"cuts",
     {{FilterType::lowCut, 100.0f, 0.0f, 1.0f, 12.0f},
      {FilterType::highCut, 12000.0f, 0.0f, 1.0f, 120.0f},
      {FilterType::notch, 3000.0f, 0.0f, 0.5f},
      {FilterType::peak, 500.0f, 12.0f, 2.0f}},
     -36.0f},
    {"twelve",
     {{FilterType::lowShelf, 100.0f, -6.0f, 1.0f, 12.0f, 6.0f},
      {FilterType::peak, 150.0f, 4.0f, 0.5f},
      {FilterType::peak, 300.0f, -6.0f, 1.0f},
      {FilterType::notch, 600.0f, 0.0f, 2.0f},
      {FilterType::peak, 1200.0f, 9.0f, 2.0f},
      {FilterType::bandPass, 2000.0f, 0.0f, 8.0f, 6.0f},
      {FilterType::peak, 3500.0f, -12.0f, 0.7f},
      {FilterType::noFilter, 5000.0f},
      {FilterType::highShelf, 6000.0f, 3.0f, 1.0f, 12.0f, 6.0f},
      {FilterType::lowShelf, 200.0f, -3.0f, 1.0f, 6.0f, 3.0f},
      {FilterType::peak, 10000.0f, 5.0f, 1.5f},
      {FilterType::highCut, 16000.0f, 0.0f, 1.0f, 48.0f, 24.0f}},
     36.0f},
};

// Three curves in three phase modes give nine cases.
INSTANTIATE_TEST_SUITE_P(Curves, FirEqualizerCurveTest,
                         ::testing::Combine(::testing::ValuesIn(curveRows),
                                            ::testing::Values(PhaseMode::minimum, PhaseMode::mixed, PhaseMode::linear)),
                         [](const auto& rowInfo)
                         {
                             // GoogleTest needs unique names without spaces or dashes, so the mode
                             // is appended as a number after an underscore.
                             return std::string(std::get<0>(rowInfo.param).name) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(rowInfo.param)));
                         });

TEST(FirEqualizerDesignTest, MinimumPhaseFollowsTheCepstralFormula)
{
    // Magnitude of 1 / (1 - 0.5 z^-1) on 256 points, with a deep notch to exercise the floor.
    const int n = 256;
    const int bins = n / 2 + 1;
    Signal32 magnitude(1, bins);
    for (int k = 0; k < bins; ++k)
    {
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * k / n);
        // One bin of exactly zero would give a logarithm of minus infinity, so this only works if
        // the code under test limits small magnitudes.
        magnitude.getWritePointer(0)[k] = static_cast<float>(k == 40 ? 0.0 : std::abs(1.0 / (1.0 - 0.5 * z)));
    }
    Signal32 phase;
    PhaseReconstruction reconstruction;
    reconstruction.computeMinimumPhase(magnitude, phase);

    // The formula in double: L = ln(max(m / N, 1e-10)) extended evenly, X = DFT(L) j / N, X[0] = 0, phase = the
    // inverse real transform of X (the imaginary part of the Nyquist bin ignored).
    std::vector<double> logMagnitude(n);
    // Dividing by n shifts each logarithm above the floor by the same constant, which ends up in
    // bin 0 and is discarded there. It does matter for the floor: with n = 256, magnitudes below
    // 2.56e-8 are raised to it.
    for (int k = 0; k < bins; ++k)
        logMagnitude[k] = std::log(std::max(static_cast<double>(magnitude.getReadPointer(0)[k]) / n, 1e-10));
    // Mirrors bins 1 to 127 onto 255 to 129. Bins 0 and 128 have no partner and must not be
    // written twice.
    for (int k = 1; k < n / 2; ++k)
        logMagnitude[n - k] = logMagnitude[k];
    std::vector<std::complex<double>> x(bins);
    for (int k = 0; k < bins; ++k)
    {
        std::complex<double> sum;
        // A plain double sum, slow but independent of the FFT code used by the class under test.
        for (int t = 0; t < n; ++t)
            sum += logMagnitude[t] * std::polar(1.0, -2.0 * std::numbers::pi * k * t / n);
        // The logarithms are real and even, so the sum is real. Multiplying by j makes it
        // imaginary, and the transform back then gives an odd sequence, as the phase of a real
        // filter must be.
        x[k] = sum * std::complex<double>(0.0, 1.0 / n);
    }
    x[0] = 0.0;
    for (int t = 0; t < bins; ++t)
    {
        // Bin 0 and the Nyquist bin occur once in the inverse sum, the latter with alternating
        // sign; each bin in between stands for itself and its conjugate, hence the factor 2 below.
        // Here t counts frequency bins of the phase, not time.
        double value = x[0].real() + x[n / 2].real() * (t % 2 == 0 ? 1.0 : -1.0);
        for (int k = 1; k < n / 2; ++k)
            value += 2.0 * (x[k] * std::polar(1.0, 2.0 * std::numbers::pi * k * t / n)).real();
        ASSERT_NEAR(phase.getReadPointer(0)[t], value, 1e-4) << t;
    }
}

TEST(FirEqualizerDesignTest, EveryBandParameterAtItsExtremesGivesFiniteResponses)
{
    for (const PhaseMode mode : {PhaseMode::minimum, PhaseMode::mixed, PhaseMode::linear})
        for (const bool high : {false, true})
        {
            // Fresh settings for each of the six combinations, so no value carries over from the
            // previous one.
            Equalizer::FilterSettings s;
            s.prepare(2, 44100.0);
            s.phaseMode.setValue(static_cast<float>(mode));
            s.latency.setValue(high ? 120.0f : 5.0f);
            s.masterGain.setValue(high ? 36.0f : -36.0f);
            s.autoGain.setValue(high ? 1.0f : 0.0f);
            for (std::size_t band = 0; band < Equalizer::bandCount; ++band)
            {
                // Types and channel modes cycle with periods 7 and 5, so neighbouring bands differ
                // in both and the pairings vary from band to band.
                s.filterType[band].setValue(static_cast<float>(band % 7));
                // 40 kHz lies above half the sample rate, 22050 Hz, so the band centre falls
                // beyond the last bin.
                s.frequency[band].setValue(high ? 40000.0f : 20.0f);
                s.gain[band].setValue(high ? 36.0f : -36.0f);
                s.bandwidth[band].setValue(high ? 8.0f : 0.01f);
                s.slope[band].setValue(high ? 120.0f : 3.0f);
                s.resonance[band].setValue(high ? 24.0f : 0.0f);
                s.channelMode[band].setValue(static_cast<float>(band % 5));
            }
            Equalizer::FilterResults r = Equalizer::designFilters(s);
            for (FirFilter* stage : {r.leftRightStage.get(), r.midSideStage.get()})
            {
                // Either stage may be absent, depending on the channel modes in use.
                if (stage == nullptr)
                    continue;
                // The whole response is read, because a single infinite or NaN coefficient would
                // spoil each output frame it contributes to.
                const Signal32 h = test::impulseResponseOf(*stage, stage->getLength());
                for (int c = 0; c < h.getNumChannels(); ++c)
                    for (int t = 0; t < h.getNumFrames(); ++t)
                        ASSERT_TRUE(std::isfinite(h.getReadPointer(c)[t])) << static_cast<int>(mode) << high;
            }
        }
}
} // namespace
} // namespace kelm::audio::firequalizerdesigntest
