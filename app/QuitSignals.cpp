/*
 * Carries a quit signal out of signal context through a pipe. The constructor publishes the write
 * end, watches the read end on JUCE's event loop and only then installs the handler, so a signal
 * finds the pipe ready. The destructor restores the old actions before it closes the pipe.
 */
#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
volatile int signalPipeWriteEnd = -1;
struct sigaction previousTerm, previousInt;

void handleQuitSignal(int)
{
    // The signal can land between a system call and the interrupted code's look at errno, which
    // write may change.
    const int saved = errno;
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending request.
    [[maybe_unused]] const auto written = ::write(signalPipeWriteEnd, &byte, 1);
    errno = saved;
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> onSignal) : callback(std::move(onSignal))
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalPipeWriteEnd = pipeFds[1];
    juce::LinuxEventLoop::registerFdCallback(pipeFds[0],
                                             [this](int fd)
                                             {
                                                 char bytes[16];
                                                 // Reads until the non-blocking pipe is empty, so
                                                 // signals that pile up share one callback: three
                                                 // pending bytes go in one read, the next returns -1,
                                                 // then callback runs once.
                                                 while (::read(fd, bytes, sizeof(bytes)) > 0)
                                                 {
                                                 }
                                                 if (callback)
                                                     callback();
                                             });
    struct sigaction action = {};
    action.sa_handler = handleQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    active = ::sigaction(SIGTERM, &action, &previousTerm) == 0 && ::sigaction(SIGINT, &action, &previousInt) == 0;
}

QuitSignals::~QuitSignals()
{
    // Still -1 when pipe2 failed, and then the constructor returned before installing anything.
    if (pipeFds[0] < 0)
        return;
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    juce::LinuxEventLoop::unregisterFdCallback(pipeFds[0]);
    signalPipeWriteEnd = -1;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}
