#include "cd/AudioStream.h"
#include "cd/CdBurnBackend.h"
#include "tests/cd/CdTestSupport.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/ThreadSanitizerCanary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kelm::test::burnracecanarytest
{
namespace
{
// A frame of its own on each side, so that the report names them.
[[gnu::noinline]] void writeFromBurnRead(int& shared)
{
    shared = 1;
}

[[gnu::noinline]] void writeFromBurnProgress(int& shared)
{
    shared = 2;
}

/** One int written by both threads, and a relaxed flag (no ordering for the sanitizer) that makes the writer's
    write come second, so that the report is met on libburn's thread with our read callback's whole stack. */
struct Race
{
    int shared = 0;
    std::atomic<bool> progressWritten{false};
};

/** Track audio whose every read, on libburn's writer thread under our read callback, writes the int unguarded once
    the first progress report has written it. */
class RacingStream final : public cd::AudioStream
{
public:
    RacingStream(std::int32_t sectors, std::shared_ptr<audio::BaseAudioReader> audio, Race& shared)
        : AudioStream(sectors, std::move(audio)), race(shared)
    {
    }
    cd::Status Read(void* buffer, std::uint32_t count, std::uint32_t* countRead) override
    {
        // A bound for a hang only: the report comes a moment after the write starts.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!race.progressWritten.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        writeFromBurnRead(race.shared);
        return AudioStream::Read(buffer, count, countRead);
    }

private:
    Race& race;
};

/** Writes the int at the first progress report, on the thread that runs the write. */
class RacingListener final : public cd::CdWriteListener
{
public:
    explicit RacingListener(Race& shared) : race(shared) {}
    cd::Status Update(cd::CdWriteControl&, int, int, int) override
    {
        if (!race.progressWritten.load(std::memory_order_relaxed))
        {
            writeFromBurnProgress(race.shared);
            race.progressWritten.store(true, std::memory_order_relaxed);
        }
        return cd::S_OK;
    }
    bool isWriteCancelled() const override { return false; }

private:
    Race& race;
};
} // namespace

// The race: libburn's writer thread reads the track audio through our callback and writes an int that the progress
// report wrote, ordered by nothing but libburn's status flag, which the sanitizer cannot see. Disabled: it runs only
// as the canary's child.
TEST(BurnRaceCanaryChild, DISABLED_TheBurnReadCallbackAndTheProgressReportWriteOneInt)
{
    Race race;
    const std::filesystem::path image = std::filesystem::path(makeTestFolder("canary")) / "disc.bin";
    constexpr std::int64_t frames = 44100;
    cd::CdWriteRequest request;
    request.address = "stdio:" + image.string();
    request.clientName = "Canary";
    request.tracks.push_back(
        {std::make_shared<RacingStream>(static_cast<std::int32_t>(frames / 588),
                                        GeneratedSource({.frames = frames}).createAudioReader(), race),
         ""});
    RacingListener listener(race);
    auto backend = cd::getLibburnBackend();
    ASSERT_TRUE(backend->initialise());
    backend->write(request, listener);
}

// A suppression that names libburn hides every report with a libburn frame on either stack, which our burn
// callbacks always have under them.
TEST(BurnRaceCanaryTest, TheThreadSanitizerReportsARaceInTheBurnReadCallback)
{
    if (!builtWithThreadSanitizer())
        GTEST_SKIP() << "only the thread-sanitizer build reports races";
    expectRaceReported("BurnRaceCanaryChild.DISABLED_TheBurnReadCallbackAndTheProgressReportWriteOneInt",
                       "writeFromBurnRead");
}
} // namespace kelm::test::burnracecanarytest
