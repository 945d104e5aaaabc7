/*
 * Measures the CD ripper against disc images made on the spot: importing a ten-minute track into a
 * clip, opening an image of 99 tracks, and reading a track block by block. Each benchmark creates
 * a temporary folder, writes a raw sector file and its cue sheet there, and registers the cue
 * sheet with a ripper as a drive. The folder object is declared first, so it is destroyed last,
 * once the ripper and readers using its files are gone.
 */
#include "cd/AudioCDRipper.h"
#include "editing/AudioClip.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/ImportAudioTask.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kelm;
namespace fs = std::filesystem;

namespace
{
constexpr double rate = 44100.0;

/** A folder of its own under TMPDIR (or /tmp), removed at the end of the benchmark. */
struct BenchFolder
{
    explicit BenchFolder(const std::string& name)
    {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr ? temporary : "/tmp") + "/" + name + "-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer
        // and not a constant one.
        path = mkdtemp(pattern.data());
    }
    ~BenchFolder()
    {
        // With an error code remove_all reports failures without throwing filesystem errors, which
        // must not leave a destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

/** disc.bin of the given sectors (a tone, written in chunks) and disc.cue with tracks at the given starts. */
fs::path writeImage(const fs::path& folder, std::int64_t sectors, const std::vector<int>& starts)
{
    std::ofstream bin(folder / "disc.bin", std::ios::binary);
    // 75 sectors are one second of CD audio, so the same second is repeated through the file.
    std::vector<char> chunk(static_cast<std::size_t>(AudioCDRipper::bytesPerSector) * 75);
    for (std::size_t i = 0; i + 1 < chunk.size(); i += 2)
    {
        // The subtraction wraps in unsigned arithmetic and the cast to 16 bits brings the sign
        // back: i = 0 gives -10000, i = 2 gives 74 - 10000 = -9926. The values stay within -10000
        // to 10000 and are stored low byte first.
        const auto code = static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 37) % 20001 - 10000));
        chunk[i] = static_cast<char>(code & 0xff);
        chunk[i + 1] = static_cast<char>(code >> 8);
    }
    // The last write is cut to what remains: 100 sectors would go out as 75 and then 25.
    for (std::int64_t s = 0; s < sectors; s += 75)
        bin.write(chunk.data(), static_cast<std::streamsize>(std::min<std::int64_t>(75, sectors - s)) *
                                    AudioCDRipper::bytesPerSector);
    std::ofstream cue(folder / "disc.cue", std::ios::binary);
    cue << "FILE \"disc.bin\" BINARY\n";
    for (std::size_t t = 0; t < starts.size(); ++t)
    {
        char line[96];
        // Cue times are minutes:seconds:frames with 75 frames to the second, hence 4,500 to the
        // minute. Sector 29,400 becomes 06:32:00.
        const int s = starts[t];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n", static_cast<int>(t + 1),
                      s / 4500, (s / 75) % 60, s % 75);
        cue << line;
    }
    return folder / "disc.cue";
}

// Opens the last drive in the list, taking it to be the image just added, since real drives may be
// listed before it. A failure is only printed, and the same ripper is returned either way.
AudioCDRipper& openRipper(AudioCDRipper& ripper, const fs::path& cue)
{
    ripper.addImage(cue.string());
    if (!ripper.open(static_cast<int>(ripper.getDrives().size()) - 1))
        std::fprintf(stderr, "%s\n", ripper.getLastError().c_str());
    return ripper;
}

/** A ten-minute track imported into a clip as the extraction screen does; counter: times real time (target 40). */
void BM_ImportTenMinuteTrack(benchmark::State& state)
{
    BenchFolder folder("cd-import");
    const std::int64_t sectors = 10 * 60 * 75;
    const auto cue = writeImage(folder.path, sectors, {0});
    editing::getGlobalProperties().setString(editing::GlobalProperty::temporaryFolderPath, folder.path.string());
    AudioCDRipper ripper;
    openRipper(ripper, cue);
    double seconds = 0.0;
    for (auto _ : state)
    {
        // A new clip and reader for each pass, so every import starts from the track's beginning
        // into an empty clip.
        auto clip = std::make_shared<audio::AudioClip>();
        auto reader = ripper.createReader(0);
        auto task = std::make_shared<editing::ImportAudioTask>(
            "Importing track 1", reader, types::Range<long long>(0, reader->getLength()), clip, 0, nullptr);
        task->execute();
        // Counts what actually arrived in the clip, so a shortened import does not pass for a full
        // 600 seconds.
        seconds += static_cast<double>(clip->getLength()) / rate;
    }
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportTenMinuteTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/** Opening an image of 99 tracks and building the screen's rows from its table of contents (target 50 ms). */
void BM_OpenNinetyNineTrackImage(benchmark::State& state)
{
    BenchFolder folder("cd-open");
    std::vector<int> starts;
    // Tracks of 300 sectors, four seconds each, starting at 0, 300 and so on up to 29,400.
    for (int t = 0; t < 99; ++t)
        starts.push_back(t * 300);
    const auto cue = writeImage(folder.path, 99 * 300, starts);
    AudioCDRipper ripper;
    ripper.addImage(cue.string());
    const int index = static_cast<int>(ripper.getDrives().size()) - 1;
    for (auto _ : state)
    {
        // Closes what the previous pass left open, so each open starts from a closed ripper.
        ripper.close();
        if (!ripper.open(index))
            state.SkipWithError(ripper.getLastError().c_str());
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;
        for (int t = 0; t < ripper.getNumTracks(); ++t)
            rows.push_back(ripper.getTrackRange(t));
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_OpenNinetyNineTrackImage)->Unit(benchmark::kMillisecond)->UseRealTime();

/** A reader's read of 4,096-frame blocks through a one-minute track; counter: times real time (target 500). */
void BM_ReaderBlocks(benchmark::State& state)
{
    BenchFolder folder("cd-read");
    const auto cue = writeImage(folder.path, 60 * 75, {0});
    AudioCDRipper ripper;
    openRipper(ripper, cue);
    auto reader = ripper.createReader(0);
    audio::Signal32 block(2, 4096);
    double seconds = 0.0;
    for (auto _ : state)
    {
        // Rewinds when a whole block no longer fits, so no read crosses the end. One minute is
        // 2,646,000 frames: after 645 blocks the position is 2,641,920, and another 4,096 would
        // overshoot by 16.
        if (reader->getPosition() + 4096 > reader->getLength())
            reader->setPosition(0);
        seconds += reader->read(block) / rate;
    }
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderBlocks)->UseRealTime();
} // namespace
