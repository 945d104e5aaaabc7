// Damaged files of the eight readable formats on the import road every import takes (the registry's decoder into
// ImportAudioTask), damaged the way users' files are: a download cut short, bytes changed by a failing disk, an
// empty file, a header that claims 2^31 frames. Each is refused at open, or its import aborts with a message that
// names the file (clip and undo list as they were), or it imports exactly the frames the file holds. Before,
// every compressed format reported a completed import padded with silence where its audio was lost.
#include "ClipTestSupport.h"
#include "EditingTestSupport.h"
#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/WaveEncoder.h"
#include "tests/formats/CodecTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>

namespace
{
using namespace kelm;
using namespace kelm::audio;
using Bytes = std::vector<std::uint8_t>;

constexpr double rate = 44100.0;
constexpr int sourceFrames = 4 * 44100;

struct Format
{
    const char* file;
    /** ffmpeg's arguments that make it from the WAV source; none for the WAV itself. */
    std::vector<std::string> encode;
};

const Format formats[] = {
    {"take.wav", {}},
    {"take.w64", {"-c:a", "pcm_s16le", "-f", "w64"}},
    {"take.aiff", {"-c:a", "pcm_s16be"}},
    {"take.flac", {"-c:a", "flac"}},
    {"take.ogg", {"-c:a", "libvorbis", "-q:a", "4"}},
    {"take.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
    // The index in front, as files made for downloads have it, so a cut file still opens.
    {"take.m4a", {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}},
    {"take.wma", {"-c:a", "wmav2", "-b:a", "128k"}},
};

std::size_t find(const Bytes& bytes, const char* text, std::size_t from = 0)
{
    const std::size_t n = std::strlen(text);
    for (std::size_t i = from; i + n <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, text, n) == 0)
            return i;
    return std::string::npos;
}

/** The file with its stated length raised to about 2^31 frames, where one header field states it; nothing for
    formats that state none. */
std::optional<Bytes> claimHugeLength(Bytes b, const std::string& file)
{
    const auto putLE = [&](std::size_t at, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    if (file.ends_with(".wav"))
        putLE(find(b, "data") + 4, 0xFFFFFFFCu, 4); // the most a RIFF size can state: 2^30 stereo frames
    else if (file.ends_with(".w64"))
        putLE(find(b, "data") + 16, (std::uint64_t{1} << 31) * 4 + 24, 8);
    else if (file.ends_with(".aiff"))
    {
        const std::size_t frames = find(b, "COMM") + 10;
        b[frames] = 0x80;
        b[frames + 1] = b[frames + 2] = b[frames + 3] = 0;
    }
    else if (file.ends_with(".flac"))
    {
        // STREAMINFO's 36-bit total: the low 4 bits of byte 21 of the stream, then bytes 22 to 25.
        const std::size_t at = find(b, "fLaC") + 8 + 13;
        b[at] = static_cast<std::uint8_t>(b[at] & 0xF0);
        b[at + 1] = 0x80;
        b[at + 2] = b[at + 3] = b[at + 4] = 0;
    }
    else
        return std::nullopt;
    return b;
}

Bytes flipInTheMiddle(Bytes b, int count)
{
    std::mt19937 random(static_cast<unsigned>(count) * 7919u);
    std::uniform_int_distribution<std::size_t> where(b.size() / 3, 2 * b.size() / 3);
    std::uniform_int_distribution<int> mask(1, 255);
    for (int i = 0; i < count; ++i)
        b[where(random)] ^= static_cast<std::uint8_t>(mask(random));
    return b;
}

struct Damage
{
    const char* name;
    std::function<std::optional<Bytes>(const Bytes&, const std::string&)> apply;
};

Bytes cut(const Bytes& b, double fraction)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(b.size()) * fraction));
}

const Damage damages[] = {
    {"whole", [](const Bytes& b, const std::string&) { return b; }},
    {"cut_at_10_percent", [](const Bytes& b, const std::string&) { return cut(b, 0.10); }},
    {"cut_at_50_percent", [](const Bytes& b, const std::string&) { return cut(b, 0.50); }},
    {"cut_at_99_percent", [](const Bytes& b, const std::string&) { return cut(b, 0.99); }},
    {"1_byte_flipped", [](const Bytes& b, const std::string&) { return flipInTheMiddle(b, 1); }},
    {"10_bytes_flipped", [](const Bytes& b, const std::string&) { return flipInTheMiddle(b, 10); }},
    {"100_bytes_flipped", [](const Bytes& b, const std::string&) { return flipInTheMiddle(b, 100); }},
    {"zero_bytes", [](const Bytes&, const std::string&) { return Bytes{}; }},
    {"claims_2_31_frames", [](const Bytes& b, const std::string& file) { return claimHugeLength(b, file); }},
};

/** Whether a file decodes to the frames it states, as a fresh decoder reads it through. */
struct Decoded
{
    std::int64_t frames = 0;
    std::string error;
};

Decoded decodeThrough(const std::string& path)
{
    files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    const auto decoder = registry.createDecoderForFile(path, error);
    if (decoder == nullptr)
        return {0, error};
    Signal32 block(decoder->getFormat().getNumChannels(), 65536);
    Decoded result;
    for (int got; (got = decoder->read(block)) > 0;)
        result.frames += got;
    result.error = decoder->getReadError();
    return result;
}

class DamagedImportTest : public testing::TestWithParam<std::tuple<int, int>>
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(test::describeMissingTools({"ffmpeg"}), "");
        folder = test::makeTestFolder("damaged-import-sources");
        const std::string wave = folder + "/take.wav";
        {
            files::WaveEncoder encoder;
            ASSERT_TRUE(encoder.openFile(wave, makeChannelLayout(2, rate)));
            ASSERT_EQ(encoder.write(test::makeGridSignal(2, sourceFrames, 16)), sourceFrames);
        }
        for (const Format& format : formats)
        {
            if (format.encode.empty())
                continue;
            std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", wave};
            args.insert(args.end(), format.encode.begin(), format.encode.end());
            args.insert(args.end(), {"-y", folder + "/" + format.file});
            ASSERT_TRUE(test::runTool(args).has_value()) << format.file;
        }
    }

    static inline std::string folder;
};

TEST_P(DamagedImportTest, AbortsNamingTheFileOrImportsExactlyWhatTheFileHolds)
{
    const Format& format = formats[std::get<0>(GetParam())];
    const Damage& damage = damages[std::get<1>(GetParam())];
    const std::string name = format.file;
    const auto bytes = damage.apply(test::readWholeFile(folder + "/" + name), name);
    if (!bytes)
        GTEST_SKIP() << "no header of this format states a length";
    const std::string caseFolder = test::makeTestFolder(std::string("damaged-") + damage.name);
    const std::string path = caseFolder + "/" + name;
    test::writeWholeFile(path, *bytes);

    files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    const auto decoder = registry.createDecoderForFile(path, error);
    if (decoder == nullptr)
    {
        EXPECT_NE(error, "") << "refused at open with a reason";
        EXPECT_NE(std::string(damage.name), "whole");
        return;
    }

    test::ScopedTemporaryFolder store(test::makeTestFolder(std::string("store-") + damage.name + name));
    auto clip = std::make_shared<AudioClip>();
    test::RecordingClipListener listener;
    clip->addListener(&listener);
    clip->startTask(std::make_shared<editing::ImportAudioTask>("Importing the audio file " + name, decoder,
                                                               types::Range<long long>(0, decoder->getLength()), clip,
                                                               0, nullptr));
    ASSERT_TRUE(listener.waitForEnds(1));
    test::drainWorker(*clip);
    clip->removeListener(&listener);
    const auto end = listener.getEvents().back();

    const std::string kind = end.kind;
    const Decoded through = decodeThrough(path);
    if (kind == "aborted")
    {
        EXPECT_NE(end.text.find(name), std::string::npos) << "the message names the file: " << end.text;
        EXPECT_EQ(clip->getLength(), 0);
        EXPECT_TRUE(clip->getUndoSteps().empty());
        EXPECT_NE(through.error, "") << "the decoder says why";
    }
    else
    {
        ASSERT_EQ(kind, "completed");
        // Exactly what the file holds: a fresh decoder reads that many frames through and reports nothing lost.
        EXPECT_EQ(through.error, "");
        EXPECT_EQ(clip->getLength(), through.frames);
        EXPECT_LE(clip->getLength(), sourceFrames + 2048);
    }

    const std::string damageName = damage.name;
    const bool lossless = name.ends_with(".flac");
    const bool pcm = name.ends_with(".wav") || name.ends_with(".w64") || name.ends_with(".aiff");
    if (damageName == "whole" || (pcm && damageName != "zero_bytes"))
    {
        // What imports today without damage imports unchanged: whole files, cut or overstated PCM files.
        EXPECT_EQ(kind, "completed") << end.text;
        if (damageName == "whole")
        {
            EXPECT_NEAR(static_cast<double>(clip->getLength()), sourceFrames, pcm || lossless ? 0.0 : 2048.0);
        }
        if (name.ends_with(".wav") && damageName.starts_with("cut"))
        {
            const auto dataBytes = static_cast<std::int64_t>(bytes->size() - find(*bytes, "data") - 8);
            EXPECT_EQ(clip->getLength(), dataBytes / 4);
        }
    }
    // Damage the formats' own checks find: a FLAC frame's check sum, an Ogg page's; the frame count a FLAC,
    // MP3 or MPEG-4 header states against a cut (a cut within the last packet of an MP3 or AAC file passes for
    // its legitimately short end).
    const bool found = (lossless && damageName != "whole") ||
                       (name.ends_with(".ogg") && damageName.ends_with("flipped")) ||
                       ((name.ends_with(".mp3") || name.ends_with(".m4a")) &&
                        (damageName == "cut_at_10_percent" || damageName == "cut_at_50_percent"));
    if (found)
    {
        EXPECT_EQ(kind, "aborted") << "imported " << clip->getLength() << " frames";
    }
    // The one exception: the last 1 % of this MP3 is its last frame and a half, the encoder's padding but for
    // fewer real frames than one packet holds, which an MP3's end may legitimately fall short by.
    if (name.ends_with(".mp3") && damageName == "cut_at_99_percent")
    {
        EXPECT_EQ(kind, "completed") << end.text;
        EXPECT_GT(clip->getLength(), sourceFrames - 1152);
    }
}

INSTANTIATE_TEST_SUITE_P(FormatsAndDamages, DamagedImportTest,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(formats))),
                                          testing::Range(0, static_cast<int>(std::size(damages)))),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& row)
                         {
                             std::string file = formats[std::get<0>(row.param)].file;
                             return file.substr(file.find('.') + 1) + "_" + damages[std::get<1>(row.param)].name;
                         });
} // namespace
