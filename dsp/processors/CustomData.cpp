/*
 * Turns named byte segments and float signals into length-prefixed binary data and back. A segment
 * keeps its bytes in a memory stream, and the signal methods of CustomDataSegment hand that stream
 * to the free functions, which work on any stream. Lists are built from single segments, each a
 * name, a length and the data. Readers check a stored count against the bytes left before relying
 * on it, or go in bounded pieces when the stream cannot tell its size, and they hand over a result
 * only once it is complete.
 */
#include "dsp/processors/CustomData.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace kelm::audio
{
namespace
{
using kelm::files::BinaryInputStream;
using kelm::files::BinaryOutputStream;

constexpr int copyPiece = 1 << 16;

/** Moves count bytes from a stream into a memory stream through a small buffer, so
    memory grows only with what really arrives. */
bool copyInto(BinaryInputStream& from, kelm::files::MemoryStream& to, std::int64_t count)
{
    // Count must not be negative, since the cast would turn it into a huge size;
    // readCustomDataSegment rejects negative lengths first. A count of 0 gives an empty buffer and
    // skips the loop.
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(count, copyPiece)));
    while (count > 0)
    {
        // 150000 bytes go as 65536, 65536 and 18928.
        const int n = static_cast<int>(std::min<std::int64_t>(count, copyPiece));
        if (!kelm::files::readExactly(from, piece.data(), n) || to.write(piece.data(), n) != n)
            return false;
        count -= n;
    }
    return true;
}

/** The signal of that shape; false when Signal32 cannot hold it. Rows are padded to 16 samples, so a frame count
    within 15 of the int limit fails even with no channels, when no sample bytes are needed at all. */
bool makeSignal(int channels, int frames, Signal32& signal)
{
    try
    {
        signal = Signal32(channels, frames);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace

CustomDataSegment::CustomDataSegment(const std::string& segmentName)
    : name(segmentName), stream(std::make_shared<kelm::files::MemoryStream>())
{
}

CustomDataSegment::CustomDataSegment(const std::string& segmentName, const void* bytes, int size)
    : CustomDataSegment(segmentName)
{
    // For a size of 0 or less, bytes is never touched, so it may be null.
    if (size > 0)
        stream->write(bytes, size);
    // Writing leaves the position behind the data, where a reader would find nothing.
    stream->setPosition(0);
}

CustomDataSegment::CustomDataSegment(const std::string& segmentName, const Signal32& signal)
    : CustomDataSegment(segmentName)
{
    writeSignal(signal);
    stream->setPosition(0);
}

void CustomDataSegment::writeSignal(const Signal32& signal)
{
    // The audio:: qualifier is needed because the member of the same name hides the free function.
    audio::writeSignal(*stream, signal);
}

Signal32 CustomDataSegment::readSignal()
{
    Signal32 signal;
    // The result needs no check: on failure the signal is left empty, which is what the caller
    // gets.
    audio::readSignal(*stream, signal);
    return signal;
}

bool writeSignal(BinaryOutputStream& stream, const Signal32& signal)
{
    const std::int32_t channels = signal.getNumChannels();
    const std::int32_t frames = signal.getNumFrames();
    if (!kelm::files::writeValue(stream, channels) || !kelm::files::writeValue(stream, frames))
        return false;
    if (frames == 0)
        return true;
    // Rows go out one by one because their storage is padded. The byte count is widened first, as
    // frames * 4 can overflow an int.
    for (int c = 0; c < channels; ++c)
        if (!kelm::files::writeExactly(stream, signal.getReadPointer(c), std::int64_t(frames) * 4))
            return false;
    return true;
}

bool readSignal(BinaryInputStream& stream, Signal32& signal)
{
    // Cleared up front so that every early return leaves the caller an empty signal.
    signal = Signal32();
    std::int32_t channels = 0;
    std::int32_t frames = 0;
    if (!kelm::files::readValue(stream, channels) || !kelm::files::readValue(stream, frames))
        return false;
    if (channels < 0 || frames < 0)
        return false;
    const std::int64_t rowBytes = std::int64_t(frames) * 4;
    // A negative value means the size is unknown. For 2 channels of 100 frames a row is 400 bytes:
    // with 799 left, 799 / 400 = 1 and the signal is refused, with 800 it passes.
    const std::int64_t left = kelm::files::getBytesLeft(stream);
    // Divided rather than multiplied: channels × rowBytes can exceed 64 bits.
    if (left >= 0 && rowBytes > 0 && channels > left / rowBytes)
        return false;

    Signal32 result;
    if (left >= 0)
    {
        if (!makeSignal(channels, frames, result))
            return false;
        for (int c = 0; c < channels && rowBytes > 0; ++c)
            if (!kelm::files::readExactly(stream, result.getWritePointer(c), rowBytes))
                return false;
        signal = std::move(result);
        return true;
    }

    // Size unknown: gather the samples first, in bounded pieces, then make the signal.
    if (rowBytes > 0 && channels > INT64_MAX / rowBytes)
        return false;
    std::vector<char> samples;
    // The order matters: the signal is allocated only after all its samples have arrived.
    if (!kelm::files::readBlock(stream, std::int64_t(channels) * rowBytes, samples) ||
        !makeSignal(channels, frames, result))
        return false;
    // The gathered samples are unpadded, so channel c starts at c * rowBytes: with 10 frames,
    // channel 2 starts at byte 80.
    for (int c = 0; c < channels && rowBytes > 0; ++c)
        std::memcpy(result.getWritePointer(c), samples.data() + std::size_t(c) * std::size_t(rowBytes),
                    std::size_t(rowBytes));
    signal = std::move(result);
    return true;
}

bool writeCustomDataSegment(BinaryOutputStream& stream, const CustomDataSegment& segment)
{
    const std::int64_t dataLength = segment.stream->getSize();
    // Checked before the name is written, so an oversized segment leaves the stream untouched.
    if (dataLength > INT32_MAX)
        return false;
    return kelm::files::writeString(stream, segment.name) &&
           kelm::files::writeValue(stream, static_cast<std::int32_t>(dataLength)) &&
           kelm::files::writeExactly(stream, segment.stream->getData(), dataLength);
}

std::optional<CustomDataSegment> readCustomDataSegment(BinaryInputStream& stream)
{
    std::string name;
    std::int32_t dataLength = 0;
    if (!kelm::files::readString(stream, name) || !kelm::files::readValue(stream, dataLength) || dataLength < 0)
        return std::nullopt;
    const std::int64_t left = kelm::files::getBytesLeft(stream);
    if (left >= 0 && dataLength > left)
        return std::nullopt;
    CustomDataSegment segment(name);
    if (!copyInto(stream, *segment.stream, dataLength))
        return std::nullopt;
    segment.stream->setPosition(0);
    return segment;
}

bool writeCustomDataSegments(BinaryOutputStream& stream, const std::vector<CustomDataSegment>& segments)
{
    if (segments.size() > static_cast<std::size_t>(INT32_MAX) ||
        !kelm::files::writeValue(stream, static_cast<std::int32_t>(segments.size())))
        return false;
    // Stops at the first segment that fails; the count and earlier segments stay in the stream.
    return std::all_of(segments.begin(), segments.end(),
                       [&](const CustomDataSegment& s) { return writeCustomDataSegment(stream, s); });
}

bool readCustomDataSegments(BinaryInputStream& stream, std::vector<CustomDataSegment>& segments)
{
    std::int32_t count = 0;
    if (!kelm::files::readValue(stream, count) || count < 0)
        return false;
    // Every segment takes at least its two 4-byte lengths.
    const std::int64_t left = kelm::files::getBytesLeft(stream);
    // With 39 bytes left a count of 5 needs 40 and is refused, while 4 passes.
    if (left >= 0 && std::int64_t(count) * 8 > left)
        return false;
    // Grows as segments arrive; the count is not used to reserve memory, since it is unchecked
    // when the stream size is unknown.
    std::vector<CustomDataSegment> read;
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto segment = readCustomDataSegment(stream);
        if (!segment)
            return false;
        read.push_back(std::move(*segment));
    }
    // Appended only after the last segment was read, which keeps the caller's list unchanged on
    // failure.
    segments.insert(segments.end(), read.begin(), read.end());
    return true;
}
} // namespace kelm::audio
