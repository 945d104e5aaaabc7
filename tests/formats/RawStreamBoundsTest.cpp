// Where a raw MPEG audio or ADTS stream starts and what may lie between and after its frames, as the import opens
// the file (the registry's decoder for its name): a stream imports from its first whole frame, as ffmpeg decodes
// the bytes from there; any other byte between its first and last frame, or more than 64 KiB of bytes that are no
// audio after its last, is refused naming the file and the place; a change of the decoded layout starts a part of
// its own. Files made by ffmpeg, decodes compared with ffmpeg's.
#include "formats/AudioFrameHeaders.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/RawFrameDecoder.h"

#include "CodecTestSupport.h"
#include "RegistryImport.h"
#include "tests/formats/TagBytes.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace rawstreamboundstest
{
namespace
{
using kelm::audio::Signal32;
using namespace kelm::test;
using kelm::test::tagbytes::Bytes;
using kelm::test::tagbytes::operator+;
using kelm::test::tagbytes::frameStarts;
using kelm::test::tagbytes::synchsafe;
namespace tags = kelm::test::tagbytes;
namespace frames = kelm::files::frames;

enum class Kind
{
    /** MP3 with no Info frame. */
    mp3,
    /** MP3 as ffmpeg writes it by default: an Info frame first, with the encoder delay and end padding. */
    mp3Info,
    adts,
};

const char* extensionOf(Kind kind)
{
    return kind == Kind::adts ? "aac" : "mp3";
}

frames::Syntax syntaxOf(Kind kind)
{
    return kind == Kind::adts ? frames::Syntax::adts : frames::Syntax::mpegAudio;
}

/** Samples a frame of the kind gives at 44.1 kHz. */
int samplesPerFrame(Kind kind)
{
    return kind == Kind::adts ? 1024 : 1152;
}

/** Seconds of a stereo chirp at 44.1 kHz encoded as the kind, encoded once per run. */
const Bytes& chirp(Kind kind, int seconds)
{
    static std::map<std::string, Bytes> made;
    const std::string key = std::to_string(static_cast<int>(kind)) + "-" + std::to_string(seconds);
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    EXPECT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string path = codecTempPath("bounds-" + key + "." + extensionOf(kind));
    const std::string source =
        "aevalsrc=0.5*sin(2*PI*(150*t+300*t*t))|0.5*sin(2*PI*(400*t+200*t*t)):s=44100:d=" + std::to_string(seconds);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", source};
    if (kind == Kind::adts)
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "adts"});
    else
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
    if (kind == Kind::mp3)
        args.insert(args.end(), {"-write_xing", "0"});
    args.insert(args.end(), {"-y", path});
    EXPECT_TRUE(runTool(args).has_value());
    return made[key] = readWholeFile(path);
}

/** ffmpeg's decode of the bytes as 16-bit samples of that many channels (its conversion to 16 bits keeps a downmix
    from clipping as ours does). */
Signal32 ffmpegDecode(const Bytes& bytes, const std::string& extension, int channels = 2)
{
    const std::string path = codecTempPath("bounds-reference." + extension);
    writeWholeFile(path, bytes);
    const auto raw =
        runTool({"ffmpeg", "-v", "quiet", "-nostdin", "-i", path, "-f", "s16le", "-ac", std::to_string(channels), "-"});
    EXPECT_TRUE(raw.has_value());
    const auto frameBytes = static_cast<std::size_t>(2 * channels);
    const int count = raw ? static_cast<int>(raw->size() / frameBytes) : 0;
    Signal32 decoded(channels, count);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const std::size_t at = frameBytes * static_cast<std::size_t>(i) + 2 * static_cast<std::size_t>(c);
            const auto sample = static_cast<std::int16_t>((*raw)[at] | ((*raw)[at + 1] << 8));
            decoded.getWritePointer(c)[i] = static_cast<float>(sample / 32768.0);
        }
    return decoded;
}

constexpr double closeEnough = 1e-3;

Bytes without(const Bytes& file, std::size_t from, std::size_t to)
{
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(from));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(to), file.end());
    return out;
}

Bytes inserted(const Bytes& file, std::size_t at, const Bytes& more)
{
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), more.begin(), more.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return out;
}

Bytes randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes out(count);
    for (auto& byte : out)
        byte = static_cast<std::uint8_t>(random());
    return out;
}

// ---- Starts ------------------------------------------------------------------------------------------------------

struct StartCase
{
    const char* what;
    Kind kind;
    /** The changed file, and the bytes whose decode by ffmpeg it imports as. */
    std::function<std::pair<Bytes, Bytes>(const Bytes& intact, Kind kind)> change;
};

std::ostream& operator<<(std::ostream& out, const StartCase& c)
{
    return out << c.what;
}

Bytes from(const Bytes& file, std::size_t at)
{
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
}

std::pair<Bytes, Bytes> junkBefore(const Bytes& intact, Kind)
{
    return {randomBytes(300, 7) + intact, intact};
}

/** The file as a capture that starts that many bytes into it has it. */
std::pair<Bytes, Bytes> startingInside(const Bytes& intact, Kind kind, std::size_t bytes)
{
    const auto starts = frameStarts(intact, syntaxOf(kind));
    const std::size_t first = *std::find_if(starts.begin(), starts.end(), [&](std::size_t at) { return at >= bytes; });
    return {from(intact, bytes), from(intact, first)};
}

std::pair<Bytes, Bytes> brokenFirstFrame(const Bytes& intact, Kind kind)
{
    Bytes file = intact;
    const auto starts = frameStarts(intact, syntaxOf(kind));
    std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(starts.at(0)), 4, 0x55);
    return {file, from(intact, starts.at(1))};
}

const StartCase startCases[] = {
    {"junk before an mp3", Kind::mp3, junkBefore},
    {"junk before an info mp3", Kind::mp3Info, junkBefore},
    {"junk before adts", Kind::adts, junkBefore},
    {"an mp3 from its second byte", Kind::mp3, [](const Bytes& b, Kind k) { return startingInside(b, k, 1); }},
    {"an info mp3 from its second byte", Kind::mp3Info, [](const Bytes& b, Kind k) { return startingInside(b, k, 1); }},
    {"adts from its second byte", Kind::adts, [](const Bytes& b, Kind k) { return startingInside(b, k, 1); }},
    {"an mp3 from byte 1000", Kind::mp3, [](const Bytes& b, Kind k) { return startingInside(b, k, 1000); }},
    {"an info mp3 from byte 1000", Kind::mp3Info, [](const Bytes& b, Kind k) { return startingInside(b, k, 1000); }},
    {"adts from byte 1000", Kind::adts, [](const Bytes& b, Kind k) { return startingInside(b, k, 1000); }},
    {"an mp3 whose first frame is broken", Kind::mp3, brokenFirstFrame},
    {"an info mp3 whose first frame is broken", Kind::mp3Info, brokenFirstFrame},
    {"adts whose first frame is broken", Kind::adts, brokenFirstFrame},
};

class RawStreamStartTest : public testing::TestWithParam<StartCase>
{
};

// Regression: each start was refused whole ("Unable to parse the file"): a first frame was looked for only at the
// first byte that is not zero, unless an ID3v2 tag came first.
TEST_P(RawStreamStartTest, ImportsTheWholeFramesAsFfmpegDecodesThem)
{
    const StartCase& c = GetParam();
    const auto [file, reference] = c.change(chirp(c.kind, 3), c.kind);
    const std::string name = std::string("start.") + extensionOf(c.kind);
    const Imported imported = import(name, file);
    ASSERT_TRUE(imported.opened);
    EXPECT_EQ(imported.error, "");
    const Signal32 decoded = ffmpegDecode(reference, extensionOf(c.kind));
    ASSERT_GT(decoded.getNumFrames(), 2 * 44100);
    EXPECT_EQ(imported.length, decoded.getNumFrames());
    ASSERT_EQ(imported.audio.getNumFrames(), decoded.getNumFrames());
    EXPECT_LE(maxDifference(imported.audio, decoded), closeEnough);
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamStartTest, testing::ValuesIn(startCases), CaseName{});

// Regression: a 192-byte UTF-16 text whose byte-order mark reads as a layer I header imported as 8.7 ms of noise.
TEST(RawStreamStartTest, ATextWhoseByteOrderMarkReadsAsAHeaderIsNoAudio)
{
    // The first letters with which such a text filled exactly one layer I frame and imported (each import beyond the
    // raw road starts the file open check's worker, so the letters are these rather than every one).
    for (const char letter : std::string("HIde"))
    {
        Bytes text = {0xFF, 0xFE};
        for (const char c : letter + std::string(" note on the take: the second half is the better one; keep it."))
        {
            text.push_back(static_cast<std::uint8_t>(c));
            text.push_back(0);
        }
        text.resize(192, 0);
        ASSERT_TRUE(frames::parseHeader(frames::Syntax::mpegAudio, text.data()))
            << "starting with " << letter << ": the byte-order mark and the letter read as a header";
        const Imported imported = import("note.mp3", text);
        EXPECT_FALSE(imported.opened) << "starting with " << letter << ": " << imported.length << " frames";
    }
}

// ---- Refusals ----------------------------------------------------------------------------------------------------

/** The frame at which each change is made: about 1.4 s in. */
constexpr std::size_t changedFrame = 60;

struct RefusalCase
{
    const char* what;
    Kind kind;
    std::function<Bytes(const Bytes& intact, Kind kind)> change;
    /** Seconds of the file changed. */
    int seconds;
    /** The words after "The file <name> " or "The audio of <name> ". */
    const char* words;
    /** The frame of the intact file (counting an Info frame) whose start is the place the refusal names, within a
        frame either way; -1 where it is the end of the last frame left. */
    int placeFrame;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.what;
}

std::vector<std::size_t> startsOf(const Bytes& file, Kind kind)
{
    return frameStarts(file, syntaxOf(kind));
}

std::size_t lengthOf(const std::vector<std::size_t>& starts, std::size_t frame)
{
    return starts.at(frame + 1) - starts.at(frame);
}

Bytes cutInsideToInside(const Bytes& file, Kind kind)
{
    const auto s = startsOf(file, kind);
    const std::size_t k = changedFrame;
    const std::size_t m = changedFrame + 20;
    return without(file, s[k] + lengthOf(s, k) / 2, s[m] + lengthOf(s, m) / 3);
}

Bytes cutStartToInside(const Bytes& file, Kind kind)
{
    const auto s = startsOf(file, kind);
    const std::size_t m = changedFrame + 20;
    return without(file, s[changedFrame], s[m] + lengthOf(s, m) / 3);
}

/** A frame cut short by the next, and a stray byte after that next frame, so that no frame chained on to the next
    begins inside the one cut short. */
Bytes cutShortPlusAStrayByte(const Bytes& file, Kind kind)
{
    const auto s = startsOf(file, kind);
    const std::size_t end = s[changedFrame + 1];
    return inserted(without(file, end - 20, end), s[changedFrame + 2] - 20, Bytes{0x00});
}

Bytes bitRateLowered(const Bytes& file, Kind kind)
{
    Bytes out = file;
    const std::size_t at = startsOf(file, kind)[changedFrame];
    // 128 kbit/s (index 9) to 112 (index 8): a valid header of a shorter frame.
    out[at + 2] = static_cast<std::uint8_t>((out[at + 2] & 0x0F) | 0x80);
    return out;
}

Bytes tagInsideAFrame(const Bytes& file, Kind kind)
{
    const Bytes body = tags::text("TIT2") + synchsafe(6) + Bytes{0, 0, 3} + tags::text("Take2");
    const Bytes tag = tags::text("ID3") + Bytes{3, 0, 0} + synchsafe(static_cast<std::uint32_t>(body.size())) + body;
    return inserted(file, startsOf(file, kind)[changedFrame] + 100, tag);
}

Bytes randomBytesBetween(const Bytes& file, Kind kind)
{
    return inserted(file, startsOf(file, kind)[changedFrame], randomBytes(300, 11));
}

Bytes rateFlippedForOneFrame(const Bytes& file, Kind kind)
{
    Bytes out = file;
    const std::size_t at = startsOf(file, kind)[changedFrame];
    // The rate index from 44.1 kHz (4) to 48 kHz (3).
    out[at + 2] = static_cast<std::uint8_t>((out[at + 2] & ~0x3C) | (3 << 2));
    return out;
}

Bytes junkAfter(const Bytes& file, Kind)
{
    return file + randomBytes(1 << 20, 13);
}

Bytes secondHalfZeros(const Bytes& file, Kind)
{
    Bytes out = file;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 2), out.end(), 0);
    return out;
}

/** The Info MP3 broken off after half its frames (a whole frame last), and junk after that makes the file longer
    than the bytes its Info frame states by more than a sixteenth (what FFmpeg takes for a joined file). */
Bytes cutInfoMp3AndJunk(const Bytes& file, Kind kind)
{
    const auto s = startsOf(file, kind);
    const Bytes half(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(s[s.size() / 2]));
    return half + randomBytes(file.size() * 5 / 8, 17);
}

constexpr int atTheEnd = -1;

// Regression: every row imported without a word, shorter than the frames' time or with audio made up from the wrong
// bytes, except where the road refused it: a cut, an insertion, a rewritten header or a tag inside a frame was
// passed over as stray bytes, junk and zeros after the last frame ended the audio whatever their size, a one-frame
// change of rate was converted as a part of its own, and junk of more than a sixteenth of an Info MP3 took it for a
// joined file whose stated length is not checked.
const RefusalCase refusalCases[] = {
    {"mp3 cut from inside a frame to inside another", Kind::mp3, cutInsideToInside, 4, "has a damaged frame at",
     changedFrame},
    {"info mp3 cut from inside a frame to inside another", Kind::mp3Info, cutInsideToInside, 4,
     "has a damaged frame at", changedFrame},
    {"adts cut from inside a frame to inside another", Kind::adts, cutInsideToInside, 4, "has a damaged frame at",
     changedFrame},
    {"mp3 cut from a frame's start to inside another", Kind::mp3, cutStartToInside, 4, "has a damaged frame at",
     changedFrame},
    {"info mp3 cut from a frame's start to inside another", Kind::mp3Info, cutStartToInside, 4,
     "has a damaged frame at", changedFrame},
    {"adts cut from a frame's start to inside another", Kind::adts, cutStartToInside, 4, "has a damaged frame at",
     changedFrame},
    {"mp3 frame cut short and a stray byte", Kind::mp3, cutShortPlusAStrayByte, 4, "has a damaged frame at",
     changedFrame},
    {"info mp3 frame cut short and a stray byte", Kind::mp3Info, cutShortPlusAStrayByte, 4, "has a damaged frame at",
     changedFrame},
    {"adts frame cut short and a stray byte", Kind::adts, cutShortPlusAStrayByte, 4, "has a damaged frame at",
     changedFrame},
    {"mp3 bit rate lowered", Kind::mp3, bitRateLowered, 4, "has a damaged frame at", changedFrame},
    {"info mp3 bit rate lowered", Kind::mp3Info, bitRateLowered, 4, "has a damaged frame at", changedFrame},
    {"mp3 tag inside a frame", Kind::mp3, tagInsideAFrame, 4, "has a damaged frame at", changedFrame},
    {"info mp3 tag inside a frame", Kind::mp3Info, tagInsideAFrame, 4, "has a damaged frame at", changedFrame},
    {"adts tag inside a frame", Kind::adts, tagInsideAFrame, 4, "has a damaged frame at", changedFrame},
    {"mp3 random bytes between frames", Kind::mp3, randomBytesBetween, 4, "has a damaged frame at", changedFrame},
    {"info mp3 random bytes between frames", Kind::mp3Info, randomBytesBetween, 4, "has a damaged frame at",
     changedFrame},
    {"adts random bytes between frames", Kind::adts, randomBytesBetween, 4, "has a damaged frame at", changedFrame},
    {"adts rate flipped for one frame", Kind::adts, rateFlippedForOneFrame, 4, "has a damaged frame at", changedFrame},
    {"mp3 and a mebibyte of junk", Kind::mp3, junkAfter, 10, "ends at", atTheEnd},
    {"info mp3 and a mebibyte of junk", Kind::mp3Info, junkAfter, 10, "ends at", atTheEnd},
    {"adts and a mebibyte of junk", Kind::adts, junkAfter, 10, "ends at", atTheEnd},
    {"mp3 whose second half is zeros", Kind::mp3, secondHalfZeros, 10, "ends at", atTheEnd},
    {"info mp3 whose second half is zeros", Kind::mp3Info, secondHalfZeros, 10, "ends at", atTheEnd},
    {"adts whose second half is zeros", Kind::adts, secondHalfZeros, 10, "ends at", atTheEnd},
    {"info mp3 cut and junk after", Kind::mp3Info, cutInfoMp3AndJunk, 1, "ends after", atTheEnd},
};

class RawStreamRefusedTest : public testing::TestWithParam<RefusalCase>
{
};

/** The seconds of the first "m:ss.cc" in the text, or -1. */
double secondsIn(const std::string& text)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("([0-9]+):([0-9][0-9]\\.[0-9][0-9])")))
        return -1.0;
    return 60.0 * std::stod(match[1].str()) + std::stod(match[2].str());
}

TEST_P(RawStreamRefusedTest, IsRefusedNamingTheFileAndThePlace)
{
    const RefusalCase& c = GetParam();
    const Bytes& intact = chirp(c.kind, c.seconds);
    const Bytes changed = c.change(intact, c.kind);
    const std::string name = std::string("refused.") + extensionOf(c.kind);
    const Imported imported = import(name, changed);
    ASSERT_TRUE(imported.opened);
    const std::string subject =
        c.placeFrame == atTheEnd && c.words == std::string("ends at") ? "The audio of " : "The file ";
    EXPECT_NE(imported.error.find(subject + name + " " + c.words), std::string::npos) << imported.error;

    // The place: the frame's start where the damage is, the end of the last whole frame left for what follows it.
    const double frame = samplesPerFrame(c.kind) / 44100.0;
    double expected = 0;
    if (c.placeFrame != atTheEnd)
        expected = c.placeFrame * frame;
    else
    {
        // ffmpeg's decode of the frames up to the end of the last whole one.
        const std::size_t last = startsOf(changed, c.kind).back();
        const auto end =
            last + static_cast<std::size_t>(frames::parseHeader(syntaxOf(c.kind), changed.data() + last)->bytes);
        const Bytes kept(changed.begin(), changed.begin() + static_cast<std::ptrdiff_t>(std::min(end, changed.size())));
        expected = ffmpegDecode(kept, extensionOf(c.kind)).getNumFrames() / 44100.0;
    }
    // An Info frame and the encoder delay are no audio.
    if (c.kind == Kind::mp3Info && c.placeFrame != atTheEnd)
        expected -= frame + 1105 / 44100.0;
    const double named = secondsIn(imported.error);
    EXPECT_NEAR(named, expected, frame + 0.01) << imported.error;
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamRefusedTest, testing::ValuesIn(refusalCases), CaseName{});

// ---- Layouts -----------------------------------------------------------------------------------------------------

/** Two seconds of a tone in the layout, as ADTS whose headers leave the channels to a program config element. */
const Bytes& adtsWithConfigElement(const std::string& layout)
{
    static std::map<std::string, Bytes> made;
    if (const auto found = made.find(layout); found != made.end())
        return found->second;
    const std::string path = codecTempPath("pce-" + layout + ".aac");
    EXPECT_TRUE(runTool({"ffmpeg",   "-v",
                         "error",    "-nostdin",
                         "-f",       "lavfi",
                         "-i",       "sine=f=330:r=44100:d=2",
                         "-af",      "aformat=channel_layouts=" + layout,
                         "-c:a",     "aac",
                         "-aac_pce", "1",
                         "-aac_pns", "0",
                         "-f",       "adts",
                         "-y",       path})
                    .has_value());
    return made[layout] = readWholeFile(path);
}

struct LayoutCase
{
    const char* what;
    std::string first;
    int firstChannels;
    std::string second;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c)
{
    return out << c.what;
}

const LayoutCase layoutCases[] = {
    {"stereo then mono", "stereo", 2, "mono"},
    {"5.1 then mono", "5.1", 6, "mono"},
    {"mono then 5.1", "mono", 1, "5.1"},
};

class RawStreamLayoutTest : public testing::TestWithParam<LayoutCase>
{
};

// Regression: the import ended the application (SIGSEGV in swr_convert): the part went on over the change of
// decoded layout, whose headers' channel field stays 0, and the resampler built for the first layout read more
// planes than the frame had.
TEST_P(RawStreamLayoutTest, EachLayoutIsAPartConvertedToTheOpeningOne)
{
    const LayoutCase& c = GetParam();
    const Bytes& first = adtsWithConfigElement(c.first);
    const Bytes& second = adtsWithConfigElement(c.second);
    ASSERT_EQ(frames::parseHeader(frames::Syntax::adts, first.data())->channels, 0);
    const Imported imported = import("layouts.aac", first + second);
    ASSERT_TRUE(imported.opened);
    EXPECT_EQ(imported.error, "");
    ASSERT_EQ(imported.audio.getNumChannels(), c.firstChannels);
    // Each part as ffmpeg decodes it alone, converted to the opening layout, one after the other.
    const Signal32 one = ffmpegDecode(first, "aac", c.firstChannels);
    const Signal32 two = ffmpegDecode(second, "aac", c.firstChannels);
    ASSERT_EQ(imported.audio.getNumFrames(), one.getNumFrames() + two.getNumFrames());
    EXPECT_LE(maxDifference(imported.audio.getRegion(0, one.getNumFrames()), one), closeEnough);
    EXPECT_LE(maxDifference(imported.audio.getRegion(one.getNumFrames(), two.getNumFrames()), two), closeEnough);

    // A seek on a fresh decoder into either part, whose frames but the first state no layout, lands on the straight
    // read's samples.
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    constexpr int count = 1024;
    for (const int target : {one.getNumFrames() / 2, imported.audio.getNumFrames() - count})
    {
        const auto decoder = registry.createDecoderForFile(codecTempPath("layouts.aac"), error);
        ASSERT_NE(decoder, nullptr);
        ASSERT_TRUE(decoder->setPosition(target));
        Signal32 block(c.firstChannels, count);
        ASSERT_EQ(decoder->read(block), count);
        EXPECT_EQ(decoder->getReadError(), "") << target;
        EXPECT_LE(maxDifference(block, imported.audio.getRegion(target, count)), closeEnough) << target;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamLayoutTest, testing::ValuesIn(layoutCases), CaseName{});

// ---- Seeks -------------------------------------------------------------------------------------------------------

struct SeekCase
{
    const char* what;
    Kind kind;
};

std::ostream& operator<<(std::ostream& out, const SeekCase& c)
{
    return out << c.what;
}

const SeekCase seekCases[] = {
    {"mp3", Kind::mp3},
    {"info mp3", Kind::mp3Info},
    {"adts", Kind::adts},
};

class RawStreamSeekWorkTest : public testing::TestWithParam<SeekCase>
{
};

// Regression: open never recorded the first part's decoded rate, so a seek on a fresh decoder (the media browser's
// check of a file's end at every click) decoded every frame before its target: 1.5 to 2 s for 30 minutes.
TEST_P(RawStreamSeekWorkTest, ASeekOnAFreshDecoderDecodesABoundedStretchBeforeItsTarget)
{
    const SeekCase& c = GetParam();
    // Ten minutes: ten seconds repeated, each copy from its own first frame on (one part, one rate).
    const Bytes& ten = chirp(c.kind, 10);
    const Bytes& plain = c.kind == Kind::mp3Info ? chirp(Kind::mp3, 10) : ten;
    Bytes file = ten;
    for (int i = 1; i < 60; ++i)
        file.insert(file.end(), plain.begin(), plain.end());
    const auto stream = streamOf(file);
    const auto start = kelm::files::RawFrameDecoder::find(*stream);
    ASSERT_TRUE(start.has_value());
    kelm::files::RawFrameDecoder decoder([](auto, std::int64_t, std::int64_t) {});
    ASSERT_TRUE(decoder.open(stream, *start));
    ASSERT_GT(decoder.getLength(), 599 * 44100);
    const std::int64_t atOpen = decoder.getFramesDecoded();
    EXPECT_LE(atOpen, 8);

    decoder.seek(decoder.getLength() - 64);
    kelm::audio::SignalFifo fifo;
    while (fifo.size() < 64 && decoder.decodeInto(fifo))
    {
    }
    EXPECT_GE(fifo.size(), 64);
    // The preroll (a quarter of a second) and the resampler's settling, in frames, with room to spare: far below the
    // 23,000 frames of the file.
    const std::int64_t decoded = decoder.getFramesDecoded() - atOpen;
    EXPECT_GT(decoded, 0);
    EXPECT_LE(decoded, 40) << "frames decoded to seek to the end";
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamSeekWorkTest, testing::ValuesIn(seekCases), CaseName{});
} // namespace
} // namespace rawstreamboundstest
