// A file that goes to FFmpeg's demuxers or to libvorbis is read first by the worker MediaOpenCheck, so that what the
// libraries do with it cannot reach this process: files on which the libraries flood, loop or crash are refused
// naming the file and what happened, within the worker's bounds of memory and time; real files of each container
// import the same audio as when this process opens them itself.
#include "formats/MediaOpenCheck.h"
#include "core/Paths.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/MfDecoder.h"
#include "formats/OggVorbisDecoder.h"

#include "CodecTestSupport.h"
#include "DeepCodebooks.h"
#include "FfmpegFiles.h"
#include "FormatsTestSupport.h"
#include "HostileOgg.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mediaopenchecktest
{
namespace
{
using kelm::audio::Signal32;
using namespace kelm::test;
namespace openCheck = kelm::files::openCheck;
namespace hostile = kelm::test::hostileogg;

const std::string stoppedOnIt = "cannot be opened: the decoder stopped on it.";
const std::string tookTooLong = "cannot be opened: reading it took more than 5 seconds.";
const std::string neededTooMuch = "cannot be opened: reading it needed more than 512 MB.";

/** The fault the worker plants where its reading starts, for the test's length. */
struct PlantedFault : ScopedEnvironment
{
    explicit PlantedFault(const char* fault) : ScopedEnvironment("KELM_MEDIA_OPEN_CHECK_PLANT", fault) {}
};

/** The file opened through the format registry as the wizard's import and the media browser open it: the decoder,
    or nothing and what the user is told. */
std::shared_ptr<kelm::files::BaseAudioDecoder> openAsImported(const std::string& path, std::string& error)
{
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    return registry.createDecoderForFile(path, error);
}

/** A second of a stereo tone in the container of the extension, made by ffmpeg once a process. */
std::string toneFile(const std::string& extension)
{
    static std::map<std::string, std::string> made;
    if (const auto found = made.find(extension); found != made.end())
        return found->second;
    const std::string codec = extension == "m4a"   ? "aac"
                              : extension == "wma" ? "wmav2"
                              : extension == "ogg" ? "libvorbis"
                                                   : "libmp3lame";
    return made[extension] = makeWithFfmpeg("tone." + extension, {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-ac",
                                                                  "2", "-c:a", codec, "-b:a", "128k"});
}

// ------------------------------------------------------------------------------------------------------------
// Faults planted in the worker's reading: each is the file's refusal, whether the data has a path or not.

struct PlantedCase
{
    const char* name;
    const char* fault;
    const char* extension;
    bool withPath;
    std::string told;
};

class PlantedFaultTest : public testing::TestWithParam<PlantedCase>
{
};

TEST_P(PlantedFaultTest, IsTheFilesRefusalNamingItAndWhatHappened)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const PlantedCase& row = GetParam();
    const std::string path = toneFile(row.extension);
    const PlantedFault fault(row.fault);
    if (row.withPath)
    {
        std::string error;
        EXPECT_EQ(openAsImported(path, error), nullptr);
        EXPECT_EQ(error, "The file tone." + std::string(row.extension) + " " + row.told);
        return;
    }
    const auto stream = streamOf(readWholeFile(path));
    std::unique_ptr<kelm::files::BaseAudioDecoder> decoder;
    bool opened = false;
    if (std::string(row.extension) == "ogg")
    {
        auto ogg = std::make_unique<kelm::files::OggVorbisDecoder>();
        opened = ogg->openStream(stream);
        decoder = std::move(ogg);
    }
    else
    {
        auto media = std::make_unique<kelm::files::MfDecoder>();
        opened = media->openMediaStream(stream);
        decoder = std::move(media);
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(decoder->getLimitError(), "The audio data " + row.told);
}

const PlantedCase plantedCases[] = {
    {"crash_m4a", "crash", "m4a", true, stoppedOnIt},         {"crash_wma", "crash", "wma", true, stoppedOnIt},
    {"crash_ogg", "crash", "ogg", true, stoppedOnIt},         {"crash_m4a_stream", "crash", "m4a", false, stoppedOnIt},
    {"crash_ogg_stream", "crash", "ogg", false, stoppedOnIt}, {"endless_loop_m4a", "loop", "m4a", true, tookTooLong},
    {"flood_ogg", "flood", "ogg", true, neededTooMuch},
};

INSTANTIATE_TEST_SUITE_P(Faults, PlantedFaultTest, testing::ValuesIn(plantedCases),
                         [](const testing::TestParamInfo<PlantedCase>& row) { return std::string(row.param.name); });

// A raw MP3 is framed by our own walk and decoded without a demuxer: it does not go to the worker.
TEST(MediaOpenCheckTest, RawMp3IsNotReadByTheWorker)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const PlantedFault fault("crash");
    std::string error;
    EXPECT_NE(openAsImported(toneFile("mp3"), error), nullptr) << error;
}

// Without the worker beside the executable, such a file is refused, saying so; the decoders never open it
// themselves.
TEST(MediaOpenCheckTest, AMissingWorkerIsTheFilesRefusal)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string path = toneFile("ogg");
    openCheck::setWorkerPath(codecTempPath("no-such-folder/MediaOpenCheck"));
    std::string error;
    const auto decoder = openAsImported(path, error);
    openCheck::setWorkerPath({});
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(error, "The file tone.ogg cannot be opened: the program that reads it first, MediaOpenCheck, was not "
                     "found beside the application.");
}

// ------------------------------------------------------------------------------------------------------------
// Real files of each container: they go to the worker (a planted crash refuses them) and then import the audio this
// process decodes from them without it.

struct RealCase
{
    const char* name;
    std::function<std::string()> make;
};

class RealFileTest : public testing::TestWithParam<RealCase>
{
};

/** Every frame of the file, read as the import reads it, with the check on or off. */
Signal32 importedAudio(const std::string& path, bool checked)
{
    openCheck::setEnabled(checked);
    std::string error;
    const auto decoder = openAsImported(path, error);
    openCheck::setEnabled(true);
    EXPECT_NE(decoder, nullptr) << error;
    return decoder ? decodeAll(*decoder) : Signal32();
}

TEST_P(RealFileTest, GoesToTheWorkerAndImportsTheSameAudio)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string path = GetParam().make();
    {
        const PlantedFault fault("crash");
        std::string error;
        EXPECT_EQ(openAsImported(path, error), nullptr);
        EXPECT_EQ(error, "The file " + kelm::files::getFileName(path) + " " + stoppedOnIt);
    }
    const Signal32 direct = importedAudio(path, false);
    const Signal32 checked = importedAudio(path, true);
    EXPECT_GT(direct.getNumFrames(), 20000);
    EXPECT_TRUE(sameSamples(direct, checked));
}

std::string chapterFile()
{
    const std::string path = codecTempPath("chapters.txt");
    const std::string text = ";FFMETADATA1\ntitle=Tone\nartist=Someone\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n";
    writeWholeFile(path, Bytes(text.begin(), text.end()));
    return path;
}

/** The tone in the container with a cover picture, chapters and tags, as users' files have them. */
std::string withCoverAndChapters(const std::string& extension)
{
    const std::string picture =
        makeWithFfmpeg("cover.jpg", {"-f", "lavfi", "-i", "color=green:s=300x300", "-frames:v", "1"});
    return makeWithFfmpeg("real." + extension, {"-i",
                                                toneFile("m4a"),
                                                "-i",
                                                chapterFile(),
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
                                                "-c",
                                                "copy",
                                                "-disposition:v",
                                                "attached_pic"});
}

const RealCase realCases[] = {
    {"m4a_with_cover_and_chapters", [] { return withCoverAndChapters("m4a"); }},
    {"mp4_with_cover_and_chapters", [] { return withCoverAndChapters("mp4"); }},
    {"wma", [] { return toneFile("wma"); }},
    {"mpg_with_video",
     []
     {
         return makeWithFfmpeg("video.mpg",
                               {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1", "-f", "lavfi", "-i",
                                "sine=f=440:r=44100:d=1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"});
     }},
    {"ogg_of_three_links",
     []
     {
         Bytes chain;
         for (int link = 0; link < 3; ++link)
         {
             const std::string one =
                 makeWithFfmpeg("link" + std::to_string(link) + ".ogg",
                                {"-f", "lavfi", "-i", "sine=f=" + std::to_string(330 + 110 * link) + ":r=44100:d=1",
                                 "-ac", "2", "-c:a", "libvorbis", "-serial_offset", std::to_string(100 * (link + 1))});
             const Bytes bytes = readWholeFile(one);
             chain.insert(chain.end(), bytes.begin(), bytes.end());
         }
         const std::string path = codecTempPath("links.ogg");
         writeWholeFile(path, chain);
         return path;
     }},
};

INSTANTIATE_TEST_SUITE_P(Containers, RealFileTest, testing::ValuesIn(realCases),
                         [](const testing::TestParamInfo<RealCase>& row) { return std::string(row.param.name); });

// ------------------------------------------------------------------------------------------------------------
// Shapes the scans do not know, on which the libraries take gigabytes, minutes or the process: each at two sizes,
// opened in a child started afresh (a thread-safe death test), which must come back with the refusal.

struct HostileRow
{
    const char* name;
    const char* extension;
    std::function<Bytes()> build;
    /** Whether opening the whole file within the bounds is also right (the library may learn to read it cheaply). */
    bool mayOpen = false;
};

class HostileFileTest : public testing::TestWithParam<HostileRow>
{
};

TEST_P(HostileFileTest, IsRefusedWithinTheBoundsNamingTheFile)
{
    const HostileRow& row = GetParam();
    // The child finds the file the test made (its own temporary folder is another).
    const char* made = std::getenv("KELM_OPEN_CHECK_TEST_FILE");
    std::string path = made != nullptr ? made : "";
    if (path.empty() || !kelm::files::fileExists(path))
    {
        path = codecTempPath(std::string(row.name) + "." + row.extension);
        writeWholeFile(path, row.build());
    }
    const ScopedEnvironment given("KELM_OPEN_CHECK_TEST_FILE", path.c_str());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's own bound, far above the worker's, ends it should this process open the file itself.
    EXPECT_EXIT(
        {
            ::alarm(120);
            std::string error;
            const auto decoder = openAsImported(path, error);
            if (decoder)
                error = "opened " + std::to_string(decodeAll(*decoder, 65536, 1 << 20).getNumFrames()) + " frames";
            std::fputs(error.c_str(), stderr);
            std::_Exit(decoder && !row.mayOpen ? 1 : 0);
        },
        testing::ExitedWithCode(0),
        // Refused by the worker, or at once by a scan that has learnt the shape (in its own words).
        row.mayOpen ? "^(opened [0-9]+ frames|The file " + std::string(row.name) + "\\." + row.extension +
                          " (cannot be opened:|holds) .*)$"
                    : "^The file " + std::string(row.name) + "\\." + row.extension + " (cannot be opened:|holds) .*$");
}

std::string mpegProgramStreamWithHugeVideo(int videoStreams)
{
    static const std::string picture =
        makeWithFfmpeg("huge.h264", {"-f", "lavfi", "-i", "color=black:s=8192x4320:r=5:d=0.4", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-f", "h264"});
    std::vector<std::string> args = {"-f", "h264", "-r", "5", "-i", picture, "-f", "lavfi", "-i", "sine=d=1"};
    for (int i = 0; i < videoStreams; ++i)
        args.insert(args.end(), {"-map", "0:v"});
    args.insert(args.end(), {"-map", "1:a", "-c:v", "copy", "-c:a", "mp2", "-f", "mpeg"});
    return makeWithFfmpeg("huge-" + std::to_string(videoStreams) + ".mpg", args);
}

std::uint32_t sizeAt(const Bytes& bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

Bytes be32(std::uint32_t value)
{
    Bytes out;
    putBE32(out, value);
    return out;
}

Bytes boxOf(const std::string& type, const Bytes& payload)
{
    Bytes out;
    putBE32(out, static_cast<std::uint32_t>(8 + payload.size()));
    put(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

/** ffmpeg's M4A of the tone with its track given that many times, each with a sample sizes table claiming 89 million
    one-byte samples inside a track reference box (which the demuxer reads as the track's own table). The movie box
    follows the media data, so the chunk offsets stay true. */
Bytes claimInTrackReference(int tracks)
{
    const Bytes original = readWholeFile(toneFile("m4a"));
    std::size_t movie = 0;
    for (std::size_t at = 0; at + 8 <= original.size(); at += sizeAt(original, at))
    {
        movie = at;
        if (sizeAt(original, at) < 8)
            break;
    }
    EXPECT_EQ(std::string(original.begin() + static_cast<std::ptrdiff_t>(movie + 4),
                          original.begin() + static_cast<std::ptrdiff_t>(movie + 8)),
              "moov");
    Bytes children;
    for (std::size_t at = movie + 8; at + 8 <= original.size(); at += sizeAt(original, at))
    {
        const Bytes one(original.begin() + static_cast<std::ptrdiff_t>(at),
                        original.begin() + static_cast<std::ptrdiff_t>(at + sizeAt(original, at)));
        if (std::string(one.begin() + 4, one.begin() + 8) != "trak")
        {
            children.insert(children.end(), one.begin(), one.end());
            continue;
        }
        Bytes claim = be32(0);
        const Bytes fields = concat({be32(1), be32(89000000)});
        claim.insert(claim.end(), fields.begin(), fields.end());
        const Bytes track =
            boxOf("trak", concat({Bytes(one.begin() + 8, one.end()), boxOf("tref", boxOf("stsz", claim))}));
        for (int i = 0; i < tracks; ++i)
            children.insert(children.end(), track.begin(), track.end());
    }
    return concat(
        {Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(movie)), boxOf("moov", children)});
}

const HostileRow hostileRows[] = {
    {"m4a_claim_in_track_reference_8", "m4a", [] { return claimInTrackReference(8); }},
    {"m4a_claim_in_track_reference_32", "m4a", [] { return claimInTrackReference(32); }},
    {"ogg_deep_codebooks_64", "ogg", [] { return hostile::vorbisLink(1, hostile::deepCodebooksSetup(64)); }},
    {"ogg_deep_codebooks_160", "ogg", [] { return hostile::vorbisLink(1, hostile::deepCodebooksSetup(160)); }},
    {"ogg_deep_codebooks_4_links", "ogg", [] { return hostile::chain(4, hostile::deepCodebooksSetup(64)); }},
    {"program_stream_huge_video_2", "mpg", [] { return readWholeFile(mpegProgramStreamWithHugeVideo(2)); }, true},
    {"program_stream_huge_video_6", "mp3", [] { return readWholeFile(mpegProgramStreamWithHugeVideo(6)); }, true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, HostileFileTest, testing::ValuesIn(hostileRows),
                         [](const testing::TestParamInfo<HostileRow>& row) { return std::string(row.param.name); });
} // namespace
} // namespace mediaopenchecktest
