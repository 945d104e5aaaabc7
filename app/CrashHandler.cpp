#include "app/CrashHandler.h"

#include "core/StandardFolders.h"
#include "editing/GlobalEditingSettings.h"
#include "ui/Strings.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace crash
{
namespace
{
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr size_t signalCount = std::size(fatalSignals);

/** The report's fixed texts. Two sets: the message thread composes into the one the handler does not read and then
    switches, so a fault during a refresh still finds a whole set. */
struct ReportTexts
{
    char head[4096];
    size_t headLength = 0;
    char system[8192];
    size_t systemLength = 0;
};

ReportTexts reportTexts[2];
std::atomic<int> currentTexts{0};
char reportFolderPath[4096];
char exceptionText[1024];
std::atomic<bool> exceptionRecorded{false};
/** Set by the first thread that enters the signal handler: a second fault on that thread ends in _exit, one on
    another thread waits for the first to end the process. */
std::atomic<bool> handling{false};
std::atomic<pthread_t> handlingThread{};
/** Set while the report is written. */
std::atomic<bool> reporting{false};
std::atomic<pthread_t> reportingThread{};

CrashHandler* installedInstance = nullptr;
CrashHandler::Handler installedHandler = nullptr;
struct sigaction previousActions[signalCount];
std::terminate_handler previousTerminate = nullptr;
stack_t previousStack{};
bool stackInstalled = false;
// Big enough for the unwinder and the sanitizers' interceptors on a thread whose own stack has overflowed.
constexpr size_t alternateStackBytes = 256 * 1024;
alignas(64) char alternateStack[alternateStackBytes];
/** While a handler is installed, every thread started gets an alternate signal stack of its own (see
    pthread_create below). */
std::atomic<bool> threadStacksWanted{false};

size_t copyInto(char* destination, size_t capacity, const char* source) noexcept
{
    size_t length = 0;
    while (source[length] != '\0' && length + 1 < capacity)
    {
        destination[length] = source[length];
        ++length;
    }
    destination[length] = '\0';
    return length;
}

size_t textLength(const char* text) noexcept
{
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

void writeAll(int fd, const char* data, size_t length) noexcept
{
    while (length > 0)
    {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void writeText(int fd, const char* text) noexcept
{
    writeAll(fd, text, textLength(text));
}

/** Appends the decimal digits of value at text[length]; the new length. */
size_t appendNumber(char* text, size_t length, size_t capacity, unsigned long long value) noexcept
{
    char digits[24];
    int count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && length + 1 < capacity)
        text[length++] = digits[--count];
    text[length] = '\0';
    return length;
}

size_t appendText(char* text, size_t length, size_t capacity, const char* tail) noexcept
{
    return length + copyInto(text + length, capacity - length, tail);
}

const char* signalName(int signal) noexcept
{
    switch (signal)
    {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "unknown";
    }
}

/** crash-<unix seconds>-<pid>.txt in the report folder, created exclusively and readable by the user only, open
    for reading back too; -1 when it cannot be made. */
int openReportFile() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (unsigned attempt = 0; attempt < 10; ++attempt)
    {
        char path[sizeof(reportFolderPath) + 64];
        size_t length = copyInto(path, sizeof(path), reportFolderPath);
        length = appendText(path, length, sizeof(path), "/crash-");
        length = appendNumber(path, length, sizeof(path), static_cast<unsigned long long>(now.tv_sec));
        length = appendText(path, length, sizeof(path), "-");
        length = appendNumber(path, length, sizeof(path), static_cast<unsigned long long>(getpid()));
        if (attempt > 0)
        {
            length = appendText(path, length, sizeof(path), "-");
            length = appendNumber(path, length, sizeof(path), attempt);
        }
        appendText(path, length, sizeof(path), ".txt");
        const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

/** The whole report, in order, to fd. */
void writeReport(int fd, const ReportTexts& texts, int signal, void* const* frames, int frameCount) noexcept
{
    writeAll(fd, texts.head, texts.headLength);
    writeText(fd, "Signal: ");
    writeText(fd, signalName(signal));
    writeText(fd, "\r\n");
    if (exceptionRecorded.load())
    {
        writeText(fd, "Exception: ");
        writeText(fd, exceptionText);
        writeText(fd, "\r\n");
    }
    backtrace_symbols_fd(frames, frameCount, fd);
    writeText(fd, "\r\n");
    writeAll(fd, texts.system, texts.systemLength);
}

/** Copies the report file (or, without one, the report itself) to standard error without ever waiting: a full pipe
    there would hold the process for good and a closed one end it with SIGPIPE, so SIGPIPE is ignored and the
    descriptor made non-blocking for the copy; what does not fit at once is dropped. */
void copyToStandardError(int fd, const ReportTexts& texts, int signal, void* const* frames, int frameCount) noexcept
{
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0)
        return;
    // The descriptor may be shared with the parent (a terminal): its flags come back after the copy.
    fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    if (fd < 0)
        writeReport(STDERR_FILENO, texts, signal, frames, frameCount);
    else
    {
        char buffer[4096];
        off_t offset = 0;
        for (;;)
        {
            const ssize_t got = ::pread(fd, buffer, sizeof(buffer), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            offset += got;
            ssize_t sent = 0;
            while (sent < got)
            {
                const ssize_t written = ::write(STDERR_FILENO, buffer + sent, static_cast<size_t>(got - sent));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    break;
                sent += written;
            }
            if (sent < got)
                break;
        }
    }
    fcntl(STDERR_FILENO, F_SETFL, flags);
}

/** Another fault on the same thread: _exit; a fault on another thread meanwhile waits for the process to end. */
void waitOrExitWhenTaken(std::atomic<bool>& taken, std::atomic<pthread_t>& owner, int signal)
{
    if (!taken.exchange(true))
    {
        owner.store(pthread_self());
        return;
    }
    if (pthread_equal(owner.load(), pthread_self()))
        _exit(128 + signal);
    for (;;)
        pause();
}

void onFatalSignal(int signal, siginfo_t*, void*)
{
    waitOrExitWhenTaken(handling, handlingThread, signal);
    if (installedHandler != nullptr)
        installedHandler(reinterpret_cast<void*>(static_cast<std::intptr_t>(signal)));
    CrashHandler::writeReportAndDie(signal);
}

/** The calling thread's own alternate signal stack while the object lives; the one it replaced comes back after. */
class ThreadAlternateStack
{
public:
    ThreadAlternateStack()
    {
        memory = mmap(nullptr, alternateStackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
        {
            memory = nullptr;
            return;
        }
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = alternateStackBytes;
        if (sigaltstack(&stack, &previous) != 0)
        {
            munmap(memory, alternateStackBytes);
            memory = nullptr;
        }
    }
    ~ThreadAlternateStack()
    {
        if (memory == nullptr)
            return;
        sigaltstack(&previous, nullptr);
        munmap(memory, alternateStackBytes);
    }
    ThreadAlternateStack(const ThreadAlternateStack&) = delete;
    ThreadAlternateStack& operator=(const ThreadAlternateStack&) = delete;

private:
    void* memory = nullptr;
    stack_t previous{};
};

struct ThreadStart
{
    void* (*routine)(void*);
    void* argument;
};

void* startWithAlternateStack(void* started)
{
    const ThreadStart start = *static_cast<ThreadStart*>(started);
    delete static_cast<ThreadStart*>(started);
    const ThreadAlternateStack stack;
    return start.routine(start.argument);
}

[[noreturn]] void onTerminate()
{
    if (const auto exception = std::current_exception())
    {
        try
        {
            std::rethrow_exception(exception);
        }
        catch (const std::exception& caught)
        {
            CrashHandler::recordException(caught.what());
        }
        catch (...)
        {
            CrashHandler::recordException("an exception of unknown type");
        }
    }
    std::abort();
}
} // namespace

juce::String createReportHead()
{
    using kelm::ui::translate;
    return translate("Please fill in the user report below and send the email to the pre-filled email address. "
                     "Thank you in advance and our sincere apologies for the inconvenience.") +
           "\r\n\r\n" + translate("USER REPORT (PLEASE FILL IN ACTIONS PRIOR TO THE CRASH)") + "\r\n\r\n\r\n" +
           translate("FOR OUR DEVELOPERS") + "\r\n";
}

juce::String createSystemReport(const juce::String& applicationVersion)
{
    using Stats = juce::SystemStats;
    const auto yesNo = [](bool flag) { return juce::String(flag ? "yes" : "no"); };
    const juce::String temporaryPath(kelm::editing::getTemporaryFolder());
    const juce::File temporaryFolder =
        juce::File::isAbsolutePath(temporaryPath) ? juce::File(temporaryPath) : juce::File();

    const std::pair<const char*, juce::String> lines[] = {
        {"Version:          ", applicationVersion},
        {"Compilation date: ", juce::Time::getCompilationDate().toString(true, true)},
        {"OS:\t\t\t\t", Stats::getOperatingSystemName()},
        {"Region:\t\t\t", Stats::getUserRegion()},
        {"Language:\t\t\t", juce::String(kelm::editing::getUserInterfaceLanguageCode())},
        {nullptr, {}},
        {"Number of CPUs:   ", juce::String(Stats::getNumCpus())},
        {"Memory:\t\t    ", juce::String(Stats::getMemorySizeInMegabytes()) + " MB"},
        {"CPU vendor:       ", Stats::getCpuVendor()},
        {"CPU speed:        ", juce::String(Stats::getCpuSpeedInMegahertz()) + " MHz"},
        {"MMX:\t\t        ", yesNo(Stats::hasMMX())},
        {"SSE:              ", yesNo(Stats::hasSSE())},
        {"SSE2:             ", yesNo(Stats::hasSSE2())},
        {"SSE3:             ", yesNo(Stats::hasSSE3())},
        {"SSSE3:            ", yesNo(Stats::hasSSSE3())},
        {"SSE4.1:           ", yesNo(Stats::hasSSE41())},
        {"SSE4.2:           ", yesNo(Stats::hasSSE42())},
        {"3DNOW:            ", yesNo(Stats::has3DNow())},
        {"AVX:              ", yesNo(Stats::hasAVX())},
        {"AVX2:             ", yesNo(Stats::hasAVX2())},
        {nullptr, {}},
        {"Executable path:  ", juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName()},
        {"Temporary path:   ", temporaryPath},
        {"Free space:       ", temporaryFolder == juce::File()
                                   ? juce::String()
                                   : juce::File::descriptionOfSizeInBytes(temporaryFolder.getBytesFreeOnVolume())},
    };
    juce::String report;
    for (const auto& [label, value] : lines)
    {
        if (label != nullptr)
            report << label << value;
        report << "\r\n";
    }
    return report;
}

juce::File getCrashReportFolder()
{
    return juce::File(juce::String::fromUTF8(kelm::files::getUserConfigFolder().c_str()))
        .getChildFile(kelm::files::makerFolderName)
        .getChildFile("CrashReports");
}

CrashHandler::CrashHandler(const juce::File& reportFolder, const juce::String& applicationVersion, Handler handler)
    : version(applicationVersion)
{
    jassert(installedInstance == nullptr);
    installedInstance = this;
    installedHandler = handler;
    reportFolder.createDirectory();
    copyInto(reportFolderPath, sizeof(reportFolderPath), reportFolder.getFullPathName().toRawUTF8());
    exceptionRecorded.store(false);
    refresh();
    kelm::editing::getGlobalProperties().addListener(this);

    void* frames[4];
    backtrace(frames, 4);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    stackInstalled = sigaltstack(&stack, &previousStack) == 0;
    threadStacksWanted.store(true);

    struct sigaction action
    {
    };
    action.sa_sigaction = &onFatalSignal;
    // SA_NODEFER: a second fault inside the handler re-enters it and ends in _exit instead of hanging.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < signalCount; ++i)
        sigaction(fatalSignals[i], &action, &previousActions[i]);
    previousTerminate = std::set_terminate(&onTerminate);
}

CrashHandler::~CrashHandler()
{
    threadStacksWanted.store(false);
    std::set_terminate(previousTerminate);
    for (size_t i = 0; i < signalCount; ++i)
        sigaction(fatalSignals[i], &previousActions[i], nullptr);
    if (stackInstalled)
        sigaltstack(&previousStack, nullptr);
    kelm::editing::getGlobalProperties().removeListener(this);
    installedHandler = nullptr;
    installedInstance = nullptr;
}

void CrashHandler::refresh()
{
    if (reporting.load())
        return;
    const int next = 1 - currentTexts.load();
    auto& texts = reportTexts[next];
    texts.headLength = copyInto(texts.head, sizeof(texts.head), createReportHead().toRawUTF8());
    texts.systemLength = copyInto(texts.system, sizeof(texts.system), createSystemReport(version).toRawUTF8());
    currentTexts.store(next);
}

void CrashHandler::propertyChanged(int id, const kelm::Variant&)
{
    if (id == kelm::editing::GlobalProperty::temporaryFolderPath ||
        id == kelm::editing::GlobalProperty::userInterfaceLanguage)
        refresh();
}

void CrashHandler::recordException(const char* what) noexcept
{
    copyInto(exceptionText, sizeof(exceptionText), what != nullptr ? what : "");
    exceptionRecorded.store(true);
}

void CrashHandler::writeReportAndDie(int signal)
{
    waitOrExitWhenTaken(reporting, reportingThread, signal);

    const auto& texts = reportTexts[currentTexts.load()];
    void* frames[64];
    const int frameCount = backtrace(frames, 64);
    // The file first and whole: standard error may be anything, and its copy comes last.
    const int fd = openReportFile();
    if (fd >= 0)
        writeReport(fd, texts, signal, frames, frameCount);
    copyToStandardError(fd, texts, signal, frames, frameCount);
    if (fd >= 0)
        ::close(fd);

    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    _exit(128 + signal);
}
} // namespace crash

/* Every thread of the process starts here (JUCE's threads, the worker pools, std::thread): while a crash handler is
   installed, the thread runs on the stack it was given but with an alternate signal stack of its own, so that a
   stack overflow on any thread still reaches the handler (a signal handler cannot run on an overflowed stack, and
   a new thread has no alternate stack). The next definition (the C library's, or a sanitizer's) does the work.
   pthread_create is a weak alias of it, so that a test executable counting thread starts may define its own in
   front and call this one by name. */
extern "C" int kelm_crash_handler_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                 void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!crash::threadStacksWanted.load())
        return next(thread, attributes, routine, argument);
    auto* start = new (std::nothrow) crash::ThreadStart{routine, argument};
    if (start == nullptr)
        return next(thread, attributes, routine, argument);
    const int result = next(thread, attributes, &crash::startWithAlternateStack, start);
    if (result != 0)
        delete start;
    return result;
}

extern "C" [[gnu::weak, gnu::alias("kelm_crash_handler_pthread_create")]] int
pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument);
