#pragma once

#include "dsp/signals/Signal.h"

#include <algorithm>

/** Helpers for the restoration processors' working signals, which are sized once and then reused on the audio
    thread without allocating. */
namespace kelm::audio
{
/** Makes sure the signal's storage holds at least channels x frames without changing its shape or contents.
    Allocates (and copies the current contents) only when the storage is smaller. */
inline void reserveSignal(Signal32& signal, int channels, int frames)
{
    const auto& storage = signal.getStorage();
    if (storage != nullptr && storage->channels >= channels && storage->frames >= frames)
        return;
    const int oldChannels = signal.getNumChannels();
    const int oldFrames = signal.getNumFrames();
    Signal32 larger(std::max(channels, oldChannels), std::max(frames, oldFrames));
    for (int c = 0; c < oldChannels; ++c)
        copySamples(signal.getReadPointer(c), larger.getWritePointer(c), oldFrames);
    larger.setSize(oldChannels, oldFrames);
    signal = std::move(larger);
}

/** dest takes source's shape and a copy of its samples in dest's own storage (never sharing source's), so that
    later in-place writes to dest need no copy-on-write. No allocation when dest's storage is large enough and not
    shared. */
inline void assignSamples(Signal32& dest, const Signal32& source)
{
    if (&dest == &source)
        return;
    const int channels = source.getNumChannels();
    const int frames = source.getNumFrames();
    if (dest.getStorage() != nullptr && dest.getStorage() == source.getStorage())
    {
        // Sharing source's block: a private copy keeps later writes from reaching the source.
        dest = Signal32(channels, frames);
    }
    dest.setSize(channels, frames);
    for (int c = 0; c < channels; ++c)
        copySamples(source.getReadPointer(c), dest.getWritePointer(c), frames);
}

/** Same channel count and frame count. */
inline bool haveSameShape(const Signal32& a, const Signal32& b)
{
    return a.getNumChannels() == b.getNumChannels() && a.getNumFrames() == b.getNumFrames();
}
} // namespace kelm::audio
