/*
 * Checks the Ogg Vorbis encoder and decoder against each other, against libvorbis and libogg
 * called directly, and against the oggenc, oggdec, ogginfo and ffmpeg programs. A typical test
 * passes a synthetic signal through encodeOgg, which yields the finished file as bytes, and hands
 * those to openOgg or to a parser. oggPages and identificationOf read the bytes on their own, so
 * page layout and header fields are judged without the decoder under test. The interoperability
 * tests at the end work on temporary files and fail, rather than skip, when a tool is missing.
 */
#include "formats/AudioFileProperty.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/WaveEncoder.h"

#include "CodecTestSupport.h"
#include "FormatsTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <vorbis/vorbisenc.h>

#include <gtest/gtest.h>

#include <functional>

namespace oggvorbiscodectest
{

namespace
{
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using kelm::files::AudioFileProperty;
using kelm::files::OggVorbisDecoder;
using kelm::files::OggVorbisEncoder;
using namespace kelm::test;

constexpr double rate = 44100.0;

// Settings are applied by setUp before openStream, so they are in place when the headers are made.
// The inner scope destroys the encoder before the bytes are read, so nothing it writes while
// closing is missed.
Bytes encodeOgg(const Signal32& signal, const std::function<void(OggVorbisEncoder&)>& setUp = {},
                double sampleRate = rate)
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        OggVorbisEncoder encoder;
        if (setUp)
            setUp(encoder);
        EXPECT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(signal.getNumChannels(), sampleRate)));
        // Uneven blocks, as a processing chain hands them over.
        for (int at = 0; at < signal.getNumFrames(); at += 3001)
        {
            // The last block is whatever remains: 30000 frames go out as nine blocks of 3001 and
            // one of 2991.
            const int n = std::min(3001, signal.getNumFrames() - at);
            EXPECT_EQ(encoder.write(signal.getRegion(at, n)), n);
        }
    }
    return streamBytes(*stream);
}

// Property 1 chooses between constant and variable rate, and property 2 holds the quality on a
// scale where 50 means the library's 0.5, as OptionsReachTheLibrary verifies.
void useVbr(OggVorbisEncoder& encoder, float quality)
{
    encoder.setBool(1, false);
    encoder.setFloat(2, quality);
}

// A failed open is recorded but does not stop the test; the caller still receives a decoder, never
// null.
std::shared_ptr<OggVorbisDecoder> openOgg(const Bytes& file)
{
    auto decoder = std::make_shared<OggVorbisDecoder>();
    EXPECT_TRUE(decoder->openStream(streamOf(file)));
    return decoder;
}

struct OggPage
{
    // Bit 2 marks the first page of a stream and bit 4 the last.
    std::uint8_t flags;
    // For Vorbis this is the frame count reached by the last packet that ends on the page; header
    // pages carry 0.
    std::int64_t granule;
    std::uint32_t serial;
    std::size_t offset;
    std::size_t size;
    /** Packets that end on this page, and whether the last segment continues on the next page. */
    int packetsEnding;
    bool continues;
};

// Hops from page to page by computing each page's size from its segment table. An empty file gives
// no pages, and fewer than 27 bytes left at the end stop the walk.
std::vector<OggPage> oggPages(const Bytes& file)
{
    std::vector<OggPage> pages;
    for (std::size_t at = 0; at + 27 <= file.size();)
    {
        EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 4), "OggS"));
        // Granule, size and packet count start at zero because the loops below build them up; the
        // serial number sits at byte 14 of the page header.
        OggPage page{file[at + 5], 0, readLE32(file, at + 14), at, 0, 0, false};
        // The granule is a little-endian 64-bit number in bytes 6 to 13.
        for (int b = 0; b < 8; ++b)
            page.granule |= static_cast<std::int64_t>(file[at + 6 + static_cast<std::size_t>(b)]) << (8 * b);
        const int segments = file[at + 26];
        std::size_t body = 0;
        for (int s = 0; s < segments; ++s)
        {
            // A packet is stored as segments of 255 bytes closed by a shorter one. 600 bytes
            // become 255, 255, 90, and 510 bytes become 255, 255, 0, so the closing zero is what
            // counts the packet as ended.
            const int lacing = file[at + 27 + static_cast<std::size_t>(s)];
            body += static_cast<std::size_t>(lacing);
            if (lacing < 255)
                ++page.packetsEnding;
            // Overwritten for each segment, so the last one decides; a page without segments keeps
            // false.
            page.continues = lacing == 255;
        }
        // Fixed header, segment table and body: the 600-byte packet alone on a page gives 27 + 3 +
        // 600 = 630.
        page.size = 27 + static_cast<std::size_t>(segments) + body;
        pages.push_back(page);
        at += page.size;
    }
    return pages;
}

// The fields of the first Vorbis packet, with bit rates in bits per second. The rates are signed
// because the format stores them so.
struct IdentificationHeader
{
    int channels;
    std::uint32_t rate;
    std::int32_t maximum;
    std::int32_t nominal;
    std::int32_t minimum;
};

// Reads the packet at fixed offsets, so the file must begin with a complete first page. Byte 0 is
// the packet type, 1 to 6 the word \"vorbis\", 7 to 10 the version, and the fields wanted here
// start at 11.
IdentificationHeader identificationOf(const Bytes& file)
{
    // The packet begins after the 27 fixed bytes and the segment table, whose length is byte 26.
    // With one segment that is byte 28, which puts the channel count at 39.
    const std::size_t body = 27 + file[26];
    EXPECT_EQ(file[body], 1);
    EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(body + 1),
                           file.begin() + static_cast<std::ptrdiff_t>(body + 7), "vorbis"));
    return {file[body + 11], readLE32(file, body + 12), static_cast<std::int32_t>(readLE32(file, body + 16)),
            static_cast<std::int32_t>(readLE32(file, body + 20)), static_cast<std::int32_t>(readLE32(file, body + 24))};
}

/** A file made with the libraries directly: our encoder writes only the comment names it knows, and every
    file of its own has serial number 0 (a chain needs links of other numbers). */
Bytes encodeWithLibraries(const std::vector<std::string>& comments, int channels = 1, int frames = 4410,
                          long sampleRate = 44100, int serial = 9)
{
    Bytes out;
    vorbis_info info;
    vorbis_info_init(&info);
    EXPECT_EQ(vorbis_encode_init_vbr(&info, channels, sampleRate, 0.3f), 0);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    for (const auto& entry : comments)
        vorbis_comment_add(&comment, entry.c_str());
    // Set up in order of dependence: the analysis state needs the filled-in info, and the block
    // needs the analysis state.
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state ogg;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_init(&ogg, serial);
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    ogg_page page;
    // A page only points into memory owned by the ogg stream, so its bytes are copied out before
    // the next call on that stream.
    const auto emit = [&]
    {
        out.insert(out.end(), page.header, page.header + page.header_len),
            out.insert(out.end(), page.body, page.body + page.body_len);
    };
    for (auto& header : headers)
        ogg_stream_packetin(&ogg, &header);
    // Flushing forces the headers out even though they don't fill a page, so audio starts on a
    // fresh page as Vorbis requires. It takes a loop because libogg puts the first header on a
    // page of its own.
    while (ogg_stream_flush(&ogg, &page) != 0)
        emit();
    // The second pass, with count 0, tells the library that the input has ended. Without it the
    // last frames would stay buffered and no packet would be marked as the final one.
    for (const int count : {frames, 0})
    {
        if (count > 0)
        {
            float** buffer = vorbis_analysis_buffer(&dsp, count);
            // Each channel gets its own pitch: at 44100 Hz a step of 0.05 radians per frame is
            // about 351 Hz, and the second channel has twice that.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < count; ++i)
                    buffer[c][i] = 0.3f * std::sin(0.05f * static_cast<float>(i * (c + 1)));
        }
        vorbis_analysis_wrote(&dsp, count);
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            // No packet is asked for here because the bitrate manager takes the block and hands
            // the packets out below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
            {
                ogg_stream_packetin(&ogg, &packet);
                // pageout yields a page only once enough data has gathered, so a packet often
                // produces none.
                while (ogg_stream_pageout(&ogg, &page) != 0)
                    emit();
            }
        }
    }
    // Writes out anything pageout was still holding back.
    while (ogg_stream_flush(&ogg, &page) != 0)
        emit();
    // Released in reverse order of set-up; the analysis state refers to info, so info goes last.
    ogg_stream_clear(&ogg);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

TEST(OggVorbisCodecTest, RoundTripKeepsLengthToneAndFormat)
{
    // 30000 is no multiple of the encoder's block sizes, so an exact length depends on the final
    // granule trimming the padding.
    const Signal32 source = makeTones({440.0, 1000.0}, 30000, rate, 0.5);
    const auto decoder = openOgg(encodeOgg(source, [](auto& e) { useVbr(e, 50.0f); }));
    EXPECT_EQ(decoder->getFormat(), kelm::audio::makeChannelLayout(2, rate));
    EXPECT_EQ(decoder->getLength(), 30000);
    // The argument differs from the expected value, so pcm16 cannot be an echo of what was passed
    // in.
    EXPECT_EQ(kelm::files::getNumberFormat(*decoder, NumberFormat::float32), NumberFormat::pcm16);
    const Signal32 decoded = decodeAll(*decoder, 4096);
    ASSERT_EQ(decoded.getNumFrames(), 30000);
    for (int c = 0; c < 2; ++c)
    {
        // The codec is lossy, so shape and level are compared within tolerances instead of sample
        // by sample, and 1000 frames at either end are left out.
        EXPECT_GT(correlation(source, decoded, c, 1000, 29000, 0), 0.999) << c;
        EXPECT_NEAR(rmsDb(decoded, c, 1000, 29000), rmsDb(source, c, 1000, 29000), 0.1) << c;
    }
}

TEST(OggVorbisCodecTest, ReadsPastTheEndAndSeeks)
{
    const Signal32 source = makeTones({440.0}, 20000, rate, 0.5);
    const auto decoder = openOgg(encodeOgg(source));
    // One uninterrupted decode serves as the reference for the reads after seeking.
    const Signal32 all = decodeAll(*decoder);
    ASSERT_EQ(all.getNumFrames(), 20000);

    ASSERT_TRUE(decoder->setPosition(12345));
    EXPECT_EQ(decoder->getPosition(), 12345);
    // Seeking to the position already held must succeed too.
    EXPECT_TRUE(decoder->setPosition(12345));
    // Filled with ones so that a frame the decoder failed to write would show.
    Signal32 block(1, 4096, 1.0f);
    ASSERT_EQ(decoder->read(block), 4096);
    EXPECT_LT(maxDifference(all.getRegion(12345, 4096), block), 1e-6);

    // Only 1000 of the 4096 frames asked for remain. The read must return 1000 and clear the other
    // 3096, hence the refill with ones first.
    ASSERT_TRUE(decoder->setPosition(19000));
    block.fill(1.0f);
    ASSERT_EQ(decoder->read(block), 1000);
    EXPECT_LT(maxDifference(all.getRegion(19000, 1000), block.getRegion(0, 1000)), 1e-6);
    EXPECT_EQ(block.getRegion(1000, 3096).getChannelMaxima()[0], 0.0f);
    EXPECT_EQ(block.getRegion(1000, 3096).getChannelMinima()[0], 0.0f);
    EXPECT_EQ(decoder->getPosition(), decoder->getLength());
    EXPECT_EQ(decoder->read(block), 0);
}

TEST(OggVorbisCodecTest, CommentsAreMatchedWithoutCaseAndBadEntriesSkipped)
{
    const auto decoder = openOgg(encodeWithLibraries(
        {"Title=Mixed", "ARTIST=Upper", "noequals", "=nameless", "COMMENT=ignored", "album=\xC3\x28"}));
    EXPECT_EQ(decoder->getString(AudioFileProperty::Title), "Mixed");
    EXPECT_EQ(decoder->getString(AudioFileProperty::Artist), "Upper");
    // C3 opens a two-byte UTF-8 sequence, but 28 is a plain parenthesis and cannot continue it.
    // The stray byte becomes U+FFFD and the parenthesis survives.
    EXPECT_EQ(decoder->getString(AudioFileProperty::Album), "\xEF\xBF\xBD(");
    // Counting every text property shows that the three other entries did not turn up under some
    // other id.
    int texts = 0;
    for (const auto& [id, value] : decoder->getProperties())
        texts += value.is<std::string>() ? 1 : 0;
    EXPECT_EQ(texts, 3);
}

TEST(OggVorbisCodecTest, EncoderCommentsReadBack)
{
    const auto decoder = openOgg(encodeOgg(makeTones({440.0}, 5000, rate, 0.3),
                                           [](OggVorbisEncoder& e)
                                           {
                                               e.setString(AudioFileProperty::Artist, "Artiste é");
                                               e.setString(AudioFileProperty::Album, "Album\xff");
                                           }));
    EXPECT_EQ(decoder->getString(AudioFileProperty::Artist), "Artiste é");
    // FF can never occur in UTF-8, so it reads back as the replacement character while the rest of
    // the text stays.
    EXPECT_EQ(decoder->getString(AudioFileProperty::Album), "Album\xEF\xBF\xBD");
    // A title that was not set must be absent, not present and empty.
    EXPECT_FALSE(decoder->hasProperty(AudioFileProperty::Title));
}

TEST(OggVorbisCodecTest, OptionsReachTheLibrary)
{
    const Signal32 tone = makeTones({440.0, 550.0}, 8000, rate, 0.3);
    // The encoder's own default, without the format's settings, is a constant 128 kbit/s.
    const auto defaults = identificationOf(encodeOgg(tone));
    EXPECT_EQ(defaults.maximum, 128000);
    EXPECT_EQ(defaults.nominal, 128000);
    EXPECT_EQ(defaults.minimum, 128000);

    // Property 0 is in kbit/s, so 192 appears as 192000. Equal maximum, nominal and minimum are
    // how the header expresses a constant rate.
    const auto constant = identificationOf(encodeOgg(tone,
                                                     [](OggVorbisEncoder& e)
                                                     {
                                                         e.setBool(1, true);
                                                         e.setInt(0, 192);
                                                     }));
    EXPECT_EQ(constant.maximum, 192000);
    EXPECT_EQ(constant.nominal, 192000);
    EXPECT_EQ(constant.minimum, 192000);

    // Quality 0.5 is what the library states for it, without limits.
    vorbis_info reference;
    vorbis_info_init(&reference);
    // Channels, rate and quality must match the encoder call below, since the library derives its
    // bit rates from all three.
    ASSERT_EQ(vorbis_encode_init_vbr(&reference, 2, 44100, 0.5f), 0);
    const auto variable = identificationOf(encodeOgg(tone, [](auto& e) { useVbr(e, 50.0f); }));
    EXPECT_EQ(variable.nominal, reference.bitrate_nominal);
    EXPECT_EQ(variable.maximum, reference.bitrate_upper);
    EXPECT_EQ(variable.minimum, reference.bitrate_lower);
    EXPECT_EQ(variable.channels, 2);
    EXPECT_EQ(variable.rate, 44100u);
    vorbis_info_clear(&reference);
}

TEST(OggVorbisCodecTest, HeadersStandAloneOnPagesOfSerialZero)
{
    const Bytes file = encodeOgg(makeTones({440.0}, 20000, rate, 0.3),
                                 [](OggVorbisEncoder& e) { e.setString(AudioFileProperty::Title, "Title"); });
    const auto pages = oggPages(file);
    ASSERT_GE(pages.size(), 3u);
    int headerPackets = 0;
    std::size_t firstAudioPage = 0;
    // Stops at the page that ends the third header packet. If page 0 ends one packet and page 1
    // ends two, firstAudioPage comes out as 2.
    for (std::size_t i = 0; i < pages.size() && headerPackets < 3; ++i)
    {
        EXPECT_EQ(pages[i].granule, 0) << "page " << i;
        headerPackets += pages[i].packetsEnding;
        firstAudioPage = i + 1;
    }
    // The identification packet must have the first page to itself.
    EXPECT_EQ(pages[0].packetsEnding, 1);
    EXPECT_EQ(pages[0].flags & 2, 2);
    // The page that ends the third header packet holds no audio: its packets are headers only, it ends
    // exactly there.
    EXPECT_EQ(headerPackets, 3);
    EXPECT_FALSE(pages[firstAudioPage - 1].continues);
    ASSERT_LT(firstAudioPage, pages.size());
    EXPECT_GT(pages[firstAudioPage].granule, 0);
    for (const auto& page : pages)
        EXPECT_EQ(page.serial, 0u);
    // The last page carries the end-of-stream bit, and no bytes may follow it.
    EXPECT_EQ(pages.back().flags & 4, 4);
    EXPECT_EQ(pages.back().offset + pages.back().size, file.size());
}

TEST(OggVorbisCodecTest, SettingsTheLibraryRefusesFailTheOpen)
{
    struct Case
    {
        const char* what;
        // Hides the namespace constant only inside the struct; the rate in the table below is
        // still 44100.
        double rate;
        std::function<void(OggVorbisEncoder&)> setUp;
    };
    const Case cases[] = {
        {"bit rate far below any mode", rate, [](OggVorbisEncoder& e) { e.setInt(0, 1); }},
        {"rate of 0", 0.0, {}},
    };
    for (const auto& c : cases)
    {
        OggVorbisEncoder encoder;
        // Calling an empty std::function would throw, and the second case has none.
        if (c.setUp)
            c.setUp(encoder);
        auto stream = std::make_shared<kelm::files::MemoryStream>();
        EXPECT_FALSE(encoder.openStream(stream, kelm::audio::makeChannelLayout(2, c.rate))) << c.what;
        // After a failed open the encoder must take no frames.
        EXPECT_EQ(encoder.write(Signal32(2, 100, 0.0f)), 0) << c.what;
    }
}

/** An output stream that accepts a number of bytes and then refuses everything. */
class FullDisk : public kelm::files::OutputStream
{
public:
    explicit FullDisk(std::int64_t bytes) : room(bytes) {}
    int write(const void*, int count) override
    {
        // Room is measured from the current position: with 8000 bytes of room at position 7900, a
        // write of 500 takes 100 and the next takes 0. The lower clamp covers a position beyond
        // the room.
        const int taken = static_cast<int>(std::clamp<std::int64_t>(room - position, 0, count));
        position += taken;
        return taken;
    }
    // Any position is accepted, even past the room; writes there simply take nothing.
    bool setPosition(std::int64_t p) override
    {
        position = p;
        return true;
    }
    std::int64_t getPosition() override { return position; }

private:
    std::int64_t room;
    std::int64_t position = 0;
};

TEST(OggVorbisCodecTest, AStreamThatRefusesPagesFailsTheWrite)
{
    // Regression: page writes were not checked, so a full disk gave a damaged file reported as written.
    OggVorbisEncoder encoder;
    // 8000 bytes must hold the headers, because the open has to succeed before a write can fail.
    ASSERT_TRUE(encoder.openStream(std::make_shared<FullDisk>(8000), kelm::audio::makeChannelLayout(2, rate)));
    const Signal32 tone = makeTones({440.0, 660.0}, 44100, rate, 0.5);
    bool failed = false;
    // A second of sound at the default 128 kbit/s is about 16000 bytes, twice the room. Several
    // writes are allowed because the encoder may buffer before the refusal reaches it.
    for (int i = 0; i < 10 && !failed; ++i)
        failed = encoder.write(tone) == 0;
    EXPECT_TRUE(failed);
}

TEST(OggVorbisCodecTest, ChainedLinksMustShareTheFormat)
{
    const Bytes stereo = encodeOgg(makeTones({440.0, 660.0}, 10000, rate, 0.3));
    // This link has serial number 9 and the first has 0, as links of a chain must differ.
    const Bytes stereoAgain = encodeWithLibraries({}, 2, 7000);
    const Bytes mono = encodeWithLibraries({}, 1, 10000);
    const Bytes otherRate = encodeWithLibraries({}, 2, 10000, 48000);

    // Regression: the library left a mapped chain at its last link, so the first was never read.
    const auto chained = openOgg(concat({stereo, stereoAgain}));
    EXPECT_EQ(chained->getLength(), 17000);
    const Signal32 both = decodeAll(*chained);
    ASSERT_EQ(both.getNumFrames(), 17000);
    // Frames 1000 to 9000 lie inside the first link of 10000, so the tones prove that decoding
    // starts there and not in the second link.
    EXPECT_TRUE(eachToneOnItsChannel(both, {440.0, 660.0}, rate, 1000, 9000));

    // One link differs in channel count, the other in sample rate; either must fail the open and
    // leave nothing to read.
    for (const auto& second : {mono, otherRate})
    {
        OggVorbisDecoder decoder;
        EXPECT_FALSE(decoder.openStream(streamOf(concat({stereo, second}))));
        Signal32 block(2, 100);
        EXPECT_EQ(decoder.read(block), 0);
    }
}

TEST(OggVorbisCodecTest, SixChannelsKeepTheirSpeakers)
{
    // A different tone per channel makes a swap visible. Vorbis stores six channels in another
    // order than this layout, so both directions must reorder; the ffmpeg test below checks that
    // order independently.
    const std::vector<double> tones = {440.0, 660.0, 880.0, 110.0, 1320.0, 1760.0};
    const auto decoder = openOgg(encodeOgg(makeTones(tones, 22050, rate, 0.3)));
    EXPECT_TRUE(eachToneOnItsChannel(decodeAll(*decoder), tones, rate, 2048, 20000));
}

// ------------------------------------------------------------------------------------------------------------
// Interoperability with vorbis-tools and ffmpeg (fixtures made at test time).

void writeWave(const std::string& path, const Signal32& signal, NumberFormat numberFormat = NumberFormat::pcm16)
{
    // The encoder is destroyed on return, before a tool opens the file. A failed ASSERT leaves
    // only this function, not the calling test.
    kelm::files::WaveEncoder encoder;
    kelm::files::setNumberFormat(encoder, numberFormat, false);
    ASSERT_TRUE(encoder.openFile(path, kelm::audio::makeChannelLayout(signal.getNumChannels(), rate)));
    ASSERT_EQ(encoder.write(signal), signal.getNumFrames());
}

TEST(OggVorbisInteropTest, OggencFilesDecodeLikeOggdec)
{
    ASSERT_EQ(describeMissingTools({"oggenc", "oggdec"}), "");
    const std::string wave = codecTempPath("oggenc-source.wav");
    const std::string ogg = codecTempPath("oggenc.ogg");
    writeWave(wave, makeGridSignal(2, 60000, 16, 3));
    ASSERT_TRUE(runTool({"oggenc", "-Q", "-q5", wave, "-o", ogg}).has_value());
    // Headerless signed 16-bit little-endian samples on standard output, which is what rawToSignal
    // is told to expect.
    const auto raw = runTool({"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", "-", ogg});
    ASSERT_TRUE(raw.has_value());
    const Signal32 reference = rawToSignal(*raw, 2, 2, 16);

    auto decoder = std::make_shared<OggVorbisDecoder>();
    ASSERT_TRUE(decoder->openFile(ogg));
    EXPECT_EQ(decoder->getLength(), reference.getNumFrames());
    const Signal32 ours = decodeAll(*decoder);
    ASSERT_EQ(ours.getNumFrames(), reference.getNumFrames());
    // oggdec rounds to 16 bits (and clips); ours keeps the floats.
    Signal32 clipped = ours;
    // A decoded peak of 1.02 becomes 32767/32768, the largest 16-bit value, as it does in oggdec's
    // output.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < clipped.getNumFrames(); ++i)
            clipped.getWritePointer(c)[i] = std::clamp(clipped.getReadPointer(c)[i], -1.0f, 32767.0f / 32768.0f);
    // One 16-bit step is allowed for the rounding.
    EXPECT_LE(maxDifference(reference, clipped), 1.0 / 32768.0);
}

TEST(OggVorbisInteropTest, OggInfoFindsOurFilesCleanAndTheConstantRateHeld)
{
    ASSERT_EQ(describeMissingTools({"ogginfo"}), "");
    struct Case
    {
        const char* what;
        std::function<void(OggVorbisEncoder&)> setUp;
    };
    const Case cases[] = {
        {"vbr", [](OggVorbisEncoder& e) { useVbr(e, 50.0f); }},
        {"cbr192",
         [](OggVorbisEncoder& e)
         {
             e.setBool(1, true);
             e.setInt(0, 192);
             e.setString(AudioFileProperty::Title, "Title");
         }},
    };
    // 88200 frames are exactly two seconds, which the bit rate calculation below divides by.
    const Signal32 source = makeGridSignal(2, 88200, 16, 5);
    for (const auto& c : cases)
    {
        const std::string path = codecTempPath(std::string("ours-") + c.what + ".ogg");
        const Bytes file = encodeOgg(source, c.setUp);
        writeWholeFile(path, file);
        const auto info = runToolCollecting({"ogginfo", path});
        ASSERT_TRUE(info.has_value());
        const std::string text(info->output.begin(), info->output.end());
        EXPECT_EQ(info->exitCode, 0) << text;
        // The text is searched as well, so a warning fails the test even when the exit code is 0.
        EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
        if (std::string(c.what) == "cbr192")
        {
            // The audio pages alone, over the two seconds.
            const auto pages = oggPages(file);
            std::size_t audioBytes = 0;
            // Header pages have granule 0 and drop out; page headers of audio pages are counted.
            for (const auto& page : pages)
                audioBytes += page.granule > 0 ? page.size : 0;
            // Two seconds at 192 kbit/s are 48000 bytes, and the 5 percent tolerance admits 45600
            // to 50400.
            EXPECT_NEAR(static_cast<double>(audioBytes) * 8.0 / 2.0, 192000.0, 192000.0 * 0.05);
        }
    }
}

TEST(OggVorbisInteropTest, SixChannelTonesStayOnTheirChannelsThroughFfmpeg)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    // Channel order of ffmpeg's 5.1 and of our six-channel layout: L R C LFE Ls Rs.
    const std::vector<double> tones = {440.0, 660.0, 880.0, 110.0, 1320.0, 1760.0};
    const Signal32 source = makeTones(tones, 44100, rate, 0.3);

    const std::string theirs = codecTempPath("ffmpeg-six.ogg");
    const std::string wave = codecTempPath("six.wav");
    writeWave(wave, source, NumberFormat::float32);
    // The layout is stated outright so that ffmpeg need not infer it from the wave file.
    ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", wave, "-channel_layout", "5.1", "-c:a", "libvorbis",
                         "-q:a", "5", "-y", theirs})
                    .has_value());
    auto decoder = std::make_shared<OggVorbisDecoder>();
    ASSERT_TRUE(decoder->openFile(theirs));
    EXPECT_TRUE(eachToneOnItsChannel(decodeAll(*decoder), tones, rate, 4096, 40000));

    // The opposite direction: ffmpeg decodes our file, so an ordering mistake shared by our
    // encoder and decoder would show here.
    const std::string ours = codecTempPath("ours-six.ogg");
    writeWholeFile(ours, encodeOgg(source));
    const auto raw = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", ours, "-f", "s16le", "-"});
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(eachToneOnItsChannel(rawToSignal(*raw, 6, 2, 16), tones, rate, 4096, 40000));
}
} // namespace
} // namespace oggvorbiscodectest
