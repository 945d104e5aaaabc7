/*
 * Turns blocks of float audio into a RIFF/WAVE byte stream whose sizes are known only at the end.
 * openStream leaves "RIFF" and, inside it, "data" open; openChunks is the stack that beginChunk
 * pushes and endChunk pops, and together with the stream it marks an encoder that can take audio.
 * The order of calls is openStream, write as often as needed, then finish, which closes "data",
 * appends the metadata chunks and patches "RIFF" last. The chunk writers use the member stream, so
 * writeClosingChunks can point them at memory, and their failures gather in streamFailed.
 */
#include "formats/WaveEncoder.h"

#include "core/MemoryStream.h"
#include "core/StringHelpers.h"
#include "formats/AudioFileProperty.h"
#include "formats/ByteOrder.h"
#include "formats/ID3TagWriter.h"
#include "formats/MetaPicture.h"
#include "formats/WaveFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace kelm::files
{
namespace
{
int intOf(const PropertyContainer& container, int id, int defaultValue)
{
    return container.isInt(id) ? container.getInt(id) : defaultValue;
}

bool fitsWaveFrameNumber(std::int64_t value)
{
    return value >= 0 && static_cast<std::uint64_t>(value) <= wave::maximumChunkSize;
}

// Saturates instead of wrapping: a length of -5 becomes 0 and 4294967296 becomes 4294967295.
// endChunk uses it for chunk sizes too.
std::uint32_t clampToFrameNumber(std::int64_t value)
{
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(value, 0, static_cast<std::int64_t>(wave::maximumChunkSize)));
}
} // namespace

WaveEncoder::~WaveEncoder()
{
    // An encoder that failed to open or has already finished holds no stream and no open chunk, so
    // its destruction writes nothing.
    if (openChunks.empty() || !stream)
        return;
    if (!finish())
        outputDebugString("WaveEncoder: the file was not finished completely\n");
}

bool WaveEncoder::finish()
{
    if (openChunks.empty() || !stream)
        return false;
    bool complete = false;
    try
    {
        complete = writeClosingChunks();
    }
    catch (const std::exception& e)
    {
        outputDebugString(std::string("WaveEncoder: could not finish the file: ") + e.what() + "\n");
    }
    catch (...)
    {
        outputDebugString("WaveEncoder: could not finish the file\n");
    }
    // Cleared after failure as well as success, so a second finish returns false and the
    // destructor does not append the closing chunks again.
    openChunks.clear();
    stream.reset();
    return complete;
}

void WaveEncoder::writeBytes(const void* data, std::size_t count)
{
    if (!writeExactly(*stream, data, static_cast<std::int64_t>(count)))
        streamFailed = true;
}

void WaveEncoder::setStreamPosition(std::int64_t position)
{
    if (!stream->setPosition(position))
        streamFailed = true;
}

void WaveEncoder::writeLE16(std::uint16_t value)
{
    std::uint8_t raw[2];
    bytes::writeLE16(raw, value);
    writeBytes(raw, 2);
}

void WaveEncoder::writeLE32(std::uint32_t value)
{
    std::uint8_t raw[4];
    bytes::writeLE32(raw, value);
    writeBytes(raw, 4);
}

void WaveEncoder::beginChunk(const char* id)
{
    writeBytes(id, 4);
    writeLE32(0);
    openChunks.push_back(stream->getPosition());
}

void WaveEncoder::endChunk()
{
    // Needs a stream that can seek back. With a payload from 100 to 105 the size is 5 and one pad
    // byte goes to 105; the 5 is then written at 96, and the position moves to 106, where the next
    // chunk starts. Without that last seek, later output would overwrite the payload.
    const std::int64_t end = stream->getPosition();
    const std::int64_t start = openChunks.back();
    const std::int64_t size = end - start;
    const std::int64_t pad = size & 1;
    if (pad != 0)
        writeBytes("", 1);
    setStreamPosition(start - 4);
    writeLE32(clampToFrameNumber(size));
    setStreamPosition(end + pad);
    openChunks.pop_back();
}

void WaveEncoder::writeTextChunk(const char* id, const std::string& text)
{
    beginChunk(id);
    writeBytes(text.c_str(), text.size() + 1);
    endChunk();
}

bool WaveEncoder::openStream(std::shared_ptr<BinaryOutputStream> output, const audio::AudioFormat& audioFormat)
{
    stream = std::move(output);
    format = audioFormat;
    openChunks.clear();
    streamFailed = false;
    const auto fail = [this]
    {
        stream.reset();
        openChunks.clear();
        return false;
    };
    if (!stream)
        return fail();

    const audio::NumberFormat numberFormat = getNumberFormat(*this, audio::NumberFormat::pcm16);
    // Settled before the first byte goes out. channels and blockAlign are taken from these fields,
    // so write checks blocks and counts frames by the same values the header states.
    const auto formatFields = wave::makeFormatFields(numberFormat, format);
    if (!formatFields)
        return fail();
    converter.setFormat(numberFormat, false);
    channels = formatFields->channels;
    blockAlign = formatFields->blockAlign;
    const auto fmt = wave::makeFormatPayload(*formatFields, format);

    const std::int64_t headStart = stream->getPosition();
    beginChunk("RIFF");
    writeBytes("WAVE", 4);
    beginChunk("fmt ");
    writeBytes(fmt.data(), fmt.size());
    endChunk();
    beginChunk("data");
    // The head is 46 bytes with the 18-byte "fmt " payload and 68 with the 40-byte one; both
    // payloads are even, so the sum includes no pad byte.
    const auto headSize = static_cast<std::int64_t>(8 + 4 + 8 + fmt.size() + 8);
    if (streamFailed || stream->getPosition() - headStart != headSize)
        return fail();
    return true;
}

int WaveEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (openChunks.empty() || !stream || frames <= 0 || block.getNumChannels() != channels)
        return 0;
    const std::size_t byteCount = static_cast<std::size_t>(frames) * blockAlign;

    // Both limits are tested before anything is converted or written, so a refused block leaves
    // the file as it was. An odd data size costs one more byte: three mono 8-bit frames after a
    // 46-byte head give a data size of 3 and a file end of 50.
    const std::int64_t here = stream->getPosition();
    const auto dataSize = static_cast<std::uint64_t>(here - openChunks.back()) + byteCount;
    const auto fileEnd = static_cast<std::uint64_t>(here) + byteCount + (dataSize & 1);
    if (dataSize > wave::maximumChunkSize || fileEnd > wave::maximumFileSize)
    {
        if (!sizeLimitReported)
            outputDebugString("WaveEncoder: the audio would exceed the 4 GiB size limit of the WAV format\n");
        sizeLimitReported = true;
        return 0;
    }

    if (writeBuffer.size() < byteCount)
        writeBuffer.resize(byteCount);
    converter.convertFromFloat(block, writeBuffer.data(), byteCount);
    std::size_t written = 0;
    // The stream may take fewer bytes than offered, so the rest is offered again until all are
    // written or none are accepted. One call offers at most 2^30 bytes because the count is passed
    // as an int.
    while (written < byteCount)
    {
        const int accepted = stream->write(writeBuffer.data() + written,
                                           static_cast<int>(std::min<std::size_t>(byteCount - written, 1 << 30)));
        if (accepted <= 0)
            break;
        written += static_cast<std::size_t>(accepted);
    }
    // Rounded down to whole frames: 10 accepted bytes at a block align of 4 count as 2 frames.
    return static_cast<int>(written / blockAlign);
}

bool WaveEncoder::writeClosingChunks()
{
    endChunk();

    // The closing chunks are built in memory first, so that they are appended only when the file stays within
    // the format's 4 GiB and a failure half-way leaves no partial chunk behind.
    const auto file = stream;
    const std::size_t fileChunks = openChunks.size();
    auto trailer = std::make_shared<MemoryStream>();
    stream = trailer;
    bool trailerComplete = false;
    try
    {
        writeMarkers();
        writeInfoList();
        writeAcidChunk();
        trailerComplete = true;
    }
    catch (const std::exception& e)
    {
        outputDebugString(std::string("WaveEncoder: markers and tags left out: ") + e.what() + "\n");
    }
    stream = file;
    // An exception can leave entries that are positions in the memory trailer. Cutting the list
    // back to the file's own entries keeps the loop below from patching sizes at those positions
    // in the file.
    openChunks.resize(fileChunks);

    if (trailerComplete)
    {
        const std::int64_t end = stream->getPosition();
        if (static_cast<std::uint64_t>(end + trailer->getSize()) <= wave::maximumFileSize)
            writeBytes(trailer->getData(), static_cast<std::size_t>(trailer->getSize()));
        else
            outputDebugString("WaveEncoder: markers and tags left out: the file would exceed 4 GiB\n");
    }
    while (!openChunks.empty())
        endChunk();
    return !streamFailed;
}

// Each pass over the marks numbers them from 0 and counts every mark whatever its type, so that
// "labl" and "ltxt" refer to the right cue point: for label, region, label the cue ids are 0, 1,
// 2, the labels carry 0 and 2 and the region 1. Without an anchor source nothing is written,
// "smpl" included.
void WaveEncoder::writeMarkers()
{
    if (!anchorSource)
        return;

    AnchorList marks = anchorSource->getAnchorsOfTypes(
        {static_cast<int>(AnchorType::Label), static_cast<int>(AnchorType::RegionMarker)});
    // Positions are 32-bit frame numbers in the file; an anchor outside that range cannot be written truly.
    marks.remove_if([](const std::shared_ptr<Anchor>& a) { return !fitsWaveFrameNumber(a->getPosition()); });
    const auto markCount = static_cast<std::uint32_t>(marks.size());

    beginChunk("cue ");
    writeLE32(markCount);
    for (std::uint32_t id = 0; const auto& anchor : marks)
    {
        const auto position = static_cast<std::uint32_t>(anchor->getPosition());
        writeLE32(id++);
        writeLE32(position);
        writeBytes("data", 4);
        writeLE32(0);
        writeLE32(blockAlign * position);
        writeLE32(position);
    }
    endChunk();

    beginChunk("LIST");
    writeBytes("adtl", 4);
    for (std::uint32_t id = 0; const auto& anchor : marks)
    {
        if (anchor->getType() == AnchorType::Label)
        {
            beginChunk("labl");
            writeLE32(id);
            const std::string name = textOf(*anchor, Anchor::nameProperty);
            writeBytes(name.c_str(), name.size() + 1);
            endChunk();
        }
        ++id;
    }
    for (std::uint32_t id = 0; const auto& anchor : marks)
    {
        if (anchor->getType() == AnchorType::RegionMarker)
        {
            beginChunk("ltxt");
            writeLE32(id);
            writeLE32(clampToFrameNumber(anchor->getLength()));
            writeBytes("rgn ", 4);
            writeLE16(0);
            writeLE16(0);
            writeLE16(0);
            writeLE16(65001);
            const std::string name = textOf(*anchor, Anchor::nameProperty);
            writeBytes(name.c_str(), name.size() + 1);
            endChunk();
        }
        ++id;
    }
    endChunk();

    AnchorList loops = anchorSource->getAnchorsOfTypes({static_cast<int>(AnchorType::SamplerLoop)});
    loops.remove_if([](const std::shared_ptr<Anchor>& a)
                    { return !fitsWaveFrameNumber(a->getPosition()) || !fitsWaveFrameNumber(a->getEnd()); });
    if (loops.empty() && !hasProperty(AudioFileProperty::MidiUnityNote) &&
        !hasProperty(AudioFileProperty::MidiPitchFraction))
        return;

    beginChunk("smpl");
    writeLE32(0);
    writeLE32(0);
    // The sample period in nanoseconds, rounded: 44100 Hz gives 22676 and 48000 Hz gives 20833.
    writeLE32(static_cast<std::uint32_t>(std::nearbyint(1.0e9 / format.sampleRate)));
    writeLE32(static_cast<std::uint32_t>(intOf(*this, AudioFileProperty::MidiUnityNote, 0)));
    // Cents become a fraction of a semitone scaled to 2^32, so 50 cents are stored as 2147483648;
    // values below 0 or above 100 are clamped first.
    const double cents = hasValueOfType<float>(AudioFileProperty::MidiPitchFraction)
                             ? getFloat(AudioFileProperty::MidiPitchFraction)
                             : 0.0;
    // A full semitone does not fit the 32-bit fraction; it is held just below instead of wrapping to 0.
    const double fraction = std::min(std::clamp(cents / 100.0, 0.0, 1.0) * 4294967296.0, 4294967295.0);
    writeLE32(static_cast<std::uint32_t>(fraction));
    writeLE32(0);
    writeLE32(0);
    writeLE32(static_cast<std::uint32_t>(loops.size()));
    writeLE32(0);
    // Loop ids continue after the cue ids, so the two sets do not overlap: with three marks the
    // first loop gets 3.
    for (std::uint32_t id = markCount; const auto& loop : loops)
    {
        writeLE32(id++);
        writeLE32(0);
        writeLE32(static_cast<std::uint32_t>(loop->getPosition()));
        writeLE32(static_cast<std::uint32_t>(loop->getEnd()));
        writeLE32(0);
        writeLE32(static_cast<std::uint32_t>(intOf(*loop, Anchor::playCountProperty, 0)));
    }
    endChunk();
}

void WaveEncoder::writeInfoList()
{
    // Tested first so that no "LIST" without entries is written. A property that is not a string
    // is passed over both here and in the loop.
    const bool hasText = std::any_of(wave::infoTags.begin(), wave::infoTags.end(),
                                     [this](const wave::InfoTag& tag) { return isString(tag.property); });
    if (hasText)
    {
        beginChunk("LIST");
        writeBytes("INFO", 4);
        for (const auto& tag : wave::infoTags)
            if (isString(tag.property))
                writeTextChunk(tag.id, getString(tag.property));
        endChunk();
    }

    const auto isPicture = [this](int id) { return hasValueOfType<MetaPicture>(id); };
    bool hasPicture = false;
    for (int type = 0; type <= AudioFileProperty::lastWrittenPictureType; ++type)
        hasPicture = hasPicture || isPicture(AudioFileProperty::Picture + type);
    if (!hasPicture)
        return;

    ID3TagWriter tags;
    tags.takeTagsFrom(*this);
    beginChunk("ID3 ");
    tags.write(stream, ID3TagWriter::id3v2);
    endChunk();
}

void WaveEncoder::writeAcidChunk()
{
    const int ids[] = {AudioFileProperty::MeterDenominator, AudioFileProperty::MeterNumerator, AudioFileProperty::Tempo,
                       AudioFileProperty::NumberOfBeats, AudioFileProperty::AcidFlags};
    // One of the five properties is enough for the chunk; the others get defaults. With only a
    // float Tempo of 90 it holds flags 0, 0 beats, a 4/4 meter and 90.
    if (std::none_of(std::begin(ids), std::end(ids), [this](int id) { return hasProperty(id); }))
        return;
    std::uint8_t acid[24] = {};
    bytes::writeLE32(acid, static_cast<std::uint32_t>(intOf(*this, AudioFileProperty::AcidFlags, 0)));
    bytes::writeLE32(acid + 12, static_cast<std::uint32_t>(intOf(*this, AudioFileProperty::NumberOfBeats, 0)));
    bytes::writeLE16(acid + 16, static_cast<std::uint16_t>(intOf(*this, AudioFileProperty::MeterDenominator, 4)));
    bytes::writeLE16(acid + 18, static_cast<std::uint16_t>(intOf(*this, AudioFileProperty::MeterNumerator, 4)));
    bytes::writeLEFloat(acid + 20,
                        hasValueOfType<float>(AudioFileProperty::Tempo) ? getFloat(AudioFileProperty::Tempo) : 120.0f);
    beginChunk("acid");
    writeBytes(acid, sizeof acid);
    endChunk();
}
} // namespace kelm::files
