/*
 * Checks that noise profiles survive a round trip through a binary file and that a load which
 * fails leaves the caller's profile as it was. Files come from the saver or are built by hand in
 * validBytes, with an 8-byte signature, three 32-bit integers (version, channels, bins) and then
 * the floats, channel by channel, from offset 20. The damaged-file rows start from those valid
 * bytes and apply one edit each, so a refusal points to that edit. The fixture creates a temporary
 * folder for its test and removes it when the fixture object is destroyed.
 */
#include "dsp/restoration/NoiseProfileFile.h"

#include "core/MemoryStream.h"
#include "tests/support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace kelm::audio::noiseprofilefiletest
{
namespace
{
namespace fs = std::filesystem;

// Channel c, bin k holds c + 0.001 * (k + 1), so channel 1, bin 0 is 1.001. At the sizes used here
// no two values coincide, which makes swapped channels or shifted bins show up in a comparison.
Signal32 makeProfile(int channels, int bins)
{
    Signal32 profile(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            profile.getWritePointer(c)[k] = 0.001f * static_cast<float>(k + 1) + static_cast<float>(c);
    return profile;
}

// Copies the integer in the machine's own byte order. The saved header is expected to hold version
// 1 as 1, 0, 0, 0, so bytes built here match that layout on a little-endian machine.
void appendInt(std::vector<unsigned char>& bytes, std::int32_t value)
{
    unsigned char raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}

void appendFloat(std::vector<unsigned char>& bytes, float value)
{
    unsigned char raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}

/** A valid file of 2 x 3 values. */
std::vector<unsigned char> validBytes()
{
    std::vector<unsigned char> bytes{0x80, 0x4D, 0xAF, 0x81, 0x35, 0x3B, 0x1C, 0xA5};
    appendInt(bytes, 1);
    appendInt(bytes, 2);
    appendInt(bytes, 3);
    for (int i = 0; i < 6; ++i)
        appendFloat(bytes, 0.5f * static_cast<float>(i));
    return bytes;
}

// A file that cannot be opened yields an empty vector rather than an error.
std::vector<unsigned char> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is closed on return, so its buffer is flushed before the loader opens the same path.
void writeBytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Compares bit patterns without tolerance once the sizes agree, so 0.0 and -0.0 would count as
// different.
bool sameSignal(const Signal32& a, const Signal32& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumFrames() != b.getNumFrames())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp(a.getReadPointer(c), b.getReadPointer(c), sizeof(float) * a.getNumFrames()) != 0)
            return false;
    return true;
}

class NoiseProfileFileTest : public testing::Test
{
protected:
    NoiseProfileFileTest()
    {
        // The object's address and the test name keep folders apart. The name of a parameterised
        // test contains a slash, as in "IsRefusedAndTheProfileStays/Version2", so the path gains a
        // level and create_directories has to make both.
        folder = fs::temp_directory_path() / ("profile-test-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                                              "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    ~NoiseProfileFileTest() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(NoiseProfileFileTest, SavedFileHasTheDocumentedLayoutAndLoadsBack)
{
    const auto profile = makeProfile(2, 5);
    const auto path = folder / "a.profile";
    ASSERT_EQ(saveNoiseProfileFile(path.string(), profile), NoiseProfileFileResult::ok);

    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 20u + 4u * 2u * 5u);
    const std::vector<unsigned char> header{0x80, 0x4D, 0xAF, 0x81, 0x35, 0x3B, 0x1C, 0xA5, 1, 0,
                                            0,    0,    2,    0,    0,    0,    5,    0,    0, 0};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    // Offset 20 + 4 * 5 = 40 skips the header and the five floats of channel 0, landing on channel
    // 1, bin 0, which is 1.001.
    float second = 0.0f;
    std::memcpy(&second, bytes.data() + 20 + 4 * 5, 4);
    EXPECT_EQ(second, profile.getReadPointer(1)[0]) << "channel 1 follows all bins of channel 0";

    Signal32 loaded;
    ASSERT_EQ(loadNoiseProfileFile(path.string(), loaded), NoiseProfileFileResult::ok);
    EXPECT_TRUE(sameSignal(loaded, profile));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary file stays";
}

TEST_F(NoiseProfileFileTest, SavingTwiceKeepsOnlyTheSecondProfile)
{
    const auto path = folder / "twice.profile";
    // This first file takes 20 + 4 * 2 * 100 = 820 bytes and the second only 32, so a tail left
    // over from the first would show in the file size.
    ASSERT_EQ(saveNoiseProfileFile(path.string(), makeProfile(2, 100)), NoiseProfileFileResult::ok);
    const auto second = makeProfile(1, 3);
    ASSERT_EQ(saveNoiseProfileFile(path.string(), second), NoiseProfileFileResult::ok);
    EXPECT_EQ(fs::file_size(path), 20u + 12u);
    Signal32 loaded;
    ASSERT_EQ(loadNoiseProfileFile(path.string(), loaded), NoiseProfileFileResult::ok);
    EXPECT_TRUE(sameSignal(loaded, second));
}

TEST_F(NoiseProfileFileTest, NoChannelsLoadsAnEmptyProfile)
{
    auto bytes = validBytes();
    // Only the header stays, and the channel count at offset 12 becomes 0 while the bin count
    // remains 3.
    bytes.resize(20);
    std::memset(bytes.data() + 12, 0, 4);
    files::MemoryStream stream;
    stream.write(bytes.data(), static_cast<int>(bytes.size()));
    stream.setPosition(0);
    // The profile starts with content, so finding it empty afterwards proves that the load
    // replaced it.
    Signal32 profile = makeProfile(1, 4);
    EXPECT_EQ(readNoiseProfile(stream, profile), NoiseProfileFileResult::ok);
    EXPECT_TRUE(profile.isEmpty());
}

struct HostileRow
{
    const char* name;
    // Edits the valid bytes in place. A plain function pointer is enough because the lambdas in
    // the rows capture nothing.
    void (*damage)(std::vector<unsigned char>& bytes);
};

class HostileProfileFileTest : public NoiseProfileFileTest, public testing::WithParamInterface<HostileRow>
{
};

// The four bytes from offset on must already exist, as nothing is appended. The header integers
// sit at offsets 8, 12 and 16.
void setInt(std::vector<unsigned char>& bytes, std::size_t offset, std::int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

void setFloat(std::vector<unsigned char>& bytes, std::size_t offset, float value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

TEST_P(HostileProfileFileTest, IsRefusedAndTheProfileStays)
{
    auto bytes = validBytes();
    GetParam().damage(bytes);
    const auto path = folder / "hostile.profile";
    writeBytes(path, bytes);
    const auto before = makeProfile(1, 7);
    Signal32 profile = before;
    EXPECT_EQ(loadNoiseProfileFile(path.string(), profile), NoiseProfileFileResult::invalid);
    EXPECT_TRUE(sameSignal(profile, before));
}

// "ElevenBytes" ends inside the version field, which spans bytes 8 to 11. "DataPastTheEnd"
// shortens 44 bytes to 42 and so cuts the last float in half. Offsets 24 and 28 are the second and
// third values of channel 0.
INSTANTIATE_TEST_SUITE_P(Rows, HostileProfileFileTest,
                         testing::Values(HostileRow{"Version2", [](auto& b) { setInt(b, 8, 2); }},
                                         HostileRow{"MagicByte", [](auto& b) { b[3] ^= 0x01; }},
                                         HostileRow{"ElevenBytes", [](auto& b) { b.erase(b.begin() + 11, b.end()); }},
                                         HostileRow{"NegativeChannels", [](auto& b) { setInt(b, 12, -1); }},
                                         HostileRow{"HugeBinCount", [](auto& b)
                                                    { setInt(b, 16, std::numeric_limits<std::int32_t>::max()); }},
                                         HostileRow{"DataPastTheEnd", [](auto& b) { b.erase(b.end() - 2, b.end()); }},
                                         HostileRow{"NaN", [](auto& b)
                                                    { setFloat(b, 24, std::numeric_limits<float>::quiet_NaN()); }},
                                         HostileRow{"Negative", [](auto& b) { setFloat(b, 28, -1.0f); }},
                                         HostileRow{"TooManyChannels", [](auto& b) { setInt(b, 12, 65); }}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(NoiseProfileFileTest, FolderAndMissingFileCannotBeOpened)
{
    // Two bins, so the frame count checked at the end shows that neither failed load touched the
    // profile.
    Signal32 profile = makeProfile(1, 2);
    EXPECT_EQ(loadNoiseProfileFile(folder.string(), profile), NoiseProfileFileResult::cannotOpen);
    EXPECT_EQ(loadNoiseProfileFile((folder / "missing.profile").string(), profile), NoiseProfileFileResult::cannotOpen);
    EXPECT_EQ(profile.getNumFrames(), 2);
}

TEST_F(NoiseProfileFileTest, UnreadableFileCannotBeOpened)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const auto path = folder / "secret.profile";
    ASSERT_EQ(saveNoiseProfileFile(path.string(), makeProfile(1, 3)), NoiseProfileFileResult::ok);
    // Permissions are dropped only after the save, which needs to create the file. The checks
    // below are EXPECTs, so the test goes on to restore the permissions even when one fails.
    fs::permissions(path, fs::perms::none);
    Signal32 profile = makeProfile(1, 2);
    EXPECT_EQ(loadNoiseProfileFile(path.string(), profile), NoiseProfileFileResult::cannotOpen);
    EXPECT_EQ(profile.getNumFrames(), 2);
    fs::permissions(path, fs::perms::owner_all);
}

TEST_F(NoiseProfileFileTest, UnwritableFolderFailsAndKeepsTheOldFile)
{
    const auto path = folder / "kept.profile";
    ASSERT_EQ(saveNoiseProfileFile(path.string(), makeProfile(1, 3)), NoiseProfileFileResult::ok);
    const auto before = readBytes(path);
    {
        // The inner scope ends this guard's lifetime before the file is read again; the skip
        // leaves the scope too and destroys the guard the same way.
        test::ReadOnlyFolder readOnly(folder.string());
        if (!readOnly.isReadOnly())
            GTEST_SKIP() << "the folder could not be made read-only here";
        // The refused profile would take 20 + 72 = 92 bytes against the 32 already there, so even
        // a partial overwrite would differ from the bytes read before.
        EXPECT_EQ(saveNoiseProfileFile(path.string(), makeProfile(2, 9)), NoiseProfileFileResult::cannotWrite);
    }
    EXPECT_EQ(readBytes(path), before);
}
} // namespace
} // namespace kelm::audio::noiseprofilefiletest
