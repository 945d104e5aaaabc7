/*
 * Runs an analysis task over a clip of 20000 marked frames and checks which blocks it hands out,
 * where they start and how long they are. The fixture imports the clip first; a recording subclass
 * then picks the framing in its prepare step, works out each block's start from the marks in the
 * samples and notes whether the finish step was reached. The recorder passed as listener supplies
 * completion, progress and cancelling. The last test covers the result type without a clip or a
 * task.
 */
#include "editing/BaseAnalysisTask.h"

#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "tests/editing/ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace baseanalysistasktest
{

using namespace kelm;
using namespace kelm::audio;
using editing::BaseAnalysisTask;
using test::MarkedReader;
using test::TaskRecorder;

namespace
{
struct Framing
{
    int blockSize = 0;
    int pointCount = 0;
    bool centred = false;
};

/** Records where every block starts (from the marks of channel 0) and how long it is. */
class RecordingAnalysis : public BaseAnalysisTask
{
public:
    RecordingAnalysis(std::shared_ptr<AudioClip> clip, const Selection& range, Framing wanted,
                      BaseTask::Listener* listener)
        : BaseAnalysisTask("Analysing", std::move(clip), range, listener), framing(wanted)
    {
    }

    void prepare(const AudioFormat& format) override
    {
        preparedFormat = format;
        // Taken before the override below, so a test can still see the size the task had chosen by
        // itself.
        initialBlockSize = blockSize;
        // The hop equals the block size, so consecutive blocks abut without overlap; 0 keeps the
        // task's own values.
        if (framing.blockSize > 0)
            blockSize = hopSize = framing.blockSize;
        pointCount = framing.pointCount;
        centred = framing.centred;
    }

    void analyzeBlock(const Signal32& block) override
    {
        const float* x = block.getReadPointer(0);
        // Stays at this huge value when the block holds no mark, so an all-zero block cannot pass
        // for a real start.
        std::int64_t start = 1 << 30;
        for (int f = 0; f < block.getNumFrames(); ++f)
            if (x[f] != 0.0f)
            {
                // A mark is the clip frame plus 1, which keeps frame 0 distinct from padding. With
                // 512 zeros in front, f is 512 and the mark is 1, giving 1 - 1 - 512 = -512.
                start = static_cast<std::int64_t>(x[f]) - 1 - f;
                break;
            }
        starts.push_back(start);
        frames.push_back(block.getNumFrames());
    }

    void finish() override { finished = true; }

    Framing framing;
    AudioFormat preparedFormat;
    int initialBlockSize = 0;
    std::vector<std::int64_t> starts;
    std::vector<int> frames;
    bool finished = false;
};

class BaseAnalysisTaskTest : public testing::Test
{
protected:
    void SetUp() override
    {
        clip = std::make_shared<AudioClip>();
        TaskRecorder importRecorder;
        editing::ImportAudioTask import("import", std::make_shared<MarkedReader>(2, 20000),
                                        types::Range<long long>(0, 20000), clip, 0, nullptr, &importRecorder);
        import.execute();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a clip
        // that was not imported.
        ASSERT_TRUE(importRecorder.completed());
    }

    std::shared_ptr<AudioClip> clip;
    TaskRecorder recorder;
};

TEST_F(BaseAnalysisTaskTest, CentredBlocksReachHalfABlockBeyondBothEdges)
{
    RecordingAnalysis task(clip, Selection({0, 10000}), {1024, 0, true}, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    EXPECT_TRUE(task.finished);
    ASSERT_EQ(task.starts.size(), 11u);
    EXPECT_EQ(task.starts.front(), -512);
    // Eleven blocks start at -512 + 1024 * k; for k = 10 that is 9728. The last one is cut to 785
    // frames and ends at 10513, one past 10000 + 512.
    EXPECT_EQ(task.starts.back(), 9728);
    EXPECT_EQ(task.starts.back() + task.frames.back(), 10513);
    EXPECT_EQ(task.frames.front(), 1024);
    EXPECT_EQ(recorder.progress().size(), 11u);
    EXPECT_FLOAT_EQ(recorder.progress().front(), 0.0f);
}

TEST_F(BaseAnalysisTaskTest, PointsCentreBlocksOnEvenlySpacedPositions)
{
    RecordingAnalysis task(clip, Selection({0, 1000}), {1024, 3, false}, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    // The centres are 0, 500 and 1000, both edges included, each less half a block of 512.
    EXPECT_EQ(task.starts, (std::vector<std::int64_t>{-512, -12, 488}));
    EXPECT_EQ(task.frames, (std::vector<int>{1024, 1024, 1024}));
    EXPECT_EQ(recorder.progress(), (std::vector<float>{0.0f, 50.0f, 100.0f}));
}

TEST_F(BaseAnalysisTaskTest, WithoutSelectionTheWholeClipIsAnalysed)
{
    RecordingAnalysis task(clip, Selection(), {}, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    EXPECT_EQ(task.initialBlockSize, 65536);
    EXPECT_EQ(task.preparedFormat, clip->getFormat());
    EXPECT_EQ(task.starts, std::vector<std::int64_t>{0});
    // The 20000 frames fit in one block, which is shortened to the clip rather than padded to
    // 65536.
    EXPECT_EQ(task.frames, std::vector<int>{20000});
}

TEST(BaseAnalysisTaskBlockSizeTest, SmallestPowerOfTwoNotBelowTheRate)
{
    EXPECT_EQ(BaseAnalysisTask::blockSizeForRate(44100.0), 65536);
    EXPECT_EQ(BaseAnalysisTask::blockSizeForRate(48000.0), 65536);
    EXPECT_EQ(BaseAnalysisTask::blockSizeForRate(96000.0), 131072);
    EXPECT_EQ(BaseAnalysisTask::blockSizeForRate(32768.0), 32768);
}

TEST_F(BaseAnalysisTaskTest, CancelStopsWithoutFinishing)
{
    recorder.cancelAfterProgress = 2;
    RecordingAnalysis task(clip, Selection({0, 20000}), {1024, 0, false}, &recorder);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "");
    EXPECT_FALSE(task.finished);
    // The 20000 frames would take 20 blocks of 1024; cancelling at the second progress report
    // leaves two analysed.
    EXPECT_EQ(task.starts.size(), 2u);
}

TEST(AnalysisResultTest, GridIsZeroFilledAndSignalResultKeepsItsSignal)
{
    const editing::AnalysisResult grid(4, 3, 2);
    EXPECT_EQ(grid.getKind(), editing::AnalysisResult::Kind::Grid);
    EXPECT_EQ(grid.getValues(), std::vector<float>(24, 0.0f));
    EXPECT_EQ(grid.getDimension(1), 3);
    EXPECT_TRUE(grid.getSignal().isEmpty());

    const editing::AnalysisResult signal(Signal32(1, 10, 0.25f));
    EXPECT_EQ(signal.getKind(), editing::AnalysisResult::Kind::Signal);
    EXPECT_TRUE(signal.getValues().empty());
    EXPECT_EQ(signal.getSignal().getReadPointer(0)[9], 0.25f);
    EXPECT_FALSE(signal.getFormatter());
}
} // namespace
} // namespace baseanalysistasktest
