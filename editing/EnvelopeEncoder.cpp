#include "editing/EnvelopeEncoder.h"

#include "core/BinaryStream.h"
#include "editing/PeakEnvelope.h"

#include <algorithm>

namespace kelm::audio
{
namespace
{
void findExtremes(const float* samples, int count, float& minimum, float& maximum) noexcept
{
    float low = samples[0];
    float high = samples[0];
    for (int i = 1; i < count; ++i)
    {
        const float x = samples[i];
        low = x < low ? x : low;
        high = x > high ? x : high;
    }
    minimum = low;
    maximum = high;
}
} // namespace

EnvelopeEncoder::EnvelopeEncoder(std::shared_ptr<files::BinaryOutputStream> outputStream,
                                 const AudioFormat& audioFormat)
    : stream(std::move(outputStream)), format(audioFormat), framesPerValue(framesPerEnvelopeValue(format.sampleRate))
{
    if (framesPerValue > 0 && format.getNumChannels() > 0)
        pending = Signal32(format.getNumChannels(), framesPerValue);
}

void EnvelopeEncoder::addRecord(const Signal32& source, int start, float* record) const noexcept
{
    const int channels = format.getNumChannels();
    for (int c = 0; c < channels; ++c)
        findExtremes(source.getReadPointer(c) + start, framesPerValue, record[c], record[channels + c]);
}

int EnvelopeEncoder::write(const Signal32& block)
{
    const int channels = format.getNumChannels();
    if (block.isEmpty() || framesPerValue <= 0 || channels == 0 || block.getNumChannels() != channels)
        return 0;

    const int frames = block.getNumFrames();
    const std::int64_t recordsNow = (static_cast<std::int64_t>(pendingFrames) + frames) / framesPerValue;
    const std::size_t floatsPerRecord = 2 * static_cast<std::size_t>(channels);
    if (records.size() < static_cast<std::size_t>(recordsNow) * floatsPerRecord)
        records.resize(static_cast<std::size_t>(recordsNow) * floatsPerRecord);

    std::int64_t written = 0;
    int offset = 0;
    if (pendingFrames > 0)
    {
        const int take = std::min(framesPerValue - pendingFrames, frames);
        for (int c = 0; c < channels; ++c)
            copySamples(block.getReadPointer(c), pending.getWritePointer(c) + pendingFrames, take);
        pendingFrames += take;
        offset = take;
        if (pendingFrames == framesPerValue)
        {
            addRecord(pending, 0, records.data());
            ++written;
            pendingFrames = 0;
        }
    }
    for (; frames - offset >= framesPerValue; offset += framesPerValue)
        addRecord(block, offset, records.data() + static_cast<std::size_t>(written++) * floatsPerRecord);
    if (offset < frames)
    {
        pendingFrames = frames - offset;
        for (int c = 0; c < channels; ++c)
            copySamples(block.getReadPointer(c) + offset, pending.getWritePointer(c), pendingFrames);
    }

    recordCount += written;
    const std::int64_t bytes = written * static_cast<std::int64_t>(floatsPerRecord * sizeof(float));
    if (bytes > 0 && !files::writeExactly(*stream, records.data(), bytes))
        return 0;
    return frames;
}
} // namespace kelm::audio
