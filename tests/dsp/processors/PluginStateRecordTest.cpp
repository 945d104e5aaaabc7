/*
 * Tests the saved form of a plugin state record: identifier length, identifier, state size, state.
 * One test writes a record, compares it byte for byte and reads it back. The others give the
 * reader damaged bytes and require that it returns nothing and leaves the stream where it began.
 */
#include "dsp/processors/PluginStateRecord.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kelm::audio::pluginstaterecordtest
{
namespace
{
// The length and size are passed apart from the text, so a header can claim something false:
// bytesOf(40, "abc", 0, "") announces 40 characters and holds 3.
std::vector<char> bytesOf(std::int32_t length, const std::string& identifier, std::int32_t size,
                          const std::string& state)
{
    std::vector<char> bytes(sizeof length);
    std::memcpy(bytes.data(), &length, sizeof length);
    bytes.insert(bytes.end(), identifier.begin(), identifier.end());
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof size);
    std::memcpy(bytes.data() + at, &size, sizeof size);
    bytes.insert(bytes.end(), state.begin(), state.end());
    return bytes;
}

// Rewinds after writing, because the reader starts at the current position.
std::unique_ptr<files::MemoryStream> streamOf(const std::vector<char>& bytes)
{
    auto stream = std::make_unique<files::MemoryStream>();
    if (!bytes.empty())
        stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    return stream;
}

TEST(PluginStateRecordTest, SavedRecordIsLengthIdentifierSizeState)
{
    const PluginStateRecord record{"VST3-Gain-1a2b3c-4d5e", {'\x01', '\x02', '\x03'}};
    ASSERT_EQ(record.identifier.size(), 21u);
    files::MemoryStream stream;
    ASSERT_TRUE(writePluginStateRecord(stream, record));
    // The expected state passes through a C string, which ends at the first zero byte, so the
    // sample state must not contain one.
    EXPECT_EQ(stream.toVector(), bytesOf(21, record.identifier, 3, "\x01\x02\x03"));
    EXPECT_EQ(record.getSavedSize(), 4 + 21 + 4 + 3);

    stream.setPosition(0);
    const auto read = readPluginStateRecord(stream);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, record);
    // Reading must consume exactly 4 + 21 + 4 + 3 = 32 bytes, so that data behind the record can
    // follow on.
    EXPECT_EQ(stream.getPosition(), record.getSavedSize());
}

struct DamagedCase
{
    const char* name;
    std::vector<char> bytes;
};

class PluginStateRecordDamageTest : public testing::TestWithParam<DamagedCase>
{
};

// Several cases fail only after the length, or even the identifier, could be read, so the position
// has to be restored, not merely left alone.
TEST_P(PluginStateRecordDamageTest, IsRefusedAndTheStreamPutBack)
{
    auto stream = streamOf(GetParam().bytes);
    EXPECT_FALSE(readPluginStateRecord(*stream).has_value());
    EXPECT_EQ(stream->getPosition(), 0);
}

constexpr std::int32_t maxInt = std::numeric_limits<std::int32_t>::max();
// 66560 characters, all really present in the stream, so only a limit on the length can refuse
// this case.
const std::string longIdentifier(65 * 1024, 'x');

// SizeFieldCut has its whole identifier but 2 of the 4 size bytes. StatePastTheEnd announces 10
// bytes of state and holds 3.
INSTANTIATE_TEST_SUITE_P(
    Records, PluginStateRecordDamageTest,
    testing::Values(DamagedCase{"NegativeIdentifierLength", bytesOf(-1, "", 0, "")},
                    DamagedCase{"NegativeStateSize", bytesOf(2, "ab", -5, "")},
                    DamagedCase{"HugeIdentifierLength", bytesOf(maxInt, "ab", 0, "")},
                    DamagedCase{"HugeStateSize", bytesOf(2, "ab", maxInt, "xyz")},
                    DamagedCase{"IdentifierPastTheEnd", bytesOf(40, "abc", 0, "")},
                    DamagedCase{"StatePastTheEnd", bytesOf(3, "abc", 10, "123")},
                    DamagedCase{"IdentifierOverTheLimit",
                                bytesOf(static_cast<std::int32_t>(longIdentifier.size()), longIdentifier, 0, "")},
                    DamagedCase{"SizeFieldCut", std::vector<char>{3, 0, 0, 0, 'a', 'b', 'c', 1, 0}},
                    DamagedCase{"Empty", std::vector<char>{}}),
    [](const testing::TestParamInfo<DamagedCase>& row) { return std::string(row.param.name); });
} // namespace
} // namespace kelm::audio::pluginstaterecordtest
