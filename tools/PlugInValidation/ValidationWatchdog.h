#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

/** Ends the validation process when one plug-in takes too long to load. JUCE's connection keeps pinging from its
    own thread while the message thread hangs inside a plug-in, so the scanner would never see a hung validator
    without this. Armed and disarmed from the message thread; the check runs on a thread of its own. */
class ValidationWatchdog
{
public:
    /** The process's exit status when the time limit passes. */
    static constexpr int timedOutExitCode = 3;

    ValidationWatchdog();
    ~ValidationWatchdog();
    ValidationWatchdog(const ValidationWatchdog&) = delete;
    ValidationWatchdog& operator=(const ValidationWatchdog&) = delete;

    /** From now on the process ends (_exit, no clean-up: a plug-in's code may be stuck) unless disarm() comes
        within the given seconds. A limit that is not finite and positive means 10 s; more than a day is a day. */
    void arm(double seconds);
    void disarm();

private:
    void run();

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool stopping = false;
    std::thread thread;
};
