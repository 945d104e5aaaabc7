#pragma once

#include <cstdint>
#include <utility>

namespace kelm::test
{
/** Tells AllocationCounter which mutexes are audio locks on the calling thread, so that it counts what the thread
    allocates and frees while it holds one: those that the call given to learn locks there (a processor's process,
    so the locks the device thread would wait for). The executable that links it (tests/CMakeLists.txt names them)
    defines pthread_mutex_lock, pthread_mutex_trylock and pthread_mutex_unlock, which std::mutex, std::recursive_mutex
    and their kin call, and passes each call on. A test-only seam: the application never links it. */
class AudioLockWatch
{
public:
    /** Runs call, adding every mutex it locks on this thread to the thread's audio locks (at most sixteen), and
        returns how many there are then. */
    template <typename Call>
    static int learn(Call&& call)
    {
        startLearning();
        std::forward<Call>(call)();
        return stopLearning();
    }

    /** How often this thread has taken one of its audio locks, so that a test shows the call it counts took one. */
    static std::int64_t acquisitions();

    /** Forgets this thread's audio locks. */
    static void forget();

private:
    static void startLearning();
    static int stopLearning();
};
} // namespace kelm::test
