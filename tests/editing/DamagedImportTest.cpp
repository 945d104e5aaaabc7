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

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>

namespace damagedimporttest
{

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
    // Raw ADTS: no container states a length, and the frame headers are all there is to find one's place by.
    // Without noise substitution, whose random values differ once a frame is lost, so that the audio after
    // damage can be compared sample for sample.
    {"take.aac", {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "adts"}},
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

/** The damaged bytes lie between these fractions of the file. */
constexpr double flippedFrom = 0.45;
constexpr double flippedTo = 0.55;

Bytes flipInTheMiddle(Bytes b, int count)
{
    std::mt19937 random(static_cast<unsigned>(count) * 7919u);
    std::uniform_int_distribution<std::size_t> where(
        static_cast<std::size_t>(static_cast<double>(b.size()) * flippedFrom),
        static_cast<std::size_t>(static_cast<double>(b.size()) * flippedTo));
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

/** The fraction of the file a cut keeps; 0 for damage of another kind. */
double cutFraction(const std::string& damage)
{
    return damage == "cut_at_10_percent"   ? 0.10
           : damage == "cut_at_50_percent" ? 0.50
           : damage == "cut_at_99_percent" ? 0.99
                                           : 0.0;
}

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

/** A decoder of the file from the registry, as the import opens it; null when it refuses the file. */
std::shared_ptr<files::BaseAudioDecoder> openThroughTheRegistry(const std::string& path)
{
    files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    return registry.createDecoderForFile(path, error);
}

/** The undamaged file as a fresh decoder reads it through, and the length it states at open. */
struct Intact
{
    Signal32 audio;
    std::int64_t statedLength = 0;
};

const Intact& intactDecode(const std::string& path)
{
    static std::map<std::string, Intact> decoded;
    auto& entry = decoded[path];
    if (entry.audio.getNumFrames() == 0)
    {
        const auto decoder = openThroughTheRegistry(path);
        EXPECT_NE(decoder, nullptr) << path;
        if (decoder)
        {
            entry.statedLength = decoder->getLength();
            entry.audio = test::decodeAll(*decoder);
            EXPECT_EQ(decoder->getReadError(), "") << path;
        }
    }
    return entry;
}

/** The time of the first "m:ss.cc" in the text, in seconds; -1 when it names none. */
double firstTimeIn(const std::string& text)
{
    for (std::size_t at = 0; at + 7 <= text.size(); ++at)
    {
        unsigned minutes = 0, seconds = 0, hundredths = 0;
        char tail = 0;
        if (std::isdigit(static_cast<unsigned char>(text[at])) &&
            std::sscanf(text.c_str() + at, "%u:%2u.%2u%c", &minutes, &seconds, &hundredths, &tail) >= 3 &&
            text[at + 1] == ':')
            return minutes * 60.0 + seconds + hundredths / 100.0;
    }
    return -1.0;
}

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
    const std::int64_t openedLength = decoder->getLength();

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
    const std::string damageName = damage.name;
    const Intact& intact = intactDecode(folder + "/" + name);
    const double intactSeconds = static_cast<double>(intact.audio.getNumFrames()) / rate;
    const bool newRow = name.ends_with(".wma") || name.ends_with(".aac");
    if (kind == "aborted")
    {
        EXPECT_NE(end.text.find(name), std::string::npos) << "the message names the file: " << end.text;
        EXPECT_EQ(clip->getLength(), 0);
        EXPECT_TRUE(clip->getUndoSteps().empty());
        EXPECT_NE(through.error, "") << "the decoder says why";
        // And the place: where the kept bytes end, or in the damaged stretch (a little before it where a lost
        // packet's audio began there or the cut packet is passed over whole).
        const double fraction = cutFraction(damageName);
        const double from = fraction > 0.0 ? fraction : flippedFrom;
        const double to = fraction > 0.0 ? fraction : flippedTo;
        if (newRow && (fraction > 0.0 || damageName.ends_with("flipped")))
        {
            const double at = firstTimeIn(end.text);
            EXPECT_GE(at, from * intactSeconds - 0.3) << end.text;
            EXPECT_LE(at, to * intactSeconds + 0.05) << end.text;
        }
    }
    else
    {
        ASSERT_EQ(kind, "completed");
        // Exactly what the file holds: a fresh decoder reads that many frames through and reports nothing lost.
        EXPECT_EQ(through.error, "");
        EXPECT_EQ(clip->getLength(), through.frames);
        EXPECT_LE(clip->getLength(), sourceFrames + 2048);
        // And it is the audio of the undamaged file over its length, sample for sample, where no byte of it
        // changed (a changed byte that no check of the format can find decodes as what the file now holds).
        if (!damageName.ends_with("flipped"))
        {
            const Signal32 imported = test::readWholeClip(*clip);
            ASSERT_LE(imported.getNumFrames(), intact.audio.getNumFrames());
            EXPECT_TRUE(test::sameSamples(intact.audio.getRegion(0, imported.getNumFrames()), imported));
        }
    }
    if (newRow)
    {
        // Regression: a cut WMA file opened with a length its demuxer estimated (the header's, ignored for the
        // file's size) and a cut ADTS file with one estimated from the bit rate.
        if (damageName.ends_with("flipped") || name.ends_with(".wma"))
        {
            EXPECT_EQ(openedLength, intact.statedLength);
        }
        if (damageName.starts_with("cut"))
        {
            EXPECT_EQ(kind, "aborted") << "imported " << clip->getLength() << " frames";
        }
        // A cut ADTS file names no total: it states none.
        if (name.ends_with(".aac") && damageName.starts_with("cut"))
        {
            EXPECT_NE(end.text.find("breaks off after"), std::string::npos) << end.text;
        }
    }
    if (newRow && damageName.ends_with("flipped"))
    {
        // Read directly, the audio around the damage is the undamaged decode's at shift 0, sample for sample:
        // before it, and after it (the last third) at its own time.
        const auto direct = openThroughTheRegistry(path);
        ASSERT_NE(direct, nullptr);
        const Signal32 all = test::decodeAll(*direct);
        ASSERT_EQ(all.getNumFrames(), intact.audio.getNumFrames()) << direct->getReadError();
        const int before = static_cast<int>(all.getNumFrames() * (flippedFrom - 0.05));
        EXPECT_TRUE(test::sameSamples(intact.audio.getRegion(0, before), all.getRegion(0, before)));
        const int from = all.getNumFrames() * 2 / 3;
        const int count = all.getNumFrames() - from;
        EXPECT_TRUE(test::sameSamples(intact.audio.getRegion(from, count), all.getRegion(from, count)));
        if (kind == "completed")
        {
            // A change no check found: the import is what the file holds, as read directly.
            EXPECT_TRUE(test::sameSamples(all, test::readWholeClip(*clip)));
        }
    }
    if (newRow && damageName.starts_with("cut"))
    {
        // Read directly, what a cut file gives before it reports the cut is the undamaged decode's audio: no
        // payload the cut left partial, no decoder drain at the cut.
        const auto direct = openThroughTheRegistry(path);
        ASSERT_NE(direct, nullptr);
        const Signal32 all = test::decodeAll(*direct);
        EXPECT_NE(direct->getReadError(), "");
        ASSERT_LE(all.getNumFrames(), intact.audio.getNumFrames());
        EXPECT_TRUE(test::sameSamples(all, intact.audio.getRegion(0, all.getNumFrames())));
    }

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
} // namespace damagedimporttest
