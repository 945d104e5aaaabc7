// The compressed-audio codecs against the reference tools on one 10-minute stereo file: each codec's CPU time
// (process CPU, the fastest of three runs) next to the tool's (user + system time from wait4, the fastest of
// three), as counters: ourSeconds, toolSeconds, ratioToTool and xRealTime (audio seconds per CPU second).
// Targets: ratioToTool at most 1.25 everywhere (1.1 for MP3 encoding); xRealTime at least 300 for FLAC and MP3
// decoding, 30 for AAC encoding and 40 for MP3 encoding. The tools' own files are made once per run; without a tool its
// benchmark is skipped.
#include "bench/support/ToolTiming.h"
#include "core/Paths.h"
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/LameEncoder.h"
#include "formats/MfDecoder.h"
#include "formats/MfEncoder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace kelm;
using namespace kelm::audio;
using kelm::bench::processCpuSeconds;
using kelm::bench::toolCpuSeconds;

constexpr double rate = 44100.0;
constexpr double audioSeconds = 600.0;
constexpr std::int64_t fileFrames = static_cast<std::int64_t>(rate * audioSeconds);
constexpr int blockFrames = 65536;
constexpr int runs = 3;

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

/** The 10-minute stereo source (16-bit WAV) and the tools' encodings of it, made on first use and deleted when
    the program ends. */
class BenchFiles
{
public:
    static BenchFiles& get()
    {
        static BenchFiles files;
        return files;
    }

    const std::string& wave() const { return wavePath; }

    /** The file the tool made with these arguments (input and output paths appended as the tool needs), or ""
        when it could not. */
    const std::string& encoded(const std::string& name, const std::vector<std::string>& args)
    {
        auto it = made.find(name);
        if (it != made.end())
            return it->second;
        const std::string path = temporaryFolder() + "/kelm-codec-bench-" + name;
        std::vector<std::string> command;
        for (const auto& arg : args)
            command.push_back(arg == "IN" ? wavePath : arg == "OUT" ? path : arg);
        return made[name] = toolCpuSeconds(command) ? path : std::string();
    }

    BenchFiles(const BenchFiles&) = delete;
    BenchFiles& operator=(const BenchFiles&) = delete;

private:
    BenchFiles() : wavePath(temporaryFolder() + "/kelm-codec-bench.wav")
    {
        files::WaveEncoder encoder;
        if (!encoder.openFile(wavePath, makeChannelLayout(2, rate)))
            return;
        // Decaying notes with harmonics, a different line on each channel, and a little noise: music to the
        // codecs' models, so that none of them takes a shortcut.
        const double notes[] = {220.0, 246.9, 261.6, 293.7, 329.6, 349.2, 392.0, 440.0};
        std::uint32_t noise = 987654321u;
        Signal32 block(2, blockFrames);
        for (std::int64_t done = 0; done < fileFrames; done += blockFrames)
        {
            const int frames = static_cast<int>(std::min<std::int64_t>(blockFrames, fileFrames - done));
            block.setSize(2, frames);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                {
                    const std::int64_t t = done + i;
                    const std::int64_t note = t / 11025 + c * 3;
                    const double f = notes[note % 8] * (1 + (note / 8) % 2);
                    const double local = static_cast<double>(t % 11025) / rate;
                    const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(t) / rate;
                    noise = noise * 1664525u + 1013904223u;
                    block.getWritePointer(c)[i] = static_cast<float>(
                        0.35 * std::exp(-2.5 * local) *
                            (std::sin(phase) + 0.4 * std::sin(2.0 * phase) + 0.2 * std::sin(3.0 * phase)) +
                        0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
                }
            encoder.write(block);
        }
    }
    ~BenchFiles()
    {
        files::deleteFile(wavePath);
        for (const auto& [name, path] : made)
            if (!path.empty())
                files::deleteFile(path);
    }

    std::string wavePath;
    std::map<std::string, std::string> made;
};

/** Reads the whole file through the decoder in 65,536-frame blocks; frames read. */
std::int64_t drain(BaseAudioReader& reader)
{
    Signal32 block(reader.getFormat().getNumChannels(), blockFrames);
    std::int64_t total = 0;
    for (int got; (got = reader.read(block)) > 0;)
    {
        total += got;
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    return total;
}

/** Our source WAV read block by block into the encoder, which then finishes its file. False on a failure. */
bool encodeWave(files::BaseAudioEncoder& encoder, const std::function<bool()>& open)
{
    files::WaveDecoder source;
    if (!source.openFile(BenchFiles::get().wave()) || !open())
        return false;
    Signal32 block(2, blockFrames);
    for (int got; (got = source.read(block)) > 0;)
    {
        block.setSize(2, got);
        if (encoder.write(block) != got)
            return false;
        block.setSize(2, blockFrames);
    }
    return true;
}

/** Times ours (the fastest of three runs of work) against the tool (the fastest of three) and reports. */
void compare(benchmark::State& state, const std::function<bool()>& work, const std::vector<std::string>& tool)
{
    double ours = 1e300;
    double theirs = 1e300;
    for (auto _ : state)
    {
        for (int run = 0; run < runs; ++run)
        {
            const double start = processCpuSeconds();
            if (!work())
            {
                state.SkipWithError("our codec failed");
                return;
            }
            ours = std::min(ours, processCpuSeconds() - start);
            const auto tools = toolCpuSeconds(tool);
            if (!tools)
            {
                state.SkipWithError(("the tool failed: " + tool.front()).c_str());
                return;
            }
            theirs = std::min(theirs, *tools);
        }
    }
    state.counters["ourSeconds"] = ours;
    state.counters["toolSeconds"] = theirs;
    state.counters["ratioToTool"] = ours / theirs;
    state.counters["xRealTime"] = audioSeconds / ours;
}

std::string outputPath(const std::string& name)
{
    return temporaryFolder() + "/kelm-codec-bench-out-" + name;
}

void BM_FlacDecodeAgainstFlac(benchmark::State& state)
{
    const std::string& flac = BenchFiles::get().encoded("level5.flac", {"flac", "-s", "-f", "-5", "IN", "-o", "OUT"});
    if (flac.empty())
        return state.SkipWithError("flac could not make its file");
    compare(state,
            [&]
            {
                files::FlacDecoder decoder;
                return decoder.openFile(flac) && drain(decoder) == fileFrames;
            },
            {"flac", "-s", "-d", "-c", flac});
}
BENCHMARK(BM_FlacDecodeAgainstFlac)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FlacEncodeLevel5VerifiedAgainstFlac(benchmark::State& state)
{
    const std::string ours = outputPath("ours.flac");
    const std::string theirs = outputPath("theirs.flac");
    compare(state,
            [&]
            {
                files::FlacEncoder encoder;
                encoder.setInt(0, 5);
                return encodeWave(encoder, [&] { return encoder.openFile(ours, makeChannelLayout(2, rate)); });
            },
            {"flac", "-s", "-f", "-5", "-V", BenchFiles::get().wave(), "-o", theirs});
    files::deleteFile(ours);
    files::deleteFile(theirs);
}
BENCHMARK(BM_FlacEncodeLevel5VerifiedAgainstFlac)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OggVorbisDecodeAgainstOggdec(benchmark::State& state)
{
    const std::string& ogg = BenchFiles::get().encoded("q5.ogg", {"oggenc", "-Q", "-q5", "IN", "-o", "OUT"});
    if (ogg.empty())
        return state.SkipWithError("oggenc could not make its file");
    compare(state,
            [&]
            {
                files::OggVorbisDecoder decoder;
                return decoder.openFile(ogg) && drain(decoder) == fileFrames;
            },
            {"oggdec", "-Q", "-o", "/dev/null", ogg});
}
BENCHMARK(BM_OggVorbisDecodeAgainstOggdec)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OggVorbisEncodeQuality5AgainstOggenc(benchmark::State& state)
{
    const std::string ours = outputPath("ours.ogg");
    const std::string theirs = outputPath("theirs.ogg");
    compare(state,
            [&]
            {
                files::OggVorbisEncoder encoder;
                encoder.setBool(1, false);
                encoder.setFloat(2, 50.0f);
                return encodeWave(encoder, [&] { return encoder.openFile(ours, makeChannelLayout(2, rate)); });
            },
            {"oggenc", "-Q", "-q5", BenchFiles::get().wave(), "-o", theirs});
    files::deleteFile(ours);
    files::deleteFile(theirs);
}
BENCHMARK(BM_OggVorbisEncodeQuality5AgainstOggenc)->Iterations(1)->Unit(benchmark::kMillisecond);

void compareFfmpegDecode(benchmark::State& state, const std::string& name, const std::vector<std::string>& codec)
{
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", "IN"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-y", "OUT"});
    const std::string& file = BenchFiles::get().encoded(name, args);
    if (file.empty())
        return state.SkipWithError("ffmpeg could not make its file");
    compare(state,
            [&]
            {
                files::MfDecoder decoder;
                return decoder.openFile(file) && std::abs(drain(decoder) - fileFrames) < 4096;
            },
            {"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", "s16le", "-y", "/dev/null"});
}

void BM_Mp3DecodeAgainstFfmpeg(benchmark::State& state)
{
    compareFfmpegDecode(state, "128k.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
}
BENCHMARK(BM_Mp3DecodeAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AacDecodeAgainstFfmpeg(benchmark::State& state)
{
    compareFfmpegDecode(state, "128k.m4a", {"-c:a", "aac", "-b:a", "128k"});
}
BENCHMARK(BM_AacDecodeAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AacEncodeAgainstFfmpeg(benchmark::State& state)
{
    const std::string ours = outputPath("ours.m4a");
    const std::string theirs = outputPath("theirs.m4a");
    compare(state,
            [&]
            {
                files::MfEncoder encoder;
                files::setMfTargetFormat(encoder, files::MfTargetFormat::Aac, false);
                encoder.setInt(1, 128);
                return encodeWave(encoder, [&] { return encoder.openFile(ours, makeChannelLayout(2, rate)); });
            },
            {"ffmpeg", "-v", "error", "-nostdin", "-i", BenchFiles::get().wave(), "-c:a", "aac", "-b:a", "128k", "-y",
             theirs});
    files::deleteFile(ours);
    files::deleteFile(theirs);
}
BENCHMARK(BM_AacEncodeAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);

/** Our LAME encoder against ffmpeg's libmp3lame, both at a constant 128 kbit/s. */
void BM_Mp3EncodeCbr128AgainstFfmpeg(benchmark::State& state)
{
    if (!files::LameEncoder().isLibraryLoaded())
        return state.SkipWithError("libmp3lame.so.0 is not installed");
    const std::string ours = outputPath("ours.mp3");
    const std::string theirs = outputPath("theirs.mp3");
    compare(state,
            [&]
            {
                files::LameEncoder encoder;
                encoder.setInt(0, 128);
                return encodeWave(encoder, [&] { return encoder.openFile(ours, makeChannelLayout(2, rate)); });
            },
            {"ffmpeg", "-v", "error", "-nostdin", "-i", BenchFiles::get().wave(), "-c:a", "libmp3lame", "-b:a", "128k",
             "-y", theirs});
    files::deleteFile(ours);
    files::deleteFile(theirs);
}
BENCHMARK(BM_Mp3EncodeCbr128AgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);

/** The WMA output types were chosen for keeping within 10 % of their nominal rate: measured here as the bytes
    that 20 more seconds of music add, for every type; worstDeviationPercent is the largest miss. */
void BM_WmaOfferedTypesKeepTheirRate(benchmark::State& state)
{
    double worst = 0.0;
    for (auto _ : state)
        for (const auto& type : files::getMfOutputTypes(files::MfTargetFormat::Wma))
        {
            std::int64_t sizes[2] = {};
            for (int pass = 0; pass < 2; ++pass)
            {
                const std::string path = outputPath("rate.wma");
                {
                    files::MfEncoder encoder;
                    files::setMfTargetFormat(encoder, files::MfTargetFormat::Wma, false);
                    encoder.setInt(1, type.getBitRate());
                    files::WaveDecoder source;
                    if (!source.openFile(BenchFiles::get().wave()) ||
                        !encoder.openFile(path, makeChannelLayout(type.channels, type.sampleRate)))
                        return state.SkipWithError("a WMA type did not open");
                    // The source's samples stand in for music at the type's rate; only the byte count matters.
                    const int frames = type.sampleRate * (pass == 0 ? 20 : 40);
                    Signal32 block(2, blockFrames);
                    for (int done = 0; done < frames; done += blockFrames)
                    {
                        const int n = std::min(blockFrames, frames - done);
                        block.setSize(2, n);
                        source.read(block);
                        Signal32 channels = type.channels == 2 ? block : block.getChannel(0);
                        encoder.write(channels);
                        block.setSize(2, blockFrames);
                    }
                }
                std::error_code error;
                sizes[pass] = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
                files::deleteFile(path);
            }
            const double kilobits = static_cast<double>(sizes[1] - sizes[0]) * 8.0 / 20.0 / 1000.0;
            worst = std::max(worst, std::abs(kilobits / type.getBitRate() - 1.0) * 100.0);
        }
    state.counters["worstDeviationPercent"] = worst;
}
BENCHMARK(BM_WmaOfferedTypesKeepTheirRate)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
