/*
 * Lays out AIFF and AIFC files as nested chunks. Opening checks the format, writes FORM and COMM
 * with zero placeholders and leaves FORM and SSND open, so the audio lands in the sound chunk.
 * Closing ends SSND, builds markers and tags in memory, appends them if they fit, then patches the
 * FORM size and the frame count. These steps share openChunks, a stack of payload start positions
 * whose depth also decides on padding, so beginChunk and endChunk must pair up.
 */
#include "formats/AiffEncoder.h"

#include "core/MemoryStream.h"
#include "core/StringHelpers.h"
#include "formats/AiffFormat.h"
#include "formats/AudioFileProperty.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

namespace kelm::files
{
namespace
{
/** The largest payload a 32-bit size holds, and so the largest file (its FORM size is file size - 8). */
constexpr std::uint64_t maximumChunkSize = 0xFFFFFFFFull;
constexpr std::uint64_t maximumFileSize = maximumChunkSize + 8;

struct SampleLayout
{
    audio::NumberFormat written;
    std::int16_t sampleSize;
    const char* compression; ///< nullptr for plain AIFF
    const char* compressionName;
};

std::optional<SampleLayout> layoutFor(audio::NumberFormat format)
{
    using audio::NumberFormat;
    switch (format)
    {
    case NumberFormat::pcm8:
    case NumberFormat::pcm8Signed:
        return SampleLayout{NumberFormat::pcm8Signed, 8, nullptr, nullptr};
    case NumberFormat::pcm16:
        return SampleLayout{NumberFormat::pcm16, 16, nullptr, nullptr};
    case NumberFormat::pcm24:
        return SampleLayout{NumberFormat::pcm24, 24, nullptr, nullptr};
    case NumberFormat::pcm32:
        return SampleLayout{NumberFormat::pcm32, 32, nullptr, nullptr};
    case NumberFormat::float32:
        return SampleLayout{NumberFormat::float32, 32, "fl32", "32-bit floating point"};
    case NumberFormat::float64:
        return SampleLayout{NumberFormat::float64, 64, "fl64", "64-bit floating point"};
    default:
        return std::nullopt;
    }
}

bool fitsFrameNumber(std::int64_t value)
{
    return value >= 0 && static_cast<std::uint64_t>(value) <= maximumChunkSize;
}

/** A pstring: a count byte, at most 255 bytes of text, and a zero byte when needed for an even total. */
std::vector<std::uint8_t> makePascalString(const std::string& text)
{
    // Four characters take 1 + 4 = 5 bytes and get a pad byte; five take 6 and get none. An empty
    // text still gives two zero bytes. Longer text is cut at 255 because the count must fit one
    // byte.
    const std::size_t count = std::min<std::size_t>(text.size(), 255);
    // Sized once, pad byte included (growing it by push_back and insert trips a false -Warray-bounds in GCC 12).
    std::vector<std::uint8_t> bytes(1 + count + (1 + count) % 2, 0);
    bytes[0] = static_cast<std::uint8_t>(count);
    std::copy_n(text.begin(), count, bytes.begin() + 1);
    return bytes;
}
} // namespace

AiffEncoder::~AiffEncoder()
{
    // Must run here and not in a base destructor: by then this class's writeClosingChunks override
    // could no longer be called.
    finishOnRelease();
}

void AiffEncoder::beginChunk(const char* id)
{
    out.writeBytes(id, 4);
    out.writeBE32(0);
    // The payload starts after the 8-byte header, so endChunk finds the size field 4 bytes before
    // this position.
    openChunks.push_back(out.position());
}

void AiffEncoder::endChunk()
{
    const std::int64_t end = out.position();
    const std::int64_t start = openChunks.back();
    // Measured before the pad byte, which the size must leave out: an 11-byte payload of a
    // top-level chunk is stored as 11 and followed by one zero.
    const std::int64_t size = end - start;
    // Chunks inside the application chunk are packed; FORM and its children are padded to even length.
    const std::int64_t pad = openChunks.size() <= 2 ? (size & 1) : 0;
    if (pad != 0)
        out.writeZeros(1);
    out.seek(start - 4);
    out.writeBE32(static_cast<std::uint32_t>(std::min<std::int64_t>(size, maximumChunkSize)));
    out.seek(end + pad);
    openChunks.pop_back();
}

bool AiffEncoder::openStream(std::shared_ptr<BinaryOutputStream> output, const audio::AudioFormat& audioFormat)
{
    format = audioFormat;
    openChunks.clear();
    out.setStream(nullptr);
    framesWritten = 0;
    const auto layout = layoutFor(getNumberFormat(*this, audio::NumberFormat::pcm16));
    channels = format.getNumChannels();
    // Everything is checked before a byte is written, so a refused format leaves the stream untouched.
    std::uint8_t rate[10];
    // A file the decoder would refuse is not written at all (AiffFileFormat::isFormatSupported gives the reason).
    if (!output || !layout || channels < 1 || channels > 0x7FFF || !audio::describeUnsupportedFormat(format).empty() ||
        !aiff::encodeSampleRate(format.sampleRate, rate))
        return false;
    out.setStream(std::move(output));
    converter.setFormat(layout->written, true);
    // Bytes in one frame: 24-bit stereo gives 3 * 2 = 6. The checks above rule out 0, so canAppend
    // can divide by it.
    blockAlign = static_cast<std::uint32_t>(layout->sampleSize / 8) * static_cast<std::uint32_t>(channels);

    beginChunk("FORM");
    out.writeBytes(layout->compression ? "AIFC" : "AIFF", 4);
    if (layout->compression)
    {
        beginChunk("FVER");
        out.writeBE32(aiff::aifcVersion1);
        endChunk();
    }
    beginChunk("COMM");
    out.writeBE16(static_cast<std::uint16_t>(channels));
    frameCountPosition = out.position();
    out.writeBE32(0);
    out.writeBE16(static_cast<std::uint16_t>(layout->sampleSize));
    out.writeBytes(rate, sizeof rate);
    if (layout->compression)
    {
        out.writeBytes(layout->compression, 4);
        const auto name = makePascalString(layout->compressionName);
        out.writeBytes(name.data(), name.size());
    }
    endChunk();
    beginChunk("SSND");
    // SSND's offset and block size, both 0. They belong to the payload, so canAppend counts these
    // 8 bytes with the sound.
    out.writeBE32(0);
    out.writeBE32(0);
    if (out.hasFailed())
    {
        out.releaseStream();
        openChunks.clear();
        return false;
    }
    return true;
}

bool AiffEncoder::canAppend(std::size_t byteCount)
{
    const std::int64_t here = out.position();
    // back() is the SSND payload start. In plain AIFF that is byte 46 of a file starting at 0 (12
    // for FORM, 26 for COMM, 8 for the SSND header), so the file limit is reached before the chunk
    // limit.
    const auto soundSize = static_cast<std::uint64_t>(here - openChunks.back()) + byteCount;
    const auto fileEnd = static_cast<std::uint64_t>(here) + byteCount + (soundSize & 1);
    const auto frames = static_cast<std::uint64_t>(framesWritten) + byteCount / blockAlign;
    if (soundSize <= maximumChunkSize && fileEnd <= maximumFileSize && frames <= maximumChunkSize)
        return true;
    if (!sizeLimitReported)
        outputDebugString("AiffEncoder: the audio would exceed the 4 GiB size limit of the AIFF format\n");
    sizeLimitReported = true;
    return false;
}

void AiffEncoder::writeClosingChunks()
{
    endChunk();

    // The closing chunks are built in memory first, so that they are appended only when the file stays within
    // 4 GiB and a failure half-way leaves no partial chunk behind.
    const auto file = out.getStream();
    // FORM stays on the stack while the trailer is built, so MARK and its siblings sit at depth 2
    // and are padded as they must be in the file.
    const std::size_t fileChunks = openChunks.size();
    auto trailer = std::make_shared<MemoryStream>();
    out.redirect(trailer);
    bool trailerComplete = false;
    try
    {
        writeMarkers();
        writeTextChunks();
        writeApplicationChunk();
        trailerComplete = true;
    }
    catch (const std::exception& e)
    {
        outputDebugString(std::string("AiffEncoder: markers and tags left out: ") + e.what() + "\n");
    }
    out.redirect(file);
    // An exception can leave trailer chunks open. Their positions belong to the memory stream, and
    // closing them below would patch the wrong bytes of the file.
    openChunks.resize(fileChunks);

    if (trailerComplete)
    {
        const std::int64_t end = out.position();
        if (static_cast<std::uint64_t>(end + trailer->getSize()) <= maximumFileSize)
            out.writeBytes(trailer->getData(), static_cast<std::size_t>(trailer->getSize()));
        else
            outputDebugString("AiffEncoder: markers and tags left out: the file would exceed 4 GiB\n");
    }
    // FORM is closed after the trailer is appended, so its size covers the trailer too.
    while (!openChunks.empty())
        endChunk();
    out.seek(frameCountPosition);
    out.writeBE32(static_cast<std::uint32_t>(framesWritten));
}

// writeMarkers and writeApplicationChunk both number this list from 0, so it must give the same
// anchors in the same order for region ids to match their markers.
AnchorList AiffEncoder::markersToWrite() const
{
    if (!anchorSource)
        return {};
    AnchorList marks = anchorSource->getAnchorsOfTypes({static_cast<int>(AnchorType::Label),
                                                        static_cast<int>(AnchorType::RegionMarker),
                                                        static_cast<int>(AnchorType::SamplerLoop)});
    // Positions are 32-bit frame numbers and ids 16-bit: what cannot be written truly is left out.
    marks.remove_if([](const std::shared_ptr<Anchor>& a) { return !fitsFrameNumber(a->getPosition()); });
    // Cut after the filter, so that marks without a valid position take no slots; ids then run to
    // 32766 at most.
    if (marks.size() > 0x7FFF)
        marks.resize(0x7FFF);
    return marks;
}

void AiffEncoder::writeMarkers()
{
    const AnchorList marks = markersToWrite();
    if (marks.empty())
        return;
    beginChunk("MARK");
    out.writeBE16(static_cast<std::uint16_t>(marks.size()));
    for (std::uint16_t id = 0; const auto& anchor : marks)
    {
        out.writeBE16(id++);
        out.writeBE32(static_cast<std::uint32_t>(anchor->getPosition()));
        const auto name = makePascalString(textOf(*anchor, Anchor::nameProperty));
        out.writeBytes(name.data(), name.size());
    }
    endChunk();
}

void AiffEncoder::writeTextChunk(const char* id, int property)
{
    const std::string text = getString(property);
    beginChunk(id);
    // The added byte is the zero that ends c_str(): "Rain" gives a payload of 5 bytes, padded at
    // the top level but packed inside APPL.
    out.writeBytes(text.c_str(), text.size() + 1);
    endChunk();
}

void AiffEncoder::writeTextChunks()
{
    for (const auto& tag : aiff::textChunks)
        if (isString(tag.property))
            writeTextChunk(tag.id, tag.property);
}

void AiffEncoder::writeApplicationChunk()
{
    const AnchorList marks = markersToWrite();
    const auto regions =
        std::count_if(marks.begin(), marks.end(),
                      [](const std::shared_ptr<Anchor>& a) { return a->getType() == AnchorType::RegionMarker; });
    const bool hasText = std::any_of(aiff::applicationTags.begin(), aiff::applicationTags.end(),
                                     [this](const aiff::TextTag& tag) { return isString(tag.property); });
    // Labels and loops alone need no APPL chunk, since MARK already holds them.
    if (!hasText && regions == 0)
        return;
    beginChunk("APPL");
    out.writeBytes("KELM", 4);
    for (const auto& tag : aiff::applicationTags)
        if (isString(tag.property))
            writeTextChunk(tag.id, tag.property);
    if (regions > 0)
    {
        beginChunk("REGN");
        out.writeBE32(static_cast<std::uint32_t>(regions));
        // The id advances for every mark, not just regions, to match MARK: for label, region,
        // loop, region the entries carry ids 1 and 3.
        for (std::uint16_t id = 0; const auto& anchor : marks)
        {
            if (anchor->getType() == AnchorType::RegionMarker)
            {
                out.writeBE16(id);
                // A negative length becomes 0 and one past 32 bits the maximum, instead of
                // wrapping.
                out.writeBE32(static_cast<std::uint32_t>(
                    std::clamp<std::int64_t>(anchor->getLength(), 0, static_cast<std::int64_t>(maximumChunkSize))));
            }
            ++id;
        }
        endChunk();
    }
    endChunk();
}
} // namespace kelm::files
