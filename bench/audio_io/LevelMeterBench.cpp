// The level meter's message-thread work: one true-peak analysis window (targets: at least 65 times real time, below
// 0.3 ms per 960-frame window at 48 kHz) and one paint into a software image (target: at most 1 ms, 6 % of a frame
// at 60 frames per second), for the recorder's stereo meter and a tall six-channel one; and the producer's side: a
// feed of 128-frame blocks at real-time pace for ten seconds while the message thread measures in true peak and
// paints at 60 Hz (target: the longest feed below 100 us).
#include "audio_io/analyzers/LevelMeter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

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

void BM_LevelMeterProducerFeedWhileMeasuring(benchmark::State& state)
{
    for (auto _ : state)
    {
        LevelMeter meter;
        meter.stopTimer();
        meter.applySettings();
        meter.prepare(formatOf(2));
        meter.setSize(188, 252);
        const Signal32 tone = toneWindow(2, 128);
        const Signal32 silence(2, 128, 0.0f);
        std::atomic<bool> done{false};
        double longestFeedUs = 0.0;
        std::thread producer(
            [&]
            {
                const auto blockTime = std::chrono::microseconds(128 * 1000000 / 48000);
                auto next = std::chrono::steady_clock::now();
                for (int i = 0; i < 10 * 48000 / 128; ++i)
                {
                    // Sound and silence alternate each half second, so the meter also goes idle and wakes.
                    const auto start = std::chrono::steady_clock::now();
                    meter.write((i / 187) % 2 == 0 ? tone : silence);
                    longestFeedUs = std::max(
                        longestFeedUs,
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                    next += blockTime;
                    std::this_thread::sleep_until(next);
                }
                done = true;
            });
        juce::Image image(juce::Image::ARGB, 188, 252, true, juce::SoftwareImageType());
        while (!done)
        {
            meter.timerCallback();
            juce::Graphics g(image);
            meter.paint(g);
            std::this_thread::sleep_for(std::chrono::microseconds(16700));
        }
        producer.join();
        state.counters["longestFeedUs"] = longestFeedUs;
    }
}
BENCHMARK(BM_LevelMeterProducerFeedWhileMeasuring)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace
