// Opening files through the format registry as the import and the media browser do: 200 short files of the
// formats the system writes itself (WAV, Wave64, AIFF, FLAC, Ogg Vorbis and, with LAME, MP3), each opened with
// createDecoderForFile and released. Counter msPerFile; target at most 5 ms.
#include "core/Paths.h"
#include "formats/MediaFormatRegistry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace kelm;

/** The files, written through the registry's own encoders; removed when the benchmark ends. */
std::vector<std::string> makeMixedFiles(const files::MediaFormatRegistry& registry, const std::string& folder)
{
    std::vector<std::string> paths;
    audio::Signal32 second(2, 44100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 44100; ++i)
            second.getWritePointer(c)[i] = 0.3f * std::sin(0.05f * static_cast<float>(i * (c + 1)));
    // Registry positions of Wave, Ogg Vorbis, MP3, FLAC, AIFF and Wave64.
    const int formats[] = {0, 1, 3, 4, 5, 6};
    for (int i = 0; paths.size() < 200; ++i)
    {
        const auto format = registry.formats[static_cast<std::size_t>(formats[i % 6])];
        const std::string path = folder + "/file" + std::to_string(i) + "." + format->getFileType().extensions.front();
        auto encoder = format->createEncoder();
        if (!encoder->openFile(path, audio::makeChannelLayout(2, 44100.0)))
        {
            files::deleteFile(path);
            continue; // MP3 without LAME
        }
        encoder->write(second);
        encoder->finish();
        paths.push_back(path);
    }
    return paths;
}

void BM_RegistryOpensMixedFiles(benchmark::State& state)
{
    files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelm-registry-bench";
    std::filesystem::create_directories(folder);
    const auto paths = makeMixedFiles(registry, folder);
    std::int64_t opened = 0;
    for (auto _ : state)
        for (const auto& path : paths)
        {
            std::string error;
            auto decoder = registry.createDecoderForFile(path, error);
            if (!decoder)
                return state.SkipWithError(error.c_str());
            benchmark::DoNotOptimize(decoder->getLength());
            ++opened;
        }
    state.counters["msPerFile"] = benchmark::Counter(static_cast<double>(opened) / 1000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RegistryOpensMixedFiles)->Unit(benchmark::kMillisecond);
} // namespace
