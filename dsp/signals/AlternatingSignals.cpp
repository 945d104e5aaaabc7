#include "dsp/signals/AlternatingSignals.h"

namespace kelm::audio
{
void AlternatingSignals::clear()
{
    capacity = 0;
    for (auto& block : blocks)
        block = Signal32();
}

void AlternatingSignals::reserve(int channels, int frames)
{
    if (frames <= capacity)
        return;
    capacity = frames;
    for (auto& block : blocks)
        block = Signal32(channels, capacity);
}

Signal32& AlternatingSignals::next(int channels, int frames)
{
    Signal32& block = blocks[nextBlock];
    nextBlock = 1 - nextBlock;
    // Still held by the caller from two calls ago: its content is not needed, so it takes fresh storage.
    block.makeWritable(channels, frames, capacity);
    return block;
}
} // namespace kelm::audio
