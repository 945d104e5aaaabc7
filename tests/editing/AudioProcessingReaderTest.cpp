/*
 * Checks how AudioProcessingReader pulls blocks from a source, sends them through an optional
 * processor and serves reads of any size from a queue. MarkedReader gives each frame of each
 * channel a known sample, so a lost, repeated or shifted frame shows up in firstMismatch. Its
 * counters show when the source was touched. The processors used here apply gain, hold frames
 * back, delay them, never deliver or block at a gate, which covers filling, seeking, end of source
 * and output delay. One test reads on a second thread while a seek is stuck on a third.
 */
#include "editing/AudioProcessingReader.h"

#include "dsp/processors/AudioFormatConversion.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

namespace audioprocessingreadertest
{

using namespace kelm::audio;
using kelm::test::DelayingProcessor;
using kelm::test::GainProcessor;
using kelm::test::HoldBackProcessor;
using kelm::test::makeFormat;
using kelm::test::MarkedReader;
using kelm::test::markedSample;

namespace
{
/** Reads count frames in pieces of pieceFrames and returns them as one signal. */
Signal32 readInPieces(BaseAudioReader& reader, int channels, int count, int pieceFrames)
{
    // The last piece is shorter when pieceFrames does not divide count: 5000 frames in pieces of
    // 777 are six full pieces and one of 338.
    Signal32 all(channels, count, 0.0f);
    for (int start = 0; start < count; start += pieceFrames)
    {
        // Filled with 99 beforehand, so frames the reader claims but does not write turn up as
        // mismatches instead of passing for silence.
        Signal32 piece(channels, std::min(pieceFrames, count - start), 99.0f);
        EXPECT_EQ(reader.read(piece), piece.getNumFrames());
        all.copyFrom(start, piece);
    }
    return all;
}

/** Index of the first frame whose sample differs from the marked one (first frame = firstMark), or -1. */
int firstMismatch(const Signal32& signal, std::int64_t firstMark, std::int64_t sourceLength)
{
    // Compares exactly, without tolerance, and expects 0 from sourceLength on. Channels are
    // searched one after another, so the result is an offset into the signal for the first channel
    // that differs, not necessarily the earliest frame of all.
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int f = 0; f < signal.getNumFrames(); ++f)
        {
            const std::int64_t frame = firstMark + f;
            const float expected = frame < sourceLength ? markedSample(c, frame) : 0.0f;
            if (signal.getReadPointer(c)[f] != expected)
                return f;
        }
    return -1;
}

TEST(AudioProcessingReaderTest, PullsWholeBlocksOnlyWhenTheQueueRunsShort)
{
    auto source = std::make_shared<MarkedReader>(2, 100000);
    AudioProcessingReader reader(source, std::make_shared<GainProcessor>());
    // Source reads expected after each read of 300 frames. One block of 1024 covers 300, 600 and
    // 900 frames; the fourth read needs 1200 and fetches a second block. The input then stands at
    // 2048, while only 1200 frames have been handed out.
    const int expectedReads[] = {1, 1, 1, 2};
    for (int expected : expectedReads)
    {
        Signal32 block(2, 300);
        ASSERT_EQ(reader.read(block), 300);
        EXPECT_EQ(source->readCount, expected);
    }
    EXPECT_EQ(reader.getInputPosition(), 2048);
    EXPECT_EQ(reader.getPosition(), 1200);
}

TEST(AudioProcessingReaderTest, PlaybackReadsAllocateNothingOnceSized)
{
    for (const bool withProcessor : {false, true})
    {
        // Over 16 million frames, far beyond the 33,000 read here, so the end of the source plays
        // no part.
        auto source = std::make_shared<MarkedReader>(2, 1 << 24);
        AudioProcessingReader reader(source, withProcessor ? std::make_shared<GainProcessor>() : nullptr);
        Signal32 block(2, 300);
        // Lets the queue and the work buffers grow to their final size before the counting begins.
        for (int i = 0; i < 10; ++i)
            reader.read(block);
        kelm::test::AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            reader.read(block);
        EXPECT_EQ(counter.count(), 0u) << (withProcessor ? "with" : "without") << " processor";
    }
}

TEST(AudioProcessingReaderTest, WithoutProcessorPassesTheSourceThroughUnchanged)
{
    auto source = std::make_shared<MarkedReader>(2, 10000);
    AudioProcessingReader reader(source, nullptr);
    EXPECT_EQ(reader.getFormat(), source->getFormat());
    EXPECT_EQ(reader.getLength(), 10000);
    const Signal32 out = readInPieces(reader, 2, 5000, 777);
    EXPECT_EQ(firstMismatch(out, 0, 10000), -1);
    // Blocks of 1024 are used without a processor too: four give 4096 frames, so 5000 need a
    // fifth.
    EXPECT_EQ(source->readCount, 5);
}

TEST(AudioProcessingReaderTest, GivesAnUnconfiguredProcessorTheSourceFormat)
{
    auto source = std::make_shared<MarkedReader>(2, 1000, 48000.0);
    auto processor = std::make_shared<GainProcessor>();
    AudioProcessingReader reader(source, processor);
    // The processor comes without any formats; the reader must give it the source's on both sides,
    // here at 48000 Hz, and report the same format itself.
    EXPECT_EQ(processor->getInputFormat(), source->getFormat());
    EXPECT_EQ(processor->getOutputFormat(), source->getFormat());
    EXPECT_EQ(reader.getFormat(), source->getFormat());
}

TEST(AudioProcessingReaderTest, IdleReadsFeedSilenceWithoutTouchingTheSource)
{
    auto source = std::make_shared<MarkedReader>(1, 100000);
    AudioProcessingReader reader(source, std::make_shared<GainProcessor>());
    Signal32 block(1, 512);
    // Takes half of the first block, so 512 frames of real audio are still queued when the reader
    // turns idle.
    reader.read(block);
    const int readsBefore = source->readCount;
    const std::int64_t inputBefore = reader.getInputPosition();

    reader.setIdle(true);
    for (int i = 0; i < 4; ++i)
    {
        Signal32 idleBlock(1, 1024, 99.0f);
        ASSERT_EQ(reader.read(idleBlock), 1024);
        // Silence is expected from the first idle read on, so the audio left in the queue must not
        // sound either.
        EXPECT_EQ(idleBlock.getChannelMaxima()[0], 0.0f);
        EXPECT_EQ(idleBlock.getChannelMinima()[0], 0.0f);
    }
    EXPECT_EQ(source->readCount, readsBefore);
    // The input position moves on by 4096 frames although the source was not read: idle time
    // counts as silence that was fed in.
    EXPECT_EQ(reader.getInputPosition(), inputBefore + 4 * 1024);
}

TEST(AudioProcessingReaderTest, SetPositionEmptiesTheQueueAndStartsAfresh)
{
    auto source = std::make_shared<MarkedReader>(2, 100000);
    AudioProcessingReader reader(source, std::make_shared<GainProcessor>());
    Signal32 block(2, 100);
    // Leaves 924 frames of the first block in the queue, which must not be heard after the seek.
    reader.read(block);
    ASSERT_TRUE(reader.setPosition(50000));
    EXPECT_EQ(reader.getPosition(), 50000);
    // Without delay skipping the source is placed on exactly the requested frame.
    EXPECT_EQ(source->positions.back(), 50000);
    const Signal32 out = readInPieces(reader, 2, 3000, 1000);
    EXPECT_EQ(firstMismatch(out, 50000, 100000), -1);
}

/** A processor call that a seek makes: a chain's reset, or its query of the output delay, waits there for a
    member whose lock another thread holds. */
enum class GatedCall
{
    reset,
    latency,
};

/** Passes audio through; the gated call, made on the gated thread, waits until the test opens the gate. */
class GatedProcessor : public GainProcessor
{
public:
    explicit GatedProcessor(GatedCall call) : gated(call) {}

    void reset() override
    {
        if (gated == GatedCall::reset)
            waitAtGate();
    }

    LatencyInfo getLatencyInfo() override
    {
        if (gated == GatedCall::latency)
            waitAtGate();
        // The answer itself is the ordinary one; only its arrival is held up.
        return GainProcessor::getLatencyInfo();
    }

    // Called on the thread that is about to seek, so that the same calls from other threads run
    // through without waiting.
    void gateThisThread()
    {
        std::lock_guard guard(gateLock);
        gatedThread = std::this_thread::get_id();
    }

    void waitForGatedCall()
    {
        std::unique_lock guard(gateLock);
        // The flag stays set once a gated call has arrived, so this returns at once even if the
        // call came first.
        changed.wait(guard, [&] { return waiting; });
    }

    void openGate()
    {
        {
            std::lock_guard guard(gateLock);
            open = true;
        }
        // Notified after the lock is released, so the woken thread can take it straight away. The
        // gate stays open, and later gated calls pass.
        changed.notify_all();
    }

private:
    void waitAtGate()
    {
        std::unique_lock guard(gateLock);
        // The test reads on its own thread before the seek and on a device thread during it;
        // neither may stop here.
        if (std::this_thread::get_id() != gatedThread)
            return;
        // Announces the arrival before waiting. The wait then gives the lock back, without which
        // openGate could never set the flag.
        waiting = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }

    const GatedCall gated;
    std::mutex gateLock;
    std::condition_variable changed;
    // A default id matches no running thread, so no call waits until gateThisThread has been used.
    std::thread::id gatedThread;
    bool waiting = false;
    bool open = false;
};

// A seek from the message thread resets the chain and asks it for its output delay; a call that waits there must
// not keep the reading (device) thread waiting for the reader: its reads give silence meanwhile, and the new
// position's audio after.
TEST(AudioProcessingReaderTest, ReadsGoOnWhileASeekWaitsInTheProcessor)
{
    for (const auto call : {GatedCall::reset, GatedCall::latency})
    {
        SCOPED_TRACE(call == GatedCall::reset ? "waiting in the reset" : "waiting for the output delay");
        auto source = std::make_shared<MarkedReader>(2, 100000);
        auto processor = std::make_shared<GatedProcessor>(call);
        AudioProcessingReader reader(source, processor);
        // These two settings make a seek reach both gated calls: the reset, and the query of the
        // output delay that has to be skipped.
        reader.setAlwaysReset();
        reader.setDelayHandling(AudioProcessingReader::DelayHandling::SkipOutputDelay);
        Signal32 block(2, 100);
        reader.read(block);

        std::thread seeking(
            [&]
            {
                processor->gateThisThread();
                reader.setPosition(50000);
            });
        // From here on the seek is known to be stuck inside the processor, so the device read
        // really happens during it.
        processor->waitForGatedCall();
        auto device = std::async(std::launch::async,
                                 [&]
                                 {
                                     Signal32 piece(2, 256, 99.0f);
                                     bool silent = reader.read(piece) == 256;
                                     for (int c = 0; c < 2; ++c)
                                         for (int f = 0; f < 256; ++f)
                                             silent = silent && piece.getReadPointer(c)[f] == 0.0f;
                                     return silent;
                                 });
        // Unbounded before: the read waited for the whole of the seek's wait.
        const bool returned = device.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Opened and joined before the assertion. A failed ASSERT returns at once, and leaving
        // with the thread still joinable would end the process, while a closed gate would keep
        // both threads waiting.
        processor->openGate();
        seeking.join();
        ASSERT_TRUE(returned) << "the read waited for the seek";
        EXPECT_TRUE(device.get()) << "a read during the seek gives silence";
        // The 256 silent frames given out during the seek do not count towards the new position.
        EXPECT_EQ(reader.getPosition(), 50000);
        const Signal32 out = readInPieces(reader, 2, 3000, 1000);
        EXPECT_EQ(firstMismatch(out, 50000, 100000), -1);
    }
}

TEST(AudioProcessingReaderTest, ConverterScalesLengthAndPosition)
{
    auto source = std::make_shared<MarkedReader>(1, 48000, 48000.0);
    auto converter = std::make_shared<AudioFormatConversion>();
    ASSERT_TRUE(converter->setFormats(makeFormat(1, 48000.0), makeFormat(1, 44100.0)));
    AudioProcessingReader reader(source, converter);
    EXPECT_EQ(reader.getFormat().sampleRate, 44100.0);
    // One second of audio: 48000 source frames become 44100 output frames. The length is given in
    // output frames, but the position after reading them all is 48000, which counts in frames of
    // the source.
    EXPECT_EQ(reader.getLength(), 44100);
    readInPieces(reader, 1, 44100, 4410);
    EXPECT_EQ(reader.getPosition(), 48000);
}

// A decoder's short read at the end of its file used to leave the previous block's samples in the tail of the
// input block, which then went through the processor as audio.
TEST(AudioProcessingReaderTest, ShortSourceReadsContinueAsSilence)
{
    auto source = std::make_shared<MarkedReader>(2, 1500, 44100.0, MarkedReader::PastEnd::ShortRead);
    AudioProcessingReader reader(source, std::make_shared<GainProcessor>());
    const Signal32 out = readInPieces(reader, 2, 4000, 1000);
    EXPECT_EQ(firstMismatch(out, 0, 1500), -1);
    // The second block gets only 476 real frames, 1500 less 1024. The rest must be cleared to
    // silence, and the input position counts the real frames alone.
    EXPECT_EQ(reader.getInputPosition(), 1500);
}

TEST(AudioProcessingReaderTest, ProcessorThatReturnsFewerFramesAtFirstStillFillsEveryRead)
{
    auto source = std::make_shared<MarkedReader>(1, 20000);
    // The processor keeps back its first frames, so one input block may yield too little. The
    // reader must go on feeding it until the read is full, and no frame may be lost on the way.
    AudioProcessingReader reader(source, std::make_shared<HoldBackProcessor>(3000));
    const Signal32 out = readInPieces(reader, 1, 20000, 512);
    EXPECT_EQ(firstMismatch(out, 0, 20000), -1);
}

struct DelayCase
{
    int delayFrames;
    std::int64_t position;
};

void PrintTo(const DelayCase& c, std::ostream* os)
{
    *os << "Delay" << c.delayFrames << "At" << c.position;
}

class AudioProcessingReaderDelayTest : public testing::TestWithParam<DelayCase>
{
};

TEST_P(AudioProcessingReaderDelayTest, SkippingTheOutputDelayAlignsOutputWithSource)
{
    const DelayCase c = GetParam();
    auto source = std::make_shared<MarkedReader>(2, 30000, 44100.0, MarkedReader::PastEnd::ShortRead);
    AudioProcessingReader reader(source, std::make_shared<DelayingProcessor>(c.delayFrames));
    reader.setDelayHandling(AudioProcessingReader::DelayHandling::SkipOutputDelay);
    reader.setPosition(c.position);
    // Reads exactly to the end of the source, for example 28766 frames from position 1234. The
    // last of them are still inside the delaying processor when the source runs out, so the reader
    // must push them out with silence.
    const int frames = static_cast<int>(30000 - c.position);
    const Signal32 out = readInPieces(reader, 2, frames, 4096);
    EXPECT_EQ(firstMismatch(out, c.position, 30000), -1);
    // The skipped delay must not show in the position, which ends on the source length for every
    // case.
    EXPECT_EQ(reader.getPosition(), 30000);
}

// Delays of none, less than one block, exactly one block of 1024 and nearly five blocks, from the
// start and from inside the source.
INSTANTIATE_TEST_SUITE_P(
    Delays, AudioProcessingReaderDelayTest,
    testing::Values(DelayCase{0, 0}, DelayCase{100, 0}, DelayCase{1024, 5000}, DelayCase{5000, 1234}),
    [](const testing::TestParamInfo<DelayCase>& testInfo)
    { return "Delay" + std::to_string(testInfo.param.delayFrames) + "At" + std::to_string(testInfo.param.position); });

TEST(AudioProcessingReaderTest, KeepsTheOutputDelayByDefault)
{
    auto source = std::make_shared<MarkedReader>(1, 10000);
    AudioProcessingReader reader(source, std::make_shared<DelayingProcessor>(300));
    const Signal32 out = readInPieces(reader, 1, 1000, 1000);
    // Frames 0 to 299 are the silence of the delay, and frame 300 holds the first source sample.
    EXPECT_EQ(out.getReadPointer(0)[299], 0.0f);
    EXPECT_EQ(out.getReadPointer(0)[300], markedSample(0, 0));
}

// A processor that never delivers would otherwise keep the reading thread in the loop for ever.
TEST(AudioProcessingReaderTest, ProcessorThatNeverDeliversGivesSilenceInsteadOfHanging)
{
    // Over a billion frames, so the reader has to give up by a limit of its own and not because
    // the source has ended.
    auto source = std::make_shared<MarkedReader>(1, 1 << 30);
    AudioProcessingReader reader(source, std::make_shared<kelm::test::SilentProcessor>());
    Signal32 block(1, 256, 99.0f);
    ASSERT_EQ(reader.read(block), 256);
    EXPECT_EQ(block.getChannelMaxima()[0], 0.0f);
    EXPECT_EQ(block.getChannelMinima()[0], 0.0f);
}

TEST(AudioProcessingReaderTest, BlockWithMoreChannelsThanTheOutputGetsSilentExtraRows)
{
    auto source = std::make_shared<MarkedReader>(1, 10000);
    AudioProcessingReader reader(source, std::make_shared<GainProcessor>());
    Signal32 block(2, 500, 99.0f);
    ASSERT_EQ(reader.read(block), 500);
    EXPECT_EQ(block.getReadPointer(0)[10], markedSample(0, 10));
    // The output has one channel. The second row held 99 and must be overwritten with silence, not
    // left as it was.
    EXPECT_EQ(block.getChannelMaxima()[1], 0.0f);
}
} // namespace
} // namespace audioprocessingreadertest
