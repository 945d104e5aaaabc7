#include "tests/support/locks/AudioLockWatch.h"

#include "tests/support/AllocationCounter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
constexpr int maximumLocks = 16;

// Per thread and trivially initialised, so that a mutex call reads them without allocating or setting anything up.
thread_local const pthread_mutex_t* audioLocks[maximumLocks] = {};
thread_local int audioLockCount = 0;
thread_local bool learning = false;
thread_local int held = 0;
thread_local std::int64_t taken = 0;

bool isAudioLock(const pthread_mutex_t* mutex) noexcept
{
    for (int i = 0; i < audioLockCount; ++i)
        if (audioLocks[i] == mutex)
            return true;
    return false;
}

void noteLocked(const pthread_mutex_t* mutex) noexcept
{
    if (learning && !isAudioLock(mutex) && audioLockCount < maximumLocks)
        audioLocks[audioLockCount++] = mutex;
    if (!isAudioLock(mutex))
        return;
    ++taken;
    ++held;
    kelm::test::noteAudioLockHeld(1);
}

void noteUnlocking(const pthread_mutex_t* mutex) noexcept
{
    // A hold that began before the lock was learnt was never counted.
    if (held == 0 || !isAudioLock(mutex))
        return;
    --held;
    kelm::test::noteAudioLockHeld(-1);
}

using MutexCall = int (*)(pthread_mutex_t*);

// Looked up at the first call, which may come before this file's static objects are made.
MutexCall next(const char* name) noexcept
{
    return reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, name));
}
} // namespace

namespace kelm::test
{
std::int64_t AudioLockWatch::acquisitions()
{
    return taken;
}

void AudioLockWatch::forget()
{
    while (held > 0)
    {
        --held;
        noteAudioLockHeld(-1);
    }
    audioLockCount = 0;
}

void AudioLockWatch::startLearning()
{
    learning = true;
}

int AudioLockWatch::stopLearning()
{
    learning = false;
    return audioLockCount;
}
} // namespace kelm::test

extern "C"
{
    int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        static const MutexCall function = next("pthread_mutex_lock");
        const int result = function(mutex);
        if (result == 0)
            noteLocked(mutex);
        return result;
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept
    {
        static const MutexCall function = next("pthread_mutex_trylock");
        const int result = function(mutex);
        if (result == 0)
            noteLocked(mutex);
        return result;
    }

    int pthread_mutex_unlock(pthread_mutex_t* mutex) noexcept
    {
        static const MutexCall function = next("pthread_mutex_unlock");
        noteUnlocking(mutex);
        return function(mutex);
    }
}
