/*
 * Checks the Media Foundation style encoder and decoder by sending synthetic signals through them
 * and comparing samples, lengths, positions and container bytes. The helpers at the top form a
 * chain: makeMusic builds a signal, encodeMf turns it into file bytes in memory, openMf opens
 * those bytes again, and the shared decodeAll and correlation helpers judge the result. The later
 * tests swap one end of that chain for ffmpeg or ffprobe, writing sources as WAV files for the
 * tools to read. An encoder has to be destroyed before its output is read, which is why several
 * are confined to a scope of their own.
 */
#include "formats/AudioFileProperty.h"
#include "formats/ID3TagWriter.h"
#include "formats/MfDecoder.h"
#include "formats/MfEncoder.h"
#include "formats/WaveEncoder.h"

#include "CodecTestSupport.h"
#include "FormatsTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace mfcodectest
{

namespace
{
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using kelm::files::AudioFileProperty;
using kelm::files::MfDecoder;
using kelm::files::MfEncoder;
using kelm::files::MfTargetFormat;
using namespace kelm::test;

constexpr double rate = 44100.0;

kelm::audio::AudioFormat stereoAt(double sampleRate)
{
    return kelm::audio::makeChannelLayout(2, sampleRate);
}

/** Encodes through a memory stream; empty when the open fails. */
Bytes encodeMf(const Signal32& signal, MfTargetFormat target, int bitRate, double sampleRate = rate)
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        MfEncoder encoder;
        kelm::files::setMfTargetFormat(encoder, target, false);
        // Property 1 carries the bit rate in kbit/s, the unit that getMfAvailableBitRates lists.
        // It is set before the open because the open is where a rate that is not offered gets
        // refused.
        encoder.setInt(1, bitRate);
        if (!encoder.openMediaStream(stream, kelm::audio::makeChannelLayout(signal.getNumChannels(), sampleRate)))
            return {};
        // Feeds the signal in pieces of 4,000 frames, so block boundaries inside the encoder do
        // not line up with the writes. A signal of 22,050 frames goes in as five full pieces and a
        // last one of 2,050.
        for (int at = 0; at < signal.getNumFrames(); at += 4000)
        {
            const int n = std::min(4000, signal.getNumFrames() - at);
            EXPECT_EQ(encoder.write(signal.getRegion(at, n)), n);
        }
    }
    return streamBytes(*stream);
}

std::shared_ptr<MfDecoder> openMf(const Bytes& file)
{
    auto decoder = std::make_shared<MfDecoder>();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failed open the caller still receives the decoder, and its own
    // checks fail in turn.
    EXPECT_TRUE(decoder->openMediaStream(streamOf(file)));
    return decoder;
}

/** Writes a WAV file for the tools to read. */
void writeWave(const std::string& path, const Signal32& signal, double sampleRate = rate)
{
    kelm::files::WaveEncoder encoder;
    // Float samples carry the Signal32 values to the tools without rounding, which the lossless
    // tests depend on for exact equality.
    kelm::files::setNumberFormat(encoder, NumberFormat::float32, false);
    // A fatal assertion leaves just this function: the caller carries on, and the tool that reads
    // the file then reports the next failure. The encoder is destroyed on return, before any tool
    // opens the path.
    ASSERT_TRUE(encoder.openFile(path, kelm::audio::makeChannelLayout(signal.getNumChannels(), sampleRate)));
    ASSERT_EQ(encoder.write(signal), signal.getNumFrames());
}

/** Notes of a few partials, optionally with a little noise: aperiodic, so a correlation has one clear peak.
    (AAC codes noisy bands as noise substitution, which a decoder fills with its own random values.) */
Signal32 makeMusic(int channels, int frames, double sampleRate = rate, double noiseLevel = 0.01)
{
    Signal32 signal(channels, frames);
    // The fixed seed makes repeated calls with the same arguments give the same signal. The draws
    // run channel by channel, so changing the frame count also changes the noise of the later
    // channels.
    std::mt19937 random(4);
    std::normal_distribution<double> noise(0.0, noiseLevel);
    const double notes[] = {220.0, 277.2, 329.6, 440.0, 392.0};
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / sampleRate;
            // The note changes every 11,025 frames and each further channel is pitched higher by
            // half the base frequency, so swapped channels would not correlate. Frame 30,000 falls
            // in note 2 (30000 / 11025), giving 329.6 Hz in channel 0 and 494.4 Hz in channel 1.
            const double f = notes[(i / 11025) % 5] * (1.0 + 0.5 * c);
            // Time since the note began drives the decay, so each note starts loud again. At frame
            // 30,000 and 44.1 kHz that is 7,950 frames or 0.18 s, a factor of about 0.58. The
            // tones peak below 0.4 * 1.3 = 0.52, well clear of clipping.
            const double local = (i % 11025) / sampleRate;
            signal.getWritePointer(c)[i] = static_cast<float>(
                0.4 * std::exp(-3.0 * local) *
                    (std::sin(2.0 * std::numbers::pi * f * t) + 0.3 * std::sin(4.0 * std::numbers::pi * f * t)) +
                noise(random));
        }
    return signal;
}

TEST(MfTypesTest, OfferedBitRatesPerFormat)
{
    using Rates = std::vector<int>;
    EXPECT_EQ(kelm::files::getMfAvailableBitRates(MfTargetFormat::Aac, stereoAt(44100.0)), (Rates{96, 128, 160, 192}));
    // Sample rates are matched after rounding to whole hertz: 44,099.6 counts as 44,100 and gets
    // the same list.
    EXPECT_EQ(kelm::files::getMfAvailableBitRates(MfTargetFormat::Aac, stereoAt(44099.6)), (Rates{96, 128, 160, 192}));
    EXPECT_EQ(kelm::files::getMfAvailableBitRates(MfTargetFormat::Aac, kelm::audio::makeChannelLayout(6, 48000.0)),
              (Rates{96, 128, 160, 192}));
    EXPECT_TRUE(kelm::files::getMfAvailableBitRates(MfTargetFormat::Aac, stereoAt(22050.0)).empty());
    EXPECT_TRUE(
        kelm::files::getMfAvailableBitRates(MfTargetFormat::Aac, kelm::audio::makeChannelLayout(3, 44100.0)).empty());
    EXPECT_EQ(kelm::files::getMfAvailableBitRates(MfTargetFormat::Wma, stereoAt(44100.0)), (Rates{64, 128, 256}));
    // MP3 has a subtype but no offered rates, so it can be named as a target and not encoded to. A
    // value outside the named targets also gives an empty list.
    EXPECT_TRUE(kelm::files::getMfAvailableBitRates(MfTargetFormat::Mp3, stereoAt(44100.0)).empty());
    EXPECT_TRUE(kelm::files::getMfAvailableBitRates(static_cast<MfTargetFormat>(7), stereoAt(44100.0)).empty());

    // Asks for the rates of each listed output type's own layout. A set drops duplicates, so equal
    // sizes prove that no rate is offered twice for one layout.
    for (const auto target : {MfTargetFormat::Aac, MfTargetFormat::Wma})
        for (const auto& type : kelm::files::getMfOutputTypes(target))
        {
            const auto rates = kelm::files::getMfAvailableBitRates(
                target, kelm::audio::makeChannelLayout(type.channels, type.sampleRate));
            EXPECT_EQ(std::set<int>(rates.begin(), rates.end()).size(), rates.size());
        }
}

// The three GUIDs differ in their first field, which holds the wave format tag, and share the
// rest. A target that is not known gives the null GUID.
TEST(MfTypesTest, SubtypesAreTheCodecsWaveFormatGuids)
{
    EXPECT_EQ(kelm::files::getMfSubtype(MfTargetFormat::Aac).toString(), "{00001610-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(kelm::files::getMfSubtype(MfTargetFormat::Mp3).toString(), "{00000055-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(kelm::files::getMfSubtype(MfTargetFormat::Wma).toString(), "{00000161-0000-0010-8000-00AA00389B71}");
    EXPECT_TRUE(kelm::files::getMfSubtype(static_cast<MfTargetFormat>(3)).isNull());
}

TEST(MfEncoderTest, AnUnofferedTypeFailsTheOpenWithoutMakingAFile)
{
    struct Case
    {
        const char* what;
        MfTargetFormat target;
        int bitRate;
        kelm::audio::AudioFormat format;
    };
    // Each case misses the offered types in one respect. 192 kbit/s, for instance, is offered for
    // AAC but is absent from the WMA list at 44.1 kHz, which is 64, 128 and 256.
    const Case cases[] = {
        {"AAC at 100 kbit/s", MfTargetFormat::Aac, 100, stereoAt(44100.0)},
        {"AAC at 22.05 kHz", MfTargetFormat::Aac, 128, stereoAt(22050.0)},
        {"AAC with 3 channels", MfTargetFormat::Aac, 128, kelm::audio::makeChannelLayout(3, 44100.0)},
        {"WMA at 192 kbit/s and 44.1 kHz", MfTargetFormat::Wma, 192, stereoAt(44100.0)},
        {"MP3", MfTargetFormat::Mp3, 128, stereoAt(44100.0)},
    };
    for (const auto& c : cases)
    {
        const std::string path = codecTempPath("refused.bin");
        MfEncoder encoder;
        kelm::files::setMfTargetFormat(encoder, c.target, false);
        encoder.setInt(1, c.bitRate);
        EXPECT_FALSE(encoder.openFile(path, c.format)) << c.what;
        // The type has to be checked before the file is created, otherwise a refused open would
        // leave an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
        // The block has the channel count of the refused format, so the zero comes from the
        // encoder not being open and not from a mismatch in shape.
        EXPECT_EQ(encoder.write(Signal32(c.format.getNumChannels(), 64, 0.0f)), 0) << c.what;
    }
    // The encoder's defaults are AAC at 128 kbit/s; 44,099.6 Hz rounds to an offered rate.
    MfEncoder defaults;
    EXPECT_TRUE(defaults.openMediaStream(std::make_shared<kelm::files::MemoryStream>(), stereoAt(44099.6)));
}

// Times count in units of 100 ns. 1,024 frames at 44.1 kHz last 232,199.546 units, cut to 232,199
// for each block, so three blocks end at 696,597. Computing the time from the total of 3,072
// frames would give 696,598 and fail here.
TEST(MfEncoderTest, TimestampsAreTheRunningSumOfTruncatedDurations)
{
    MfEncoder encoder;
    ASSERT_TRUE(encoder.openMediaStream(std::make_shared<kelm::files::MemoryStream>(), stereoAt(44100.0)));
    const Signal32 block = makeMusic(2, 1024);
    EXPECT_EQ(encoder.getSampleTime(), 0);
    for (const std::int64_t next : {232199, 464398, 696597})
    {
        ASSERT_EQ(encoder.write(block), 1024);
        EXPECT_EQ(encoder.getSampleTime(), next);
    }
    // A mono block sent to a stereo encoder is refused whole: it reports 0 frames written and must
    // not advance the clock.
    EXPECT_EQ(encoder.write(Signal32(1, 1024, 0.0f)), 0);
    EXPECT_EQ(encoder.getSampleTime(), 696597);
}

TEST(MfEncoderTest, TargetsWriteTheirContainers)
{
    const Signal32 music = makeMusic(2, 22050);
    const Bytes aac = encodeMf(music, MfTargetFormat::Aac, 128);
    // The size checks in this test are fatal because the comparisons after them read fixed
    // offsets. In an MPEG-4 file the first four bytes are the size of the first box, so its type
    // name starts at byte 4.
    ASSERT_GT(aac.size(), 12u);
    EXPECT_TRUE(std::equal(aac.begin() + 4, aac.begin() + 8, "ftyp"));
    const Bytes wma = encodeMf(music, MfTargetFormat::Wma, 128);
    const std::uint8_t asfHeader[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    ASSERT_GT(wma.size(), 16u);
    EXPECT_TRUE(std::equal(std::begin(asfHeader), std::end(asfHeader), wma.begin()));
}

TEST(MfEncoderTest, EveryOfferedTypeEncodesAndDecodesInStep)
{
    for (const auto target : {MfTargetFormat::Aac, MfTargetFormat::Wma})
        for (const auto& type : kelm::files::getMfOutputTypes(target))
        {
            // Names the type in the message of any failure inside the loop body, since the same
            // assertions run for each offered type.
            SCOPED_TRACE(testing::Message() << (target == MfTargetFormat::Aac ? "AAC " : "WMA ") << type.channels
                                            << " x " << type.sampleRate << " @ " << type.getBitRate());
            const int second = type.sampleRate;
            // One second of audio at the type's own rate. Notes still change every 11,025 frames,
            // whatever the rate.
            Signal32 music = makeMusic(type.channels, second, type.sampleRate);
            // AAC codes the fourth of six channels as low-frequency effects, keeping only its lows.
            if (type.channels == 6)
                music.setChannelData(3, makeTones({60.0}, second, type.sampleRate, 0.4).getReadPointer(0));
            const Bytes file = encodeMf(music, target, type.getBitRate(), type.sampleRate);
            ASSERT_FALSE(file.empty());
            const auto decoder = openMf(file);
            EXPECT_EQ(decoder->getFormat(), kelm::audio::makeChannelLayout(type.channels, type.sampleRate));
            const Signal32 decoded = decodeAll(*decoder);
            // Regression (WMA): the decoder drops the first frame, so without a frame of silence ahead of it
            // the first 2,048 samples were lost and everything came early.
            ASSERT_GE(decoded.getNumFrames(), second);
            for (int c = 0; c < type.channels; ++c)
                EXPECT_GT(correlation(music, decoded, c, second / 8, second, 0), 0.9) << "channel " << c;
        }
}

TEST(MfDecoderTest, ReadsInAnyBlockLengthAndEndsWithTheRemainder)
{
    const Signal32 music = makeMusic(2, 30000);
    const Bytes file = encodeMf(music, MfTargetFormat::Aac, 128);
    const auto decoder = openMf(file);
    EXPECT_EQ(kelm::files::getNumberFormat(*decoder, NumberFormat::float32), NumberFormat::pcm16);
    // The length has to be the source's 30,000 frames and not a multiple of the codec's block:
    // 30,000 is 29 blocks of 1,024 and 304 frames over.
    EXPECT_EQ(decoder->getLength(), 30000);
    const Signal32 all = decodeAll(*decoder);
    const int total = all.getNumFrames();
    ASSERT_GE(total, 30000);

    const auto again = openMf(file);
    Signal32 block(2, 4096);
    int delivered = 0;
    // Compares full blocks with the straight decode and stops at the first short read, whose
    // frames stay in block for the checks below. With a total of 30,000, seven full blocks deliver
    // 28,672 frames and leave 1,328.
    for (int got; (got = again->read(block)) == 4096; delivered += got)
        EXPECT_TRUE(sameSamples(all.getRegion(delivered, 4096), block));
    const int remainder = total - delivered;
    // A total that divides evenly by 4,096 would leave no remainder and make the following checks
    // meaningless, so the test stops there.
    ASSERT_GT(remainder, 0);
    ASSERT_LT(remainder, 4096);
    EXPECT_TRUE(sameSamples(all.getRegion(delivered, remainder), block.getRegion(0, remainder)));
    // The block still held a full read before the last one, so the decoder has to zero what lies
    // after the remainder. Maximum and minimum both being 0 proves that each of those samples is
    // 0.
    EXPECT_EQ(block.getRegion(remainder, 4096 - remainder).getChannelMaxima(), std::vector<float>(2, 0.0f));
    EXPECT_EQ(block.getRegion(remainder, 4096 - remainder).getChannelMinima(), std::vector<float>(2, 0.0f));
    EXPECT_EQ(again->getPosition(), total);
    EXPECT_EQ(again->read(block), 0);

    // Filled with 1.0 so that a maximum of 0 afterwards can only come from read clearing the
    // block.
    Signal32 wrongShape(1, 100, 1.0f);
    EXPECT_EQ(decoder->read(wrongShape), 0);
    EXPECT_EQ(wrongShape.getChannelMaxima()[0], 0.0f);
    EXPECT_FALSE(decoder->setPosition(-1));
}

TEST(MfDecoderTest, SeeksLandOnTheFrameInMpeg4)
{
    const Signal32 music = makeMusic(2, 132300, rate, 0.0);
    const auto decoder = openMf(encodeMf(music, MfTargetFormat::Aac, 128));
    const Signal32 all = decodeAll(*decoder);
    // The order mixes directions: back from the end of the full decode, back again, forward, then
    // to the start. 12,345 lies 57 frames past a multiple of 1,024, so landing on it takes more
    // than finding the right codec block.
    for (const int frame : {44100, 12345, 100000, 0})
    {
        ASSERT_TRUE(decoder->setPosition(frame));
        EXPECT_EQ(decoder->getPosition(), frame);
        Signal32 block(2, 3000);
        ASSERT_EQ(decoder->read(block), 3000);
        // Bands coded as noise get the decoder's own random values, which differ after a seek; a frame early or
        // late would differ by five times this bound.
        EXPECT_LT(maxDifference(all.getRegion(frame, 3000), block), 0.005) << frame;
    }
}

// The generic openStream refuses even a valid file, while openMediaStream is the way in for
// streams. A failed openFile still keeps the path it was given.
TEST(MfDecoderTest, OpensOnlyThroughItsOwnCalls)
{
    MfDecoder decoder;
    EXPECT_FALSE(decoder.openStream(streamOf(encodeMf(makeMusic(2, 5000), MfTargetFormat::Aac, 128))));
    EXPECT_FALSE(decoder.openFile(codecTempPath("missing.mp3")));
    EXPECT_EQ(decoder.getPath(), codecTempPath("missing.mp3"));
}

TEST(MfDecoderTest, NestedOpensAndOtherContainersAreRefused)
{
    const std::string wave = codecTempPath("referenced.wav");
    writeWave(wave, makeMusic(2, 4410));
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The playlists point at a wave file that exists, so a refusal cannot be put down to a missing
    // target: the decoder must not follow references to other files. The third case is a valid WAV
    // under an extension that belongs to another container.
    const Case cases[] = {
        {"playlist.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + wave + "\n#EXT-X-ENDLIST\n"},
        {"concat.mp3", "ffconcat version 1.0\nfile '" + wave + "'\n"},
        {"plain-wave.m4a", ""},
    };
    for (const auto& c : cases)
    {
        const std::string path = codecTempPath(c.name);
        if (c.text.empty())
            std::filesystem::copy_file(wave, path);
        else
            writeWholeFile(path, Bytes(c.text.begin(), c.text.end()));
        MfDecoder decoder;
        EXPECT_FALSE(decoder.openFile(path)) << c.name;
    }
}

// ------------------------------------------------------------------------------------------------------------
// Files made by ffmpeg at test time, and ours read by ffprobe.

std::string makeWithFfmpeg(const std::string& name, const Signal32& source, std::vector<std::string> codecArgs)
{
    // The extension in the name picks the container that ffmpeg writes. The source keeps the full
    // name and adds .wav, so seek.aac and seek.m4a get separate source files.
    const std::string wave = codecTempPath(name + ".wav");
    const std::string path = codecTempPath(name);
    writeWave(wave, source);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", wave};
    // ffmpeg applies options to the next file named after them, so the codec arguments have to
    // stand between the input and the output path.
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.insert(args.end(), {"-y", path});
    EXPECT_TRUE(runTool(args).has_value()) << name;
    return path;
}

TEST(MfInteropTest, Mp3SineKeepsItsLevelAndLengthAndDecodesAsFfmpegDoes)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg", "ffprobe"}), "");
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        double toleranceDb;
    };
    // LAME's constant-rate quantiser at 128 kbit/s takes 0.45 dB off a steady tone (ffmpeg's own decode
    // shows the same); its VBR mode keeps the level.
    const Case cases[] = {{"cbr128.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 0.5},
                          {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "5"}, 0.3}};
    const Signal32 sine = makeTones({1000.0, 1000.0}, 88200, rate, 0.5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = makeWithFfmpeg(c.name, sine, c.args);
        auto decoder = std::make_shared<MfDecoder>();
        ASSERT_TRUE(decoder->openFile(path));
        EXPECT_EQ(kelm::files::getNumberFormat(*decoder, NumberFormat::float32), NumberFormat::pcm16);
        // The length may be off by one MP3 frame, which holds 1,152 samples per channel, since the
        // encoder works in whole frames.
        EXPECT_NEAR(static_cast<double>(decoder->getLength()), 88200.0, 1152.0);
        const Signal32 decoded = decodeAll(*decoder);
        EXPECT_NEAR(static_cast<double>(decoded.getNumFrames()), 88200.0, 1152.0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(rmsDb(decoded, ch, 4410, 80000), rmsDb(sine, ch, 4410, 80000), c.toleranceDb) << ch;
        // Also guards the alignment: for a 1 kHz tone a shift of a single frame brings a
        // normalised correlation down to cos(2π * 1000 / 44100), about 0.9899, just under the
        // bound.
        EXPECT_GT(correlation(sine, decoded, 0, 4410, 80000, 0), 0.99);

        // Decodes the same file to raw 16-bit samples on standard output. The decoder reports
        // pcm16 for it, so the two results can be required to match sample for sample.
        const auto raw = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-"});
        ASSERT_TRUE(raw.has_value());
        const Signal32 reference = rawToSignal(*raw, 2, 2, 16);
        EXPECT_EQ(reference.getNumFrames(), decoded.getNumFrames());
        EXPECT_TRUE(sameSamples(reference, decoded));
    }
}

// Regression: outside MPEG-4 a seek decoded forward from the current point or from the start (a cost that grew
// with the position), setPosition past the end returned true and reads went on past getLength. Every seek must
// land on the frame a straight decode gives there, wherever the seek comes from.
TEST(MfInteropTest, SeeksLandOnTheFrameOfAStraightDecodeInEveryContainer)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"seek-cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        // No Xing header: the demuxer only estimates this file's duration from its bit rate.
        {"seek-vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "5", "-write_xing", "0"}},
        {"seek.aac", {"-c:a", "aac", "-b:a", "128k"}},
        {"seek.m4a", {"-c:a", "aac", "-b:a", "128k"}},
        {"seek.wma", {"-c:a", "wmav2", "-b:a", "128k"}},
    };
    const Signal32 music = makeMusic(2, 5 * 44100, rate, 0.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = makeWithFfmpeg(c.name, music, c.args);
        MfDecoder straight;
        ASSERT_TRUE(straight.openFile(path));
        const Signal32 all = decodeAll(straight, 4096);
        const std::int64_t length = straight.getLength();
        // Fatal, because the frames tried below are derived from the length: the middle of the
        // file must have 3,000 frames after it.
        ASSERT_GT(length, 4 * 44100);
        EXPECT_EQ(all.getNumFrames(), length) << "reads stop at the length";

        MfDecoder decoder;
        ASSERT_TRUE(decoder.openFile(path));
        // Goes forward to the middle, back to an uneven frame, on to the last frame and back to
        // the start, so each seek starts from where the previous read ended.
        for (const std::int64_t frame : {length / 2, std::int64_t{12345}, length - 1, std::int64_t{0}})
        {
            ASSERT_TRUE(decoder.setPosition(frame)) << frame;
            EXPECT_EQ(decoder.getPosition(), frame);
            // Near the end fewer frames are left than the block holds. At length - 1 exactly one
            // frame may be delivered.
            const int expected = static_cast<int>(std::min<std::int64_t>(3000, length - frame));
            Signal32 block(2, 3000);
            ASSERT_EQ(decoder.read(block), expected) << frame;
            // AAC fills bands coded as noise with its own random values, which differ after a seek; a frame early
            // or late would differ by far more than this bound.
            EXPECT_LT(maxDifference(all.getRegion(static_cast<int>(frame), expected), block.getRegion(0, expected)),
                      0.005)
                << frame;
        }

        // The length itself is a valid position, the end, from which a read gives 0 frames and
        // clears the block. One frame further is refused.
        EXPECT_TRUE(decoder.setPosition(length));
        Signal32 block(2, 64, 1.0f);
        EXPECT_EQ(decoder.read(block), 0);
        EXPECT_EQ(block.getChannelMaxima(), std::vector<float>(2, 0.0f));
        // Moves away from the end first, so that the refused seek can be seen to leave both the
        // reported position and the next frames read as they were.
        ASSERT_TRUE(decoder.setPosition(100));
        EXPECT_FALSE(decoder.setPosition(length + 1));
        EXPECT_EQ(decoder.getPosition(), 100);
        ASSERT_EQ(decoder.read(block), 64);
        EXPECT_LT(maxDifference(all.getRegion(100, 64), block), 0.005);
    }
}

TEST(MfInteropTest, AacAndWmaFilesCorrelateWithTheirSource)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg", "ffprobe"}), "");
    const Signal32 music = makeMusic(2, 88200);
    for (const auto& [name, args] :
         {std::pair<std::string, std::vector<std::string>>{"music.m4a", {"-c:a", "aac", "-b:a", "128k"}},
          {"music.wma", {"-c:a", "wmav2", "-b:a", "128k"}}})
    {
        auto decoder = std::make_shared<MfDecoder>();
        ASSERT_TRUE(decoder->openFile(makeWithFfmpeg(name, music, args))) << name;
        const Signal32 decoded = decodeAll(*decoder);
        // ffmpeg's WMA files lose their first frame (see the encoder test), hence the search for the lag.
        for (int c = 0; c < 2; ++c)
            EXPECT_GE(bestCorrelation(music, decoded, c, 4410, 26460, 2048), 0.99) << name << " channel " << c;
    }
}

// Our AAC and WMA files, decoded by ffmpeg, follow their source closely (the lag search covers the frame that
// WMA decoders drop).
TEST(MfInteropTest, FfmpegDecodesOurAacAndWmaFilesCloseToTheirSource)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    for (const auto target : {MfTargetFormat::Aac, MfTargetFormat::Wma})
        for (const int channels : {1, 2})
        {
            const char* extension = target == MfTargetFormat::Aac ? "m4a" : "wma";
            SCOPED_TRACE(testing::Message() << extension << " with " << channels << " channels");
            const Signal32 music = makeMusic(channels, 88200, rate, 0.0);
            const std::string path = codecTempPath(std::string("ours-") + std::to_string(channels) + "." + extension);
            const auto rates =
                kelm::files::getMfAvailableBitRates(target, kelm::audio::makeChannelLayout(channels, rate));
            ASSERT_FALSE(rates.empty());
            // Prefers 128 kbit/s and falls back on the last offered rate where 128 is not in the
            // list. Taking back() relies on the check above that the list is not empty.
            const int bitRate = std::find(rates.begin(), rates.end(), 128) != rates.end() ? 128 : rates.back();
            writeWholeFile(path, encodeMf(music, target, bitRate));
            const auto raw = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-"});
            ASSERT_TRUE(raw.has_value());
            const Signal32 decoded = rawToSignal(*raw, channels, 2, 16);
            // The lag found around a change of note (one clear peak), the correlation measured over most of the
            // file.
            int lag = 0;
            double best = -1.0;
            // Tries shifts a little beyond one 2,048-frame block in both directions. The window
            // from frame 9,000 takes in the note change at 11,025, which sets the right lag apart
            // from the other peaks of a steady tone.
            for (int candidate = -2100; candidate <= 2100; ++candidate)
                if (const double r = correlation(music, decoded, 0, 9000, 13500, candidate); r > best)
                {
                    best = r;
                    lag = candidate;
                }
            // The lag found on channel 0 serves all channels, so channels that had slipped against
            // each other would fail here.
            for (int c = 0; c < channels; ++c)
                EXPECT_GE(correlation(music, decoded, c, 4410, 70000, lag), 0.99) << "channel " << c;
        }
}

// 441,000 frames fill 430.7 AAC blocks of 1,024, so the coded stream is longer than the sound. The
// length has to leave out that padding to come to exactly 10 * 44,100.
TEST(MfInteropTest, TenSecondsOfMpeg4AudioAre441000Frames)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg", "ffprobe"}), "");
    const std::string path = codecTempPath("ten.m4a");
    ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=10", "-c:a",
                         "aac", "-y", path})
                    .has_value());
    MfDecoder decoder;
    ASSERT_TRUE(decoder.openFile(path));
    EXPECT_EQ(decoder.getLength(), 441000);
}

TEST(MfInteropTest, LosslessAndPcmStreamsKeepTheirDepth)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg", "ffprobe"}), "");
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int bits;
        NumberFormat expected;
    };
    const Case cases[] = {
        {"alac24.m4a", {"-c:a", "alac", "-sample_fmt", "s32p"}, 24, NumberFormat::pcm24},
        {"pcm32.mov", {"-c:a", "pcm_s32le"}, 32, NumberFormat::pcm32},
        {"pcm16.mov", {"-c:a", "pcm_s16le"}, 16, NumberFormat::pcm16},
    };
    for (const auto& c : cases)
    {
        // 32-bit grid values beyond float's 24-bit mantissa would round on the way in; 24 bits pass exactly.
        const Signal32 grid = makeGridSignal(2, 20000, std::min(c.bits, 24));
        auto decoder = std::make_shared<MfDecoder>();
        ASSERT_TRUE(decoder->openFile(makeWithFfmpeg(c.name, grid, c.args))) << c.name;
        EXPECT_EQ(kelm::files::getNumberFormat(*decoder, NumberFormat::float32), c.expected) << c.name;
        EXPECT_TRUE(sameSamples(grid, decodeAll(*decoder))) << c.name;
    }
}

TEST(MfInteropTest, Mp3FilesGiveTheirId3TagsButOtherExtensionsAreNotSearched)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg", "ffprobe"}), "");
    const std::string plain =
        makeWithFfmpeg("untagged.mp3", makeMusic(2, 22050),
                       {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"});
    auto tag = std::make_shared<kelm::files::MemoryStream>();
    kelm::files::ID3TagWriter writer;
    writer.setString(AudioFileProperty::Title, "Title");
    writer.setString(AudioFileProperty::Artist, "Artiste é");
    writer.setString(AudioFileProperty::Album, "Album");
    ASSERT_TRUE(writer.write(tag, kelm::files::ID3TagWriter::id3v2));
    // An ID3v2 tag sits at the start of a file, so joining the tag and the plain MP3 bytes gives a
    // tagged file.
    const Bytes tagged = concat({streamBytes(*tag), readWholeFile(plain)});
    // All three files hold the same bytes. The extension decides, in either case of letters,
    // whether tags are looked for; under .m4a the audio must still open, but without a title.
    for (const auto& [name, expectTags] : {std::pair{"tagged.mp3", true}, {"tagged.MP3", true}, {"tagged.m4a", false}})
    {
        const std::string path = codecTempPath(name);
        writeWholeFile(path, tagged);
        MfDecoder decoder;
        ASSERT_TRUE(decoder.openFile(path)) << name;
        EXPECT_EQ(decoder.hasProperty(AudioFileProperty::Title), expectTags) << name;
        if (expectTags)
        {
            EXPECT_EQ(decoder.getString(AudioFileProperty::Title), "Title");
            EXPECT_EQ(decoder.getString(AudioFileProperty::Artist), "Artiste é");
            EXPECT_EQ(decoder.getString(AudioFileProperty::Album), "Album");
        }
    }
}

TEST(MfInteropTest, FfprobeReadsOurAacFile)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg", "ffprobe"}), "");
    const std::string path = codecTempPath("ours.m4a");
    {
        MfEncoder encoder;
        ASSERT_TRUE(encoder.openFile(path, stereoAt(rate)));
        const Signal32 music = makeMusic(2, 220500);
        ASSERT_EQ(encoder.write(music), 220500);
    }
    const auto probe = runTool({"ffprobe", "-v", "error", "-show_entries",
                                "format=format_name:stream=codec_name,channels,sample_rate,bit_rate", "-of",
                                "default=noprint_wrappers=1", path});
    ASSERT_TRUE(probe.has_value());
    const std::string text(probe->begin(), probe->end());
    // The line break at the end of each search text makes the whole value match, so that
    // channels=2 does not also accept a longer number.
    EXPECT_NE(text.find("codec_name=aac\n"), std::string::npos) << text;
    EXPECT_NE(text.find("channels=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sample_rate=44100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("format_name=mov,mp4,m4a,3gp,3g2,mj2\n"), std::string::npos) << text;
    const auto bitRate = text.find("bit_rate=");
    ASSERT_NE(bitRate, std::string::npos);
    // Skips the nine characters of "bit_rate=" and reads the number up to the line break. The
    // average may stray 5% from the nominal rate, between 121,600 and 134,400 bit/s.
    EXPECT_NEAR(std::stod(text.substr(bitRate + 9)), 128000.0, 128000.0 * 0.05) << text;

    // Decodes the whole file and discards the sound. The error text is checked along with the exit
    // code because ffmpeg can report damaged packets and still exit with 0.
    const auto decoded = runToolCollecting({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->exitCode, 0);
    EXPECT_EQ(decoded->errors, "");
}
} // namespace
} // namespace mfcodectest
