/*
 * One worker thread sleeps on a condition variable; arming, disarming and destruction change the
 * state it shares under the mutex, then wake it to look again.
 */
#include "tools/PlugInValidation/ValidationWatchdog.h"

#include <cmath>
#include <unistd.h>

ValidationWatchdog::ValidationWatchdog() : thread([this] { run(); }) {}

ValidationWatchdog::~ValidationWatchdog()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void ValidationWatchdog::arm(double seconds)
{
    constexpr double oneDay = 86400.0;
    if (!std::isfinite(seconds) || seconds <= 0.0)
        seconds = 10.0;
    // The cap also keeps a huge value, such as 1e300, from overflowing the clock's integer
    // duration below.
    seconds = std::min(seconds, oneDay);
    const auto limit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    {
        const std::lock_guard lock(mutex);
        deadline = std::chrono::steady_clock::now() + limit;
    }
    changed.notify_all();
}

void ValidationWatchdog::disarm()
{
    {
        const std::lock_guard lock(mutex);
        deadline.reset();
    }
    changed.notify_all();
}

void ValidationWatchdog::run()
{
    std::unique_lock lock(mutex);
    while (!stopping)
    {
        if (!deadline)
        {
            changed.wait(lock);
            continue;
        }
        const auto until = *deadline;
        // The wait releases the mutex, so the deadline may change before the thread gets it back.
        // Only an unchanged deadline ends the process: if arm() moved it from 10 s to 12 s
        // meanwhile, the values differ and the loop waits again.
        if (changed.wait_until(lock, until) == std::cv_status::timeout && deadline == until)
            _exit(timedOutExitCode);
    }
}
