// The harmonic exciter ("Zestora") at 44.1 kHz stereo in 512-frame blocks on one core: throughput as
// realTimeFactor (target 20; a 512-point transform pair per 64-frame hop). Beside it, ffmpeg's `aexciter` at its
// defaults on the same 5-9 kHz band noise: the energy each adds in 10-18 kHz relative to the input's energy in
// 5-9 kHz, and the tool's xRealTime. Printed only; without ffmpeg that part is skipped.
#include "dsp/effects/HighFrequencySynthesis.h"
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
using kelm::audio::HighFrequencySynthesis;
using kelm::audio::Signal32;

constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 512;

void HighFrequencySynthesisThroughput(benchmark::State& state)
{
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    HighFrequencySynthesis p;
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 1);
    // 44032 is 86 blocks of 512, so the last region is a full block too. One iteration therefore
    // processes 0.998 seconds of audio.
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
BENCHMARK(HighFrequencySynthesisThroughput)->Unit(benchmark::kMillisecond);

// Sums the squared bin magnitudes of all channels for frequencies from lo up to but not including
// hi. The sum is not normalised, so it only means something as a ratio to another call with the
// same number of frames. The signal must hold at least that many frames.
double bandEnergy(const Signal32& s, int frames, double lo, double hi)
{
    kelm::audio::RealFft fft;
    fft.setSize(frames);
    kelm::audio::ComplexSignal32 spectrum(s.getNumChannels(), frames / 2 + 1);
    fft.forward(s.getRegion(0, frames), spectrum);
    double e = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int k = 0; k <= frames / 2; ++k)
            if (k * sampleRate / frames >= lo && k * sampleRate / frames < hi)
                e += std::norm(spectrum.getReadPointer(c)[k]);
    return e;
}

void HighFrequencySynthesisPeerFfmpegAexciter(benchmark::State& state)
{
    // Also 512 blocks of 512 frames, so the block loop below ends exactly at the end of the
    // signal.
    const int frames = 1 << 18; // about 6 s
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 2);
    Signal32 x = generator.generate(frames);
    kelm::audio::RealFft fft;
    fft.setSize(frames);
    kelm::audio::ComplexSignal32 spectrum(2, frames / 2 + 1);
    fft.forward(x, spectrum);
    // Clears the bins outside 5-9 kHz in the spectrum. The input then has practically nothing in
    // 10-18 kHz, and energy measured there later can be put down to the effect.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= frames / 2; ++k)
            if (k * sampleRate / frames < 5000.0 || k * sampleRate / frames >= 9000.0)
                spectrum.getWritePointer(c)[k] = {};
    fft.inverse(spectrum, x);
    // The forward and inverse transforms together leave a gain of frames, which this takes out to
    // bring the noise back to its generated level.
    x.multiplyByConstantInPlace(1.0f / frames);
    const std::string input = kelm::bench::tempPath("exciter-bench-input.wav");
    const std::string output = kelm::bench::tempPath("exciter-bench-ffmpeg.wav");
    kelm::bench::writeFloatWave(input, x, sampleRate);
    // Stays empty if the tool gives no time, and the peer's counters are then left out.
    std::optional<double> seconds;
    // Only the tool runs inside the timed loop; our own effect is run afterwards, just for its
    // energy figure.
    for (auto _ : state)
        seconds = kelm::bench::toolCpuSeconds(
            {"ffmpeg", "-v", "error", "-y", "-i", input, "-af", "aexciter", "-c:a", "pcm_f32le", output});
    const double inBand = bandEnergy(x, frames, 5000.0, 9000.0);
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    HighFrequencySynthesis p;
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    // Starts as silence because process may return fewer frames than it was given. The blocks are
    // packed by the frames actually returned, and what is missing at the end stays zero.
    Signal32 ours(2, frames, 0.0f);
    int written = 0;
    for (int start = 0; start < frames; start += blockFrames)
    {
        const Signal32 y = p.process(x.getRegion(start, blockFrames), false);
        ours.copyFrom(written, y);
        written += y.getNumFrames();
    }
    // Both effects are compared with the same input energy: a hundredth of it added in 10-18 kHz
    // reads as -20 dB.
    state.counters["oursAddedDb"] = 10.0 * std::log10(bandEnergy(ours, frames, 10000.0, 18000.0) / inBand);
    const Signal32 peer = kelm::bench::readWave(output);
    // The length check matters because bandEnergy takes a region of the full frames from the
    // peer's output.
    if (seconds && peer.getNumFrames() >= frames)
    {
        // The tool's whole run counts here, file reading and writing included: 5.94 seconds of
        // audio for 0.1 seconds of CPU time gives about 59.
        state.counters["peerXRealTime"] = frames / sampleRate / *seconds;
        state.counters["peerAddedDb"] = 10.0 * std::log10(bandEnergy(peer, frames, 10000.0, 18000.0) / inBand);
    }
}
BENCHMARK(HighFrequencySynthesisPeerFfmpegAexciter)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
