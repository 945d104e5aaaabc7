// MPEG-4 and ASF files whose headers ask FFmpeg for work beyond what their bytes hold (metadata items by the
// thousand, tracks claiming samples the file has no room for, hundreds of tracks) are refused before the demuxer
// reads them, with the scan's work linear in the file's size; pictures and further tracks are not decoded to open
// a file; and real files with covers, chapters and tags import the same audio as without them.
#include "formats/ContainerScan.h"
#include "formats/FfmpegStreams.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/MfDecoder.h"

#include "CodecTestSupport.h"
#include "FfmpegFiles.h"
#include "FormatsTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace containerscantest
{
namespace
{
using kelm::audio::Signal32;
using kelm::files::MfDecoder;
using namespace kelm::test;
namespace containers = kelm::files::containers;
namespace ffmpeg = kelm::files::ffmpeg;

// ------------------------------------------------------------------------------------------------------------
// MPEG-4 boxes as a tree, so a file ffmpeg made can be grown in its movie box (written after the media data, so
// the chunk offsets stay true).

struct Box
{
    std::string type;
    Bytes payload;
    std::vector<Box> children;
    bool container = false;
};

bool isContainer(const std::string& type)
{
    for (const char* known : {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts", "dinf"})
        if (type == known)
            return true;
    return false;
}

std::uint32_t bigEndian32(const Bytes& bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

std::vector<Box> parseBoxes(const Bytes& bytes, std::size_t begin, std::size_t end)
{
    std::vector<Box> boxes;
    for (std::size_t at = begin; at + 8 <= end;)
    {
        const std::size_t size = bigEndian32(bytes, at);
        if (size < 8 || at + size > end)
            break;
        Box box{std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                {},
                {},
                false};
        box.container = isContainer(box.type);
        if (box.container)
            box.children = parseBoxes(bytes, at + 8, at + size);
        else
            box.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        boxes.push_back(std::move(box));
        at += size;
    }
    return boxes;
}

Bytes boxBytes(const std::string& type, const Bytes& payload)
{
    Bytes out;
    putBE32(out, static_cast<std::uint32_t>(8 + payload.size()));
    put(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes serialise(const std::vector<Box>& boxes);

Bytes serialise(const Box& box)
{
    return boxBytes(box.type, box.container ? serialise(box.children) : box.payload);
}

Bytes serialise(const std::vector<Box>& boxes)
{
    Bytes out;
    for (const auto& box : boxes)
    {
        const Bytes one = serialise(box);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

Box* child(Box& parent, const std::string& type)
{
    for (auto& box : parent.children)
        if (box.type == type)
            return &box;
    return nullptr;
}

Box leaf(const std::string& type, const Bytes& payload)
{
    return {type, payload, {}, false};
}

Bytes be32(std::uint32_t value)
{
    Bytes out;
    putBE32(out, value);
    return out;
}

/** A full box's payload: version 0, no flags, then the fields. */
Bytes full(std::initializer_list<Bytes> fields)
{
    Bytes out = be32(0);
    for (const auto& field : fields)
        out.insert(out.end(), field.begin(), field.end());
    return out;
}

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

/** Half a second of a stereo tone in the container of the extension, made by ffmpeg once. */
std::string toneFile(const std::string& extension)
{
    static std::map<std::string, std::string> made;
    if (const auto found = made.find(extension); found != made.end())
        return found->second;
    const std::string codec = extension == "m4a" ? "aac" : extension == "wma" ? "wmav2" : "libmp3lame";
    return made[extension] = makeWithFfmpeg("tone." + extension, {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=0.5",
                                                                  "-ac", "2", "-c:a", codec, "-b:a", "128k"});
}

/** ffmpeg's M4A of the tone with its movie box grown by the function (the movie box follows the media data). */
Bytes grownM4a(const std::function<void(Box& movie)>& grow)
{
    const Bytes original = readWholeFile(toneFile("m4a"));
    std::vector<Box> top = parseBoxes(original, 0, original.size());
    EXPECT_FALSE(top.empty());
    EXPECT_EQ(top.back().type, "moov") << "the movie box after the media data";
    grow(top.back());
    return serialise(top);
}

/** N iTunes "----" items of distinct names in a user data box of their own. */
Bytes customItems(int count)
{
    return grownM4a(
        [count](Box& movie)
        {
            Bytes items;
            for (int i = 0; i < count; ++i)
            {
                const Bytes item =
                    boxBytes("----", concat({boxBytes("mean", full({textBytes("com.apple.iTunes")})),
                                             boxBytes("name", full({textBytes("key" + std::to_string(i))})),
                                             boxBytes("data", concat({be32(1), be32(0), textBytes("value")}))}));
                items.insert(items.end(), item.begin(), item.end());
            }
            const Bytes handler = boxBytes("hdlr", full({be32(0), textBytes("mdir"), textBytes("appl"), Bytes(9, 0)}));
            const Bytes meta = full({handler, boxBytes("ilst", items)});
            movie.children.push_back({"udta", {}, {leaf("meta", meta)}, true});
        });
}

/** The audio track copied that many times after the first. */
Bytes trackCopies(int copies)
{
    return grownM4a(
        [copies](Box& movie)
        {
            const Box track = *child(movie, "trak");
            for (int i = 0; i < copies; ++i)
                movie.children.push_back(track);
        });
}

/** That many copies of the audio track whose sample sizes table claims four million samples of one byte each (a
    hundred times what the file could hold). */
Bytes tracksClaimingSamples(int tracks)
{
    return grownM4a(
        [tracks](Box& movie)
        {
            Box track = *child(movie, "trak");
            Box* table = child(*child(*child(*child(track, "mdia"), "minf"), "stbl"), "stsz");
            table->payload = full({be32(1), be32(4000000)});
            for (int i = 0; i < tracks; ++i)
                movie.children.push_back(track);
        });
}

/** ffmpeg's WMA of the tone with that many tags of distinct names (its extended content descriptors). */
Bytes wmaDescriptors(int count)
{
    std::vector<std::string> args = {"-i", toneFile("wma")};
    for (int i = 0; i < count; ++i)
        args.insert(args.end(), {"-metadata", "key" + std::to_string(i) + "=value"});
    args.insert(args.end(), {"-c", "copy"});
    return readWholeFile(makeWithFfmpeg("descriptors.wma", args));
}

containers::Scan scanBytes(const Bytes& bytes)
{
    return containers::scanContainer(static_cast<std::int64_t>(bytes.size()),
                                     [&bytes](std::int64_t at, std::uint8_t* into, std::size_t count)
                                     {
                                         std::copy_n(bytes.begin() + at, count, into);
                                         return true;
                                     });
}

// ------------------------------------------------------------------------------------------------------------

struct HostileShape
{
    const char* name;
    const char* extension;
    std::function<Bytes(int)> make;
    int smaller;
    int larger;
    /** The refusal, after "The file <name> ". */
    const char* words;
    /** What the scan counted of the shape, to show the case happened. */
    std::function<std::int64_t(const containers::Scan&)> counted;
    std::int64_t countedAtLeast;
};

void PrintTo(const HostileShape& shape, std::ostream* out)
{
    *out << shape.name;
}

class ContainerRefusalTest : public testing::TestWithParam<HostileShape>
{
};

// Each shape cost FFmpeg work or memory beyond its bytes (quadratic metadata, an index entry per claimed sample, a
// decoder per track): at two sizes it is refused before the demuxer reads it, naming the file and what it holds too
// much of, and the format registry refuses it too; the scan visits each box and entry a bounded number of times.
TEST_P(ContainerRefusalTest, IsRefusedByAScanLinearInItsSize)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const HostileShape& shape = GetParam();
    std::vector<double> workPerByte;
    for (const int size : {shape.smaller, shape.larger})
    {
        SCOPED_TRACE(std::to_string(size));
        const Bytes file = shape.make(size);
        const std::string name = std::string("hostile-") + std::to_string(size) + "." + shape.extension;
        writeWholeFile(codecTempPath(name), file);

        const containers::Scan scan = scanBytes(file);
        EXPECT_GE(shape.counted(scan), shape.countedAtLeast) << "the shape holds what it should";
        const auto bytes = static_cast<std::int64_t>(file.size());
        EXPECT_LE(scan.work.bytesRead, 2 * bytes + (1 << 16));
        EXPECT_LE(scan.work.boxes + scan.work.entries, bytes / 4);
        workPerByte.push_back(static_cast<double>(scan.work.boxes + scan.work.entries) / static_cast<double>(bytes));

        MfDecoder decoder;
        EXPECT_FALSE(decoder.openFile(codecTempPath(name)));
        EXPECT_EQ(decoder.getOpenError(), "The file " + name + " " + shape.words);
        MfDecoder onStream;
        EXPECT_FALSE(onStream.openMediaStream(streamOf(file)));
        EXPECT_EQ(onStream.getOpenError(), std::string("The audio data ") + shape.words);

        kelm::files::MediaFormatRegistry registry;
        registry.registerDefaultFormats();
        std::string error;
        EXPECT_EQ(registry.createDecoderForFile(codecTempPath(name), error), nullptr);
        EXPECT_EQ(error, "The file " + name + " " + shape.words);
    }
    // The scan stops at the bound, so the larger file takes no more work per byte than the smaller.
    ASSERT_EQ(workPerByte.size(), 2u);
    EXPECT_LE(workPerByte[1], workPerByte[0] * 1.5 + 0.01);
}

const HostileShape hostileShapes[] = {
    {"itunes_items", "m4a", customItems, 1500, 6000, "holds more than 1024 metadata items.",
     [](const containers::Scan& s) { return s.metadataItems; }, 1025},
    {"wma_descriptors", "wma", wmaDescriptors, 1500, 3000, "holds more than 1024 metadata items.",
     [](const containers::Scan& s) { return s.metadataItems; }, 1025},
    {"tracks_claiming_samples", "m4a", tracksClaimingSamples, 1, 8, "lists more samples than it has bytes for.",
     [](const containers::Scan& s) { return s.claimedSamples; }, 4000000},
    {"track_copies", "m4a", trackCopies, 100, 400, "holds more than 64 tracks.",
     [](const containers::Scan& s) { return s.tracks; }, 65},
    {"chunk_table_beyond_its_box", "m4a",
     [](int claimed)
     {
         return grownM4a(
             [claimed](Box& movie)
             {
                 Box track = *child(movie, "trak");
                 child(*child(*child(*child(track, "mdia"), "minf"), "stbl"), "stco")->payload =
                     full({be32(static_cast<std::uint32_t>(claimed)), be32(8)});
                 movie.children.push_back(track);
             });
     },
     1 << 20, 1 << 28, "has a table that lists more entries than it holds.",
     [](const containers::Scan& s) { return s.tracks; }, 2},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ContainerRefusalTest, testing::ValuesIn(hostileShapes),
                         [](const testing::TestParamInfo<HostileShape>& row) { return std::string(row.param.name); });

// ------------------------------------------------------------------------------------------------------------

Signal32 decodeFile(const std::string& path)
{
    MfDecoder decoder;
    EXPECT_TRUE(decoder.openFile(path)) << path << ": " << decoder.getOpenError();
    return decodeAll(decoder);
}

struct ProbedShape
{
    const char* name;
    const char* extension;
    /** The file made from the plain tone with that many pictures or further tracks. */
    std::function<std::string(const std::string& tone, int count)> make;
};

void PrintTo(const ProbedShape& shape, std::ostream* out)
{
    *out << shape.name;
}

class ProbeTest : public testing::TestWithParam<ProbedShape>
{
};

std::string withPictures(const std::string& tone, int count, const std::string& extension)
{
    const std::string picture =
        makeWithFfmpeg("cover.png", {"-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1"});
    std::vector<std::string> args = {"-i", tone};
    for (int i = 0; i < count; ++i)
        args.insert(args.end(), {"-i", picture});
    args.insert(args.end(), {"-map", "0"});
    for (int i = 0; i < count; ++i)
        args.insert(args.end(), {"-map", std::to_string(i + 1)});
    args.insert(args.end(), {"-c", "copy", "-disposition:v", "attached_pic"});
    return makeWithFfmpeg("pictures-" + std::to_string(count) + "." + extension, args);
}

// Opening decoded every attached picture whole to learn its pixel format (an 8192 x 8192 PNG cover took 270 MB)
// and opened a decoder for every track: only the audio stream the decoder reads is decoded to open the file, which
// imports the same audio as the file without the rest.
TEST_P(ProbeTest, OnlyTheAudioStreamIsDecodedToOpenAFile)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const ProbedShape& shape = GetParam();
    const std::string tone = toneFile(shape.extension);
    const Signal32 plain = decodeFile(tone);
    ASSERT_GT(plain.getNumFrames(), 10000);
    for (const int count : {1, 4})
    {
        SCOPED_TRACE(std::to_string(count));
        const std::string path = shape.make(tone, count);
        const ffmpeg::ProbeWork before = ffmpeg::probeWork();
        const Signal32 decoded = decodeFile(path);
        const ffmpeg::ProbeWork after = ffmpeg::probeWork();
        EXPECT_EQ(after.picturesDecoded - before.picturesDecoded, 0);
        EXPECT_LE(after.streamsDecoded - before.streamsDecoded, 1);
        EXPECT_EQ(decoded.getNumFrames(), plain.getNumFrames());
        EXPECT_TRUE(sameSamples(plain, decoded));
    }
}

const ProbedShape probedShapes[] = {
    {"m4a_covers", "m4a", [](const std::string& tone, int count) { return withPictures(tone, count, "m4a"); }},
    {"mp3_pictures", "mp3", [](const std::string& tone, int count) { return withPictures(tone, count, "mp3"); }},
    {"wma_pictures", "wma", [](const std::string& tone, int count) { return withPictures(tone, count, "wma"); }},
    {"m4a_track_copies", "m4a",
     [](const std::string&, int count)
     {
         const std::string path = codecTempPath("copies-" + std::to_string(count) + ".m4a");
         writeWholeFile(path, trackCopies(count * 4));
         return path;
     }},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ProbeTest, testing::ValuesIn(probedShapes),
                         [](const testing::TestParamInfo<ProbedShape>& row) { return std::string(row.param.name); });

// ------------------------------------------------------------------------------------------------------------

// Files as users have them, with a cover, chapters and tags, pass the scan and import the audio of the plain file.
TEST(ContainerScanTest, RealFilesWithCoversChaptersAndTagsImportTheirAudio)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string chapters = codecTempPath("chapters.txt");
    const std::string text = ";FFMETADATA1\ntitle=Tone\nartist=Someone\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=250\ntitle=One\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=250\nEND=500\ntitle=Two\n";
    writeWholeFile(chapters, Bytes(text.begin(), text.end()));
    const std::string picture =
        makeWithFfmpeg("real-cover.jpg", {"-f", "lavfi", "-i", "color=green:s=300x300", "-frames:v", "1"});
    struct Row
    {
        const char* extension;
        containers::Kind kind;
    };
    for (const Row row :
         {Row{"m4a", containers::Kind::mpeg4}, Row{"wma", containers::Kind::asf}, Row{"mp3", containers::Kind::other}})
    {
        SCOPED_TRACE(row.extension);
        const std::string tone = toneFile(row.extension);
        const std::string path = makeWithFfmpeg(std::string("real.") + row.extension, {"-i",
                                                                                       tone,
                                                                                       "-i",
                                                                                       chapters,
                                                                                       "-i",
                                                                                       picture,
                                                                                       "-map",
                                                                                       "0",
                                                                                       "-map",
                                                                                       "2",
                                                                                       "-map_metadata",
                                                                                       "1",
                                                                                       "-map_chapters",
                                                                                       "1",
                                                                                       "-metadata",
                                                                                       "album=Album",
                                                                                       "-metadata",
                                                                                       "comment=A comment",
                                                                                       "-c",
                                                                                       "copy",
                                                                                       "-disposition:v",
                                                                                       "attached_pic"});
        const containers::Scan scan = scanBytes(readWholeFile(path));
        EXPECT_EQ(scan.kind, row.kind);
        EXPECT_EQ(scan.excess, containers::Excess::none);
        const Signal32 plain = decodeFile(tone);
        const Signal32 decoded = decodeFile(path);
        EXPECT_EQ(decoded.getNumFrames(), plain.getNumFrames());
        EXPECT_TRUE(sameSamples(plain, decoded));
    }
}
// A film's sample tables state their entry count after version and flags like every other table: the key-frame
// table of a video with one key frame was read one word late and refused as listing more entries than it holds.
TEST(ContainerScanTest, AVideoBesideTheAudioPassesTheScanAndImportsTheAudio)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string tone = toneFile("m4a");
    struct Row
    {
        const char* name;
        const char* groupOfPictures;
    };
    // One key frame (a one-entry key-frame table), then a key frame every 5 pictures; B-frames give a composition
    // offset table in both.
    for (const Row row : {Row{"one-key-frame", "1000"}, Row{"key-frames", "5"}})
    {
        SCOPED_TRACE(row.name);
        const std::string path =
            makeWithFfmpeg(std::string("film-") + row.name + ".mp4",
                           {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=0.5", "-i", tone, "-map", "0:v", "-map",
                            "1:a", "-c:v", "mpeg4", "-bf", "2", "-g", row.groupOfPictures, "-c:a", "copy"});
        const containers::Scan scan = scanBytes(readWholeFile(path));
        EXPECT_EQ(scan.kind, containers::Kind::mpeg4);
        EXPECT_EQ(scan.excess, containers::Excess::none);
        const Signal32 plain = decodeFile(tone);
        const Signal32 decoded = decodeFile(path);
        EXPECT_EQ(decoded.getNumFrames(), plain.getNumFrames());
        EXPECT_TRUE(sameSamples(plain, decoded));
    }
}
} // namespace
} // namespace containerscantest
