// The algorithmic reverb ("Roomcast") at 44.1 kHz in 512-frame blocks on one core, at its defaults: stereo and
// 5.1 -> 5.1 throughput as realTimeFactor (audio seconds per CPU second; targets 15 and 4), and the early-
// reflection rebuild that runs on the audio thread while ReverbTime is dragged (target 5 ms, stereo, "Hall 1",
// RoomSize 30). Beside them, sox's `reverb` at its defaults (wet only, so its decay can be measured): xRealTime
// from the tool's user + system time (wait4) on the same 10 s of stereo noise, and the T30 of its impulse
// response in the 1 kHz octave, with the T30 of ours for comparison. Printed only; without sox that benchmark is
// skipped.
#include "bench/support/ToolTiming.h"
#include "dsp/effects/Reverberation.h"
#include "dsp/maths/RealFft.h"
#include "dsp/signals/NoiseGenerator.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace
{
using kelm::audio::Reverberation;
using kelm::audio::Signal32;

constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 512;

/** One second of Gaussian noise at -20 dBFS RMS, cut into 512-frame blocks. */
std::vector<Signal32> makeBlocks(int channels)
{
    const int frames = static_cast<int>(sampleRate) / blockFrames * blockFrames;
    kelm::audio::NoiseGenerator generator(channels, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 1);
    const Signal32 signal = generator.generate(frames);
    std::vector<Signal32> blocks;
    for (int start = 0; start < frames; start += blockFrames)
        blocks.push_back(signal.getRegion(start, blockFrames));
    return blocks;
}

void ReverbThroughput(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const std::vector<Signal32> blocks = makeBlocks(channels);
    const auto format = kelm::audio::makeChannelLayout(channels, sampleRate);
    Reverberation reverb;
    reverb.setFormats(format, format);
    reverb.setIntSetting(blockFrames);
    for (const Signal32& block : blocks) // past the first blocks' parameter rebuild
        reverb.process(block, false);
    for (auto _ : state)
        for (const Signal32& block : blocks)
        {
            const Signal32 out = reverb.process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    const double audioSeconds = static_cast<double>(blocks.size()) * blockFrames / sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(ReverbThroughput)->ArgName("channels")->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);

/** Exposes the rebuild the reverb runs at the start of a block after a parameter change. */
class RebuildProbe : public Reverberation
{
public:
    using Reverberation::updateEarlyReflections;
};

void ReverbUpdateEarlyReflections(benchmark::State& state)
{
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    RebuildProbe reverb;
    reverb.setFormats(format, format);
    reverb.setIntSetting(blockFrames);
    for (auto _ : state)
        reverb.updateEarlyReflections();
}
BENCHMARK(ReverbUpdateEarlyReflections)->Unit(benchmark::kMillisecond);

std::string tempFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

using kelm::bench::toolCpuSeconds;

void writeRaw(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

std::vector<float> readRaw(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(file.tellg());
    std::vector<float> samples(bytes / 4);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    return samples;
}

/** Schroeder T30 in the octave around 1 kHz (brick-wall band, least squares over -5 ... -35 dB); 0 when the
    decay does not reach -35 dB. */
double octaveT30(const std::vector<float>& x)
{
    int n = 1;
    while (n < static_cast<int>(x.size()))
        n *= 2;
    Signal32 padded(1, n, 0.0f);
    std::copy(x.begin(), x.end(), padded.getWritePointer(0));
    kelm::audio::RealFft fft;
    fft.setSize(n);
    kelm::audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    fft.forward(padded, spectrum);
    for (int k = 0; k <= n / 2; ++k)
    {
        const double f = k * sampleRate / n;
        if (f < 1000.0 / std::numbers::sqrt2 || f > 1000.0 * std::numbers::sqrt2)
            spectrum.getWritePointer(0)[k] = 0.0f;
    }
    Signal32 band(1, n);
    fft.inverse(spectrum, band);
    std::vector<double> decay(x.size());
    double sum = 0.0;
    for (std::size_t t = x.size(); t-- > 0;)
    {
        sum += static_cast<double>(band.getReadPointer(0)[t]) * band.getReadPointer(0)[t];
        decay[t] = sum;
    }
    double st = 0, sd = 0, stt = 0, sdt = 0, count = 0;
    for (std::size_t t = 0; t < decay.size(); ++t)
    {
        const double db = 10.0 * std::log10(decay[t] / decay[0]);
        if (db > -5.0 || db < -35.0)
            continue;
        const double time = static_cast<double>(t) / sampleRate;
        st += time;
        sd += db;
        stt += time * time;
        sdt += time * db;
        count += 1.0;
    }
    return count < 2 ? 0.0 : -60.0 / ((count * sdt - st * sd) / (count * stt - st * st));
}

/** Our late-plus-early wet impulse response (mono, defaults, BypassDry) for the same comparison. */
std::vector<float> ourImpulseResponse(double seconds)
{
    const auto format = kelm::audio::makeChannelLayout(1, sampleRate);
    Reverberation reverb;
    reverb.setParameterValue(Reverberation::bypassDryIndex, 1.0f, nullptr, false);
    reverb.setFormats(format, format);
    const int frames = static_cast<int>(seconds * sampleRate);
    std::vector<float> out;
    Signal32 block(1, blockFrames, 0.0f);
    block.getWritePointer(0)[0] = 1.0f;
    for (int start = 0; start < frames; start += blockFrames)
    {
        const Signal32 y = reverb.process(block, false);
        out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + blockFrames);
        block.getWritePointer(0)[0] = 0.0f;
    }
    return out;
}

void SoxReverbPeer(benchmark::State& state)
{
    const std::string folder = tempFolder();
    const std::string noisePath = folder + "/reverb-bench-noise.f32";
    const std::string impulsePath = folder + "/reverb-bench-impulse.f32";
    const std::string outPath = folder + "/reverb-bench-out.f32";
    const int seconds = 10;
    kelm::audio::NoiseGenerator generator(1, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 1);
    const Signal32 noise = generator.generate(seconds * static_cast<int>(sampleRate) * 2);
    writeRaw(noisePath, std::vector<float>(noise.getReadPointer(0), noise.getReadPointer(0) + noise.getNumFrames()));
    std::vector<float> impulse(static_cast<std::size_t>(sampleRate), 0.0f);
    impulse[0] = 1.0f;
    writeRaw(impulsePath, impulse);

    const std::vector<std::string> raw{"-t", "raw", "-r", "44100", "-e", "floating-point", "-b", "32"};
    const auto soxArgs = [&raw](const std::string& in, const std::string& out, int channels)
    {
        std::vector<std::string> args{"sox"};
        args.insert(args.end(), raw.begin(), raw.end());
        args.insert(args.end(), {"-c", std::to_string(channels), in});
        args.insert(args.end(), raw.begin(), raw.end());
        args.insert(args.end(), {"-c", std::to_string(channels), out, "reverb", "-w", "pad", "0", "4"});
        return args;
    };
    if (!toolCpuSeconds(soxArgs(impulsePath, outPath, 1)))
        return state.SkipWithError("sox is not available");
    const double soxT30 = octaveT30(readRaw(outPath));
    const double ourT30 = octaveT30(ourImpulseResponse(4.0));

    double best = 1e30;
    for (auto _ : state)
    {
        const std::optional<double> cpu = toolCpuSeconds(soxArgs(noisePath, outPath, 2));
        if (!cpu)
            return state.SkipWithError("sox failed");
        best = std::min(best, *cpu);
        state.SetIterationTime(*cpu);
    }
    state.counters["soxXRealTime"] = (seconds + 4.0) / best;
    state.counters["soxT30s"] = soxT30;
    state.counters["ourT30s"] = ourT30;
    std::remove(noisePath.c_str());
    std::remove(impulsePath.c_str());
    std::remove(outPath.c_str());
}
BENCHMARK(SoxReverbPeer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
