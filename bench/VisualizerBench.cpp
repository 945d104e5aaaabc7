#include "core/graphics/BitmapImage.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/AudioClip.h"
#include "editing/TemporaryAudio.h"
#include "editing/visualizers/SpectrogramVisualizer.h"
#include "editing/visualizers/WaveformVisualizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>

namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 44100.0;
constexpr std::int64_t hourFrames = static_cast<std::int64_t>(rate) * 3600;
constexpr int bitmapWidth = 1920;
constexpr int bitmapHeight = 400;

/** An hour of stereo (a 440 Hz tone in noise) written into the store as one region, with its peak envelope, as
    an import leaves it; made once per run. */
std::shared_ptr<AudioClip> hourClip()
{
    static const std::shared_ptr<AudioClip> clip = []
    {
        auto made = std::make_shared<AudioClip>();
        made->setFormat(makeChannelLayout(2, rate));
        Signal32 block(2, 44100);
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < block.getNumFrames(); ++f)
                block.getWritePointer(c)[f] =
                    0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * f / rate)) + noise(random);
        auto region = made->createTemporaryAudio();
        region->setFormat(made->getFormat());
        {
            auto writer = region->createAudioWriter();
            for (std::int64_t written = 0; written < hourFrames; written += block.getNumFrames())
                writer->write(block);
        }
        const auto segments = made->commitTemporaryAudio(region);
        for (int c = 0; c < 2; ++c)
            made->insertSegment(made->makeChannelSelection(c), 0, segments[static_cast<std::size_t>(c)], false);
        return made;
    }();
    return clip;
}

/** A /proc/self/status value in bytes (the lines are in kilobytes), 0 when absent. */
double statusBytes(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        if (key == name)
        {
            double kilobytes = 0.0;
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0.0;
}

/** Follows the anonymous resident memory (the heap's pages, not the store's mapped files) on a thread of its own
    every 2 ms, keeping the highest value. */
class AnonymousPeak
{
public:
    AnonymousPeak() : start(statusBytes("RssAnon:")), peak(start)
    {
        sampler = std::thread(
            [this]
            {
                while (!stop.load())
                {
                    peak = std::max(peak.load(), statusBytes("RssAnon:"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    }
    ~AnonymousPeak() { finish(); }
    AnonymousPeak(const AnonymousPeak&) = delete;
    AnonymousPeak& operator=(const AnonymousPeak&) = delete;

    /** The highest value above the start. */
    double finish()
    {
        if (sampler.joinable())
        {
            stop = true;
            sampler.join();
        }
        return peak.load() - start;
    }

private:
    double start;
    std::atomic<double> peak;
    std::atomic<bool> stop{false};
    std::thread sampler;
};

// A waveform render of the given range into a 1,920 x 400 bitmap, as the clip editor's worker runs it on every
// scroll or zoom step (target: at most 16 ms, a frame, for each range).
void WaveformRender(benchmark::State& state)
{
    const auto clip = hourClip();
    WaveformVisualizer visualizer;
    visualizer.setSource(clip);
    graphics::BitmapImage image(bitmapWidth, bitmapHeight, graphics::pixelFormatPremultipliedBgra32);
    const std::int64_t frames = state.range(0);
    const std::int64_t start = (clip->getLength() - frames) / 2;
    for (auto _ : state)
        visualizer.render(image, {start, start + frames});
}
BENCHMARK(WaveformRender)
    ->Arg(hourFrames) // the whole clip, from the envelope
    ->Arg(2646000)    // one minute, from the envelope
    ->Arg(441000)     // ten seconds, outline from the samples
    ->Arg(1500)       // the line through resampled samples
    ->ArgName("frames")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A spectrogram render of the whole clip into a 1,920 x 400 bitmap at the given block size (targets: 300 ms at
// 2,048, 2 s at 16,384).
void SpectrogramRender(benchmark::State& state)
{
    const auto clip = hourClip();
    SpectrogramVisualizer visualizer;
    visualizer.setInt(SpectrogramVisualizer::blockSizeProperty, static_cast<int>(state.range(0)));
    visualizer.setSource(clip);
    graphics::BitmapImage image(bitmapWidth, bitmapHeight, graphics::pixelFormatPremultipliedBgra32);
    for (auto _ : state)
        visualizer.render(image, {0, clip->getLength()});
}
BENCHMARK(SpectrogramRender)->Arg(2048)->Arg(16384)->ArgName("block")->Unit(benchmark::kMillisecond)->UseRealTime();

// The similar-region selection with a loose tolerance (60 dB) over the whole clip, from the tone in its middle:
// it grows to the 8,192-column limit (targets: 2 s, 200 MB of heap at its peak). peakHeapMB is the anonymous
// resident memory above what it was before, sampled every 2 ms: the heap, without the store's mapped file pages
// the reads touch.
void SimilarRegionOverAnHour(benchmark::State& state)
{
    const auto clip = hourClip();
    SpectrogramVisualizer visualizer;
    visualizer.setSource(clip);
    double peak = 0.0;
    for (auto _ : state)
    {
        TimeFrequencyGeometry geometry;
        AnonymousPeak heap;
        visualizer.selectSimilarRegion(0, clip->getLength() / 2, 440.0f, {0, clip->getLength()},
                                       std::pow(10.0f, 60.0f / 20.0f), geometry);
        peak = std::max(peak, heap.finish());
        if (geometry.isEmpty())
            state.SkipWithError("no region");
    }
    state.counters["peakHeapMB"] = peak / 1e6;
}
BENCHMARK(SimilarRegionOverAnHour)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
