// The audio device callback with a stereo source, five output analyzers and one input analyzer, on the virtual
// device at 48 kHz with 256-frame callbacks: how many times real time it runs, how long the audio thread waits
// for a lock while the analyzers' ticks work on the message thread and while the recording writer catches up
// after a stalled disk, whether it keeps up with a slow target at eight times real time, what recording adds to the
// callback and whether a long recording keeps the process's memory flat.
#include "audio_io/AudioIO.h"
#include "audio_io/analyzers/BaseAnalyzer.h"
#include "bench/support/ResidentMemory.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::Signal32;

constexpr double rate = 48000.0;
constexpr int callbackFrames = 256;

/** Ten seconds of a stereo tone held in memory, read in a loop. */
class MemorySource final : public kelm::audio::BaseAudioReader
{
public:
    MemorySource() : audio(2, static_cast<int>(10 * rate))
    {
        format = AudioFormat{{ChannelType::Left, ChannelType::Right}, rate};
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumFrames(); ++i)
                audio.getWritePointer(c)[i] =
                    0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (1000.0 + 500.0 * c) * i / rate));
    }
    AudioFormat getFormat() const override { return format; }
    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t frame) override
    {
        position = frame % audio.getNumFrames();
        return true;
    }
    std::int64_t getPosition() const override { return position; }
    int read(Signal32& block) override
    {
        for (int done = 0; done < block.getNumFrames();)
        {
            const int take = std::min(block.getNumFrames() - done, static_cast<int>(audio.getNumFrames() - position));
            for (int c = 0; c < block.getNumChannels(); ++c)
                kelm::audio::copySamples(audio.getReadPointer(c % 2) + position, block.getWritePointer(c) + done, take);
            done += take;
            position = (position + take) % audio.getNumFrames();
        }
        return block.getNumFrames();
    }

private:
    Signal32 audio;
    std::int64_t position = 0;
};

/** An analyzer whose every tick works for a set time with the analyzer lock held, as a heavy display would. */
class WorkingAnalyzer final : public BaseAnalyzer
{
public:
    explicit WorkingAnalyzer(double workMs) : work(workMs) {}
    void prepare(const AudioFormat& newFormat) override
    {
        BaseAnalyzer::prepare(newFormat);
        // The whole queue in one call: one block of work per tick.
        hopLength = 0;
    }
    bool processQueuedBlock(const Signal32& block, std::int64_t) override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(work);
        float sum = 0.0f;
        while (std::chrono::steady_clock::now() < until)
            sum += block.getReadPointer(0)[0];
        benchmark::DoNotOptimize(sum);
        return true;
    }

private:
    double work;
};

/** A target whose writes wait while it is stalled, as a disk that stops answering; keeps nothing. */
class StallableWriter final : public kelm::audio::BaseAudioWriter
{
public:
    int write(const Signal32& block) override
    {
        while (stalled.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        frames += block.getNumFrames();
        return block.getNumFrames();
    }
    std::atomic<bool> stalled{true};
    std::atomic<std::int64_t> frames{0};
};

/** A recording target that keeps nothing: what is measured is the recording path, not a disk. */
class CountingWriter final : public kelm::audio::BaseAudioWriter
{
public:
    int write(const Signal32& block) override
    {
        frames += block.getNumFrames();
        return block.getNumFrames();
    }
    std::atomic<std::int64_t> frames{0};
};

/** A recording target that takes 200 ms a write, as a slow disk or network share may; keeps nothing. */
class SlowWriter final : public kelm::audio::BaseAudioWriter
{
public:
    int write(const Signal32& block) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        frames += block.getNumFrames();
        return block.getNumFrames();
    }
    std::atomic<std::int64_t> frames{0};
};

struct Rig
{
    /** timedSpeed below 0: callbacks stepped by the caller. With a target, recording into it is switched on. */
    Rig(double workMs, double timedSpeed, std::shared_ptr<kelm::audio::BaseAudioWriter> target = nullptr)
    {
        VirtualDeviceSpec spec;
        spec.sampleRates = {rate};
        spec.bufferSizes = {callbackFrames};
        spec.defaultBufferSize = callbackFrames;
        auto type = std::make_unique<VirtualAudioDeviceType>(std::vector<VirtualDeviceSpec>{spec});
        device = type.get();
        manager.addAudioDeviceType(std::move(type));
        if (timedSpeed >= 0.0)
            device->setTimed(timedSpeed);
        device->setInputSignal(0, VirtualInputSignal::sine(440.0, 0.25f));
        device->setInputSignal(1, VirtualInputSignal::sine(660.0, 0.25f));
        io = std::make_unique<AudioIO>(manager, nullptr);
        for (int i = 0; i < 6; ++i)
        {
            analyzers.push_back(std::make_unique<WorkingAnalyzer>(workMs));
            io->addAnalyzer(i < 5, analyzers.back().get());
        }
        io->setRecordingTarget(AudioFormat{{ChannelType::Left, ChannelType::Right}, rate}, target);
        io->setSource(std::make_shared<MemorySource>());
        io->play(0, {}, false);
        if (target != nullptr)
            io->startRecording();
    }
    ~Rig()
    {
        for (auto& analyzer : analyzers)
            io->removeAnalyzer(analyzer.get());
    }

    /** The audio thread's longest wait: for the engine's transport and position locks, or for an analyzer's
        producer lock. */
    double longestLockWaitMicroseconds() const
    {
        double longest = io->getLongestCallbackLockWaitMicroseconds();
        for (const auto& analyzer : analyzers)
            longest = std::max(longest, analyzer->getLongestProducerWaitMicroseconds());
        return longest;
    }

    juce::AudioDeviceManager manager;
    VirtualAudioDeviceType* device = nullptr;
    std::unique_ptr<AudioIO> io;
    std::vector<std::unique_ptr<WorkingAnalyzer>> analyzers;
};
} // namespace

// Callbacks stepped as fast as they go; the analyzers' timers are not pumped (their queues overflow and clear).
// Target: at least 20 times real time. The slowest callback and the 99.9th percentile are reported too (on a
// loaded machine the maximum is the scheduler's, not the callback's).
static void BM_AudioCallbackRealTimeFactor(benchmark::State& state)
{
    Rig rig(0.0, -1.0);
    rig.device->step(10);
    std::vector<double> durationsUs;
    durationsUs.reserve(1 << 20);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            rig.device->step(1);
            durationsUs.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    const double audioSeconds = static_cast<double>(durationsUs.size()) * callbackFrames / rate;
    state.counters["xRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    std::sort(durationsUs.begin(), durationsUs.end());
    const double callbackUs = callbackFrames / rate * 1e6;
    const double p999 = durationsUs[durationsUs.size() * 999 / 1000];
    state.counters["p999CallbackUs"] = p999;
    state.counters["maxCallbackUs"] = durationsUs.back();
    state.counters["xRealTimeAtP999"] = callbackUs / p999;
}
BENCHMARK(BM_AudioCallbackRealTimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The device at real time on its own thread while every analyzer tick works 20 ms on the message thread: the
// audio thread never waits for the analysis (target: longest lock wait below 100 us).
static void BM_AudioCallbackLockWaitWithBusyTicks(benchmark::State& state)
{
    for (auto _ : state)
    {
        Rig rig(20.0, 1.0);
        rig.device->resetCallbackStatistics();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2000);
        state.counters["longestLockWaitUs"] = rig.longestLockWaitMicroseconds();
        state.counters["maxCallbackUs"] = rig.device->getLongestCallbackMicroseconds();
        state.counters["callbacks"] = static_cast<double>(rig.device->getCallbackCount());
    }
}
BENCHMARK(BM_AudioCallbackLockWaitWithBusyTicks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Recording at real time into a target that stalls for 5 s and is then released: the writer catches up on a 5 s
// backlog while the device keeps calling back. Target: the callback's longest wait for transportLock or
// positionLock at most 100 us (longestCallbackLockWaitUs); nothing lost.
static void BM_CallbackLockWaitWithStalledWriter(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto writer = std::make_shared<StallableWriter>();
        Rig rig(0.0, 1.0, writer);
        rig.io->resetCallbackLockWait();
        rig.device->resetCallbackStatistics();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5000);
        const std::int64_t backlog = rig.io->getRecordedLength() - writer->frames.load();
        writer->stalled = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rig.io->getRecordedLength() - writer->frames.load() > 2 * 65536 &&
               std::chrono::steady_clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(500);
        state.counters["longestCallbackLockWaitUs"] = rig.io->getLongestCallbackLockWaitMicroseconds();
        state.counters["maxCallbackUs"] = rig.device->getLongestCallbackMicroseconds();
        state.counters["backlogSeconds"] = static_cast<double>(backlog) / rate;
        state.counters["lostFrames"] = static_cast<double>(rig.io->getLostRecordedFrames());
    }
}
BENCHMARK(BM_CallbackLockWaitWithStalledWriter)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Recording two minutes at eight times real time into a target that takes 200 ms a write: the writer thread keeps
// up only by taking everything queued meanwhile (1.6 s of audio) each time. Target: nothing lost (lostFrames 0) and
// the largest backlog a few seconds, far below the record queue's 32 s (largestBacklogSeconds). On a loaded machine
// the writer thread may not get the processor in time: the test of the same case waits for it instead.
static void BM_SlowTargetAtEightTimesRealTime(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto writer = std::make_shared<SlowWriter>();
        Rig rig(0.0, 8.0, writer);
        std::int64_t largestBacklog = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (rig.io->getRecordedLength() < static_cast<std::int64_t>(120 * rate) &&
               std::chrono::steady_clock::now() < end)
        {
            largestBacklog = std::max(largestBacklog, rig.io->getRecordedLength() - writer->frames.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        rig.io->stopRecording();
        state.counters["recordedSeconds"] = static_cast<double>(rig.io->getRecordedLength()) / rate;
        state.counters["largestBacklogSeconds"] = static_cast<double>(largestBacklog) / rate;
        state.counters["lostFrames"] = static_cast<double>(rig.io->getLostRecordedFrames());
    }
}
BENCHMARK(BM_SlowTargetAtEightTimesRealTime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

namespace
{
double stepTimedMicroseconds(Rig& rig, int callbacks)
{
    const auto start = std::chrono::steady_clock::now();
    rig.device->step(callbacks);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// The engine rig above, once playing only and once also recording into a target, stepped in alternating runs of
// 100 callbacks so that both see the same machine load. Target: recording adds at most 10 % to the callback time
// (overheadPercent). The writer thread's work is not on the audio thread and not counted.
static void BM_RecordingCallbackOverhead(benchmark::State& state)
{
    Rig playing(0.0, -1.0);
    auto writer = std::make_shared<CountingWriter>();
    Rig recording(0.0, -1.0, writer);
    playing.device->step(100);
    recording.device->step(100);
    double playingUs = 0.0;
    double recordingUs = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state)
    {
        playingUs += stepTimedMicroseconds(playing, 100);
        recordingUs += stepTimedMicroseconds(recording, 100);
        ++runs;
    }
    const double callbacks = static_cast<double>(runs) * 100.0;
    state.counters["playingCallbackUs"] = playingUs / callbacks;
    state.counters["recordingCallbackUs"] = recordingUs / callbacks;
    state.counters["overheadPercent"] = 100.0 * (recordingUs - playingUs) / playingUs;
    state.counters["lostFrames"] = static_cast<double>(recording.io->getLostRecordedFrames());
}
BENCHMARK(BM_RecordingCallbackOverhead)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Ten minutes of 48 kHz stereo recorded while playing, stepped as fast as the writer thread keeps up (the stepping
// waits whenever the writer is more than two batches behind, so nothing is lost). Target: memory flat: the heap in
// use and the resident size after ten minutes are those after the first ten seconds (heapGrowthBytes,
// residentGrowthBytes near 0).
static void BM_RecordingMemoryOverTenMinutes(benchmark::State& state)
{
    constexpr std::int64_t tenMinutesFrames = static_cast<std::int64_t>(600 * rate);
    constexpr std::int64_t tenSecondsFrames = static_cast<std::int64_t>(10 * rate);
    constexpr std::int64_t batchFrames = 65536;
    for (auto _ : state)
    {
        auto writer = std::make_shared<CountingWriter>();
        Rig rig(0.0, -1.0, writer);
        double heapAfterTenSeconds = 0.0;
        double residentAfterTenSeconds = 0.0;
        double largestHeap = 0.0;
        std::int64_t stepped = 0;
        while (stepped < tenMinutesFrames)
        {
            rig.device->step(256);
            stepped += 256 * callbackFrames;
            while (rig.io->getRecordedLength() - writer->frames.load() > 2 * batchFrames)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const double heap = static_cast<double>(mallinfo2().uordblks);
            largestHeap = std::max(largestHeap, heap);
            if (heapAfterTenSeconds == 0.0 && stepped >= tenSecondsFrames)
            {
                heapAfterTenSeconds = heap;
                residentAfterTenSeconds = kelm::bench::residentBytes();
                largestHeap = heap;
            }
        }
        rig.io->stopRecording();
        rig.io->writeQueuedAudio(0);
        state.counters["recordedMinutes"] = static_cast<double>(writer->frames.load()) / rate / 60.0;
        state.counters["heapGrowthBytes"] = static_cast<double>(mallinfo2().uordblks) - heapAfterTenSeconds;
        state.counters["largestHeapAboveStartBytes"] = largestHeap - heapAfterTenSeconds;
        state.counters["residentGrowthBytes"] = kelm::bench::residentBytes() - residentAfterTenSeconds;
        state.counters["lostFrames"] = static_cast<double>(rig.io->getLostRecordedFrames());
        state.counters["xRealTime"] = static_cast<double>(tenMinutesFrames) / rate;
    }
    state.counters["xRealTime"] = benchmark::Counter(state.counters["xRealTime"], benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordingMemoryOverTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
