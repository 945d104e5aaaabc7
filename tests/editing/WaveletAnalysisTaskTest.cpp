#include "editing/WaveletAnalysisTask.h"

#include "core/TranslationHook.h"
#include "editing/SpectralAnalysisTasks.h"
#include "editing/StatisticsTask.h"

#include "tests/editing/AnalysisTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace waveletanalysistasktest
{

using namespace kelm;
using namespace kelm::audio;
using editing::WaveletAnalysisTask;
using test::TaskRecorder;

namespace
{
constexpr double rate = 48000.0;

/** Octave rows from 50 Hz, six cycles per wavelet, levels -120 ... 0 dB. */
void setOctaves(WaveletAnalysisTask& task, int columns)
{
    task.setInt(0, columns);
    task.setInt(1, 8);
    task.setFloat(2, 6.0f);
    task.setFloat(3, 50.0f);
    task.setFloat(4, 12800.0f);
    task.setFloat(5, -120.0f);
    task.setFloat(6, 0.0f);
}
} // namespace

TEST(WaveletAnalysisTaskTest, OctaveRowsAndWaveletLengthsFollowTheSettings)
{
    auto clip = test::importClipOf(test::makeSine(1, 1000, 440.0, rate), rate);
    WaveletAnalysisTask task(clip, Selection());
    setOctaves(task, 4);
    task.prepare(clip->getFormat());
    EXPECT_EQ(task.getBlockSize(), 5760);
    double expected = 50.0;
    for (int row = 0; row < 8; ++row, expected *= 2.0)
    {
        EXPECT_NEAR(task.getRowFrequency(row), expected, 1e-6) << row;
        EXPECT_EQ(task.getWaveletLength(row), static_cast<int>(std::round(5760.0 / (expected / 50.0)))) << row;
    }
    EXPECT_EQ(task.getWaveletLength(7), 45);
}

TEST(WaveletAnalysisTaskTest, SineIsBrightestInItsRowAndTheReadoutFollowsTheLogAxis)
{
    test::SineShape shape;
    shape.amplitude = 0.5;
    auto clip = test::importClipOf(test::makeSine(1, 48000, 800.0, rate, shape), rate);
    std::vector<float> grids[2];
    for (auto& grid : grids)
    {
        TaskRecorder recorder;
        WaveletAnalysisTask task(clip, Selection(), &recorder);
        setOctaves(task, 6);
        task.execute();
        ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
        EXPECT_EQ(recorder.events.front().text, "Calculating wavelet");
        EXPECT_EQ(recorder.progress().size(), 6u);

        const auto result = task.getResult();
        ASSERT_EQ(result->getDimension(1), 6);
        ASSERT_EQ(result->getDimension(2), 8);
        for (int column = 1; column < 5; ++column)
        {
            const float* rows = &result->at(0, column, 0);
            EXPECT_EQ(std::max_element(rows, rows + 8) - rows, 4) << column;
        }
        // y in row 4: 50 x 256^(4.5 / 8) = 50 x 2^4.5 Hz on the logarithmic axis.
        const std::string text = result->getFormatter()(0, 0.5f, 4.5f / 8.0f);
        EXPECT_EQ(text.substr(0, text.find(" Hz")), "#24000#, 1131.4") << text;
        EXPECT_EQ(result->getDoubleRange(1).end, 12800.0);
        EXPECT_TRUE(result->getBool(7));
        EXPECT_EQ(task.getColourTable().size(), 1024u);
        grid = result->getValues();
    }
    EXPECT_EQ(grids[0], grids[1]);
}

TEST(WaveletAnalysisTaskTest, SilenceAndRowsShorterThanASampleGiveTheFloor)
{
    Signal32 silence(1, 4800);
    silence.fill(0.0f);
    auto clip = test::importClipOf(silence, rate);
    TaskRecorder recorder;
    WaveletAnalysisTask task(clip, Selection(), &recorder);
    setOctaves(task, 2);
    // From 50 Hz to 96 kHz in 4 rows, a tenth of a cycle each: the top row's wavelet rounds to 0 samples.
    task.setInt(1, 4);
    task.setFloat(2, 0.1f);
    task.setFloat(4, 96000.0f);
    task.execute();
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    EXPECT_EQ(task.getWaveletLength(3), 0);
    for (const float value : task.getResult()->getValues())
        EXPECT_FLOAT_EQ(value, (-400.0f + 120.0f) / 120.0f);
}

TEST(WaveletAnalysisTaskTest, InvalidSettingsAbortBeforeReading)
{
    auto clip = test::importClipOf(test::makeSine(1, 4800, 440.0, rate), rate);
    const std::vector<std::pair<int, float>> bad = {{2, 0.0f}, {3, 0.0f}, {3, 20000.0f}, {6, -120.0f}};
    for (const auto& [id, value] : bad)
    {
        TaskRecorder recorder;
        WaveletAnalysisTask task(clip, Selection(), &recorder);
        setOctaves(task, 4);
        task.setFloat(id, value);
        task.execute();
        EXPECT_EQ(recorder.abortMessage(), "Invalid analysis settings.") << id;
        EXPECT_TRUE(recorder.progress().empty());
    }
    TaskRecorder recorder;
    WaveletAnalysisTask task(clip, Selection(), &recorder);
    setOctaves(task, 1);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Invalid analysis settings.");
}

TEST(AnalysisTaskDescriptionTest, DescriptionsPassTheTranslationHook)
{
    setTranslationFunction([](const std::string& text) { return "fr:" + text; });
    struct Restore
    {
        ~Restore() { setTranslationFunction({}); }
    } restore;
    auto clip = test::importClipOf(test::makeSine(1, 4800, 440.0, rate), rate);
    const std::vector<std::pair<std::shared_ptr<editing::BaseAnalysisTask>, std::string>> rows = {
        {std::make_shared<editing::SpectrumAnalysisTask>(clip, Selection()), "Calculating spectrum"},
        {std::make_shared<editing::SpectralHistogramAnalysisTask>(clip, Selection()), "Calculating spectral histogram"},
        {std::make_shared<editing::SpectrogramAnalysisTask>(clip, Selection()), "Calculating spectrogram"},
        {std::make_shared<editing::StatisticsTask>(clip, Selection(), 4), "Statistics"},
        {std::make_shared<WaveletAnalysisTask>(clip, Selection()), "Calculating wavelet"},
    };
    for (const auto& [task, description] : rows)
        EXPECT_EQ(task->getName(), "fr:" + description);
}
} // namespace waveletanalysistasktest
