// The four restoration processors beside the ffmpeg filters a user would otherwise reach for, on one thread and
// the same generated 20 s stereo signals at 44.1 kHz. Ours: process CPU through 512-frame blocks. The tool's:
// user + system CPU from wait4 of `ffmpeg -threads 1 -filter_threads 1` reading and writing float WAV files, minus
// the same run with a plain copy (anull), so its decoding and encoding do not count. Each side is the median of
// three runs. Printed only, and as counters; without ffmpeg the benchmark is skipped.
#include "bench/support/ToolTiming.h"
#include "dsp/restoration/Declicker.h"
#include "dsp/restoration/Declipper.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/signals/NoiseGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using kelm::audio::BaseAudioProcessor;
using kelm::audio::Signal32;
using kelm::bench::processCpuSeconds;
using kelm::bench::toolCpuSeconds;

constexpr double rate = 44100.0;
constexpr int blockFrames = 512;
constexpr int signalFrames = static_cast<int>(20 * rate);
// The noise reducer's profile is learned from this noise-only start, by us and by the tool.
constexpr int leadInFrames = static_cast<int>(1 * rate);
constexpr int runs = 3;

std::string temporaryPath(const std::string& name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/kelm-restoration-peer-" + name;
}

/** A stereo 32-bit float WAV file. */
bool writeWave(const std::string& path, const Signal32& s)
{
    const auto frames = static_cast<std::uint32_t>(s.getNumFrames());
    const std::uint32_t dataBytes = frames * 2 * 4;
    std::vector<unsigned char> bytes;
    const auto put = [&bytes](std::uint32_t v, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const auto tag = [&bytes](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(3, 2); // IEEE float
    put(2, 2);
    put(44100, 4);
    put(44100 * 8, 4);
    put(8, 2);
    put(32, 2);
    tag("data");
    put(dataBytes, 4);
    std::vector<float> interleaved(static_cast<std::size_t>(frames) * 2);
    for (std::uint32_t t = 0; t < frames; ++t)
        for (int c = 0; c < 2; ++c)
            interleaved[t * 2 + static_cast<std::size_t>(c)] = s.getReadPointer(c)[t];
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                    std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file) == interleaved.size();
    return std::fclose(file) == 0 && ok;
}

/** A mix of steady tones (a chord with a few partials) at about -12 dBFS peak. */
Signal32 makeToneMix(int frames)
{
    const double tones[] = {220.0, 277.2, 329.6, 440.0, 659.3, 880.0, 1318.5, 2637.0};
    Signal32 s(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < frames; ++t)
        {
            double v = 0.0;
            for (int i = 0; i < 8; ++i)
                v += 0.03 * std::sin(2.0 * std::numbers::pi * tones[i] * t / rate + i + c);
            s.getWritePointer(c)[t] = static_cast<float>(v);
        }
    return s;
}

void addWhiteNoise(Signal32& s, double rmsDb, int seed)
{
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution,
                                          static_cast<float>(std::pow(10.0, rmsDb / 20.0)), 0.0f, seed);
    const Signal32 noise = generator.generate(s.getNumFrames());
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
            s.getWritePointer(c)[t] += noise.getReadPointer(c)[t];
}

/** White noise at -40 dBFS under the tone mix, which starts after a noise-only lead-in. */
Signal32 makeNoisy()
{
    Signal32 s = makeToneMix(signalFrames);
    for (int c = 0; c < 2; ++c)
        std::fill_n(s.getWritePointer(c), leadInFrames, 0.0f);
    addWhiteNoise(s, -40.0, 3);
    return s;
}

/** Decaying clicks of 3 to 30 samples, 20 a second, on the tone mix. */
Signal32 makeClicky()
{
    Signal32 s = makeToneMix(signalFrames);
    addWhiteNoise(s, -60.0, 5);
    std::uint32_t random = 9;
    for (int start = 1000; start + 40 < signalFrames; start += static_cast<int>(0.05 * rate))
    {
        random = random * 1664525u + 1013904223u;
        const int length = 3 + static_cast<int>((random >> 8) % 28);
        const float peak = (random >> 20) % 2 != 0 ? 0.3f : -0.3f;
        for (int k = 0; k < length; ++k)
            for (int c = 0; c < 2; ++c)
                s.getWritePointer(c)[start + k] += peak * std::exp(-2.0f * k / length) * (k % 2 ? -1.0f : 1.0f);
    }
    return s;
}

/** The tone mix scaled to 0.9 peak and clipped at the 97th percentile of its magnitude. */
Signal32 makeClipped()
{
    Signal32 s = makeToneMix(signalFrames);
    addWhiteNoise(s, -60.0, 7);
    std::vector<float> magnitudes;
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < signalFrames; ++t)
        {
            magnitudes.push_back(std::abs(s.getReadPointer(c)[t]));
            largest = std::max(largest, magnitudes.back());
        }
    const auto at = magnitudes.begin() + static_cast<std::ptrdiff_t>(0.97 * static_cast<double>(magnitudes.size()));
    std::nth_element(magnitudes.begin(), at, magnitudes.end());
    const float scale = 0.9f / largest;
    const float level = *at * scale;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < signalFrames; ++t)
        {
            float& v = s.getWritePointer(c)[t];
            v = std::clamp(v * scale, -level, level);
        }
    return s;
}

/** 50 Hz hum with 7 harmonics (-30 dBFS each) on the tone mix. */
Signal32 makeHummy()
{
    Signal32 s = makeToneMix(signalFrames);
    addWhiteNoise(s, -60.0, 11);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < signalFrames; ++t)
            for (int h = 1; h <= 8; ++h)
                s.getWritePointer(c)[t] +=
                    0.0316f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 50.0 * h * t / rate + h));
    return s;
}

/** CPU seconds of one pass of the processor over the whole signal in playback blocks. */
double runOurs(BaseAudioProcessor& p, const Signal32& input)
{
    const auto format = kelm::audio::makeChannelLayout(2, rate);
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    p.reset();
    Signal32 block(2, blockFrames);
    const double start = processCpuSeconds();
    for (int at = 0; at < input.getNumFrames(); at += blockFrames)
    {
        const int n = std::min(blockFrames, input.getNumFrames() - at);
        block.setSize(2, n);
        block.copyRangeFrom(0, input, at, at + n);
        benchmark::DoNotOptimize(p.process(block, false));
    }
    return processCpuSeconds() - start;
}

double median(std::array<double, runs> values)
{
    std::sort(values.begin(), values.end());
    return values[runs / 2];
}

std::vector<std::string> ffmpeg(const std::string& in, const std::string& out, const std::string& filter)
{
    return {"ffmpeg", "-nostdin", "-v", "error", "-y",   "-threads", "1",         "-filter_threads",
            "1",      "-i",       in,   "-af",   filter, "-c:a",     "pcm_f32le", out};
}

/** The tool's CPU for the filter alone, the median of three with it minus the median without; negative when it
    failed or is missing. */
double toolFilterSeconds(const std::string& in, const std::string& filter)
{
    const std::string out = temporaryPath("out.wav");
    std::array<double, runs> with{}, without{};
    for (int run = 0; run < runs; ++run)
    {
        const auto a = toolCpuSeconds(ffmpeg(in, out, filter));
        const auto b = toolCpuSeconds(ffmpeg(in, out, "anull"));
        if (!a || !b)
            return -1.0;
        with[static_cast<std::size_t>(run)] = *a;
        without[static_cast<std::size_t>(run)] = *b;
    }
    std::filesystem::remove(out);
    return std::max(median(with) - median(without), 1e-6);
}

void besidePeer(benchmark::State& state, const char* name, const std::function<Signal32()>& makeSignal,
                const std::function<std::unique_ptr<BaseAudioProcessor>(const Signal32&)>& makeOurs,
                const std::string& filter)
{
    for (auto _ : state)
    {
        const Signal32 input = makeSignal();
        std::array<double, runs> ours{};
        for (int run = 0; run < runs; ++run)
        {
            const auto processor = makeOurs(input);
            ours[static_cast<std::size_t>(run)] = runOurs(*processor, input);
        }
        const double ourSeconds = median(ours);
        const std::string in = temporaryPath("in.wav");
        const double toolSeconds = writeWave(in, input) ? toolFilterSeconds(in, filter) : -1.0;
        std::filesystem::remove(in);
        if (toolSeconds < 0.0)
        {
            state.SkipWithError("ffmpeg failed or is missing");
            return;
        }
        state.counters["ourSeconds"] = ourSeconds;
        state.counters["toolSeconds"] = toolSeconds;
        state.counters["ourOverTool"] = ourSeconds / toolSeconds;
        std::printf("%-36s ours %7.3f s   ffmpeg %7.3f s   ours/ffmpeg %.2f\n", name, ourSeconds, toolSeconds,
                    ourSeconds / toolSeconds);
    }
}

std::string bandRejectChain(int notches)
{
    std::string chain;
    for (int h = 1; h <= notches; ++h)
        chain += (h > 1 ? "," : "") + std::string("bandreject=f=") + std::to_string(50 * h) + ":t=q:w=25";
    return chain;
}

// afftdn learns its profile from the lead-in through the sample-noise command, then reduces with it.
const std::string afftdnLearned = "asendcmd=c='0.05 afftdn sn start\\; 0.95 afftdn sn stop',afftdn=nr=24:nf=-60:tn=0";

void DenoiserAdaptiveBesideAfftdn(benchmark::State& state)
{
    besidePeer(
        state, "noise reducer, adaptive / afftdn", makeNoisy,
        [](const Signal32&) { return std::make_unique<kelm::audio::Denoiser>(); }, afftdnLearned);
}
BENCHMARK(DenoiserAdaptiveBesideAfftdn)->Iterations(1)->Unit(benchmark::kMillisecond);

void DenoiserLearnedBesideAfftdn(benchmark::State& state)
{
    const auto learned = [](const Signal32& input)
    {
        // The wizard's way: learn from the noise-only lead-in, then reduce with the frozen profile.
        auto denoiser = std::make_unique<kelm::audio::Denoiser>();
        denoiser->setParameterValue(kelm::audio::Denoiser::noiseProfileModeIndex, 2.0f, nullptr, false);
        const auto format = kelm::audio::makeChannelLayout(2, rate);
        denoiser->setFormats(format, format);
        denoiser->setIntSetting(blockFrames);
        for (int at = 0; at + blockFrames <= leadInFrames; at += blockFrames)
            denoiser->process(input.getRegion(at, blockFrames), false);
        const Signal32 profile = denoiser->getNoiseProfile(false);
        denoiser->setParameterValue(kelm::audio::Denoiser::noiseProfileModeIndex, 1.0f, nullptr, false);
        denoiser->setNoiseProfile(profile);
        return denoiser;
    };
    besidePeer(state, "noise reducer, learned / afftdn", makeNoisy, learned, afftdnLearned);
}
BENCHMARK(DenoiserLearnedBesideAfftdn)->Iterations(1)->Unit(benchmark::kMillisecond);

void DeclickerBesideAdeclick(benchmark::State& state)
{
    besidePeer(
        state, "declicker / adeclick", makeClicky,
        [](const Signal32&) { return std::make_unique<kelm::audio::Declicker>(); }, "adeclick");
}
BENCHMARK(DeclickerBesideAdeclick)->Iterations(1)->Unit(benchmark::kMillisecond);

void DeclipperBesideAdeclip(benchmark::State& state)
{
    besidePeer(
        state, "declipper / adeclip", makeClipped,
        [](const Signal32&) { return std::make_unique<kelm::audio::Declipper>(); }, "adeclip");
}
BENCHMARK(DeclipperBesideAdeclip)->Iterations(1)->Unit(benchmark::kMillisecond);

void DehummerBesideBandReject(benchmark::State& state)
{
    const int harmonics = static_cast<int>(state.range(0));
    const auto make = [harmonics](const Signal32&)
    {
        auto dehummer = std::make_unique<kelm::audio::Dehummer>();
        dehummer->setParameterValue(kelm::audio::Dehummer::numberOfHarmonicsIndex, static_cast<float>(harmonics),
                                    nullptr, false);
        return dehummer;
    };
    const std::string name = "dehummer " + std::to_string(harmonics) + " harmonic(s) / 8 bandreject";
    besidePeer(state, name.c_str(), makeHummy, make, bandRejectChain(8));
}
// 1 harmonic is the default; the peer is always the chain of 8 notches, one per component of the hum.
BENCHMARK(DehummerBesideBandReject)->ArgName("harmonics")->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
