#pragma once

#include "core/PropertyContainer.h"

#include <juce_core/juce_core.h>

/** The process's last word when a fault escapes every handler (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS,
    an uncaught exception): a plain-text report in the crash-report folder, written whole first and then copied to
    standard error without waiting (a full or closed pipe there loses the copy, never the report), after which the
    process dies of the same signal. The next start shows the report (CrashReportWindow); nothing is sent.

    Another thread may hold the allocator or the message lock when a fault comes, so the report's texts are composed
    beforehand on the message thread into a fixed buffer (again when the temporary folder or the language changes),
    and the handler itself only opens, writes and closes: async-signal-safe calls, no allocation, no lock. */
namespace crash
{
/** The report's head: the request, the user-report heading and three line ends, the developers' heading. Every
    line ends in CRLF. Translated; message thread. */
juce::String createReportHead();

/** The labelled lines of the system (version, build date, OS, region, language, processor, memory, paths),
    every line ending in CRLF. Message thread. */
juce::String createSystemReport(const juce::String& applicationVersion);

/** "<config>/Kelm Digital/CrashReports". */
juce::File getCrashReportFolder();

/** Installs the handlers while alive and puts the previous ones back when destroyed; one at a time. The
    construction creates the report folder, composes the texts, warms the back-trace (its first call loads the
    unwinder, which allocates) and gives the constructing thread an alternate signal stack so that a stack
    overflow is reported too; every thread started while it is installed gets one of its own (the process's
    pthread_create is wrapped for that). Message thread. */
class CrashHandler : private kelm::PropertyContainer::Listener
{
public:
    /** The application's crash handler: gets the signal number as a pointer-sized integer, as JUCE's crash
        handlers do. */
    using Handler = void (*)(void*);

    CrashHandler(const juce::File& reportFolder, const juce::String& applicationVersion, Handler handler);
    ~CrashHandler() override;

    /** Composes the texts again (the settings they show have changed). Message thread. */
    void refresh();

    /** Writes the report for signal, restores the signal's default action and raises it again: the process
        ends. A second fault on the same thread ends in _exit; a fault on another thread meanwhile waits for the
        first report to end the process. Async-signal-safe. */
    [[noreturn]] static void writeReportAndDie(int signal);

    /** Keeps an exception's text for the report (cut to 1,023 bytes). Async-signal-safe. */
    static void recordException(const char* what) noexcept;

private:
    void propertyChanged(int id, const kelm::Variant& value) override;

    juce::String version;

    JUCE_DECLARE_NON_COPYABLE(CrashHandler)
};
} // namespace crash
