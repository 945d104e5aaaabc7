#pragma once

#include "bench/support/BenchSignals.h"
#include "bench/support/ToolTiming.h"
#include "dsp/signals/NoiseGenerator.h"
#include "dsp/signals/Signal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

/** What the benchmarks that set our processors beside peer programs (ffmpeg, sox) share: the tools' command lines
    on raw 32-bit float stereo files at 44.1 kHz, the files themselves below $TMPDIR, the tools' CPU and their
    output, and the programme both sides are timed on. */
namespace kelm::bench
{
/** A tool's argument vector for an input and an output file. */
using ToolCommand = std::function<std::vector<std::string>(const std::string&, const std::string&)>;

/** $TMPDIR (or /tmp) / prefix + name. */
inline std::string peerFilePath(const std::string& prefix, const std::string& name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" + prefix + name;
}

/** Writes the first two channels interleaved as raw floats; nothing when the file cannot be opened. */
inline void writeRawStereo(const std::string& path, const audio::Signal32& s)
{
    std::vector<float> interleaved(static_cast<std::size_t>(s.getNumFrames()) * 2);
    for (int t = 0; t < s.getNumFrames(); ++t)
        for (int c = 0; c < 2; ++c)
            interleaved[static_cast<std::size_t>(t) * 2 + static_cast<std::size_t>(c)] = s.getReadPointer(c)[t];
    if (std::FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file);
        std::fclose(file);
    }
}

/** ffmpeg applying an audio filter graph to a raw stereo file. */
inline std::vector<std::string> ffmpeg(const std::string& in, const std::string& out, const std::string& filter)
{
    return {"ffmpeg", "-nostdin", "-v", "error", "-y",  "-f",   "f32le", "-ar",   "44100",
            "-ac",    "2",        "-i", in,      "-af", filter, "-f",    "f32le", out};
}

/** sox applying an effect chain (none: a plain copy) to a raw stereo file. */
inline std::vector<std::string> sox(const std::string& in, const std::string& out, std::vector<std::string> effect)
{
    std::vector<std::string> args{"sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "44100", "-c", "2",
                                  in,    "-t", "raw", "-e", "floating-point", "-b", "32", out};
    args.insert(args.end(), effect.begin(), effect.end());
    return args;
}

/** The tool's CPU seconds for the filter alone on the programme: the run with it minus the run without it, each
    the fastest of runs; negative when the tool failed or is missing. The files are named by prefix and removed. */
inline double toolFilterSeconds(const audio::Signal32& programme, const ToolCommand& with, const ToolCommand& without,
                                const std::string& prefix, int runs)
{
    const std::string in = peerFilePath(prefix, "programme.f32");
    const std::string out = peerFilePath(prefix, "programme-out.f32");
    writeRawStereo(in, programme);
    double best = 1e300, bare = 1e300;
    bool failed = false;
    for (int run = 0; run < runs && !failed; ++run)
    {
        const auto a = toolCpuSeconds(with(in, out));
        const auto b = toolCpuSeconds(without(in, out));
        failed = !a || !b;
        if (!failed)
        {
            best = std::min(best, *a);
            bare = std::min(bare, *b);
        }
    }
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return failed ? -1.0 : std::max(best - bare, 1e-6);
}

/** Applies a tool to a signal through raw files named by prefix; an empty signal when it failed. */
inline audio::Signal32 runTool(const ToolCommand& command, const audio::Signal32& input, const std::string& prefix)
{
    const std::string in = peerFilePath(prefix, "quality-in.f32");
    const std::string out = peerFilePath(prefix, "quality-out.f32");
    writeRawStereo(in, input);
    const bool ok = toolCpuSeconds(command(in, out)).has_value();
    audio::Signal32 result = ok ? readInterleavedStereo(out) : audio::Signal32();
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return result;
}

/** The timed programme: Gaussian noise of RMS 0.1 (seed 1) with a stereo sine of hz and amplitude on top. */
inline audio::Signal32 noisyTone(int frames, double hz, double amplitude, double rateHz)
{
    audio::NoiseGenerator generator(2, audio::gaussianDistribution, 0.1f, 0.0f, 1);
    audio::Signal32 s = generator.generate(frames);
    const audio::Signal32 tone = stereoSine(frames, hz, amplitude, rateHz);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] += tone.getReadPointer(c)[t];
    return s;
}
} // namespace kelm::bench
