// Damaged files of the eight readable formats on the import road every import takes (the registry's decoder into
// ImportAudioTask), damaged the way users' files are: a download cut short, bytes changed by a failing disk, an
// empty file, a header that claims 2^31 frames. Each is refused at open, or its import aborts with a message that
// names the file (clip and undo list as they were), or it imports exactly the frames the file holds. Before,
// every compressed format reported a completed import padded with silence where its audio was lost.
#include "ClipTestSupport.h"
#include "EditingTestSupport.h"
#include "ImportRefusalSupport.h"
#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "formats/AudioFrameHeaders.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/WaveEncoder.h"
#include "tests/formats/CodecTestSupport.h"
#include "tests/formats/TagBytes.h"
#include "tests/support/AllocationCounter.h"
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
using namespace kelm::test::tagbytes;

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
            const auto times = test::timesIn(end.text);
            const double at = times.empty() ? -1.0 : times.front();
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
        // A cut WMA file is refused against the length its header states; ADTS states none, and a stream that ends
        // inside its last frame imports to its end, as ffmpeg decodes it.
        if (damageName.starts_with("cut"))
        {
            EXPECT_EQ(kind, name.ends_with(".aac") ? "completed" : "aborted")
                << "imported " << clip->getLength() << " frames";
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
        // Read directly, what a cut file gives before it reports the cut (a WMA file; an ADTS file reports none) is
        // the undamaged decode's audio: no payload the cut left partial, no decoder drain at the cut.
        const auto direct = openThroughTheRegistry(path);
        ASSERT_NE(direct, nullptr);
        const Signal32 all = test::decodeAll(*direct);
        EXPECT_EQ(direct->getReadError() != "", !name.ends_with(".aac")) << direct->getReadError();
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
/** How an import through the task ended, and the clip it left. */
struct Imported
{
    std::string kind;
    std::string text;
    std::shared_ptr<AudioClip> clip;
    /** The length the decoder stated at open, which an import through a format conversion takes as it stands. */
    std::int64_t openedLength = 0;
};

Imported importThroughTheTask(const std::string& path, const std::string& name)
{
    const auto decoder = openThroughTheRegistry(path);
    if (decoder == nullptr)
        return {"refused", "", nullptr};
    const std::int64_t openedLength = decoder->getLength();
    test::ScopedTemporaryFolder store(test::makeTestFolder("store-tail-" + name));
    auto clip = std::make_shared<AudioClip>();
    test::RecordingClipListener listener;
    clip->addListener(&listener);
    clip->startTask(std::make_shared<editing::ImportAudioTask>("Importing the audio file " + name, decoder,
                                                               types::Range<long long>(0, decoder->getLength()), clip,
                                                               0, nullptr));
    EXPECT_TRUE(listener.waitForEnds(1));
    test::drainWorker(*clip);
    clip->removeListener(&listener);
    const auto end = listener.getEvents().back();
    return {end.kind, end.text, clip, openedLength};
}

/** An ID3v2.4 tag with a title frame and the footer that a tag at a file's end carries. */
Bytes id3v2WithFooter()
{
    const Bytes frame = text("TIT2") + synchsafe(5) + Bytes{0, 0, 3} + text("Take");
    const Bytes flagsAndSize = Bytes{4, 0, 0x10} + synchsafe(static_cast<std::uint32_t>(frame.size()));
    return text("ID3") + flagsAndSize + frame + text("3DI") + flagsAndSize;
}

/** An APE tag with one item of that many bytes and its footer, and its header where the tag has one (a tag
    without one is found only by its footer at the file's end). */
Bytes apeTag(std::size_t valueBytes, bool header)
{
    const Bytes item = littleEndian32(static_cast<std::uint32_t>(valueBytes)) + littleEndian32(0) + text("Comment") +
                       Bytes{0} + Bytes(valueBytes, 'a');
    const auto size = static_cast<std::uint32_t>(item.size() + 32);
    const auto frame = [&](std::uint32_t flags)
    {
        return text("APETAGEX") + littleEndian32(2000) + littleEndian32(size) + littleEndian32(1) +
               littleEndian32(flags) + Bytes(8, 0);
    };
    return header ? frame(0xA0000000u) + item + frame(0x80000000u) : item + frame(0);
}

Bytes id3v1()
{
    return text("TAG") + text("Take") + Bytes(121, 0);
}

/** A Lyrics3 v2 tag, which stands before an ID3v1 tag. */
Bytes lyrics3()
{
    const Bytes body = text("LYRICSBEGIN") + text("IND00002") + text("10") + text("LYR00004") + text("Take");
    char size[8];
    std::snprintf(size, sizeof(size), "%06zu", body.size());
    return body + text(size) + text("LYRICS200") + id3v1();
}

/** Where each frame of a raw stream starts (after an ID3v2 tag at the start), by its header's size. */
std::vector<std::size_t> frameStarts(const Bytes& b, files::frames::Syntax syntax)
{
    std::size_t at = 0;
    if (b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0)
        at = 10 + ((std::size_t{b[6]} << 21) | (std::size_t{b[7]} << 14) | (std::size_t{b[8]} << 7) | b[9]);
    std::vector<std::size_t> starts;
    for (; at + files::frames::headerBytes <= b.size();)
    {
        const auto header = files::frames::parseHeader(syntax, b.data() + at);
        if (!header)
            break;
        starts.push_back(at);
        at += static_cast<std::size_t>(header->bytes);
    }
    return starts;
}

/** The file with these bytes put between the frame that starts half way through its frames and the one before. */
Bytes insertAtTheMiddleFrame(const Bytes& b, const std::vector<std::size_t>& frames, const Bytes& inserted)
{
    const auto middle = static_cast<std::ptrdiff_t>(frames[frames.size() / 2]);
    Bytes changed(b.begin(), b.begin() + middle);
    changed.insert(changed.end(), inserted.begin(), inserted.end());
    changed.insert(changed.end(), b.begin() + middle, b.end());
    return changed;
}

/** The bytes from the frame half way through the file's frames to the end, and the footer put after them. */
std::size_t bytesFromTheMiddleFrame(const Bytes& b, const std::vector<std::size_t>& frames)
{
    return b.size() - frames[frames.size() / 2];
}

struct Tail
{
    const char* name;
    /** The changed file, from the intact one and where its frames start. */
    std::function<Bytes(const Bytes&, const std::vector<std::size_t>&)> apply;
    /** The file holds all of the intact file's audio; otherwise it is damaged and refused, or cut short. */
    bool whole;
    /** Where a refusal places the end of the audio, as a fraction of the intact file's length. */
    double refusedAt = 0.5;
    /** The one stream the row applies to (by extension), or all. */
    const char* onlyFor = "";
    /** The stream ends inside a frame (and states no length): it imports the frames up to there, as ffmpeg decodes
        them. */
    bool cutShort = false;
    /** The stream ends inside the middle frame followed by zeros: refused when they are more than the 64 KiB that may
        follow the last frame (padding, a broken tag), otherwise imported as cut short there. */
    bool zerosAfterTheMiddle = false;
};

/** What a frame whose header was lost leaves after the last whole frame. */
Bytes remainsOfAFrame(const Bytes& b, const std::vector<std::size_t>&)
{
    std::mt19937 random(5);
    Bytes junk(500);
    for (auto& byte : junk)
        byte = static_cast<std::uint8_t>(random() & 0x7F);
    return b + junk;
}

Bytes appended(const Bytes& b, const Bytes& tail)
{
    return b + tail;
}

// The hostile tags state sizes that reach back to the frame half way through the file: believed, they would end
// the audio there.
Bytes hostileApeFooter(const Bytes& b, const std::vector<std::size_t>& frames)
{
    const auto size = static_cast<std::uint32_t>(bytesFromTheMiddleFrame(b, frames) + 32);
    return b + text("APETAGEX") + littleEndian32(2000) + littleEndian32(size) + littleEndian32(0) + littleEndian32(0) +
           Bytes(8, 0);
}

Bytes hostileId3v2Footer(const Bytes& b, const std::vector<std::size_t>& frames)
{
    const auto size = static_cast<std::uint32_t>(bytesFromTheMiddleFrame(b, frames) - 10);
    return b + text("3DI") + Bytes{4, 0, 0x10} + synchsafe(size);
}

Bytes hostileLyrics3Size(const Bytes& b, const std::vector<std::size_t>& frames)
{
    char size[16];
    std::snprintf(size, sizeof(size), "%06zu", bytesFromTheMiddleFrame(b, frames));
    return b + text(size) + text("LYRICS200");
}

const Tail tails[] = {
    {"one_zero_byte", [](const Bytes& b, const auto&) { return appended(b, Bytes(1, 0)); }, true},
    {"1000_zero_bytes", [](const Bytes& b, const auto&) { return appended(b, Bytes(1000, 0)); }, true},
    {"4096_zero_bytes", [](const Bytes& b, const auto&) { return appended(b, Bytes(4096, 0)); }, true},
    {"line_feed", [](const Bytes& b, const auto&) { return appended(b, Bytes{'\n'}); }, true},
    {"id3v2_with_footer", [](const Bytes& b, const auto&) { return appended(b, id3v2WithFooter()); }, true},
    {"ape_tag", [](const Bytes& b, const auto&) { return appended(b, apeTag(4, true)); }, true},
    {"ape_tag_of_5000_bytes_without_header",
     [](const Bytes& b, const auto&) { return appended(b, apeTag(5000, false)); }, true},
    {"lyrics3_and_id3v1", [](const Bytes& b, const auto&) { return appended(b, lyrics3()); }, true},
    {"padding_and_id3v1", [](const Bytes& b, const auto&) { return appended(b, Bytes(100, 0) + id3v1()); }, true},
    // Damage after the last frame: what is left of a frame, or more zeros than padding (a download cut off and
    // filled with zeros).
    // Bytes after the last frame that are no frame: what is left of a frame, more zeros than padding. Every whole
    // frame imports.
    {"remains_of_a_frame", remainsOfAFrame, true},
    {"4097_zero_bytes", [](const Bytes& b, const auto&) { return appended(b, Bytes(4097, 0)); }, true},
    // Cut inside the frame half way through the file's frames (half its time, also where the bit rate changes): the
    // frames up to there import. Zeros from there on, far more than padding, mean the audio stopped before the file
    // did (a download broken off in a file made whole beforehand): refused where the audio ends.
    {"cut_in_half",
     [](const Bytes& b, const auto& frames)
     { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(frames[frames.size() / 2] + 10)); },
     false, 0.5, "", true},
    {"second_half_zeros",
     [](const Bytes& b, const auto& frames)
     {
         Bytes zeroed = b;
         std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(frames[frames.size() / 2] + 10), zeroed.end(), 0);
         return zeroed;
     },
     false, 0.5, "", false, true},
    // Stray bytes between two whole frames in the middle are damage: the walk cannot tell them from what a cut
    // leaves, and a cut loses audio.
    {"zero_byte_between_middle_frames",
     [](const Bytes& b, const auto& frames) { return insertAtTheMiddleFrame(b, frames, Bytes(1, 0)); }, false, 0.5},
    {"three_junk_bytes_between_middle_frames",
     [](const Bytes& b, const auto& frames) {
         return insertAtTheMiddleFrame(b, frames, Bytes{0x55, 0x12, 0x34});
     },
     false, 0.5},
    // A tag's footer whose tag is not there: its bytes are no tag, passed over after the last frame.
    {"hostile_ape_footer", hostileApeFooter, true},
    {"hostile_id3v2_footer", hostileId3v2Footer, true},
    {"hostile_lyrics3_size", hostileLyrics3Size, true},
};

/** As long as the file in which the fault was found: where one byte more than the frames hold turns the length
    estimated from the bit rate depends on the length. */
constexpr int rawStreamFrames = 20 * 44100;

/** Raw streams whose length is counted from their frame headers: ADTS AAC, and MP3 without an Info tag, of a
    constant and of a changing bit rate. */
struct RawStream
{
    const char* file;
    /** ffmpeg's input: the WAV source when empty. */
    std::vector<std::string> input;
    std::vector<std::string> encode;
};

const RawStream rawStreams[] = {
    {"plain.aac", {}, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
    {"plain.mp3", {}, {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"}},
    // Noise and then a tone: the bit rate of the first frames, from which the demuxer estimates the length, is
    // far above the file's.
    {"vbr.mp3",
     {"-f", "lavfi", "-i", "anoisesrc=d=2:r=44100:c=white:a=0.5:seed=7", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=4",
      "-filter_complex", "[0][1]concat=n=2:v=0:a=1,aformat=channel_layouts=stereo"},
     {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}},
};

/** The frames ffmpeg decodes from the file (stereo). */
std::int64_t framesFfmpegDecodes(const std::string& path)
{
    const auto pcm = test::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-"});
    return pcm ? static_cast<std::int64_t>(pcm->size() / 4) : -1;
}

class TrailingBytesImportTest : public testing::TestWithParam<std::tuple<int, int>>
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(test::describeMissingTools({"ffmpeg"}), "");
        folder = test::makeTestFolder("trailing-bytes-sources");
        const std::string wave = folder + "/take.wav";
        {
            files::WaveEncoder encoder;
            ASSERT_TRUE(encoder.openFile(wave, makeChannelLayout(2, rate)));
            ASSERT_EQ(encoder.write(test::makeGridSignal(2, rawStreamFrames, 16)), rawStreamFrames);
        }
        for (const RawStream& stream : rawStreams)
        {
            std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin"};
            if (stream.input.empty())
                args.insert(args.end(), {"-i", wave});
            args.insert(args.end(), stream.input.begin(), stream.input.end());
            args.insert(args.end(), stream.encode.begin(), stream.encode.end());
            args.insert(args.end(), {"-y", folder + "/" + stream.file});
            ASSERT_TRUE(test::runTool(args).has_value()) << stream.file;
        }
    }

    static inline std::string folder;
};

// Regression: bytes after the last frame of these streams made its last whole frame count as cut (ADTS), or were
// counted into the length at the bit rate and the short read refused (MP3): one zero byte after a whole file
// refused its import. Padding and tags after the last frame are no audio; a cut or a zeroed half still is damage.
// Regression: an MP3 without an Info tag kept the length the demuxer estimated from its first frames' bit rate
// wherever the header walk did not reach the end (damage or padding after or between frames), and the import of
// the changing bit rate's file completed with about half its audio; and a tag's footer was believed without its
// tag, so a stated size that reached back to a frame ended the audio there, as a completed import.
TEST_P(TrailingBytesImportTest, ImportsTheWholeAudioOrRefusesNamingTheFileAndTheTimes)
{
    const std::string name = rawStreams[std::get<0>(GetParam())].file;
    const Tail& tail = tails[std::get<1>(GetParam())];
    if (!name.ends_with(tail.onlyFor))
        GTEST_SKIP() << "for " << tail.onlyFor << " only";
    const Bytes intact = test::readWholeFile(folder + "/" + name);
    ASSERT_FALSE(intact.empty());
    // The intact file imports as the frames ffmpeg decodes from it.
    const Intact& intactAudio = intactDecode(folder + "/" + name);
    ASSERT_EQ(intactAudio.audio.getNumFrames(), framesFfmpegDecodes(folder + "/" + name));
    const auto syntax = name.ends_with(".aac") ? files::frames::Syntax::adts : files::frames::Syntax::mpegAudio;
    const auto frames = frameStarts(intact, syntax);
    ASSERT_GT(frames.size(), 100u);
    const std::string path = test::makeTestFolder(std::string("tail-") + tail.name) + "/" + name;
    test::writeWholeFile(path, tail.apply(intact, frames));

    const Imported imported = importThroughTheTask(path, name);
    if (tail.whole)
    {
        ASSERT_EQ(imported.kind, "completed") << imported.text;
        EXPECT_EQ(imported.openedLength, intactAudio.audio.getNumFrames());
        EXPECT_EQ(imported.clip->getLength(), intactAudio.audio.getNumFrames());
        EXPECT_TRUE(test::sameSamples(intactAudio.audio, test::readWholeClip(*imported.clip)));
        return;
    }
    const std::size_t zerosAfterTheMiddle = intact.size() - (frames[frames.size() / 2] + 10);
    if (tail.cutShort || (tail.zerosAfterTheMiddle && zerosAfterTheMiddle <= 65536))
    {
        ASSERT_EQ(imported.kind, "completed") << imported.text;
        const std::int64_t decoded = framesFfmpegDecodes(path);
        EXPECT_EQ(imported.clip->getLength(), decoded);
        EXPECT_NEAR(static_cast<double>(decoded), intactAudio.audio.getNumFrames() / 2.0, 4096.0);
        // The frames before the cut are the intact file's.
        const int before = static_cast<int>(decoded) - 2048;
        EXPECT_TRUE(test::sameSamples(intactAudio.audio.getRegion(0, before),
                                      test::readWholeClip(*imported.clip).getRegion(0, before)));
        return;
    }
    std::printf("[ refused  ] %s\n", imported.text.c_str());
    ASSERT_EQ(imported.kind, "aborted") << "imported " << (imported.clip ? imported.clip->getLength() : 0) << " of "
                                        << intactAudio.audio.getNumFrames();
    EXPECT_EQ(imported.clip->getLength(), 0);
    const double intactSeconds = static_cast<double>(intactAudio.audio.getNumFrames()) / rate;
    test::expectRefusalNamesFileAndEnd(imported.text, name, intactSeconds * tail.refusedAt);
}

INSTANTIATE_TEST_SUITE_P(RawStreamsAndTails, TrailingBytesImportTest,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(rawStreams))),
                                          testing::Range(0, static_cast<int>(std::size(tails)))),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& row)
                         {
                             const std::string file = rawStreams[std::get<0>(row.param)].file;
                             const std::string stem = file.substr(0, file.find('.'));
                             return (stem == "plain" ? "" : stem + "_") + file.substr(file.find('.') + 1) + "_" +
                                    tails[std::get<1>(row.param)].name;
                         });

/** Files of tiny ADTS frames: digital silence encodes to 11 bytes a frame. */
struct TinyFrames
{
    const char* name;
    /** A stray byte after every this many frames (damage that breaks their chain); 0 for none. */
    int strayByteEvery;
};

class TinyFramesImportTest : public testing::TestWithParam<TinyFrames>
{
};

// Regression: the ADTS header walk kept 24 bytes a frame, and a file of tiny frames took about four times its size
// at open, on the message thread. Each file is read within a fixed few MiB and a fraction of its size: whole, or
// refused where the breaks in its chain of frames pass the stated most.
TEST_P(TinyFramesImportTest, OpensWithinAFractionOfTheFilesSize)
{
    ASSERT_EQ(test::describeMissingTools({"ffmpeg"}), "");
    const std::string folder = test::makeTestFolder(std::string("tiny-frames-") + GetParam().name);
    const std::string silence = folder + "/silence.aac";
    ASSERT_TRUE(test::runTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono",
                               "-t", "2", "-c:a", "aac", "-b:a", "8k", "-f", "adts", "-y", silence})
                    .has_value());
    // Its frames repeated: the first (which carries the encoder's name) once, then one silent frame over and over.
    const Bytes encoded = test::readWholeFile(silence);
    const auto frameBytes = [&](std::size_t at) {
        return static_cast<std::size_t>(((encoded[at + 3] & 3) << 11) | (encoded[at + 4] << 3) |
                                        (encoded[at + 5] >> 5));
    };
    const std::size_t first = frameBytes(0);
    const std::size_t silent = frameBytes(first + frameBytes(first));
    ASSERT_LE(silent, 16u);
    constexpr std::size_t frames = 1 << 20;
    const int every = GetParam().strayByteEvery;
    Bytes file(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(first));
    file.reserve(first + frames * (silent + 1));
    const auto silentFrame = encoded.begin() + static_cast<std::ptrdiff_t>(first + frameBytes(first));
    for (std::size_t i = 1; i <= frames; ++i)
    {
        file.insert(file.end(), silentFrame, silentFrame + static_cast<std::ptrdiff_t>(silent));
        if (every > 0 && i % static_cast<std::size_t>(every) == 0)
            file.push_back(0x55);
    }
    const std::string path = folder + "/tiny.aac";
    test::writeWholeFile(path, file);
    const auto fileBytes = static_cast<std::int64_t>(file.size());
    file = Bytes();

    test::AllocationCounter counter;
    const auto decoder = openThroughTheRegistry(path);
    const std::int64_t peak = counter.peakBytes();
    ASSERT_NE(decoder, nullptr);
    std::printf("[ tiny     ] %lld bytes of %zu-byte frames: %.1f KiB peak at open\n",
                static_cast<long long>(fileBytes), silent, static_cast<double>(peak) / 1024.0);
    // A few MiB of fixed state (FFmpeg's, the walk's read buffer) and an index of a small fraction of the file;
    // the walk's index used to take twice the file's size here.
    constexpr std::int64_t fixedBytes = 4 << 20;
    EXPECT_LT(peak, fixedBytes + fileBytes / 8)
        << (test::AllocationCounter::seesEveryHeapBlock() ? "all heap blocks" : "operator new only");
    if (every == 0)
    {
        // Every frame is counted, 1024 frames of audio each.
        EXPECT_EQ(decoder->getLength(), static_cast<std::int64_t>(frames + 1) * 1024);
        return;
    }
    // The walk stops where the breaks pass the most it takes, and reading refuses the file (at its first break).
    EXPECT_LT(decoder->getLength(), static_cast<std::int64_t>(frames) * 1024 / 2);
    const Decoded through = decodeThrough(path);
    EXPECT_NE(through.error.find("tiny.aac"), std::string::npos) << through.error;
}

INSTANTIATE_TEST_SUITE_P(Files, TinyFramesImportTest,
                         testing::Values(TinyFrames{"whole", 0}, TinyFrames{"stray_byte_every_third_frame", 3}),
                         [](const testing::TestParamInfo<TinyFrames>& row) { return std::string(row.param.name); });
/** A stream captured from a broadcast and saved as its segments, each with its own ID3 tag: a tone at 8 kHz (small
    frames), a tag after every frame but the first few, for more tags in a few minutes than a capture with a tag
    every few seconds has in hours. */
struct TaggedCapture
{
    const char* file;
    /** Long enough for some 4,300 frames. */
    const char* seconds;
    std::vector<std::string> encode;
};

const TaggedCapture taggedCaptures[] = {
    {"capture.mp3", "310", {"-c:a", "libmp3lame", "-b:a", "8k", "-write_xing", "0", "-id3v2_version", "0"}},
    {"capture.aac", "550", {"-c:a", "aac", "-b:a", "8k", "-f", "adts"}},
};

class TagsBetweenFramesImportTest : public testing::TestWithParam<TaggedCapture>
{
};

// Regression: every tag between frames counted as a break in the chain of frames, and a capture with more tags than
// the breaks the header walk takes was refused as breaking off (ADTS) or kept the length estimated from the bit
// rate (MP3), whose decoding lost the frame after every tag.
TEST_P(TagsBetweenFramesImportTest, ImportsAsTheFramesWithoutTheTags)
{
    ASSERT_EQ(test::describeMissingTools({"ffmpeg"}), "");
    const std::string name = GetParam().file;
    const std::string folder = test::makeTestFolder(std::string("tagged-") + name);
    const std::string plain = folder + "/plain-" + name;
    std::vector<std::string> args = {
        "ffmpeg", "-v",    "error", "-nostdin",
        "-f",     "lavfi", "-i",    std::string("sine=f=300:r=8000:d=") + GetParam().seconds,
        "-ac",    "1"};
    args.insert(args.end(), GetParam().encode.begin(), GetParam().encode.end());
    args.insert(args.end(), {"-y", plain});
    ASSERT_TRUE(test::runTool(args).has_value());
    const Bytes encoded = test::readWholeFile(plain);
    const auto syntax = name.ends_with(".aac") ? files::frames::Syntax::adts : files::frames::Syntax::mpegAudio;
    const auto frames = frameStarts(encoded, syntax);
    // More tags than the breaks in its chain of frames that the header walk takes (4096). The first frames without
    // tags, as a capture starts, so that the demuxer recognises the stream.
    constexpr std::size_t untagged = 16;
    ASSERT_GT(frames.size(), untagged + 4200);
    const Bytes body = text("TIT2") + synchsafe(5) + Bytes{0, 0, 3} + text("Take");
    const Bytes tag = text("ID3") + Bytes{3, 0, 0} + synchsafe(static_cast<std::uint32_t>(body.size())) + body;
    Bytes tagged(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(frames.front()));
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        const std::size_t next = i + 1 < frames.size() ? frames[i + 1] : encoded.size();
        tagged.insert(tagged.end(), encoded.begin() + static_cast<std::ptrdiff_t>(frames[i]),
                      encoded.begin() + static_cast<std::ptrdiff_t>(next));
        if (i >= untagged && i + 1 < frames.size())
            tagged.insert(tagged.end(), tag.begin(), tag.end());
    }
    const std::string path = folder + "/" + name;
    test::writeWholeFile(path, tagged);

    const auto plainDecoder = openThroughTheRegistry(plain);
    ASSERT_NE(plainDecoder, nullptr);
    const Signal32 expected = test::decodeAll(*plainDecoder);
    ASSERT_EQ(plainDecoder->getReadError(), "");
    const Imported imported = importThroughTheTask(path, name);
    ASSERT_EQ(imported.kind, "completed") << imported.text;
    EXPECT_EQ(imported.clip->getLength(), expected.getNumFrames());
    EXPECT_TRUE(test::sameSamples(expected, test::readWholeClip(*imported.clip)));
}

INSTANTIATE_TEST_SUITE_P(Streams, TagsBetweenFramesImportTest, testing::ValuesIn(taggedCaptures),
                         [](const testing::TestParamInfo<TaggedCapture>& row)
                         {
                             const std::string file = row.param.file;
                             return file.substr(file.find('.') + 1);
                         });

TEST(ImportRefusalTimesTest, ReadsTheTimesAMessageWrites)
{
    const auto times = test::timesIn("The file a2:b.mp3 ends after 0:06.03 of 12:34.56, 1:02:03.04 and 59:59.99.");
    ASSERT_EQ(times.size(), 4u);
    EXPECT_NEAR(times[0], 6.03, 1e-9);
    EXPECT_NEAR(times[1], 754.56, 1e-9);
    EXPECT_NEAR(times[2], 3723.04, 1e-9);
    EXPECT_NEAR(times[3], 3599.99, 1e-9);
}
} // namespace
} // namespace damagedimporttest
