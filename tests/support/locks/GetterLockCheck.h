#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/locks/AudioLockWatch.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelm::test
{
/** Plays a second of noise through the processor (formats set by the caller) on this thread, learning the locks its
    last block takes, then calls the getter as an editor's timer would and expects it to allocate and free nothing
    while it holds one of them. Fails too when the case did not happen: process took no lock, the getter took none
    of them or copied nothing. Forgets the locks before it returns. */
inline void
expectGetterAllocatesNothingUnderTheAudioLock(audio::BaseAudioProcessor& processor, int channels,
                                              const std::function<audio::Signal32(audio::BaseAudioProcessor&)>& read)
{
    constexpr int block = 512;
    const audio::Signal32 noise = makeGaussianNoise(channels, 44100, 0.1, 3);
    int start = 0;
    for (; start + 2 * block <= noise.getNumFrames(); start += block)
        (void)processor.process(noise.getRegion(start, block), false);
    const audio::Signal32 last = noise.getRegion(start, block);
    const int locks = AudioLockWatch::learn([&] { (void)processor.process(last, false); });
    ASSERT_GT(locks, 0) << "process took no lock: there is nothing to count";

    const auto takenBefore = AudioLockWatch::acquisitions();
    AllocationCounter counter;
    const audio::Signal32 copy = read(processor);
    const std::size_t underLock = counter.allocationsUnderAudioLocks();
    const std::size_t freedUnderLock = counter.freesUnderAudioLocks();
    const std::size_t all = counter.allocations();
    AudioLockWatch::forget();

    EXPECT_GT(AudioLockWatch::acquisitions(), takenBefore) << "the getter never took a lock process takes";
    EXPECT_FALSE(copy.isEmpty()) << "nothing to copy yet";
    EXPECT_GT(all, 0u) << "the copy's storage was not counted at all";
    EXPECT_EQ(underLock, 0u) << "allocations under the lock process takes";
    EXPECT_EQ(freedUnderLock, 0u) << "frees under the lock process takes";
}
} // namespace kelm::test
