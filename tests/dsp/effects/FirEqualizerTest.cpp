/*
 * Drives the FIR equalizer as a host would: it sets parameters, streams sines, impulses and
 * non-finite samples through it, and checks the output, the installed filters and the analyzer
 * spectra. A parameter change takes effect in steps: setting it queues a design for a worker,
 * waitForDesigns lets that worker finish, and a later reset or process call installs the result.
 * Tests that need a known filter keep to that order, and read what is installed through
 * visitInstalledStages. Analyzer tests must also register a client before streaming, or no
 * spectrum is computed.
 */
#include "dsp/effects/FirEqualizer.h"

#include "tests/dsp/effects/FirEqualizerTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kelm::audio::firequalizertest
{
namespace
{
using test::Equalizer;
using PhaseMode = Equalizer::PhaseMode;

// Step length for streaming, and in some tests also the block size announced to the equalizer. The
// swap test with non-finite samples needs it to divide 4096.
constexpr int block = 512;

/** Streams the signal through in blocks and returns the whole output. */
Signal32 run(Equalizer& eq, const Signal32& input, bool bypass = false)
{
    // Allocates the full output up front, so calls to run must stay outside any scope that counts
    // allocations.
    Signal32 out(input.getNumChannels(), input.getNumFrames(), 0.0f);
    for (int start = 0; start < input.getNumFrames(); start += block)
    {
        // The last block is shorter when the length is no multiple of 512: 22050 frames give 43
        // full blocks and one of 34. This relies on process returning as many frames as it was
        // given.
        const int count = std::min(block, input.getNumFrames() - start);
        const Signal32 y = eq.process(input.getRegion(start, count), bypass);
        out.copyRangeFrom(start, y, 0, count);
    }
    return out;
}

// Scans from start to the end in every channel. A start at or past the end checks nothing and
// returns true, so callers must leave frames to scan.
bool isFinite(const Signal32& s, int start = 0)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = start; t < s.getNumFrames(); ++t)
            if (!std::isfinite(s.getReadPointer(c)[t]))
                return false;
    return true;
}

TEST(FirEqualizerTest, ParameterTableAndName)
{
    Equalizer eq;
    EXPECT_EQ(eq.getName(), "Balancia");
    // Six groups of twelve bands fill 0 to 71, seven single parameters fill 72 to 78, and the
    // resonances fill 79 to 90: 72 + 7 + 12 = 91. A band's index is its group's first index plus
    // its zero-based number, so Gain12 is 24 + 11 = 35. Other tests use this when they write
    // gainIndex + 1 for the second band.
    EXPECT_EQ(eq.getNumParameters(), 91);
    // The rows sample both ends of the table and many group borders, so an inserted or dropped
    // parameter shifts at least the last row.
    test::expectParameterTable(eq, {
                                       {0, "FilterType1", "", 0, 8, 1, 0},
                                       {1, "FilterType2", "", 0, 8, 8, 0},
                                       {11, "FilterType12", "", 0, 8, 8, 0},
                                       {12, "Frequency1", "Hz", 20, 40000, 500, 1},
                                       {35, "Gain12", "dB", -36, 36, 0, 1},
                                       {36, "BandWidth1", "Oct.", 0.01f, 8, 1, 2},
                                       {48, "Slope1", "dB/Oct.", 3, 120, 12, 1},
                                       {71, "ChannelMode12", "", 0, 4, 0, 0},
                                       {72, "MasterGain", "dB", -36, 36, 0, 1},
                                       {73, "PhaseMode", "", 0, 2, 1, 0},
                                       {74, "Latency", "ms", 5, 120, 20, 1},
                                       {75, "SpectrumAdaptivity", "dB/s", 0, 96, 48, 0},
                                       {76, "AnalyzerMode1", "", 0, 8, 1, 0},
                                       {77, "AnalyzerMode2", "", 0, 8, 5, 0},
                                       {78, "AutoGain", "", 0, 1, 0, 0},
                                       {79, "Resonance1", "dB", 0, 24, 0, 1},
                                       {90, "Resonance12", "dB", 0, 24, 0, 1},
                                   });
}

TEST(FirEqualizerTest, RefusesUnequalAndUnsupportedFormats)
{
    Equalizer eq;
    // Three separate reasons to refuse: different channel counts, different rates, and an equal
    // pair whose 500 Hz rate is not supported.
    EXPECT_FALSE(eq.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(1, 44100.0)));
    EXPECT_FALSE(eq.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(2, 48000.0)));
    EXPECT_FALSE(eq.setFormats(makeChannelLayout(2, 500.0), makeChannelLayout(2, 500.0)));
    // Zero channels shows that a refused pair is not stored, not even its input half.
    EXPECT_EQ(eq.getInputFormat().getNumChannels(), 0);
    // Without formats the input passes through.
    const Signal32 x = test::makeSine(1, 256, 1000.0, 44100.0);
    // The difference must be exactly zero, so the samples come back unaltered and undelayed.
    EXPECT_EQ(test::maxAbsDifference(x, eq.process(x, false)), 0.0);
}

// With the link on, moving the first band's gain from 0 to 6 dB takes its bandwidth from the
// default 1 octave to 0.5. The listener hears the gain index alone, so code that shows the
// bandwidth must read it again instead of waiting for a callback.
TEST(FirEqualizerTest, BandwidthLinkHalvesAPeakBandwidthWithoutTellingListeners)
{
    struct Counter : BaseAudioProcessor::Listener
    {
        void parameterChanged(int index, float, const void*) override { heard.push_back(index); }
        std::vector<int> heard;
    } listener;
    auto eq = test::makeEqualizer(2, 44100.0);
    eq->addListener(&listener);
    eq->setBandwidthLinked(true);
    eq->setParameterValue(Equalizer::gainIndex, 6.0f, nullptr, true);
    EXPECT_FLOAT_EQ(eq->getParameterValue(Equalizer::bandWidthIndex), 0.5f);
    EXPECT_EQ(listener.heard, std::vector<int>{Equalizer::gainIndex});
    eq->removeListener(&listener);
}

TEST(FirEqualizerTest, ResetKeepsFiltersDesignedFromEqualSettings)
{
    auto eq = test::makeEqualizer(2, 44100.0);
    // Identifies the installed filter by address, which tells a kept object from an equal one
    // designed again.
    const auto stage = [&]
    {
        const FirFilter* filter = nullptr;
        eq->visitInstalledStages([&](const Equalizer::FilterResults& r) { filter = r.leftRightStage.get(); });
        return filter;
    };
    // The address stays a valid mark: the replacement is built while this filter is still
    // installed, so the two cannot share an address.
    const FirFilter* first = stage();
    eq->reset();
    EXPECT_EQ(stage(), first);
    test::setParameter(*eq, Equalizer::gainIndex, 6.0f);
    test::waitForDesigns(*eq);
    // The design is already finished here, so this reset installs it; the first reset found equal
    // settings and left the filter alone.
    eq->reset();
    EXPECT_NE(stage(), first);
    // The replaced filters wait for the worker to free them: reset runs on the device thread.
    EXPECT_EQ(eq->getDesignQueue().getRetiredCount(), 1);
}

// One configuration with the sample index where an impulse must peak. The value depends on the
// rate: 1920 samples at 48 kHz are 40 ms, and 5292 at 44.1 kHz are 120 ms.
struct LatencyRow
{
    const char* name;
    int channels;
    double rate;
    PhaseMode mode;
    // Gives the first band channel mode 1 and turns on a second band, filter type 1 in channel
    // mode 3, with the same gain.
    bool midAndLeftBands;
    int expectedPeak;
};

// Pairs a row with a band gain in dB, so the same latency is demanded from a neutral and a
// boosting filter.
class FirEqualizerLatencyTest : public ::testing::TestWithParam<std::tuple<LatencyRow, float>>
{
};

TEST_P(FirEqualizerLatencyTest, ImpulsePeakSitsAtTheReportedLatencyAndBypassMatchesIt)
{
    const auto& [row, gainDb] = GetParam();
    auto eq = test::makeEqualizer(row.channels, row.rate, 64);
    test::setParameter(*eq, Equalizer::phaseModeIndex, static_cast<float>(row.mode));
    test::setParameter(*eq, Equalizer::gainIndex, gainDb);
    if (row.midAndLeftBands)
    {
        test::setParameter(*eq, Equalizer::channelModeIndex, 1.0f);
        // The second band defaults to filter type 8, unlike the first, so its type has to be set
        // before its gain can matter in the same way.
        test::setParameter(*eq, Equalizer::filterTypeIndex + 1, 1.0f);
        test::setParameter(*eq, Equalizer::channelModeIndex + 1, 3.0f);
        test::setParameter(*eq, Equalizer::gainIndex + 1, gainDb);
    }
    test::waitForDesigns(*eq);
    // Installs the finished design before the latency is read; without it the report could still
    // describe the filters from before the parameter changes.
    eq->reset();
    EXPECT_EQ(eq->getLatencyInfo().outputDelay, row.expectedPeak);
    // The bypassed path must be delayed as much as the filtered one, or switching bypass would
    // shift the signal in time.
    for (const bool bypass : {false, true})
    {
        // Starts both probes from a reset, so the first impulse cannot leak into the second
        // measurement.
        eq->reset();
        test::ImpulseProbeOptions options;
        options.channels = row.channels;
        options.blockSize = 64;
        options.bypass = bypass;
        const test::ImpulseProbeResult result = test::probeImpulse(*eq, options);
        EXPECT_EQ(result.peakIndex, row.expectedPeak) << row.name << " bypass " << bypass;
    }
}

const LatencyRow latencyRows[] = {
    {"minimum", 1, 44100.0, PhaseMode::minimum, false, 0},
    {"mixedBothStages", 2, 48000.0, PhaseMode::mixed, true, 1920},
    {"linear", 2, 44100.0, PhaseMode::linear, false, 5292},
};

// Three rows times two gains make six cases. The name function joins row name and gain, as in
// linear_peak; GoogleTest needs names that are unique and made of letters, digits and underscores,
// so row names must keep to that.
INSTANTIATE_TEST_SUITE_P(Modes, FirEqualizerLatencyTest,
                         ::testing::Combine(::testing::ValuesIn(latencyRows), ::testing::Values(0.0f, 6.0f)),
                         [](const auto& rowInfo) {
                             return std::string(std::get<0>(rowInfo.param).name) +
                                    (std::get<1>(rowInfo.param) > 0.0f ? "_peak" : "_neutral");
                         });

/** Largest sample-to-sample step of channel 0 over [start, end). */
double largestStep(const Signal32& s, int start, int end)
{
    // The loop compares each sample with the one before it, so it cannot begin at 0. For a later
    // start it also reads the sample at start - 1, which catches a jump exactly on the border of
    // two segments.
    double worst = 0.0;
    for (int t = std::max(start, 1); t < end; ++t)
        worst = std::max(worst, std::abs(double(s.getReadPointer(0)[t]) - s.getReadPointer(0)[t - 1]));
    return worst;
}

// Alternates the gain between 6 and 0 dB every 100 ms and demands that no filter change leaves a
// click. A click would show as a sample step larger than the sine itself makes.
TEST(FirEqualizerTest, GainTogglesSwapWithoutSteps)
{
    const double rate = 44100.0;
    auto eq = test::makeEqualizer(1, rate);
    test::setParameter(*eq, Equalizer::frequencyIndex, 1000.0f);
    test::setParameter(*eq, Equalizer::gainIndex, 6.0f);
    test::waitForDesigns(*eq);
    // Installs the 6 dB design before streaming, so segment 0 is already the louder steady state
    // that later segments are measured against.
    eq->reset();
    // Must stay longer than the minimum swap interval of 2205 samples, or a new design would not
    // be installed within its own segment and the swap count would fall short.
    const int segment = 4410; // 100 ms
    const int segments = 12;
    const Signal32 x = test::makeSine(1, segment * segments, 1000.0, rate, {0.5});
    Signal32 y(1, x.getNumFrames(), 0.0f);
    int swaps = 0;
    // An empty key differs from that of the installed filters, so segment 0 counts as the first
    // swap; eleven toggles then bring the total to 12.
    Equalizer::SettingsKey lastKey{};
    for (int s = 0; s < segments; ++s)
    {
        if (s > 0)
        {
            test::setParameter(*eq, Equalizer::gainIndex, s % 2 == 1 ? 0.0f : 6.0f);
            test::waitForDesigns(*eq);
        }
        // Blocks restart at each segment border, so a segment is eight blocks of 512 and one of
        // 314, and gain changes always fall between blocks.
        for (int start = s * segment; start < (s + 1) * segment; start += block)
        {
            const int count = std::min(block, (s + 1) * segment - start);
            y.copyRangeFrom(start, eq->process(x.getRegion(start, count), false), 0, count);
        }
        eq->visitInstalledStages(
            [&](const Equalizer::FilterResults& r)
            {
                if (r.designedFrom != lastKey)
                    ++swaps;
                lastKey = r.designedFrom;
            });
    }
    EXPECT_EQ(swaps, segments);
    // The louder steady state (+6 dB) sets the largest step a smooth sine may take.
    const double steady = largestStep(y, segment / 2, segment);
    // The steady reference skips the first half of segment 0, where the filter is still filling.
    // The measured range begins at the first toggle, and the 10 percent margin leaves room for the
    // crossover between filters.
    EXPECT_LE(largestStep(y, segment, y.getNumFrames()), 1.1 * steady);
}

// Checks both bounds of the wait: a second design must not come in too early after a swap, nor
// much later than the interval requires.
TEST(FirEqualizerTest, ChangesWithinTheSwapIntervalWaitForIt)
{
    const double rate = 44100.0;
    auto eq = test::makeEqualizer(1, rate, 256);
    eq->reset();
    const Signal32 x = test::makeSine(1, 256, 1000.0, rate);
    const auto installedKey = [&]
    {
        Equalizer::SettingsKey key{};
        eq->visitInstalledStages([&](const Equalizer::FilterResults& r) { key = r.designedFrom; });
        return key;
    };
    // After a swap, two changes in quick succession: the second is installed only once more than 2205 samples
    // have passed since that swap.
    for (int i = 0; i < 20; ++i)
        eq->process(x, false);
    // The 20 blocks before this are 5120 samples, well past the interval, so this change is
    // installed by the very next block. That swap starts the interval being measured.
    test::setParameter(*eq, Equalizer::gainIndex, 3.0f);
    test::waitForDesigns(*eq);
    eq->process(x, false);
    ASSERT_EQ(installedKey(), eq->getSettings().makeKey());
    test::setParameter(*eq, Equalizer::gainIndex, 4.0f);
    test::setParameter(*eq, Equalizer::gainIndex, 5.0f);
    test::waitForDesigns(*eq);
    // Counts samples from just after the swap. With an interval of 2205, nine blocks (2304
    // samples) are the first count above it, and the upper bound of 2717 allows ten (2560) but not
    // eleven.
    int processed = 0;
    while (installedKey() != eq->getSettings().makeKey())
    {
        eq->process(x, false);
        processed += 256;
        // Ends the test if the design is never installed; the loop would otherwise run forever.
        ASSERT_LT(processed, 10000);
    }
    EXPECT_GT(processed, eq->getMinSwapInterval());
    EXPECT_LE(processed, eq->getMinSwapInterval() + 2 * 256);
}

TEST(FirEqualizerTest, NonFiniteSamplesPassThroughAndLeave)
{
    for (const PhaseMode mode : {PhaseMode::minimum, PhaseMode::linear})
    {
        auto eq = test::makeEqualizer(2, 44100.0);
        test::setParameter(*eq, Equalizer::phaseModeIndex, static_cast<float>(mode));
        test::waitForDesigns(*eq);
        eq->reset();
        Signal32 x = test::makeSine(2, 44100, 1000.0, 44100.0);
        // The bad samples differ in kind, channel and block: 1000 lies in the second block and
        // 1500 in the third.
        x.getWritePointer(0)[1000] = std::numeric_limits<float>::quiet_NaN();
        x.getWritePointer(1)[1500] = std::numeric_limits<float>::infinity();
        Signal32 y(2, x.getNumFrames(), 0.0f);
        for (int start = 0; start < x.getNumFrames(); start += block)
        {
            // Matches because 4096 is the start of the ninth block (8 * 512). With a block length
            // that does not divide 4096 the swap would silently be left out.
            if (start == 4096)
            {
                // A swap while the histories still hold the bad samples.
                test::setParameter(*eq, Equalizer::gainIndex, 6.0f);
                test::waitForDesigns(*eq);
            }
            const int count = std::min(block, x.getNumFrames() - start);
            y.copyRangeFrom(start, eq->process(x.getRegion(start, count), false), 0, count);
        }
        // Counts from the later bad sample, then adds the filter length, the output delay and two
        // blocks for block-wise processing. The check starts one more filter length on, so
        // non-finite output before that point is allowed.
        const int passed = 1500 + eq->getSettings().maxLength + eq->getLatencyInfo().outputDelay + 2 * block;
        EXPECT_TRUE(isFinite(y, passed + eq->getSettings().maxLength)) << static_cast<int>(mode);
    }
}

TEST(FirEqualizerTest, OddBlocksAndFormatsGiveFiniteOutput)
{
    auto eq = test::makeEqualizer(2, 44100.0, 256);
    eq->reset();
    // An empty block must give an empty result and leave the equalizer usable for the blocks after
    // it.
    EXPECT_EQ(eq->process(Signal32(2, 0), false).getNumFrames(), 0);
    // Far longer than the announced 256 frames: eleven full pieces and a rest of 184.
    const Signal32 longBlock = test::makeSine(2, 3000, 440.0, 44100.0);
    const Signal32 y = eq->process(longBlock, false);
    EXPECT_EQ(y.getNumFrames(), 3000);
    EXPECT_TRUE(isFinite(y));
    const Signal32 mono = test::makeSine(1, 256, 440.0, 44100.0);
    const Signal32 z = eq->process(mono, false);
    // The output keeps the channel count of the format set earlier, even though the input has one
    // channel.
    EXPECT_EQ(z.getNumChannels(), 2);
    EXPECT_TRUE(isFinite(z));

    for (const double rate : {8000.0, 192000.0})
    {
        auto other = test::makeEqualizer(2, rate);
        test::setParameter(*other, Equalizer::gainIndex, 6.0f);
        test::waitForDesigns(*other);
        other->reset();
        const Signal32 out = run(*other, test::makeSine(2, 8192, 440.0, rate));
        EXPECT_TRUE(isFinite(out)) << rate;
        // Silence is finite too, so a level is required as well. The first half is left out to let
        // the filter delay pass.
        EXPECT_GT(test::rms(out, 4096, 8192), 0.1) << rate;
    }
}

// A block longer than announced goes through as announced blocks would: the same output, and nothing allocated but
// the longer block it returns.
TEST(FirEqualizerTest, ABlockLongerThanAnnouncedGoesThroughInAnnouncedPieces)
{
    auto whole = test::makeEqualizer(2, 44100.0, block);
    auto pieces = test::makeEqualizer(2, 44100.0, block);
    for (Equalizer* eq : {whole.get(), pieces.get()})
    {
        test::setParameter(*eq, Equalizer::gainIndex, 6.0f);
        eq->reset();
    }
    const Signal32 x = test::makeSine(2, 8 * block + 100, 1000.0, 44100.0, {0.5});
    const Signal32 start = x.getRegion(0, 4 * block);
    run(*whole, start);
    run(*pieces, start);
    // 2148 frames: one call for one equalizer, and 512 four times plus 100 for the other. Both
    // have been fed the same 2048 frames before, so their histories match.
    const Signal32 longBlock = x.getRegion(4 * block, 4 * block + 100);
    Signal32 y;
    {
        // The scope covers the single process call; the pieces are streamed after it because run
        // allocates its own output.
        test::AllocationCounter counter;
        y = whole->process(longBlock, false);
        EXPECT_LE(counter.count(), 1u);
    }
    ASSERT_EQ(y.getNumFrames(), longBlock.getNumFrames());
    EXPECT_EQ(test::maxAbsDifference(y, run(*pieces, longBlock)), 0.0);
}

TEST(FirEqualizerTest, SteadyProcessingAllocatesNothingWhileDesignsSwap)
{
    for (const PhaseMode mode : {PhaseMode::minimum, PhaseMode::mixed, PhaseMode::linear})
    {
        auto eq = test::makeEqualizer(2, 44100.0, block);
        test::setParameter(*eq, Equalizer::phaseModeIndex, static_cast<float>(mode));
        test::setParameter(*eq, Equalizer::channelModeIndex, 1.0f);
        test::setParameter(*eq, Equalizer::filterTypeIndex + 1, 1.0f);
        test::setParameter(*eq, Equalizer::channelModeIndex + 1, 3.0f);
        test::waitForDesigns(*eq);
        eq->reset();
        Signal32 input = test::makeSine(2, block, 1000.0, 44100.0);
        for (int i = 0; i < 30; ++i)
            eq->process(input, false);
        std::size_t allocations = 0;
        int swaps = 0;
        // 4410 / 512 is 8, plus one gives 9 blocks or 4608 samples, more than the minimum swap
        // interval, so each segment leaves time for its design to come in.
        const int blocksPerSegment = 4410 / block + 1;
        for (int segment = 0; segment < 20; ++segment)
        {
            test::setParameter(*eq, Equalizer::gainIndex, segment % 2 == 0 ? 6.0f : 0.0f);
            test::setParameter(*eq, Equalizer::gainIndex + 1, segment % 2 == 0 ? -3.0f : 2.0f);
            test::waitForDesigns(*eq);
            // Read after the worker has finished, so a higher count after the blocks means that
            // process replaced filters in this segment.
            const int retiredBefore = eq->getDesignQueue().getRetiredCount();
            {
                // Opened after the parameter changes and the design, which are free to allocate.
                // Writing to the input and releasing the output are counted along with process.
                test::AllocationCounter counter;
                for (int i = 0; i < blocksPerSegment; ++i)
                {
                    // The caller refills its one input block in place and lets go of each output.
                    float* row = input.getWritePointer(0);
                    row[0] = static_cast<float>(i % 7) * 0.01f;
                    eq->process(input, false);
                }
                allocations += counter.count();
            }
            swaps += eq->getDesignQueue().getRetiredCount() > retiredBefore ? 1 : 0;
            if (segment == 0)
            {
                // The replaced stages wait in the retire box for the worker.
                EXPECT_GE(eq->getDesignQueue().getRetiredCount(), 1);
            }
        }
        EXPECT_EQ(allocations, 0u) << static_cast<int>(mode);
        // Guards the zero above: without swaps the allocation check would prove nothing. A segment
        // adds at most one, so 20 is the ceiling.
        EXPECT_GE(swaps, 10) << static_cast<int>(mode);
    }
}

class FirEqualizerAnalyzerTest : public ::testing::Test
{
protected:
    // Shared by the equalizers and binFrequency; if they used different rates, the test tones
    // would fall between bins.
    static constexpr double rate = 44100.0;

    /** A frequency on an analyzer bin. */
    double binFrequency(const Equalizer& eq, int bin) const { return bin * rate / eq.getAnalyzerFftSize(); }

    // Looks at channel 0 alone, and returns the lowest bin if several share the maximum.
    static int peakBin(const Signal32& spectrum)
    {
        const float* s = spectrum.getReadPointer(0);
        return static_cast<int>(std::max_element(s, s + spectrum.getNumFrames()) - s);
    }
};

TEST_F(FirEqualizerAnalyzerTest, ResetEmptiesTheSpectraAndAsksForARedraw)
{
    auto eq = test::makeEqualizer(2, rate);
    eq->addAnalyzerClient();
    run(*eq, test::makeSine(2, 22050, 1000.0, rate));
    EXPECT_TRUE(eq->hasNewAnalyzerSpectra());
    EXPECT_FALSE(eq->getAnalyzerSpectrum(0).isEmpty());
    // The flag drops once the spectrum has been fetched, so a display redraws once per update.
    // Clearing the analyzers raises it again, since the emptied picture has to be drawn too.
    EXPECT_FALSE(eq->hasNewAnalyzerSpectra());
    eq->resetAnalyzers();
    EXPECT_TRUE(eq->hasNewAnalyzerSpectra());
    EXPECT_TRUE(eq->getAnalyzerSpectrum(0).isEmpty());
    EXPECT_TRUE(eq->getAnalyzerSpectrum(1).isEmpty());
    EXPECT_FALSE(eq->hasNewAnalyzerSpectra());
}

TEST_F(FirEqualizerAnalyzerTest, FullScaleSineOnABinReadsZeroDecibels)
{
    auto eq = test::makeEqualizer(2, rate);
    test::setParameter(*eq, Equalizer::phaseModeIndex, 0.0f);
    test::waitForDesigns(*eq);
    eq->reset();
    eq->addAnalyzerClient();
    // A whole bin number keeps the sine's peak on one bin; between two bins it would read lower
    // than 0 dB.
    const int bin = 372;
    run(*eq, test::makeSine(2, 22050, binFrequency(*eq, bin), rate, {1.0}));
    const Signal32 spectrum = eq->getAnalyzerSpectrum(0);
    // A real FFT of N points has N / 2 + 1 distinct bins, from zero to half the sample rate.
    ASSERT_EQ(spectrum.getNumFrames(), eq->getAnalyzerFftSize() / 2 + 1);
    EXPECT_EQ(peakBin(spectrum), bin);
    // The spectrum holds linear magnitudes, so full scale is 1.0. The tolerance of 0.01 dB is
    // about 0.1 percent.
    EXPECT_NEAR(20.0 * std::log10(spectrum.getReadPointer(0)[bin]), 0.0, 0.01);
}

TEST_F(FirEqualizerAnalyzerTest, SpectraFallAtTheAdaptivityRate)
{
    // At 48 dB/s one second of silence lowers the bin by 48 dB, a ratio of about 251. At 0 the
    // spectrum does not fall, and the peak must still stand after 1.2 seconds of silence.
    for (const float adaptivity : {48.0f, 0.0f})
    {
        auto eq = test::makeEqualizer(2, rate);
        test::setParameter(*eq, Equalizer::spectrumAdaptivityIndex, adaptivity);
        eq->addAnalyzerClient();
        const int bin = 372;
        run(*eq, test::makeSine(2, 22050, binFrequency(*eq, bin), rate, {1.0}));
        const float peak = eq->getAnalyzerSpectrum(0).getReadPointer(0)[bin];
        // Silence long enough for the analysis frames to hold nothing else, then one second more.
        run(*eq, Signal32(2, 8820, 0.0f));
        const float before = eq->getAnalyzerSpectrum(0).getReadPointer(0)[bin];
        run(*eq, Signal32(2, 44100, 0.0f));
        const float after = eq->getAnalyzerSpectrum(0).getReadPointer(0)[bin];
        if (adaptivity > 0.0f)
            EXPECT_NEAR(20.0 * std::log10(before / after), 48.0, 1.0);
        else
            EXPECT_FLOAT_EQ(after, peak);
    }
}

TEST_F(FirEqualizerAnalyzerTest, MonoSideShowsZeros)
{
    auto eq = test::makeEqualizer(1, rate);
    test::setParameter(*eq, Equalizer::analyzerModeIndex, 2.0f);
    eq->addAnalyzerClient();
    run(*eq, test::makeSine(1, 22050, 1000.0, rate));
    const Signal32 spectrum = eq->getAnalyzerSpectrum(0);
    // An empty spectrum means that no analysis ran, so it is ruled out first; a mono side signal
    // must be analysed and come out as exact zeros.
    ASSERT_FALSE(spectrum.isEmpty());
    EXPECT_EQ(spectrum.getChannelMaxima()[0], 0.0f);
}

TEST_F(FirEqualizerAnalyzerTest, NothingRunsWithoutClientsOrModes)
{
    auto eq = test::makeEqualizer(2, rate);
    run(*eq, test::makeSine(2, 22050, 1000.0, rate));
    EXPECT_FALSE(eq->hasNewAnalyzerSpectra());
    EXPECT_TRUE(eq->getAnalyzerSpectrum(0).isEmpty());
    eq->addAnalyzerClient();
    // Both analyzers default to a non-zero mode, so both must be set to 0 to show that a client
    // alone does not start the analysis. The first half shows the reverse: modes without a client
    // do nothing.
    test::setParameter(*eq, Equalizer::analyzerModeIndex, 0.0f);
    test::setParameter(*eq, Equalizer::analyzerModeIndex + 1, 0.0f);
    run(*eq, test::makeSine(2, 22050, 1000.0, rate));
    EXPECT_FALSE(eq->hasNewAnalyzerSpectra());
    EXPECT_TRUE(eq->getAnalyzerSpectrum(1).isEmpty());
}
} // namespace
} // namespace kelm::audio::firequalizertest
