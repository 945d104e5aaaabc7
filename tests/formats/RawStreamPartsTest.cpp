// Raw MPEG audio and ADTS files as the import reads them, where the file is several parts (files joined with cat,
// at other rates, with their Info frames) or has bytes after whole frames: each part lies at its place as ffmpeg
// decodes that part alone, converted to the opening rate, a seek lands where the straight read puts the frame, and
// only damage inside the stream (any byte between frames that is no frame or tag) is refused. Fixtures are chirps
// encoded by ffmpeg, once per run.
#include "formats/AudioFrameHeaders.h"
#include "formats/ID3TagReader.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/MfDecoder.h"

#include "CodecTestSupport.h"
#include "tests/formats/TagBytes.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace rawstreampartstest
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
    /** MP3 as ffmpeg writes it by default: an Info frame with the encoder delay and end padding first. */
    mp3Info,
    adts,
};

const char* extensionOf(Kind kind)
{
    return kind == Kind::adts ? "aac" : "mp3";
}

/** A stereo chirp of that many seconds at the rate encoded as the kind, encoded once per run. */
const Bytes& chirp(Kind kind, int rate, double seconds)
{
    static std::map<std::string, Bytes> made;
    const std::string key = std::to_string(static_cast<int>(kind)) + "-" + std::to_string(rate) + "-" +
                            std::to_string(static_cast<int>(std::lround(seconds * 1000)));
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    EXPECT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string path = codecTempPath("chirp-" + key + "." + extensionOf(kind));
    const std::string source =
        "aevalsrc=0.5*sin(2*PI*(150*t+700*t*t))|0.5*sin(2*PI*(400*t+500*t*t)):s=" + std::to_string(rate) +
        ":d=" + std::to_string(seconds);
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

/** ffmpeg's decode of the bytes as stereo floats, converted to the rate when one is given. */
Signal32 ffmpegDecode(const Bytes& bytes, Kind kind, int rate = 0)
{
    const std::string path = codecTempPath(std::string("reference.") + extensionOf(kind));
    writeWholeFile(path, bytes);
    std::vector<std::string> args = {"ffmpeg", "-v", "quiet", "-nostdin", "-i", path, "-f", "f32le", "-ac", "2"};
    if (rate > 0)
        args.insert(args.end(), {"-ar", std::to_string(rate)});
    args.push_back("-");
    const auto raw = runTool(args);
    EXPECT_TRUE(raw.has_value());
    const int count = raw ? static_cast<int>(raw->size() / 8) : 0;
    Signal32 decoded(2, count);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 2; ++c)
        {
            float sample = 0.0f;
            std::copy_n(raw->data() + 8 * i + 4 * c, 4, reinterpret_cast<std::uint8_t*>(&sample));
            decoded.getWritePointer(c)[i] = sample;
        }
    return decoded;
}

/** The registry's decoder for the file as the import opens it, on the bytes written under the name. */
std::shared_ptr<kelm::files::BaseAudioDecoder> openImport(const std::string& name, const Bytes& bytes)
{
    const std::string path = codecTempPath(name);
    writeWholeFile(path, bytes);
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    return registry.createDecoderForFile(path, error);
}

struct Imported
{
    bool opened = false;
    double rate = 0;
    std::int64_t length = 0;
    Signal32 audio;
    std::string error;
};

Imported import(const std::string& name, const Bytes& bytes)
{
    const auto decoder = openImport(name, bytes);
    Imported imported;
    if (decoder == nullptr)
        return imported;
    imported.opened = true;
    imported.rate = decoder->getFormat().sampleRate;
    imported.length = decoder->getLength();
    imported.audio = decodeAll(*decoder);
    imported.error = decoder->getReadError();
    return imported;
}

/** The largest difference between the decode's count frames from its place and the reference's from its own. */
double differenceAt(const Signal32& decoded, int place, const Signal32& reference, int from, int count)
{
    if (count <= 0 || place < 0 || from < 0 || place + count > decoded.getNumFrames() ||
        from + count > reference.getNumFrames())
        return 1.0;
    return maxDifference(decoded.getRegion(place, count), reference.getRegion(from, count));
}

constexpr double closeEnough = 1e-3;

struct Part
{
    int rate;
    double seconds;
};

struct PartsCase
{
    const char* name;
    Kind kind;
    std::vector<Part> parts;
};

std::ostream& operator<<(std::ostream& out, const PartsCase& c)
{
    return out << c.name;
}

std::vector<Part> everyFewFrames()
{
    std::vector<Part> parts;
    for (int i = 0; i < 4; ++i)
        parts.push_back({i % 2 == 0 ? 44100 : 48000, 0.12});
    return parts;
}

const PartsCase partsCases[] = {
    {"mp3 44k1 to 48k", Kind::mp3, {{44100, 1.0}, {48000, 1.0}}},
    {"mp3 48k to 44k1", Kind::mp3, {{48000, 1.0}, {44100, 1.0}}},
    {"mp3 44k1 to 32k", Kind::mp3, {{44100, 1.0}, {32000, 1.0}}},
    {"mp3 22k05 to 44k1", Kind::mp3, {{22050, 1.0}, {44100, 1.0}}},
    {"mp3 44k1 to 22k05", Kind::mp3, {{44100, 1.0}, {22050, 1.0}}},
    {"mp3 44k1 to 48k and back after 1s", Kind::mp3, {{44100, 1.0}, {48000, 1.0}, {44100, 1.0}}},
    {"mp3 44k1 to 48k and back after 1s3", Kind::mp3, {{44100, 1.0}, {48000, 1.3}, {44100, 1.0}}},
    {"mp3 44k1 to 48k and back after 1s7", Kind::mp3, {{44100, 1.0}, {48000, 1.7}, {44100, 1.0}}},
    {"mp3 a change every few frames", Kind::mp3, everyFewFrames()},
    {"adts 44k1 to 48k", Kind::adts, {{44100, 1.0}, {48000, 1.0}}},
    {"adts 48k to 44k1", Kind::adts, {{48000, 1.0}, {44100, 1.0}}},
};

std::string testName(const char* name)
{
    std::string out = name;
    for (char& ch : out)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return out;
}

/** The joined file, each part's reference (ffmpeg's decode of it alone converted to the opening rate) and where
    each part starts in the import: its time from the parts before, in frames of the opening rate, rounded once. */
struct Joined
{
    Bytes bytes;
    std::vector<Signal32> references;
    std::vector<std::int64_t> starts;
};

/** The row's joined file and references, made once per run. */
const Joined& join(const PartsCase& c)
{
    static std::map<std::string, Joined> made;
    if (const auto found = made.find(c.name); found != made.end())
        return found->second;
    Joined& joined = made[c.name];
    const int opening = c.parts.front().rate;
    std::int64_t ticks = 0;
    for (const Part& part : c.parts)
    {
        const Bytes& bytes = chirp(c.kind, part.rate, part.seconds);
        joined.bytes = joined.bytes + bytes;
        joined.starts.push_back((ticks * opening + frames::tickRate / 2) / frames::tickRate);
        ticks += ffmpegDecode(bytes, c.kind).getNumFrames() * (frames::tickRate / part.rate);
        joined.references.push_back(ffmpegDecode(bytes, c.kind, opening));
    }
    joined.starts.push_back((ticks * opening + frames::tickRate / 2) / frames::tickRate);
    return joined;
}

class RawStreamPartsTest : public testing::TestWithParam<PartsCase>
{
};

// Regression: a change to a lower rate was refused as a damaged frame at the change; one to a higher rate passed its
// first frame at the old rate and put everything after late and cut; a return to the opening rate was refused or
// put a sample late.
TEST_P(RawStreamPartsTest, EachPartLiesAtItsPlaceAsFfmpegDecodesItAlone)
{
    const PartsCase& c = GetParam();
    const Joined& joined = join(c);
    const std::string name = std::string("joined.") + extensionOf(c.kind);
    const Imported imported = import(name, joined.bytes);
    ASSERT_TRUE(imported.opened);
    EXPECT_EQ(imported.error, "");
    EXPECT_EQ(imported.rate, c.parts.front().rate);
    EXPECT_EQ(imported.length, joined.starts.back());
    EXPECT_EQ(imported.audio.getNumFrames(), joined.starts.back());
    for (std::size_t part = 0; part < c.parts.size(); ++part)
    {
        // The last frame of a converted part may be the resampler's last held value.
        const auto place = static_cast<int>(joined.starts[part]);
        const int count =
            std::min(static_cast<int>(joined.starts[part + 1]) - place, joined.references[part].getNumFrames()) - 1;
        EXPECT_LE(differenceAt(imported.audio, place, joined.references[part], 0, count), closeEnough)
            << "part " << part << " at " << place;
    }
}

// Regression: after a straight read past a change a seek back reported damage where the samples are whole, and a seek
// into a converted part landed up to 576 frames late or half a sample off the straight read's grid.
TEST_P(RawStreamPartsTest, SeeksIntoEveryPartLandWhereTheStraightReadPutsTheFrame)
{
    const PartsCase& c = GetParam();
    const Joined& joined = join(c);
    const std::string name = std::string("seek.") + extensionOf(c.kind);
    const auto straight = openImport(name, joined.bytes);
    ASSERT_NE(straight, nullptr);
    const Signal32 whole = decodeAll(*straight);
    ASSERT_EQ(straight->getReadError(), "");
    constexpr int count = 1024;
    for (const bool fresh : {false, true})
        for (std::size_t part = 0; part < c.parts.size(); ++part)
        {
            const std::int64_t begin = joined.starts[part];
            const std::int64_t end = joined.starts[part + 1];
            for (const std::int64_t target : {begin + (end - begin) / 2, std::max(begin, end - count)})
            {
                const auto decoder = fresh ? openImport(name, joined.bytes) : nullptr;
                auto& seeking = fresh ? *decoder : *straight;
                ASSERT_TRUE(seeking.setPosition(target)) << target;
                Signal32 block(2, count);
                const int got = seeking.read(block);
                ASSERT_EQ(got, std::min<std::int64_t>(count, whole.getNumFrames() - target)) << target;
                EXPECT_LE(differenceAt(whole, static_cast<int>(target), block, 0, got), closeEnough)
                    << (fresh ? "fresh open" : "after the straight read") << ", part " << part << " at " << target;
                EXPECT_EQ(seeking.getReadError(), "") << target;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamPartsTest, testing::ValuesIn(partsCases),
                         [](const testing::TestParamInfo<PartsCase>& row) { return testName(row.param.name); });

struct JointCase
{
    const char* name;
    double firstSeconds;
    double secondSeconds;
};

std::ostream& operator<<(std::ostream& out, const JointCase& c)
{
    return out << c.name;
}

const JointCase jointCases[] = {
    // Regression: the length was the first Info frame's and the joined part was dropped without a word.
    {"info mp3 and 2 percent more", 4.0, 0.08},
    {"info mp3 and 5 percent more", 4.0, 0.2},
    // Regression: the second part's Info frame was decoded as a frame of silence at the joint.
    {"two default mp3s", 2.0, 2.0},
};

class RawStreamJointTest : public testing::TestWithParam<JointCase>
{
};

TEST_P(RawStreamJointTest, ImportsAsFfmpegDecodesTheJoinedFile)
{
    const JointCase& c = GetParam();
    const Bytes joined = chirp(Kind::mp3Info, 44100, c.firstSeconds) + chirp(Kind::mp3Info, 44100, c.secondSeconds);
    const Imported imported = import("joint.mp3", joined);
    ASSERT_TRUE(imported.opened);
    EXPECT_EQ(imported.error, "");
    const Signal32 reference = ffmpegDecode(joined, Kind::mp3Info);
    EXPECT_EQ(imported.length, reference.getNumFrames());
    ASSERT_EQ(imported.audio.getNumFrames(), reference.getNumFrames());
    EXPECT_LE(maxDifference(imported.audio, reference), closeEnough);
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamJointTest, testing::ValuesIn(jointCases),
                         [](const testing::TestParamInfo<JointCase>& row) { return testName(row.param.name); });

frames::Syntax syntaxOf(Kind kind)
{
    return kind == Kind::adts ? frames::Syntax::adts : frames::Syntax::mpegAudio;
}

/** The frame at which the bytes are changed: about 1.5 s in. */
constexpr std::size_t changedFrame = 60;

Bytes junkAfter(const Bytes& file, Kind)
{
    return file + Bytes(500, 0x55);
}

Bytes zerosAfter(const Bytes& file, Kind)
{
    return file + Bytes(6000, 0);
}

Bytes strayByteBetween(const Bytes& file, Kind kind)
{
    const auto at = static_cast<std::ptrdiff_t>(frameStarts(file, syntaxOf(kind)).at(changedFrame));
    Bytes out(file.begin(), file.begin() + at);
    out.push_back(0);
    out.insert(out.end(), file.begin() + at, file.end());
    return out;
}

Bytes cutInsideTheLastFrame(const Bytes& file, Kind kind)
{
    const std::size_t last = frameStarts(file, syntaxOf(kind)).back();
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(last + (file.size() - last) / 2));
}

Bytes brokenHeader(const Bytes& intact, Kind kind)
{
    Bytes file = intact;
    const auto at = static_cast<std::ptrdiff_t>(frameStarts(file, syntaxOf(kind)).at(changedFrame));
    std::fill(file.begin() + at, file.begin() + at + 4, 0x55);
    return file;
}

Bytes halfAFrameLost(const Bytes& file, Kind kind)
{
    const auto starts = frameStarts(file, syntaxOf(kind));
    const auto at = static_cast<std::ptrdiff_t>(starts.at(changedFrame));
    const auto next = static_cast<std::ptrdiff_t>(starts.at(changedFrame + 1));
    Bytes out(file.begin(), file.begin() + at + (next - at) / 2);
    out.insert(out.end(), file.begin() + next, file.end());
    return out;
}

using Change = Bytes (*)(const Bytes&, Kind);

struct AroundCase
{
    const char* name;
    Kind kind;
    Change change;
    /** The reference is ffmpeg's decode of the file as it was. */
    bool intactReference = false;
};

std::ostream& operator<<(std::ostream& out, const AroundCase& c)
{
    return out << c.name;
}

// Regression: each was refused whole on the walk's road ("has bytes that are neither a tag nor padding after its last
// frame", "has more than 4 KiB of padding", "breaks off after").
const AroundCase aroundCases[] = {
    {"junk after an mp3", Kind::mp3, junkAfter},
    {"junk after an info mp3", Kind::mp3Info, junkAfter},
    {"junk after adts", Kind::adts, junkAfter},
    {"zeros after an mp3", Kind::mp3, zerosAfter},
    {"zeros after an info mp3", Kind::mp3Info, zerosAfter},
    {"zeros after adts", Kind::adts, zerosAfter},
    {"an mp3 cut inside its last frame", Kind::mp3, cutInsideTheLastFrame},
    {"an info mp3 cut inside its last frame", Kind::mp3Info, cutInsideTheLastFrame},
};

class RawStreamAroundFramesTest : public testing::TestWithParam<AroundCase>
{
};

TEST_P(RawStreamAroundFramesTest, ImportsEveryWholeFrameAsFfmpegDecodesThem)
{
    const AroundCase& c = GetParam();
    const Bytes& intact = chirp(c.kind, 44100, 3.0);
    const Bytes changed = c.change(intact, c.kind);
    const std::string name = std::string("around.") + extensionOf(c.kind);
    const Imported imported = import(name, changed);
    ASSERT_TRUE(imported.opened);
    EXPECT_EQ(imported.error, "");
    const Signal32 reference = ffmpegDecode(c.intactReference ? intact : changed, c.kind);
    EXPECT_EQ(imported.length, reference.getNumFrames());
    ASSERT_EQ(imported.audio.getNumFrames(), reference.getNumFrames());
    EXPECT_LE(maxDifference(imported.audio, reference), closeEnough);
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamAroundFramesTest, testing::ValuesIn(aroundCases),
                         [](const testing::TestParamInfo<AroundCase>& row) { return testName(row.param.name); });

// Damage inside the stream, where audio between whole frames is lost, is refused in the same words on every road.
const AroundCase damageCases[] = {
    {"a broken header in an mp3", Kind::mp3, brokenHeader},
    {"a broken header in an info mp3", Kind::mp3Info, brokenHeader},
    {"a broken header in adts", Kind::adts, brokenHeader},
    // Regression: read as bytes between two whole frames.
    {"half a frame lost in an mp3", Kind::mp3, halfAFrameLost},
    {"half a frame lost in an info mp3", Kind::mp3Info, halfAFrameLost},
    {"half a frame lost in adts", Kind::adts, halfAFrameLost},
    // Regression: passed over (a cut leaves what reads as stray bytes, and audio is lost without a word).
    {"a stray byte in an mp3", Kind::mp3, strayByteBetween},
    {"a stray byte in an info mp3", Kind::mp3Info, strayByteBetween},
    {"a stray byte in adts", Kind::adts, strayByteBetween},
};

class RawStreamDamageTest : public testing::TestWithParam<AroundCase>
{
};

TEST_P(RawStreamDamageTest, IsRefusedAsADamagedFrameWhereItIs)
{
    const AroundCase& c = GetParam();
    const std::string name = std::string("damaged.") + extensionOf(c.kind);
    const Imported imported = import(name, c.change(chirp(c.kind, 44100, 3.0), c.kind));
    ASSERT_TRUE(imported.opened);
    EXPECT_NE(imported.error.find("The file " + name + " has a damaged frame at 0:01."), std::string::npos)
        << imported.error;
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamDamageTest, testing::ValuesIn(damageCases),
                         [](const testing::TestParamInfo<AroundCase>& row) { return testName(row.param.name); });

/** A stream over bytes that counts the bytes read inside a stretch of them. */
class CountingStream : public kelm::files::BinaryInputStream
{
public:
    CountingStream(Bytes data, std::int64_t from, std::int64_t to)
        : bytes(std::move(data)), watchedFrom(from), watchedTo(to)
    {
    }

    int read(void* buffer, int count) override
    {
        const auto available = static_cast<std::int64_t>(bytes.size()) - position;
        const auto got = static_cast<int>(std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(0, available)));
        std::copy_n(bytes.data() + position, got, static_cast<std::uint8_t*>(buffer));
        watched += std::max<std::int64_t>(0, std::min(position + got, watchedTo) - std::max(position, watchedFrom));
        position += got;
        return got;
    }
    bool setPosition(std::int64_t at) override
    {
        if (at < 0 || at > static_cast<std::int64_t>(bytes.size()))
            return false;
        position = at;
        return true;
    }
    std::int64_t getPosition() override { return position; }
    std::int64_t getSize() override { return static_cast<std::int64_t>(bytes.size()); }

    std::int64_t watched = 0;

private:
    Bytes bytes;
    std::int64_t position = 0;
    std::int64_t watchedFrom;
    std::int64_t watchedTo;
};

/** An ID3v2.3 tag of that many user text frames, each with a description of its own. */
Bytes tagOfUserTexts(int count)
{
    Bytes body;
    for (int i = 0; i < count; ++i)
    {
        const Bytes payload = Bytes{0} + tags::text("description " + std::to_string(i)) + Bytes{0} + tags::text("v");
        const auto size = static_cast<std::uint32_t>(payload.size());
        const Bytes frame = tags::text("TXXX") +
                            Bytes{static_cast<std::uint8_t>(size >> 24),
                                  static_cast<std::uint8_t>(size >> 16),
                                  static_cast<std::uint8_t>(size >> 8),
                                  static_cast<std::uint8_t>(size),
                                  0,
                                  0} +
                            payload;
        body.insert(body.end(), frame.begin(), frame.end());
    }
    return tags::text("ID3") + Bytes{3, 0, 0} + synchsafe(static_cast<std::uint32_t>(body.size())) + body;
}

// Regression: FFmpeg's ID3 reader put every frame of the tag in its metadata dictionary, searching it whole for each
// (quadratic in the frames: seconds to open a tag of a few hundred KB).
TEST(RawStreamTagTest, TheTagOfManyUserTextsReachesOnlyOurOwnReaderOnceThrough)
{
    for (const int count : {2000, 8000})
    {
        const Bytes tag = tagOfUserTexts(count);
        const Bytes file = tag + chirp(Kind::mp3, 44100, 0.5);
        const auto tagBody = std::make_pair(std::int64_t{10}, static_cast<std::int64_t>(tag.size()));

        auto opened = std::make_shared<CountingStream>(file, tagBody.first, tagBody.second);
        kelm::files::MfDecoder decoder;
        ASSERT_TRUE(decoder.openMediaStream(opened)) << count;
        EXPECT_GT(decoder.getLength(), 0) << count;
        EXPECT_EQ(opened->watched, 0) << count << " frames: bytes of the tag's body read to open the file";

        // Our reader reads the body once, whatever the frames it holds.
        auto read = std::make_shared<CountingStream>(file, tagBody.first, tagBody.second);
        kelm::files::ID3TagReader reader;
        EXPECT_TRUE(reader.read(read));
        EXPECT_EQ(read->watched, tagBody.second - tagBody.first) << count;
    }
}
} // namespace
} // namespace rawstreampartstest
