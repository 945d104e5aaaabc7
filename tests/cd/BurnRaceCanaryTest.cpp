#include "cd/AudioStream.h"
#include "cd/CdBurnBackend.h"
#include "tests/cd/CdTestSupport.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/ThreadSanitizerCanary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

/** Track audio whose every read, on libburn's writer thread under our read callback, writes one int unguarded. */
class RacingStream final : public cd::AudioStream
{
public:
    RacingStream(std::int32_t sectors, std::shared_ptr<audio::BaseAudioReader> audio, int& target)
        : AudioStream(sectors, std::move(audio)), shared(target)
    {
    }
    cd::Status Read(void* buffer, std::uint32_t count, std::uint32_t* countRead) override
    {
        writeFromBurnRead(shared);
        return AudioStream::Read(buffer, count, countRead);
    }

private:
    int& shared;
};

/** Writes the same int at each progress report, on the thread that runs the write. */
class RacingListener final : public cd::CdWriteListener
{
public:
    explicit RacingListener(int& target) : shared(target) {}
    cd::Status Update(cd::CdWriteControl&, int, int, int) override
    {
        writeFromBurnProgress(shared);
        return cd::S_OK;
    }
    bool isWriteCancelled() const override { return false; }

private:
    int& shared;
};
} // namespace

// The race: libburn's writer thread reads the track audio through our callback while the progress reports write the
// same int, ordered by nothing but libburn's status flag, which the sanitizer cannot see. Disabled: it runs only as
// the canary's child.
TEST(BurnRaceCanaryChild, DISABLED_TheBurnReadCallbackAndTheProgressReportWriteOneInt)
{
    int shared = 0;
    const std::filesystem::path image = std::filesystem::path(makeTestFolder("canary")) / "disc.bin";
    // Slow reads keep the writer reading across several progress reports.
    constexpr std::int64_t frames = 44100 * 10;
    auto reader = GeneratedSource({.frames = frames, .delayPerRead = std::chrono::milliseconds(5)}).createAudioReader();
    cd::CdWriteRequest request;
    request.address = "stdio:" + image.string();
    request.clientName = "Canary";
    request.tracks.push_back(
        {std::make_shared<RacingStream>(static_cast<std::int32_t>(frames / 588), reader, shared), ""});
    RacingListener listener(shared);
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
