#include "ClipTestSupport.h"
#include "EditingTestSupport.h"
#include "core/Paths.h"
#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "formats/MediaFormatRegistry.h"
#include "tests/formats/FormatsTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace hostilewaveimporttest
{

namespace
{
using namespace kelm;
using namespace kelm::test;

constexpr std::int64_t memoryLimit = std::int64_t(64) << 20;
// What the format registry tells the user for a file its decoder refuses, whatever the reason (the file's name
// follows).
constexpr const char* parseFailure = "Unable to parse the file";

/** A WAV file: the "fmt " payload, then dataBytes bytes of audio in a "data" chunk whose size field may claim
    more, then any further chunks. */
Bytes wave(const Bytes& fmt, std::size_t dataBytes, std::int64_t declaredDataSize = -1, const Bytes& after = {})
{
    return riff({chunk("fmt ", fmt), chunk("data", Bytes(dataBytes, 0), declaredDataSize), after});
}

Bytes extensibleFmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    constexpr std::array<std::uint8_t, 16> pcm = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    Bytes out = fmtPayload(0xFFFE, channels, rate, bits);
    putLE16(out, 22);
    putLE16(out, bits);
    putLE32(out, 0);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

Bytes emptyChunks(int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i)
    {
        put(out, "junk");
        putLE32(out, 0);
    }
    return out;
}

struct HostileCase
{
    const char* what;
    Bytes file;
    std::string message; // the refusal, the abort message, or "completed"
};

class HostileWaveImportTest : public testing::TestWithParam<HostileCase>
{
};

/** Opens the file through the format registry as the import does and imports it into a new clip; returns what
    the user is told. */
std::string importFile(const std::string& path)
{
    files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    const auto decoder = registry.createDecoderForFile(path, error);
    if (!decoder)
        return error;
    auto clip = std::make_shared<audio::AudioClip>();
    auto task = std::make_shared<editing::ImportAudioTask>(
        "Importing", decoder, types::Range<long long>(0, decoder->getLength()), clip, 0, nullptr);
    RecordingClipListener listener;
    clip->addListener(&listener);
    clip->startTask(task);
    EXPECT_TRUE(listener.waitForEnds(1));
    drainWorker(*clip);
    clip->removeListener(&listener);
    const auto ends = listener.eventsOfKind("aborted");
    return ends.empty() ? "completed" : ends.back().text;
}

// Headers of a few kilobytes used to make the import ask for up to 17 GB (65,535 channels: "std::bad_alloc"
// as the user's message) and rates the store cannot take failed late with an unrelated message. Each file
// gets a clear answer, within a fixed amount of memory.
TEST_P(HostileWaveImportTest, GetsItsAnswerWithinTheMemoryLimit)
{
    const HostileCase& row = GetParam();
    const std::string name = CaseName()(testing::TestParamInfo<HostileCase>(row, 0));
    ScopedTemporaryFolder folder(makeTestFolder("hostile-store-" + name));
    const std::string path = makeTestFolder("hostile-files") + "/" + name + ".wav";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(row.file.data()), static_cast<std::streamsize>(row.file.size()));
    }

    AllocationCounter counter;
    const std::string message = importFile(path);
    const std::int64_t peak = counter.peakBytes();
    files::deleteFile(path);

    std::printf("[ hostile  ] %-44s %8.1f KiB peak  %s\n", row.what, static_cast<double>(peak) / 1024.0,
                message.c_str());
    EXPECT_EQ(message, row.message == parseFailure ? row.message + (" " + name + ".wav") : row.message);
    EXPECT_LT(peak, memoryLimit) << (AllocationCounter::seesEveryHeapBlock() ? "all heap blocks" : "operator new only");
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HostileWaveImportTest,
    testing::Values(
        HostileCase{"65535 channels of 8 bits", wave(fmtPayload(1, 65535, 44100, 8), 4096), parseFailure},
        HostileCase{"65535 channels, extensible", wave(extensibleFmt(65535, 44100, 8), 4096), parseFailure},
        HostileCase{"4096 channels, one frame", wave(fmtPayload(1, 4096, 44100, 16), 8192), parseFailure},
        HostileCase{"64 channels at 1 GHz", wave(fmtPayload(1, 64, 1000000000, 16), 4096), parseFailure},
        HostileCase{"rate 4294967295 Hz", wave(fmtPayload(1, 2, 0xFFFFFFFFu, 16), 4096), parseFailure},
        HostileCase{"1 Hz", wave(fmtPayload(1, 1, 1, 16), 4096), parseFailure},
        HostileCase{"49 Hz", wave(fmtPayload(1, 2, 49, 16), 4096), parseFailure},
        HostileCase{"rate 0", wave(fmtPayload(1, 2, 0, 16), 4096), parseFailure},
        HostileCase{"block align 65535", wave(fmtPayload(1, 2, 44100, 16, 65535), 4096), parseFailure},
        HostileCase{"float of 16 bits", wave(fmtPayload(3, 2, 44100, 16), 4096), parseFailure},
        HostileCase{"64 channels at 768 kHz, data claims 4 GiB", wave(fmtPayload(3, 64, 768000, 32), 4096, 0xFFFFFFFF),
                    "completed"},
        HostileCase{"stereo, data claims 4 GiB", wave(fmtPayload(1, 2, 44100, 16), 4096, 0xFFFFFFFF), "completed"},
        HostileCase{"64 channels, 40000 frames", wave(fmtPayload(1, 64, 44100, 16), 64 * 2 * 40000), "completed"},
        HostileCase{
            "200000 empty chunks",
            riff({chunk("fmt ", fmtPayload(1, 2, 44100, 16)), emptyChunks(200000), chunk("data", Bytes(4096, 0))}),
            "completed"}),
    CaseName());
} // namespace
} // namespace hostilewaveimporttest
