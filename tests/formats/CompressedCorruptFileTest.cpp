// Damaged compressed files: every decoder either refuses the file or reads it in short or silent blocks, and
// always comes to an end.
#include "formats/AudioFileProperty.h"
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/ID3TagWriter.h"
#include "formats/MfDecoder.h"
#include "formats/MfEncoder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"

#include "CodecTestSupport.h"
#include "FormatsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace compressedcorruptfiletest
{

namespace
{
using kelm::audio::Signal32;
using namespace kelm::test;

constexpr double rate = 44100.0;

// The inner block ends the encoder's life before the bytes are copied, so whatever it writes on
// destruction is part of the result.
Bytes flacFile()
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        kelm::files::FlacEncoder encoder;
        encoder.setString(kelm::files::AudioFileProperty::Title, "Title");
        EXPECT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(2, rate)));
        EXPECT_EQ(encoder.write(makeGridSignal(2, 44100, 16)), 44100);
    }
    return streamBytes(*stream);
}

Bytes oggFile()
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        kelm::files::OggVorbisEncoder encoder;
        EXPECT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(2, rate)));
        EXPECT_EQ(encoder.write(makeGridSignal(2, 44100, 16)), 44100);
    }
    return streamBytes(*stream);
}

// The target format is set before the stream is opened, and the stream goes in through
// openMediaStream, the entry the MfDecoder rows use as well.
Bytes mfFile(kelm::files::MfTargetFormat target)
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        kelm::files::MfEncoder encoder;
        kelm::files::setMfTargetFormat(encoder, target, false);
        EXPECT_TRUE(encoder.openMediaStream(stream, kelm::audio::makeChannelLayout(2, rate)));
        EXPECT_EQ(encoder.write(makeGridSignal(2, 44100, 16)), 44100);
    }
    return streamBytes(*stream);
}

/** An ID3v2 tag and a second of silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, no padding): each a
    header, zero side information and zero main data. */
Bytes mp3File()
{
    auto tag = std::make_shared<kelm::files::MemoryStream>();
    kelm::files::ID3TagWriter writer;
    writer.setString(kelm::files::AudioFileProperty::Title, "Title");
    EXPECT_TRUE(writer.write(tag, kelm::files::ID3TagWriter::id3v2));
    Bytes file = streamBytes(*tag);
    // A layer III frame of MPEG-1 holds 1152 samples, so 39 frames give 44928, just over a second
    // and above the 40000 the intact check asks for.
    for (int frame = 0; frame < 39; ++frame)
    {
        const Bytes header = {0xFF, 0xFB, 0x90, 0x64};
        file.insert(file.end(), header.begin(), header.end());
        // The frame length is 144 * 128000 / 44100 = 417.96, cut to 417 without padding. The
        // header takes 4 of those bytes and 413 zeros follow.
        file.insert(file.end(), 417 - 4, 0);
    }
    return file;
}

// The bytes are taken by value, so each damage changes its own copy and the original stays whole
// for the size comparison at the end of the test.
struct Damage
{
    const char* what;
    std::function<Bytes(Bytes)> apply;
};

// The cuts take 64 or 100 bytes without checking the length. They rely on the test having asserted
// more than 200 bytes first.
const Damage damages[] = {
    {"empty", [](Bytes) { return Bytes{}; }},
    {"first_64_bytes", [](Bytes b) { return Bytes(b.begin(), b.begin() + 64); }},
    {"cut_in_half", [](Bytes b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2)); }},
    {"last_100_bytes_missing", [](Bytes b) { return Bytes(b.begin(), b.end() - 100); }},
    {"flipped_head",
     [](Bytes b)
     {
         for (std::size_t i = 0; i < 48 && i < b.size(); ++i)
             b[i] ^= 0xFF;
         return b;
     }},
    {"flipped_header_fields",
     [](Bytes b)
     {
         // Changes offsets 8, 11, 14 and so on up to 62, 19 bytes in all. The first eight stay
         // intact, so a four-byte signature such as fLaC or OggS still matches and the parser goes
         // on into the damaged fields.
         for (std::size_t i = 8; i < 64 && i < b.size(); i += 3)
             b[i] ^= 0x5A;
         return b;
     }},
    {"every_50th_byte_in_the_middle",
     [](Bytes b)
     {
         // Only the middle third is touched: in a file of 9000 bytes, 60 bytes from offset 3000 to
         // 5950.
         for (std::size_t i = b.size() / 3; i < 2 * b.size() / 3; i += 50)
             b[i] ^= 0xA5;
         return b;
     }},
    {"zeroed_middle",
     [](Bytes b)
     {
         // The minimum keeps the range inside files shorter than 4096 bytes: with 3000 bytes, 1500
         // to 3000 is zeroed.
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2),
                   b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), b.size() / 2 + 2048)), 0);
         return b;
     }},
};

// One row of the codec table. The decoder function gives a new object on each call, so the damaged
// file never meets state left by the intact one.
struct Codec
{
    const char* what;
    std::function<Bytes()> make;
    std::function<std::shared_ptr<kelm::files::BaseAudioDecoder>()> decoder;
    std::function<bool(kelm::files::BaseAudioDecoder&, std::shared_ptr<kelm::files::MemoryStream>)> open;
};

bool openByStream(kelm::files::BaseAudioDecoder& decoder, std::shared_ptr<kelm::files::MemoryStream> stream)
{
    return decoder.openStream(std::move(stream));
}

bool openMedia(kelm::files::BaseAudioDecoder& decoder, std::shared_ptr<kelm::files::MemoryStream> stream)
{
    // The cast is unchecked, so this function may only stand in table rows whose decoder function
    // makes an MfDecoder.
    return static_cast<kelm::files::MfDecoder&>(decoder).openMediaStream(std::move(stream));
}

const Codec codecs[] = {
    {"flac", flacFile, [] { return std::make_shared<kelm::files::FlacDecoder>(); }, openByStream},
    {"ogg", oggFile, [] { return std::make_shared<kelm::files::OggVorbisDecoder>(); }, openByStream},
    {"m4a", [] { return mfFile(kelm::files::MfTargetFormat::Aac); },
     [] { return std::make_shared<kelm::files::MfDecoder>(); }, openMedia},
    {"wma", [] { return mfFile(kelm::files::MfTargetFormat::Wma); },
     [] { return std::make_shared<kelm::files::MfDecoder>(); }, openMedia},
    {"mp3", mp3File, [] { return std::make_shared<kelm::files::MfDecoder>(); }, openMedia},
};

// The parameters are an index into the codec table and an index into the damage table.
class CompressedCorruptFileTest : public testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(CompressedCorruptFileTest, RefusesOrReadsShortAndEnds)
{
    const Codec& codec = codecs[std::get<0>(GetParam())];
    const Damage& damage = damages[std::get<1>(GetParam())];
    const Bytes original = codec.make();
    ASSERT_GT(original.size(), 200u);
    {
        // The undamaged file must open and decode first. Otherwise a codec that fails on
        // everything would pass as refusing the damage.
        const auto intact = codec.decoder();
        ASSERT_TRUE(codec.open(*intact, streamOf(original)));
        ASSERT_GT(decodeAll(*intact).getNumFrames(), 40000);
    }
    const Bytes damaged = damage.apply(original);

    const auto decoder = codec.decoder();
    if (!codec.open(*decoder, streamOf(damaged)))
    {
        Signal32 block(2, 512, 1.0f);
        EXPECT_EQ(decoder->read(block), 0);
        return;
    }
    // Damage may change the channel count the header states, so the block is sized from the opened
    // decoder and not from the two channels encoded.
    const int channels = decoder->getFormat().getNumChannels();
    ASSERT_GT(channels, 0);
    EXPECT_GE(decoder->getLength(), 0);
    Signal32 block(channels, 4096);
    std::int64_t total = 0;
    int reads = 0;
    // The bound turns an endless decoder into a failure: 200 blocks of 4096 are 819200 frames,
    // over 18 seconds from a file of about one.
    for (; reads < 200; ++reads)
    {
        // The fill value shows up samples the decoder leaves untouched: everything past the
        // returned count must be zero, in the last empty read too.
        block.fill(7.0f);
        const int got = decoder->read(block);
        ASSERT_GE(got, 0);
        ASSERT_LE(got, 4096);
        for (int c = 0; c < channels; ++c)
            for (int i = got; i < 4096; ++i)
                ASSERT_EQ(block.getReadPointer(c)[i], 0.0f);
        if (got == 0)
            break;
        total += got;
    }
    // Only the break on an empty read leaves the count below 200.
    EXPECT_LT(reads, 200) << "still reading after " << total << " frames";
    // Only the shortened files have a limit on their frames, a second plus one block (48196).
    // Damage that keeps the size may alter the stated length.
    if (damaged.size() < original.size())
    {
        EXPECT_LT(total, 44100 + 4096);
    }
    // Seeking back after the end has to return on damaged data as well, and a closed decoder has
    // to read nothing.
    decoder->setPosition(0);
    decoder->close();
    EXPECT_EQ(decoder->read(block), 0);
}

// Five codecs by eight damages make 40 cases, named like flac_cut_in_half.
INSTANTIATE_TEST_SUITE_P(Table, CompressedCorruptFileTest,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(codecs))),
                                          testing::Range(0, static_cast<int>(std::size(damages)))),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& row) {
                             return std::string(codecs[std::get<0>(row.param)].what) + "_" +
                                    damages[std::get<1>(row.param)].what;
                         });
} // namespace
} // namespace compressedcorruptfiletest
