// The media browser's check of a raw MP3 or ADTS file at each click: open, a seek to 64 frames before the end, one
// read, a seek back to the start, on a freshly opened decoder, for a 30-minute file (target: under 100 ms). The
// files are a minute encoded by ffmpeg repeated thirty times (one part, one rate, no Info frame). Without ffmpeg
// the benchmarks are skipped with an error.
#include "formats/MfDecoder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace
{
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

/** Thirty minutes of the encoding, made once per run; empty when ffmpeg could not make it. */
std::string halfHourFile(const std::string& extension, const std::vector<std::string>& encode)
{
    const std::string folder = temporaryFolder();
    const std::string minute = folder + "/preview-minute." + extension;
    const std::string file = folder + "/preview-half-hour." + extension;
    std::vector<std::string> args = {
        "ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=60", "-ac", "2"};
    args.insert(args.end(), encode.begin(), encode.end());
    args.insert(args.end(), {"-y", minute});
    if (!runTool(args))
        return {};
    std::ifstream in(minute, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 30; ++i)
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? file : std::string{};
}

void previewCheck(benchmark::State& state, const std::string& path)
{
    if (path.empty())
    {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    for (auto _ : state)
    {
        kelm::files::MfDecoder decoder;
        if (!decoder.openFile(path))
        {
            state.SkipWithError("the file did not open");
            return;
        }
        constexpr int probe = 64;
        kelm::audio::Signal32 block(decoder.getFormat().getNumChannels(), probe);
        if (!decoder.setPosition(decoder.getLength() - probe) || decoder.read(block) != probe ||
            !decoder.setPosition(0))
        {
            state.SkipWithError("the check failed");
            return;
        }
        benchmark::DoNotOptimize(block.getReadPointer(0)[0]);
    }
}

void BM_RawMp3PreviewCheckHalfHour(benchmark::State& state)
{
    static const std::string path = halfHourFile("mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
    previewCheck(state, path);
}
BENCHMARK(BM_RawMp3PreviewCheckHalfHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdtsPreviewCheckHalfHour(benchmark::State& state)
{
    static const std::string path = halfHourFile("aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"});
    previewCheck(state, path);
}
BENCHMARK(BM_AdtsPreviewCheckHalfHour)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
