/*
 * Runs the spectrum, histogram and spectrogram tasks on signals of known level and checks their
 * values and readout texts. Settings are stored by number before a task runs, and the numbering
 * differs between the tasks, so each has its own helper that fills in a valid set; the tests then
 * change single entries. Either execute reads the clip, or a test calls prepare and passes blocks
 * to analyzeBlock itself to control exactly what is counted. getResult comes last and gives the
 * values together with a formatter that turns relative positions into text.
 */
#include "editing/SpectralAnalysisTasks.h"

#include "editing/visualizers/FrequencyScale.h"
#include "tests/editing/AnalysisTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace spectralanalysistaskstest
{

using namespace kelm;
using namespace kelm::audio;
using editing::AnalysisResult;
using editing::SpectralHistogramAnalysisTask;
using editing::SpectrogramAnalysisTask;
using editing::SpectrumAnalysisTask;
using test::TaskRecorder;

namespace
{
constexpr double rate = 44100.0;
constexpr int fftLength = 1024;
// A real transform of 1024 points has 513 distinct bins, with 0 Hz and Nyquist both included.
constexpr int binPoints = fftLength / 2 + 1;

// Bins lie 44100 / 1024 = 43.07 Hz apart, so bin 32 is at 1378.125 Hz. A sine there completes
// whole periods in each block.
double binFrequency(int bin)
{
    return bin * rate / fftLength;
}

// The level sets the peak amplitude: 0 dB is a sine reaching 1.0, -60 dB one reaching 0.001.
// Levels above 0 dB give samples beyond full scale.
Signal32 sineAtDb(int frames, double frequencyHz, double levelDb)
{
    test::SineShape shape;
    shape.amplitude = std::pow(10.0, levelDb / 20.0);
    return test::makeSine(1, frames, frequencyHz, rate, shape);
}

/** One point per bin on a linear axis from 0 Hz to Nyquist, levels -120 ... 0 dB. */
void setLinearSpectrum(SpectrumAnalysisTask& task)
{
    task.setInt(0, fftLength);
    task.setInt(1, binPoints);
    // Must be stored as a float. The same number stored as a double aborts the task, as the
    // mistyped case below shows.
    task.setFloat(2, 150.0f);
    task.setEnum(3, FrequencyScale::linear);
    task.setFloat(4, 0.0f);
    task.setFloat(5, static_cast<float>(rate / 2.0));
    task.setFloat(6, -120.0f);
    task.setFloat(7, 0.0f);
}

/** The text the readout gives for the point of a bin on that linear axis. */
std::string frequencyText(double position)
{
    // Takes a position from 0 to 1 along the axis, not a bin. The middle of point 32 is 32.5 / 513
    // of the way to 22050 Hz and reads 1396.9, not the 1378.1 Hz of the bin itself.
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", position * rate / 2.0);
    return text;
}
} // namespace

struct SpectrumLevelRow
{
    double levelDb;
    // The level mapped from -120 ... 0 dB to 0 ... 1 and clamped at both ends.
    float shown;
    // The readout keeps the level unclamped, so a sine at -130 dB reads -130.1 although its point
    // is drawn at 0.
    const char* levelText;
};

class SpectrumLevelTest : public testing::TestWithParam<SpectrumLevelRow>
{
};

TEST_P(SpectrumLevelTest, SineOnABinShowsItsLevelNormalisedAndClamped)
{
    const SpectrumLevelRow row = GetParam();
    // On a bin centre the sine's level is read at its full height instead of being split between
    // two neighbouring bins.
    constexpr int bin = 32;
    auto clip = test::importClipOf(sineAtDb(32768, binFrequency(bin), row.levelDb), rate);
    TaskRecorder recorder;
    SpectrumAnalysisTask task(clip, Selection(), &recorder);
    setLinearSpectrum(task);
    task.execute();
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();

    const auto result = task.getResult();
    ASSERT_EQ(result->getKind(), AnalysisResult::Kind::Signal);
    ASSERT_EQ(result->getSignal().getNumFrames(), binPoints);
    const float* shown = result->getSignal().getReadPointer(0);
    // Half-silent blocks at both ends of the centred range lower the mean by about 0.13 dB.
    EXPECT_NEAR(shown[bin], row.shown, 0.005f);
    // Compares values, not positions, so it also holds when clamping makes several points equal,
    // as in the -130 dB row.
    EXPECT_EQ(*std::max_element(shown, shown + binPoints), shown[bin]);

    // The half step aims at the middle of the point, away from the edges where rounding could pick
    // a neighbour.
    const float x = (bin + 0.5f) / binPoints;
    EXPECT_EQ(result->getFormatter()(0, x, 0.0f), frequencyText(x) + " Hz, " + row.levelText + " dB");
    EXPECT_EQ(result->getString(0), "Spectral level (dB)");
    EXPECT_EQ(result->getString(4), "Frequency (Hz)");
    EXPECT_EQ(result->getDoubleRange(1).start, -120.0);
    EXPECT_EQ(result->getDoubleRange(5).end, rate / 2.0);
    // A curve has no colours, unlike the grids of the other two tasks, which come with 1024
    // entries.
    EXPECT_TRUE(task.getColourTable().empty());
}

// With the 0.13 dB loss the -60 dB row gives (120 - 60.13) / 120 = 0.499 and the 0 dB row 0.999,
// both within the tolerance. At 3 dB the level is still 2.87 and is clamped to 1.
INSTANTIATE_TEST_SUITE_P(Levels, SpectrumLevelTest,
                         testing::Values(SpectrumLevelRow{-60.0, 0.5f, "-60.1"},
                                         SpectrumLevelRow{-130.0, 0.0f, "-130.1"}, SpectrumLevelRow{3.0, 1.0f, "2.9"},
                                         SpectrumLevelRow{0.0, 1.0f, "-0.1"}));

TEST(SpectrumAnalysisTaskTest, NoAnalysedBlockPutsEveryPointAtTheBottom)
{
    auto clip = test::importClipOf(sineAtDb(4096, 1000.0, 0.0), rate);
    SpectrumAnalysisTask task(clip, Selection());
    setLinearSpectrum(task);
    // Prepared but never given a block, so there is nothing to average. Each point has to come out
    // as 0; a NaN from dividing by zero blocks would fail the comparison below.
    task.prepare(clip->getFormat());
    const auto result = task.getResult();
    const Signal32& shown = result->getSignal();
    ASSERT_EQ(shown.getNumFrames(), binPoints);
    for (int j = 0; j < binPoints; ++j)
        ASSERT_EQ(shown.getReadPointer(0)[j], 0.0f) << j;
}

struct BadSetting
{
    const char* name;
    int id;
    float value; // stored as the setting's own type
    // Chooses the setter. With the wrong type the task would abort with the type error instead of
    // the message expected here.
    bool isInt;
};

class SpectrumSettingsTest : public testing::TestWithParam<BadSetting>
{
};

TEST_P(SpectrumSettingsTest, InvalidSettingAbortsBeforeReading)
{
    const BadSetting row = GetParam();
    auto clip = test::importClipOf(sineAtDb(4096, 1000.0, 0.0), rate);
    TaskRecorder recorder;
    SpectrumAnalysisTask task(clip, Selection(), &recorder);
    // Starts from a valid set and spoils one entry, so the abort can only come from that entry.
    setLinearSpectrum(task);
    if (row.isInt)
        task.setInt(row.id, static_cast<int>(row.value));
    else
        task.setFloat(row.id, row.value);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Invalid analysis settings.");
    // No progress was reported, so the task gave up before working through any audio.
    EXPECT_TRUE(recorder.progress().empty());
}

// The lengths 8 and 131072 are powers of two and are refused for their size alone. EqualLevels
// raises the lowest level to the highest, 0 dB, and FrequenciesReversed puts the lowest frequency
// above the 22050 Hz at the top.
INSTANTIATE_TEST_SUITE_P(
    Rows, SpectrumSettingsTest,
    testing::Values(BadSetting{"LengthNotPowerOfTwo", 0, 1000.0f, true}, BadSetting{"LengthTooShort", 0, 8.0f, true},
                    BadSetting{"LengthTooLong", 0, 131072.0f, true}, BadSetting{"NoPoints", 1, 0.0f, true},
                    BadSetting{"EqualLevels", 6, 0.0f, false}, BadSetting{"FrequenciesReversed", 4, 30000.0f, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SpectrumAnalysisTaskTest, MissingOrMistypedSettingAbortsWithTheTypeError)
{
    auto clip = test::importClipOf(sineAtDb(4096, 1000.0, 0.0), rate);
    // The first pass sets nothing at all. The second sets everything and then replaces one float
    // with a double. Both end in the same message.
    for (const bool mistyped : {false, true})
    {
        TaskRecorder recorder;
        SpectrumAnalysisTask task(clip, Selection(), &recorder);
        if (mistyped)
        {
            setLinearSpectrum(task);
            task.setDouble(2, 150.0);
        }
        task.execute();
        EXPECT_EQ(recorder.abortMessage(), "Variant::get: Invalid type exception.") << mistyped;
    }
}

TEST(SpectrumAnalysisTaskTest, LogarithmicAxisFromZeroHertzIsRefused)
{
    auto clip = test::importClipOf(sineAtDb(4096, 1000.0, 0.0), rate);
    TaskRecorder recorder;
    SpectrumAnalysisTask task(clip, Selection(), &recorder);
    setLinearSpectrum(task);
    // The linear axis may start at 0 Hz, but 0 has no logarithm, so changing the scale alone makes
    // the settings invalid.
    task.setEnum(3, FrequencyScale::logarithmic);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Invalid analysis settings.");
}

// ---------------------------------------------------------------------------------------------------------------

namespace
{
/** P = bins on a linear axis, 12 classes of 10 dB from -120 to 0 dB. */
void setLinearHistogram(SpectralHistogramAnalysisTask& task, float scale)
{
    task.setInt(0, binPoints);
    task.setInt(1, 12);
    task.setInt(2, fftLength);
    task.setFloat(3, 150.0f);
    // Multiplies the share of blocks in a class: 40 of 100 blocks give 0.4 at scale 1 and would
    // give 1.6 at scale 4.
    task.setFloat(4, scale);
    task.setEnum(5, FrequencyScale::linear);
    task.setFloat(6, 0.0f);
    task.setFloat(7, static_cast<float>(rate / 2.0));
    task.setFloat(8, -120.0f);
    task.setFloat(9, 0.0f);
}
} // namespace

TEST(SpectralHistogramAnalysisTaskTest, CountsEachBlocksLevelInItsClass)
{
    constexpr int bin = 40;
    // Only the clip's format is used here. The blocks that are counted are made below.
    auto clip = test::importClipOf(sineAtDb(4096, 1000.0, 0.0), rate);
    SpectralHistogramAnalysisTask task(clip, Selection());
    setLinearHistogram(task, 1.0f);
    task.prepare(clip->getFormat());
    // Class 3 holds [-90, -80) dB, class 4 [-80, -70) dB.
    const Signal32 quiet = sineAtDb(fftLength, binFrequency(bin), -85.0);
    const Signal32 louder = sineAtDb(fftLength, binFrequency(bin), -75.0);
    // 40 blocks at -85 dB and 60 at -75 dB give shares of 0.4 and 0.6. Counting the short block
    // after them would make the total 101 and shift both.
    for (int i = 0; i < 100; ++i)
        task.analyzeBlock(i < 40 ? quiet : louder);
    task.analyzeBlock(Signal32(1, fftLength / 2)); // a short tail block is not counted

    const auto result = task.getResult();
    ASSERT_EQ(result->getKind(), AnalysisResult::Kind::Grid);
    EXPECT_EQ(result->getDimension(1), binPoints);
    EXPECT_EQ(result->getDimension(2), 12);
    EXPECT_FLOAT_EQ(result->at(0, bin, 3), 0.4f);
    EXPECT_FLOAT_EQ(result->at(0, bin, 4), 0.6f);
    const float x = (bin + 0.5f) / binPoints;
    // The middle of class 3 lies at 3.5 / 12 of the level axis, which is -120 + 35 = -85 dB.
    EXPECT_EQ(result->getFormatter()(0, x, 3.5f / 12.0f), frequencyText(x) + " Hz, -85.0 dB, 40.0 %");
    EXPECT_EQ(result->getFormatter()(0, x, 4.5f / 12.0f), frequencyText(x) + " Hz, -75.0 dB, 60.0 %");

    // Asking twice must give the same values, so getResult may not scale its counts in place.
    const std::vector<float> first = result->getValues();
    EXPECT_EQ(task.getResult()->getValues(), first);
    EXPECT_EQ(task.getColourTable().size(), 1024u);
}

struct ClassEdgeRow
{
    float lowestDb;
    float highestDb;
    // Expected share in the only class, either the one block or nothing.
    float countedInClass0;
};

class SpectralHistogramEdgeTest : public testing::TestWithParam<ClassEdgeRow>
{
};

// Digital silence reads exactly the -400 dB floor: a level on a class edge without rounding in the way.
TEST_P(SpectralHistogramEdgeTest, ClassesCountFromTheirBottomAndTruncateTowardZero)
{
    const ClassEdgeRow row = GetParam();
    auto clip = test::importClipOf(sineAtDb(4096, 1000.0, 0.0), rate);
    SpectralHistogramAnalysisTask task(clip, Selection());
    setLinearHistogram(task, 1.0f);
    // A single class then covers the whole 10 dB between the lowest and highest level of the row.
    task.setInt(1, 1);
    task.setFloat(8, row.lowestDb);
    task.setFloat(9, row.highestDb);
    task.prepare(clip->getFormat());
    Signal32 silence(1, fftLength);
    silence.fill(0.0f);
    task.analyzeBlock(silence);
    EXPECT_EQ(task.getResult()->at(0, 10, 0), row.countedInClass0);
}

INSTANTIATE_TEST_SUITE_P(Edges, SpectralHistogramEdgeTest,
                         testing::Values(ClassEdgeRow{-410.0f, -400.0f, 0.0f},   // at the top: class L, not counted
                                         ClassEdgeRow{-400.0f, -390.0f, 1.0f},   // at the bottom
                                         ClassEdgeRow{-395.0f, -385.0f, 1.0f},   // half a class below
                                         ClassEdgeRow{-390.0f, -380.0f, 0.0f})); // a whole class below

TEST(SpectralHistogramAnalysisTaskTest, ResultIsScaledBySettingAndRepeatable)
{
    Signal32 audio = sineAtDb(44100, 1000.0, -20.0);
    test::addGaussianNoise(audio, 0.001, 7);
    auto clip = test::importClipOf(audio, rate);
    std::vector<float> grids[2];
    // Each pass runs a new task over the same clip, so equal grids show that the result does not
    // depend on the run.
    for (auto& grid : grids)
    {
        TaskRecorder recorder;
        SpectralHistogramAnalysisTask task(clip, Selection(), &recorder);
        setLinearHistogram(task, 4.0f);
        task.execute();
        ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
        grid = task.getResult()->getValues();
        // Every point falls in at most one class per block, and silence-free audio in one of them.
        const auto result = task.getResult();
        // Adds up the twelve classes of one frequency point. When each block lands in one of them
        // the shares make up 1, or 4.0 after scaling.
        double sum = 0.0;
        for (int k = 0; k < 12; ++k)
            sum += result->at(0, 100, k);
        EXPECT_NEAR(sum, 4.0, 1e-4);
    }
    // Compared without tolerance: both runs have to agree to the last bit.
    EXPECT_EQ(grids[0], grids[1]);
}

// ---------------------------------------------------------------------------------------------------------------

namespace
{
// The axis starts at 50 Hz and not at 0, so the same settings are valid for the logarithmic scale
// as well.
void setSpectrogram(SpectrogramAnalysisTask& task, FrequencyScale scale, int columns)
{
    task.setInt(0, fftLength);
    task.setInt(1, 64);
    task.setInt(2, columns);
    task.setFloat(3, 150.0f);
    task.setEnum(4, scale);
    task.setFloat(5, 50.0f);
    task.setFloat(6, 20000.0f);
    task.setFloat(7, -120.0f);
    task.setFloat(8, 0.0f);
}
} // namespace

class SpectrogramScaleTest : public testing::TestWithParam<FrequencyScale>
{
};

TEST_P(SpectrogramScaleTest, ToneIsBrightestAtThePointHoldingItsFrequency)
{
    constexpr int frames = 44100;
    // Silence for the first half, a 1 kHz tone after it: the first column sits on silence, the last on the tone.
    Signal32 audio(1, frames);
    audio.fill(0.0f);
    const Signal32 tone = sineAtDb(frames / 2, 1000.0, -6.0);
    std::copy_n(tone.getReadPointer(0), frames / 2, audio.getWritePointer(0) + frames / 2);
    auto clip = test::importClipOf(audio, rate);

    TaskRecorder recorder;
    SpectrogramAnalysisTask task(clip, Selection(), &recorder);
    setSpectrogram(task, GetParam(), 100);
    task.execute();
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    // One progress report for each column.
    EXPECT_EQ(recorder.progress().size(), 100u);

    const auto result = task.getResult();
    ASSERT_EQ(result->getDimension(1), 100);
    ASSERT_EQ(result->getDimension(2), 64);
    // Silence has no finite logarithm of its own. Without a floor under the magnitude, the silent
    // columns would hold infinities.
    for (const float value : result->getValues())
        ASSERT_TRUE(std::isfinite(value));
    // Digital silence: the magnitude floor (-400 dB) everywhere in the first column.
    EXPECT_NEAR(result->at(0, 0, 10), (-400.0f + 120.0f) / 120.0f, 1e-3f);

    // The points of a column lie next to each other in memory, so a pointer to the first one can
    // walk through all 64.
    const float* last = &result->at(0, 99, 0);
    const int brightest = static_cast<int>(std::max_element(last, last + 64) - last);
    // A time position of 0.999 falls into the last of the 100 columns, the same one that was
    // searched for the brightest point.
    const std::string text = result->getFormatter()(0, 0.999f, (brightest + 0.5f) / 64.0f);
    const auto comma = text.find(", ");
    // stod stops at the first character that is not part of the number, so the text after the
    // frequency does no harm.
    const double shownHz = std::stod(text.substr(comma + 2));
    // The point is some tens of hertz wide on these axes; the tone lies within it.
    const double m0 = makeValueMapping(static_cast<int>(GetParam()))->map(50.0);
    const double m1 = makeValueMapping(static_cast<int>(GetParam()))->map(20000.0);
    const auto mapping = makeValueMapping(static_cast<int>(GetParam()));
    // The points are evenly spaced on the mapped axis and not in hertz, so their edges are
    // interpolated there and converted back.
    const double pointLow = mapping->unmap(m0 + (m1 - m0) * brightest / 64.0);
    const double pointHigh = mapping->unmap(m0 + (m1 - m0) * (brightest + 1) / 64.0);
    // One bin, 43 Hz, is allowed on either side. On the logarithmic axis 1000 Hz lies exactly
    // halfway between 50 and 20000, on the edge between points 31 and 32, and either may be the
    // brightest.
    EXPECT_LE(pointLow - binFrequency(1), 1000.0) << text;
    EXPECT_GE(pointHigh + binFrequency(1), 1000.0) << text;
    EXPECT_GT(shownHz, pointLow - 1.0);
    EXPECT_LT(shownHz, pointHigh + 1.0);
    // The time is a frame number with its fraction cut off: 44100 * 0.999 = 44055.9 reads #44055#.
    EXPECT_EQ(text.substr(0, text.find(", ")), "#" + std::to_string(static_cast<long long>(frames * 0.999f)) + "#");
    EXPECT_EQ(task.getColourTable().size(), 1024u);
}

INSTANTIATE_TEST_SUITE_P(Scales, SpectrogramScaleTest,
                         testing::Values(FrequencyScale::mel, FrequencyScale::logarithmic, FrequencyScale::linear));

TEST(SpectrogramAnalysisTaskTest, ASingleColumnIsRefused)
{
    auto clip = test::importClipOf(sineAtDb(4096, 1000.0, 0.0), rate);
    TaskRecorder recorder;
    SpectrogramAnalysisTask task(clip, Selection(), &recorder);
    // Apart from the column count these are the settings of the mel run above, which completes.
    setSpectrogram(task, FrequencyScale::mel, 1);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Invalid analysis settings.");
}
} // namespace spectralanalysistaskstest
