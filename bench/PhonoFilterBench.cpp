// The phono filter ("Phono Filter") at 44.1 kHz stereo in 512-frame blocks on one core: throughput as
// realTimeFactor (target 150; a 2,048-tap minimum-phase FIR per channel). Beside it, ffmpeg's `aemphasis`
// (type riaa, mode reproduction) and sox's `riaa`: the largest deviation of each one's measured response (an
// impulse through it) from the analog de-emphasis curve, normalised at 1 kHz, over 30 Hz-16 kHz; ours given too.
// Printed only; a tool that does not run is skipped.
#include "dsp/effects/PhonoFilter.h"
#include "dsp/maths/RealFft.h"
#include "dsp/signals/NoiseGenerator.h"
#include "support/EffectsPeerFiles.h"
#include "support/ToolTiming.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
using kelm::audio::PhonoFilter;
using kelm::audio::Signal32;

constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 512;

void PhonoFilterThroughput(benchmark::State& state)
{
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    PhonoFilter p;
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 1);
    const Signal32 signal = generator.generate(44032);
    std::vector<Signal32> blocks;
    for (int start = 0; start < signal.getNumFrames(); start += blockFrames)
        blocks.push_back(signal.getRegion(start, blockFrames));
    for (auto _ : state)
        for (const Signal32& block : blocks)
        {
            const Signal32 out = p.process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    const double audioSeconds = static_cast<double>(blocks.size()) * blockFrames / sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(PhonoFilterThroughput)->Unit(benchmark::kMillisecond);

/** Largest |measured - analog| in dB over 30 Hz-16 kHz (third-of-a-semitone steps), both normalised at 1 kHz. */
double largestDeviationDb(const Signal32& impulseResponse, const PhonoFilter& reference)
{
    const auto magnitude = [&](double hz)
    {
        std::complex<double> sum;
        for (int t = 0; t < impulseResponse.getNumFrames(); ++t)
            sum += static_cast<double>(impulseResponse.getReadPointer(0)[t]) *
                   std::polar(1.0, -2.0 * M_PI * hz * t / sampleRate);
        return std::abs(sum);
    };
    const double at1k = magnitude(1000.0);
    double worst = 0.0;
    for (double hz = 30.0; hz <= 16000.0; hz *= std::pow(2.0, 1.0 / 36.0))
    {
        const double measured = 20.0 * std::log10(magnitude(hz) / at1k);
        const double analog =
            20.0 * std::log10(reference.getFrequencyResponse({static_cast<float>(hz)}).getReadPointer(0)[0]);
        worst = std::max(worst, std::abs(measured - analog));
    }
    return worst;
}

void PhonoFilterPeers(benchmark::State& state)
{
    const int frames = 16384;
    Signal32 impulse(1, frames, 0.0f);
    impulse.getWritePointer(0)[0] = 0.1f;
    const std::string input = kelm::bench::tempPath("phono-bench-impulse.wav");
    const std::string ffmpegOut = kelm::bench::tempPath("phono-bench-ffmpeg.wav");
    const std::string soxOut = kelm::bench::tempPath("phono-bench-sox.wav");
    kelm::bench::writeFloatWave(input, impulse, sampleRate);
    std::optional<double> ffmpegSeconds, soxSeconds;
    for (auto _ : state)
    {
        ffmpegSeconds =
            kelm::bench::toolCpuSeconds({"ffmpeg", "-v", "error", "-y", "-i", input, "-af",
                                         "aemphasis=type=riaa:mode=reproduction", "-c:a", "pcm_f32le", ffmpegOut});
        soxSeconds = kelm::bench::toolCpuSeconds({"sox", input, "-e", "floating-point", soxOut, "riaa"});
    }
    const auto format = kelm::audio::makeChannelLayout(1, sampleRate);
    PhonoFilter p;
    p.setFormats(format, format);
    p.setIntSetting(frames);
    state.counters["oursDeviationDb"] = largestDeviationDb(p.process(impulse, false), p);
    if (ffmpegSeconds)
        state.counters["ffmpegDeviationDb"] = largestDeviationDb(kelm::bench::readWave(ffmpegOut), p);
    if (soxSeconds)
        state.counters["soxDeviationDb"] = largestDeviationDb(kelm::bench::readWave(soxOut), p);
}
BENCHMARK(PhonoFilterPeers)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
