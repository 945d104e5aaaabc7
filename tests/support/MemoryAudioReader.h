#pragma once

#include "dsp/io/BaseAudioReader.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace kelm::test
{
/** The tests' one in-memory reader: seekable, its sample at (channel, frame) given by a function (a signal held in
    memory, marked samples, a tone). Frames before 0 and from the length on read as silence; with PastEnd::ShortRead
    a read ends at the length as a decoder's does instead, leaving the rest of the block stale (-12345). A length of
    `endless` never ends (getLength() is then 0). Counts its reads and, when asked, the positions it was set to. One
    thread at a time; read allocates nothing. */
class MemoryAudioReader : public audio::BaseAudioReader
{
public:
    using Samples = std::function<float(int channel, std::int64_t frame)>;
    enum class PastEnd
    {
        Silence,
        ShortRead,
    };
    static constexpr std::int64_t endless = -1;

    MemoryAudioReader(audio::AudioFormat readerFormat, std::int64_t lengthFrames, Samples samplesAt,
                      PastEnd pastEnd = PastEnd::Silence)
        : samples(std::move(samplesAt)), end(lengthFrames), pastEndBehaviour(pastEnd)
    {
        format = std::move(readerFormat);
        length = std::max<std::int64_t>(lengthFrames, 0);
    }

    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t frame) override
    {
        position = frame;
        if (recordPositions)
            positions.push_back(frame);
        return true;
    }
    std::int64_t getPosition() const override { return position; }

    int read(audio::Signal32& block) override
    {
        ++readCount;
        const int frames = block.getNumFrames();
        int delivered = frames;
        if (pastEndBehaviour == PastEnd::ShortRead && end != endless)
            delivered = static_cast<int>(std::clamp<std::int64_t>(end - position, 0, frames));
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int f = 0; f < delivered; ++f)
            {
                const std::int64_t frame = position + f;
                row[f] = frame >= 0 && (end == endless || frame < end) ? samples(c, frame) : 0.0f;
            }
            for (int f = delivered; f < frames; ++f)
                row[f] = -12345.0f;
        }
        position += delivered;
        return delivered;
    }

    int readCount = 0;
    /** Filled by setPosition while recordPositions is set (it allocates). */
    bool recordPositions = false;
    std::vector<std::int64_t> positions;

private:
    Samples samples;
    std::int64_t end;
    PastEnd pastEndBehaviour;
    std::int64_t position = 0;
};
} // namespace kelm::test
