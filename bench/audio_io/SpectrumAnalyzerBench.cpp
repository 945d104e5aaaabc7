// The spectrum analyzer's message-thread work per hop, stereo at 48 kHz with 1,000-pixel plots (target: at most
// 1 ms per 1,024-frame hop, at least 20 times real time), and the audio thread's longest wait on an analyzer lock
// while the spectrum analyzer and the correlation meter analyse what it feeds them (target: at most 100 us).
#include "audio_io/AudioIO.h"
#include "audio_io/analyzers/CorrelationMeter.h"
#include "audio_io/analyzers/SpectrumAnalyzer.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::Signal32;

constexpr double rate = 48000.0;
const AudioFormat stereo{{ChannelType::Left, ChannelType::Right}, rate};

/** Two tones over a little noise, as music leaves every bin with something to fall from. */
Signal32 stereoMix(int frames)
{
    Signal32 mix(2, frames);
    unsigned noise = 12345;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            mix.getWritePointer(c)[i] =
                0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (440.0 + 1000.0 * c) * i / rate)) +
                1.0e-3f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
        }
    return mix;
}

/** Argument 0: the channel mode (0 stereo, two 1,000-pixel plots; 1 sum, one). */
void BM_SpectrumAnalyzerHop(benchmark::State& state)
{
    const auto mode = static_cast<SpectrumChannelMode>(state.range(0));
    SpectrumAnalyzer analyzer;
    analyzer.stopTimer();
    analyzer.getProperties().setValue(SpectrumAnalyzer::channelModeId, mode);
    analyzer.prepare(stereo);
    // Margins and the amplitude axis take 56 pixels of each plot's share.
    analyzer.setSize(analyzer.getPlotCount() * 1056, 300);
    const int n = analyzer.getWindowLength();
    const int hop = analyzer.getHopLength();
    const Signal32 audio = stereoMix(n + 63 * hop);
    std::vector<Signal32> windows;
    for (int start = 0; start + n <= audio.getNumFrames(); start += hop)
        windows.push_back(audio.getRegion(start, n));
    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(analyzer.processQueuedBlock(windows[next], 0));
        next = (next + 1) % windows.size();
    }
    state.counters["bands"] = analyzer.getFrequencyScale().getBandCount();
    // Seconds of audio analysed per second of work: each window moves the analysis on by one hop.
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * hop / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpectrumAnalyzerHop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The virtual device at real time on its own thread feeds its stereo input to a spectrum analyzer and a correlation
// meter, whose timers analyse and paint on the message thread for two seconds: the longest time the audio thread
// waited for an analyzer lock, and its slowest callback. Argument 0: which analyzers are registered (bit 0 the
// spectrum analyzer, bit 1 the correlation meter; 0 gives the callback's own figures to compare with).
void BM_SpectrumAnalyzerAudioThreadLockWait(benchmark::State& state)
{
    const auto registered = state.range(0);
    for (auto _ : state)
    {
        VirtualDeviceSpec spec;
        spec.sampleRates = {rate};
        spec.bufferSizes = {256};
        spec.defaultBufferSize = 256;
        auto type = std::make_unique<VirtualAudioDeviceType>(std::vector<VirtualDeviceSpec>{spec});
        VirtualAudioDeviceType* device = type.get();
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType(std::move(type));
        device->setTimed(1.0);
        device->setInputSignal(0, VirtualInputSignal::sine(440.0, 0.4f));
        device->setInputSignal(1, VirtualInputSignal::sine(1440.0, 0.4f));
        AudioIO io(manager, nullptr);
        SpectrumAnalyzer spectrum;
        spectrum.getProperties().setValue(SpectrumAnalyzer::channelModeId, SpectrumChannelMode::Stereo);
        CorrelationMeter correlation;
        spectrum.setSize(2112, 300);
        correlation.setSize(300, 300);
        if ((registered & 1) != 0)
            io.addAnalyzer(false, &spectrum);
        if ((registered & 2) != 0)
            io.addAnalyzer(false, &correlation);
        io.setRecordingTarget(stereo, nullptr);
        device->resetCallbackStatistics();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2000);
        io.removeAnalyzer(&spectrum);
        io.removeAnalyzer(&correlation);
        state.counters["longestLockWaitUs"] =
            std::max(spectrum.getLongestProducerWaitMicroseconds(), correlation.getLongestProducerWaitMicroseconds());
        state.counters["maxCallbackUs"] = device->getLongestCallbackMicroseconds();
        state.counters["callbacks"] = static_cast<double>(device->getCallbackCount());
        state.counters["spectrumActive"] = spectrum.isIdle() ? 0.0 : 1.0;
    }
}
BENCHMARK(BM_SpectrumAnalyzerAudioThreadLockWait)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
} // namespace

namespace
{
// Every settings change and format change reallocates the buffers and rebuilds the window: how long that takes on
// the message thread.
void BM_SpectrumAnalyzerPrepare(benchmark::State& state)
{
    SpectrumAnalyzer analyzer;
    analyzer.stopTimer();
    analyzer.setSize(2112, 300);
    for (auto _ : state)
        analyzer.prepare(stereo);
}
BENCHMARK(BM_SpectrumAnalyzerPrepare)->Unit(benchmark::kMillisecond);

// The first window after a change of N builds the analysis window (at the first analysis, not in prepare): the
// message thread's hitch when the rate changes between 48 and 96 kHz, per change.
void BM_SpectrumAnalyzerFirstWindowAfterRateChange(benchmark::State& state)
{
    SpectrumAnalyzer analyzer;
    analyzer.stopTimer();
    analyzer.setSize(2112, 300);
    const AudioFormat high{stereo.channelTypes, 2.0 * rate};
    const Signal32 audio = stereoMix(4096);
    bool toHigh = true;
    for (auto _ : state)
    {
        analyzer.prepare(toHigh ? high : stereo);
        benchmark::DoNotOptimize(analyzer.processQueuedBlock(audio.getRegion(0, analyzer.getWindowLength()), 0));
        toHigh = !toHigh;
    }
}
BENCHMARK(BM_SpectrumAnalyzerFirstWindowAfterRateChange)->Unit(benchmark::kMillisecond);
} // namespace
