// The crash handler really faults: each row dies in a child process and leaves its report, which the parent reads.
#include "app/CrashHandler.h"
#include "editing/GlobalEditingSettings.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace crashhandlertest
{

namespace
{
/** The test's private temporary folder. A death test's child starts afresh in a private folder of its own, so the
    parent's is handed down in the environment. */
juce::File testFolder()
{
    static const juce::File folder = []
    {
        if (const char* inherited = std::getenv("KELM_CRASH_TEST_FOLDER"))
            return juce::File(inherited);
        const auto own = juce::File::getSpecialLocation(juce::File::tempDirectory);
        setenv("KELM_CRASH_TEST_FOLDER", own.getFullPathName().toRawUTF8(), 1);
        return own;
    }();
    return folder;
}

juce::File crashFolder(const char* name)
{
    return testFolder().getChildFile("crash-reports").getChildFile(name);
}

juce::File freshCrashFolder(const char* name)
{
    const auto folder = crashFolder(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

/** Temporary path the reports must show: set after installation, so the handler's texts were refreshed. */
juce::File changedTemporaryFolder()
{
    return testFolder().getChildFile("changed temp");
}

void installAndPrepare(std::unique_ptr<crash::CrashHandler>& handler, const juce::File& folder, bool german)
{
    handler = std::make_unique<crash::CrashHandler>(folder, "2.0.2", nullptr);
    changedTemporaryFolder().createDirectory();
    auto& settings = kelm::editing::getGlobalProperties();
    settings.setValue(kelm::editing::GlobalProperty::temporaryFolderPath,
                      changedTemporaryFolder().getFullPathName().toStdString());
    settings.setValue(kelm::editing::GlobalProperty::userInterfaceLanguage,
                      german ? kelm::editing::UILanguage::German : kelm::editing::UILanguage::English);
}

// The faults. The volatile values keep the compiler from seeing (and replacing) them; the sanitizers' own checks
// are off where they would report the fault before it happens.
volatile std::uintptr_t invalidAddress = 8;
volatile int zero = 0;
volatile int dividend = 7;

void writeThroughInvalidPointer()
{
    *reinterpret_cast<volatile int*>(invalidAddress) = 1;
}

__attribute__((no_sanitize("undefined"))) void divideByZero()
{
    volatile int result = dividend / zero;
    (void)result;
}

int (*volatile recurseThrough)(int) = nullptr;

int recurse(int depth)
{
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    return recurseThrough(depth + 1) + frame[0];
}

struct CrashCase
{
    const char* name;
    int signal;
    void (*crash)();
    bool german = false;
    const char* expectedLine = nullptr;
};

const CrashCase crashCases[] = {
    {"SegfaultOnWorker", SIGSEGV, [] { std::thread(writeThroughInvalidPointer).join(); }},
    {"DivisionByZeroInGerman", SIGFPE, divideByZero, true},
    {"Abort", SIGABRT, [] { std::abort(); }},
    {"UncaughtException", SIGABRT, [] { std::thread([] { throw std::runtime_error("boom"); }).join(); }, false,
     "Exception: boom"},
    {"EndlessRecursion", SIGSEGV,
     []
     {
         recurseThrough = &recurse;
         recurse(0);
     }},
    // Regression: only the thread that installed the handler had an alternate signal stack, so a stack overflow on
    // any other thread ended the process without a report.
    {"EndlessRecursionOnWorker", SIGSEGV,
     []
     {
         recurseThrough = &recurse;
         std::thread([] { recurse(0); }).join();
     }},
    {"EndlessRecursionOnJuceThread", SIGSEGV,
     []
     {
         recurseThrough = &recurse;
         juce::Thread::launch([] { recurse(0); });
         for (;;)
             pause();
     }},
};

/** The reports in folder. */
juce::Array<juce::File> reportsIn(const juce::File& folder)
{
    return folder.findChildFiles(juce::File::findFiles, false, "crash-*.txt");
}

/** Checks the report's parts in order; empty when complete, else what is missing. */
std::string checkReport(const juce::String& report, int signal, const char* language, const char* expectedLine)
{
    const std::string text = report.toStdString();
    const char* signalName = signal == SIGSEGV ? "SIGSEGV" : signal == SIGFPE ? "SIGFPE" : "SIGABRT";
    std::string head = "Please fill in the user report below and send the email to the pre-filled email address. "
                       "Thank you in advance and our sincere apologies for the inconvenience.\r\n\r\n"
                       "USER REPORT (PLEASE FILL IN ACTIONS PRIOR TO THE CRASH)\r\n\r\n\r\n"
                       "FOR OUR DEVELOPERS\r\n";
    if (text.rfind(head, 0) != 0)
        return "head";
    std::string pattern = "Signal: " + std::string(signalName) + "\r\n";
    if (expectedLine != nullptr)
        pattern += std::string(expectedLine) + "\r\n";
    const auto signalLine = text.find(pattern, head.size());
    if (signalLine != head.size())
        return "signal line " + pattern;

    // At least one frame as backtrace_symbols_fd writes it ("module(symbol+offset)[0xaddress]").
    const auto framesStart = signalLine + pattern.size();
    const auto systemStart = text.find("\r\nVersion:          ", framesStart);
    if (systemStart == std::string::npos ||
        text.substr(framesStart, systemStart - framesStart).find(")[0x") == std::string::npos)
        return "frames";

    const auto isNumber = [](const std::string& value)
    { return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos; };
    const auto withUnit = [isNumber](const char* unit)
    {
        return [isNumber, unit](const std::string& value)
        {
            const auto space = value.find(' ');
            return space != std::string::npos && isNumber(value.substr(0, space)) && value.substr(space + 1) == unit;
        };
    };
    const auto any = [](const std::string&) { return true; };
    const auto nonEmpty = [](const std::string& value) { return !value.empty(); };
    const auto yesNo = [](const std::string& value) { return value == "yes" || value == "no"; };
    const auto exactly = [](std::string expectedValue)
    { return [expectedValue](const std::string& value) { return value == expectedValue; }; };
    const std::pair<std::string, std::function<bool(const std::string&)>> lines[] = {
        {"Version:          ", exactly("2.0.2")},
        {"Compilation date: ", nonEmpty},
        {"OS:\t\t\t\t", exactly("Linux")},
        {"Region:\t\t\t", any},
        {"Language:\t\t\t", exactly(language)},
        {"", exactly("")},
        {"Number of CPUs:   ", isNumber},
        {"Memory:\t\t    ", withUnit("MB")},
        {"CPU vendor:       ", any},
        {"CPU speed:        ", withUnit("MHz")},
        {"MMX:\t\t        ", yesNo},
        {"SSE:              ", yesNo},
        {"SSE2:             ", yesNo},
        {"SSE3:             ", yesNo},
        {"SSSE3:            ", yesNo},
        {"SSE4.1:           ", yesNo},
        {"SSE4.2:           ", yesNo},
        {"3DNOW:            ", yesNo},
        {"AVX:              ", yesNo},
        {"AVX2:             ", yesNo},
        {"", exactly("")},
        {"Executable path:  ", [](const std::string& value) { return value.rfind('/', 0) == 0; }},
        {"Temporary path:   ", exactly(changedTemporaryFolder().getFullPathName().toStdString())},
        {"Free space:       ", [](const std::string& value) { return value.size() > 2 && value.back() == 'B'; }},
    };
    auto position = systemStart + 2;
    for (const auto& [label, accepts] : lines)
    {
        const auto end = text.find("\r\n", position);
        if (end == std::string::npos)
            return "missing line " + label;
        const std::string line = text.substr(position, end - position);
        if (line.rfind(label, 0) != 0 || !accepts(line.substr(label.size())))
            return "line \"" + line + "\" for label \"" + label + "\"";
        position = end + 2;
    }
    if (position != text.size())
        return "text after the last line";
    return {};
}

class CrashChildDeathTest : public testing::Test
{
protected:
    // The child starts afresh with the sanitizers leaving these signals to the handler under test.
    CrashChildDeathTest() : sanitizerOptions("ASAN_OPTIONS", asanOptions().c_str())
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    static std::string asanOptions()
    {
        const char* current = std::getenv("ASAN_OPTIONS");
        // Nor does the address sanitizer give each thread an alternate signal stack: the shipped build has none
        // but the handler's own.
        return std::string(current != nullptr ? current : "") +
               ":handle_segv=0:handle_abort=0:handle_sigfpe=0:use_sigaltstack=0";
    }

    kelm::test::ScopedEnvironment sanitizerOptions;
};

class CrashHandlerDeathTest : public CrashChildDeathTest, public testing::WithParamInterface<CrashCase>
{
};

TEST_P(CrashHandlerDeathTest, DiesOfTheSignalAndLeavesACompleteReport)
{
    const auto& row = GetParam();
    const auto folder = freshCrashFolder(row.name);
    EXPECT_EXIT(
        {
            std::unique_ptr<crash::CrashHandler> handler;
            installAndPrepare(handler, folder, row.german);
            row.crash();
        },
        testing::KilledBySignal(row.signal), "FOR OUR DEVELOPERS");

    const auto reports = reportsIn(folder);
    ASSERT_EQ(reports.size(), 1);
    const auto nameParts = juce::StringArray::fromTokens(reports[0].getFileNameWithoutExtension(), "-", "");
    ASSERT_EQ(nameParts.size(), 3) << reports[0].getFileName();
    EXPECT_EQ(nameParts[0], "crash");
    EXPECT_NEAR(nameParts[1].getLargeIntValue(), juce::Time::currentTimeMillis() / 1000, 120);
    EXPECT_GT(nameParts[2].getIntValue(), 0);
    EXPECT_EQ(checkReport(reports[0].loadFileAsString(), row.signal, row.german ? "de" : "en", row.expectedLine), "")
        << reports[0].loadFileAsString();
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashHandlerDeathTest, testing::ValuesIn(crashCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A fault inside the crash handler ends the process at once instead of looping through the handler again.
TEST_F(CrashChildDeathTest, AFaultInsideTheHandlerEndsInExit)
{
    const auto folder = freshCrashFolder("FaultInsideTheHandler");
    EXPECT_EXIT(
        {
            crash::CrashHandler handler(folder, "2.0.2", [](void*) { writeThroughInvalidPointer(); });
            writeThroughInvalidPointer();
        },
        testing::ExitedWithCode(128 + SIGSEGV), "");
}

// The handler needs nothing of the desktop: a process started without a display reports the same way.
TEST_F(CrashChildDeathTest, WithoutADisplayTheReportIsStillWritten)
{
    const auto folder = freshCrashFolder("NoDisplay");
    {
        kelm::test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
        EXPECT_EXIT(
            {
                std::unique_ptr<crash::CrashHandler> handler;
                installAndPrepare(handler, folder, false);
                std::abort();
            },
            testing::KilledBySignal(SIGABRT), "FOR OUR DEVELOPERS");
    }
    const auto reports = reportsIn(folder);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(checkReport(reports[0].loadFileAsString(), SIGABRT, "en", nullptr), "");
}

/** Forks a child that installs the handler, starts busy while it runs and faults on a worker; the child's fate:
    the signal that ended it, or 0 when it had to be killed after 10 s (a hang) or ended otherwise. */
int crashInChildWhile(const juce::File& folder, const std::function<void()>& busy)
{
    const pid_t child = fork();
    if (child == 0)
    {
        std::unique_ptr<crash::CrashHandler> handler;
        installAndPrepare(handler, folder, false);
        busy();
        std::thread(writeThroughInvalidPointer).join();
        _exit(0);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > end)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

struct BusyCase
{
    const char* name;
    std::function<void()> busy;
};

class CrashHandlerBusyTest : public testing::TestWithParam<BusyCase>
{
};

/** The threads of this process. */
int threadCount()
{
    return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories);
}

// The runs fork from a fresh start of the test executable, where only the runner's watchdog waits beside: a fork takes
// only the calling thread, so a lock another thread held at that moment (the address sanitizer's allocator has no fork
// handling) stays held in the child for good, and a child forked from the test process, where earlier tests left
// threads running, could wait on it before ever reaching the fault.
TEST_P(CrashHandlerBusyTest, EveryRunWritesACompleteReportWithoutHanging)
{
    const auto& row = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto fail = [](int run, const std::string& what)
            {
                std::fprintf(stderr, "\nrun %d: %s\n", run, what.c_str());
                _exit(1);
            };
            // Beside this one only the test runner's watchdog, which waits on its condition until the test ends.
            if (const int threads = threadCount(); threads > 2)
                fail(0, "forked beside " + std::to_string(threads - 1) + " other threads");
            for (int run = 0; run < 20; ++run)
            {
                const auto folder = freshCrashFolder(row.name);
                if (const int signal = crashInChildWhile(folder, row.busy); signal != SIGSEGV)
                    fail(run, signal == 0 ? std::string("the child hung or exited")
                                          : "the child ended by signal " + std::to_string(signal));
                const auto reports = reportsIn(folder);
                if (reports.size() != 1)
                    fail(run, std::to_string(reports.size()) + " reports");
                if (const auto missing = checkReport(reports[0].loadFileAsString(), SIGSEGV, "en", nullptr);
                    !missing.empty())
                    fail(run, "the report lacks its " + missing);
            }
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Busy, CrashHandlerBusyTest,
    testing::Values(BusyCase{"AllocatingThread",
                             []
                             {
                                 std::thread(
                                     []
                                     {
                                         for (;;)
                                         {
                                             auto* block = new std::vector<int>(std::size_t(64 + rand() % 4096));
                                             delete block;
                                         }
                                     })
                                     .detach();
                                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
                             }},
                    // The forked child's one thread is its message thread: the lock is taken at once and held.
                    BusyCase{"MessageLockHeld", [] { std::make_unique<juce::MessageManagerLock>().release(); }},
                    // Regression: the report went to standard error piece by piece beside the file, so a full pipe
                    // there held the handler for good and a closed one killed it with SIGPIPE after the head.
                    BusyCase{"StandardErrorAFullPipe",
                             []
                             {
                                 int ends[2];
                                 ASSERT_EQ(pipe(ends), 0);
                                 fcntl(ends[1], F_SETFL, O_NONBLOCK);
                                 static const char chunk[4096] = {};
                                 while (write(ends[1], chunk, sizeof(chunk)) > 0)
                                 {
                                 }
                                 fcntl(ends[1], F_SETFL, 0);
                                 // The read end stays open and is never read.
                                 dup2(ends[1], STDERR_FILENO);
                             }},
                    BusyCase{"StandardErrorAClosedPipe",
                             []
                             {
                                 // SIGPIPE as a process has it that nobody told to ignore it.
                                 signal(SIGPIPE, SIG_DFL);
                                 int ends[2];
                                 ASSERT_EQ(pipe(ends), 0);
                                 close(ends[0]);
                                 dup2(ends[1], STDERR_FILENO);
                             }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CrashReportTextTest, SystemReportFollowsTheLanguageAndTheTemporaryFolder)
{
    auto& settings = kelm::editing::getGlobalProperties();
    const auto previousFolder = settings.getProperty(kelm::editing::GlobalProperty::temporaryFolderPath);
    changedTemporaryFolder().createDirectory();
    settings.setValue(kelm::editing::GlobalProperty::temporaryFolderPath,
                      changedTemporaryFolder().getFullPathName().toStdString(), false);
    settings.setValue(kelm::editing::GlobalProperty::userInterfaceLanguage, kelm::editing::UILanguage::German, false);
    const auto report = crash::createSystemReport("2.0.2");
    settings.setValue(kelm::editing::GlobalProperty::userInterfaceLanguage, kelm::editing::UILanguage::English, false);
    settings.setProperty(kelm::editing::GlobalProperty::temporaryFolderPath, previousFolder, false);

    EXPECT_TRUE(report.startsWith("Version:          2.0.2\r\n"));
    EXPECT_TRUE(report.contains("\r\nLanguage:\t\t\tde\r\n\r\nNumber of CPUs:   "));
    EXPECT_TRUE(report.contains("\r\nTemporary path:   " + changedTemporaryFolder().getFullPathName() + "\r\n"));
    EXPECT_TRUE(report.endsWith(" B\r\n") || report.endsWith("B\r\n"));
    EXPECT_TRUE(crash::createReportHead().endsWith("CRASH)\r\n\r\n\r\nFOR OUR DEVELOPERS\r\n"));
}
} // namespace
} // namespace crashhandlertest
