// Raw MPEG audio and ADTS files as the import opens them (the registry's decoder for the file's name): tags
// between frames and before an ID3v1 tag are no breaks, and a file the frame walk refuses is refused in words that
// say what the walk found there. Files made by ffmpeg, decodes compared with ffmpeg's.
#include "formats/AudioFrameHeaders.h"
#include "formats/MediaFormatRegistry.h"

#include "CodecTestSupport.h"
#include "RegistryImport.h"
#include "tests/formats/TagBytes.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace rawstreamimporttest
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

/** Seconds of a stereo tone encoded by ffmpeg with the arguments, as the file's bytes. */
Bytes ffmpegFile(const std::string& name, int rate, const std::vector<std::string>& encode, int seconds = 20,
                 int frequency = 440)
{
    EXPECT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string path = codecTempPath(name);
    const std::string tone =
        "sine=f=" + std::to_string(frequency) + ":r=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", tone, "-ac", "2"};
    args.insert(args.end(), encode.begin(), encode.end());
    args.insert(args.end(), {"-y", path});
    EXPECT_TRUE(runTool(args).has_value());
    return readWholeFile(path);
}

Bytes mp3WithInfoTag()
{
    return ffmpegFile("info.mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "128k"});
}

Bytes mp3WithoutInfoTag()
{
    return ffmpegFile("plain.mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
}

Bytes adts()
{
    return ffmpegFile("plain.aac", 44100, {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "adts"});
}

/** The bytes with more put in before the frame of that index. */
Bytes insertedBeforeFrame(const Bytes& file, frames::Syntax syntax, std::size_t frame, const Bytes& more)
{
    const auto starts = frameStarts(file, syntax);
    EXPECT_GT(starts.size(), frame);
    const auto at = static_cast<std::ptrdiff_t>(starts.at(frame));
    Bytes out(file.begin(), file.begin() + at);
    out.insert(out.end(), more.begin(), more.end());
    out.insert(out.end(), file.begin() + at, file.end());
    return out;
}

/** ffmpeg's decode of the file, stereo 16-bit (at 44.1 kHz where it changes its rate). */
Signal32 ffmpegDecode(const std::string& name, const Bytes& bytes)
{
    const std::string path = codecTempPath(name);
    writeWholeFile(path, bytes);
    const auto raw =
        runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-ac", "2", "-ar", "44100", "-"});
    EXPECT_TRUE(raw.has_value());
    const int count = raw ? static_cast<int>(raw->size() / 4) : 0;
    Signal32 decoded(2, count);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto at = static_cast<std::size_t>(4 * i + 2 * c);
            const auto sample = static_cast<std::int16_t>((*raw)[at] | ((*raw)[at + 1] << 8));
            decoded.getWritePointer(c)[i] = static_cast<float>(sample / 32768.0);
        }
    return decoded;
}

struct PassCase
{
    const char* name;
    const char* extension;
    std::function<Bytes()> make;
    frames::Syntax syntax;
    std::function<Bytes(const Bytes& intact, frames::Syntax syntax)> change;
    /** Frames at the start where the decodes may differ (the first AAC frame's priming decode). */
    int from;
};

std::ostream& operator<<(std::ostream& out, const PassCase& c)
{
    return out << c.name;
}

Bytes id3v2Between(const Bytes& file, frames::Syntax syntax)
{
    const Bytes body = tags::text("TIT2") + synchsafe(6) + Bytes{0, 0, 3} + tags::text("Take2");
    return insertedBeforeFrame(file, syntax, 430, tags::text("ID3") + Bytes{3, 0, 0} + synchsafe(16) + body);
}

/** The text in a field of that many bytes, the rest zeros. */
Bytes field(const std::string& text, std::size_t bytes)
{
    Bytes out = tags::text(text);
    out.resize(bytes, 0);
    return out;
}

Bytes extendedId3v1After(const Bytes& file, frames::Syntax)
{
    // Title, artist and album (60 bytes each), speed, genre (30), start and end time, then the ID3v1 tag.
    const Bytes extended = tags::text("TAG+") + field("Take", 60) + field("Ensemble", 60) + field("Sessions", 60) +
                           Bytes{1} + field("Chamber", 30) + tags::text("000:00") + tags::text("000:20");
    return file + extended + tags::text("TAG") + field("Take", 125);
}

const PassCase passCases[] = {
    // Regression: refused as having a damaged frame at 0:09.97 (the demuxer handed the tag on with the frame after
    // it, and the decoder lost that frame).
    {"id3v2 between the frames of an mp3 with an info tag", "mp3", mp3WithInfoTag, frames::Syntax::mpegAudio,
     id3v2Between, 0},
    {"id3v2 between the frames of an mp3 without one", "mp3", mp3WithoutInfoTag, frames::Syntax::mpegAudio,
     id3v2Between, 0},
    // Regression: the extended block was refused as bytes after the last frame.
    {"extended id3v1 after an mp3 without an info tag", "mp3", mp3WithoutInfoTag, frames::Syntax::mpegAudio,
     extendedId3v1After, 0},
    {"extended id3v1 after an mp3 with an info tag", "mp3", mp3WithInfoTag, frames::Syntax::mpegAudio,
     extendedId3v1After, 0},
    {"extended id3v1 after adts", "aac", adts, frames::Syntax::adts, extendedId3v1After, 1024},
};

class RawStreamPassTest : public testing::TestWithParam<PassCase>
{
};

TEST_P(RawStreamPassTest, ImportsEqualToTheFileWithoutThemAndToFfmpegsDecode)
{
    const PassCase& c = GetParam();
    const Bytes intact = c.make();
    const std::string extension = std::string(".") + c.extension;
    const Imported plain = import("plain" + extension, intact);
    ASSERT_TRUE(plain.opened);
    ASSERT_EQ(plain.error, "");
    ASSERT_GT(plain.length, 19 * 44100);
    // The intact file imports as ffmpeg decodes it.
    const Signal32 reference = ffmpegDecode("reference" + extension, intact);
    ASSERT_EQ(reference.getNumFrames(), plain.audio.getNumFrames());
    const int count = reference.getNumFrames() - c.from;
    EXPECT_LE(maxDifference(reference.getRegion(c.from, count), plain.audio.getRegion(c.from, count)), 1.0 / 32768);

    const Imported changed = import("changed" + extension, c.change(intact, c.syntax));
    ASSERT_TRUE(changed.opened);
    EXPECT_EQ(changed.error, "");
    EXPECT_EQ(changed.length, plain.length);
    ASSERT_EQ(changed.audio.getNumFrames(), plain.audio.getNumFrames());
    EXPECT_EQ(maxDifference(changed.audio, plain.audio), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamPassTest, testing::ValuesIn(passCases),
                         [](const testing::TestParamInfo<PassCase>& row)
                         {
                             std::string name = row.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

struct RefusalCase
{
    const char* name;
    const char* extension;
    std::function<Bytes()> make;
    frames::Syntax syntax;
    std::function<Bytes(const Bytes& intact, frames::Syntax syntax)> change;
    const char* words;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.name;
}

Bytes brokenHeader(Bytes file, frames::Syntax syntax)
{
    const std::size_t at = frameStarts(file, syntax).at(430);
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at) + 4, 0x55);
    return file;
}

/** Six seconds of layer III, then six of layer II, joined. */
Bytes layersJoined()
{
    return ffmpegFile("layer3.mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 6) +
           ffmpegFile("layer2.mp2", 44100, {"-c:a", "mp2", "-b:a", "192k"}, 6);
}

Bytes unchanged(const Bytes& file, frames::Syntax)
{
    return file;
}

// Junk and padding of up to 64 KiB after the last frame import, damage between frames is refused
// (RawStreamPartsTest.cpp, RawStreamBoundsTest.cpp); what a refusal says names what was found.
const RefusalCase refusalCases[] = {
    {"a broken header", "mp3", mp3WithoutInfoTag, frames::Syntax::mpegAudio, brokenHeader,
     "has a damaged frame at 0:11."},
    // No decoder of the first frames reads the others: said as what it is, not as damage.
    {"another layer", "mp3", layersJoined, frames::Syntax::mpegAudio, unchanged,
     "changes to another layer of MPEG audio at 0:06."},
};

class RawStreamRefusalTest : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(RawStreamRefusalTest, SaysWhatTheWalkFoundAndWhere)
{
    const RefusalCase& c = GetParam();
    const std::string name = std::string("refused.") + c.extension;
    const Imported imported = import(name, c.change(c.make(), c.syntax));
    ASSERT_TRUE(imported.opened);
    EXPECT_NE(imported.error.find("The file " + name + " " + c.words), std::string::npos) << imported.error;
    EXPECT_EQ(imported.audio.getNumFrames(), imported.length);
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamRefusalTest, testing::ValuesIn(refusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& row)
                         {
                             std::string name = row.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });
/** Upward zero crossings of the first channel in [from, from + count), a second's worth giving the frequency. */
int upwardCrossings(const Signal32& audio, int from, int count)
{
    int crossings = 0;
    const float* samples = audio.getReadPointer(0);
    for (int i = from + 1; i < from + count; ++i)
        crossings += samples[i - 1] < 0.0f && samples[i] >= 0.0f ? 1 : 0;
    return crossings;
}

float peakOf(const Signal32& audio, int from, int count)
{
    float peak = 0.0f;
    for (int i = from; i < from + count; ++i)
        peak = std::max(peak, std::abs(audio.getReadPointer(0)[i]));
    return peak;
}

struct Match
{
    int shift = 0;
    double difference = 1.0;
};

/** The shift of the decode (within maxShift either way) that best matches the reference's count frames from the
    place, and how far it is off there. */
Match bestMatch(const Signal32& decoded, const Signal32& reference, int from, int count, int maxShift)
{
    Match best;
    for (int shift = -maxShift; shift <= maxShift; ++shift)
    {
        if (from + shift < 0 || from + shift + count > decoded.getNumFrames())
            continue;
        double difference = 0.0;
        for (int c = 0; c < 2 && difference < best.difference; ++c)
            for (int i = 0; i < count && difference < best.difference; ++i)
                difference = std::max<double>(difference, std::abs(decoded.getReadPointer(c)[from + shift + i] -
                                                                   reference.getReadPointer(c)[from + i]));
        if (difference < best.difference)
            best = {shift, difference};
    }
    return best;
}

struct JoinCase
{
    const char* name;
    const char* extension;
    std::vector<std::string> encode;
};

std::ostream& operator<<(std::ostream& out, const JoinCase& c)
{
    return out << c.name;
}

const JoinCase joinCases[] = {
    {"mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
    {"adts", "aac", {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "adts"}},
};

class RawStreamJoinTest : public testing::TestWithParam<JoinCase>
{
};

// Regression: two files of different rates joined were refused at the join as damaged or cut off.
TEST_P(RawStreamJoinTest, AChangeOfRateImportsConvertedToTheOpeningRate)
{
    const JoinCase& c = GetParam();
    const std::string extension = std::string(".") + c.extension;
    const Bytes joined = ffmpegFile("first" + extension, 44100, c.encode, 6, 440) +
                         ffmpegFile("second" + extension, 48000, c.encode, 6, 1000);
    const Imported imported = import("joined" + extension, joined);
    ASSERT_TRUE(imported.opened);
    EXPECT_EQ(imported.error, "");
    const Signal32 reference = ffmpegDecode("joined-reference" + extension, joined);
    // Twelve seconds at the opening rate, as ffmpeg's decode converted to it has them (the MP3 parts' encoder delays
    // ffmpeg skips aside).
    EXPECT_EQ(imported.audio.getNumFrames(), imported.length);
    EXPECT_NEAR(imported.audio.getNumFrames(), reference.getNumFrames(), 2 * 1105);
    // The first part's tone and the second's, at their levels, and each sample for sample as ffmpeg converts it.
    EXPECT_EQ(upwardCrossings(imported.audio, 44100, 44100), 440);
    EXPECT_NEAR(upwardCrossings(imported.audio, 8 * 44100, 44100), 1000, 1);
    EXPECT_NEAR(peakOf(imported.audio, 8 * 44100, 44100), peakOf(reference, 8 * 44100, 44100), 0.01);
    for (const int from : {2 * 44100, 9 * 44100})
    {
        const Match match = bestMatch(imported.audio, reference, from, 4096, 2048);
        EXPECT_LE(match.difference, 2.0 / 32768) << "at " << from << ", shifted by " << match.shift;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RawStreamJoinTest, testing::ValuesIn(joinCases),
                         [](const testing::TestParamInfo<JoinCase>& row) { return std::string(row.param.name); });
} // namespace
} // namespace rawstreamimporttest
