/*
 * Drives a RecordingWriter by hand, with no audio device and no writer thread, so each step of its
 * queue can be checked exactly. A test sets a target, appends counting blocks as an audio callback
 * would, and then calls writeQueued, replaceTarget or clearTarget itself to move the frames on.
 * The rig counts wake requests and collects error texts, while the target records the blocks that
 * reach it. Since everything runs on the test's own thread, the results don't depend on timing.
 */
#include "audio_io/RecordingWriter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace recordingwritertest
{

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::Signal32;

constexpr int batch = RecordingWriter::writerThreadMinimumFrames;
const AudioFormat monoFormat{{ChannelType::Mono}, 8000.0};

/** Keeps the size and the samples of each write; accepts at most acceptFrames of a block when set. */
class CollectingWriter final : public kelm::audio::BaseAudioWriter
{
public:
    // Stores the whole block whatever acceptFrames says; the limit changes only the returned
    // count. Samples come from channel 0 alone.
    int write(const Signal32& block) override
    {
        sizes.push_back(block.getNumFrames());
        samples.insert(samples.end(), block.getReadPointer(0), block.getReadPointer(0) + block.getNumFrames());
        return acceptFrames >= 0 ? std::min(acceptFrames, block.getNumFrames()) : block.getNumFrames();
    }

    std::vector<int> sizes;
    std::vector<float> samples;
    // Negative means every frame is accepted; 0 would refuse them all.
    int acceptFrames = -1;
};

/** Counting frames: each block continues the previous one. */
Signal32 counterBlock(int channels, int frames, float& next)
{
    Signal32 block(channels, frames, 0.0f);
    // The counter advances once per frame, not per channel, so all channels of a frame hold the
    // same value. Being a reference, it carries on into the next block: after 4096 frames from 0
    // it stands at 4096.
    for (int i = 0; i < frames; ++i, next += 1.0f)
        for (int c = 0; c < channels; ++c)
            block.getWritePointer(c)[i] = next;
    return block;
}

struct WriterRig
{
    // The lock, counter and error list are declared before the writer because its constructor
    // takes the lock and callbacks that use the other two.
    std::recursive_mutex lock;
    int wakes = 0;
    std::vector<juce::String> errors;
    RecordingWriter writer{lock, [this] { ++wakes; }, [this](const juce::String& text) { errors.push_back(text); }};

    void append(const Signal32& block)
    {
        std::lock_guard guard(lock);
        writer.append(block);
    }
};

// The audio thread's cost: it wakes the writer only once there is a batch to write, and the writer writes only then.
TEST(RecordingWriterTest, NothingIsWrittenOrWokenBelowABatchAndAClearWritesTheRestInOrder)
{
    WriterRig rig;
    auto target = std::make_shared<CollectingWriter>();
    rig.writer.replaceTarget(monoFormat, target, true, [] {});
    float next = 0.0f;
    // Ends with exactly one batch queued, which relies on batch being a multiple of 4096. A full
    // batch is still not enough: waking and writing both need more than that.
    for (int written = 0; written < batch; written += 4096)
        rig.append(counterBlock(1, 4096, next));
    EXPECT_EQ(rig.wakes, 0);
    rig.writer.writeQueued(batch);
    EXPECT_TRUE(target->sizes.empty());

    rig.append(counterBlock(1, 100, next));
    EXPECT_EQ(rig.wakes, 1);
    rig.writer.writeQueued(batch);
    EXPECT_EQ(target->sizes, std::vector<int>{batch + 100});

    // Fifty frames stay below the batch, so only the clear can bring them to the target.
    rig.append(counterBlock(1, 50, next));
    bool ranUnderLock = false;
    rig.writer.clearTarget([&] { ranUnderLock = true; });
    EXPECT_TRUE(ranUnderLock);
    EXPECT_EQ(target->sizes, (std::vector<int>{batch + 100, 50}));
    EXPECT_EQ(rig.writer.getRecordedFrames(), batch + 150);
    ASSERT_EQ(target->samples.size(), static_cast<std::size_t>(batch + 150));
    for (std::size_t i = 0; i < target->samples.size(); ++i)
        ASSERT_EQ(target->samples[i], static_cast<float>(i));
    EXPECT_EQ(rig.writer.getTarget(), nullptr);
}

TEST(RecordingWriterTest, AFullQueueOrAnotherChannelCountLosesTheBlockAndWakesTheWriter)
{
    WriterRig rig;
    auto target = std::make_shared<CollectingWriter>();
    rig.writer.replaceTarget(monoFormat, target, true, [] {});
    float next = 0.0f;
    // Two channels against a mono target: all 10 frames count as lost, and the writer is woken
    // although nothing was queued.
    rig.append(counterBlock(2, 10, next));
    EXPECT_EQ(rig.writer.getLostFrames(), 10);
    EXPECT_EQ(rig.wakes, 1);

    // The queue holds four batches at the least (32 s at 8 kHz is shorter).
    const int capacity = 4 * batch;
    // Fills the queue to its last frame, so the single frame after it is lost: 10 + 1 = 11.
    rig.append(counterBlock(1, capacity, next));
    rig.append(counterBlock(1, 1, next));
    EXPECT_EQ(rig.writer.getLostFrames(), 11);
    EXPECT_EQ(rig.writer.getRecordedFrames(), capacity);
    rig.writer.resetLostFrames();
    EXPECT_EQ(rig.writer.getLostFrames(), 0);
    rig.writer.clearTarget([] {});
}

TEST(RecordingWriterTest, WithoutATargetNothingIsQueuedOrCounted)
{
    WriterRig rig;
    float next = 0.0f;
    rig.append(counterBlock(1, 500, next));
    EXPECT_EQ(rig.writer.getRecordedFrames(), 0);
    EXPECT_EQ(rig.writer.getLostFrames(), 0);
    EXPECT_EQ(rig.wakes, 0);
}

// What the old target queued reaches it before the new one takes over, even across a channel count change.
TEST(RecordingWriterTest, ANewTargetTakesOverOnlyAfterTheOldOneGotItsQueue)
{
    WriterRig rig;
    auto first = std::make_shared<CollectingWriter>();
    auto second = std::make_shared<CollectingWriter>();
    rig.writer.replaceTarget(monoFormat, first, true, [] {});
    float next = 0.0f;
    rig.append(counterBlock(1, 300, next));
    const AudioFormat stereo{{ChannelType::Left, ChannelType::Right}, 8000.0};
    // No writeQueued call comes before this, so the swap itself must deliver the 300 mono frames.
    rig.writer.replaceTarget(stereo, second, true, [] {});
    EXPECT_EQ(first->sizes, std::vector<int>{300});
    rig.append(counterBlock(2, 40, next));
    rig.writer.clearTarget([] {});
    EXPECT_EQ(second->sizes, std::vector<int>{40});
    EXPECT_EQ(rig.writer.getLostFrames(), 0);
}

TEST(RecordingWriterTest, AShortWriteIsReported)
{
    WriterRig rig;
    auto target = std::make_shared<CollectingWriter>();
    // The target reports 10 of 20 frames, which must give one error; its wording is left open.
    target->acceptFrames = 10;
    rig.writer.replaceTarget(monoFormat, target, true, [] {});
    float next = 0.0f;
    rig.append(counterBlock(1, 20, next));
    rig.writer.clearTarget([] {});
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_FALSE(rig.errors.front().isEmpty());
}
} // namespace
} // namespace recordingwritertest
