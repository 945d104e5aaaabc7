/*
 * Feeds readSignal headers that name no channels but a frame count close to the int limit. The
 * same bytes go in through three routes: a memory stream that knows its size, a stream that
 * reports -1, and a CustomDataSegment built from them. Each route must end with a signal of no
 * channels, and the two direct calls must also return false.
 */
#include "dsp/processors/CustomData.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelm::audio::customdatafuzzregressiontest
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

/** A stream that cannot tell its size, so readSignal takes its bounded-piece path. */
class UnsizedStream : public files::InputStream
{
public:
    explicit UnsizedStream(Bytes data) : bytes(std::move(data)) {}

    int read(void* buffer, int count) override
    {
        // The count is capped at the bytes left, so position stops at bytes.size() and the
        // unsigned subtraction cannot wrap; at the end the read returns 0.
        const auto n = static_cast<std::size_t>(
            std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(bytes.size() - position)));
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return static_cast<int>(n);
    }
    bool setPosition(std::int64_t) override { return false; }
    std::int64_t getPosition() override { return static_cast<std::int64_t>(position); }
    std::int64_t getSize() override { return -1; }
    bool isSeekable() override { return false; }

private:
    Bytes bytes;
    std::size_t position = 0;
};

struct CorruptSignalInput
{
    std::string name;
    Bytes bytes;
};

std::ostream& operator<<(std::ostream& out, const CorruptSignalInput& c)
{
    return out << c.name;
}

class CustomDataFuzzRegressionTest : public testing::TestWithParam<CorruptSignalInput>
{
};

// No channels and a frame count within 15 of the int limit need no sample bytes, so the size checks passed, but
// the padded row cannot be held and making the signal threw std::bad_alloc out of readSignal.
TEST_P(CustomDataFuzzRegressionTest, SignalReadIsRefusedWithAnEmptySignal)
{
    const Bytes& bytes = GetParam().bytes;

    auto memory = std::make_shared<files::MemoryStream>();
    memory->write(bytes.data(), static_cast<int>(bytes.size()));
    memory->setPosition(0);
    // Starts with a channel, so that zero channels afterwards shows the failed read emptied it.
    Signal32 signal(1, 4, 1.0f);
    EXPECT_FALSE(readSignal(*memory, signal));
    EXPECT_EQ(signal.getNumChannels(), 0);

    UnsizedStream unsized(bytes);
    // Filled again, because the first read has already emptied it.
    signal = Signal32(1, 4, 1.0f);
    EXPECT_FALSE(readSignal(unsized, signal));
    EXPECT_EQ(signal.getNumChannels(), 0);

    CustomDataSegment segment("Curve", bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(segment.readSignal().getNumChannels(), 0);
}

// The header is two little-endian ints, channels then frames: F1 FF FF 7F is 0x7FFFFFF1 =
// 2147483633. The first case has five spare bytes after its header, the second ends right there.
INSTANTIATE_TEST_SUITE_P(Cases, CustomDataFuzzRegressionTest,
                         testing::Values(CorruptSignalInput{"NoChannelsFramesFifteenBelowIntLimit",
                                                            {0, 0, 0, 0, 0xF1, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 7}},
                                         CorruptSignalInput{"NoChannelsFramesAtIntLimit",
                                                            {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}}),
                         [](const testing::TestParamInfo<CorruptSignalInput>& testInfo)
                         { return testInfo.param.name; });
} // namespace
} // namespace kelm::audio::customdatafuzzregressiontest
