/*
 * Times the writing of a three-track audio CD layout to an image file, and separately the listing
 * of device names with three pseudo drives registered. The tracks draw on a source that computes a
 * tone on demand, so growth in resident memory is not blurred by stored samples. The burn runs
 * inside execute() while a listener records the highest resident size, and the benchmark then
 * turns the listener's values into its counters. The listener's completion flag has to be set by
 * the time execute() returns, or the run is reported as failed.
 */
#include "bench/support/ResidentMemory.h"

#include "cd/AudioCDRecorder.h"
#include "cd/CdBurnBackend.h"
#include "cd/RecordTask.h"
#include "dsp/signals/AudioFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

using namespace kelm;

namespace
{
constexpr double rate = 44100.0;

/** Stereo audio computed as it is read, so the layout itself holds no samples. */
class ToneSource : public editing::BaseMediaSource
{
public:
    explicit ToneSource(std::int64_t lengthFrames) : frames(lengthFrames) {}

    std::shared_ptr<audio::BaseAudioReader> createAudioReader() override { return std::make_shared<Reader>(frames); }
    audio::AudioFormat getFormat() const override { return audio::makeChannelLayout(2, rate); }
    std::int64_t getLength() const override { return frames; }

private:
    class Reader : public audio::BaseAudioReader
    {
    public:
        explicit Reader(std::int64_t lengthFrames)
        {
            format = audio::makeChannelLayout(2, rate);
            length = lengthFrames;
        }
        bool isSeekable() const override { return true; }
        bool setPosition(std::int64_t frame) override
        {
            position = frame;
            return true;
        }
        std::int64_t getPosition() const override { return position; }
        // Fills the whole block and returns its full size, even past the end, where it writes
        // silence. With length 8,820,000 and position 8,819,900, a 4,096-frame block gets 100
        // frames of tone and 3,996 zeros. The phase comes from the absolute frame, so a seek
        // yields the same samples as reading straight through; adding c shifts the channels
        // against each other.
        int read(audio::Signal32& block) override
        {
            const int count = block.getNumFrames();
            for (int c = 0; c < block.getNumChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                for (int f = 0; f < count; ++f)
                    out[f] = position + f < length
                                 ? 0.5f * static_cast<float>(std::sin(0.0627 * static_cast<double>(position + f) + c))
                                 : 0.0f;
            }
            position += count;
            return count;
        }

    private:
        std::int64_t position = 0;
    };

    std::int64_t frames;
};

/** Samples the resident size at every progress report (every 100 ms of the write). */
class PeakMemoryListener : public BaseTask::Listener
{
public:
    void taskProgress(BaseTask*, const std::string&, float) override
    {
        peak = std::max(peak.load(), bench::residentBytes());
    }
    void taskCompleted(BaseTask*) override { completed = true; }
    // Atomic, so the benchmark thread can read both values whichever thread delivers the
    // callbacks.
    std::atomic<double> peak{0.0};
    std::atomic<bool> completed{false};
};

void BM_ImageBurnOfTenMinutesInThreeTracks(benchmark::State& state)
{
    const auto image = std::filesystem::temp_directory_path() / "kelm-cd-bench.bin";
    auto layout = std::make_shared<editing::AudioCdLayout>();
    // 200 seconds at 44,100 Hz are 8,820,000 frames; three such tracks make the ten minutes.
    const std::int64_t trackFrames = static_cast<std::int64_t>(200 * rate);
    for (int i = 0; i < 3; ++i)
    {
        auto track = std::make_shared<editing::AudioCdTrack>();
        track->setSource("Track", std::make_shared<ToneSource>(trackFrames), nullptr);
        track->setPauseBeforeTrack(0.0);
        layout->addTrack(track);
    }
    double growth = 0.0;
    for (auto _ : state)
    {
        // Declared before the task, so it is destroyed after the local task pointer that refers to
        // it.
        PeakMemoryListener listener;
        auto task = std::make_shared<cd::RecordTask>("Bench", "stdio:" + image.string(), layout, false,
                                                     cd::getLibburnBackend());
        task->addListener(&listener);
        const double before = bench::residentBytes();
        // Starting the peak at the baseline keeps the difference from going below zero when no
        // progress report arrives.
        listener.peak = before;
        task->execute();
        if (!listener.completed)
        {
            state.SkipWithError("the burn did not complete");
            break;
        }
        growth = std::max(growth, listener.peak.load() - before);
    }
    std::filesystem::remove(image);
    std::filesystem::remove(std::filesystem::path(image).replace_extension(".cue"));
    // Seconds of audio written, which kIsRate divides by the elapsed time: two iterations give 2 *
    // 3 * 8,820,000 / 44,100 = 1,200 seconds, so a run of 60 seconds would show 20.
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 3 * trackFrames / rate,
                                                     benchmark::Counter::kIsRate);
    state.counters["residentGrowthMB"] = growth / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImageBurnOfTenMinutesInThreeTracks)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_DeviceNamesWithPseudoDrivesOnly(benchmark::State& state)
{
    cd::AudioCDRecorder recorder;
    for (const char* name : {"one.bin", "two.bin", "three.bin"})
        recorder.addPseudoDrive((std::filesystem::temp_directory_path() / name).string());
    for (auto _ : state)
        benchmark::DoNotOptimize(recorder.getDeviceNames());
}
BENCHMARK(BM_DeviceNamesWithPseudoDrivesOnly)->Unit(benchmark::kMillisecond);
} // namespace
