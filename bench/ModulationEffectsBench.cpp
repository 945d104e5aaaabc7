// The modulation-family effects at 44.1 kHz stereo in 512-frame blocks on one core, as realTimeFactor (audio
// seconds per CPU second): the echo with eight taps and high cut (target 100), the chorus with six voices (target
// 20), the flanger and the phaser (targets 50 each). Beside them the peer programs on 10 s of stereo noise, their
// CPU from wait4 with the bare pass-through subtracted: ffmpeg `aecho` and sox `echos` (with the first echo's
// position and level error against a 100 ms, -6.02 dB echo), ffmpeg `chorus` and sox `chorus` (output RMS against
// the input, ours wet only), ffmpeg `flanger` and sox `flanger`, ffmpeg `aphaser` and sox `phaser`. Printed only;
// a missing tool skips its row.
#include "bench/support/BenchSignals.h"
#include "bench/support/ToolTiming.h"
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Echo.h"
#include "dsp/effects/Modulation.h"
#include "dsp/signals/NoiseGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using kelm::audio::BaseAudioProcessor;
using kelm::audio::Chorus;
using kelm::audio::Echo;
using kelm::audio::Modulation;
using kelm::audio::Signal32;

// The peer command lines carry this rate as the text 44100, and the echo check counts 100 ms as
// 4410 frames. A change here has to be made in those places too, or the tools would read the raw
// files at another rate than ours.
constexpr double rate = 44100.0;
constexpr int blockFrames = 512;

// These values go through the benchmark arguments as plain integers and index the name, filter and
// sox effect tables directly, so the order here and in those three tables must stay the same.
enum Kind : int
{
    echoKind = 0,
    chorusKind = 1,
    flangerKind = 2,
    phaserKind = 3,
};

void set(BaseAudioProcessor& p, int index, float value)
{
    p.setParameterValue(index, value, nullptr, false);
}

// Builds the effect with its benchmark settings but does not prepare it; the caller passes it to
// prepare() before the first block. A kind that is neither echo nor chorus gets the Modulation
// class, which serves as both flanger and phaser.
std::unique_ptr<BaseAudioProcessor> makeEffect(int kind)
{
    if (kind == echoKind)
    {
        auto echo = std::make_unique<Echo>();
        // Each parameter's settings for the taps sit at consecutive indices, so the tap number is
        // added to the base index. The delay value grows by 0.07 per tap, 0.07 for the first and
        // 0.56 for the eighth, so no two taps coincide.
        for (int n = 0; n < Echo::tapCount; ++n)
        {
            set(*echo, Echo::enableTapIndex + n, 1.0f);
            set(*echo, Echo::tapDelayIndex + n, 0.07f * static_cast<float>(n + 1));
            set(*echo, Echo::tapFeedbackIndex + n, -6.0f);
            set(*echo, Echo::tapHighCutEnabledIndex + n, 1.0f);
            set(*echo, Echo::tapHighCutFrequencyIndex + n, 4000.0f);
        }
        return echo;
    }
    if (kind == chorusKind)
    {
        auto chorus = std::make_unique<Chorus>();
        set(*chorus, Chorus::voiceCountIndex, 6.0f);
        return chorus;
    }
    auto modulation = std::make_unique<Modulation>();
    set(*modulation, Modulation::effectModeIndex, kind == phaserKind ? 1.0f : 0.0f);
    set(*modulation, Modulation::delayTimeIndex, 2.0f);
    return modulation;
}

const char* kindName(int kind)
{
    static const char* const names[] = {"echo", "chorus", "flanger", "phaser"};
    return names[kind];
}

Signal32 makeNoise(int frames)
{
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 1);
    return generator.generate(frames);
}

// Sets the same stereo format on input and output, then the block length, then resets. Callers
// must not pass blocks longer than blockFrames afterwards.
void prepare(BaseAudioProcessor& p)
{
    const auto format = kelm::audio::makeChannelLayout(2, rate);
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    p.reset();
}

void ModulationEffectThroughput(benchmark::State& state)
{
    const auto kind = static_cast<int>(state.range(0));
    state.SetLabel(kindName(kind));
    // Integer division rounds one second down to whole blocks: 44100 / 512 gives 86, and 86 * 512
    // is 44032 frames. No region cut below can therefore run past the end of the noise.
    const int frames = static_cast<int>(rate) / blockFrames * blockFrames;
    const Signal32 noise = makeNoise(frames);
    // The blocks are cut before timing starts, so that the loop measures the effect and not the
    // slicing.
    std::vector<Signal32> blocks;
    for (int start = 0; start < frames; start += blockFrames)
        blocks.push_back(noise.getRegion(start, blockFrames));
    const auto effect = makeEffect(kind);
    prepare(*effect);
    for (const Signal32& block : blocks) // past the first blocks' rebuilds
        effect->process(block, false);
    // One iteration is a pass over all 86 blocks. The effect is not reset between passes, so it
    // keeps running in its warmed-up state.
    for (auto _ : state)
        for (const Signal32& block : blocks)
        {
            const Signal32 out = effect->process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    // One pass holds 44032 / 44100, about 0.998 s of audio. The rate counter divides the total by
    // the elapsed CPU time, so 100 passes in 0.5 s give a factor of about 200.
    const double audioSeconds = static_cast<double>(blocks.size()) * blockFrames / rate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(ModulationEffectThroughput)
    ->ArgName("effect")
    ->Arg(echoKind)
    ->Arg(chorusKind)
    ->Arg(flangerKind)
    ->Arg(phaserKind)
    ->Unit(benchmark::kMillisecond);

// An unset and an empty TMPDIR both fall back to /tmp.
std::string temporaryPath(const std::string& name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/kelm-modulation-bench-" + name;
}

// Writes headerless 32-bit floats with the channels interleaved: channel c of frame t lands at
// index 2t + c. Nothing in the file tells its format, so the tool commands must state it. The
// stream closes on return, which puts the data on disk before a tool is started.
void writeRaw(const std::string& path, const Signal32& s)
{
    std::vector<float> interleaved(static_cast<std::size_t>(s.getNumFrames()) * 2);
    for (int t = 0; t < s.getNumFrames(); ++t)
        for (int c = 0; c < 2; ++c)
            interleaved[static_cast<std::size_t>(t) * 2 + static_cast<std::size_t>(c)] = s.getReadPointer(c)[t];
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(interleaved.data()),
               static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
}

// The format options before -i describe the raw input, and the later -f describes the output. With
// -y the output of the previous run is overwritten without a question, and -nostdin keeps ffmpeg
// off the terminal.
std::vector<std::string> ffmpeg(const std::string& in, const std::string& out, const std::string& filter)
{
    return {"ffmpeg", "-nostdin", "-v", "error", "-y",  "-f",   "f32le", "-ar",   "44100",
            "-ac",    "2",        "-i", in,      "-af", filter, "-f",    "f32le", out};
}

// In sox, options apply to the file name that follows them, and the effect comes after the output
// file. An empty effect list gives the plain copy that serves as the baseline.
std::vector<std::string> sox(const std::string& in, const std::string& out, const std::vector<std::string>& effect)
{
    std::vector<std::string> args{"sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "44100", "-c", "2",
                                  in,    "-t", "raw", "-e", "floating-point", "-b", "32", out};
    args.insert(args.end(), effect.begin(), effect.end());
    return args;
}

/** The peer's command for an effect: ffmpeg's filter or sox's effect, as typical settings for the same job. */
std::vector<std::string> peerCommand(int kind, bool useSox, const std::string& in, const std::string& out)
{
    if (!useSox)
    {
        static const char* const filters[] = {
            "aecho=1:1:100:0.5", "chorus=0.5:0.9:50|60|40:0.4|0.32|0.3:0.25|0.4|0.3:2|2.3|1.3", "flanger", "aphaser"};
        return ffmpeg(in, out, filters[kind]);
    }
    static const std::vector<std::string> effects[] = {{"echos", "1", "1", "100", "0.5"},
                                                       {"chorus", "0.7", "0.9", "55", "0.4", "0.25", "2", "-t"},
                                                       {"flanger"},
                                                       {"phaser", "0.8", "0.74", "3", "0.4", "0.5", "-t"}};
    return sox(in, out, effects[kind]);
}

// Takes both channels together from frame start onwards. When start lies at or past the end, the
// divisor of at least 1 makes the result 0 instead of 0 / 0.
double rmsOf(const Signal32& s, int start)
{
    double sum = 0.0;
    long long n = 0;
    for (int c = 0; c < 2; ++c)
        for (int t = start; t < s.getNumFrames(); ++t, ++n)
            sum += static_cast<double>(s.getReadPointer(c)[t]) * s.getReadPointer(c)[t];
    return std::sqrt(sum / static_cast<double>(std::max(n, 1LL)));
}

/** Position and level (dB) of the largest sample of channel 0 after the first 100 frames. */
void firstEcho(const Signal32& s, int* position, double* levelDb)
{
    const float* x = s.getReadPointer(0);
    // The search begins past the direct impulse at frame 0, which could otherwise win. The strict
    // comparison keeps the earliest of equal peaks. The signal must have more than 100 frames.
    int best = 100;
    for (int t = 100; t < s.getNumFrames(); ++t)
        if (std::abs(x[t]) > std::abs(x[best]))
            best = t;
    *position = best;
    *levelDb = 20.0 * std::log10(std::abs(static_cast<double>(x[best])));
}

// Feeds the input through in blocks and returns output of the same length, so a tail that would
// sound after the input's end is not collected. The preparation resets the effect first.
Signal32 runOurs(BaseAudioProcessor& p, const Signal32& input)
{
    prepare(p);
    Signal32 out(2, input.getNumFrames(), 0.0f);
    for (int start = 0; start < input.getNumFrames(); start += blockFrames)
    {
        // The last block may be short: 44100 frames make 86 full blocks and one of 68.
        const int count = std::min(blockFrames, input.getNumFrames() - start);
        out.copyFrom(start, p.process(input.getRegion(start, count), false));
    }
    return out;
}

// The results are the counters; the benchmark's own time also covers file writing and our own
// effects. The first argument is the effect, the second picks sox when it is 1 and ffmpeg
// otherwise.
void ModulationEffectsBesidePeers(benchmark::State& state)
{
    const auto kind = static_cast<int>(state.range(0));
    const bool useSox = state.range(1) == 1;
    state.SetLabel(std::string(kindName(kind)) + (useSox ? " / sox" : " / ffmpeg"));
    const int frames = static_cast<int>(10.0 * rate);
    const Signal32 noise = makeNoise(frames);
    const std::string in = temporaryPath("in.f32");
    const std::string out = temporaryPath("out.f32");
    for (auto _ : state)
    {
        writeRaw(in, noise);
        double best = 1e300;
        double bare = 1e300;
        for (int run = 0; run < 3; ++run)
        {
            // Both commands write to the same output path, so the effect's output is gone once the
            // bare run has finished.
            const auto with = kelm::bench::toolCpuSeconds(peerCommand(kind, useSox, in, out));
            const auto without = kelm::bench::toolCpuSeconds(useSox ? sox(in, out, {}) : ffmpeg(in, out, "anull"));
            if (!with || !without)
            {
                state.SkipWithError("the peer program failed or is missing");
                return;
            }
            // Other load on the machine tends to add CPU time, so the smallest of three runs is
            // the steadiest figure. The two minima are taken independently and may come from
            // different runs.
            best = std::min(best, *with);
            bare = std::min(bare, *without);
        }
        // Start-up and file handling cancel out in the difference: 0.25 s with the effect and 0.05
        // s without give 10 / 0.2 = 50. The floor keeps the division valid when the difference is
        // zero or negative.
        state.counters["toolXRealTime"] = 10.0 / std::max(best - bare, 1e-6);

        if (kind == echoKind)
        {
            // One second of silence after a unit impulse leaves ample room for an echo at 100 ms.
            // This overwrites the noise in the input file, which the next iteration would write
            // again.
            Signal32 impulse(2, static_cast<int>(rate), 0.0f);
            impulse.getWritePointer(0)[0] = impulse.getWritePointer(1)[0] = 1.0f;
            writeRaw(in, impulse);
            kelm::bench::toolCpuSeconds(peerCommand(kind, useSox, in, out));
            const Signal32 theirs = kelm::bench::readInterleavedStereo(out);
            // Output that ends before the expected echo, or is empty, gets no counters. The check
            // also guarantees the 100 frames that the peak search skips.
            if (theirs.getNumFrames() > 4410)
            {
                int position = 0;
                double level = 0.0;
                firstEcho(theirs, &position, &level);
                // 100 ms at 44100 Hz is frame 4410, so a peak at 4412 reads as an error of 2
                // frames.
                state.counters["toolEchoPositionError"] = position - 4410;
                state.counters["toolEchoLevelErrorDb"] = level - 20.0 * std::log10(0.5);
            }
            // Only the gain is set here, so the comparison with frame 4410 rests on the delay the
            // class starts with.
            Echo ours;
            set(ours, Echo::tapGainIndex, static_cast<float>(20.0 * std::log10(0.5)));
            int position = 0;
            double level = 0.0;
            firstEcho(runOurs(ours, impulse), &position, &level);
            state.counters["ourEchoPositionError"] = position - 4410;
            state.counters["ourEchoLevelErrorDb"] = level - 20.0 * std::log10(0.5);
        }
        if (kind == chorusKind)
        {
            // The timing loop's last run was the bare pass-through: run the effect again for its output.
            kelm::bench::toolCpuSeconds(peerCommand(kind, useSox, in, out));
            const Signal32 theirs = kelm::bench::readInterleavedStereo(out);
            // Both measurements skip the first 4096 frames, about 93 ms, so the start of the
            // output, where delayed sound is still missing, does not lower the figure. Half the
            // input's RMS would read as -6.02 dB.
            if (theirs.getNumFrames() > 0)
                state.counters["toolOutputRmsDb"] = 20.0 * std::log10(rmsOf(theirs, 4096) / rmsOf(noise, 4096));
            Chorus ours;
            set(ours, Chorus::bypassDryIndex, 1.0f);
            state.counters["ourWetRmsDb"] = 20.0 * std::log10(rmsOf(runOurs(ours, noise), 4096) / rmsOf(noise, 4096));
        }
    }
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}
// Four effects times two tools make eight runs. A single iteration is enough, as it already starts
// the tool six times for timing.
BENCHMARK(ModulationEffectsBesidePeers)
    ->ArgNames({"effect", "sox"})
    ->ArgsProduct({{echoKind, chorusKind, flangerKind, phaserKind}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace
