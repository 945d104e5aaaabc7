// The level meter's message-thread work: one true-peak analysis window (targets: at least 65 times real time, below
// 0.3 ms per 960-frame window at 48 kHz) and one paint into a software image (target: at most 1 ms, 6 % of a frame
// at 60 frames per second), for the recorder's stereo meter and a tall six-channel one.
#include "audio_io/analyzers/LevelMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::Signal32;

constexpr double rate = 48000.0;

Signal32 toneWindow(int channels, int frames)
{
    Signal32 block(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            block.getWritePointer(c)[i] =
                0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (1000.0 + 250.0 * c) * i / rate));
    return block;
}

AudioFormat formatOf(int channels)
{
    AudioFormat format;
    format.sampleRate = rate;
    for (int c = 0; c < channels; ++c)
        format.channelTypes.push_back(c % 2 == 0 ? ChannelType::Left : ChannelType::Right);
    return format;
}

void BM_LevelMeterTruePeakWindow(benchmark::State& state)
{
    LevelMeter meter;
    meter.stopTimer();
    meter.applySettings();
    meter.setOversampling(4);
    meter.prepare(formatOf(2));
    const Signal32 window = toneWindow(2, meter.getWindowLength());
    for (auto _ : state)
        benchmark::DoNotOptimize(meter.processQueuedBlock(window, 0));
    // Seconds of audio analysed per second of work.
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * window.getNumFrames() / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LevelMeterTruePeakWindow)->Unit(benchmark::kMicrosecond);

void BM_LevelMeterPaint(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    LevelMeter meter;
    meter.stopTimer();
    meter.applySettings();
    meter.prepare(formatOf(channels));
    meter.setSize(width, height);
    meter.processQueuedBlock(toneWindow(channels, meter.getWindowLength()), 0);
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        meter.paint(g);
    }
}
BENCHMARK(BM_LevelMeterPaint)->Args({2, 188, 252})->Args({6, 300, 600})->Unit(benchmark::kMillisecond);
} // namespace
