/*
 * Checks a task that copies audio from a reader to a writer, converting it when the target format
 * differs from the source's. Each test builds a source in memory, adds a recorder as listener
 * before calling execute(), and then inspects two records: the events the recorder took and the
 * blocks the writer collected. The listener has to be added first, because progress and the end of
 * the copy are reported while execute() runs. Between them the tests cover a plain copy, a rate
 * conversion, an empty source and two ways a copy aborts.
 */
#include "editing/CopyAudioTask.h"

#include "tests/editing/EditingTestSupport.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace copyaudiotasktest
{

using namespace kelm;
using namespace kelm::audio;
using editing::CopyAudioTask;
using test::CollectingWriter;
using test::SignalReader;
using test::TaskRecorder;

TEST(CopyAudioTaskTest, EqualFormatsPassTheBlocksUnchanged)
{
    const Signal32 audio = test::makeGaussianNoise(2, 100000, 0.3, 11);
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    CopyAudioTask task("Stretching Clip", std::make_shared<SignalReader>(audio, 44100.0), writer,
                       test::makeFormat(2, 44100.0));
    task.addListener(&recorder);
    EXPECT_EQ(task.getConverter(), nullptr);
    task.execute();
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    EXPECT_EQ(recorder.events.front().text, "Stretching Clip");
    // 100000 frames do not fill two blocks of 65536, so the second write carries only the
    // remaining 34464 frames, without padding.
    EXPECT_EQ(writer->blockFrames, (std::vector<int>{65536, 100000 - 65536}));
    // Where the copy stands before each block, as the reverse task reports it.
    EXPECT_EQ(recorder.progress(), (std::vector<float>{0.0f, 65.536f}));
    // The tolerance is zero because with no converter the samples must arrive bit for bit.
    EXPECT_EQ(test::maxAbsDifference(writer->collected, audio), 0.0);
    EXPECT_EQ(writer->collected.getNumFrames(), 100000);
}

TEST(CopyAudioTaskTest, RateConversionKeepsLengthAndTimingWithTheTailFlushed)
{
    Signal32 audio(2, 100000);
    audio.fill(0.0f);
    // A single impulse in silence makes a time shift measurable: its peak must land at the same
    // moment at the new rate.
    audio.getWritePointer(0)[50000] = 1.0f;
    audio.getWritePointer(1)[50000] = 1.0f;
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    CopyAudioTask task("copy", std::make_shared<SignalReader>(audio, 44100.0), writer, test::makeFormat(2, 48000.0));
    task.addListener(&recorder);
    const auto* converter = task.getConverter();
    ASSERT_NE(converter, nullptr);
    for (const auto& [index, value] : {std::pair{1, 20.0f}, {2, 99.0f}, {3, 1024.0f}, {4, 1.0f}})
        EXPECT_EQ(converter->getParameterValue(index), value) << index;
    task.execute();
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();

    // 100000 * 48000 / 44100 = 108843.54, rounded to 108844. A converter whose tail was not
    // flushed would leave the copy short of this.
    ASSERT_EQ(writer->collected.getNumFrames(), 108844);
    for (int c = 0; c < 2; ++c)
    {
        const float* row = writer->collected.getReadPointer(c);
        const auto peak = std::max_element(row, row + 108844) - row;
        // Frame 50000 maps to 50000 * 48000 / 44100 = 54421.77, so the peak may sit on either
        // neighbouring frame.
        EXPECT_NEAR(static_cast<double>(peak), 54422.0, 1.0) << c;
    }
}

TEST(CopyAudioTaskTest, EmptySourceCompletesAtOnce)
{
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    CopyAudioTask task("copy", std::make_shared<SignalReader>(Signal32(2, 0), 44100.0), writer,
                       test::makeFormat(2, 48000.0));
    task.addListener(&recorder);
    task.execute();
    EXPECT_TRUE(recorder.completed());
    // Although the rates differ here, no block is announced or written, not even a converter tail.
    EXPECT_TRUE(recorder.progress().empty());
    EXPECT_TRUE(writer->blockFrames.empty());
}

TEST(CopyAudioTaskTest, DestinationTakingFewerFramesAbortsTheCopy)
{
    auto writer = std::make_shared<CollectingWriter>();
    writer->shortWriteFrames = 1000;
    TaskRecorder recorder;
    CopyAudioTask task("copy", std::make_shared<SignalReader>(test::makeGaussianNoise(2, 100000, 0.3, 5), 44100.0),
                       writer, test::makeFormat(2, 44100.0));
    task.addListener(&recorder);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Error occurred while encoding audio.");
    // The source would fill two blocks, so a single recorded write shows that the copy stopped at
    // the first short one.
    EXPECT_EQ(writer->blockFrames.size(), 1u);
}

TEST(CopyAudioTaskTest, TargetRateTheConverterRefusesAbortsTheCopy)
{
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    // The rate of 0 does not fail at construction; the refusal surfaces as an abort from
    // execute(), before anything is written.
    CopyAudioTask task("copy", std::make_shared<SignalReader>(test::makeGaussianNoise(2, 1000, 0.3, 5), 44100.0),
                       writer, test::makeFormat(2, 0.0));
    task.addListener(&recorder);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Error occurred while encoding audio.");
    EXPECT_TRUE(writer->blockFrames.empty());
}
} // namespace copyaudiotasktest
