/*
 * These tests check the analyzer that turns queued audio into a spectrum in dB and a row of
 * display bands. Most of them feed it windows by hand: settings and a format go in first,
 * `analyse` steps a generated signal through `processQueuedBlock`, and the peak helpers read the
 * display spectrum or the bands back in dB. Others go through its queue and timer callback,
 * through painting, or through the playback engine on a virtual device. The display falls
 * gradually between windows, so a result depends on the earlier blocks, and each case therefore
 * starts with an analyzer of its own.
 */
#include "audio_io/analyzers/SpectrumAnalyzer.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kelm::test::spectrumanalyzertest
{
namespace
{
using audio::ChannelType;
using audio::Signal32;

// At this rate a window is 2,048 frames and a hop 1,024 (21.3 ms), which the worked numbers below
// rely on.
constexpr double rate = 48000.0;

/** Hands the signal to the analyzer in windows of N frames, N / 2 apart, as the analyzer's timer does; returns the
    result of the last window. */
bool analyse(SpectrumAnalyzer& analyzer, const Signal32& signal)
{
    // The analyzer must be prepared first: the loop advances by the hop, so it ends only if the
    // hop is above zero. Three windows' worth of signal gives five calls, at 0, 1,024, 2,048,
    // 3,072 and 4,096 for a window of 2,048. A signal shorter than one window gives no call and
    // returns false.
    const int window = analyzer.getWindowLength();
    const int hop = analyzer.getHopLength();
    bool result = false;
    for (int start = 0; start + window <= signal.getNumFrames(); start += hop)
        result = analyzer.processQueuedBlock(signal.getRegion(start, window), 0);
    return result;
}

/** The largest value of one row of the display spectrum, in dB. */
double displayPeakDb(const SpectrumAnalyzer& analyzer, int plot)
{
    // The row holds linear magnitudes, so 1.0 reads as 0 dB and an all-zero row as negative
    // infinity, which the tests use as the mark of an untouched plot. The row must not be empty,
    // because the result of max_element is dereferenced.
    const Signal32& display = analyzer.getDisplaySpectrum();
    const float* row = display.getReadPointer(plot);
    return 20.0 * std::log10(static_cast<double>(*std::max_element(row, row + display.getNumFrames())));
}

/** The largest band of one plot, back in dB. */
double bandPeakDb(const SpectrumAnalyzer& analyzer, int plot)
{
    // Bands are stored as a fraction of the amplitude range, so this inverts that scaling: with a
    // range of -96 to 12 dB, a band of 0.889 gives -96 + 0.889 * 108, about 0 dB. A level outside
    // the range cannot be recovered, since the bands stay within 0 to 1.
    const Signal32& bands = analyzer.getBandLevels();
    const float* row = bands.getReadPointer(plot);
    const double top = *std::max_element(row, row + bands.getNumFrames());
    const auto [minimum, maximum] = analyzer.getAmplitudeRange();
    return minimum + top * (maximum - minimum);
}

// The power of two nearest to a 25th of a second, halves overlapping.
TEST(SpectrumAnalyzerTest, WindowIsThePowerOfTwoNearestToATwentyFifthOfASecond)
{
    // For example, 8,000 / 25 = 320 lies nearer to 256 than to 512, while 22,050 / 25 = 882 rounds
    // up to 1,024.
    const std::pair<double, int> rows[] = {
        {8000.0, 256}, {22050.0, 1024}, {44100.0, 2048}, {48000.0, 2048}, {96000.0, 4096}};
    for (const auto& [sampleRate, n] : rows)
    {
        SpectrumAnalyzer analyzer;
        analyzer.prepare(stereoFormat(sampleRate));
        EXPECT_EQ(analyzer.getWindowLength(), n) << sampleRate;
        EXPECT_EQ(analyzer.getHopLength(), n / 2) << sampleRate;
        // A real transform of 4n points has 2n + 1 bins, counting both ends, so the window is
        // padded to four times its length. At 48 kHz that is 4,097 bins, 5.86 Hz apart.
        EXPECT_EQ(analyzer.getBinCount(), 2 * n + 1) << sampleRate;
        EXPECT_EQ(analyzer.getDisplaySpectrum().getNumFrames(), 2 * n + 1) << sampleRate;
    }
}

TEST(SpectrumAnalyzerTest, StoresItsSettingsUnderTheirKeys)
{
    SpectrumAnalyzer analyzer;
    const std::list<std::pair<std::string, int>> keys{{"CHANNEL-MODE", 0},
                                                      {"MINIMUM-FREQUENCY", 1},
                                                      {"MINIMUM-AMPLITUDE", 2},
                                                      {"MAXIMUM-AMPLITUDE", 3},
                                                      {"DROPRATE", 4}};
    // List equality also compares order, so moving a key fails here just as renaming one does.
    EXPECT_EQ(analyzer.getPropertyKeys(), keys);
    const auto& properties = analyzer.getProperties();
    EXPECT_EQ(properties.getEnum<SpectrumChannelMode>(0), SpectrumChannelMode::SumChannels);
    EXPECT_FLOAT_EQ(properties.getFloat(1), 20.0f);
    EXPECT_FLOAT_EQ(properties.getFloat(2), -96.0f);
    EXPECT_FLOAT_EQ(properties.getFloat(4), 48.0f);
    // The settings file has always held the maximum as negative zero.
    EXPECT_TRUE(std::signbit(properties.getFloat(3)));
    // Negative zero compares equal to zero, so only the sign bit and the text can show that the
    // sign was kept.
    EXPECT_EQ(properties.getProperty(3).toString(), "-0.000000");
    EXPECT_EQ(analyzer.dockName, "Spectrum Analyzer");
    EXPECT_EQ(analyzer.getName(), "Spectrum Analyzer");
    EXPECT_TRUE(analyzer.hasSettings());
    EXPECT_TRUE(analyzer.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor));

    const auto rows = analyzer.getPropertyRepresentations();
    const std::vector<std::pair<int, std::string>> labels{{0, "Channel mode"},
                                                          {1, "Minimum frequency (Hz)"},
                                                          {2, "Minimum amplitude (dB)"},
                                                          {3, "Maximum amplitude (dB)"},
                                                          {4, "Drop rate (dB/s)"}};
    // This has to stop the test on a mismatch, because the loop below advances `row` without
    // checking for the end.
    ASSERT_EQ(rows.size(), labels.size());
    auto row = rows.begin();
    for (const auto& [id, text] : labels)
    {
        EXPECT_EQ((*row)->getPropertyId(), id);
        EXPECT_EQ((*row)->getLabel(), text);
        EXPECT_EQ((*row)->getKind(), id == 0 ? 2 : 0);
        ++row;
    }
    const auto* modes = dynamic_cast<MultipleChoiceBase*>(rows.front().get());
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(modes->getChoices().size(), 2u);
    EXPECT_EQ(modes->getChoices()[0].text, "Sum channels");
    // The values do not follow the order of the list: the first choice carries 1 and the second 0.
    // The default selection of 1 is therefore the first entry.
    EXPECT_EQ(modes->getChoices()[0].value, 1);
    EXPECT_EQ(modes->getChoices()[1].text, "Stereo");
    EXPECT_EQ(modes->getChoices()[1].value, 0);
    EXPECT_EQ(modes->getSelectedValue(properties), 1);

    // The answer must be in place before the click, since mouseUp is what opens the dialog. The
    // counter proves that it opened exactly once.
    ScriptedModals modals;
    int opened = 0;
    modals.answerComponent(
        [&opened](juce::Component& dialog)
        {
            EXPECT_EQ(dialog.getName(), "Analyzer Settings");
            ++opened;
            return 0;
        });
    analyzer.setSize(400, 200);
    analyzer.mouseUp(mouseUpOver(analyzer));
    EXPECT_EQ(opened, 1);
}

// One tone with the band level expected for it. The display spectrum has no column here because
// its peak is expected at 0 dB for every tone.
struct ToneRow
{
    double frequencyHz;
    /** The widest band of a 1,000-pixel plot averages about 12 bins at 10 kHz, which flattens the peak. */
    double bandDb, bandToleranceDb;
};

class SpectrumToneTest : public ::testing::TestWithParam<ToneRow>
{
};

// The window sums to 2, so a full-scale sine peaks at 0 dB, on a bin or between two (of the unpadded transform).
TEST_P(SpectrumToneTest, FullScaleSinePeaksAtZeroDecibels)
{
    SpectrumAnalyzer analyzer;
    // Headroom above full scale: with the default maximum of 0 dB, a band that came out too loud
    // would be cut to 0 dB and still pass.
    analyzer.getProperties().setValue(SpectrumAnalyzer::maximumAmplitudeId, 12.0f);
    analyzer.prepare(monoFormat(rate));
    // 1,000 bands: 1,056 wide less the margins and the amplitude axis.
    analyzer.setSize(1056, 300);
    ASSERT_EQ(analyzer.getFrequencyScale().getBandCount(), 1000);
    const double hz = GetParam().frequencyHz;
    EXPECT_TRUE(analyse(analyzer, makeSine(1, 3 * analyzer.getWindowLength(), hz, rate, {.amplitude = 1.0})));
    EXPECT_NEAR(displayPeakDb(analyzer, 0), 0.0, 0.5);
    const float* row = analyzer.getDisplaySpectrum().getReadPointer(0);
    const auto peakBin = std::max_element(row, row + analyzer.getBinCount()) - row;
    // Converts the bin index to Hz with the padded length of 8,192 and allows an error of one bin.
    // For 1 kHz the nearest bin is 171, at 1,001.95 Hz.
    EXPECT_NEAR(static_cast<double>(peakBin) * rate / (4.0 * analyzer.getWindowLength()), hz, rate / 8192.0);
    // Bands widen with frequency on the logarithmic scale. Near 1 kHz one spans about 7 Hz, little
    // more than a bin, so averaging barely lowers the peak there.
    EXPECT_NEAR(bandPeakDb(analyzer, 0), GetParam().bandDb, GetParam().bandToleranceDb);
}

INSTANTIATE_TEST_SUITE_P(Tones, SpectrumToneTest,
                         ::testing::Values(ToneRow{1000.0, 0.0, 0.5}, ToneRow{10000.0, -2.5, 0.5},
                                           // Half a bin of the 2,048-point transform above 1 kHz.
                                           ToneRow{1000.0 + 48000.0 / 2048.0 / 2.0, 0.0, 0.5}));

// One channel layout and mode, with the number of plots it should give and the peak expected in
// each.
struct ModeRow
{
    const char* name;
    audio::AudioFormat format;
    SpectrumChannelMode mode;
    int plots;
    /** Per plot; below -200 for a plot that stays empty. */
    double peakDb[2];
};

// Left at -6.02 dBFS, right at -12.04 dBFS, or one channel; summed unscaled in sum mode.
TEST(SpectrumAnalyzerTest, ChannelModeChoosesThePlots)
{
    // Stereo mode looks channels up by type, so this pair yields two plots with nothing to draw in
    // them.
    const audio::AudioFormat untyped{{ChannelType::Undefined, ChannelType::Undefined}, rate};
    // The first channel is the louder one but has the type Right, so its level has to appear in
    // the second plot.
    const audio::AudioFormat rightFirst{{ChannelType::Right, ChannelType::Left}, rate};
    const double silent = -std::numeric_limits<double>::infinity();
    const ModeRow rows[] = {
        {"identical pair summed", stereoFormat(rate), SpectrumChannelMode::SumChannels, 1, {0.0, 0.0}},
        {"stereo", stereoFormat(rate), SpectrumChannelMode::Stereo, 2, {-6.02, -12.04}},
        {"channels found by type", rightFirst, SpectrumChannelMode::Stereo, 2, {-12.04, -6.02}},
        {"mono in stereo mode", monoFormat(rate), SpectrumChannelMode::Stereo, 1, {-6.02, 0.0}},
        {"untyped pair in stereo mode", untyped, SpectrumChannelMode::Stereo, 2, {silent, silent}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        SpectrumAnalyzer analyzer;
        analyzer.getProperties().setValue(SpectrumAnalyzer::channelModeId, row.mode);
        analyzer.prepare(row.format);
        analyzer.setSize(800, 300);
        ASSERT_EQ(analyzer.getPlotCount(), row.plots);
        EXPECT_EQ(analyzer.getAxisCount(), row.plots);
        EXPECT_EQ(analyzer.getPlotRects().size(), static_cast<size_t>(row.plots));
        // Two channels in a single plot means they are summed. They then get equal amplitudes of
        // 0.5, which add up to 1.0, or 0 dB. Otherwise the second channel is 0.25 lower, giving
        // 0.5 (-6.02 dB) and 0.25 (-12.04 dB).
        const bool summedIdentical = row.plots == 1 && row.format.getNumChannels() == 2;
        Signal32 signal = makeSine(row.format.getNumChannels(), 3 * analyzer.getWindowLength(), 1000.0, rate,
                                   {.amplitude = 0.5, .amplitudeStep = summedIdentical ? 0.0 : -0.25});
        // The return value tells whether anything is on display, so it must be false for the
        // untyped pair even though its samples are not silent.
        EXPECT_EQ(analyse(analyzer, signal), row.peakDb[0] > -200.0);
        for (int p = 0; p < row.plots; ++p)
        {
            if (row.peakDb[p] < -200.0)
                EXPECT_EQ(displayPeakDb(analyzer, p), silent);
            else
                EXPECT_NEAR(displayPeakDb(analyzer, p), row.peakDb[p], 0.1) << p;
        }
    }
}

// 48 dB/s from full scale to the -96 dB floor: two seconds, give or take the hop in which the tone ends.
TEST(SpectrumAnalyzerTest, FallsAtTheDropRateAndGoesIdleBelowTheFloor)
{
    SpectrumAnalyzer analyzer;
    analyzer.prepare(monoFormat(rate));
    const int n = analyzer.getWindowLength();
    const int hop = analyzer.getHopLength();
    // The tone fills the first 4,096 frames and silence the rest. The 200 hops last about 4.3
    // seconds, well over the two seconds the fall needs.
    Signal32 signal(1, n + 200 * hop, 0.0f);
    signal.copyFrom(0, makeSine(1, 2 * n, 1000.0, rate, {.amplitude = 1.0}));
    int lastActive = -1;
    double afterOneSecondDb = 0.0;
    for (int i = 0; n + i * hop <= signal.getNumFrames(); ++i)
    {
        if (analyzer.processQueuedBlock(signal.getRegion(i * hop, n), 0))
            lastActive = i;
        // Window 3 is the last that holds the tone (half of it), window 4 the first without it.
        if (i == 3 + static_cast<int>(std::lround(rate / hop)))
            afterOneSecondDb = displayPeakDb(analyzer, 0);
    }
    EXPECT_NEAR(afterOneSecondDb, -48.0, 1.0);
    // Counts from window 4, the first without the tone, to the first idle window. A fall of 96 dB
    // at 1.024 dB a hop takes 93.75 hops; if window 97 is the last active one, this gives 94 hops,
    // or 2.005 seconds. If no window was ever active, the result is negative and fails the lower
    // bound.
    const double idleAfterSeconds = (lastActive + 1 - 4) * hop / rate;
    EXPECT_GT(idleAfterSeconds, 1.9);
    EXPECT_LE(idleAfterSeconds, 2.0 + 2.0 * hop / rate);
}

// A broken sample would otherwise stay in the falling display for good.
TEST(SpectrumAnalyzerTest, NonFiniteSamplesAreAnalysedAsZero)
{
    // Both modes are needed because one adds the channels before the transform and the other takes
    // them separately.
    for (const auto mode : {SpectrumChannelMode::SumChannels, SpectrumChannelMode::Stereo})
    {
        SpectrumAnalyzer analyzer;
        analyzer.getProperties().setValue(SpectrumAnalyzer::channelModeId, mode);
        analyzer.prepare(stereoFormat(rate));
        analyzer.setSize(800, 300);
        Signal32 signal = makeSine(2, 3 * analyzer.getWindowLength(), 1000.0, rate);
        // Frame 1,000 lies in the first window only and frame 1,500 in the first two. The later
        // windows hold a plain tone, so a bad value found at the end must have persisted in the
        // display.
        signal.getWritePointer(0)[1000] = std::numeric_limits<float>::quiet_NaN();
        signal.getWritePointer(1)[1500] = std::numeric_limits<float>::infinity();
        // Opposite infinities in the same frame add up to NaN, so the sum is tested with a value
        // that neither channel holds there.
        signal.getWritePointer(0)[1500] = -std::numeric_limits<float>::infinity();
        EXPECT_TRUE(analyse(analyzer, signal));
        for (int p = 0; p < analyzer.getPlotCount(); ++p)
        {
            EXPECT_TRUE(std::isfinite(displayPeakDb(analyzer, p)));
            // max_element can pass over a NaN, because comparisons with it are false, so the bands
            // are checked one by one. A NaN fails both bounds.
            const float* bands = analyzer.getBandLevels().getReadPointer(p);
            for (int j = 0; j < analyzer.getBandLevels().getNumFrames(); ++j)
                ASSERT_TRUE(bands[j] >= 0.0f && bands[j] <= 1.0f) << j;
        }
        // This gives 109 silent windows, a fall of about 111 dB, enough to take the display below
        // the floor of -96 dB and make it idle.
        EXPECT_FALSE(analyse(analyzer, Signal32(2, 110 * analyzer.getHopLength(), 0.0f)));
    }
}

TEST(SpectrumAnalyzerTest, AnalysesNothingWithoutAWholeWindow)
{
    SpectrumAnalyzer unprepared;
    EXPECT_EQ(unprepared.getWindowLength(), 0);
    EXPECT_FALSE(unprepared.processQueuedBlock(Signal32(1, 2048, 0.5f), 0));

    SpectrumAnalyzer analyzer;
    analyzer.prepare(stereoFormat(rate));
    const auto tone = makeSine(2, 2048, 1000.0, rate);
    // One frame short of a window. The whole tone is accepted further down, so length alone
    // decides here.
    EXPECT_FALSE(analyzer.processQueuedBlock(tone.getRegion(0, 2047), 0));
    EXPECT_FALSE(analyzer.processQueuedBlock(Signal32(0, 2048), 0));
    // The refused blocks must leave no trace: the display still holds only zeros.
    EXPECT_EQ(displayPeakDb(analyzer, 0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(analyzer.processQueuedBlock(tone, 0));

    // A sample rate of zero has to undo the earlier preparation as well, clearing both the window
    // length and the curve already built.
    analyzer.prepare({{ChannelType::Left, ChannelType::Right}, 0.0});
    EXPECT_EQ(analyzer.getWindowLength(), 0);
    EXPECT_FALSE(analyzer.processQueuedBlock(tone, 0));
    EXPECT_TRUE(analyzer.getPaths().empty());
}

// One setting as entered, and the ranges the display should use as a result.
struct SettingRow
{
    int id;
    Variant value;
    double minimumFrequency, minimumAmplitude, maximumAmplitude;
};

// Settings are used as entered where the display can show them; where it cannot, it falls back without failing
// and the property keeps what was entered.
TEST(SpectrumAnalyzerTest, UnusableSettingsDrawWithinTheDisplay)
{
    // A logarithmic axis cannot start at or below zero, and one starting at 24 kHz, half the
    // sample rate, would have no width, so those rows fall back to 20 Hz. Where the minimum and
    // maximum amplitude meet, the maximum moves up by 0.001 dB, which keeps the range from being
    // empty.
    const SettingRow rows[] = {
        {1, Variant(0.0f), 20.0, -96.0, 0.0},
        {1, Variant(-5.0f), 20.0, -96.0, 0.0},
        {1, Variant(24000.0f), 20.0, -96.0, 0.0},
        {1, Variant(std::numeric_limits<float>::quiet_NaN()), 20.0, -96.0, 0.0},
        {1, Variant(100.0f), 100.0, -96.0, 0.0},
        {2, Variant(0.0f), 20.0, 0.0, 0.001},
        {3, Variant(-96.0f), 20.0, -96.0, -95.999},
        {3, Variant(std::string("abc")), 20.0, -96.0, 0.0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.id);
        SpectrumAnalyzer analyzer;
        analyzer.prepare(monoFormat(rate));
        analyzer.setSize(800, 300);
        // The analyzer is already prepared and sized, so the change has to reach the ranges and
        // the axes without another call to either.
        EXPECT_NO_THROW(analyzer.getProperties().setProperty(row.id, row.value));
        EXPECT_EQ(analyzer.getProperties().getProperty(row.id).toString(), row.value.toString());
        EXPECT_NEAR(analyzer.getFrequencyRange().first, row.minimumFrequency, 1e-9);
        EXPECT_NEAR(analyzer.getAmplitudeRange().first, row.minimumAmplitude, 1e-9);
        EXPECT_NEAR(analyzer.getAmplitudeRange().second, row.maximumAmplitude, 1e-5);
        EXPECT_DOUBLE_EQ(analyzer.getFrequencyAxis(0).getMinimum(), analyzer.getFrequencyRange().first);
        EXPECT_DOUBLE_EQ(analyzer.getAmplitudeAxis(0).getMaximum(), analyzer.getAmplitudeRange().second);
        analyse(analyzer, makeSine(1, 3 * analyzer.getWindowLength(), 1000.0, rate));
        const Signal32& bands = analyzer.getBandLevels();
        // One band per pixel of plot width: 800 less 40 on the left and 16 on the right.
        ASSERT_EQ(bands.getNumFrames(), 744);
        for (int j = 0; j < bands.getNumFrames(); ++j)
            ASSERT_TRUE(bands.getReadPointer(0)[j] >= 0.0f && bands.getReadPointer(0)[j] <= 1.0f) << j;
    }

    // A negative drop rate holds the display rather than letting it grow without bound.
    SpectrumAnalyzer held;
    held.getProperties().setValue(SpectrumAnalyzer::dropRateId, -48.0f);
    held.prepare(monoFormat(rate));
    analyse(held, makeSine(1, 3 * held.getWindowLength(), 1000.0, rate));
    const double before = displayPeakDb(held, 0);
    // 49 windows of silence, which at the default drop rate would lower the display by about 50
    // dB.
    analyse(held, Signal32(1, 50 * held.getHopLength(), 0.0f));
    EXPECT_DOUBLE_EQ(displayPeakDb(held, 0), before);
}

TEST(SpectrumAnalyzerTest, StereoPlotsSitSideBySide)
{
    SpectrumAnalyzer analyzer;
    analyzer.getProperties().setValue(SpectrumAnalyzer::channelModeId, SpectrumChannelMode::Stereo);
    analyzer.prepare(stereoFormat(rate));
    analyzer.setSize(800, 300);
    using R = juce::Rectangle<int>;
    // Each plot gets half of the 800 pixels and loses the same margins: 400 - 40 - 16 = 344 wide
    // and 300 - 16 - 40 = 244 high.
    EXPECT_EQ(analyzer.getPlotRects(), (std::vector<R>{R(40, 16, 344, 244), R(440, 16, 344, 244)}));
    // The axes reach 16 pixels past the plot at both ends: this one runs from 24 to 400 for a plot
    // from 40 to 384.
    EXPECT_EQ(analyzer.getFrequencyAxis(0).getBounds(), R(24, 260, 376, 24));
    EXPECT_EQ(analyzer.getAmplitudeAxis(0).getBounds(), R(16, 0, 24, 276));
    EXPECT_EQ(analyzer.getFrequencyAxis(1).getBounds(), R(424, 260, 376, 24));
    // The bands are counted per plot, not across the whole component.
    EXPECT_EQ(analyzer.getFrequencyScale().getBandCount(), 344);
    EXPECT_EQ(analyzer.getStereoChannelMap(), (std::vector<int>{0, 1}));
    EXPECT_EQ(analyzer.getFrequencyAxis(0).getOrientation(), ui::Axis::Below);
    EXPECT_DOUBLE_EQ(analyzer.getFrequencyAxis(1).getMaximum(), 24000.0);
    EXPECT_DOUBLE_EQ(analyzer.getAmplitudeAxis(1).getMinimum(), -96.0);

    // Back to the sum: one plot, the surplus axes gone.
    analyzer.getProperties().setValue(SpectrumAnalyzer::channelModeId, SpectrumChannelMode::SumChannels);
    EXPECT_EQ(analyzer.getPlotRects(), (std::vector<R>{R(40, 16, 744, 244)}));
    EXPECT_EQ(analyzer.getAxisCount(), 1);
    // The two children left are one frequency axis and one amplitude axis.
    EXPECT_EQ(analyzer.getNumChildComponents(), 2);
}

// Through the queue: half-overlapping windows at every tick, then idle once the display has fallen.
TEST(SpectrumAnalyzerTest, TimerAnalysesTheQueueAndRepaintsTheCurve)
{
    SpectrumAnalyzer analyzer;
    // With the timer stopped, ticks come only from the direct calls below, so the queue length
    // after each is predictable.
    analyzer.stopTimer();
    analyzer.prepare(stereoFormat(rate));
    analyzer.setSize(800, 300);
    analyzer.enqueueBlock(makeSine(2, 4096, 1000.0, rate, {.amplitude = 0.5}), false, 4096);
    analyzer.timerCallback();
    // Half of the 4,096 frames remain after the tick, so it has used up two hops of 1,024.
    EXPECT_EQ(analyzer.getQueuedFrames(), 2048);
    EXPECT_NEAR(displayPeakDb(analyzer, 0), 0.0, 0.1);
    ASSERT_EQ(analyzer.getPaths().size(), 1u);
    // The path runs along the bottom, up to the tone and back.
    const auto bounds = analyzer.getPaths()[0].getBounds();
    // The path is in unit coordinates with y pointing down: 1 is the amplitude floor and 0 the
    // maximum. The two channels of 0.5 sum to 0 dB, so the tone reaches the top.
    EXPECT_FLOAT_EQ(bounds.getBottom(), 1.0f);
    EXPECT_NEAR(bounds.getY(), 0.0f, 0.01f);

    juce::Image image(juce::Image::ARGB, 800, 300, true);
    {
        // The inner scope ends the graphics context before any pixel is read.
        juce::Graphics g(image);
        analyzer.paint(g);
    }
    // This pixel lies in the margin outside the plot; the next one is inside it, near the top and
    // well to the left of the tone.
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colour(0xff16161c));
    EXPECT_EQ(image.getPixelAt(100, 20), juce::Colour(0xff212126));
    // 1 kHz on the logarithmic scale from 20 Hz to 24 kHz, near the bottom of the plot.
    const int toneX = 40 + static_cast<int>(std::log10(1000.0 / 20.0) / std::log10(24000.0 / 20.0) * 744.0);
    // The tone falls at 0.552 of the width, so the pixel read is x = 450.
    EXPECT_EQ(image.getPixelAt(toneX, 250), juce::Colour(0xffffde6f));

    // At most 60 ticks of 2,048 frames, or 2.56 seconds of silence. The fall needs about 47, and
    // the limit keeps the test from hanging if the analyzer never goes idle.
    for (int i = 0; i < 60 && !analyzer.isIdle(); ++i)
    {
        analyzer.enqueueBlock(Signal32(2, 2048, 0.0f), true, 0);
        analyzer.timerCallback();
    }
    EXPECT_TRUE(analyzer.isIdle());
}
} // namespace
} // namespace kelm::test::spectrumanalyzertest

namespace kelm::test::spectrumanalyzertest
{
namespace
{
// Runs the analyzer behind the real engine, with a virtual device that the test steps by hand.
class SpectrumPlaybackTest : public VirtualDeviceTest
{
};

// Played through the engine: the output analyzers are prepared for the played format and see the tone.
TEST_F(SpectrumPlaybackTest, PlayedToneReachesTheDockedAnalyzers)
{
    addSingleRateDevice(rate);
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setSource(std::make_shared<SineSource>(stereoFormat(rate), 1000.0, 0.5)));
    SpectrumAnalyzer spectrum;
    spectrum.stopTimer();
    spectrum.setSize(800, 300);
    audio.addAnalyzer(true, &spectrum);
    // Adding the analyzer already prepares it for the source's format, before playback starts.
    EXPECT_EQ(spectrum.getWindowLength(), 2048);
    audio.play(0, {}, false);
    // Stepping the device delivers the audio; nothing is analysed until the callback below is
    // called, as the analyzer's own timer is stopped.
    device->step(40);
    spectrum.timerCallback();
    // The engine was given a pointer to a local object, so it is removed before that object goes
    // out of scope. The display keeps its last result for the checks that follow.
    audio.removeAnalyzer(&spectrum);
    // Both channels summed: 0 dB.
    EXPECT_NEAR(displayPeakDb(spectrum, 0), 0.0, 0.1);
    EXPECT_FALSE(spectrum.isIdle());
}
} // namespace
} // namespace kelm::test::spectrumanalyzertest
