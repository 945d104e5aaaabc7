#pragma once

#include "dsp/signals/Signal.h"

/** Two output blocks handed out in turn, for a processor that returns a block of its own from process: a caller
    may keep the last block while it asks for the next, and the pair costs no allocation as long as it does.

    Sized once (reserve, from setFormats or setIntSetting); next then allocates only when the caller still holds
    the block from two calls ago (that block is left to the caller and replaced). One thread at a time: the
    owning processor's lock guards it. */
namespace kelm::audio
{
class AlternatingSignals
{
public:
    /** Drops both blocks and the capacity (the next reserve allocates). Keeps whose turn it is. */
    void clear();

    /** When frames exceeds the capacity, both blocks become new blocks of channels x frames (contents undefined)
        and frames the capacity; otherwise nothing. */
    void reserve(int channels, int frames);

    /** Frames each block was last sized for by reserve. */
    int getCapacity() const noexcept { return capacity; }

    /** The block whose turn it is, made writable at channels x frames (see Signal32::makeWritable, with the
        capacity kept); the turn passes to the other block. The reference stays valid for the pair's life. */
    Signal32& next(int channels, int frames);

private:
    Signal32 blocks[2];
    int nextBlock = 0;
    int capacity = 0;
};
} // namespace kelm::audio
