#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/restoration/Declicker.h"
#include "dsp/restoration/Declipper.h"
#include "dsp/restoration/Deconvolution.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/restoration/Dereverberation.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

// Real-time factors of the restoration processors: stereo, 44.1 kHz, blocks of 512 frames (playback), one core.
// The "xRealTime" counter is seconds of audio processed per second.
namespace
{
using namespace kelm::audio;

constexpr double rate = 44100.0;
constexpr int blockFrames = 512;
constexpr int benchFrames = 4 * 44100;

/** Music-like material: decaying notes of a few partials over a little noise, peaking near peak. */
Signal32 makeMusic(double peak)
{
    const double notes[] = {220.0, 277.2, 329.6, 440.0, 392.0, 523.3, 659.3, 587.3};
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0.0, 0.01);
    Signal32 s(2, benchFrames);
    const int noteFrames = static_cast<int>(0.25 * rate);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < benchFrames; ++t)
        {
            const int note = t / noteFrames;
            const double local = static_cast<double>(t - note * noteFrames) / rate;
            const double f = notes[note % 8];
            double v = 0.6 * std::sin(2.0 * std::numbers::pi * 55.0 * t / rate);
            for (int p = 1; p <= 4; ++p)
                v += std::exp(-local * 4.0) * std::sin(2.0 * std::numbers::pi * p * f * local + c) / p;
            s.getWritePointer(c)[t] = static_cast<float>(v + gauss(random));
        }
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < benchFrames; ++t)
            largest = std::max(largest, std::abs(s.getReadPointer(c)[t]));
    s.multiplyByConstantInPlace(static_cast<float>(peak) / largest);
    return s;
}

/** A click of 3 to 30 samples every 50 ms. */
void addClicks(Signal32& s)
{
    std::mt19937 random(9);
    for (int start = 1000; start + 40 < benchFrames; start += static_cast<int>(0.05 * rate))
    {
        const int length = 3 + static_cast<int>(random() % 28);
        const float peak = (random() % 2 ? 0.3f : -0.3f);
        for (int k = 0; k < length; ++k)
            for (int c = 0; c < 2; ++c)
                s.getWritePointer(c)[start + k] += peak * std::exp(-2.0f * k / length) * (k % 2 ? -1.0f : 1.0f);
    }
}

void addHum(Signal32& s)
{
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < benchFrames; ++t)
            for (int h = 1; h <= 8; ++h)
                s.getWritePointer(c)[t] +=
                    0.03f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 50.0 * h * t / rate + h));
}

Signal32 hardClip(Signal32 s, float level)
{
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < benchFrames; ++t)
        {
            float& v = s.getWritePointer(c)[t];
            v = std::clamp(v, -level, level);
        }
    return s;
}

std::vector<Signal32> splitIntoBlocks(const Signal32& s)
{
    std::vector<Signal32> blocks;
    for (int start = 0; start < s.getNumFrames(); start += blockFrames)
        blocks.push_back(s.getRegion(start, std::min(blockFrames, s.getNumFrames() - start)));
    return blocks;
}

void runProcessors(benchmark::State& state, const std::vector<std::shared_ptr<BaseAudioProcessor>>& chain,
                   const Signal32& input, double sampleRate = rate)
{
    const AudioFormat format = makeChannelLayout(2, sampleRate);
    for (const auto& processor : chain)
    {
        processor->setFormats(format, format);
        processor->setIntSetting(blockFrames);
        processor->reset();
    }
    const std::vector<Signal32> blocks = splitIntoBlocks(input);
    for (auto _ : state)
        for (const Signal32& block : blocks)
        {
            Signal32 signal = block;
            for (const auto& processor : chain)
                signal = processor->process(signal, false);
            benchmark::DoNotOptimize(signal);
        }
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * input.getNumFrames() / sampleRate, benchmark::Counter::kIsRate);
}

void BM_DeclickerDefaults(benchmark::State& state)
{
    Signal32 input = makeMusic(0.5);
    addClicks(input);
    runProcessors(state, {std::make_shared<Declicker>()}, input);
}
BENCHMARK(BM_DeclickerDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeclipperHeavilyClipped(benchmark::State& state)
{
    // Peaking at 1.0 and clipped at -6 dBFS, the default thresholds.
    const Signal32 input = hardClip(makeMusic(1.0), std::pow(10.0f, -6.0f / 20.0f));
    runProcessors(state, {std::make_shared<Declipper>()}, input);
}
BENCHMARK(BM_DeclipperHeavilyClipped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeclipperUnclipped(benchmark::State& state)
{
    runProcessors(state, {std::make_shared<Declipper>()}, makeMusic(0.4));
}
BENCHMARK(BM_DeclipperUnclipped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DehummerEightHarmonics(benchmark::State& state)
{
    Signal32 input = makeMusic(0.5);
    addHum(input);
    auto dehummer = std::make_shared<Dehummer>();
    dehummer->setParameterValue(Dehummer::numberOfHarmonicsIndex, 8.0f, nullptr, false);
    runProcessors(state, {dehummer}, input);
}
BENCHMARK(BM_DehummerEightHarmonics)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_WizardRestorationChain(benchmark::State& state)
{
    // The cleaning wizard's chain at its defaults on clipped music with clicks and hum: the budget of real-time
    // playback through the chain.
    Signal32 input = makeMusic(1.0);
    addClicks(input);
    addHum(input);
    input = hardClip(input, std::pow(10.0f, -6.0f / 20.0f));
    runProcessors(state,
                  {std::make_shared<Declipper>(), std::make_shared<Declicker>(), std::make_shared<Dehummer>(),
                   std::make_shared<Denoiser>()},
                  input);
}
BENCHMARK(BM_WizardRestorationChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeconvolutionLearning(benchmark::State& state)
{
    // Learning and redesigning every 40 ms (the default average mode), with the analyzers on. Target: 5x.
    runProcessors(state, {std::make_shared<Deconvolution>()}, makeMusic(0.5));
}
BENCHMARK(BM_DeconvolutionLearning)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeconvolutionLearning96kLongFilter(benchmark::State& state)
{
    // The costliest setting: 96 kHz and a 20 ms filter (order-1920 prediction per 20 ms block). Target: 1.5x.
    auto deconvolution = std::make_shared<Deconvolution>();
    deconvolution->setParameterValue(Deconvolution::filterLengthIndex, 20.0f, nullptr, false);
    runProcessors(state, {deconvolution}, makeMusic(0.5), 96000.0);
}
BENCHMARK(BM_DeconvolutionLearning96kLongFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DereverberationDefaults(benchmark::State& state)
{
    // Late-reverb suppression only (early reflections off). Target: 20x.
    runProcessors(state, {std::make_shared<Dereverberation>()}, makeMusic(0.5));
}
BENCHMARK(BM_DereverberationDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DereverberationCorrectingEarlyReflections(benchmark::State& state)
{
    // Mode 2: the 4096-tap correction filter ahead of the spectral processing. Target: 10x.
    auto dereverberation = std::make_shared<Dereverberation>();
    Signal32 magnitudes(1, 4097);
    for (int k = 0; k < 4097; ++k)
        magnitudes.getWritePointer(0)[k] = 1.0f + 0.5f * static_cast<float>(std::cos(0.05 * k));
    dereverberation->setEarlyReflectionMagnitudes(magnitudes);
    dereverberation->setParameterValue(Dereverberation::erModeIndex, 2.0f, nullptr, false);
    runProcessors(state, {dereverberation}, makeMusic(0.5));
}
BENCHMARK(BM_DereverberationCorrectingEarlyReflections)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceCancellerAnalysing(benchmark::State& state)
{
    // Learning the transfer function (a histogram of 2049 x 640 counts) while cancelling. Target: 10x.
    auto canceller = std::make_shared<ReferenceCancelling>();
    canceller->setParameterValue(ReferenceCancelling::analysisModeIndex, 1.0f, nullptr, false);
    runProcessors(state, {canceller}, makeMusic(0.5));
}
BENCHMARK(BM_ReferenceCancellerAnalysing)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
