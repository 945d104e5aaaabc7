#include "audio_io/AudioIO.h"

#include "editing/TemporaryAudio.h"
#include "editing/TemporarySegmentManager.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kelm::test::recordingtest
{
namespace
{
using namespace std::chrono_literals;
constexpr int callbackFrames = 256;

/** Keeps every frame written, the size and thread of each write, and whether two writes ever overlapped (across
    all instances: one target per recording, but the check is that nobody writes at once). */
class MemoryWriter final : public audio::BaseAudioWriter
{
public:
    explicit MemoryWriter(std::chrono::milliseconds pause = 0ms) : sleepPerWrite(pause) {}

    int write(const audio::Signal32& block) override
    {
        if (active.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::sleep_for(sleepPerWrite);
        {
            std::lock_guard lock(mutex);
            sizes.push_back(block.getNumFrames());
            channelCounts.push_back(block.getNumChannels());
            threads.push_back(std::this_thread::get_id());
            left.insert(left.end(), block.getReadPointer(0), block.getReadPointer(0) + block.getNumFrames());
        }
        framesWritten += block.getNumFrames();
        active.fetch_sub(1);
        return block.getNumFrames();
    }

    std::int64_t totalFrames()
    {
        std::lock_guard lock(mutex);
        return static_cast<std::int64_t>(left.size());
    }
    /** True when the written samples count up by one from the first (modulo wrap, when given). */
    bool isContiguousCounter(float wrap = 0.0f)
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 1; i < left.size(); ++i)
            if (left[i] != left[i - 1] + 1.0f && !(wrap > 0.0f && left[i] == 0.0f && left[i - 1] == wrap - 1.0f))
                return false;
        return true;
    }
    bool waitForWrites(std::size_t count, std::chrono::milliseconds limit = 5000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            {
                std::lock_guard lock(mutex);
                if (sizes.size() >= count)
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static inline std::atomic<int> active{0};
    static inline std::atomic<std::int64_t> framesWritten{0}; ///< by every instance
    static inline std::atomic<bool> overlapped{false};
    std::mutex mutex;
    std::vector<int> sizes;
    std::vector<int> channelCounts;
    std::vector<std::thread::id> threads;
    std::vector<float> left;

private:
    std::chrono::milliseconds sleepPerWrite;
};

class StateListener final : public AudioIO::Listener
{
public:
    void recordingStateChanged(std::shared_ptr<audio::BaseAudioWriter>, int state) override
    {
        std::lock_guard lock(mutex);
        states.push_back(state);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<int> states;
    std::vector<std::thread::id> threads;
    std::mutex mutex;
};

class RecordingTest : public VirtualDeviceTest
{
protected:
    AudioIO& createCounting(double rate = 44100.0)
    {
        AudioIO& audio = createAudioIO();
        device->setInputSignal(0, VirtualInputSignal::counter());
        device->setInputSignal(1, VirtualInputSignal::counter());
        writer = std::make_shared<MemoryWriter>();
        EXPECT_TRUE(audio.setRecordingTarget(stereoFormat(rate), writer));
        return audio;
    }

    std::shared_ptr<MemoryWriter> writer;
};

TEST_F(RecordingTest, NothingIsWrittenUntilMoreThanTheBatchWaitsAndClearingWritesTheRestAsOneBlock)
{
    AudioIO& audio = createCounting();
    audio.startRecording();
    ASSERT_EQ(device->step(65536 / callbackFrames), 65536 / callbackFrames);
    EXPECT_FALSE(writer->waitForWrites(1, 200ms));
    ASSERT_EQ(device->step(1), 1);
    ASSERT_TRUE(writer->waitForWrites(1));
    ASSERT_EQ(device->step(10), 10);
    const auto writerThread = writer->threads.front();
    audio.clearRecordingTarget();
    ASSERT_EQ(writer->sizes.size(), 2u);
    EXPECT_GT(writer->sizes[0], 65536);
    EXPECT_EQ(writer->sizes[1], 65536 + 11 * callbackFrames - writer->sizes[0]);
    EXPECT_NE(writerThread, std::this_thread::get_id());
    EXPECT_EQ(writer->threads[1], std::this_thread::get_id());
    EXPECT_EQ(writer->totalFrames(), audio.getRecordedLength());
    EXPECT_TRUE(writer->isContiguousCounter());
    EXPECT_EQ(audio.getLostRecordedFrames(), 0);
    EXPECT_EQ(audio.getInputFormat().getNumChannels(), 0);
}

// The callback only copies into the ring and signals the writer thread, also while the writer drains the queue.
TEST_F(RecordingTest, RecordingAllocatesNothingOnTheAudioThread)
{
    AudioIO& audio = createCounting();
    audio.startRecording();
    device->step(10);
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        ASSERT_EQ(device->step(2000), 2000);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    audio.clearRecordingTarget();
    EXPECT_EQ(writer->totalFrames(), 2010 * callbackFrames);
    EXPECT_TRUE(writer->isContiguousCounter());
}

// The recorder's road: ten seconds into a temporary region read back as the device delivered them.
TEST_F(RecordingTest, TenSecondsRecordedIntoATemporaryRegionReadBackAsTheInput)
{
    AudioIO& audio = createAudioIO();
    device->setInputSignal(0, VirtualInputSignal::counter());
    device->setInputSignal(1, VirtualInputSignal::callable([](std::int64_t frame, double) { return -1.0f * frame; }));
    auto store = std::make_shared<audio::TemporarySegmentManager>();
    auto region = store->createTemporaryAudio(store);
    ASSERT_NE(region, nullptr);
    region->setFormat(stereoFormat(44100.0));
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), region->createAudioWriter()));
    audio.startRecording();
    const int callbacks = 10 * 44100 / callbackFrames + 1;
    ASSERT_EQ(device->step(callbacks), callbacks);
    audio.stopRecording();
    audio.clearRecordingTarget();
    ASSERT_TRUE(region->flush());
    const std::int64_t frames = std::int64_t{callbacks} * callbackFrames;
    ASSERT_EQ(region->getLength(), frames);
    auto reader = region->createAudioReader();
    audio::Signal32 block(2, static_cast<int>(frames));
    ASSERT_EQ(reader->read(block), frames);
    const float first = block.getReadPointer(0)[0];
    for (int i = 0; i < block.getNumFrames(); ++i)
    {
        ASSERT_EQ(block.getReadPointer(0)[i], first + static_cast<float>(i)) << i;
        ASSERT_EQ(block.getReadPointer(1)[i], -block.getReadPointer(0)[i]) << i;
    }
}

TEST_F(RecordingTest, AnEmptyTargetQueuesAndCountsNothingWhileInputAnalyzersAreFed)
{
    AudioIO& audio = createAudioIO();
    CountingAnalyzer input;
    audio.addAnalyzer(false, &input);
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    audio.startRecording();
    device->step(4);
    EXPECT_EQ(audio.getRecordedLength(), 0);
    EXPECT_EQ(input.getQueuedFrames(), 4 * callbackFrames);
    audio.removeAnalyzer(&input);
}

TEST_F(RecordingTest, PlaybackStartedMidTakeLosesNothing)
{
    AudioIO& audio = createCounting();
    ASSERT_TRUE(audio.setSource(std::make_shared<RampSource>(stereoFormat(44100.0))));
    audio.startRecording();
    device->step(100);
    audio.play(0, {}, false);
    device->step(100);
    audio.clearRecordingTarget();
    EXPECT_EQ(writer->totalFrames(), 200 * callbackFrames);
    EXPECT_TRUE(writer->isContiguousCounter());
}

// A new format flushes what the old one queued to its target first: no write mixes channel counts.
TEST_F(RecordingTest, AChannelCountChangeWritesTheQueuedFramesBeforeTheNewOnes)
{
    AudioIO& audio = createCounting();
    audio.startRecording();
    device->step(10);
    ASSERT_TRUE(audio.setRecordingTarget(monoFormat(44100.0), writer));
    device->step(5);
    audio.clearRecordingTarget();
    ASSERT_EQ(writer->sizes, (std::vector<int>{10 * callbackFrames, 5 * callbackFrames}));
    EXPECT_EQ(writer->channelCounts, (std::vector<int>{2, 1}));
}

// Eight times real time against a target that takes 200 ms a write: none lost or doubled, order kept. Whether the
// writer thread keeps up in real time depends on the machine's load and is measured in bench/
// (BM_SlowTargetAtEightTimesRealTime); here the device waits whenever the writer is half a record queue behind, as if
// it got its share of the processor, which on an idle machine never happens.
TEST_F(RecordingTest, ASlowTargetLosesNothingAtEightTimesRealTime)
{
    AudioIO& audio = createAudioIO();
    device->setInputSignal(0, VirtualInputSignal::counter());
    device->setInputSignal(1, VirtualInputSignal::counter());
    device->setTimed(8.0);
    auto slow = std::make_shared<MemoryWriter>(200ms);
    constexpr std::int64_t halfTheQueueFrames = 16 * 48000;
    device->setReadyForCallback([&audio, slow]
                                { return audio.getRecordedLength() - slow->totalFrames() <= halfTheQueueFrames; });
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(48000.0), slow));
    audio.startRecording();
    // Twice the record queue: its ring wraps.
    const std::int64_t wanted = 64 * 48000;
    // A hang, not a slow machine: the watchdog's limit is 300 s a test.
    const auto end = std::chrono::steady_clock::now() + 240s;
    while (audio.getRecordedLength() < wanted && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    audio.stopRecording();
    const std::int64_t recorded = audio.getRecordedLength();
    audio.clearRecordingTarget();
    EXPECT_GE(recorded, wanted);
    EXPECT_EQ(audio.getLostRecordedFrames(), 0);
    EXPECT_EQ(slow->totalFrames(), recorded);
    EXPECT_TRUE(slow->isContiguousCounter());
    EXPECT_FALSE(MemoryWriter::overlapped.load());
}

/** Keeps what it is given, but its first write waits until released: a disk that stalls. */
class StallingWriter final : public audio::BaseAudioWriter
{
public:
    int write(const audio::Signal32& block) override
    {
        if (!writing.exchange(true))
            entered.set_value();
        stalled.wait();
        frames += block.getNumFrames();
        const float* row = block.getReadPointer(0);
        for (int i = 1; i < block.getNumFrames(); ++i)
            if (row[i] != row[i - 1] + 1.0f)
                ++breaks;
        return block.getNumFrames();
    }

    std::shared_future<void> stalled;
    /** Set when the first write begins: the writer thread has taken its batch and now waits. */
    std::promise<void> entered;
    std::atomic<bool> writing{false};
    std::atomic<std::int64_t> frames{0};
    /** Places inside one written block where the counter does not go on by one. */
    std::atomic<int> breaks{0};
};

// A writer that falls more than the queue's 32 s behind loses frames: counted, never a block written out of
// order; the rest of the backlog is written once the disk comes back, taken from the queue in chunks.
TEST_F(RecordingTest, AStalledTargetLosesWhatTheQueueCannotHoldAndCountsIt)
{
    AudioIO& audio = createAudioIO();
    device->setInputSignal(0, VirtualInputSignal::counter());
    std::promise<void> release;
    auto target = std::make_shared<StallingWriter>();
    target->stalled = release.get_future().share();
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), target));
    audio.startRecording();
    // Two seconds wake the writer thread; how much it takes before its write stalls depends on when it runs, so
    // the queue is filled only once it waits.
    constexpr int wakingCallbacks = 2 * 44100 / callbackFrames;
    ASSERT_EQ(device->step(wakingCallbacks), wakingCallbacks);
    ASSERT_EQ(target->entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    constexpr int fillingCallbacks = 36 * 44100 / callbackFrames;
    ASSERT_EQ(device->step(fillingCallbacks), fillingCallbacks);
    constexpr int callbacks = wakingCallbacks + fillingCallbacks;
    const std::int64_t lost = audio.getLostRecordedFrames();
    EXPECT_GT(lost, 3 * 44100);
    release.set_value();
    audio.clearRecordingTarget();
    EXPECT_EQ(target->frames.load() + lost, std::int64_t{callbacks} * callbackFrames);
    EXPECT_EQ(target->frames.load(), audio.getRecordedLength());
    // One break per write at most: the writer thread's first batch ends where the frames were lost.
    EXPECT_LE(target->breaks.load(), 1);
    audio.resetLostRecordedFrames();
    EXPECT_EQ(audio.getLostRecordedFrames(), 0);
}

// Each swap of the target flushes the old one on the message thread, as a clear does, just as the writer thread
// takes its batch.
TEST_F(RecordingTest, ClearsRacingTheWriterThreadNeverWriteAtOnce)
{
    AudioIO& audio = createAudioIO();
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), nullptr));
    audio.startRecording();
    constexpr int counterWrap = 1 << 20;
    // A feeder of our own as the audio thread, as fast as it goes: the stepped device never calls back itself.
    // Before each block it lets the writer thread come within two batches of the recorded frames, as real time
    // would, so that a starved writer on a loaded machine loses nothing.
    MemoryWriter::framesWritten = 0;
    std::atomic<bool> feeding{true};
    std::thread feeder(
        [&]
        {
            juce::AudioBuffer<float> input(2, callbackFrames), output(2, callbackFrames);
            for (std::int64_t frame = 0; feeding.load(); frame += callbackFrames)
            {
                const auto giveUp = std::chrono::steady_clock::now() + 60s;
                while (feeding.load() &&
                       audio.getRecordedLength() - MemoryWriter::framesWritten.load() >
                           2 * RecordingWriter::writerThreadMinimumFrames &&
                       std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(200us);
                for (int i = 0; i < callbackFrames; ++i)
                    input.setSample(0, i, static_cast<float>((frame + i) % counterWrap));
                audio.audioDeviceIOCallback(input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2,
                                            callbackFrames);
                std::this_thread::sleep_for(20us);
            }
        });
    std::vector<std::shared_ptr<MemoryWriter>> targets;
    std::int64_t fromWriterThread = 0;
    // Forty of the takes grow past the writer thread's batch and meet it as it takes the batch: the thread
    // sanitizer judges their order by the locks, not by how often they collide, and each such take feeds 65,536
    // frames, so more of them only lengthened the test (beside load under that sanitizer, 400 takes took minutes).
    for (int i = 0; i < 160; ++i)
    {
        targets.push_back(std::make_shared<MemoryWriter>());
        ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(44100.0), targets.back()));
        const std::int64_t begin = audio.getRecordedLength();
        const auto end = std::chrono::steady_clock::now() + 2s;
        // Every fourth take grows past the writer thread's batch; the others are cleared while it may still write.
        const std::int64_t wanted = i % 4 == 0 ? 65536 + i % 8 * callbackFrames : i % 5 * callbackFrames;
        while (audio.getRecordedLength() - begin <= wanted && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    feeding.store(false);
    feeder.join();
    audio.clearRecordingTarget();
    std::int64_t written = 0;
    for (auto& target : targets)
    {
        written += target->totalFrames();
        ASSERT_TRUE(target->isContiguousCounter(static_cast<float>(counterWrap)));
        for (const auto& thread : target->threads)
            fromWriterThread += thread != std::this_thread::get_id() ? 1 : 0;
    }
    EXPECT_FALSE(MemoryWriter::overlapped.load());
    EXPECT_EQ(written, audio.getRecordedLength());
    EXPECT_EQ(audio.getLostRecordedFrames(), 0);
    EXPECT_GT(fromWriterThread, 0);
}

struct AutomatonRow
{
    const char* name;
    AudioIO::TimerRecordSettings settings;
    float inputLevel; ///< a constant on both inputs
    int blocks;
    int startBlock; ///< the block after which the state is Recording; 0: at once; -1: never
    int stopBlock;  ///< the block after which it is NotRecording again; -1: never
    std::int64_t recordedFrames;
};

class AutomatonTest : public VirtualDeviceTest, public ::testing::WithParamInterface<AutomatonRow>
{
};

// 48 kHz in blocks of 512 frames: boundaries fall on the exact frame counts.
TEST_P(AutomatonTest, StartsAndStopsOnTheExpectedBlock)
{
    const AutomatonRow& row = GetParam();
    AudioIO& audio = createAudioIO();
    device->setInputSignal(0, VirtualInputSignal::callable([&row](std::int64_t, double) { return row.inputLevel; }));
    device->setInputSignal(1, VirtualInputSignal::callable([&row](std::int64_t, double) { return row.inputLevel; }));
    audio.getDeviceSetup().bufferSize = 512;
    auto target = std::make_shared<MemoryWriter>();
    ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(48000.0), target));
    // The stepping thread runs the device far faster than real time, and the take is longer than the record queue:
    // each block waits until the writer thread has taken all but its last batch, as real time would let it, so
    // nothing is lost however the machine schedules the two threads.
    device->setReadyForCallback(
        [&audio, target] {
            return audio.getRecordedLength() - target->totalFrames() <= 2 * RecordingWriter::writerThreadMinimumFrames;
        });
    StateListener listener;
    audio.addListener(&listener);
    audio.setTimerRecordSettings(row.settings);
    audio.startTimerRecording();
    int started = audio.getRecordingState() == AudioIO::Recording ? 0 : -1;
    int stopped = -1;
    int stepped = 0;
    // The device's own thread, as in the application: the automaton's changes are told there, not on the message
    // thread that armed it.
    std::thread::id audioThread;
    std::thread stepping(
        [&]
        {
            audioThread = std::this_thread::get_id();
            for (int block = 1; block <= row.blocks; ++block)
            {
                stepped += device->step(1);
                const int state = audio.getRecordingState();
                if (started < 0 && state == AudioIO::Recording)
                    started = block;
                if (started >= 0 && stopped < 0 && state == AudioIO::NotRecording)
                    stopped = block;
            }
        });
    stepping.join();
    ASSERT_EQ(stepped, row.blocks);
    EXPECT_EQ(started, row.startBlock);
    EXPECT_EQ(stopped, row.stopBlock);
    audio.clearRecordingTarget();
    EXPECT_EQ(target->totalFrames(), row.recordedFrames);
    EXPECT_EQ(audio.getLostRecordedFrames(), 0);
    const std::size_t changes = 1 + (row.startBlock > 0 ? 1 : 0) + (row.stopBlock > 0 ? 1 : 0);
    ASSERT_EQ(listener.states.size(), changes);
    // The arming change on the message thread, every later one on the stepping thread.
    EXPECT_EQ(listener.threads.front(), std::this_thread::get_id());
    for (std::size_t i = 1; i < changes; ++i)
        EXPECT_EQ(listener.threads[i], audioThread) << i;
    audio.removeListener(&listener);
}

AudioIO::TimerRecordSettings timerSettings(int startMode, int stopMode, float threshold = -48.0f)
{
    AudioIO::TimerRecordSettings s;
    s.startMode = startMode;
    s.stopMode = stopMode;
    s.stopTime = 60;
    s.silenceThreshold = threshold;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    AudioIO, AutomatonTest,
    ::testing::Values(AutomatonRow{"DelayThenTime", timerSettings(AudioIO::StartAfterDelay, AudioIO::StopAfterTime),
                                   0.0f, 6600, 938, 6563, 2880000},
                      AutomatonRow{"SilenceOnZeros", timerSettings(AudioIO::StartImmediately, AudioIO::StopOnSilence),
                                   0.0f, 500, 0, 469, 469 * 512},
                      AutomatonRow{"FullScaleIsNotSignalAtZeroDecibels",
                                   timerSettings(AudioIO::StartOnSignal, AudioIO::StopByButton, 0.0f), 1.0f, 100, -1,
                                   -1, 0},
                      AutomatonRow{"FullScaleIsNotSilenceAtZeroDecibels",
                                   timerSettings(AudioIO::StartImmediately, AudioIO::StopOnSilence, 0.0f), 1.0f, 600, 0,
                                   -1, 600 * 512},
                      AutomatonRow{"SignalStartsInTheFirstBlock",
                                   timerSettings(AudioIO::StartOnSignal, AudioIO::StopByButton), 0.5f, 10, 1, -1,
                                   9 * 512}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(RecordingTest, StoppingWhileWaitingForTheStartReturnsToNotRecording)
{
    AudioIO& audio = createCounting(48000.0);
    StateListener listener;
    audio.addListener(&listener);
    auto settings = audio.getTimerRecordSettings();
    settings.startMode = AudioIO::StartAfterDelay;
    audio.setTimerRecordSettings(settings);
    audio.startTimerRecording();
    EXPECT_EQ(audio.getRecordingState(), AudioIO::WaitingForStart);
    audio.stopRecording();
    audio.stopRecording();
    EXPECT_EQ(audio.getRecordingState(), AudioIO::NotRecording);
    EXPECT_EQ(listener.states, (std::vector<int>{AudioIO::WaitingForStart, AudioIO::NotRecording}));
    audio.removeListener(&listener);
    audio.clearRecordingTarget();
}
} // namespace
} // namespace kelm::test::recordingtest
