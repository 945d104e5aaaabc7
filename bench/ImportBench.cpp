#include "bench/support/ResidentMemory.h"
#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/Paths.h"
#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "editing/TemporarySegmentManager.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 44100.0;
constexpr std::int64_t hourFrames = static_cast<std::int64_t>(rate) * 3600;

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

/** The hour of 16-bit stereo, written once per run beside the store and deleted when the program ends. */
class HourWaveFile
{
public:
    static const std::string& path()
    {
        static HourWaveFile file;
        return file.filePath;
    }

private:
    HourWaveFile() : filePath(temporaryFolder() + "/kelm-import-bench.wav")
    {
        files::WaveEncoder encoder;
        if (!encoder.openFile(filePath, makeChannelLayout(2, rate)))
            return;
        constexpr int blockFrames = 65536;
        Signal32 block(2, blockFrames);
        std::uint32_t noise = 12345;
        for (std::int64_t done = 0; done < hourFrames; done += blockFrames)
        {
            const int frames = static_cast<int>(std::min<std::int64_t>(blockFrames, hourFrames - done));
            block.setSize(2, frames);
            for (int c = 0; c < 2; ++c)
                for (int f = 0; f < frames; ++f)
                {
                    noise = noise * 1664525u + 1013904223u;
                    block.getWritePointer(c)[f] =
                        0.5f * std::sin(0.03f * static_cast<float>(done + f) * static_cast<float>(c + 1)) +
                        0.1f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
                }
            encoder.write(block);
        }
    }
    ~HourWaveFile() { files::deleteFile(filePath); }

    std::string filePath;
};

/** Puts a file's written pages on the disk. */
void syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

/** Copies the file with plain reads and writes of 1 MiB, as a file manager does, and, when durable, waits until
    the copy is on the disk; seconds taken, or -1. */
double copyFileSeconds(const std::string& from, const std::string& to, bool durable)
{
    const auto start = std::chrono::steady_clock::now();
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 20);
    while (ok)
    {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        ok = ::write(out, buffer.data(), static_cast<std::size_t>(got)) == got;
    }
    if (ok && durable)
        ::fsync(out);
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    files::deleteFile(to);
    return ok ? seconds : -1.0;
}

/** Waits for the one task of a clip to end. */
class EndWaiter : public AudioClip::Listener
{
public:
    void taskCompleted(AudioClip&, const std::shared_ptr<BaseTask>&) override { end(""); }
    void taskAborted(AudioClip&, const std::shared_ptr<BaseTask>&, const std::string& message) override
    {
        end(message.empty() ? "cancelled" : message);
    }
    /** True once the task ended; the failure text (empty on success) goes to message. */
    bool waitFor(std::chrono::milliseconds timeout, std::string& message)
    {
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, timeout, [&] { return ended; }))
            return false;
        message = failure;
        return true;
    }

private:
    void end(const std::string& message)
    {
        std::lock_guard lock(mutex);
        failure = message;
        ended = true;
        wake.notify_all();
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    std::string failure;
};

/** Imports the file into a new clip through its worker and, when durable, waits until the store's files are on
    the disk; seconds taken, or -1 with the reason in failure. The largest growth of resident memory seen while
    it ran goes to growth. */
double importFileSeconds(const std::string& path, bool durable, double& growth, std::string& failure)
{
    auto clip = std::make_shared<AudioClip>();
    auto decoder = std::make_shared<files::WaveDecoder>();
    if (!decoder->openFile(path) || decoder->getLength() != hourFrames)
    {
        failure = "the benchmark file did not open";
        return -1.0;
    }
    EndWaiter waiter;
    clip->addListener(&waiter);
    auto task = std::make_shared<editing::ImportAudioTask>(
        "Import", decoder, types::Range<long long>(0, decoder->getLength()), clip, 0, std::shared_ptr<AnchorSupport>());
    ::sync();
    const double before = kelm::bench::residentBytes();
    double peak = before;
    const auto start = std::chrono::steady_clock::now();
    clip->startTask(task);
    while (!waiter.waitFor(std::chrono::milliseconds(100), failure))
        peak = std::max(peak, kelm::bench::residentBytes());
    if (durable)
    {
        syncFile(clip->getStore()->getAudioPath());
        syncFile(clip->getStore()->getEnvelopePath());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, kelm::bench::residentBytes());
    growth = std::max(growth, peak - before);
    clip->removeListener(&waiter);
    // The worker's job still holds the task (and the task the clip) for a moment after the end event; once it
    // has let go, the clip and its store files go with this call instead of racing the exit.
    clip->getWorkerPool()->submit([] {}).wait();
    if (failure.empty() && clip->getLength() != hourFrames)
        failure = "the clip did not get the whole hour";
    return failure.empty() ? seconds : -1.0;
}

// Importing an hour of 16-bit stereo (635 MB of WAV, 1.27 GB of float samples in the store) through the clip's
// worker, timed against copying the same file on the same disk. Each timed part starts with no dirty pages
// waiting; with durable 1 both include putting what they wrote on the disk (fsync), with 0 they end when the
// data is in the page cache. The machine may be shared, so copy and import take turns three times and the
// fastest of each counts: a burst of other work then cannot decide the ratio. The target: at most twice the
// copy, with resident memory that does not grow with the audio.
void ImportOneHourStereoWave(benchmark::State& state)
{
    constexpr int rounds = 3;
    const std::string& path = HourWaveFile::path();
    const bool durable = state.range(0) != 0;
    const double fileMegabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    double copySeconds = 0.0;
    double importSeconds = 0.0;
    double growth = 0.0;
    for (auto _ : state)
    {
        copySeconds = importSeconds = std::numeric_limits<double>::infinity();
        for (int round = 0; round < rounds; ++round)
        {
            ::sync();
            const double copy = copyFileSeconds(path, path + ".copy", durable);
            if (copy < 0.0)
            {
                state.SkipWithError("copying the file failed");
                return;
            }
            std::string failure;
            const double import = importFileSeconds(path, durable, growth, failure);
            if (import < 0.0)
            {
                state.SkipWithError(("import failed: " + failure).c_str());
                return;
            }
            copySeconds = std::min(copySeconds, copy);
            importSeconds = std::min(importSeconds, import);
        }
        state.SetIterationTime(importSeconds);
    }
    state.counters["copy_s"] = copySeconds;
    state.counters["import_s"] = importSeconds;
    state.counters["import_per_copy"] = importSeconds / copySeconds;
    state.counters["copy_MBps"] = fileMegabytes / copySeconds;
    state.counters["import_MBps"] = fileMegabytes / importSeconds;
    state.counters["rss_growth_MB"] = growth / (1024.0 * 1024.0);
    state.counters["xRealTime"] = 3600.0 / importSeconds;
}
BENCHMARK(ImportOneHourStereoWave)
    ->ArgName("durable")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
} // namespace
