#pragma once

#include "dsp/signals/Signal.h"

#include <algorithm>

/** Two output blocks used in turn, sized when formats are set: a caller that keeps only the latest output block
    lets the processor write the next one without allocating. */
namespace kelm::audio
{
class OutputBlocks
{
public:
    /** Sizes both blocks for channels x max(frames, 4096). Allocates. */
    void prepare(int channels, int frames)
    {
        capacity = std::max(frames, 4096);
        for (Signal32& block : blocks)
        {
            block.makeWritable(channels, capacity, capacity);
            block.getWritePointers();
        }
    }

    /** The next block, shaped channels x frames; allocates only for a block longer than any before beyond the
        prepared size, or when the caller still holds that block. A block beyond the prepared size has a buffer of
        its own, so that the prepared ones are neither grown nor freed on the audio thread. */
    Signal32& next(int channels, int frames)
    {
        if (frames > capacity)
        {
            longBlock.makeWritable(channels, frames);
            return longBlock;
        }
        Signal32& block = blocks[nextIndex];
        nextIndex ^= 1;
        block.makeWritable(channels, frames, capacity);
        return block;
    }

    int getCapacity() const noexcept { return capacity; }

private:
    Signal32 blocks[2];
    Signal32 longBlock;
    int nextIndex = 0;
    int capacity = 4096;
};
} // namespace kelm::audio
