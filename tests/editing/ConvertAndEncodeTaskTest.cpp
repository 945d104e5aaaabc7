/*
 * Runs ConvertAndEncodeTask directly on the test thread and checks what reaches the writer and
 * what the recorder hears. A MarkedReader supplies samples that can be computed from channel and
 * frame, so a lost, shifted or repeated frame shows up in the collected output. The cases cover
 * refusals before the first write, one and two passes, rate conversion, a chain with delay, and
 * exports that fail or are cancelled.
 */
#include "editing/ConvertAndEncodeTask.h"
#include "core/TranslationHook.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/ExportFileWriter.h"
#include "formats/WaveEncoder.h"
#include "tests/editing/ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>

namespace convertandencodetasktest
{

using namespace kelm::audio;
using kelm::editing::ConvertAndEncodeTask;
using kelm::test::AnalysingProcessor;
using kelm::test::CollectingWriter;
using kelm::test::makeFormat;
using kelm::test::MarkedReader;
using kelm::test::markedSample;
using kelm::test::TaskRecorder;

namespace
{
// Wraps the members in one composite, since the task takes a single processor as its chain.
std::shared_ptr<CompositeAudioProcessor> makeChain(std::initializer_list<std::shared_ptr<BaseAudioProcessor>> members)
{
    auto chain = std::make_shared<CompositeAudioProcessor>();
    for (const auto& member : members)
        chain->insertProcessor(-1, member);
    return chain;
}

// Compares exactly, so it suits only chains that hand samples through unchanged. Frames from
// sourceLength on must be zero. An empty signal passes too, so the number of frames needs a check
// of its own.
bool isMarkedFromZero(const Signal32& signal, std::int64_t sourceLength)
{
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int f = 0; f < signal.getNumFrames(); ++f)
            if (signal.getReadPointer(c)[f] != (f < sourceLength ? markedSample(c, f) : 0.0f))
                return false;
    return true;
}

// One way to make the task refuse before encoding, with the exact message expected.
struct RefusalCase
{
    const char* name;
    double sourceRate;
    bool refusingChain;
    const char* message;
};

// GoogleTest finds this by argument lookup and prints the name; otherwise it would dump the
// struct's raw bytes, pointers included.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConvertAndEncodeRefusalTest : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(ConvertAndEncodeRefusalTest, AbortsWithUntranslatedMessage)
{
    const RefusalCase c = GetParam();
    // Puts brackets around whatever is translated. A task that translated its message would report
    // "[Unable to convert audio format.]" and fail the comparison.
    kelm::setTranslationFunction([](const std::string& text) { return "[" + text + "]"; });
    // Stays null for the converter case, so no chain can be the cause of that refusal.
    std::shared_ptr<BaseAudioProcessor> chain;
    if (c.refusingChain)
        chain = std::make_shared<kelm::test::RefusingProcessor>();
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    ConvertAndEncodeTask task("convert", writer, std::make_shared<MarkedReader>(2, 1000, c.sourceRate), chain,
                              makeFormat(2, 44100.0), 4096, &recorder);
    task.execute();
    // The translation function is global, so it is reset before the checks and does not leak into
    // other tests.
    kelm::setTranslationFunction({});
    EXPECT_EQ(recorder.abortMessage(), c.message);
    EXPECT_TRUE(writer->blockFrames.empty());
}

// The converter case has a source rate of 0. The chain case has equal source and target rates,
// which leaves the chain as the only reason to refuse.
INSTANTIATE_TEST_SUITE_P(Refusals, ConvertAndEncodeRefusalTest,
                         testing::Values(RefusalCase{"Converter", 0.0, false, "Unable to convert audio format."},
                                         RefusalCase{"Chain", 44100.0, true,
                                                     "Processing chain doesn't accept target format."}),
                         [](const testing::TestParamInfo<RefusalCase>& testInfo) { return testInfo.param.name; });

TEST(ConvertAndEncodeTaskTest, ChainWithoutPassesOrDelayWritesTheSourceInOnePass)
{
    const std::int64_t length = 10000;
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    ConvertAndEncodeTask task("convert", writer, std::make_shared<MarkedReader>(2, length),
                              makeChain({std::make_shared<kelm::test::GainProcessor>()}), makeFormat(2), 4096,
                              &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    // 10000 frames in blocks of 4096 leave 10000 - 8192 = 1808 for the last one.
    EXPECT_EQ(writer->blockFrames, (std::vector<int>{4096, 4096, 1808}));
    EXPECT_TRUE(isMarkedFromZero(writer->collected, length));
    const std::vector<float> progress = recorder.progress();
    ASSERT_EQ(progress.size(), 3u);
    // After the first block 4096 / 10000 = 40.96 percent is done. The tolerance allows for float
    // rounding.
    EXPECT_NEAR(progress[0], 40.96f, 1e-3f);
    EXPECT_FLOAT_EQ(progress.back(), 100.0f);
}

// A chain member that analyses makes the task run through the source twice, first for the analysis
// and then for the output.
TEST(ConvertAndEncodeTaskTest, AnalysisPassTakesTheFirstHalfOfTheProgress)
{
    const std::int64_t length = 10000;
    auto analyser = std::make_shared<AnalysingProcessor>();
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    ConvertAndEncodeTask task("convert", writer, std::make_shared<MarkedReader>(1, length),
                              makeChain({std::make_shared<kelm::test::GainProcessor>(), analyser}), makeFormat(1), 4096,
                              &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    EXPECT_EQ(analyser->analysedFrames, length);
    EXPECT_EQ(analyser->finalBlocks, 1);
    EXPECT_EQ(analyser->firstAnalysedSample, markedSample(0, 0));
    // Each pass counts for 50 percent: 4096 / 10000 * 50 = 20.48 after the first block, 50 when
    // the analysis ends, then 50 + 20.48 = 70.48 in the second pass.
    EXPECT_EQ(recorder.progress(), (std::vector<float>{20.48f, 40.96f, 50.0f, 70.48f, 90.96f, 100.0f}));
    // The output starts at the first sample again, so the source was rewound after the analysis.
    EXPECT_TRUE(isMarkedFromZero(writer->collected, length));
}

TEST(ConvertAndEncodeTaskTest, RateConversionGivesTheRoundedLength)
{
    const std::int64_t length = 48001;
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    ConvertAndEncodeTask task("convert", writer, std::make_shared<MarkedReader>(2, length, 48000.0), nullptr,
                              makeFormat(2, 44100.0), 4096, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    // 48001 * 44100 / 48000 = 44100.92, which rounds to 44101; cutting off the fraction would lose
    // a frame.
    EXPECT_EQ(writer->collected.getNumFrames(), std::llround(length * 44100.0 / 48000.0));
    EXPECT_EQ(writer->collected.getNumChannels(), 2);
}

TEST(ConvertAndEncodeTaskTest, ChainOutputDelayIsSkippedSoTheOutputIsAligned)
{
    const std::int64_t length = 20000;
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    // The reader returns short reads past its end, yet the last 6000 frames are still inside the
    // chain at that point. The task has to keep feeding the chain after the source has run out.
    ConvertAndEncodeTask task(
        "convert", writer, std::make_shared<MarkedReader>(2, length, 44100.0, MarkedReader::PastEnd::ShortRead),
        makeChain({std::make_shared<kelm::test::DelayingProcessor>(6000)}), makeFormat(2), 4096, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    // Delay dropped at the front must be made up at the end. The second block reaches frame 8192,
    // so it carries the first 8192 - 6000 = 2192 frames of real output.
    EXPECT_EQ(writer->collected.getNumFrames(), length);
    EXPECT_TRUE(isMarkedFromZero(writer->collected, length));
    // The first block lies wholly inside the delay: dropped with the progress unchanged.
    EXPECT_EQ(recorder.progress().front(), 0.0f);
}

TEST(ConvertAndEncodeTaskTest, EncoderThatTakesFewerFramesAborts)
{
    auto writer = std::make_shared<CollectingWriter>();
    writer->shortWriteFrames = 10;
    TaskRecorder recorder;
    ConvertAndEncodeTask task("convert", writer, std::make_shared<MarkedReader>(1, 10000), nullptr, makeFormat(1), 4096,
                              &recorder);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Error occurred while encoding audio.");
    // One recorded block shows that the task stops at the short write and neither retries nor goes
    // on.
    EXPECT_EQ(writer->blockFrames.size(), 1u);
}

// The hidden temporary file of a failed or cancelled export used to stay until the task object was released.
TEST(ConvertAndEncodeTaskTest, FailedOrCancelledExportRemovesItsTemporaryFileWhenItEnds)
{
    const std::string folder = kelm::test::makeTestFolder("convert-temporary");
    const std::string destination = folder + "/track.wav";
    // The stream is a temporary, so the file is complete and closed at the end of this statement.
    std::ofstream(destination) << "old content";
    // The first round fails on the channel mismatch. The second uses a matching stereo file and is
    // cancelled after one progress report, with most of the 20000 frames still to come.
    for (const bool cancel : {false, true})
    {
        // A mono file refuses the stereo result, which the task reports as an encoding error.
        auto writer = kelm::editing::ExportFileWriter::create(std::make_shared<kelm::files::WaveEncoder>(), destination,
                                                              makeFormat(cancel ? 2 : 1));
        ASSERT_NE(writer, nullptr);
        TaskRecorder recorder;
        recorder.cancelAfterProgress = 1;
        ConvertAndEncodeTask task("convert", writer, std::make_shared<MarkedReader>(2, 20000), nullptr, makeFormat(2),
                                  4096, &recorder);
        task.execute();
        EXPECT_EQ(recorder.abortMessage(), cancel ? "" : "Error occurred while encoding audio.");
        // Only track.wav may be left. Writer and task are still alive here, so the clean-up must
        // have happened during execute and not in a destructor.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
        EXPECT_TRUE(std::filesystem::exists(destination));
    }
}
} // namespace
} // namespace convertandencodetasktest
