// Dithering ("Dither") at 44.1 kHz stereo in 512-frame blocks on one core: throughput as realTimeFactor with a
// 1 ms shaping filter (target 100) and a 5 ms one (target 30). Beside it, sox `dither -s` and ffmpeg `aresample`
// with `dither_method=shibata`, both to 16 bits: the level of their requantisation error in 1-4 kHz against plain
// triangular dither (Delta^2 / 4 per bin; lower is better, ours given too) and xRealTime from the tools' CPU
// time. Printed only; a tool that does not run is skipped.
#include "dsp/effects/Dithering.h"
#include "dsp/maths/RealFft.h"
#include "dsp/signals/NoiseGenerator.h"
#include "support/EffectsPeerFiles.h"
#include "support/ToolTiming.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using kelm::audio::Dithering;
using kelm::audio::Signal32;

constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 512;

Signal32 makeNoise(int frames)
{
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.05f, 0.0f, 1);
    return generator.generate(frames);
}

void DitheringThroughput(benchmark::State& state)
{
    const float lengthMs = static_cast<float>(state.range(0));
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    Dithering p;
    p.setParameterValue(Dithering::filterLengthIndex, lengthMs, nullptr, false);
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    const Signal32 signal = makeNoise(44032);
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
BENCHMARK(DitheringThroughput)->ArgName("filterMs")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

/** Mean power per bin of (y - x) in 1-4 kHz (Hann-windowed periodogram, averaged, channel 0), in dB relative to
    plain triangular dither at 16 bits (Delta^2 / 4). */
double errorLevelDb(const Signal32& x, const Signal32& y)
{
    const int n = 4096;
    kelm::audio::RealFft fft;
    fft.setSize(n);
    Signal32 segment(1, n);
    kelm::audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    double windowPower = 0.0;
    for (int t = 0; t < n; ++t)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (t + 0.5) / n);
        windowPower += w * w;
    }
    double sum = 0.0;
    int count = 0;
    const int frames = std::min(x.getNumFrames(), y.getNumFrames());
    for (int start = 0; start + n <= frames; start += n)
    {
        for (int t = 0; t < n; ++t)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (t + 0.5) / n);
            segment.getWritePointer(0)[t] =
                static_cast<float>((y.getReadPointer(0)[start + t] - x.getReadPointer(0)[start + t]) * w);
        }
        fft.forward(segment, spectrum);
        for (int k = static_cast<int>(1000.0 * n / sampleRate); k * sampleRate / n < 4000.0; ++k, ++count)
            sum += std::norm(spectrum.getReadPointer(0)[k]) / windowPower;
    }
    const double step = 1.0 / 32768.0;
    return 10.0 * std::log10(sum / count / (step * step / 4.0));
}

void DitheringPeers(benchmark::State& state)
{
    const int frames = static_cast<int>(10 * sampleRate);
    const Signal32 x = makeNoise(frames);
    const std::string input = kelm::bench::tempPath("dither-bench-input.wav");
    kelm::bench::writeFloatWave(input, x, sampleRate);
    const std::string soxOut = kelm::bench::tempPath("dither-bench-sox.wav");
    const std::string ffmpegOut = kelm::bench::tempPath("dither-bench-ffmpeg.wav");
    std::optional<double> soxSeconds, ffmpegSeconds;
    for (auto _ : state)
    {
        soxSeconds =
            kelm::bench::toolCpuSeconds({"sox", input, "-b", "16", "-e", "signed-integer", soxOut, "dither", "-s"});
        ffmpegSeconds =
            kelm::bench::toolCpuSeconds({"ffmpeg", "-v", "error", "-y", "-i", input, "-af",
                                         "aresample=osf=s16:dither_method=shibata", "-c:a", "pcm_s16le", ffmpegOut});
    }
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    Dithering p;
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    Signal32 ours(2, frames);
    for (int start = 0; start < frames; start += blockFrames)
    {
        const int n = std::min(blockFrames, frames - start);
        ours.copyFrom(start, p.process(x.getRegion(start, n), false));
    }
    state.counters["oursErrorDb"] = errorLevelDb(x, ours);
    if (soxSeconds)
    {
        state.counters["soxXRealTime"] = 10.0 / *soxSeconds;
        state.counters["soxErrorDb"] = errorLevelDb(x, kelm::bench::readWave(soxOut));
    }
    if (ffmpegSeconds)
    {
        state.counters["ffmpegXRealTime"] = 10.0 / *ffmpegSeconds;
        state.counters["ffmpegErrorDb"] = errorLevelDb(x, kelm::bench::readWave(ffmpegOut));
    }
}
BENCHMARK(DitheringPeers)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
