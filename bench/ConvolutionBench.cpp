// The convolution reverb ("Convolve") at 44.1 kHz stereo in 512-frame blocks on one core, with a 3 s stereo
// response: throughput as realTimeFactor in topology 1 (target 30) and topology 2 (target 15), the longest block
// over the run in ms (target 11.6, the block period), and loading that response from a 48 kHz float WAV for a
// 44.1 kHz input (decode, conversion and engine build; target 200 ms). Beside them, ffmpeg's `afir` with the same
// response: xRealTime from the tool's CPU time and the error of its output against a direct double-precision
// convolution after a least-squares gain (its own output scaling; ours is compared without one). Printed only; without
// ffmpeg that benchmark is skipped.
#include "dsp/effects/Convolution.h"
#include "dsp/signals/NoiseGenerator.h"
#include "formats/AudioFileOpener.h"
#include "support/EffectsPeerFiles.h"
#include "support/ToolTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using kelm::audio::Convolution;
using kelm::audio::Signal32;

constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 512;

Signal32 decayingNoise(int channels, int frames, double rate, int seed)
{
    kelm::audio::NoiseGenerator generator(channels, kelm::audio::gaussianDistribution, 0.3f, 0.0f, seed);
    Signal32 h = generator.generate(frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            h.getWritePointer(c)[t] *= static_cast<float>(std::pow(10.0, -20.0 * t / rate / 20.0));
    return h;
}

/** The 3 s stereo response, written once per rate. */
const std::string& responseFile(double rate)
{
    static std::string at441, at48;
    std::string& path = rate == 48000.0 ? at48 : at441;
    if (path.empty())
    {
        path = kelm::bench::tempPath(rate == 48000.0 ? "convolution-bench-48k.wav" : "convolution-bench-44k.wav");
        kelm::bench::writeFloatWave(path, decayingNoise(2, static_cast<int>(3 * rate), rate, 7), rate);
    }
    return path;
}

std::unique_ptr<Convolution> makeConvolution(Convolution::Topology topology)
{
    auto p = std::make_unique<Convolution>(kelm::files::makeAudioFileOpener());
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    p->setParameterValue(Convolution::topologyIndex, static_cast<float>(topology), nullptr, false);
    p->setFormats(format, format);
    p->setIntSetting(blockFrames);
    std::string error;
    p->setImpulseResponseFile(0, responseFile(sampleRate), error);
    if (topology == Convolution::Topology::matrixProcessing)
        p->setImpulseResponseFile(1, responseFile(sampleRate), error);
    p->reset();
    return p;
}

std::vector<Signal32> makeBlocks(int seconds)
{
    const int frames = static_cast<int>(seconds * sampleRate) / blockFrames * blockFrames;
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 1);
    const Signal32 signal = generator.generate(frames);
    std::vector<Signal32> blocks;
    for (int start = 0; start < frames; start += blockFrames)
        blocks.push_back(signal.getRegion(start, blockFrames));
    return blocks;
}

void ConvolutionThroughput(benchmark::State& state)
{
    const auto topology = static_cast<Convolution::Topology>(state.range(0));
    auto p = makeConvolution(topology);
    // Longer than the response, so every partition falls due at least once per pass.
    const std::vector<Signal32> blocks = makeBlocks(8);
    double longestMs = 0.0;
    for (auto _ : state)
        for (const Signal32& block : blocks)
        {
            const auto start = std::chrono::steady_clock::now();
            const Signal32 out = p->process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longestMs = std::max(longestMs, ms);
        }
    const double audioSeconds = static_cast<double>(blocks.size()) * blockFrames / sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds, benchmark::Counter::kIsRate);
    state.counters["longestBlockMs"] = longestMs;
}
BENCHMARK(ConvolutionThroughput)->ArgName("topology")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

void ConvolutionLoadResponse(benchmark::State& state)
{
    const std::string& path = responseFile(48000.0);
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    Convolution p(kelm::files::makeAudioFileOpener());
    p.setParameterValue(Convolution::topologyIndex, 1.0f, nullptr, false);
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    bool loaded = false;
    for (auto _ : state)
    {
        std::string error;
        loaded = p.setImpulseResponseFile(0, path, error);
    }
    state.counters["loaded"] = loaded ? 1.0 : 0.0;
    state.counters["durationS"] = p.getImpulseResponseDuration();
}
BENCHMARK(ConvolutionLoadResponse)->Unit(benchmark::kMillisecond)->Iterations(5);

/** Energy of g x actual - reference relative to the reference over every channel, in dB, with g the least-squares
    gain (the tool scales its output by a factor of its own; the fitted gain is reported beside). */
double errorDb(const std::vector<std::vector<double>>& reference, const std::vector<std::vector<float>>& actual,
               double* fittedGain = nullptr)
{
    double ya = 0.0, aa = 0.0;
    for (std::size_t c = 0; c < reference.size(); ++c)
        for (std::size_t t = 0; t < reference[c].size() && t < actual[c].size(); ++t)
        {
            ya += reference[c][t] * actual[c][t];
            aa += static_cast<double>(actual[c][t]) * actual[c][t];
        }
    const double g = fittedGain != nullptr && aa > 0.0 ? ya / aa : 1.0;
    if (fittedGain != nullptr)
        *fittedGain = g;
    double e = 0.0, s = 0.0;
    for (std::size_t c = 0; c < reference.size(); ++c)
        for (std::size_t t = 0; t < reference[c].size() && t < actual[c].size(); ++t)
        {
            const double d = g * actual[c][t] - reference[c][t];
            e += d * d;
            s += reference[c][t] * reference[c][t];
        }
    return 10.0 * std::log10(e / s);
}

void ConvolutionPeerFfmpegAfir(benchmark::State& state)
{
    // 10 s of stereo noise; only the first 0.25 s is compared against the direct sum (its cost is quadratic).
    const int frames = static_cast<int>(10 * sampleRate);
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 3);
    const Signal32 x = generator.generate(frames);
    const std::string input = kelm::bench::tempPath("convolution-bench-input.wav");
    const std::string output = kelm::bench::tempPath("convolution-bench-afir.wav");
    kelm::bench::writeFloatWave(input, x, sampleRate);
    const std::string& ir = responseFile(sampleRate);
    const std::vector<std::string> command = {"ffmpeg",
                                              "-v",
                                              "error",
                                              "-y",
                                              "-i",
                                              input,
                                              "-i",
                                              ir,
                                              "-filter_complex",
                                              "[0:a][1:a]afir=gtype=none:dry=1:wet=0.01",
                                              "-c:a",
                                              "pcm_f32le",
                                              output};
    std::optional<double> seconds;
    for (auto _ : state)
        seconds = kelm::bench::toolCpuSeconds(command);
    if (!seconds)
    {
        state.SkipWithError("ffmpeg afir did not run");
        return;
    }
    // Direct sum of x with the response (both channels) over the compared span.
    const Signal32 h = kelm::bench::readWave(ir);
    const int compared = static_cast<int>(0.25 * sampleRate);
    std::vector<std::vector<double>> reference(2, std::vector<double>(static_cast<std::size_t>(compared), 0.0));
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < compared; ++t)
        {
            double sum = 0.0;
            for (int k = 0; k <= t && k < h.getNumFrames(); ++k)
                sum += static_cast<double>(x.getReadPointer(c)[t - k]) * h.getReadPointer(c)[k];
            reference[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)] = sum;
        }
    const Signal32 y = kelm::bench::readWave(output);
    std::vector<std::vector<float>> peer(2);
    if (y.getNumChannels() == 2 && y.getNumFrames() >= compared)
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < compared; ++t) // the tool's output gain of 0.01 (it clips at full scale) undone
                peer[static_cast<std::size_t>(c)].push_back(y.getReadPointer(c)[t] * 100.0f);
    // Ours with the gain undone, so both are compared with the plain convolution.
    auto p = makeConvolution(Convolution::Topology::parallelChannels);
    p->setParameterValue(Convolution::dryLevelIndex, -48.0f, nullptr, false);
    p->setParameterValue(Convolution::reverbLevelIndex, 0.0f, nullptr, false);
    std::vector<std::vector<float>> ours(2);
    const float dry = std::pow(10.0f, -48.0f / 20.0f);
    for (int start = 0; start < compared; start += blockFrames)
    {
        const int n = std::min(blockFrames, compared - start);
        const Signal32 out = p->process(x.getRegion(start, n), false);
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < n; ++t)
                ours[static_cast<std::size_t>(c)].push_back(
                    (out.getReadPointer(c)[t] - dry * x.getReadPointer(c)[start + t]) / p->getGain());
    }
    state.counters["peerXRealTime"] = 10.0 / *seconds;
    double peerGain = 0.0;
    if (!peer[0].empty())
    {
        state.counters["peerErrorDb"] = errorDb(reference, peer, &peerGain);
        state.counters["peerFittedGain"] = peerGain;
    }
    state.counters["oursErrorDb"] = errorDb(reference, ours);
}
BENCHMARK(ConvolutionPeerFfmpegAfir)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
