/*
 * Spawns a worker process, collects the lines it prints through a pipe, and turns those lines or
 * the way the process ended into a verdict. checkFile passes a path and checkStream a temporary
 * copy of the bytes; both go through runWorker, whose Run then goes to verdictOf. runWorker loops
 * in short steps: take in output, see whether the worker ended, then compare its memory and times
 * with the bounds. The on/off flag and the worker's path are the state shared by threads; the two
 * checks do not look at the flag, so a caller asks isEnabled first.
 */
#include "formats/MediaOpenCheck.h"

#include "core/Paths.h"
#include "core/TranslationHook.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelm::files::openCheck
{
namespace
{
std::atomic<bool> checking{true};
std::mutex workerPathLock;
// Guarded by workerPathLock; empty means the default beside the executable.
std::string workerPathSet;

/** How often the worker's memory and time are looked at: a worker touching memory as fast as it can passes the
    bound by some tens of megabytes in that time. */
constexpr int pollMs = 10;
/** The most the worker's report may hold; more is no report of ours. */
constexpr std::size_t largestReport = 1 << 16;

std::string folderOfThisExecutable()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink writes no terminating zero, so the string below is built from the returned length.
    if (length <= 0)
        return {};
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

/** The process's resident memory from /proc/<pid>/statm (its second field, in pages); -1 when it cannot be read. */
std::int64_t residentBytesOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/statm";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    char text[128];
    const ssize_t got = ::read(descriptor, text, sizeof text - 1);
    ::close(descriptor);
    if (got <= 0)
        return -1;
    text[got] = 0;
    char* end = nullptr;
    // This first conversion serves to move end past the total size; the second then starts at the
    // resident pages. With 25600 pages of 4096 bytes the result is 104857600, which is 100 MB.
    std::strtoll(text, &end, 10);
    const long long pages = std::strtoll(end, nullptr, 10);
    return static_cast<std::int64_t>(pages) * ::sysconf(_SC_PAGESIZE);
}

/** The processor time the process has used (user and system, from /proc/<pid>/stat); -1 when it cannot be read. */
std::chrono::milliseconds processorTimeOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::chrono::milliseconds{-1};
    char text[1024];
    const ssize_t got = ::read(descriptor, text, sizeof text - 1);
    ::close(descriptor);
    if (got <= 0)
        return std::chrono::milliseconds{-1};
    text[got] = 0;
    // The name in parentheses may hold spaces; the state is the first field after the last ')', utime the 12th.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr)
        return std::chrono::milliseconds{-1};
    // The first blank after the parenthesis precedes the state, so the twelfth precedes utime, and
    // strtoll skips that blank itself. A text with fewer fields leaves field null and counts as
    // unreadable.
    for (int skip = 0; skip < 12 && field != nullptr; ++skip)
        field = std::strchr(field + 1, ' ');
    if (field == nullptr)
        return std::chrono::milliseconds{-1};
    char* end = nullptr;
    const long long user = std::strtoll(field, &end, 10);
    const long long system = std::strtoll(end, nullptr, 10);
    // Both counts are in clock ticks. With 100 ticks a second, 350 user and 50 system ticks give
    // 400 * 1000 / 100 = 4000 ms; multiplying first keeps the part below a second.
    return std::chrono::milliseconds{(user + system) * 1000 / ::sysconf(_SC_CLK_TCK)};
}

/** How a worker's run ended. */
enum class Ending
{
    reported,
    stopped,
    overMemory,
    overTime,
    overWallTime,
    notFound,
};

// The ending starts as stopped, so a run counts as reported only where runWorker says so
// explicitly.
struct Run
{
    Ending ending = Ending::stopped;
    std::string report;
};

/** The line of the report that starts with the key and a blank, without them; empty when there is none. */
std::string reportLine(const std::string& report, std::string_view key)
{
    for (std::size_t at = 0; at < report.size();)
    {
        const auto end = std::min(report.find('\n', at), report.size());
        const std::string_view line(report.data() + at, end - at);
        // The blank must follow the key directly, so a longer word that begins with the key does
        // not match. In "started 1048576" the key "started" gives "1048576".
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ')
            return std::string(line.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

// Matches a whole line, and only one closed by its newline: a "read" at the very end of the
// report, without the newline, may be the start of something longer and does not count.
bool hasLine(const std::string& report, std::string_view wanted)
{
    for (std::size_t at = 0; at < report.size();)
    {
        const auto end = std::min(report.find('\n', at), report.size());
        if (std::string_view(report.data() + at, end - at) == wanted && end < report.size())
            return true;
        at = end + 1;
    }
    return false;
}

/** Reads what the pipe holds now into the report; false at its end. */
bool drain(int descriptor, std::string& report)
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0)
        {
            // Bytes past the limit are still read but dropped, so the worker does not block on a
            // full pipe. A report of 65000 bytes takes 536 more from a full buffer.
            if (report.size() < largestReport)
                report.append(buffer, static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(got),
                                                                                     largestReport - report.size())));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // An empty pipe that is still open gives true; the end of the data (a read of 0) and other
        // errors give false. This needs the descriptor to be non-blocking, or the loop would wait
        // here for the worker.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Repeats waitpid when a signal interrupts it. With WNOHANG the result is 0 while the process
// still runs; a negative result means there is no status to look at.
pid_t waitFor(pid_t pid, int& status, int options)
{
    pid_t result;
    do
        result = ::waitpid(pid, &status, options);
    while (result < 0 && errno == EINTR);
    return result;
}

/** Starts the worker with the arguments (the data, when given, as its descriptor 3) and watches it until it ends or
    passes a bound, which kills it. */
Run runWorker(const std::vector<std::string>& arguments, int dataDescriptor)
{
    // One copy of the path serves the check, the spawn and argv[0], so a setWorkerPath on another
    // thread cannot change it halfway.
    const std::string worker = getWorkerPath();
    if (worker.empty() || ::access(worker.c_str(), X_OK) != 0)
        return {Ending::notFound, {}};
    int ends[2];
    // Close-on-exec keeps both ends out of the worker and of processes other threads start; the
    // worker gets just the copy made as its descriptor 1. A stray copy of the write end would hold
    // the pipe open after the worker is gone.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {Ending::stopped, {}};

    std::vector<char*> argv;
    // argv borrows the characters of worker and arguments, which both outlive the spawn.
    argv.push_back(const_cast<char*>(worker.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is left alone, so the worker's error output goes where the caller's goes.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    if (dataDescriptor >= 0)
        posix_spawn_file_actions_adddup2(&actions, dataDescriptor, 3);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, worker.c_str(), &actions, nullptr, argv.data(), environ);
    // The caller's write end is closed next, whether or not the spawn worked: while it stayed
    // open, the pipe would never show its end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0)
    {
        ::close(ends[0]);
        // The file can vanish or lose its permission between the access check and the spawn, which
        // is still told as not found.
        return {spawned == ENOENT || spawned == EACCES ? Ending::notFound : Ending::stopped, {}};
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);

    const auto start = std::chrono::steady_clock::now();
    Run run;
    std::int64_t baselineBytes = -1;
    bool pipeOpen = true;
    // Kills the worker and waits until it is reaped, so no zombie stays behind. The pid may belong
    // to another process afterwards, so the loop must be left right after this.
    const auto kill = [pid](Ending ending)
    {
        ::kill(pid, SIGKILL);
        int ignored = 0;
        waitFor(pid, ignored, 0);
        return ending;
    };
    for (;;)
    {
        // While the pipe is open, poll both paces the loop and wakes it early for output. After
        // the pipe's end poll would return at once, so a sleep keeps the pace instead.
        if (pipeOpen)
        {
            pollfd watched{ends[0], POLLIN, 0};
            ::poll(&watched, 1, pollMs);
            pipeOpen = drain(ends[0], run.report);
        }
        else
            ::usleep(pollMs * 1000);
        // The worker states its own memory at the start in this line; -1 means it has not arrived
        // yet.
        if (baselineBytes < 0)
            if (const auto started = reportLine(run.report, "started"); !started.empty())
                baselineBytes = std::strtoll(started.c_str(), nullptr, 10);

        int status = 0;
        const pid_t ended = waitFor(pid, status, WNOHANG);
        if (ended == pid || ended < 0)
        {
            // What the worker wrote before it ended is all in the pipe (no other process holds its end).
            while (pipeOpen)
            {
                pollfd watched{ends[0], POLLIN, 0};
                // Nothing within one interval, or a failed poll, ends the draining.
                if (::poll(&watched, 1, pollMs) <= 0)
                    break;
                pipeOpen = drain(ends[0], run.report);
            }
            // When waitpid fails there is no exit status, and the report alone decides. Otherwise
            // a worker that printed "read" and then crashed or exited with an error still counts
            // as stopped.
            const bool clean = ended < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
            run.ending = clean && (hasLine(run.report, "read") || hasLine(run.report, "refused")) ? Ending::reported
                                                                                                  : Ending::stopped;
            break;
        }
        // Growth is compared, not the total: a worker that started at 40 MB is killed above 552
        // MB. An unreadable size of -1 gives a negative growth and passes, as happens when the
        // process is just ending.
        if (baselineBytes >= 0 && residentBytesOf(pid) - baselineBytes > residentLimitBytes)
        {
            run.ending = kill(Ending::overMemory);
            break;
        }
        // Processor time, not the clock, so a worker on a busy machine is not refused for waiting its turn.
        if (processorTimeOf(pid) > timeLimit)
        {
            run.ending = kill(Ending::overTime);
            break;
        }
        if (std::chrono::steady_clock::now() - start > wallTimeLimit)
        {
            run.ending = kill(Ending::overWallTime);
            break;
        }
    }
    ::close(ends[0]);
    return run;
}

/** The verdict of a run: the worker's own, or the refusal for how it ended, naming the file (or the data). */
Verdict verdictOf(const Run& run, const std::string& path)
{
    Verdict verdict;
    const char* withName = nullptr;
    const char* withoutName = nullptr;
    switch (run.ending)
    {
    case Ending::reported:
        // The worker's refusal texts are taken over as they stand, and only when it did not report
        // "read".
        verdict.read = hasLine(run.report, "read");
        if (!verdict.read)
        {
            verdict.openError = reportLine(run.report, "open");
            verdict.limitError = reportLine(run.report, "limit");
        }
        return verdict;
    case Ending::stopped:
        withName = "The file #FILE# cannot be opened: the decoder stopped on it.";
        withoutName = "The audio data cannot be opened: the decoder stopped on it.";
        break;
    case Ending::overMemory:
        withName = "The file #FILE# cannot be opened: reading it needed more than #LIMIT# MB.";
        withoutName = "The audio data cannot be opened: reading it needed more than #LIMIT# MB.";
        break;
    case Ending::overTime:
    case Ending::overWallTime:
        withName = "The file #FILE# cannot be opened: reading it took more than #LIMIT# seconds.";
        withoutName = "The audio data cannot be opened: reading it took more than #LIMIT# seconds.";
        break;
    case Ending::notFound:
        withName = "The file #FILE# cannot be opened: the program that reads it first, MediaOpenCheck, was not found "
                   "beside the application.";
        withoutName = "The audio data cannot be opened: the program that reads it first, MediaOpenCheck, was not "
                      "found beside the application.";
        break;
    }
    // An empty path marks data from a stream, which has no name to show.
    std::string text = path.empty() ? translateText(withoutName)
                                    : replacePlaceholder(translateText(withName), "#FILE#", getFileName(path));
    // The number in the unit the text uses: 512 for memory, 5 or 30 for the two times. The texts
    // for the other endings have no place for it.
    const std::int64_t limit = run.ending == Ending::overMemory
                                   ? residentLimitBytes >> 20
                                   : std::chrono::duration_cast<std::chrono::seconds>(
                                         run.ending == Ending::overWallTime ? wallTimeLimit : timeLimit)
                                         .count();
    text = replacePlaceholder(std::move(text), "#LIMIT#", std::to_string(limit));
    verdict.openError = text;
    verdict.limitError = std::move(text);
    return verdict;
}

const char* nameOf(Decoder decoder)
{
    return decoder == Decoder::media ? "media" : "ogg";
}

/** The bytes already read from a stream that cannot seek, given again, still unable to seek. */
class ReplayStream : public BinaryInputStream
{
public:
    explicit ReplayStream(std::vector<std::uint8_t> data) : bytes(std::move(data)) {}

    int read(void* buffer, int count) override
    {
        // A negative count reads nothing, and a count past the end is cut: with 10 bytes held and
        // position 7, asking for 5 gives 3. The position thus never passes the size.
        const auto n = static_cast<std::size_t>(
            std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(bytes.size() - position)));
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return static_cast<int>(n);
    }
    bool setPosition(std::int64_t) override { return false; }
    std::int64_t getPosition() override { return static_cast<std::int64_t>(position); }
    std::int64_t getSize() override { return -1; }
    bool isSeekable() override { return false; }

private:
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

// write may take fewer bytes than offered, so the rest is offered again: of 65536 bytes with 40000
// taken, 25536 remain. A write of 0 counts as failure, or the loop might never end.
bool writeAll(int descriptor, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
} // namespace

Verdict checkFile(Decoder decoder, const std::string& path)
{
    // No descriptor is handed over here; the worker opens the path itself, and a relative one
    // holds because it inherits the working directory.
    return verdictOf(runWorker({nameOf(decoder), "file", path}, -1), path);
}

Verdict checkStream(Decoder decoder, std::shared_ptr<BinaryInputStream>& stream)
{
    // An unnamed file the worker reads as its descriptor 3; kept above the descriptors the worker's own are put at.
    std::string name = getTempDirectory() + "kelm-open-check-XXXXXX";
    const int created = ::mkostemp(name.data(), O_CLOEXEC);
    if (created < 0)
        return verdictOf({Ending::stopped, {}}, {});
    ::unlink(name.c_str());
    // The lowest free descriptor from 10 up. A source that already was descriptor 3 would be
    // duplicated onto itself, so it is moved out of the way first.
    const int data = ::fcntl(created, F_DUPFD_CLOEXEC, 10);
    ::close(created);
    if (data < 0)
        return verdictOf({Ending::stopped, {}}, {});

    bool copied = true;
    if (stream->isSeekable())
    {
        const std::int64_t start = stream->getPosition();
        std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
        for (int got; copied && (got = stream->read(chunk.data(), static_cast<int>(chunk.size()))) > 0;)
            copied = writeAll(data, chunk.data(), static_cast<std::size_t>(got));
        // The position is restored first and copied tested second, so the stream is put back even
        // after a failed write.
        copied = stream->setPosition(start) && copied;
    }
    else
    {
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
        for (int got; (got = stream->read(chunk.data(), static_cast<int>(chunk.size()))) > 0;)
            all.insert(all.end(), chunk.begin(), chunk.begin() + got);
        copied = writeAll(data, all.data(), all.size());
        // Reading has used the stream up, so the caller's pointer is replaced even when the copy
        // failed. A caller must go on with this pointer and not with one it kept from before.
        stream = std::make_shared<ReplayStream>(std::move(all));
    }
    if (!copied)
    {
        ::close(data);
        return verdictOf({Ending::stopped, {}}, {});
    }
    // On Linux, opening this path opens the file anew at its start, so the offset the writes left
    // at the end does not matter.
    const Run run = runWorker({nameOf(decoder), "stream", "/dev/fd/3"}, data);
    ::close(data);
    return verdictOf(run, {});
}

bool isEnabled()
{
    // Relaxed order is enough because the flag guards no other data.
    return checking.load(std::memory_order_relaxed);
}

void setEnabled(bool enabled)
{
    checking.store(enabled, std::memory_order_relaxed);
}

// Returns a copy, since the string may change once the lock is released. An empty result makes
// runWorker report the worker as not found.
std::string getWorkerPath()
{
    {
        std::lock_guard<std::mutex> lock(workerPathLock);
        if (!workerPathSet.empty())
            return workerPathSet;
    }
    const std::string folder = folderOfThisExecutable();
    return folder.empty() ? std::string{} : folder + "/MediaOpenCheck";
}

void setWorkerPath(std::string path)
{
    std::lock_guard<std::mutex> lock(workerPathLock);
    workerPathSet = std::move(path);
}
} // namespace kelm::files::openCheck
