#pragma once

#include "dsp/signals/Signal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

/** Copies, for another thread (an editor's timer), of signals that the audio thread writes under its lock, made
    without allocating or freeing anything under that lock: an allocation may wait on the allocator's own locks or
    a page fault, and the audio thread would wait with it. The shapes are read under the lock, storage is made to
    fit outside it, and the samples are copied under it once more; when the shapes changed meanwhile (a new format)
    this repeats. A copy that already fits and that no other handle shares is written in place, so a caller that
    keeps its copies allocates nothing at all once they have grown. */
namespace kelm::audio
{
/** What to copy: the first `channels` rows of `signal`, frames [0, frames); no signal (or no rows or frames) is an
    empty copy. The counts must lie within the signal. */
struct SignalPart
{
    const Signal32* signal = nullptr;
    int channels = 0;
    int frames = 0;

    bool isEmpty() const noexcept { return signal == nullptr || channels <= 0 || frames <= 0; }
};

/** The whole of a signal. */
inline SignalPart wholeSignal(const Signal32& signal) noexcept
{
    return {&signal, signal.getNumChannels(), signal.getNumFrames()};
}

/** The first row of a signal (empty when it has none). */
inline SignalPart firstChannelOf(const Signal32& signal) noexcept
{
    return {&signal, std::min(1, signal.getNumChannels()), signal.getNumFrames()};
}

/** Fills copies with the parts that select() names, select() and the copying running under mutex and nothing that
    allocates or frees. select runs once per try, under the lock, and must itself not allocate. An empty part leaves
    its copy empty. */
template <std::size_t count, typename Mutex, typename Select>
void copyOutsideLock(Mutex& mutex, std::array<Signal32, count>& copies, Select&& select)
{
    const auto fits = [](const Signal32& copy, const SignalPart& part)
    {
        if (part.isEmpty())
            return true;
        return copy.hasCapacity(part.channels, part.frames) && copy.getStorage().use_count() == 1;
    };
    for (;;)
    {
        std::array<SignalPart, count> parts{};
        {
            std::lock_guard<Mutex> guard(mutex);
            parts = select();
            bool allFit = true;
            for (std::size_t i = 0; i < count; ++i)
                allFit = allFit && fits(copies[i], parts[i]);
            if (allFit)
            {
                for (std::size_t i = 0; i < count; ++i)
                {
                    // Without storage a copy is empty already; setSize would allocate a block for it.
                    if (parts[i].isEmpty())
                    {
                        if (copies[i].getStorage() != nullptr)
                            copies[i].setSize(0, 0);
                        continue;
                    }
                    copies[i].setSize(parts[i].channels, parts[i].frames);
                    parts[i].signal->extractChannels(0, copies[i]);
                }
                return;
            }
        }
        for (std::size_t i = 0; i < count; ++i)
            if (!fits(copies[i], parts[i]))
                copies[i].makeWritable(parts[i].channels, parts[i].frames);
    }
}

/** One part's copy, as above. */
template <typename Mutex, typename Select>
Signal32 copyOutsideLock(Mutex& mutex, Select&& select)
{
    std::array<Signal32, 1> copy;
    copyOutsideLock(mutex, copy, [&] { return std::array<SignalPart, 1>{select()}; });
    return std::move(copy[0]);
}
} // namespace kelm::audio
