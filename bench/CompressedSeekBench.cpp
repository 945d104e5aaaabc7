// Seeking in a 60-minute MP3: a seek 55 minutes in, then one block read, on a freshly opened decoder (target:
// at most 50 ms), and the same with the open counted. The file is a minute of ffmpeg's constant-rate MP3
// repeated sixty times and given an Info header by an ffmpeg stream copy, so the decoder takes its length
// from that header and builds its seek index at the first far seek. Without ffmpeg the benchmarks are
// skipped with an error.
#include "formats/MfDecoder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace
{
constexpr std::int64_t seekFrame = 55LL * 60 * 44100;

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

/** Runs a tool with an argument vector (no shell, output discarded); true when it exited with 0. */
bool runTool(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/** The hour-long file, made once per run; empty when ffmpeg could not make it. */
const std::string& hourLongMp3()
{
    static const std::string path = []() -> std::string
    {
        const std::string folder = temporaryFolder();
        const std::string minute = folder + "/seek-minute.mp3";
        const std::string raw = folder + "/seek-hour-raw.mp3";
        const std::string hour = folder + "/seek-hour.mp3";
        if (!runTool({"ffmpeg",
                      "-v",
                      "error",
                      "-nostdin",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=f=440:r=44100:d=60",
                      "-f",
                      "lavfi",
                      "-i",
                      "anoisesrc=r=44100:a=0.1:d=60",
                      "-filter_complex",
                      "[0][1]amix=inputs=2,aformat=channel_layouts=stereo",
                      "-c:a",
                      "libmp3lame",
                      "-b:a",
                      "128k",
                      "-write_xing",
                      "0",
                      "-id3v2_version",
                      "0",
                      "-y",
                      minute}))
            return {};
        {
            std::ifstream in(minute, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream out(raw, std::ios::binary);
            for (int i = 0; i < 60; ++i)
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        if (!runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", raw, "-c:a", "copy", "-y", hour}))
            return {};
        std::filesystem::remove(minute);
        std::filesystem::remove(raw);
        return hour;
    }();
    return path;
}

void BM_Mp3SeekFiftyFiveMinutesIn(benchmark::State& state)
{
    const std::string& path = hourLongMp3();
    if (path.empty())
        return state.SkipWithError("ffmpeg could not make the file");
    kelm::audio::Signal32 block(2, 4096);
    for (auto _ : state)
    {
        state.PauseTiming();
        kelm::files::MfDecoder decoder;
        const bool opened = decoder.openFile(path);
        state.ResumeTiming();
        if (!opened || !decoder.setPosition(seekFrame) || decoder.read(block) != 4096)
            return state.SkipWithError("the seek failed");
        benchmark::DoNotOptimize(block.getReadPointer(0)[0]);
    }
}
BENCHMARK(BM_Mp3SeekFiftyFiveMinutesIn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mp3OpenAndSeekFiftyFiveMinutesIn(benchmark::State& state)
{
    const std::string& path = hourLongMp3();
    if (path.empty())
        return state.SkipWithError("ffmpeg could not make the file");
    kelm::audio::Signal32 block(2, 4096);
    for (auto _ : state)
    {
        kelm::files::MfDecoder decoder;
        if (!decoder.openFile(path) || !decoder.setPosition(seekFrame) || decoder.read(block) != 4096)
            return state.SkipWithError("the seek failed");
        benchmark::DoNotOptimize(block.getReadPointer(0)[0]);
    }
}
BENCHMARK(BM_Mp3OpenAndSeekFiftyFiveMinutesIn)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
