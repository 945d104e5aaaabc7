#pragma once

#include "dsp/signals/Signal.h"

#include <vector>

/** The reverb's pre-delay: a whole-sample delay that copies what it is given into a ring of its own, sized once
    for the longest delay, so the owner may rewrite the block it passed (the landed Delay queues its blocks
    shared, which would make that rewrite allocate). A change of length crossfades the old and the new read
    positions over the next block (half-cosine), so it makes no click.

    prepare allocates; setDelaySamples, reset and process do not. Not thread-safe: the owner's lock covers it. Not
    copyable. */
namespace kelm::audio
{
class ReverbPreDelay
{
public:
    ReverbPreDelay() = default;
    ReverbPreDelay(const ReverbPreDelay&) = delete;
    ReverbPreDelay& operator=(const ReverbPreDelay&) = delete;

    /** Rings for channels x (maxDelayFrames + 1) frames, emptied; the delay becomes 0. Allocates. */
    void prepare(int channels, int maxDelayFrames);

    /** Frames of delay from the next block on, clamped to [0, maxDelayFrames]. */
    void setDelaySamples(int frames) noexcept;
    int getDelaySamples() const noexcept { return targetDelay; }

    /** The rings become silence; the delay jumps to its target. */
    void reset() noexcept;

    /** Delays frames [0, frames) of block's first channels rows in place (rows beyond the prepared channels are
        left alone). */
    void process(Signal32& block, int frames) noexcept;

private:
    std::vector<std::vector<float>> rings;
    int ringLength = 1;
    int maxDelay = 0;
    int writePosition = 0;
    int currentDelay = 0;
    int targetDelay = 0;
};
} // namespace kelm::audio
