#include "formats/MediaFormatRegistry.h"
#include "formats/OggVorbisDecoder.h"

#include "CodecTestSupport.h"
#include "FormatsTestSupport.h"
#include "HostileOgg.h"
#include "tests/support/AllocationCounter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace ogghostilefiletest
{
namespace
{
using namespace kelm::test;
using namespace kelm::test::hostileogg;

/** The bytes as a stream that can neither seek nor tell its size, as a pipe gives them. */
class UnseekableStream : public kelm::files::BinaryInputStream
{
public:
    explicit UnseekableStream(Bytes data) : bytes(std::move(data)) {}

    int read(void* buffer, int count) override
    {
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

/** Opens the file through the format registry as the wizard's import does and, when it opens, reads it whole: what
    it said. */
std::string openWhole(const std::string& path)
{
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string said;
    if (const auto decoder = registry.createDecoderForFile(path, said))
        said = "opened " + std::to_string(decodeAll(*decoder).getNumFrames()) + " frames";
    return said;
}

/** The link's pages with the audio page of another link's stream among them, or after them. */
Bytes withStrayPage(const Bytes& link, bool last)
{
    const auto own = pagesOf(link);
    const auto stray = pagesOf(vorbisLink(9, setupHeader({2}))).back();
    return last ? concat({link, stray}) : concat({own[0], stray, own[1], own[2]});
}

struct HostileCase
{
    const char* what;
    std::function<Bytes()> build;
    /** What the user is told, without "The file <name>.ogg " (filled in with the file's size for a limit that
        grows with it), or "opened ... frames". */
    std::function<std::string(std::size_t size)> told;
};

std::function<std::string(std::size_t)> says(const std::string& text)
{
    return [text](std::size_t) { return text; };
}

std::vector<std::uint32_t> books(std::size_t count, std::uint32_t entries)
{
    return std::vector<std::uint32_t>(count, entries);
}

class OggHostileFileTest : public testing::TestWithParam<HostileCase>
{
};

// Before the library sees a file, it is refused when it holds more streams grouped together, more links or larger
// codebooks than real files do, with a message naming it and what it holds too much of: a codebook of a million
// entries crashed the import (a stack overflow in the library), 8-million-entry codebooks of 12 bytes each took
// gigabytes, and each grouped stream was compared with every other. Each shape at two sizes; the files at the
// limits open.
TEST_P(OggHostileFileTest, IsRefusedNamingWhatItHoldsTooMuchOf)
{
    const HostileCase& row = GetParam();
    const std::string name = CaseName()(testing::TestParamInfo<HostileCase>(row, 0)) + ".ogg";
    const std::string path = codecTempPath(name);
    const Bytes file = row.build();
    writeWholeFile(path, file);
    const std::string expected = row.told(file.size());
    const std::string told = expected.rfind("opened", 0) == 0 ? expected : "The file " + name + " " + expected;
    // Some shapes crashed the library, so the file is opened in a child process, started afresh (a fork of this
    // process would keep only this thread, and a lock another thread held, the address sanitizer's allocator's
    // among them, would stay held in the child for good). One that made the library loop ends at the alarm.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60);
            std::fprintf(stderr, "\ntold: %s\n", openWhole(path).c_str());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), testing::HasSubstr("\ntold: " + told + "\n"))
        << file.size() << " bytes";
    std::remove(path.c_str());
}

const std::string codebookTooLarge = "holds a Vorbis codebook of more than 65536 entries.";

INSTANTIATE_TEST_SUITE_P(
    Shapes, OggHostileFileTest,
    testing::Values(
        HostileCase{"a codebook of 1048575 entries", [] { return vorbisLink(1, setupHeader({1048575})); },
                    says(codebookTooLarge)},
        HostileCase{"a codebook of 65537 entries", [] { return vorbisLink(1, setupHeader({65537})); },
                    says(codebookTooLarge)},
        HostileCase{"2 codebooks of 8388607 entries", [] { return vorbisLink(1, setupHeader(books(2, 8388607))); },
                    says(codebookTooLarge)},
        HostileCase{"160 codebooks of 8388607 entries", [] { return vorbisLink(1, setupHeader(books(160, 8388607))); },
                    says(codebookTooLarge)},
        HostileCase{"5 codebooks of 65536 entries", [] { return vorbisLink(1, setupHeader(books(5, 65536))); },
                    says("holds a Vorbis setup header of more than 262144 codebook entries.")},
        HostileCase{"200 codebooks of 65536 entries", [] { return vorbisLink(1, setupHeader(books(200, 65536))); },
                    says("holds a Vorbis setup header of more than 262144 codebook entries.")},
        HostileCase{"2 links of 4 codebooks of 65536 entries", [] { return chain(2, setupHeader(books(4, 65536))); },
                    [](std::size_t size) {
                        return "holds more than " + std::to_string(16 * size) +
                               " Vorbis codebook entries for its size.";
                    }},
        HostileCase{"40 links of 4 codebooks of 65536 entries", [] { return chain(40, setupHeader(books(4, 65536))); },
                    [](std::size_t size) {
                        return "holds more than " + std::to_string(16 * size) +
                               " Vorbis codebook entries for its size.";
                    }},
        HostileCase{"33 streams grouped", [] { return linkAmongStreams(33, setupHeader({2})); },
                    says("holds more than 32 streams grouped together.")},
        HostileCase{"30000 streams grouped", [] { return linkAmongStreams(30000, setupHeader({2})); },
                    says("holds more than 32 streams grouped together.")},
        HostileCase{"1025 links", [] { return chain(1025, setupHeader({2})); },
                    says("holds more than 1024 chained links.")},
        HostileCase{"4000 links", [] { return chain(4000, setupHeader({2})); },
                    says("holds more than 1024 chained links.")},
        HostileCase{"32 streams grouped", [] { return linkAmongStreams(31, setupHeader({2})); },
                    says("opened 1152 frames")},
        HostileCase{"a codebook of 3000 entries", [] { return vorbisLink(1, setupHeader({3000})); },
                    says("opened 1152 frames")},
        HostileCase{"1024 links", [] { return chain(1024, setupHeader({2})); }, says("opened 1179648 frames")},
        HostileCase{"a page of another stream inside the link",
                    [] { return withStrayPage(vorbisLink(1, setupHeader({2})), false); }, says("opened 1152 frames")}),
    CaseName());

/** Codebooks of a lattice of one value per dimension: entries times dimensions floats for libvorbis to compute, from
    some 20 bytes each. */
std::vector<LatticeShape> lattices(std::size_t count, std::uint32_t entries, std::uint32_t dimensions)
{
    return std::vector<LatticeShape>(count, LatticeShape{entries, dimensions});
}

const std::string codebookValuesTooMany = "holds a Vorbis codebook of more than 524288 entries times dimensions.";
const std::string setupValuesTooMany =
    "holds a Vorbis setup header of more than 1048576 codebook entries times dimensions.";

class OggCodebookValuesTest : public testing::TestWithParam<HostileCase>
{
};

// Regression: codebooks of 256 entries and 32,767 dimensions, some 20 bytes each, made libvorbis compute 33 MB of
// values apiece when decoding started, and write through an allocation that failed: 64 of them (1.4 KB) took 2 GB,
// 255 (5.1 KB) more than a machine has, and a chain of four links of 64 took as much in the open itself. The scan
// bounds entries times dimensions of each codebook and of each setup header, and the files at the limits open. Each row
// opens the file in a process of its own, started afresh (the library may crash there).
TEST_P(OggCodebookValuesTest, IsRefusedBeforeTheLibraryComputesTheValues)
{
    const HostileCase& row = GetParam();
    const std::string name = CaseName()(testing::TestParamInfo<HostileCase>(row, 0)) + ".ogg";
    const std::string path = codecTempPath(name);
    const Bytes file = row.build();
    writeWholeFile(path, file);
    const std::string expected = row.told(file.size());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fputs(openWhole(path).c_str(), stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        testing::Eq(expected.rfind("opened", 0) == 0 ? expected : "The file " + name + " " + expected))
        << file.size() << " bytes";
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OggCodebookValuesTest,
    testing::Values(HostileCase{"64 codebooks of 256 by 32767",
                                [] { return vorbisLink(1, setupHeader({2}, false, lattices(64, 256, 32767))); },
                                says(codebookValuesTooMany)},
                    HostileCase{"255 codebooks of 256 by 32767",
                                [] { return vorbisLink(1, setupHeader({2}, false, lattices(255, 256, 32767))); },
                                says(codebookValuesTooMany)},
                    HostileCase{"4 links of 64 codebooks of 256 by 32767",
                                [] { return chain(4, setupHeader({2}, false, lattices(64, 256, 32767))); },
                                says(codebookValuesTooMany)},
                    HostileCase{"a codebook of 256 by 2049",
                                [] { return vorbisLink(1, setupHeader({2}, false, lattices(1, 256, 2049))); },
                                says(codebookValuesTooMany)},
                    HostileCase{"3 codebooks of 256 by 2048",
                                [] { return vorbisLink(1, setupHeader({2}, false, lattices(3, 256, 2048))); },
                                says(setupValuesTooMany)},
                    HostileCase{"255 codebooks of 256 by 2048",
                                [] { return vorbisLink(1, setupHeader({2}, false, lattices(255, 256, 2048))); },
                                says(setupValuesTooMany)},
                    HostileCase{"2 codebooks of 256 by 2048",
                                [] { return vorbisLink(1, setupHeader({2}, false, lattices(2, 256, 2048))); },
                                says("opened 1152 frames")}),
    CaseName());

// A stream that cannot seek is scanned as far as the library reads it at open, and refused in the same words
// without a file's name; a file within the limits opens as before.
TEST(OggHostileStreamTest, AStreamThatCannotSeekIsRefusedBeforeTheLibraryReadsIt)
{
    struct Row
    {
        const char* what;
        Bytes file;
        bool opens;
        std::string error;
    };
    const Row rows[] = {
        {"a codebook of 1048575 entries", vorbisLink(1, setupHeader({1048575})), false,
         "The audio data holds a Vorbis codebook of more than 65536 entries."},
        {"160 codebooks of 8388607 entries", vorbisLink(1, setupHeader(books(160, 8388607))), false,
         "The audio data holds a Vorbis codebook of more than 65536 entries."},
        {"30000 streams grouped", linkAmongStreams(30000, setupHeader({2})), false,
         "The audio data holds more than 32 streams grouped together."},
        {"64 codebooks of 256 by 32767", vorbisLink(1, setupHeader({2}, false, lattices(64, 256, 32767))), false,
         "The audio data " + codebookValuesTooMany},
        {"3 codebooks of 256 by 2048", vorbisLink(1, setupHeader({2}, false, lattices(3, 256, 2048))), false,
         "The audio data " + setupValuesTooMany},
        {"the smallest link", vorbisLink(1, setupHeader({2})), true, ""},
        {"two links", chain(2, setupHeader({2})), true, ""},
    };
    for (const auto& row : rows)
    {
        kelm::files::OggVorbisDecoder decoder;
        EXPECT_EQ(decoder.openStream(std::make_shared<UnseekableStream>(row.file)), row.opens) << row.what;
        EXPECT_EQ(decoder.getLimitError(), row.error) << row.what;
        if (row.opens)
        {
            EXPECT_EQ(decoder.getFormat(), kelm::audio::makeChannelLayout(1, 44100.0)) << row.what;
        }
    }
}
// A chain with a link libvorbis cannot read is refused before libvorbisfile maps it: mapping such a chain lost the
// headers of every link before that one (about 6 KB a link, for every open).
TEST(OggHostileStreamTest, AChainWithALinkTheLibraryCannotReadIsRefusedWithoutLoss)
{
    Bytes unframed = setupHeader({2});
    unframed.back() = 0;
    struct Row
    {
        const char* what;
        Bytes file;
    };
    const Row rows[] = {
        {"a last link whose setup header lacks its framing bit",
         concat({chain(3, setupHeader({2})), vorbisLink(9, unframed)})},
        {"a last link of another kind of stream", concat({chain(3, setupHeader({2})), otherStreamStart(9)})},
        {"a last page of a stream that did not begin the last link",
         concat({chain(2, setupHeader({2})), withStrayPage(vorbisLink(3, setupHeader({2})), true)})},
    };
    for (const auto& row : rows)
    {
        AllocationCounter counter;
        {
            kelm::files::OggVorbisDecoder decoder;
            EXPECT_FALSE(decoder.openStream(streamOf(row.file))) << row.what;
            EXPECT_EQ(decoder.getLimitError(), "") << row.what;
        }
        if (AllocationCounter::seesCAllocations())
        {
            EXPECT_EQ(counter.allocations(), counter.frees()) << row.what;
        }
    }
}
} // namespace
} // namespace ogghostilefiletest
