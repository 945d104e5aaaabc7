// The header walk over raw MPEG audio and ADTS streams, and its rules for what lies between and after the frames:
// known answers from frames and tags built byte by byte.
#include "formats/FrameWalk.h"
#include "tests/formats/TagBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace framewalktest
{
namespace
{
using namespace kelm::files::frames;
using namespace kelm::test::tagbytes;

/** A frame of the syntax: MPEG 1 layer III at 128 kbit/s and 44.1 kHz (417 bytes), or ADTS AAC LC at 44.1 kHz of
    40 bytes; the rest of the frame is a byte that no header starts with. */
Bytes frame(Syntax syntax)
{
    if (syntax == Syntax::mpegAudio)
        return Bytes{0xFF, 0xFB, 0x90, 0x00} + Bytes(417 - 4, 0x11);
    constexpr unsigned size = 40;
    return Bytes{0xFF,
                 0xF1,
                 0x50,
                 static_cast<std::uint8_t>(0x80 | (size >> 11)),
                 static_cast<std::uint8_t>(size >> 3),
                 static_cast<std::uint8_t>(((size & 7) << 5) | 0x1F),
                 0xFC} +
           Bytes(size - 7, 0x11);
}

Bytes frames(Syntax syntax, int count)
{
    Bytes all;
    for (int i = 0; i < count; ++i)
        all = all + frame(syntax);
    return all;
}

Bytes id3v2(const std::string& title, bool footer)
{
    const Bytes body =
        text("TIT2") + synchsafe(static_cast<std::uint32_t>(title.size() + 1)) + Bytes{0, 0, 3} + text(title);
    const Bytes flagsAndSize =
        Bytes{static_cast<std::uint8_t>(footer ? 4 : 3), 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)} +
        synchsafe(static_cast<std::uint32_t>(body.size()));
    return text("ID3") + flagsAndSize + body + (footer ? text("3DI") + flagsAndSize : Bytes{});
}

Bytes apeFrame(std::uint32_t size, std::uint32_t items, std::uint32_t flags)
{
    return text("APETAGEX") + littleEndian32(2000) + littleEndian32(size) + littleEndian32(items) +
           littleEndian32(flags) + Bytes(8, 0);
}

Bytes apeItem(std::size_t valueBytes)
{
    return littleEndian32(static_cast<std::uint32_t>(valueBytes)) + littleEndian32(0) + text("Comment") + Bytes{0} +
           Bytes(valueBytes, 'a');
}

/** An APE tag with one item, with its header or found only by its footer. */
Bytes ape(std::size_t valueBytes, bool header)
{
    const Bytes item = apeItem(valueBytes);
    const auto size = static_cast<std::uint32_t>(item.size() + 32);
    return header ? apeFrame(size, 1, 0xA0000000u) + item + apeFrame(size, 1, 0x80000000u)
                  : item + apeFrame(size, 1, 0);
}

Bytes id3v1()
{
    return text("TAG") + text("Take") + Bytes(121, 0);
}

Bytes lyrics3v2()
{
    const Bytes body = text("LYRICSBEGIN") + text("IND00002") + text("10") + text("LYR00004") + text("Take");
    char size[8];
    std::snprintf(size, sizeof(size), "%06zu", body.size());
    return body + text(size) + text("LYRICS200");
}

FileBytes::Read readFrom(const Bytes& file)
{
    return [&file](std::int64_t at, std::uint8_t* into, std::size_t count)
    {
        if (at < 0 || static_cast<std::size_t>(at) + count > file.size())
            return false;
        std::memcpy(into, file.data() + at, count);
        return true;
    };
}

/** Where the walk over the file ended, and the frames and blocks it walked. */
struct Walked
{
    FrameWalk::Ending ending = FrameWalk::Ending::walking;
    std::int64_t frames = 0;
    std::int64_t units = 0;
    std::size_t places = 0;
};

Walked walk(const Bytes& file, Syntax syntax)
{
    const auto first = parseHeader(syntax, file.data());
    EXPECT_TRUE(first.has_value());
    FrameWalk walk(static_cast<std::int64_t>(file.size()), readFrom(file), syntax, 0, *first);
    while (walk.next())
    {
    }
    return {walk.ending(), walk.frames(), walk.units(), walk.places().size()};
}

std::string nameOf(FrameWalk::Ending ending)
{
    switch (ending)
    {
    case FrameWalk::Ending::walking:
        return "walking";
    case FrameWalk::Ending::end:
        return "end";
    case FrameWalk::Ending::cut:
        return "cut";
    case FrameWalk::Ending::damage:
        return "damage";
    case FrameWalk::Ending::bytesBetweenFrames:
        return "bytes between frames";
    case FrameWalk::Ending::notAudioAfterLastFrame:
        return "no audio after the last frame";
    case FrameWalk::Ending::otherKindOfFrames:
        return "other kind of frames";
    case FrameWalk::Ending::tooManyBreaks:
        return "too many breaks";
    }
    return "?";
}

/** Bytes from the sixth frame on: what a hostile tag at the end claims. */
std::uint32_t fromTheSixthFrame(const Bytes& tenFrames, Syntax syntax, std::uint32_t more)
{
    return static_cast<std::uint32_t>(tenFrames.size() - 5 * frame(syntax).size()) + more;
}

struct WalkCase
{
    const char* name;
    std::function<Bytes(Syntax)> file;
    /** What the walk finds in MPEG audio and in ADTS: how it ends, and the frames before. */
    FrameWalk::Ending mpegEnding;
    std::int64_t mpegFrames;
    FrameWalk::Ending adtsEnding;
    std::int64_t adtsFrames;
    /** The frames of time MPEG audio counts for damage it passed over. */
    std::int64_t mpegFramesLost = 0;
};

constexpr auto end = FrameWalk::Ending::end;
constexpr auto cut = FrameWalk::Ending::cut;
constexpr auto damage = FrameWalk::Ending::damage;
constexpr auto notAudio = FrameWalk::Ending::notAudioAfterLastFrame;

Bytes tenWith(Syntax syntax, const Bytes& tail)
{
    return frames(syntax, 10) + tail;
}

Bytes withInMiddle(Syntax syntax, const Bytes& inserted)
{
    return frames(syntax, 5) + inserted + frames(syntax, 5);
}

// A frame is taken only where the next frame, a tag or the end of the audio follows it, or no frame chained on
// follows it at all: the frame before damage counts with the damaged stretch, and up to 64 KiB of other bytes after
// the last frame end the audio.
const WalkCase walkCases[] = {
    {"ten frames", [](Syntax s) { return frames(s, 10); }, end, 10, end, 10},
    {"padding",
     [](Syntax s) {
         return tenWith(s, Bytes(100, 0) + Bytes{'\n', '\r', ' ', '\t'});
     },
     end, 10, end, 10},
    {"64 KiB of zeros", [](Syntax s) { return tenWith(s, Bytes(FrameWalk::longestTail, 0)); }, end, 10, end, 10},
    {"64 KiB and a byte of zeros", [](Syntax s) { return tenWith(s, Bytes(FrameWalk::longestTail + 1, 0)); }, notAudio,
     10, notAudio, 10},
    {"junk", [](Syntax s) { return tenWith(s, Bytes(500, 0x55)); }, end, 10, end, 10},
    {"64 KiB and a byte of junk", [](Syntax s) { return tenWith(s, Bytes(FrameWalk::longestTail + 1, 0x55)); },
     notAudio, 10, notAudio, 10},
    {"id3v1", [](Syntax s) { return tenWith(s, id3v1()); }, end, 10, end, 10},
    {"extended id3v1", [](Syntax s) { return tenWith(s, text("TAG+") + Bytes(223, 'a') + id3v1()); }, end, 10, end, 10},
    {"padding and id3v1", [](Syntax s) { return tenWith(s, Bytes(100, 0) + id3v1()); }, end, 10, end, 10},
    {"ape with header", [](Syntax s) { return tenWith(s, ape(4, true)); }, end, 10, end, 10},
    {"ape without header", [](Syntax s) { return tenWith(s, ape(5000, false)); }, end, 10, end, 10},
    {"ape then id3v1", [](Syntax s) { return tenWith(s, ape(4, false) + id3v1()); }, end, 10, end, 10},
    {"lyrics3 v2 and id3v1", [](Syntax s) { return tenWith(s, lyrics3v2() + id3v1()); }, end, 10, end, 10},
    {"id3v2 with footer", [](Syntax s) { return tenWith(s, id3v2("Take", true)); }, end, 10, end, 10},
    {"id3v2 with footer, then zeros", [](Syntax s) { return tenWith(s, id3v2("Take", true) + Bytes(20, 0)); }, end, 10,
     end, 10},
    {"cut inside the last frame",
     [](Syntax s)
     {
         Bytes b = frames(s, 10);
         b.resize(b.size() - 10);
         return b;
     },
     cut, 9, cut, 9},
    {"cut inside the last header",
     [](Syntax s)
     {
         Bytes b = frames(s, 10);
         b.resize(b.size() - frame(s).size() + 3);
         return b;
     },
     cut, 9, cut, 9},
    {"cut frame before id3v1",
     [](Syntax s)
     {
         Bytes b = frames(s, 10);
         b.resize(b.size() - 10);
         return b + id3v1();
     },
     cut, 9, cut, 9},
    // Footers whose tags are not there (their sizes reach back to the sixth frame) are a few bytes that are no audio.
    {"ape footer of no tag",
     [](Syntax s)
     {
         const Bytes b = frames(s, 10);
         return b + apeFrame(fromTheSixthFrame(b, s, 32), 0, 0);
     },
     end, 10, end, 10},
    {"ape footer whose header is not there",
     [](Syntax s)
     {
         const Bytes b = frames(s, 10);
         return b + apeFrame(fromTheSixthFrame(b, s, 32), 1, 0x80000000u);
     },
     end, 10, end, 10},
    {"id3v2 footer of no tag",
     [](Syntax s)
     {
         const Bytes b = frames(s, 10);
         return b + text("3DI") + Bytes{4, 0, 0x10} + synchsafe(fromTheSixthFrame(b, s, 0) - 10);
     },
     end, 10, end, 10},
    {"lyrics3 size of no tag",
     [](Syntax s)
     {
         const Bytes b = frames(s, 10);
         char size[16];
         std::snprintf(size, sizeof(size), "%06u", fromTheSixthFrame(b, s, 0));
         return b + text(size) + text("LYRICS200");
     },
     end, 10, end, 10},
    // A whole tag, header and footer, planted around frames: frames lie inside it, so its header is damage.
    {"ape tag around frames",
     [](Syntax s)
     {
         const Bytes inside = frames(s, 5);
         const auto size = static_cast<std::uint32_t>(inside.size() + 32);
         return frames(s, 5) + apeFrame(size, 1, 0xA0000000u) + inside + apeFrame(size, 1, 0x80000000u);
     },
     end, 9, end, 9, 1},
    // Between frames.
    {"id3v2 between frames", [](Syntax s) { return withInMiddle(s, id3v2("Take", false)); }, end, 10, end, 10},
    {"id3v2 with footer and id3v1 between frames",
     [](Syntax s) { return withInMiddle(s, id3v2("Take", true) + id3v1()); }, end, 10, end, 10},
    {"id3v2 claiming the frames after it",
     [](Syntax s)
     {
         const Bytes after = frames(s, 5);
         return frames(s, 5) + text("ID3") + Bytes{3, 0, 0} + synchsafe(static_cast<std::uint32_t>(after.size())) +
                after;
     },
     end, 9, end, 9, 1},
    // Regression: a few stray bytes between whole frames were passed over, and a cut leaves what reads as them.
    // Damage is passed over counting the frames of its time, the frame before it with it.
    {"zero byte between frames", [](Syntax s) { return withInMiddle(s, Bytes(1, 0)); }, end, 9, end, 9, 1},
    {"three junk bytes between frames",
     [](Syntax s) {
         return withInMiddle(s, Bytes{0x55, 0x12, 0x34});
     },
     end, 9, end, 9, 1},
    {"a frame whose header is broken",
     [](Syntax s)
     {
         Bytes broken = frame(s);
         std::fill(broken.begin(), broken.begin() + 4, 0x55);
         return frames(s, 5) + broken + frames(s, 4);
     },
     end, 8, end, 8, 2},
};

class FrameWalkTest : public testing::TestWithParam<WalkCase>
{
};

TEST_P(FrameWalkTest, EndsWhereTheFramesAndTagsSayAndNowhereElse)
{
    const WalkCase& c = GetParam();
    const Walked mpeg = walk(c.file(Syntax::mpegAudio), Syntax::mpegAudio);
    EXPECT_EQ(nameOf(mpeg.ending), nameOf(c.mpegEnding)) << "MPEG audio";
    EXPECT_EQ(mpeg.frames, c.mpegFrames) << "MPEG audio";
    EXPECT_EQ(mpeg.units,
              (mpeg.frames + c.mpegFramesLost) * parseHeader(Syntax::mpegAudio, frame(Syntax::mpegAudio).data())->ticks)
        << "MPEG audio";
    const Walked adts = walk(c.file(Syntax::adts), Syntax::adts);
    EXPECT_EQ(nameOf(adts.ending), nameOf(c.adtsEnding)) << "ADTS";
    EXPECT_EQ(adts.frames, c.adtsFrames) << "ADTS";
}

INSTANTIATE_TEST_SUITE_P(Files, FrameWalkTest, testing::ValuesIn(walkCases),
                         [](const testing::TestParamInfo<WalkCase>& row)
                         {
                             std::string name = row.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(FrameWalkTest, ADamagedStretchCountsAsTheFramesItSpans)
{
    // Two frames' bytes of junk between ADTS frames: with the frame before them, whose end does not chain on, three
    // frames of time, and a place after the break.
    const Bytes file = withInMiddle(Syntax::adts, Bytes(2 * frame(Syntax::adts).size(), 0x55));
    const Walked adts = walk(file, Syntax::adts);
    EXPECT_EQ(nameOf(adts.ending), "end");
    EXPECT_EQ(adts.frames, 9);
    EXPECT_EQ(adts.units, 12 * parseHeader(Syntax::adts, frame(Syntax::adts).data())->ticks);
    EXPECT_EQ(adts.places, 2u);
}

// Regression: every tag between frames was a break in their chain and cost a place; past the most breaks the walk
// ended, and a stream captured with a tag every few seconds was refused after a few hours.
TEST(FrameWalkTest, TagsBetweenFramesAreNoBreaks)
{
    for (const Syntax syntax : {Syntax::mpegAudio, Syntax::adts})
    {
        constexpr int tags = FrameWalk::mostChainBreaks + 100;
        Bytes file;
        const Bytes one = frame(syntax);
        const Bytes tag = id3v2("Segment", false);
        for (int i = 0; i < tags; ++i)
            file.insert(file.end(), one.begin(), one.end()), file.insert(file.end(), tag.begin(), tag.end());
        file = file + one;
        const Walked walked = walk(file, syntax);
        EXPECT_EQ(nameOf(walked.ending), "end");
        EXPECT_EQ(walked.frames, tags + 1);
        // One place per stride of frames, none for the tags.
        EXPECT_EQ(walked.places,
                  static_cast<std::size_t>((tags + 1 + FrameWalk::placeStride - 1) / FrameWalk::placeStride));
    }
}

/** A frame as frame() makes, at 48 kHz: MPEG 1 layer III at 128 kbit/s (384 bytes), or ADTS AAC LC of 40 bytes. */
Bytes frameAt48k(Syntax syntax)
{
    Bytes b = frame(syntax);
    if (syntax == Syntax::mpegAudio)
    {
        b[2] = 0x94;
        b.resize(384);
    }
    else
        b[2] = 0x4C;
    return b;
}

// Regression: a stream whose rate changed (two files of different rates joined, a radio capture across a switch)
// was refused at the change as damage or a cut.
TEST(FrameWalkTest, AChangeOfRateIsNoDamageAndTheFramesKeepTheirTime)
{
    for (const Syntax syntax : {Syntax::mpegAudio, Syntax::adts})
    {
        Bytes file = frames(syntax, 5);
        for (int i = 0; i < 5; ++i)
            file = file + frameAt48k(syntax);
        const Walked walked = walk(file, syntax);
        EXPECT_EQ(nameOf(walked.ending), "end");
        EXPECT_EQ(walked.frames, 10);
        const auto ticks = [](const Bytes& one) { return parseHeader(Syntax::mpegAudio, one.data())->ticks; };
        const auto adtsTicks = [](const Bytes& one) { return parseHeader(Syntax::adts, one.data())->ticks; };
        const std::int64_t expected = syntax == Syntax::mpegAudio
                                          ? 5 * (ticks(frame(syntax)) + ticks(frameAt48k(syntax)))
                                          : 5 * (adtsTicks(frame(syntax)) + adtsTicks(frameAt48k(syntax)));
        EXPECT_EQ(walked.units, expected);
        // 1152 samples at 44.1 kHz and at 48 kHz; 1024 at each.
        EXPECT_EQ(expected,
                  syntax == Syntax::mpegAudio ? 5 * (1152 * 640 + 1152 * 588) : 5 * (1024 * 640 + 1024 * 588));
    }
    // Layer II frames after layer III ones are no damage either, but another decoder's frames.
    Bytes layers = frames(Syntax::mpegAudio, 5);
    for (int i = 0; i < 5; ++i)
        layers = layers + Bytes{0xFF, 0xFD, 0x80, 0x00} + Bytes(417 - 4, 0x11);
    const Walked walked = walk(layers, Syntax::mpegAudio);
    EXPECT_EQ(nameOf(walked.ending), "other kind of frames");
    EXPECT_EQ(walked.frames, 5);
}

TEST(FrameWalkTest, AReplayFindsTheWalkedFramesAgainFromAnyPlace)
{
    // Frames with tags and damage between them.
    Bytes file;
    for (int i = 0; i < 300; ++i)
    {
        file = file + frame(Syntax::adts);
        if (i % 7 == 3)
            file = file + id3v2("Take", i % 2 == 0);
        if (i % 50 == 20)
            file = file + Bytes(3, 0x55);
    }
    const auto first = parseHeader(Syntax::adts, file.data());
    FrameWalk walk(static_cast<std::int64_t>(file.size()), readFrom(file), Syntax::adts, 0, *first);
    std::vector<FrameWalk::Frame> walked;
    while (const auto next = walk.next())
        walked.push_back(*next);
    ASSERT_GT(walked.size(), 280u);
    ASSERT_EQ(nameOf(walk.ending()), "end");
    const std::int64_t block = first->ticks;
    for (const std::int64_t unit : {std::int64_t{0}, 100 * block, 250 * block, walk.units() - 1})
    {
        auto cursor = walk.cursorAt(unit);
        const auto from = static_cast<std::size_t>(cursor.frame);
        EXPECT_LE(walked[from].unit, unit);
        for (std::size_t i = from; i < walked.size(); ++i)
        {
            const auto again = walk.replay(cursor);
            ASSERT_TRUE(again.has_value()) << "frame " << i;
            EXPECT_EQ(again->position, walked[i].position) << "frame " << i;
            EXPECT_EQ(again->unit, walked[i].unit) << "frame " << i;
        }
        EXPECT_FALSE(walk.replay(cursor).has_value());
    }
}

/** An ADTS header (AAC LC, 44.1 kHz, one block) of a frame of the bytes. */
Bytes adtsHeader(unsigned size)
{
    return {0xFF,
            0xF1,
            0x50,
            static_cast<std::uint8_t>(0x80 | (size >> 11)),
            static_cast<std::uint8_t>(size >> 3),
            static_cast<std::uint8_t>(((size & 7) << 5) | 0x1F),
            0xFC};
}

/** An ID3v2.3 header whose tag claims the bytes to the end of a file of the size, from the place. */
Bytes id3v2ClaimingTheRest(std::size_t at, std::size_t fileSize)
{
    return text("ID3") + Bytes{3, 0, 0} + synchsafe(static_cast<std::uint32_t>(fileSize - at - 10));
}

/** A hostile file of about the size: what lies between its first frame and its last two repeats a unit, built by
    the function from the unit's place and the file's size. */
Bytes repeating(Syntax syntax, std::size_t size, std::size_t unitBytes,
                const std::function<Bytes(std::size_t at, std::size_t fileSize)>& unit)
{
    const Bytes last = frames(syntax, 2);
    const std::size_t units = size / unitBytes;
    const std::size_t fileSize = frame(syntax).size() + units * unitBytes + last.size();
    Bytes file = frame(syntax);
    for (std::size_t i = 0; i < units; ++i)
    {
        const Bytes one = unit(file.size(), fileSize);
        file.insert(file.end(), one.begin(), one.end());
    }
    return file + last;
}

struct HostileCase
{
    const char* name;
    Syntax syntax;
    std::function<Bytes(std::size_t size)> file;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

const HostileCase hostileCases[] = {
    // A header of a 7-byte frame before a tag that claims the rest of the file: every candidate after damage asked
    // whether a tag follows it, and the tag test scanned the whole claimed extent for a frame.
    {"frames before tags claiming the rest", Syntax::adts,
     [](std::size_t size)
     {
         return repeating(Syntax::adts, size, 17,
                          [](std::size_t at, std::size_t fileSize)
                          { return adtsHeader(7) + id3v2ClaimingTheRest(at + 7, fileSize); });
     }},
    {"tags nested in claimed tags", Syntax::adts,
     [](std::size_t size)
     {
         return repeating(Syntax::adts, size, 27,
                          [](std::size_t at, std::size_t fileSize)
                          { return id3v2ClaimingTheRest(at, fileSize) + adtsHeader(17) + Bytes(10, 0x11); });
     }},
    {"tags nested in claimed tags, MPEG audio", Syntax::mpegAudio,
     [](std::size_t size)
     {
         return repeating(Syntax::mpegAudio, size, 10,
                          [](std::size_t at, std::size_t fileSize) { return id3v2ClaimingTheRest(at, fileSize); });
     }},
    {"forged tag footers", Syntax::adts,
     [](std::size_t size)
     {
         return repeating(Syntax::adts, size, 42,
                          [](std::size_t at, std::size_t)
                          {
                              return text("3DI") + Bytes{4, 0, 0x10} + synchsafe(static_cast<std::uint32_t>(at)) +
                                     apeFrame(static_cast<std::uint32_t>(at), 1, 0x80000000u);
                          });
     }},
    // Tags whose footers lie just past the bytes read so far: a look at each must not move them away from the walk.
    {"frames before tags whose footers lie ahead", Syntax::adts,
     [](std::size_t size)
     {
         return repeating(Syntax::adts, size, 17,
                          [](std::size_t at, std::size_t fileSize)
                          {
                              const std::size_t footerAt =
                                  std::min(at + FileBytes::smallestChunk + 1024, fileSize - 10);
                              return adtsHeader(7) + text("ID3") + Bytes{4, 0, 0x10} +
                                     synchsafe(static_cast<std::uint32_t>(footerAt - (at + 7) - 10));
                          });
     }},
    // Frames none of which the next follows: each is damage before the two chained frames at the end, which the
    // scan for them finds once, not again from every frame.
    {"frames each followed by a stray byte", Syntax::adts,
     [](std::size_t size)
     {
         return repeating(Syntax::adts, size, frame(Syntax::adts).size() + 1,
                          [](std::size_t, std::size_t) { return frame(Syntax::adts) + Bytes{0}; });
     }},
    {"false sync words", Syntax::adts,
     [](std::size_t size)
     { return repeating(Syntax::adts, size, 7, [](std::size_t, std::size_t) { return adtsHeader(9); }); }},
    // Headers of the longest frames, none of which chains on: the walk looks where each frame would end, the
    // longest frame's length ahead, at every header.
    {"headers of the longest frames", Syntax::adts,
     [](std::size_t size)
     { return repeating(Syntax::adts, size, 7, [](std::size_t, std::size_t) { return adtsHeader(8191); }); }},
};

class FrameWalkWorkTest : public testing::TestWithParam<HostileCase>
{
};

// Regression: a crafted ADTS file of 2 MB did not open within a minute: the walk's work grew with the square of
// the file's size, and past its chunk it read the file again for every candidate header. And the smallest chunk
// was a few bytes short of the longest frame and the header after it, so that header was read on its own for
// every candidate (5 bytes read per byte of headers of such frames).
TEST_P(FrameWalkWorkTest, WorkGrowsWithTheFileNotFaster)
{
    const HostileCase& c = GetParam();
    constexpr std::size_t chunkBytes = FileBytes::smallestChunk;
    for (const std::size_t size : {std::size_t{32} << 10, std::size_t{128} << 10})
    {
        const Bytes file = c.file(size);
        const auto bytes = static_cast<std::int64_t>(file.size());
        const auto first = parseHeader(c.syntax, file.data());
        ASSERT_TRUE(first.has_value());
        FrameWalk walk(bytes, readFrom(file), c.syntax, 0, *first, chunkBytes);
        while (walk.next())
        {
        }
        for (auto cursor = walk.cursorAt(0); walk.replay(cursor);)
        {
        }
        EXPECT_LE(walk.work().lookups, 16 * bytes + 65536) << size << " bytes";
        EXPECT_LE(walk.work().bytesLookedAt, 64 * bytes + 65536) << size << " bytes";
        EXPECT_LE(walk.work().bytesRead, 3 * bytes + 4 * std::int64_t{chunkBytes}) << size << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, FrameWalkWorkTest, testing::ValuesIn(hostileCases),
                         [](const testing::TestParamInfo<HostileCase>& row)
                         {
                             std::string name = row.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

struct TagCase
{
    const char* name;
    Bytes bytes;
    std::int64_t expected;
};

std::int64_t tagFromStart(const Bytes& bytes)
{
    FileBytes file(static_cast<std::int64_t>(bytes.size()), readFrom(bytes));
    ChainedFrames chains(
        file, Stream::of(Syntax::mpegAudio, *parseHeader(Syntax::mpegAudio, frame(Syntax::mpegAudio).data())));
    return tagFrom(chains, 0, static_cast<std::int64_t>(bytes.size()));
}

std::int64_t tagAtEnd(const Bytes& bytes)
{
    FileBytes file(static_cast<std::int64_t>(bytes.size()), readFrom(bytes));
    ChainedFrames chains(
        file, Stream::of(Syntax::mpegAudio, *parseHeader(Syntax::mpegAudio, frame(Syntax::mpegAudio).data())));
    return tagBefore(chains, static_cast<std::int64_t>(bytes.size()));
}

TEST(FrameWalkTagTest, TagsBetweenFramesAreMeasuredWhole)
{
    const Bytes id3v23 = id3v2("Take", false);
    const Bytes id3v24 = id3v2("Take", true);
    const TagCase cases[] = {
        {"id3v2.3", id3v23, static_cast<std::int64_t>(id3v23.size())},
        {"id3v2.4 with its footer", id3v24, static_cast<std::int64_t>(id3v24.size())},
        {"id3v2.4 whose footer is not there", Bytes(id3v24.begin(), id3v24.end() - 10) + Bytes(10, 0), 0},
        {"id3v2 running past the end", Bytes(id3v23.begin(), id3v23.end() - 1), 0},
        {"id3v2 footer alone", text("3DI") + Bytes{4, 0, 0x10, 0, 0, 0, 0}, 0},
        {"id3v2 size not synchsafe", text("ID3") + Bytes{4, 0, 0, 0, 0, 0x80, 0} + Bytes(300, 0), 0},
        {"id3v2 of version 5", text("ID3") + Bytes{5, 0, 0, 0, 0, 0, 1} + Bytes(10, 0), 0},
        {"ape from its header", ape(100, true), static_cast<std::int64_t>(ape(100, true).size())},
        {"ape header whose footer is not there", apeFrame(150, 1, 0xA0000000u) + Bytes(150, 0), 0},
        {"ape footer alone", apeFrame(32, 0, 0x80000000u), 0},
        {"id3v1", id3v1(), 128},
        {"padding", Bytes(200, 0), 0},
        {"a frame", frame(Syntax::mpegAudio), 0},
        {"id3v2 holding chained frames",
         text("ID3") + Bytes{3, 0, 0} + synchsafe(3 * 417) + frames(Syntax::mpegAudio, 3), 0},
    };
    for (const TagCase& c : cases)
        EXPECT_EQ(tagFromStart(c.bytes), c.expected) << c.name;
}

/** An ID3v2 tag holding a picture of seeded random bytes (with no sync byte of its own), with the two headers
    planted in it: the second where the first says its frame ends. */
Bytes coverHolding(const Bytes& first, const Bytes& second)
{
    std::mt19937 random(7);
    Bytes picture(20000);
    for (std::uint8_t& byte : picture)
        byte = static_cast<std::uint8_t>(random() % 255);
    constexpr std::size_t at = 5000;
    const Syntax syntax = first[1] == 0xF1 ? Syntax::adts : Syntax::mpegAudio;
    const auto header = parseHeader(syntax, first.data());
    std::copy(first.begin(), first.end(), picture.begin() + at);
    std::copy(second.begin(), second.end(), picture.begin() + at + static_cast<std::size_t>(header->bytes));
    return text("ID3") + Bytes{3, 0, 0} + synchsafe(static_cast<std::uint32_t>(picture.size())) + picture;
}

// Regression: two frame headers anywhere inside a tag, the second where the first ends, made the tag frames
// whatever their rates, so a large cover picture was taken for audio about 60 times as often as before rates could
// change: frames of one stream repeat their version, layer, rate and channels from one to the next.
TEST(FrameWalkTagTest, HeadersInsideATagAreFramesOnlyWhereTheyAgree)
{
    const Bytes stereo = {0xFF, 0xFB, 0x90, 0x00, 0, 0, 0};
    const Bytes adts = adtsHeader(40);
    const auto with = [](Bytes header, std::size_t index, std::uint8_t value)
    {
        header[index] = value;
        return header;
    };
    struct CoverCase
    {
        const char* name;
        Bytes first;
        Bytes second;
        bool taken;
    };
    const CoverCase cases[] = {
        {"MPEG audio, alike", stereo, stereo, true},
        {"MPEG audio, joint stereo after stereo", stereo, with(stereo, 3, 0x40), true},
        {"MPEG audio, alike at a rate other than the stream's", with(stereo, 2, 0x94), with(stereo, 2, 0x94), true},
        {"MPEG audio, another rate", stereo, with(stereo, 2, 0x94), false},
        {"MPEG audio, another version", stereo, with(stereo, 1, 0xF3), false},
        {"MPEG audio, mono after stereo", stereo, with(stereo, 3, 0xC0), false},
        {"ADTS, alike", adts, adts, true},
        {"ADTS, another rate", adts, with(adts, 2, 0x4C), false},
        {"ADTS, one channel after two", adts, with(adts, 3, static_cast<std::uint8_t>((adts[3] & 0x3F) | 0x40)), false},
    };
    for (const CoverCase& c : cases)
    {
        const Syntax syntax = c.first[1] == 0xF1 ? Syntax::adts : Syntax::mpegAudio;
        const Bytes tag = coverHolding(c.first, c.second);
        FileBytes file(static_cast<std::int64_t>(tag.size()), readFrom(tag));
        ChainedFrames chains(file, Stream::of(syntax, *parseHeader(syntax, frame(syntax).data())));
        EXPECT_EQ(tagFrom(chains, 0, static_cast<std::int64_t>(tag.size())),
                  c.taken ? 0 : static_cast<std::int64_t>(tag.size()))
            << c.name;
    }
}

TEST(FrameWalkTagTest, TagsAtTheEndAreMeasuredWholeFromTheirFooters)
{
    const Bytes audio = frames(Syntax::mpegAudio, 4);
    const auto size = [](const Bytes& b) { return static_cast<std::int64_t>(b.size()); };
    const TagCase cases[] = {
        {"id3v1", audio + id3v1(), 128},
        {"ape footer, header stated", audio + ape(100, true), size(ape(100, true))},
        {"ape footer, no header", audio + ape(100, false), size(ape(100, false))},
        {"ape footer, header stated but not there",
         audio + Bytes(32, 0) + apeItem(100) +
             apeFrame(static_cast<std::uint32_t>(apeItem(100).size() + 32), 1, 0x80000000u),
         0},
        {"ape footer, items one byte short", audio + Bytes{0} + apeFrame(size(ape(100, false)) + 1, 1, 0), 0},
        {"ape header at the end", audio + apeFrame(32, 0, 0xA0000000u), 0},
        {"lyrics3 v2", audio + lyrics3v2(), size(lyrics3v2())},
        {"lyrics3 v2, size off its start", audio + Bytes{'x'} + lyrics3v2(), size(lyrics3v2())},
        {"lyrics3 v2, size one more", audio + text("000032LYRICS200"), 0},
        {"lyrics3 v2, size not digits", audio + text("LYRICSBEGIN00001xLYRICS200"), 0},
        {"lyrics3 v1", audio + text("LYRICSBEGIN") + text("Take") + text("LYRICSEND"), 11 + 4 + 9},
        {"lyrics3 v1 without its start", audio + text("Take") + text("LYRICSEND"), 0},
        {"id3v2 footer", audio + id3v2("Take", true), size(id3v2("Take", true))},
        {"id3v2 footer whose header states another size",
         audio + text("ID3") + Bytes{4, 0, 0x10} + synchsafe(6) + Bytes(5, 0x20) + text("3DI") + Bytes{4, 0, 0x10} +
             synchsafe(5),
         0},
        {"padding", audio + Bytes(200, 0), 0},
        {"ape holding chained frames",
         audio + apeFrame(3 * 417 + 32, 1, 0xA0000000u) + frames(Syntax::mpegAudio, 3) +
             apeFrame(3 * 417 + 32, 1, 0x80000000u),
         0},
    };
    for (const TagCase& c : cases)
        EXPECT_EQ(tagAtEnd(c.bytes), c.expected) << c.name;
}
/** Where the first frame is looked for in the file from its start, and the work the search did. */
struct Found
{
    std::optional<FirstFrame> first;
    Work work;
};

Found firstFrameOf(const Bytes& file)
{
    FileBytes bytes(static_cast<std::int64_t>(file.size()), readFrom(file),
                    firstFrameWithin + FileBytes::smallestChunk);
    const auto first = firstFrameFrom(bytes, 0);
    return {first, bytes.work()};
}

// Regression: a stream was looked for only at its first byte that is not zero (after an ID3v2 tag, within 64 KiB),
// so a capture that starts inside a frame or after junk was refused whole, and one frame filling a file was taken
// for audio.
TEST(FirstFrameTest, IsTheFirstOfThreeChainedFramesWithin64KiB)
{
    for (const Syntax syntax : {Syntax::mpegAudio, Syntax::adts})
    {
        const Bytes ten = frames(syntax, 10);
        const auto at = [&](const Bytes& file) { return firstFrameOf(file).first.value_or(FirstFrame{}).position; };
        EXPECT_EQ(at(ten), 0);
        EXPECT_EQ(at(Bytes(300, 0x55) + ten), 300);
        // A capture from inside the first frame, and a first frame whose header is broken.
        EXPECT_EQ(at(Bytes(ten.begin() + 1, ten.end())), static_cast<std::int64_t>(frame(syntax).size()) - 1);
        Bytes broken = ten;
        std::fill_n(broken.begin(), 4, 0x55);
        EXPECT_EQ(at(broken), static_cast<std::int64_t>(frame(syntax).size()));
        EXPECT_EQ(at(Bytes(firstFrameWithin - 1, 0x55) + ten), firstFrameWithin - 1);
        EXPECT_FALSE(firstFrameOf(Bytes(firstFrameWithin, 0x55) + ten).first.has_value());
        // Two frames that are the whole file are a stream; one is not, nor two that go on into bytes of no frame.
        EXPECT_EQ(at(frames(syntax, 2)), 0);
        EXPECT_FALSE(firstFrameOf(frame(syntax)).first.has_value());
        EXPECT_FALSE(firstFrameOf(frames(syntax, 2) + Bytes(100, 0x55)).first.has_value());
    }
}

/** Frames of 7 to 8,190 bytes (ADTS headers with nothing after them), lengths counting down, so that every one in a
    stretch ends where the same header begins, whose frame is followed by one of another rate: a chain of two at
    every header, of three nowhere. */
Bytes convergingHeaders(std::size_t size)
{
    Bytes file;
    while (file.size() < size)
    {
        const std::size_t stretch = std::min<std::size_t>(1170, (size - file.size()) / 7 + 1);
        for (std::size_t k = stretch; k > 0; --k)
            file = file + adtsHeader(static_cast<unsigned>(7 * k));
        Bytes other = adtsHeader(7);
        other[2] = 0x4C; // 48 kHz
        file = file + adtsHeader(7) + other;
    }
    return file;
}

// The search parses each place's header once, whatever the frames its headers claim: its work grows with the bytes
// searched, 16 KiB or 64 KiB of them, not with the headers that point at one place.
TEST(FirstFrameTest, WorkGrowsWithTheBytesSearched)
{
    for (const std::size_t size : {std::size_t{16} << 10, std::size_t{64} << 10})
    {
        const Bytes file = convergingHeaders(size);
        ASSERT_TRUE(parseHeader(Syntax::adts, file.data() + 7).has_value());
        const Found found = firstFrameOf(file);
        EXPECT_FALSE(found.first.has_value()) << size;
        const auto bytes = static_cast<std::int64_t>(file.size());
        // One look at each place for each syntax (a search that parsed the header every frame ends at again for
        // each frame would look 2 2/7 times a byte).
        EXPECT_LE(found.work.lookups, 2 * bytes + 16) << size;
        EXPECT_LE(found.work.bytesLookedAt, 14 * bytes + 112) << size;
        EXPECT_LE(found.work.bytesRead, bytes) << size;
    }
}
} // namespace
} // namespace framewalktest
