/*
 * Builds ID3 tags by hand and checks how ID3TagReader and ID3TagWriter treat them. The builders
 * nest: a payload goes into frame, frames are joined into a body, and tag puts a header of
 * matching size in front. A test hands these bytes to a reader through a memory stream and looks
 * the results up by AudioFileProperty, a picture at Picture plus its type number. Writer tests go
 * the other way, from properties to a stream whose bytes are compared or read back. The tests
 * share no state, so their order does not matter.
 */
#include "formats/ID3Tag.h"
#include "formats/AudioFileProperty.h"
#include "formats/ID3TagReader.h"
#include "formats/ID3TagWriter.h"
#include "formats/MetaPicture.h"

#include "tests/formats/FormatsTestSupport.h"

#include <gtest/gtest.h>

namespace id3tagtest
{

namespace
{
using kelm::files::AudioFileProperty;
using kelm::files::ID3TagReader;
using kelm::files::ID3TagWriter;
using kelm::files::MetaPicture;
using namespace kelm::test;

/** Table rows print as their description. */
template <typename T>
requires requires(const T& row)
{
    row.what;
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// types. The constraint leaves out types without a what member, such as GenreCase.
void PrintTo(const T& row, std::ostream* out)
{
    *out << row.what;
}

// The size goes in as four synchsafe bytes and counts the body alone, not these 10 bytes. It is
// taken on trust, so a test can claim a body larger than the one it supplies.
Bytes id3Header(std::uint8_t version, std::uint32_t bodySize, std::uint8_t flags = 0)
{
    Bytes out = {'I', 'D', '3', version, 0, flags};
    const auto s = ID3TagWriter::encodeSynchsafe(bodySize);
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

Bytes frame(const std::string& id, const Bytes& payload)
{
    Bytes out;
    put(out, id);
    putBE32(out, static_cast<std::uint32_t>(payload.size()));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes tag(std::uint8_t version, const Bytes& body, std::uint8_t flags = 0)
{
    return concat({id3Header(version, static_cast<std::uint32_t>(body.size()), flags), body});
}

// The first byte selects the encoding: 0 is Latin-1, 1 UTF-16 with a mark, 2 big-endian UTF-16 and
// 3 UTF-8. No terminator is added here; the text must bring its own if the case needs one.
Bytes textPayload(std::uint8_t encoding, const Bytes& text)
{
    return concat({Bytes{encoding}, text});
}

// The description ends in a single zero byte, which suits the one-byte encodings. A UTF-16
// description needs a two-byte terminator and has to be built by hand.
Bytes apic(const std::string& mime, std::uint8_t type, const std::string& description, const Bytes& data,
           std::uint8_t encoding = 0)
{
    return frame("APIC", concat({Bytes{encoding}, text(mime), Bytes{type}, text(description), data}));
}

// The fixed 128-byte layout: title at 3, with 30 bytes at most, and genre at 127. A zero at 125
// followed by a nonzero byte at 126 is the ID3v1.1 form of a track number.
Bytes id3v1Block(const std::string& title, std::uint8_t genre, std::uint8_t byte125 = 0, std::uint8_t byte126 = 0)
{
    Bytes block(128, 0);
    std::memcpy(block.data(), "TAG", 3);
    std::memcpy(block.data() + 3, title.data(), std::min<std::size_t>(title.size(), 30));
    block[125] = byte125;
    block[126] = byte126;
    block[127] = genre;
    return block;
}

// Calls readID3v2 directly, so an ID3v1 fallback cannot hide a failure. The default text keeps a
// missing title apart from an empty one.
std::string readTitle(const Bytes& bytes)
{
    ID3TagReader reader;
    EXPECT_TRUE(reader.readID3v2(memoryStream(bytes)));
    return reader.getString(AudioFileProperty::Title, "<absent>");
}

// The empty album must come back as present and empty, while the description, which has no frame
// here, must stay absent. The icon's data holds a zero byte to show that picture data is not cut
// at zeros.
TEST(ID3TagTest, WrittenTagWithPictureReadsBackWhole)
{
    ID3TagWriter writer;
    writer.setString(AudioFileProperty::Title, "Tïtle ♪");
    writer.setString(AudioFileProperty::Artist, "Artist");
    writer.setString(AudioFileProperty::Album, "");
    writer.setString(AudioFileProperty::Track, "3/12");
    writer.setString(AudioFileProperty::Description, "not in ID3v2");
    MetaPicture cover{"Front", 3, MetaPicture::jpeg, Bytes(300, 0xAB)};
    MetaPicture icon{"Ïcon ✓", 1, MetaPicture::png, Bytes{1, 2, 0, 3}};
    writer.setValue(AudioFileProperty::Picture + 3, cover);
    writer.setValue(AudioFileProperty::Picture + 1, icon);
    auto out = std::make_shared<kelm::files::MemoryStream>();
    ASSERT_TRUE(writer.write(out, ID3TagWriter::id3v2));
    const Bytes bytes = contents(*out);
    // A body above 128 bytes needs at least two synchsafe digits, so the next check cannot pass on
    // a plain one-byte size.
    ASSERT_GT(bytes.size(), 128u + 10u);
    EXPECT_EQ(ID3TagReader::decodeSynchsafe(bytes.data() + 6), bytes.size() - 10);

    ID3TagReader reader;
    ASSERT_TRUE(reader.readID3v2(memoryStream(bytes)));
    EXPECT_EQ(reader.getString(AudioFileProperty::Title), "Tïtle ♪");
    EXPECT_EQ(reader.getString(AudioFileProperty::Artist), "Artist");
    EXPECT_EQ(reader.getString(AudioFileProperty::Album, "<absent>"), "");
    EXPECT_EQ(reader.getString(AudioFileProperty::Track), "3/12");
    EXPECT_FALSE(reader.hasProperty(AudioFileProperty::Description));
    EXPECT_EQ(reader.getValue<MetaPicture>(AudioFileProperty::Picture + 3, {}), cover);
    EXPECT_EQ(reader.getValue<MetaPicture>(AudioFileProperty::Picture + 1, {}), icon);
}

// The body is two 10-byte frame headers plus 7 and 3 bytes. "Ab" takes the encoding byte, the
// two-byte mark and four bytes of text; an empty text still has its encoding byte and mark. No
// terminator is written.
TEST(ID3TagTest, TextFramesCarryTheByteOrderMarkTheyDeclare)
{
    ID3TagWriter writer;
    writer.setString(AudioFileProperty::Title, "Ab");
    writer.setString(AudioFileProperty::Artist, "");
    auto out = std::make_shared<kelm::files::MemoryStream>();
    writer.writeID3v2(out);
    const Bytes expected = concat({id3Header(3, 2 * 10 + 7 + 3), frame("TIT2", Bytes{1, 0xFF, 0xFE, 'A', 0, 'b', 0}),
                                   frame("TPE1", Bytes{1, 0xFF, 0xFE})});
    EXPECT_EQ(contents(*out), expected);
}

TEST(ID3TagTest, EmptyWriterWritesBareHeader)
{
    auto out = std::make_shared<kelm::files::MemoryStream>();
    ID3TagWriter().writeID3v2(out);
    EXPECT_EQ(contents(*out), (Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}));
    // An unsupported tag type is refused before anything reaches the stream, which keeps the 10
    // bytes of the bare header.
    EXPECT_FALSE(ID3TagWriter().write(out, 3));
    EXPECT_EQ(out->getSize(), 10);
}

struct TextCase
{
    const char* what;
    // The whole frame payload, encoding byte included.
    Bytes payload;
    const char* expected;
};

class ID3TextTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(ID3TextTest, DecodesToUtf8)
{
    EXPECT_EQ(readTitle(tag(3, frame("TIT2", GetParam().payload))), GetParam().expected);
}

// U+FFFD is EF BF BD in UTF-8. The literal with it is split because the b after it would otherwise
// be read as another hex digit. The surrogate pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200, or
// U+1F600.
INSTANTIATE_TEST_SUITE_P(
    Cases, ID3TextTest,
    testing::Values(TextCase{"latin1 converted", textPayload(0, {'C', 'a', 'f', 0xE9}), "Café"},
                    TextCase{"terminating zero stripped", textPayload(0, text("Song")), "Song"},
                    TextCase{"utf8 zero stripped", textPayload(3, text("Grüße")), "Grüße"},
                    TextCase{"utf8 bad byte replaced", textPayload(3, {'a', 0xFF, 'b'}),
                             "a\xEF\xBF\xBD"
                             "b"},
                    TextCase{"utf16 little-endian mark", textPayload(1, {0xFF, 0xFE, 'H', 0, 'i', 0}), "Hi"},
                    TextCase{"utf16 without mark", textPayload(1, {'H', 0, 'i', 0}), "Hi"},
                    TextCase{"utf16 big-endian mark honoured", textPayload(1, {0xFE, 0xFF, 0, 'H', 0, 'i'}), "Hi"},
                    TextCase{"utf16be encoding", textPayload(2, {0, 'H', 0x20, 0xAC}), "H€"},
                    TextCase{"utf16 surrogate pair", textPayload(1, {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "😀"},
                    TextCase{"unpaired surrogate replaced", textPayload(1, {0x00, 0xD8, 'x', 0}), "\xEF\xBF\xBDx"},
                    TextCase{"utf16 ends at zero unit", textPayload(1, {'a', 0, 0, 0, 'b', 0}), "a"},
                    TextCase{"unknown encoding empty", textPayload(7, text("x")), ""}),
    CaseName());

// The numeric genre form "(17)" is not turned into a name here, unlike the genre byte of ID3v1.
// The count of 2 shows that the TXXX frame left no property behind.
TEST(ID3TagTest, TextsAreStoredUnchangedOtherwise)
{
    ID3TagReader reader;
    const Bytes body = concat({frame("TCON", textPayload(0, text("(17)"))), frame("TRCK", textPayload(0, text("3/12"))),
                               frame("TXXX", textPayload(0, text("ignored")))});
    ASSERT_TRUE(reader.readID3v2(memoryStream(tag(4, body))));
    EXPECT_EQ(reader.getString(AudioFileProperty::Genre), "(17)");
    EXPECT_EQ(reader.getString(AudioFileProperty::Track), "3/12");
    EXPECT_EQ(reader.getProperties().size(), 2u);
}

TEST(ID3TagTest, FrameWalkEndsAtPaddingOrShortRemainder)
{
    const Bytes title = frame("TIT2", textPayload(0, text("T")));
    EXPECT_EQ(readTitle(tag(3, concat({title, Bytes(20, 0), frame("TPE1", textPayload(0, text("A")))}))), "T");
    // Six bytes are left after the title, fewer than a frame header's ten, so the walk has to stop
    // without reading a size from them.
    EXPECT_EQ(readTitle(tag(3, concat({title, Bytes{'T', 'P', 'E', '1', 0, 0}}))), "T");
}

TEST(ID3TagTest, FramesOfATruncatedBodyAreKeptAndNothingIsReadBeyondIt)
{
    const Bytes title = frame("TIT2", textPayload(0, text("Kept")));
    Bytes oversized = frame("TPE1", textPayload(0, text("A")));
    // Byte 4 is the highest byte of the big-endian size, so the 3-byte payload now claims
    // 0x7F000003 bytes.
    oversized[4] = 0x7F; // claims far more than the body holds
    Bytes bytes = tag(3, concat({title, oversized}));
    ID3TagReader reader;
    EXPECT_TRUE(reader.readID3v2(memoryStream(bytes)));
    EXPECT_EQ(reader.getString(AudioFileProperty::Title), "Kept");
    EXPECT_FALSE(reader.hasProperty(AudioFileProperty::Artist));

    // A header claiming a 256 MiB body on a 30-byte stream.
    Bytes huge = concat({id3Header(3, 0x0FFFFFFF), title});
    EXPECT_EQ(readTitle(huge), "Kept");
}

// The flag 0x40 announces the extended header. In version 3 its size leaves out the four size
// bytes, so 6 means 10 bytes; in version 4 it includes them, so 6 means 6 bytes. Mixing the two up
// would start the frame walk four bytes off.
TEST(ID3TagTest, ExtendedHeaderIsSkippedInBothVersions)
{
    const Bytes title = frame("TIT2", textPayload(0, text("X")));
    Bytes v3 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(readTitle(tag(3, concat({v3, title}), 0x40)), "X");
    Bytes v4 = {0, 0, 0, 6, 1, 0};
    EXPECT_EQ(readTitle(tag(4, concat({v4, title}), 0x40)), "X");
}

// The two tags hold different titles, so the result shows which one was read. readID3v2 alone must
// refuse these versions; read then goes on to the last 128 bytes of the stream.
TEST(ID3TagTest, OtherVersionsFallBackToID3v1)
{
    for (const std::uint8_t version : {2, 5})
    {
        const Bytes v2 = tag(version, frame("TIT2", textPayload(0, text("v2"))));
        const Bytes bytes = concat({v2, Bytes(40, 0), id3v1Block("From v1", 17)});
        ID3TagReader direct;
        EXPECT_FALSE(direct.readID3v2(memoryStream(bytes)));
        ID3TagReader reader;
        EXPECT_TRUE(reader.read(memoryStream(bytes)));
        EXPECT_EQ(reader.getString(AudioFileProperty::Title), "From v1");
    }
}

// One byte short of an ID3v1 block: the reader must not seek 128 bytes back from the end, even
// though the bytes begin with TAG.
TEST(ID3TagTest, ShortStreamWithoutTagReadsNoID3v1)
{
    Bytes bytes(127, 0);
    std::memcpy(bytes.data(), "TAG", 3);
    ID3TagReader reader;
    EXPECT_FALSE(reader.read(memoryStream(bytes)));
    EXPECT_TRUE(reader.getProperties().empty());
}

TEST(ID3TagTest, ID3v1FieldsLosePaddingAndGenreAndTrackAreMapped)
{
    // Spaces at the end are stripped as well as zeros. The artist starts at 33, after the marker
    // and 30 title bytes, and its E9 byte is Latin-1 for é. The untouched album field is all zeros
    // and yields no property.
    Bytes block = id3v1Block("Title   ", 17, 0, 7);
    std::memcpy(block.data() + 33, "Art\xE9st", 6);
    ID3TagReader reader;
    ASSERT_TRUE(reader.readID3v1(memoryStream(block)));
    EXPECT_EQ(reader.getString(AudioFileProperty::Title), "Title");
    EXPECT_EQ(reader.getString(AudioFileProperty::Artist), "Artést");
    EXPECT_FALSE(reader.hasProperty(AudioFileProperty::Album));
    EXPECT_EQ(reader.getString(AudioFileProperty::Genre), "Rock");
    EXPECT_EQ(reader.getString(AudioFileProperty::Track), "7");

    ID3TagReader noGenre;
    // Genre 200 has no name in the reader's list, and the nonzero byte 125 means the comment runs
    // on, so the 7 after it is no track number.
    ASSERT_TRUE(noGenre.readID3v1(memoryStream(id3v1Block("x", 200, 1, 7))));
    EXPECT_FALSE(noGenre.hasProperty(AudioFileProperty::Genre));
    EXPECT_FALSE(noGenre.hasProperty(AudioFileProperty::Track));

    Bytes notATag = id3v1Block("x", 0);
    notATag[0] = 'X';
    EXPECT_FALSE(ID3TagReader().readID3v1(memoryStream(notATag)));
}

struct PictureCase
{
    const char* what;
    Bytes frames;
    // Whether a picture of type 3 is expected; the test looks under no other type.
    bool stored;
};

class ID3PictureTest : public testing::TestWithParam<PictureCase>
{
};

// A picture that is refused must not fail the tag: readID3v2 still returns true, and just the
// property is missing.
TEST_P(ID3PictureTest, OnlyExactPngOrJpegWithTerminatorsIsStored)
{
    ID3TagReader reader;
    ASSERT_TRUE(reader.readID3v2(memoryStream(tag(3, GetParam().frames))));
    EXPECT_EQ(reader.hasProperty(AudioFileProperty::Picture + 3), GetParam().stored);
}

// The MIME type is compared with case. A JPEG with an empty description and no data is stored all
// the same, because both terminators are there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ID3PictureTest,
    testing::Values(PictureCase{"png", apic("image/png", 3, "d", {1, 2}), true},
                    PictureCase{"jpeg", apic("image/jpeg", 3, "", {}), true},
                    PictureCase{"gif", apic("image/gif", 3, "d", {1}), false},
                    PictureCase{"capitals", apic("IMAGE/PNG", 3, "d", {1}), false},
                    PictureCase{"no mime terminator", frame("APIC", concat({Bytes{0}, text("image/png", false)})),
                                false},
                    PictureCase{"no description terminator",
                                frame("APIC", concat({Bytes{0}, text("image/png"), Bytes{3, 'd', 'e'}})), false},
                    PictureCase{"empty payload", frame("APIC", {}), false}),
    CaseName());

// The second picture of type 3 replaces the first one whole: description, MIME type and data. Type
// 200 lies beyond the types ID3 defines and is still stored under its number.
TEST(ID3TagTest, LaterPictureOfSameTypeWinsAndAnyTypeIsRead)
{
    ID3TagReader reader;
    const Bytes body = concat(
        {apic("image/png", 3, "first", {1}), apic("image/jpeg", 3, "second", {2}), apic("image/png", 200, "", {9})});
    ASSERT_TRUE(reader.readID3v2(memoryStream(tag(3, body))));
    const auto cover = reader.getValue<MetaPicture>(AudioFileProperty::Picture + 3, {});
    EXPECT_EQ(cover.description, "second");
    EXPECT_EQ(cover.mimeType, MetaPicture::jpeg);
    EXPECT_EQ(cover.data, Bytes{2});
    EXPECT_TRUE(reader.hasProperty(AudioFileProperty::Picture + 200));
}

// The terminator is sought in two-byte steps. A search for two zero bytes at any offset would
// match from the high byte of é, cutting the description and leaving an extra zero before the
// data.
TEST(ID3TagTest, UnicodeDescriptionEndsAtZeroCodeUnit)
{
    // "é" then a zero unit; the picture data begins with a zero byte that must not end the description early.
    const Bytes payload =
        concat({Bytes{1}, text("image/png"), Bytes{3, 0xFF, 0xFE, 0xE9, 0x00, 0x00, 0x00, 0x00, 0x07}});
    ID3TagReader reader;
    ASSERT_TRUE(reader.readID3v2(memoryStream(tag(3, frame("APIC", payload)))));
    const auto picture = reader.getValue<MetaPicture>(AudioFileProperty::Picture + 3, {});
    EXPECT_EQ(picture.description, "é");
    EXPECT_EQ(picture.data, (Bytes{0x00, 0x07}));
}

struct GenreCase
{
    const char* genre;
    std::uint8_t expected;
};

TEST(ID3TagTest, ID3v1WriterMatchesGenreExactlyAndCutsFields)
{
    // 12 is the byte for a genre that matches no name, so a difference in case or a space at the
    // end gives 12. Blues is here because its number, 0, must not be taken for no match.
    const GenreCase cases[] = {{"Rock", 17}, {"rock", 12}, {"Rock ", 12}, {"Hard Rock", 77}, {"Blues", 0}};
    for (const auto& c : cases)
    {
        ID3TagWriter writer;
        writer.setString(AudioFileProperty::Genre, c.genre);
        auto out = std::make_shared<kelm::files::MemoryStream>();
        ASSERT_TRUE(writer.write(out, ID3TagWriter::id3v1));
        const Bytes block = contents(*out);
        ASSERT_EQ(block.size(), 128u);
        EXPECT_EQ(block[127], c.expected) << c.genre;
    }

    ID3TagWriter writer;
    writer.setString(AudioFileProperty::Title, std::string(40, 'x'));
    writer.setString(AudioFileProperty::Artist, "Mötley ✓");
    writer.setString(AudioFileProperty::Date, "2024-01-01");
    writer.setString(AudioFileProperty::Track, "5");
    auto out = std::make_shared<kelm::files::MemoryStream>();
    writer.writeID3v1(out);
    const Bytes block = contents(*out);
    // Forty characters are cut to the field's 30, with no room left for a terminator.
    EXPECT_EQ(Bytes(block.begin() + 3, block.begin() + 33), Bytes(30, 'x'));
    // The check mark has no Latin-1 form and becomes one question mark, although it is three bytes
    // in UTF-8.
    EXPECT_EQ(Bytes(block.begin() + 33, block.begin() + 42), (Bytes{'M', 0xF6, 't', 'l', 'e', 'y', ' ', '?', 0}));
    // The year field begins at 93, after the marker and three 30-byte fields, and takes the first
    // four characters of the date.
    EXPECT_EQ(Bytes(block.begin() + 93, block.begin() + 97), text("2024", false));
    // The track set above is not written to ID3v1.
    EXPECT_EQ(block[126], 0);
    EXPECT_EQ(block[127], 12);

    ID3TagReader reader;
    ASSERT_TRUE(reader.read(memoryStream(block)));
    EXPECT_EQ(reader.getString(AudioFileProperty::Artist), "Mötley ?");
}

// The title is set as an integer where text is expected; the error must pass out of writeID3v2
// rather than the frame being dropped silently.
TEST(ID3TagTest, WrongTypedPropertyThrowsTheContainerError)
{
    ID3TagWriter writer;
    writer.setInt(AudioFileProperty::Title, 5);
    auto out = std::make_shared<kelm::files::MemoryStream>();
    EXPECT_THROW(writer.writeID3v2(out), std::runtime_error);
}

// 128 is the first value that carries into the next byte, and 0x0FFFFFFF is the greatest one that
// 28 bits hold.
TEST(ID3TagTest, SynchsafeIntegersUseSevenBitsPerByte)
{
    const struct
    {
        std::uint32_t value;
        std::array<std::uint8_t, 4> bytes;
    } cases[] = {{0, {0, 0, 0, 0}}, {127, {0, 0, 0, 127}}, {128, {0, 0, 1, 0}}, {0x0FFFFFFF, {127, 127, 127, 127}}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(ID3TagWriter::encodeSynchsafe(c.value), c.bytes);
        EXPECT_EQ(ID3TagReader::decodeSynchsafe(c.bytes.data()), c.value);
    }
    EXPECT_EQ(kelm::files::reverseByteOrder(0x11223344u), 0x44332211u);
}
} // namespace
} // namespace id3tagtest
