// The twelve-band FIR equaliser at 44.1 kHz stereo in 512-frame blocks on one core, with its targets:
// - process in linear phase (four 10,584-tap convolutions a frame) at least 20x real time; mixed phase with both
//   stages at least 30x (counter xRealTime);
// - a twelve-band mixed-phase stereo design with mid, side, left and right bands (both stages) at most 150 ms,
//   350 ms at 96 kHz (the time per iteration);
// - the longest process call, swaps and priming included, at most 8 ms (counter maxProcessMs; the block period
//   is 11.6 ms).
// Side by side, printed only: ffmpeg's firequalizer with gain entries for the same +6 dB peak at 1 kHz (1 octave)
// and sox's "equalizer 1000 1o 6", with our three phase modes: the error at 1 kHz and the largest deviation from
// the target 20 Hz - 20 kHz (from each one's impulse response), and xRealTime (CPU time of the tool with the
// filter minus without it, on 60 s of stereo noise; user + system time from wait4).
#include "bench/support/BenchSignals.h"
#include "bench/support/ToolTiming.h"
#include "dsp/effects/FirEqualizer.h"
#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/RealFft.h"
#include "dsp/signals/AudioFormat.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using namespace kelm::audio;
using Equalizer = FirEqualizer;

constexpr double rate = 44100.0;
constexpr int blockFrames = 512;

void setParameter(Equalizer& eq, int index, float value)
{
    eq.setParameterValue(index, value, nullptr, false);
}

void waitForDesigns(Equalizer& eq)
{
    while (!eq.getDesignQueue().isIdle())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

/** Band 1 a +6 dB bell at 1 kHz on both channels; with bothStages also a mid band and a left band. */
std::unique_ptr<Equalizer> makeEqualizer(Equalizer::PhaseMode mode, bool bothStages, double sampleRate = rate)
{
    auto eq = std::make_unique<Equalizer>();
    const AudioFormat format = makeChannelLayout(2, sampleRate);
    eq->setFormats(format, format);
    eq->setIntSetting(blockFrames);
    setParameter(*eq, Equalizer::phaseModeIndex, static_cast<float>(mode));
    setParameter(*eq, Equalizer::frequencyIndex, 1000.0f);
    setParameter(*eq, Equalizer::gainIndex, 6.0f);
    if (bothStages)
    {
        setParameter(*eq, Equalizer::filterTypeIndex + 1, 1.0f);
        setParameter(*eq, Equalizer::frequencyIndex + 1, 300.0f);
        setParameter(*eq, Equalizer::gainIndex + 1, -4.0f);
        setParameter(*eq, Equalizer::channelModeIndex + 1, 1.0f);
        setParameter(*eq, Equalizer::filterTypeIndex + 2, 2.0f);
        setParameter(*eq, Equalizer::frequencyIndex + 2, 6000.0f);
        setParameter(*eq, Equalizer::gainIndex + 2, 3.0f);
        setParameter(*eq, Equalizer::channelModeIndex + 2, 3.0f);
    }
    eq->reset();
    return eq;
}

void runProcess(benchmark::State& state, Equalizer::PhaseMode mode, bool bothStages)
{
    auto eq = makeEqualizer(mode, bothStages);
    const Signal32 input = kelm::bench::uniformNoise(2, blockFrames, 5, 0.5f);
    for (auto _ : state)
    {
        Signal32 out = eq->process(input, false);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockFrames / rate, benchmark::Counter::kIsRate);
}

void EqualizerProcessLinear(benchmark::State& state)
{
    runProcess(state, Equalizer::PhaseMode::linear, false);
}
BENCHMARK(EqualizerProcessLinear)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void EqualizerProcessMixedBothStages(benchmark::State& state)
{
    runProcess(state, Equalizer::PhaseMode::mixed, true);
}
BENCHMARK(EqualizerProcessMixedBothStages)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

/** Twelve bands over mid, side, left and right in mixed phase: both stages, four responses. */
void EqualizerDesignTwelveBands(benchmark::State& state)
{
    Equalizer::FilterSettings settings;
    settings.prepare(2, static_cast<double>(state.range(0)));
    for (std::size_t band = 0; band < Equalizer::bandCount; ++band)
    {
        settings.filterType[band].setValue(static_cast<float>(band % 7));
        settings.frequency[band].setValue(60.0f * std::pow(1.6f, static_cast<float>(band)));
        settings.gain[band].setValue(band % 2 == 0 ? 4.0f : -5.0f);
        settings.channelMode[band].setValue(static_cast<float>(1 + band % 4));
    }
    for (auto _ : state)
    {
        Equalizer::FilterResults results = Equalizer::designFilters(settings);
        benchmark::DoNotOptimize(results.midSideStage.get());
    }
}
BENCHMARK(EqualizerDesignTwelveBands)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);

/** Ten seconds of audio with a design swapped in every 100 ms: the longest single process call. */
void EqualizerLongestProcessCall(benchmark::State& state)
{
    const auto mode = static_cast<Equalizer::PhaseMode>(state.range(0));
    double longest = 0.0;
    for (auto _ : state)
    {
        auto eq = makeEqualizer(mode, mode != Equalizer::PhaseMode::linear);
        const Signal32 input = kelm::bench::uniformNoise(2, blockFrames, 5, 0.5f);
        const int blocksPerToggle = static_cast<int>(rate / 10.0) / blockFrames + 1;
        for (int toggle = 0; toggle < 100; ++toggle)
        {
            setParameter(*eq, Equalizer::gainIndex, toggle % 2 == 0 ? 3.0f : 6.0f);
            state.PauseTiming();
            waitForDesigns(*eq);
            state.ResumeTiming();
            for (int i = 0; i < blocksPerToggle; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                Signal32 out = eq->process(input, false);
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                longest = std::max(longest, took.count());
                benchmark::DoNotOptimize(out.getReadPointer(0));
            }
        }
    }
    state.counters["maxProcessMs"] = longest;
}
BENCHMARK(EqualizerLongestProcessCall)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// ----- the peer programs -----

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

using kelm::bench::toolCpuSeconds;

void writeRaw(const std::string& path, const std::vector<float>& interleaved)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(interleaved.data()),
               static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
}

std::vector<float> readRaw(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0));
    std::vector<float> samples(bytes / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

constexpr int responseFrames = 65536;

/** The target: our +6 dB, 1-octave bell at 1 kHz, in dB at f. */
double targetDb(double f)
{
    return 20.0 *
           std::log10(makePeakingResponse({static_cast<float>(f)}, 6.0f, 1000.0f, 1.0f, 2.0f).getReadPointer(0)[0]);
}

struct Accuracy
{
    double errorAt1k = 0.0;
    double largestDeviation = 0.0;
};

/** Error at 1 kHz and the largest deviation from the target, 20 Hz - 20 kHz, of an impulse response. */
Accuracy measure(const std::vector<float>& response)
{
    Signal32 h(1, responseFrames, 0.0f);
    std::copy_n(response.begin(), std::min<std::size_t>(response.size(), responseFrames), h.getWritePointer(0));
    ComplexSignal32 spectrum(1, responseFrames / 2 + 1);
    RealFft fft;
    fft.forward(h, spectrum);
    Accuracy a;
    for (int k = 1; k <= responseFrames / 2; ++k)
    {
        const double f = k * rate / responseFrames;
        if (f < 20.0 || f > 20000.0)
            continue;
        const double error = 20.0 * std::log10(std::abs(spectrum.getReadPointer(0)[k])) - targetDb(f);
        a.largestDeviation = std::max(a.largestDeviation, std::abs(error));
    }
    // 1 kHz is not on the grid: the nearest bins' errors, interpolated.
    const double position = 1000.0 * responseFrames / rate;
    const int k = static_cast<int>(position);
    const auto db = [&](int bin) { return 20.0 * std::log10(std::abs(spectrum.getReadPointer(0)[bin])); };
    const double fraction = position - k;
    a.errorAt1k = std::abs((1.0 - fraction) * db(k) + fraction * db(k + 1) - 6.0);
    return a;
}

std::string firequalizerEntries()
{
    std::string entries;
    // firequalizer takes at most about a hundred entries: one each sixth of an octave.
    for (double f = 20.0; f <= 20000.0; f *= std::pow(2.0, 1.0 / 6.0))
    {
        char entry[64];
        std::snprintf(entry, sizeof entry, "%sentry(%.3f,%.4f)", entries.empty() ? "" : ";", f, targetDb(f));
        entries += entry;
    }
    return entries;
}

struct Peer
{
    const char* name;
    std::vector<std::string> (*command)(const std::string& in, const std::string& out, int channels, bool filter);
};

std::vector<std::string> ffmpegCommand(const std::string& in, const std::string& out, int channels, bool filter)
{
    std::vector<std::string> args = {
        "ffmpeg", "-v", "error", "-nostdin", "-f", "f32le", "-ar", "44100", "-ac", std::to_string(channels), "-i", in};
    if (filter)
    {
        args.push_back("-af");
        args.push_back("firequalizer=gain_entry='" + firequalizerEntries() + "'");
    }
    for (const char* a : {"-f", "f32le", "-y"})
        args.push_back(a);
    args.push_back(out);
    return args;
}

std::vector<std::string> soxCommand(const std::string& in, const std::string& out, int channels, bool filter)
{
    std::vector<std::string> args = {"sox", "-V1", "-t",  "f32", "-r", "44100", "-c", std::to_string(channels),
                                     in,    "-t",  "f32", out};
    if (filter)
        for (const char* a : {"equalizer", "1000", "1o", "6"})
            args.push_back(a);
    return args;
}

void EqualizerPeerComparison(benchmark::State& state)
{
    const std::string folder = temporaryFolder();
    const std::string impulsePath = folder + "/kelm-eq-bench-impulse.raw";
    const std::string noisePath = folder + "/kelm-eq-bench-noise.raw";
    const std::string outPath = folder + "/kelm-eq-bench-out.raw";
    std::vector<float> impulse(responseFrames, 0.0f);
    impulse[0] = 1.0f;
    writeRaw(impulsePath, impulse);
    const double noiseSeconds = 60.0;
    const Signal32 noise = kelm::bench::uniformNoise(2, static_cast<int>(rate * noiseSeconds), 5, 0.5f);
    std::vector<float> interleaved(static_cast<std::size_t>(noise.getNumFrames()) * 2);
    for (int t = 0; t < noise.getNumFrames(); ++t)
        for (int c = 0; c < 2; ++c)
            interleaved[static_cast<std::size_t>(t) * 2 + c] = noise.getReadPointer(c)[t];
    writeRaw(noisePath, interleaved);

    for (auto _ : state)
    {
        std::printf("\n%-22s %12s %16s %10s\n", "program", "error 1 kHz", "max deviation", "xRealTime");
        for (const auto mode :
             {Equalizer::PhaseMode::minimum, Equalizer::PhaseMode::mixed, Equalizer::PhaseMode::linear})
        {
            Equalizer::FilterSettings settings;
            settings.prepare(1, rate);
            settings.phaseMode.setValue(static_cast<float>(mode));
            settings.frequency[0].setValue(1000.0f);
            settings.gain[0].setValue(6.0f);
            Equalizer::FilterResults results = Equalizer::designFilters(settings);
            Signal32 in(1, responseFrames, 0.0f);
            in.getWritePointer(0)[0] = 1.0f;
            const Signal32& out = results.leftRightStage->processToOutputs(in).front();
            const std::vector<float> response(out.getReadPointer(0), out.getReadPointer(0) + responseFrames);
            const Accuracy a = measure(response);
            auto eq = makeEqualizer(mode, false);
            const Signal32 block = kelm::bench::uniformNoise(2, blockFrames, 5, 0.5f);
            const auto start = std::chrono::steady_clock::now();
            const int blocks = static_cast<int>(rate * 10.0 / blockFrames);
            for (int i = 0; i < blocks; ++i)
                benchmark::DoNotOptimize(eq->process(block, false).getReadPointer(0));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            const char* names[] = {"ours (minimum)", "ours (mixed)", "ours (linear)"};
            std::printf("%-22s %9.3f dB %13.3f dB %10.1f\n", names[static_cast<int>(mode)], a.errorAt1k,
                        a.largestDeviation, blocks * blockFrames / rate / took.count());
        }
        for (const Peer& peer : {Peer{"ffmpeg firequalizer", ffmpegCommand}, Peer{"sox equalizer", soxCommand}})
        {
            if (!toolCpuSeconds(peer.command(impulsePath, outPath, 1, true)))
            {
                std::printf("%-22s (not available)\n", peer.name);
                continue;
            }
            const Accuracy a = measure(readRaw(outPath));
            const auto with = toolCpuSeconds(peer.command(noisePath, "/dev/null", 2, true));
            const auto without = toolCpuSeconds(peer.command(noisePath, "/dev/null", 2, false));
            const double filterSeconds = with && without ? std::max(*with - *without, 1e-6) : 0.0;
            std::printf("%-22s %9.3f dB %13.3f dB %10.1f\n", peer.name, a.errorAt1k, a.largestDeviation,
                        filterSeconds > 0.0 ? noiseSeconds / filterSeconds : 0.0);
        }
    }
    std::remove(impulsePath.c_str());
    std::remove(noisePath.c_str());
    std::remove(outPath.c_str());
}
BENCHMARK(EqualizerPeerComparison)->Unit(benchmark::kSecond)->Iterations(1);
} // namespace
