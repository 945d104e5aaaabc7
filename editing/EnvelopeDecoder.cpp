/*
 * Turns stored records into separate rows of minima and maxima per channel. A read goes through a
 * scratch buffer, which is then spread over the caller's two blocks. Setting a position only notes
 * the value; the stream is moved by the next read.
 */
#include "editing/EnvelopeDecoder.h"

#include "core/BinaryStream.h"
#include "editing/PeakEnvelope.h"

#include <algorithm>
#include <climits>

namespace kelm::audio
{
EnvelopeDecoder::EnvelopeDecoder(std::shared_ptr<files::BinaryInputStream> inputStream, const AudioFormat& audioFormat)
    : stream(std::move(inputStream)), format(audioFormat), framesPerValue(framesPerEnvelopeValue(format.sampleRate))
{
}

bool EnvelopeDecoder::read(Signal32& minima, Signal32& maxima)
{
    if (minima.getNumChannels() != maxima.getNumChannels() || minima.getNumFrames() != maxima.getNumFrames())
        return false;

    const int values = minima.getNumFrames();
    const int channels = format.getNumChannels();
    const std::size_t floatCount = 2 * static_cast<std::size_t>(channels) * static_cast<std::size_t>(values);
    if (buffer.size() < floatCount)
        buffer.resize(floatCount);
    // The buffer is reused, so without this an undelivered part would show values of an earlier
    // read.
    std::fill_n(buffer.begin(), floatCount, 0.0f);

    // Two floats of 4 bytes per channel: a stereo record takes 16 bytes, so value 10 starts at
    // byte 160.
    const std::int64_t bytesPerRecord = 8 * static_cast<std::int64_t>(channels);
    if (floatCount > 0 && stream->setPosition(bytesPerRecord * position))
    {
        auto* out = reinterpret_cast<char*>(buffer.data());
        std::int64_t left = static_cast<std::int64_t>(floatCount * sizeof(float));
        while (left > 0)
        {
            // The stream takes an int count, so larger requests are split, at a multiple of 8
            // bytes.
            const int piece = static_cast<int>(std::min<std::int64_t>(left, INT_MAX / 8 * 8));
            const int got = stream->read(out, piece);
            if (got <= 0)
                break;
            out += got;
            left -= got;
            if (got < piece)
                break;
        }
    }
    // Advances even after a failed seek or short read, keeping later reads in step.
    position += values;

    const int rows = std::min(channels, minima.getNumChannels());
    for (int c = 0; c < rows; ++c)
    {
        float* low = minima.getWritePointer(c);
        float* high = maxima.getWritePointer(c);
        const float* record = buffer.data();
        const std::size_t step = 2 * static_cast<std::size_t>(channels);
        for (int k = 0; k < values; ++k, record += step)
        {
            low[k] = record[c];
            // A record holds all minima before the maxima; in stereo, channel 1 has its minimum at
            // index 1 and its maximum at 3.
            high[k] = record[channels + c];
        }
    }
    for (int c = rows; c < minima.getNumChannels(); ++c)
    {
        zeroSamples(minima.getWritePointer(c), values);
        zeroSamples(maxima.getWritePointer(c), values);
    }
    return true;
}

std::int64_t EnvelopeDecoder::setPosition(std::int64_t value)
{
    position = value;
    return value;
}
} // namespace kelm::audio
