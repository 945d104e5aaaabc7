// The MP3 encoder: with the real LAME library (file layout, gapless decoding and tags read by ffmpeg), without a
// library, and with a recording stand-in that shows the calls, their order and their values.
#include "formats/LameEncoder.h"
#include "formats/AudioFileProperty.h"
#include "formats/MfDecoder.h"

#include "tests/formats/CodecTestSupport.h"
#include "tests/formats/FormatsTestSupport.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <limits>
#include <string>
#include <thread>

namespace lameencodertest
{

namespace
{
using kelm::audio::makeChannelLayout;
using kelm::audio::Signal32;
using kelm::files::AudioFileProperty;
using kelm::files::LameEncoder;
using kelm::files::MPEG_mode_e;
using namespace kelm::test;

/** The stand-in's record of calls, through its own exported functions. */
class StandIn
{
public:
    // Opening a library that is already loaded gives the same copy, so this handle and the encoder
    // under test share one record of calls.
    StandIn() : handle(dlopen(kelm::test::buildPath(KELM_LAME_STANDIN), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle)
        {
            // A missing symbol leaves a null pointer, which loaded() reports.
            calls = reinterpret_cast<const char* (*)()>(dlsym(handle, "kelm_lame_standin_calls"));
            reset = reinterpret_cast<void (*)(int)>(dlsym(handle, "kelm_lame_standin_reset"));
        }
    }
    // Holding the handle keeps the record in memory after an encoder has let go of the library, so
    // a test can still read it then.
    ~StandIn()
    {
        if (handle)
            dlclose(handle);
    }
    // A copy would close the same handle twice.
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool loaded() const { return calls && reset; }

    void* handle;
    // These stay null when the library cannot be opened, so loaded() must be checked before either
    // is called.
    const char* (*calls)() = nullptr;
    void (*reset)(int) = nullptr;
};

struct CallCase
{
    const char* what;
    int channels;
    int bitRateMode; // -1: absent
    int quality;     // -1: absent
    int channelMode;
    // The complete record up to lame_init_params, compared as one string, so an extra call or a
    // changed order fails too.
    std::string expected;
};

// Must be defined before callCases, whose rows are built from it during initialisation, in the
// order of definition within this file.
const std::string head = "lame_init();lame_set_in_samplerate(44100);";

// Constant mode sets a bit rate, average mode a preset and variable mode a quality, each without
// the calls of the others. The mono row leaves the bit rate mode absent and gets the calls of
// constant mode; it also asks for channel mode 1 to show that the option is overruled.
const CallCase callCases[] = {
    {"constant stereo", 2, 0, -1, 1,
     head + "lame_set_num_channels(2);lame_set_VBR(0);lame_set_brate(192);lame_set_write_id3tag_automatic(0);"
            "lame_set_mode(1);lame_init_params();"},
    {"average sets only the preset", 2, 1, -1, 0,
     head + "lame_set_num_channels(2);lame_set_preset(192);lame_set_write_id3tag_automatic(0);lame_set_mode(0);"
            "lame_init_params();"},
    {"variable without quality uses 5", 2, 2, -1, 0,
     head + "lame_set_num_channels(2);lame_set_VBR(4);lame_set_VBR_q(5);lame_set_write_id3tag_automatic(0);"
            "lame_set_mode(0);lame_init_params();"},
    {"variable quality 2", 2, 2, 2, 0,
     head + "lame_set_num_channels(2);lame_set_VBR(4);lame_set_VBR_q(2);lame_set_write_id3tag_automatic(0);"
            "lame_set_mode(0);lame_init_params();"},
    {"mono is mode 3 whatever the option", 1, -1, -1, 1,
     head + "lame_set_num_channels(1);lame_set_VBR(0);lame_set_brate(192);lame_set_write_id3tag_automatic(0);"
            "lame_set_mode(3);lame_init_params();"},
};

class LameEncoderCallTest : public testing::TestWithParam<CallCase>
{
};

TEST_P(LameEncoderCallTest, OpenCallsTheLibraryInOrderWithTheOptions)
{
    StandIn standIn;
    ASSERT_TRUE(standIn.loaded()) << dlerror();
    const auto& row = GetParam();
    // Has to come before the encoder is made, so that the record starts with this encoder's calls.
    standIn.reset(-2);
    {
        LameEncoder encoder(kelm::test::buildPath(KELM_LAME_STANDIN));
        ASSERT_TRUE(encoder.isLibraryLoaded());
        // The options go by number: 0 is the bit rate, 1 the bit rate mode, 2 the channel mode and
        // 3 the variable quality. They are set before openStream because that is where they are
        // passed to the library.
        encoder.setInt(0, 192);
        if (row.bitRateMode >= 0)
            encoder.setEnum(1, static_cast<LameEncoder::BitRateMode>(row.bitRateMode));
        if (row.quality >= 0)
            encoder.setInt(3, row.quality);
        encoder.setEnum(2, static_cast<MPEG_mode_e>(row.channelMode));
        // The rate 44099.6 must arrive as 44100, which shows that it is rounded and not cut to
        // 44099.
        ASSERT_TRUE(encoder.openStream(memoryStream({}), makeChannelLayout(row.channels, 44099.6)));
        // Read while the encoder still exists, so the calls that close it are not in the record.
        EXPECT_EQ(standIn.calls(), row.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, LameEncoderCallTest, testing::ValuesIn(callCases), CaseName());

TEST(LameEncoderTest, WriteAndFinishLayTheFileOutAroundLamesOutput)
{
    StandIn standIn;
    ASSERT_TRUE(standIn.loaded());
    standIn.reset(-2);
    auto stream = memoryStream({});
    {
        LameEncoder encoder(kelm::test::buildPath(KELM_LAME_STANDIN));
        ASSERT_TRUE(encoder.openStream(stream, makeChannelLayout(2, 48000.0)));
        const Signal32 block(2, 1152, 0.5f);
        EXPECT_EQ(encoder.write(block), 1152);
        // 9504 is 2 * 1152 + 7200, and 7200 is also the size given to the flush below. The buffer
        // has to be at least as large as what the library is told.
        EXPECT_GE(encoder.getBufferSize(), 9504u);
        EXPECT_TRUE(encoder.finish());
        // A second finish must refuse, or the file would get another flush and another ID3v1
        // block; the exact size below would show it.
        EXPECT_FALSE(encoder.finish());
    }
    // Looked at after the encoder is gone, so lame_close is in the record. The search skips the
    // calls made by openStream.
    EXPECT_NE(std::string(standIn.calls())
                  .find("lame_encode_buffer_ieee_float(1152,stereo,9504);lame_encode_flush(7200);"
                        "lame_get_lametag_frame();lame_close();"),
              std::string::npos)
        << standIn.calls();
    const Bytes file = contents(*stream);
    // ID3v2 header (no frames), the tag frame over the first 4 encoded bytes, the rest, the flush, ID3v1.
    ASSERT_EQ(file.size(), 10u + 1152 + 5 + 128);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{'I', 'D', '3', 3, 0, 0}));
    // The tag frame is written last but belongs at the start of the audio, so finish has to go
    // back to offset 10 and overwrite. Byte 14 is the first encoded byte it leaves alone.
    EXPECT_EQ(std::string(file.begin() + 10, file.begin() + 14), "LTAG");
    EXPECT_EQ(file[14], 0xAA);
    EXPECT_EQ(std::string(file.begin() + 10 + 1152, file.begin() + 10 + 1152 + 5), "FLUSH");
    EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
    EXPECT_EQ(file.back(), 12);
}

// A negative result must not be used as a length. The write reports 0 frames, and the stream keeps
// just the 10-byte ID3v2 header written when it was opened.
TEST(LameEncoderTest, AnErrorFromTheLibraryIsNoByteCount)
{
    StandIn standIn;
    ASSERT_TRUE(standIn.loaded());
    standIn.reset(-1);
    auto stream = memoryStream({});
    LameEncoder encoder(kelm::test::buildPath(KELM_LAME_STANDIN));
    ASSERT_TRUE(encoder.openStream(stream, makeChannelLayout(1, 44100.0)));
    EXPECT_EQ(encoder.write(Signal32(1, 100, 0.1f)), 0);
    EXPECT_EQ(stream->getSize(), 10);
}

// The stream must stay empty: openStream has to refuse before it writes the ID3v2 header, and
// write and finish must cope with an encoder that never opened.
TEST(LameEncoderTest, WithoutTheLibraryNothingIsWrittenAndTheEncoderRefuses)
{
    LameEncoder encoder("libkelm-no-such-lame.so.0");
    EXPECT_FALSE(encoder.isLibraryLoaded());
    auto stream = memoryStream({});
    EXPECT_FALSE(encoder.openStream(stream, makeChannelLayout(2, 44100.0)));
    EXPECT_EQ(encoder.write(Signal32(2, 64)), 0);
    EXPECT_FALSE(encoder.finish());
    EXPECT_EQ(stream->getSize(), 0);
}

TEST(LameEncoderTest, MoreThanTwoChannelsAreRefused)
{
    LameEncoder encoder(kelm::test::buildPath(KELM_LAME_STANDIN));
    EXPECT_FALSE(encoder.openStream(memoryStream({}), makeChannelLayout(3, 44100.0)));
}

/** Encodes the signal with the real library into a file. */
/** scripts/setup installs the library, so its absence fails the tests that need it. */
constexpr const char* lameMissing = "libmp3lame.so.0 is not installed (scripts/setup installs it)";

std::string encodeWithLame(const std::string& name, const Signal32& signal, const kelm::PropertyContainer& options)
{
    const std::string path = codecTempPath(name);
    LameEncoder encoder;
    // An empty path tells the caller that the library is missing, and the caller fails with
    // lameMissing as its message.
    if (!encoder.isLibraryLoaded())
        return {};
    encoder.copyPropertiesFrom(options, false);
    EXPECT_TRUE(encoder.openFile(path, makeChannelLayout(signal.getNumChannels(), 44100.0)));
    // Writes in blocks as an export would, the last one shorter: 44,223 frames make ten blocks of
    // 4,096 and one of 3,263.
    for (int start = 0; start < signal.getNumFrames(); start += 4096)
    {
        const int frames = std::min(4096, signal.getNumFrames() - start);
        Signal32 block(signal.getNumChannels(), frames);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            std::copy_n(signal.getReadPointer(c) + start, frames, block.getWritePointer(c));
        EXPECT_EQ(encoder.write(block), frames);
    }
    // Needed before the file is read: finish flushes the remaining audio, fills in the LAME tag
    // frame and adds the ID3v1 block.
    EXPECT_TRUE(encoder.finish());
    return path;
}

TEST(LameEncoderRealLibraryTest, FileHasBothTagsAndTheLameTagFrame)
{
    // Not a multiple of the 1,152 frames of an MP3 frame, so the encoder has to pad, and an exact
    // length after decoding depends on the tag telling how much.
    const int frames = 44100 + 123;
    kelm::PropertyContainer options;
    const std::string path = encodeWithLame("plain.mp3", makeTones({440.0, 660.0}, frames, 44100.0, 0.5), options);
    ASSERT_FALSE(path.empty()) << lameMissing;
    const Bytes file = readWholeFile(path);
    ASSERT_GT(file.size(), 10u + 128u + 417u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{'I', 'D', '3', 3, 0, 0}));
    EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
    EXPECT_EQ(file.back(), 12) << "the genre byte without metadata";
    // The first frame after the 10-byte tag header: a frame sync, then LAME's tag frame.
    ASSERT_EQ(file[10], 0xFF);
    const std::string firstFrame(file.begin() + 10, file.begin() + 10 + 417);
    // LAME marks this frame Info for a constant bit rate and Xing for a variable one; either will
    // do here.
    EXPECT_TRUE(firstFrame.find("Info") != std::string::npos || firstFrame.find("Xing") != std::string::npos);
    EXPECT_NE(firstFrame.find("LAME"), std::string::npos);

    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    // Gapless: the LAME tag's delay and padding let ffmpeg give back exactly the frames written.
    const auto decoded = runToolCollecting({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-"});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->exitCode, 0);
    EXPECT_EQ(decoded->errors, "");
    // Two channels of two bytes each: 44,223 frames give 176,892 bytes.
    EXPECT_EQ(decoded->output.size(), static_cast<std::size_t>(frames) * 2 * 2);
    const Signal32 audio = rawToSignal(decoded->output, 2, 2, 16);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2) = 0.354, which is -9.03 dB.
    EXPECT_NEAR(rmsDb(audio, 0, 2000, frames - 2000), -9.03, 0.6);
}

// Samples far beyond full scale (a chain's gain) made LAME's quantiser fail an assertion, ending the process.
TEST(LameEncoderRealLibraryTest, SamplesBeyondFullScaleAreLimited)
{
    Signal32 loud = makeTones({440.0, 550.0}, 20000, 44100.0, 1.0e6);
    // A NaN fails every ordered comparison, so a plain limit by comparing can let it through; one
    // sample checks that it is handled as well.
    loud.getWritePointer(0)[100] = std::numeric_limits<float>::quiet_NaN();
    const std::string path = encodeWithLame("loud.mp3", loud, kelm::PropertyContainer());
    ASSERT_FALSE(path.empty()) << lameMissing;
    kelm::files::MfDecoder decoder;
    ASSERT_TRUE(decoder.openFile(path));
    const Signal32 decoded = decodeAll(decoder);
    ASSERT_GE(decoded.getNumFrames(), 20000);
    // A full-scale sine has an RMS of -3.01 dB and a square wave 0 dB, so a level above -3 shows
    // that the peaks were cut off and the signal was not scaled down.
    EXPECT_GT(rmsDb(decoded, 0, 2000, 18000), -3.0) << "a square wave at full scale";
}

// Entry points were process-wide and rewritten by every new encoder, so an export starting beside another one
// raced with it; each encoder now holds its own.
TEST(LameEncoderRealLibraryTest, TwoExportsAtOnceBothFinish)
{
    // Checked before the threads start, since encodeWithLame would otherwise just return empty
    // paths.
    ASSERT_TRUE(LameEncoder().isLibraryLoaded()) << lameMissing;
    std::string paths[2];
    std::thread threads[2];
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes its own path and its own file, so no lock is needed.
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread(
            [&paths, i]
            {
                paths[i] = encodeWithLame("parallel" + std::to_string(i) + ".mp3",
                                          makeTones({330.0 * (i + 1)}, 60000, 44100.0, 0.4), kelm::PropertyContainer());
            });
    // Both must be joined before the paths are read, and before the thread objects are destroyed,
    // which would end the process if one were still joinable.
    for (auto& thread : threads)
        thread.join();
    for (const auto& path : paths)
    {
        kelm::files::MfDecoder decoder;
        ASSERT_TRUE(decoder.openFile(path));
        // The length may be off by up to one MP3 frame of 1,152 samples.
        EXPECT_NEAR(static_cast<double>(decoder.getLength()), 60000.0, 1152.0);
    }
}

TEST(LameEncoderRealLibraryTest, TagsAreReadByFfprobe)
{
    kelm::PropertyContainer options;
    options.setString(AudioFileProperty::Title, "Titre");
    options.setString(AudioFileProperty::Artist, "Artist");
    options.setString(AudioFileProperty::Album, "Album");
    // A variable bit rate here, so tags and decoding are also tried in a mode other than the
    // default.
    options.setEnum(1, LameEncoder::BitRateMode::Variable);
    const std::string path = encodeWithLame("tags.mp3", makeTones({440.0}, 30000, 44100.0, 0.3), options);
    ASSERT_FALSE(path.empty()) << lameMissing;
    ASSERT_EQ(describeMissingTools({"ffprobe"}), "");
    const auto probe = runTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist,album", "-of",
                                "default=noprint_wrappers=1", path});
    ASSERT_TRUE(probe.has_value());
    const std::string text(probe->begin(), probe->end());
    EXPECT_NE(text.find("TAG:title=Titre"), std::string::npos) << text;
    EXPECT_NE(text.find("TAG:artist=Artist"), std::string::npos) << text;
    EXPECT_NE(text.find("TAG:album=Album"), std::string::npos) << text;

    // The project's own decoder has to find the same title as ffprobe, and the single channel must
    // not have become stereo.
    kelm::files::MfDecoder decoder;
    ASSERT_TRUE(decoder.openFile(path));
    EXPECT_EQ(decoder.getString(AudioFileProperty::Title), "Titre");
    EXPECT_EQ(decoder.getFormat().getNumChannels(), 1);
}
} // namespace
} // namespace lameencodertest
