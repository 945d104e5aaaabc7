#pragma once

#include <functional>

/** Turns SIGTERM and SIGINT into a call on the message thread: the handler only writes a byte to a pipe, which the
    message loop watches. While alive it owns both signals' handlers; the previous ones come back on destruction.
    One at a time per process. Message thread. */
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void()> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    /** False when the pipe or the handlers could not be set up (the signals then keep their old actions). */
    bool isActive() const noexcept { return active; }

private:
    std::function<void()> callback;
    int pipeFds[2] = {-1, -1};
    bool active = false;
};
