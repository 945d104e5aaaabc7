// Writes the fuzz targets' seed corpora with the library's own writers, the same files the tests write:
// WAV, Wave64 and AIFF files of every sample format with texts, pictures, markers and loops; ID3 tags; chain files,
// plain and nested and with a custom-data list; anchor lists; processor states; strings, signals and segments;
// automation curves; FLAC and Ogg Vorbis files with comments; AAC in MPEG-4, WMA in ASF, and an ID3-tagged MP3 of
// silent frames. Every seed stays below the longest input scripts/fuzz lets its target take, which it would
// otherwise cut.
// Usage: kelm_fuzz_seeds <folder>; one subfolder per target.
#include "fuzz/FuzzProcessors.h"
#include "fuzz/FuzzSupport.h"

#include "core/Anchor.h"
#include "core/Ubf.h"
#include "dsp/effects/ImpulseResponseFileList.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/processors/CustomData.h"
#include "dsp/processors/PluginStateRecord.h"
#include "dsp/restoration/FilterFile.h"
#include "dsp/restoration/NoiseProfileFile.h"
#include "editing/AutomationCurveSegment.h"
#include "formats/AiffEncoder.h"
#include "formats/AudioFileProperty.h"
#include "formats/FlacEncoder.h"
#include "formats/ID3TagWriter.h"
#include "formats/MetaPicture.h"
#include "formats/MfEncoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveEncoder.h"
// The hostile Ogg shapes the format tests build.
#include "../tests/formats/DeepCodebooks.h"
#include "../tests/formats/HostileOgg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kelm;
using audio::CompositeAudioProcessor;
using audio::Signal32;
using Bytes = std::vector<char>;

namespace
{
std::filesystem::path root;

void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const auto folder = root / target;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes capture(const std::function<void(const std::shared_ptr<files::MemoryStream>&)>& write)
{
    auto stream = std::make_shared<files::MemoryStream>();
    write(stream);
    return stream->toVector();
}

Signal32 ramp(int channels, int frames)
{
    Signal32 signal(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            signal.getWritePointer(c)[i] = std::sin(0.3f * static_cast<float>(i + c)) * 0.8f;
    return signal;
}

std::shared_ptr<Anchor> anchor(AnchorType type, std::int64_t position, std::int64_t length, const std::string& name)
{
    auto a = std::make_shared<Anchor>(type, position, length);
    a->setName(name);
    return a;
}

std::shared_ptr<AnchorSupport> someAnchors()
{
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(anchor(AnchorType::Label, 5, 0, "first"));
    anchors->addAnchor(anchor(AnchorType::RegionMarker, 10, 20, "Région"));
    anchors->addAnchor(anchor(AnchorType::SamplerLoop, 4, 12, "loop"));
    anchors->anchors.back()->setInt(Anchor::playCountProperty, 3);
    anchors->addAnchor(anchor(AnchorType::TrackSplit, 7, 0, "split"));
    return anchors;
}

void setTexts(PropertyContainer& tags)
{
    using P = files::AudioFileProperty;
    tags.setString(P::Title, "Title");
    tags.setString(P::Artist, "Artiste");
    tags.setString(P::Album, "Album");
    tags.setString(P::Date, "1977");
    tags.setString(P::Genre, "Blues");
    tags.setString(P::Copyright, "(c)");
    tags.setString(P::Isrc, "XX0000000000");
    tags.setString(P::Track, "7");
}

const files::MetaPicture cover{"cover", 3, files::MetaPicture::png, std::vector<std::uint8_t>(40, 0x42)};

void waveSeeds()
{
    struct Case
    {
        const char* name;
        audio::NumberFormat format;
        int channels;
        bool metadata;
    };
    const Case cases[] = {
        {"pcm8-mono", audio::NumberFormat::pcm8, 1, false},
        {"pcm16-stereo-tags", audio::NumberFormat::pcm16, 2, true},
        {"pcm24-stereo", audio::NumberFormat::pcm24, 2, false},
        {"pcm32-mono-tags", audio::NumberFormat::pcm32, 1, true},
        {"float32-three", audio::NumberFormat::float32, 3, false},
        {"float64-six-tags", audio::NumberFormat::float64, 6, true},
    };
    for (const Case& c : cases)
    {
        const Bytes file = capture(
            [&](const std::shared_ptr<files::MemoryStream>& stream)
            {
                files::WaveEncoder encoder;
                files::setNumberFormat(encoder, c.format, false);
                if (c.metadata)
                {
                    setTexts(encoder);
                    encoder.setValue(files::AudioFileProperty::Picture + 3, cover);
                    encoder.setFloat(files::AudioFileProperty::Tempo, 96.0f);
                    encoder.setInt(files::AudioFileProperty::MidiUnityNote, 61);
                    encoder.setFloat(files::AudioFileProperty::MidiPitchFraction, 25.0f);
                    encoder.setAnchorSource(someAnchors());
                }
                if (encoder.openStream(stream, audio::makeChannelLayout(c.channels, 44100.0)))
                    encoder.write(ramp(c.channels, 24));
            });
        writeSeed("wave_decoder", c.name, file);
    }
}

/** Wave64 and AIFF files of every sample format, with texts and markers in some. */
void pcmFamilySeeds()
{
    struct Case
    {
        const char* name;
        audio::NumberFormat format;
        int channels;
        bool metadata;
    };
    const Case cases[] = {
        {"pcm8-mono-tags", audio::NumberFormat::pcm8, 1, true},
        {"pcm16-stereo", audio::NumberFormat::pcm16, 2, false},
        {"pcm24-stereo-tags", audio::NumberFormat::pcm24, 2, true},
        {"pcm32-mono", audio::NumberFormat::pcm32, 1, false},
        {"float32-three-tags", audio::NumberFormat::float32, 3, true},
        {"float64-mono", audio::NumberFormat::float64, 1, false},
    };
    const auto write =
        [](files::BaseAudioEncoder& encoder, const Case& c, const std::shared_ptr<files::MemoryStream>& stream)
    {
        files::setNumberFormat(encoder, c.format, false);
        if (c.metadata)
        {
            setTexts(encoder);
            encoder.setString(files::AudioFileProperty::Description, "Notes");
            encoder.setAnchorSource(someAnchors());
        }
        if (encoder.openStream(stream, audio::makeChannelLayout(c.channels, 44100.0)))
            encoder.write(ramp(c.channels, 24));
        encoder.finish();
    };
    for (const Case& c : cases)
    {
        writeSeed("wave64_decoder", c.name,
                  capture(
                      [&](const std::shared_ptr<files::MemoryStream>& stream)
                      {
                          files::Wave64Encoder encoder;
                          write(encoder, c, stream);
                      }));
        writeSeed("aiff_decoder", c.name,
                  capture(
                      [&](const std::shared_ptr<files::MemoryStream>& stream)
                      {
                          files::AiffEncoder encoder;
                          write(encoder, c, stream);
                      }));
    }
}

/** Shapes whose cost once grew faster than their size, large enough for the growth to show: an AIFF of COMM,
    empty chunks and SSND (every chunk search walked the chunks again, a read and a seek each), and WAV cue points
    sharing one id beside one long label (each point held its own copy of the label). */
void growthSeeds(std::size_t emptyAiffChunks, std::uint32_t labelBytes)
{
    const auto put32 = [](Bytes& out, std::uint32_t v, bool bigEndian)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
    };
    const auto put = [](Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); };

    Bytes aiff;
    put(aiff, "FORMxxxxAIFFCOMM");
    put32(aiff, 18, true);
    for (const int byte : {0, 1, 0, 0, 0, 4, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0})
        aiff.push_back(static_cast<char>(byte));
    for (std::size_t i = 0; i < emptyAiffChunks; ++i)
    {
        put(aiff, "FILL");
        put32(aiff, 0, true);
    }
    put(aiff, "SSND");
    put32(aiff, 16, true);
    aiff.resize(aiff.size() + 16, 1);
    Bytes formSize;
    put32(formSize, static_cast<std::uint32_t>(aiff.size() - 8), true);
    std::copy(formSize.begin(), formSize.end(), aiff.begin() + 4);
    writeSeed("aiff_decoder", "many-empty-chunks", aiff);

    const std::uint32_t points = labelBytes / 24;
    Bytes wave;
    put(wave, "RIFFxxxxWAVEfmt ");
    put32(wave, 16, false);
    for (const std::uint32_t v : {0x00010001u, 8000u, 16000u, 0x00100002u})
        put32(wave, v, false);
    put(wave, "data");
    put32(wave, 16, false);
    wave.resize(wave.size() + 16, 1);
    put(wave, "cue ");
    put32(wave, 4 + 24 * points, false);
    put32(wave, points, false);
    for (std::uint32_t i = 0; i < points; ++i)
    {
        put32(wave, 1, false);
        put32(wave, i % 8, false);
        put(wave, "data");
        put32(wave, 0, false);
        put32(wave, 0, false);
        put32(wave, i % 8, false);
    }
    put(wave, "LIST");
    put32(wave, 4 + 8 + 4 + labelBytes, false);
    put(wave, "adtllabl");
    put32(wave, 4 + labelBytes, false);
    put32(wave, 1, false);
    wave.resize(wave.size() + labelBytes, 'n');
    Bytes riffSize;
    put32(riffSize, static_cast<std::uint32_t>(wave.size() - 8), false);
    std::copy(riffSize.begin(), riffSize.end(), wave.begin() + 4);
    writeSeed("wave_decoder", "cue-points-sharing-a-long-label", wave);
}

void flacSeeds()
{
    struct Case
    {
        const char* name;
        audio::NumberFormat format;
        int channels;
        int level;
        bool metadata;
    };
    const Case cases[] = {
        {"pcm8-mono", audio::NumberFormat::pcm8, 1, 0, false},
        {"pcm16-stereo-tags", audio::NumberFormat::pcm16, 2, 5, true},
        {"pcm24-stereo-level8", audio::NumberFormat::pcm24, 2, 8, false},
        {"pcm16-six", audio::NumberFormat::pcm16, 6, 3, false},
    };
    for (const Case& c : cases)
        writeSeed("flac_decoder", c.name,
                  capture(
                      [&](const std::shared_ptr<files::MemoryStream>& stream)
                      {
                          files::FlacEncoder encoder;
                          files::setNumberFormat(encoder, c.format, false);
                          encoder.setInt(0, c.level);
                          if (c.metadata)
                              setTexts(encoder);
                          if (encoder.openStream(stream, audio::makeChannelLayout(c.channels, 44100.0)))
                              encoder.write(ramp(c.channels, 600));
                      }));
}

void oggSeeds()
{
    // Six channels are left out: libvorbisenc loses part of that set-up, which the leak check would report.
    struct Case
    {
        const char* name;
        int channels;
        bool constantRate;
        bool metadata;
    };
    const Case cases[] = {
        {"mono-vbr-tags", 1, false, true},
        {"stereo-cbr", 2, true, false},
    };
    for (const Case& c : cases)
        writeSeed("ogg_vorbis_decoder", c.name,
                  capture(
                      [&](const std::shared_ptr<files::MemoryStream>& stream)
                      {
                          files::OggVorbisEncoder encoder;
                          encoder.setBool(1, c.constantRate);
                          encoder.setInt(0, 64);
                          encoder.setFloat(2, 0.0f);
                          if (c.metadata)
                              setTexts(encoder);
                          if (encoder.openStream(stream, audio::makeChannelLayout(c.channels, 22050.0)))
                              encoder.write(ramp(c.channels, 2000));
                      }));
}

/** MPEG-4 and ASF files of the encoder's whose headers ask the demuxer for more than their bytes hold: thousands of
    metadata items, tracks claiming 89 million samples, hundreds of tracks, and a cover of 8192 x 8192 zero pixels. */
namespace containerseeds
{
void putBigEndian32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

void putLittleEndian(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

std::uint32_t bigEndian32(const Bytes& bytes, std::size_t at)
{
    return (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8) | static_cast<std::uint8_t>(bytes[at + 3]);
}

Bytes box(const std::string& type, const Bytes& payload)
{
    Bytes out;
    putBigEndian32(out, static_cast<std::uint32_t>(8 + payload.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes text(const std::string& value)
{
    return Bytes(value.begin(), value.end());
}

/** Where the box of that type starts among the boxes in [begin, end), or end. */
std::size_t findBox(const Bytes& bytes, std::size_t begin, std::size_t end, const char* type)
{
    for (std::size_t at = begin; at + 8 <= end;)
    {
        const std::size_t size = bigEndian32(bytes, at);
        if (size < 8 || size > end - at)
            return end;
        if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)))
            return at;
        at += size;
    }
    return end;
}

/** The file with the boxes appended to its movie box, which the encoder writes after the media data (so the chunk
    offsets stay true). */
Bytes grownMovie(Bytes file, const Bytes& boxes)
{
    const std::size_t movie = findBox(file, 0, file.size(), "moov");
    if (movie == file.size() || movie + bigEndian32(file, movie) != file.size())
        return {};
    file.insert(file.end(), boxes.begin(), boxes.end());
    const Bytes size = [&]
    {
        Bytes out;
        putBigEndian32(out, static_cast<std::uint32_t>(file.size() - movie));
        return out;
    }();
    std::copy(size.begin(), size.end(), file.begin() + static_cast<std::ptrdiff_t>(movie));
    return file;
}

/** The movie's first track box. */
Bytes firstTrack(const Bytes& file)
{
    const std::size_t movie = findBox(file, 0, file.size(), "moov");
    if (movie == file.size())
        return {};
    const std::size_t end = movie + bigEndian32(file, movie);
    const std::size_t track = findBox(file, movie + 8, end, "trak");
    if (track == end)
        return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(track),
                 file.begin() + static_cast<std::ptrdiff_t>(track + bigEndian32(file, track)));
}

/** A metadata box of iTunes items. */
Bytes itemList(const Bytes& items)
{
    const Bytes handler = box("hdlr", join({Bytes(8, 0), text("mdirappl"), Bytes(9, 0)}));
    return box("udta", box("meta", join({Bytes(4, 0), handler, box("ilst", items)})));
}

std::uint32_t crc32(const Bytes& bytes, std::size_t from)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i)
    {
        crc ^= static_cast<std::uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void pngChunk(Bytes& png, const std::string& type, const Bytes& data)
{
    putBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    putBigEndian32(png, crc32(png, start));
}

/** A grey PNG of 8192 x 8192 zero pixels: its 64 MiB of rows as one fixed-Huffman deflate block of a zero and
    runs of 258 more (13 bits each), 423 KB. */
Bytes zeroPicture()
{
    constexpr std::uint32_t side = 8192;
    constexpr std::uint64_t rowBytes = side + 1;
    constexpr std::uint64_t total = rowBytes * side;
    Bytes deflated = {'\x78', '\x01'};
    std::uint64_t bits = 0;
    int held = 0;
    const auto put = [&](std::uint32_t value, int count)
    {
        bits |= std::uint64_t{value} << held;
        held += count;
        for (; held >= 8; held -= 8, bits >>= 8)
            deflated.push_back(static_cast<char>(bits & 0xFF));
    };
    // Huffman codes go most significant bit first into the least significant end of the stream.
    const auto code = [&](std::uint32_t value, int count)
    {
        std::uint32_t reversed = 0;
        for (int i = 0; i < count; ++i)
            reversed |= ((value >> i) & 1u) << (count - 1 - i);
        put(reversed, count);
    };
    put(1, 1);
    put(1, 2);
    const std::uint64_t runs = (total - 1) / 258;
    const std::uint64_t literals = 1 + (total - 1) % 258;
    for (std::uint64_t i = 0; i < literals; ++i)
        code(0x30, 8);
    for (std::uint64_t i = 0; i < runs; ++i)
    {
        code(0xC5, 8);
        code(0, 5);
    }
    code(0, 7);
    if (held > 0)
        put(0, 8 - held);
    putBigEndian32(deflated, static_cast<std::uint32_t>((total % 65521) << 16 | 1));

    Bytes png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
    Bytes header;
    putBigEndian32(header, side);
    putBigEndian32(header, side);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    pngChunk(png, "IHDR", header);
    pngChunk(png, "IDAT", deflated);
    pngChunk(png, "IEND", {});
    return png;
}

/** An ASF extended content description object of that many string descriptors of distinct names. */
Bytes descriptors(int count)
{
    Bytes payload;
    putLittleEndian(payload, static_cast<std::uint64_t>(count), 2);
    for (int i = 0; i < count; ++i)
    {
        const std::string name = "key" + std::to_string(i);
        putLittleEndian(payload, 2 * (name.size() + 1), 2);
        for (const char c : name)
            putLittleEndian(payload, static_cast<std::uint8_t>(c), 2);
        putLittleEndian(payload, 0, 2);
        putLittleEndian(payload, 0, 2);
        putLittleEndian(payload, 4, 2);
        payload.insert(payload.end(), {'v', 0, 0, 0});
    }
    const Bytes guid = {'\x40', '\xA4', '\xD0', '\xD2', '\x07', '\xE3', '\xD2', '\x11',
                        '\x97', '\xF0', '\x00', '\xA0', '\xC9', '\x5E', '\xA8', '\x50'};
    Bytes object = guid;
    putLittleEndian(object, 24 + payload.size(), 8);
    object.insert(object.end(), payload.begin(), payload.end());
    return object;
}

/** The ASF file with the object first among its header's, the header's size and count grown to hold it. */
Bytes withHeaderObject(Bytes file, const Bytes& object)
{
    if (file.size() < 30)
        return {};
    const auto field = [&file](std::size_t at, int bytes)
    {
        std::uint64_t value = 0;
        for (int i = bytes; i-- > 0;)
            value = (value << 8) | static_cast<std::uint8_t>(file[at + static_cast<std::size_t>(i)]);
        return value;
    };
    const std::uint64_t size = field(16, 8) + object.size();
    const std::uint64_t objects = field(24, 4) + 1;
    for (int i = 0; i < 8; ++i)
        file[16 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    for (int i = 0; i < 4; ++i)
        file[24 + static_cast<std::size_t>(i)] = static_cast<char>(objects >> (8 * i));
    file.insert(file.begin() + 30, object.begin(), object.end());
    return file;
}

void write(const Bytes& m4a, const Bytes& wma)
{
    Bytes items;
    for (int i = 0; i < 1100; ++i)
        items = join({items, box("----", join({box("mean", join({Bytes(4, 0), text("com.apple.iTunes")})),
                                               box("name", join({Bytes(4, 0), text("key" + std::to_string(i))})),
                                               box("data", join({Bytes{0, 0, 0, 1}, Bytes(4, 0), text("v")}))}))});
    writeSeed("mf_decoder", "itunes-items.m4a", grownMovie(m4a, itemList(items)));
    writeSeed("mf_decoder", "descriptors.wma", withHeaderObject(wma, descriptors(1100)));

    const Bytes track = firstTrack(m4a);
    Bytes claiming = track;
    const std::size_t sizes =
        std::search(claiming.begin(), claiming.end(), std::begin("stsz"), std::end("stsz") - 1) - claiming.begin();
    if (sizes + 16 <= claiming.size())
    {
        // One-byte samples, 89 million of them: the entries after stay in the box unread.
        Bytes fields;
        putBigEndian32(fields, 1);
        putBigEndian32(fields, 89000000);
        std::copy(fields.begin(), fields.end(), claiming.begin() + static_cast<std::ptrdiff_t>(sizes + 8));
    }
    Bytes claimingTracks;
    for (int i = 0; i < 8; ++i)
        claimingTracks = join({claimingTracks, claiming});
    writeSeed("mf_decoder", "claimed-samples.m4a", grownMovie(m4a, claiming));
    writeSeed("mf_decoder", "claimed-samples-8.m4a", grownMovie(m4a, claimingTracks));

    // The same claim in a track reference box, which the scan does not enter and the demuxer reads as the track's
    // own table (the worker's bounds stop it), in eight tracks.
    Bytes referencing;
    if (track.size() > 8)
    {
        Bytes claim(4, 0);
        putBigEndian32(claim, 1);
        putBigEndian32(claim, 89000000);
        const Bytes inside = box("tref", box("stsz", claim));
        const Bytes grown = box("trak", join({Bytes(track.begin() + 8, track.end()), inside}));
        for (int i = 0; i < 8; ++i)
            referencing = join({referencing, grown});
    }
    writeSeed("mf_decoder", "claim-in-track-reference-8.m4a", grownMovie(m4a, referencing));

    Bytes copies;
    for (int i = 0; i < 200; ++i)
        copies = join({copies, track});
    writeSeed("mf_decoder", "track-copies.m4a", grownMovie(m4a, copies));

    const Bytes cover = box("covr", box("data", join({Bytes{0, 0, 0, 14}, Bytes(4, 0), zeroPicture()})));
    writeSeed("mf_decoder", "cover-8192.m4a", grownMovie(m4a, itemList(cover)));
}
} // namespace containerseeds

/** Ogg Vorbis files holding more than the decoder lets the library read, built by hand as the format tests build
    them: a codebook of a million entries (a stack overflow in the library), 160 codebooks of eight million in one
    link and in two, 255 codebooks of 256 entries and 32,767 dimensions (a crash where the library computes their
    values), 12,000 streams grouped before the Vorbis stream, 2,000 links, capture patterns four bytes apart, each
    claiming a page, and such deep codebooks in a link and a chain of four, as the worker test writes them. */
void oggLimitSeeds()
{
    namespace ogg = test::hostileogg;
    const auto seed = [](const char* name, const ogg::Bytes& file)
    { writeSeed("ogg_vorbis_decoder", name, Bytes(file.begin(), file.end())); };
    const std::vector<std::uint32_t> largeBooks(160, 8388607);
    seed("codebook-of-a-million-entries", ogg::vorbisLink(1, ogg::setupHeader({1048575})));
    seed("codebooks-of-eight-million-entries", ogg::vorbisLink(1, ogg::setupHeader(largeBooks)));
    seed("two-links-of-large-codebooks", ogg::chain(2, ogg::setupHeader(largeBooks)));
    seed("codebooks-of-many-dimensions",
         ogg::vorbisLink(1, ogg::setupHeader({2}, false, std::vector<ogg::LatticeShape>(255, {256, 32767}))));
    seed("streams-grouped", ogg::linkAmongStreams(12000, ogg::setupHeader({2})));
    seed("many-links", ogg::chain(2000, ogg::setupHeader({2})));
    // Codebooks of 256 entries in 32,767 dimensions, which the library unpacks into 32 MiB each when decoding starts
    // (the worker's bounds stop them): in one link and in a chain of four.
    seed("deep-codebooks", ogg::vorbisLink(1, ogg::deepCodebooksSetup(64)));
    seed("four-links-of-deep-codebooks", ogg::chain(4, ogg::deepCodebooksSetup(64)));
    Bytes patterns;
    for (int i = 0; i < 120000; ++i)
        patterns.insert(patterns.end(), {'O', 'g', 'g', 'S'});
    writeSeed("ogg_vorbis_decoder", "capture-patterns", patterns);
}

void mfSeeds()
{
    struct Case
    {
        const char* name;
        files::MfTargetFormat target;
        int channels;
        int bitRate;
        double rate;
        int frames;
    };
    const Case cases[] = {
        {"aac-mono.m4a", files::MfTargetFormat::Aac, 1, 96, 44100.0, 3000},
        {"aac-stereo.m4a", files::MfTargetFormat::Aac, 2, 128, 48000.0, 2000},
        {"wma-mono.wma", files::MfTargetFormat::Wma, 1, 24, 32000.0, 2000},
    };
    std::vector<Bytes> encoded;
    for (const Case& c : cases)
    {
        encoded.push_back(capture(
            [&](const std::shared_ptr<files::MemoryStream>& stream)
            {
                files::MfEncoder encoder;
                files::setMfTargetFormat(encoder, c.target, false);
                encoder.setInt(1, c.bitRate);
                if (encoder.openMediaStream(stream, audio::makeChannelLayout(c.channels, c.rate)))
                    encoder.write(ramp(c.channels, c.frames));
            }));
        writeSeed("mf_decoder", c.name, encoded.back());
    }
    // The mono WMA case above is not among the encoder's offered types; the descriptors go into a stereo file.
    const Bytes wma = capture(
        [&](const std::shared_ptr<files::MemoryStream>& stream)
        {
            files::MfEncoder encoder;
            files::setMfTargetFormat(encoder, files::MfTargetFormat::Wma, false);
            encoder.setInt(1, 64);
            if (encoder.openMediaStream(stream, audio::makeChannelLayout(2, 44100.0)))
                encoder.write(ramp(2, 4000));
        });
    containerseeds::write(encoded[1], wma);

    // No MP3 encoder here: an ID3v2 tag and silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz), each a
    // header, zero side information and zero main data.
    files::ID3TagWriter writer;
    setTexts(writer);
    Bytes mp3 = capture([&](const auto& stream) { writer.write(stream, files::ID3TagWriter::id3v2); });
    for (int frame = 0; frame < 8; ++frame)
    {
        const char header[] = {'\xFF', '\xFB', '\x90', '\x64'};
        mp3.insert(mp3.end(), std::begin(header), std::end(header));
        mp3.insert(mp3.end(), 417 - 4, 0);
    }
    writeSeed("mf_decoder", "silence.mp3", mp3);
}

void frameWalkSeeds()
{
    // Frames from the first byte, a tag between them and padding after them: MPEG-1 layer III (417 bytes) and ADTS
    // AAC (40 bytes).
    const Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 'T', 'a', 'k', 'e'};
    const Bytes mpegHeader = {'\xFF', '\xFB', '\x90', '\x64'};
    const Bytes adtsHeader = {'\xFF', '\xF1', '\x50', '\x80', '\x05', '\x1F', '\xFC'};
    Bytes mpeg;
    Bytes adts;
    for (int frame = 0; frame < 6; ++frame)
    {
        mpeg.insert(mpeg.end(), mpegHeader.begin(), mpegHeader.end());
        mpeg.insert(mpeg.end(), 417 - mpegHeader.size(), 0);
        adts.insert(adts.end(), adtsHeader.begin(), adtsHeader.end());
        adts.insert(adts.end(), 40 - adtsHeader.size(), 0x11);
        if (frame == 2)
        {
            mpeg.insert(mpeg.end(), id3.begin(), id3.end());
            adts.insert(adts.end(), id3.begin(), id3.end());
        }
    }
    mpeg.insert(mpeg.end(), 100, 0);
    adts.insert(adts.end(), 100, 0);
    writeSeed("frame_walk", "frames.mp3", mpeg);
    writeSeed("frame_walk", "frames.aac", adts);

    // A frame, then headers each stating the longest frame, none of which chains on, to just below the longest
    // input: the walk looks where each would end, the frame's length ahead, at every header.
    Bytes longest(adts.begin(), adts.begin() + 40);
    const Bytes longestHeader = {'\xFF', '\xF1', '\x50', '\x83', '\xFF', '\xFF', '\xFC'};
    while (longest.size() + longestHeader.size() < 512 * 1024)
        longest.insert(longest.end(), longestHeader.begin(), longestHeader.end());
    writeSeed("frame_walk", "longest-frames.aac", longest);
}

void id3Seeds()
{
    files::ID3TagWriter writer;
    setTexts(writer);
    writer.setValue(files::AudioFileProperty::Picture + 3, cover);
    Bytes v23 = capture([&](const auto& stream) { writer.write(stream, files::ID3TagWriter::id3v2); });
    writeSeed("id3_tag_reader", "v2.3", v23);
    // Small frames have the same size bytes in both versions, so the text-only tag also reads as version 4.
    files::ID3TagWriter texts;
    texts.setString(files::AudioFileProperty::Title, "Title");
    texts.setString(files::AudioFileProperty::Artist, "Artist");
    Bytes v24 = capture([&](const auto& stream) { texts.write(stream, files::ID3TagWriter::id3v2); });
    v24[3] = 4;
    writeSeed("id3_tag_reader", "v2.4", v24);
    writeSeed("id3_tag_reader", "v1",
              capture([&](const auto& stream) { writer.write(stream, files::ID3TagWriter::id3v1); }));
}

std::shared_ptr<fuzz::CurveProcessor> curveProcessor()
{
    auto curve = std::make_shared<fuzz::CurveProcessor>();
    curve->setParameterValue(0, 1.5f, nullptr, false);
    curve->setParameterValue(1, 12.0f, nullptr, false);
    curve->setParameterValue(2, 1.0f, nullptr, false);
    curve->setParameterValue(4, 2.0f, nullptr, false);
    curve->curve = ramp(2, 5);
    curve->notes = {'n', 'o', 't', 'e'};
    return curve;
}

/** A chain file whose member entry carries the optional custom-data list, which saveState never writes. */
Bytes chainWithCustomDataList()
{
    return capture(
        [](const std::shared_ptr<files::MemoryStream>& stream)
        {
            files::UbfWriter writer;
            writer.open(stream);
            writer.beginList(CompositeAudioProcessor::chainListType);
            writer.beginList(CompositeAudioProcessor::memberEntryType);
            const auto id = fuzz::CurveProcessor::id.toBytes();
            Bytes header(id.begin(), id.end());
            header.insert(header.end(), {1, 0, 0, 0});
            writer.writeChunk(CompositeAudioProcessor::memberHeaderChunk, header.data(),
                              static_cast<std::int64_t>(header.size()));
            const Bytes state = capture([](const auto& s) { fuzz::CurveProcessor().saveState(s); });
            writer.writeChunk(CompositeAudioProcessor::memberStateChunk, state.data(),
                              static_cast<std::int64_t>(state.size()));
            writer.beginList(CompositeAudioProcessor::customDataListType);
            const audio::CustomDataSegment segments[] = {{"Curve", ramp(1, 3)}, {"Notes", "abc", 3}};
            for (const auto& segment : segments)
            {
                const Bytes bytes = capture([&](const auto& s) { audio::writeCustomDataSegment(*s, segment); });
                writer.writeChunk(CompositeAudioProcessor::customDataSegmentChunk, bytes.data(),
                                  static_cast<std::int64_t>(bytes.size()));
            }
            writer.endList();
            writer.endList();
            writer.endList();
        });
}

/** A chain file of one member more than a chain may hold, each entry a bare header (the state chunk is optional),
    so it stays short: the loader refuses it before making any member. */
Bytes chainOverTheMemberLimit()
{
    return capture(
        [](const std::shared_ptr<files::MemoryStream>& stream)
        {
            files::UbfWriter writer;
            writer.open(stream);
            writer.beginList(CompositeAudioProcessor::chainListType);
            const auto id = fuzz::PlainProcessor::id.toBytes();
            Bytes header(id.begin(), id.end());
            header.insert(header.end(), {0, 0, 0, 0});
            for (int i = 0; i <= CompositeAudioProcessor::maxMembers; ++i)
            {
                writer.beginList(CompositeAudioProcessor::memberEntryType);
                writer.writeChunk(CompositeAudioProcessor::memberHeaderChunk, header.data(),
                                  static_cast<std::int64_t>(header.size()));
                writer.endList();
            }
            writer.endList();
        });
}

std::vector<std::pair<std::string, Bytes>> chainFiles()
{
    audio::ProcessorFactory factory;
    fuzz::registerFuzzProcessors(factory);
    const auto saved = [](CompositeAudioProcessor& chain)
    { return capture([&](const auto& stream) { chain.saveState(stream); }); };

    CompositeAudioProcessor empty;
    CompositeAudioProcessor flat;
    flat.insertProcessor(-1, curveProcessor());
    flat.insertProcessor(-1, std::make_shared<fuzz::PlainProcessor>());
    flat.setBypassed(1, true);
    auto inner = std::make_shared<CompositeAudioProcessor>();
    inner->setProcessorFactory(&factory);
    inner->insertProcessor(-1, std::make_shared<fuzz::PlainProcessor>());
    CompositeAudioProcessor nested;
    nested.insertProcessor(-1, inner);
    nested.insertProcessor(-1, curveProcessor());
    return {{"empty", saved(empty)},
            {"flat", saved(flat)},
            {"nested", saved(nested)},
            {"custom-data-list", chainWithCustomDataList()},
            {"over-member-limit", chainOverTheMemberLimit()}};
}

void ubfSeeds()
{
    writeSeed("ubf_reader", "anchors", capture([](const auto& stream) { someAnchors()->writeAnchors(stream); }));
    for (const auto& [name, bytes] : chainFiles())
        writeSeed("ubf_reader", "chain-" + name, bytes);
    writeSeed("ubf_reader", "records",
              capture(
                  [](const std::shared_ptr<files::MemoryStream>& stream)
                  {
                      files::UbfWriter writer;
                      writer.open(stream);
                      writer.writeChunk(fuzz::ubfNoteChunk, "top", 3);
                      writer.beginList(fuzz::ubfRecordListType);
                      for (int record = 0; record < 3; ++record)
                      {
                          writer.beginList(fuzz::ubfRecordListType);
                          writer.writeChunk(fuzz::ubfRecordChunk, &record, sizeof record);
                          writer.beginList(fuzz::ubfNoteListType);
                          for (int note = 0; note < record; ++note)
                              writer.writeChunk(fuzz::ubfNoteChunk, "note", 4);
                          writer.endList();
                          writer.endList();
                      }
                      writer.endList();
                  }));
}

void chainSeeds()
{
    for (const auto& [name, bytes] : chainFiles())
        writeSeed("chain_state", name, bytes);
}

void processorStateSeeds()
{
    writeSeed("processor_state", "curve", capture([](const auto& stream) { curveProcessor()->saveState(stream); }));
    writeSeed("processor_state", "plain",
              capture([](const auto& stream) { fuzz::PlainProcessor().saveState(stream); }));
}

void pluginStateRecordSeeds()
{
    const audio::PluginStateRecord gain{"VST3-GoodVst3-7a1c2e44-4b656c6d", {'K', 'G', 'S', 1, 0, 0, 0, 0}};
    writeSeed("plugin_state_record", "gain",
              capture([&](const auto& stream) { audio::writePluginStateRecord(*stream, gain); }));
    writeSeed("plugin_state_record", "empty",
              capture([](const auto& stream) { audio::writePluginStateRecord(*stream, {}); }));
}

void noiseProfileSeeds()
{
    const auto profileFile = [](const Signal32& profile)
    {
        files::MemoryStream stream;
        audio::writeNoiseProfile(stream, profile);
        return stream.toVector();
    };
    writeSeed("noise_profile_file", "empty", profileFile(Signal32()));
    const auto magnitudes = [](int channels, int bins)
    {
        Signal32 profile(channels, bins);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < bins; ++k)
                profile.getWritePointer(c)[k] = 1.0e-3f / static_cast<float>(k + 1 + c);
        return profile;
    };
    writeSeed("noise_profile_file", "stereo-64", profileFile(magnitudes(2, 64)));
    writeSeed("noise_profile_file", "mono-513", profileFile(magnitudes(1, 513)));
}

void automationCurveSeeds()
{
    audio::AutomationCurve curve;
    writeSeed("automation_curve_segment", "empty",
              audio::makeAutomationCurveSegment(curve, 0.0, 0.0).stream->toVector());
    curve.addPoint({12.0, 0.5f, 0.0f, 0.25f});
    curve.addPoint({15.0, 1.0f, 0.5f, 0.0f});
    curve.addPoint({15.0, 0.25f, 0.0f, 0.0f});
    writeSeed("automation_curve_segment", "three-points",
              audio::makeAutomationCurveSegment(curve, 10.0, 20.0).stream->toVector());
    // Points stored falling, two at each position: a sort per point makes this order quadratic. 400 points keep
    // the payload within the fuzzer's input length.
    writeSeed("automation_curve_segment", "falling-pairs",
              capture(
                  [](const auto& stream)
                  {
                      constexpr int count = 400;
                      files::writeValue(*stream, static_cast<std::int32_t>(count));
                      for (int i = 0; i < count; ++i)
                      {
                          files::writeValue(*stream, static_cast<double>((count - 1 - i) / 2) / count);
                          files::writeValue(*stream, static_cast<float>(i % 7) / 7.0f);
                          files::writeValue(*stream, 0.25f);
                          files::writeValue(*stream, 0.0f);
                      }
                  }));
}

void binaryStreamSeeds()
{
    const Bytes text = capture([](const auto& stream) { files::writeString(*stream, "Processor Chain"); });
    const Bytes signal = capture([](const auto& stream) { audio::writeSignal(*stream, ramp(2, 3)); });
    const Bytes segments = capture(
        [](const auto& stream)
        {
            audio::writeCustomDataSegments(
                *stream, {audio::CustomDataSegment("Curve", ramp(1, 4)), audio::CustomDataSegment("Notes", "xyz", 3)});
        });
    const std::pair<const char*, const Bytes*> contents[] = {
        {"string", &text}, {"signal", &signal}, {"segments", &segments}};
    const std::pair<char, const char*> kinds[] = {{0, "memory"}, {4, "window"}, {7, "unsized"}};
    for (const auto& [selector, kind] : kinds)
        for (const auto& [name, bytes] : contents)
        {
            Bytes seed{selector};
            seed.insert(seed.end(), bytes->begin(), bytes->end());
            writeSeed("binary_stream", std::string(name) + "-" + kind, seed);
        }
}
} // namespace

void writeTextSeed(const std::string& target, const std::string& name, const std::string& text)
{
    writeSeed(target, name, Bytes(text.begin(), text.end()));
}

// The application layer's XML, as the application writes it (the fuzz targets that read it link JUCE; this writer
// does not, so the seeds are spelled out).
void xmlSeeds()
{
    const std::string layout =
        "<MAIN><VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"600\"><HORIZONTAL-SPLIT RESIZE-MODE=\"1\" "
        "WIDTH=\"858\" HEIGHT=\"600\"><CONTENT NAME=\"\" RESIZE-MODE=\"1\" WIDTH=\"858\" HEIGHT=\"398\"/><TABS "
        "SELECTEDINDEX=\"1\" RESIZE-MODE=\"0\" WIDTH=\"858\" HEIGHT=\"198\"><CONTENT NAME=\"Spectrum Analyzer\"/>"
        "<CONTENT NAME=\"Loudness Meter\"/></TABS></HORIZONTAL-SPLIT><CONTENT NAME=\"Level Meter\" RESIZE-MODE=\"0\" "
        "WIDTH=\"138\" HEIGHT=\"600\"/></VERTICAL-SPLIT><FLOATING NAME=\"Time Display\" POSITION=\"200 200 300 "
        "240\"/></MAIN>";
    writeTextSeed("dock_layout", "default", layout);
    writeTextSeed("settings_file", "user",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"mainWindowPosition\" "
                  "val=\"100 100 1024 600\"/>\n  <VALUE name=\"LEVELMETER\">\n    <LEVELMETER>\n      <METERSCALE-ID "
                  "Value=\"0\"/>\n      <MEASUREMENT-MODE Value=\"1\"/>\n      <PEAKHOLDTIME Value=\"3.000000\"/>\n"
                  "      <LOWLEVELSCALE Value=\"4\"/>\n    </LEVELMETER>\n  </VALUE>\n  <VALUE "
                  "name=\"DOCKING-STATE\">\n    " +
                      layout + "\n  </VALUE>\n</PROPERTIES>\n");
    writeTextSeed("preset_xml", "preset",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset>\n  <ParameterSettings>\n    <Parameter "
                  "id=\"0\" unit=\"dB\" value=\"0.50000000000000000000\" name=\"Gain\"/>\n  </ParameterSettings>\n"
                  "  <CustomData>\n    <Curve binaryData=\"abcdef\"/>\n  </CustomData>\n</Preset>\n");
    // One element of 40,000 attributes, below the preset target's 256 KiB: finding its attributes by walking to each
    // index in turn took seconds.
    std::string wide = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset>\n  <ParameterSettings>\n    <Parameter";
    for (int i = 0; i < 40000; ++i)
        wide += " n=\"0\"";
    writeTextSeed("preset_xml", "wide-parameter", wide + "/>\n  </ParameterSettings>\n</Preset>\n");
}

/** Settings files of the shapes whose reading grew faster than their length, each below the target's 256 KiB: one
    channel-map element of 40,000 attributes under the audio set-up, 20,000 distinct names in descending order (each
    new name was inserted at the front of JUCE's sorted pool) and a plug-in list of 6,000 plug-ins. */
void settingsGrowthSeeds()
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"";
    const std::string tail = "\n  </VALUE>\n</PROPERTIES>\n";
    std::string wide = head + "AUDIOSETUP\">\n    <AUDIO-IO><INPUT-CHANNELMAP><PROPERTY";
    for (int i = 0; i < 40000; ++i)
        wide += " X=\"0\"";
    writeTextSeed("settings_file", "wide-channel-map",
                  wide + " ID=\"2\" VALUE=\"1\"/></INPUT-CHANNELMAP></AUDIO-IO>" + tail);
    std::string names = head + "AUDIOSETUP\">\n    <AUDIO-IO";
    for (int i = 20000; i-- > 0;)
        names += " n" + std::to_string(i) + "=\"0\"";
    writeTextSeed("settings_file", "descending-names", names + "/>" + tail);
    std::string plugins = head + "PLUGINLIST64\">\n    <KNOWNPLUGINS>";
    for (int i = 0; i < 6000; ++i)
        plugins += "<PLUGIN file=\"/p/" + std::to_string(i) + "\" uniqueId=\"" + std::to_string(i) + "\"/>";
    writeTextSeed("settings_file", "many-plugins", plugins + "</KNOWNPLUGINS>" + tail);
}

/** Cue sheets like the CD tests' images (over the fuzz target's ten-sector .bin) and the burner's. */
void cueImageSeeds()
{
    const std::pair<const char*, const char*> sheets[] = {
        {"three-tracks", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                         "    INDEX 01 00:00:03\n  TRACK 03 AUDIO\n    INDEX 01 00:00:09\n"},
        {"data-track", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 MODE1/2352\n"
                       "    INDEX 01 00:00:04\n  TRACK 03 AUDIO\n    INDEX 01 00:00:08\n"},
        {"out-of-order", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                         "    INDEX 01 00:00:08\n  TRACK 03 AUDIO\n    INDEX 01 00:00:04\n"},
        {"beyond-the-bin", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                           "    INDEX 01 00:00:50\n"},
        {"byte-order-mark", "\xEF\xBB\xBFREM made elsewhere\r\nFILE \"disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n"
                            "    INDEX 01 00:00:00\r\n"},
        {"burner", "CATALOG 0123456789012\r\nFILE \"disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    ISRC USABC2600001\r\n"
                   "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:04\r\n    INDEX 01 00:00:05\r\n"},
    };
    for (const auto& [name, text] : sheets)
        writeSeed("cue_image", name, Bytes(text, text + std::strlen(text)));
    // One .bin named on 300 FILE lines, a track in the first and the last: an image that kept every file open
    // held 300 descriptors.
    std::string manyFiles = "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    for (int i = 0; i < 298; ++i)
        manyFiles += "FILE \"disc.bin\" BINARY\n";
    manyFiles += "FILE \"disc.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:05\n";
    writeTextSeed("cue_image", "many-files", manyFiles);
}

void filterFileSeeds()
{
    for (const auto& [name, curve] : {std::pair{"mono", ramp(1, 64)}, std::pair{"stereo", ramp(2, 16)}})
    {
        const auto bytes = audio::encodeFilterFile(curve, 44100.0);
        writeSeed("filter_file", name, Bytes(bytes.begin(), bytes.end()));
    }
}

void convolveFileListSeeds()
{
    const std::vector<std::pair<const char*, std::vector<std::string>>> lists{
        {"empty", {}},
        {"one", {"/impulses/hall.wav"}},
        {"matrix", {"/impulses/hall-left.wav", "C:\\impulses\\hall-right.wav"}},
        // One file named in every slot, a response and a file that is not audio: each must be opened once.
        {"one-response-in-every-slot", std::vector<std::string>(800, "/r.wav")},
        {"one-text-file-in-every-slot", std::vector<std::string>(1300, "/t")},
    };
    for (const auto& [name, paths] : lists)
    {
        Bytes bytes;
        audio::writeImpulseResponseFileList(paths, bytes);
        writeSeed("convolve_file_list", name, bytes);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    waveSeeds();
    pcmFamilySeeds();
    growthSeeds(std::size_t{1} << 15, (1u << 18) - 128);
    flacSeeds();
    oggSeeds();
    oggLimitSeeds();
    mfSeeds();
    frameWalkSeeds();
    id3Seeds();
    ubfSeeds();
    chainSeeds();
    processorStateSeeds();
    pluginStateRecordSeeds();
    binaryStreamSeeds();
    automationCurveSeeds();
    noiseProfileSeeds();
    xmlSeeds();
    settingsGrowthSeeds();
    cueImageSeeds();
    filterFileSeeds();
    convolveFileListSeeds();
    return 0;
}
