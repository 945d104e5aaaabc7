#include "formats/PcmFileDecoder.h"

#include "formats/WaveFormat.h"

#include <algorithm>

namespace kelm::files
{
PcmFileDecoder::~PcmFileDecoder() = default;

std::int64_t PcmFileDecoder::bytesLeft()
{
    return std::max<std::int64_t>(0, streamSize - stream->getPosition());
}

std::vector<std::uint8_t> PcmFileDecoder::readBounded(std::uint64_t count)
{
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(bytesLeft())));
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size)
    {
        const int got =
            stream->read(bytes.data() + done, static_cast<int>(std::min<std::size_t>(size - done, 1 << 20)));
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

bool PcmFileDecoder::readWaveFormat(std::uint64_t payloadSize)
{
    // Only the first 40 bytes carry fields; a longer payload is extension data nothing reads.
    const auto fmt = readBounded(std::min<std::uint64_t>(payloadSize, wave::extensibleFormatSize));
    const auto parsed = wave::parseFormatPayload(fmt.data(), fmt.size(), openError);
    if (!parsed)
        return false;
    blockAlign = parsed->blockAlign;
    converter.setFormat(parsed->numberFormat, false);
    format = parsed->format;
    return true;
}

bool PcmFileDecoder::openStream(std::shared_ptr<BinaryInputStream> input)
{
    stream = std::move(input);
    position = 0;
    openError.clear();
    clearReadError();
    if (stream)
    {
        streamSize = stream->getSize();
        if (parseStream())
        {
            // Reads seek to their frame themselves; this only leaves the stream where a reader expects it.
            stream->setPosition(dataStart);
            return true;
        }
    }
    stream.reset();
    format = {};
    length = 0;
    blockAlign = 0;
    return false;
}

bool PcmFileDecoder::setPosition(std::int64_t frame)
{
    if (frame < 0)
    {
        position = 0;
        return false;
    }
    // The end itself is a valid place to stand (reads then give nothing); beyond it the position stays put.
    if (frame > length)
        return false;
    position = frame;
    return true;
}

int PcmFileDecoder::read(audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (frames <= 0)
        return 0;
    if (!stream || blockAlign == 0 || block.getNumChannels() != format.getNumChannels())
    {
        block.clear();
        return 0;
    }
    const std::size_t blockBytes = static_cast<std::size_t>(frames) * blockAlign;
    if (readBuffer.size() < blockBytes)
        readBuffer.resize(blockBytes);

    const std::int64_t wanted = std::clamp<std::int64_t>(length - position, 0, frames);
    std::size_t bytesRead = 0;
    if (wanted > 0 && stream->setPosition(dataStart + position * blockAlign))
    {
        const std::size_t wantedBytes = static_cast<std::size_t>(wanted) * blockAlign;
        while (bytesRead < wantedBytes)
        {
            const int got = stream->read(readBuffer.data() + bytesRead,
                                         static_cast<int>(std::min<std::size_t>(wantedBytes - bytesRead, 1 << 30)));
            if (got <= 0)
                break;
            bytesRead += static_cast<std::size_t>(got);
        }
    }
    const int framesRead = static_cast<int>(bytesRead / blockAlign);
    converter.convertToFloat(readBuffer.data(), blockBytes, block);
    if (framesRead < frames)
        block.fill(0.0f, framesRead, frames);
    position += framesRead;
    // The length was measured against the stream at open: a read that fails now (an I/O error, a file that
    // shrank) loses audio the file stated.
    if (framesRead < wanted)
        reportEndBefore(position);
    return framesRead;
}

void PcmFileDecoder::close()
{
    if (stream)
    {
        stream->close();
        stream.reset();
    }
}
} // namespace kelm::files
