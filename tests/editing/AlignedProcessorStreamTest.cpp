/*
 * Tests of the stream that pulls source blocks through a chain of processors, drops the chain's
 * output delay and hands on a set number of frames. The source carries marked samples, so a shift
 * in the output shows up as a wrong value. A test builds reader, processors and stream, then calls
 * restart with the delay and the output length before it pulls. Some tests pull piece by piece and
 * check the counts in Pull; others let renderInto feed a CollectingWriter and judge by RenderEnd,
 * the writer and the TaskRecorder.
 */
#include "editing/AlignedProcessorStream.h"

#include "tests/editing/ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace alignedprocessorstreamtest
{

using namespace kelm::audio;
using kelm::editing::AlignedProcessorStream;
using kelm::test::CollectingWriter;
using kelm::test::DelayingProcessor;
using kelm::test::MarkedReader;
using kelm::test::markedSample;
using kelm::test::TaskRecorder;
using SkippedBlockProgress = AlignedProcessorStream::SkippedBlockProgress;
using RenderEnd = AlignedProcessorStream::RenderEnd;

namespace
{
/** Only a target for the render loop's progress and cancel flag. */
class RenderTask : public kelm::BaseTask
{
public:
    using BaseTask::BaseTask;
    void run() override {}
};

/** Index of the first frame that is not marked frame firstMark + index (silence from sourceLength on), or -1. */
int firstMismatch(const Signal32& signal, std::int64_t firstMark, std::int64_t sourceLength)
{
    // Channels are scanned one after the other, so the result is the first bad frame of the first
    // bad channel; another channel may differ at an earlier frame.
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int f = 0; f < signal.getNumFrames(); ++f)
        {
            const std::int64_t frame = firstMark + f;
            if (signal.getReadPointer(c)[f] != (frame < sourceLength ? markedSample(c, frame) : 0.0f))
                return f;
        }
    return -1;
}

/** Pulls until the stream is complete; returns everything handed on and adds up the frames skipped. */
Signal32 pullAll(AlignedProcessorStream& stream, int channels, std::int64_t& skipped)
{
    Signal32 all(channels, 0);
    skipped = 0;
    // The limit of 1,000 pulls turns a stream that never completes into a failed check instead of
    // a hanging test. The longest case here, 5,000 + 20,000 frames, needs about 25.
    for (int pulls = 0; !stream.isComplete() && pulls < 1000; ++pulls)
    {
        const AlignedProcessorStream::Pull piece = stream.pull();
        skipped += piece.skippedFrames;
        if (!piece.output.isEmpty())
            all = all.getNumFrames() == 0 ? piece.output : concatenate(all, piece.output);
    }
    return all;
}

struct DelayCase
{
    int delayFrames;
    std::int64_t position;
    std::int64_t outputLength;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DelayCase.
void PrintTo(const DelayCase& c, std::ostream* out)
{
    *out << "delay " << c.delayFrames << " at " << c.position << " for " << c.outputLength;
}

class AlignedProcessorStreamDelayTest : public testing::TestWithParam<DelayCase>
{
};

// The source ends at 30,000 with short reads, as a decoder does: past it the tail comes out as silence.
TEST_P(AlignedProcessorStreamDelayTest, DropsTheOutputDelayAndHandsOnExactlyTheOutputLength)
{
    const DelayCase c = GetParam();
    const std::int64_t sourceLength = 30000;
    MarkedReader source(2, sourceLength, 44100.0, MarkedReader::PastEnd::ShortRead);
    DelayingProcessor delay(c.delayFrames);
    AlignedProcessorStream stream(source, 2, 1024, {&delay});
    EXPECT_EQ(stream.getOutputDelay(), c.delayFrames);

    // The stream reads from where the source stands, so the position is set before the first pull.
    // In the last case the output covers frames 27,000 to 31,999, and the 2,000 from 30,000 on
    // must be silence.
    source.setPosition(c.position);
    stream.restart(stream.getOutputDelay(), c.outputLength);
    std::int64_t skipped = 0;
    const Signal32 out = pullAll(stream, 2, skipped);
    EXPECT_EQ(out.getNumFrames(), c.outputLength);
    EXPECT_EQ(skipped, c.delayFrames);
    EXPECT_EQ(firstMismatch(out, c.position, sourceLength), -1);
}

// The delays lie below, on and above the block size of 1,024: 1,024 is dropped as exactly one
// block, while 5,000 takes four whole blocks and 904 frames of the fifth.
INSTANTIATE_TEST_SUITE_P(Delays, AlignedProcessorStreamDelayTest,
                         testing::Values(DelayCase{0, 0, 10000}, DelayCase{700, 0, 10000}, DelayCase{1024, 5000, 4096},
                                         DelayCase{5000, 1234, 20000}, DelayCase{3000, 27000, 5000}),
                         [](const testing::TestParamInfo<DelayCase>& testInfo)
                         {
                             return "Delay" + std::to_string(testInfo.param.delayFrames) + "At" +
                                    std::to_string(testInfo.param.position) + "For" +
                                    std::to_string(testInfo.param.outputLength);
                         });

TEST(AlignedProcessorStreamTest, SpectralStageThatReturnsFewerFramesAtFirstEndsThePullAndStaysAligned)
{
    MarkedReader source(1, 20000);
    kelm::test::HoldBackProcessor spectral(3000);
    kelm::test::GainProcessor gain;
    DelayingProcessor delay(700);
    // The null entry is passed over. The delay is the 700 of the last stage alone: the 3,000
    // frames the first stage holds back do not count as delay.
    AlignedProcessorStream stream(source, 1, 1024, {&spectral, &gain, nullptr, &delay});
    EXPECT_EQ(stream.getOutputDelay(), 700);
    stream.restart(stream.getOutputDelay(), 12000);

    // 2,048 frames in, 3,000 held back: nothing comes out, and the stages after the spectral one are not called.
    for (int i = 0; i < 2; ++i)
    {
        const AlignedProcessorStream::Pull piece = stream.pull();
        EXPECT_EQ(piece.sourceFrames, 1024);
        EXPECT_EQ(piece.processedFrames, 0);
        EXPECT_TRUE(piece.output.isEmpty());
        // An empty output alone does not make a dropped block: here the chain gave no frames, so
        // there was nothing to drop.
        EXPECT_FALSE(piece.droppedWhole());
    }
    EXPECT_EQ(gain.processCount, 0);
    // The skip is counted in frames that leave the chain, not in source frames read, so the 2,048
    // frames fed in have not reduced it.
    EXPECT_EQ(stream.getFramesToSkip(), 700);

    std::int64_t skipped = 0;
    const Signal32 out = pullAll(stream, 1, skipped);
    EXPECT_EQ(skipped, 700);
    EXPECT_EQ(out.getNumFrames(), 12000);
    EXPECT_EQ(firstMismatch(out, 0, 20000), -1);
}

// A stage that keeps nothing back, with no delay, is handed on as it came: no copy.
TEST(AlignedProcessorStreamTest, WholeBlocksAreHandedOnUncut)
{
    MarkedReader source(2, 5000);
    kelm::test::GainProcessor gain;
    AlignedProcessorStream stream(source, 2, 1024, {&gain});
    stream.restart(0, 1500);
    const AlignedProcessorStream::Pull first = stream.pull();
    ASSERT_EQ(first.output.getNumFrames(), 1024);
    // 1,500 frames are one whole block and 476 of the next. The second block is processed in full
    // and cut only when handed on, so processedFrames stays at 1,024.
    const AlignedProcessorStream::Pull second = stream.pull();
    EXPECT_EQ(second.processedFrames, 1024);
    EXPECT_EQ(second.output.getNumFrames(), 476);
    EXPECT_TRUE(stream.isComplete());
    EXPECT_EQ(stream.pull().output.getNumFrames(), 0) << "nothing past the output length";
}

struct ProgressCase
{
    const char* name;
    SkippedBlockProgress skippedBlocks;
    /** Progress events for the blocks dropped whole (two of 1,024 in a delay of 2,500). */
    std::size_t skipEvents;
};

void PrintTo(const ProgressCase& c, std::ostream* out)
{
    *out << c.name;
}

class AlignedProcessorStreamProgressTest : public testing::TestWithParam<ProgressCase>
{
};

TEST_P(AlignedProcessorStreamProgressTest, BlocksDroppedWholeReportProgressOnlyWhenAskedTo)
{
    const ProgressCase c = GetParam();
    MarkedReader source(1, 10000);
    DelayingProcessor delay(2500);
    AlignedProcessorStream stream(source, 1, 1024, {&delay});
    stream.restart(stream.getOutputDelay(), 4096);
    CollectingWriter writer;
    TaskRecorder recorder;
    RenderTask task(&recorder);
    AlignedProcessorStream::RenderOptions options;
    options.skippedBlocks = c.skippedBlocks;
    ASSERT_EQ(stream.renderInto(writer, task, options), RenderEnd::completed);

    // The delay of 2,500 takes two whole blocks and 452 frames of the third, which leaves 572 to
    // write. Three full blocks bring the total to 3,644, so the last one is cut to 452 to end at
    // 4,096.
    EXPECT_EQ(writer.blockFrames, (std::vector<int>{572, 1024, 1024, 1024, 452}));
    EXPECT_EQ(firstMismatch(writer.collected, 0, 10000), -1);
    const std::vector<float> progress = recorder.progress();
    ASSERT_EQ(progress.size(), c.skipEvents + writer.blockFrames.size());
    // Progress measures written frames against the output length, so events for dropped blocks
    // stand at 0 and the first written block brings it to about 14 percent.
    for (std::size_t i = 0; i < c.skipEvents; ++i)
        EXPECT_EQ(progress[i], 0.0f);
    EXPECT_FLOAT_EQ(progress[c.skipEvents], 572.0f * 100.0f / 4096.0f);
    EXPECT_FLOAT_EQ(progress.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_P(AlignedProcessorStreamProgressTest, CancelDuringTheSkipStopsAfterThatBlockWithNothingWritten)
{
    const ProgressCase c = GetParam();
    MarkedReader source(1, 100000);
    DelayingProcessor delay(5000);
    AlignedProcessorStream stream(source, 1, 1024, {&delay});
    stream.restart(stream.getOutputDelay(), 50000);
    CollectingWriter writer;
    TaskRecorder recorder;
    RenderTask task(&recorder);
    // The task is cancelled before the render starts, yet one block is still read and dropped: the
    // flag takes effect after a block, during the skip too, whether or not progress is reported.
    task.cancel();
    AlignedProcessorStream::RenderOptions options;
    options.skippedBlocks = c.skippedBlocks;
    EXPECT_EQ(stream.renderInto(writer, task, options), RenderEnd::cancelled);

    EXPECT_EQ(source.readCount, 1);
    EXPECT_TRUE(writer.blockFrames.empty());
    EXPECT_EQ(stream.getFramesToSkip(), 5000 - 1024);
    // Reported, the dropped block is the one progress event.
    EXPECT_EQ(recorder.progress().size(), c.skippedBlocks == SkippedBlockProgress::report ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Policies, AlignedProcessorStreamProgressTest,
                         testing::Values(ProgressCase{"Silent", SkippedBlockProgress::silent, 0},
                                         ProgressCase{"Report", SkippedBlockProgress::report, 2}),
                         [](const testing::TestParamInfo<ProgressCase>& testInfo) { return testInfo.param.name; });

TEST(AlignedProcessorStreamTest, WriterThatTakesFewerFramesEndsTheRenderAfterThatBlock)
{
    MarkedReader source(1, 100000);
    kelm::test::GainProcessor gain;
    AlignedProcessorStream stream(source, 1, 1024, {&gain});
    stream.restart(0, 50000);
    CollectingWriter writer;
    // With no delay the first block goes straight to the writer. Taking fewer frames than offered
    // counts as a failure, so that block sends no progress and no second one is read.
    writer.shortWriteFrames = 10;
    TaskRecorder recorder;
    RenderTask task(&recorder);
    EXPECT_EQ(stream.renderInto(writer, task, {}), RenderEnd::writeFailed);
    EXPECT_EQ(source.readCount, 1);
    EXPECT_TRUE(recorder.progress().empty());
}

TEST(AlignedProcessorStreamTest, OutputLengthBelowOneReadsNothing)
{
    MarkedReader source(1, 1000);
    DelayingProcessor delay(100);
    AlignedProcessorStream stream(source, 1, 1024, {&delay});
    // A length of 0 makes the render complete at once, even with 100 delay frames still to skip.
    stream.restart(stream.getOutputDelay(), 0);
    CollectingWriter writer;
    TaskRecorder recorder;
    RenderTask task(&recorder);
    EXPECT_EQ(stream.renderInto(writer, task, {}), RenderEnd::completed);
    EXPECT_EQ(source.readCount, 0);
    EXPECT_TRUE(recorder.progress().empty());
}
} // namespace
} // namespace alignedprocessorstreamtest
