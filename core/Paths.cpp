/*
 * Builds identifiers and file names from random numbers, the clock and probes of the file system.
 * One random engine serves the whole process, and its users draw from it under engineMutex. The
 * functions that look for a free name only test it with fileExists and reserve nothing, so the
 * answer can be outdated by the time the caller creates the file. The remaining functions work on
 * path text or wrap a single system call.
 */
#include "core/Paths.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kelm::files
{
namespace
{
// One engine per process, seeded from the system's entropy rather than the clock, so
// that two processes started in the same second make different identifiers.
std::mt19937_64& engine()
{
    // A local static is initialised once even when threads race to it; the mutex is needed for the
    // draws, which change the engine's state.
    static std::mt19937_64 instance = []
    {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return instance;
}

std::mutex& engineMutex()
{
    static std::mutex instance;
    return instance;
}

std::uint64_t drawStep()
{
    std::lock_guard lock(engineMutex());
    return engine()() & 0x7FFF;
}

std::string buildName(const std::string& folder, const std::string& prefix, std::uint64_t number)
{
    std::string name = folder;
    if (!name.empty() && name.back() != '/')
        name += '/';
    return name + prefix + std::to_string(number) + ".tmp";
}
} // namespace

Guid makeRandomGuid()
{
    std::array<std::uint8_t, 16> bytes{};
    {
        // Both halves are drawn under one lock, which is released before the bytes are finished
        // because they are local.
        std::lock_guard lock(engineMutex());
        const std::uint64_t high = engine()();
        const std::uint64_t low = engine()();
        for (int i = 0; i < 8; ++i)
        {
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high >> (8 * i));
            bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(low >> (8 * i));
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Guid::fromBytes(bytes);
}

// Adding the address of prefix lets calls within the same clock tick start from different numbers
// when their prefix strings are different objects.
std::string makeTempFileName(const std::string& folder, const std::string& prefix)
{
    using namespace std::chrono;
    const auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    // Unsigned arithmetic: the clock in 100 ns units times 100 no longer fits a signed
    // 64-bit number, and the wrap-around is harmless for a name.
    const std::uint64_t number = static_cast<std::uint64_t>(ticks) * 100u +
                                 static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&prefix));
    return makeTempFileNameFrom(folder, prefix, number);
}

std::string makeTempFileNameFrom(const std::string& folder, const std::string& prefix, std::uint64_t number)
{
    // If 100 is taken and the step is 5, 105 is tried next. A step of 0 tests the same name again
    // and then draws a new step.
    for (;;)
    {
        std::string name = buildName(folder, prefix, number);
        const std::uint64_t step = drawStep();
        if (!fileExists(name))
            return name;
        number += step;
    }
}

bool isTempFileName(const std::string& fileName, const std::string& prefix)
{
    const std::string suffix = ".tmp";
    // The length test demands at least one digit and keeps prefix and suffix from overlapping: for
    // prefix "ab", "ab.tmp" has 6 characters and fails, while "ab7.tmp" has 7 and goes on.
    if (fileName.size() <= prefix.size() + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const auto digits = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

std::string getTempDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // The folder is never empty here, as an empty TMPDIR was replaced above, so back() is valid.
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

bool fileExists(const std::string& path)
{
    // Only the success of the call counts, not what it reports. stat follows symbolic links, so a
    // link is judged by its target.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool deleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

std::string getFileExtension(const std::string& path)
{
    // Cutting to the last component first keeps a dot in a folder name from being taken for the
    // extension.
    const std::string name = getFileName(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string getFileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    // Both sides lose their slashes before one is put back: "a//" and "/b" give "a/b". A folder of
    // slashes alone becomes an empty head, so "/" and "b" still give "/b".
    const auto folderEnd = folder.find_last_not_of('/');
    const auto nameStart = name.find_first_not_of('/');
    const std::string head = folderEnd == std::string::npos ? std::string() : folder.substr(0, folderEnd + 1);
    const std::string tail = nameStart == std::string::npos ? std::string() : name.substr(nameStart);
    return head + "/" + tail;
}

std::string makeUniquePath(const std::string& path)
{
    if (!fileExists(path))
        return path;
    const auto slash = path.rfind('/');
    // The folder keeps its slash, so its length is also where the file name starts, even when
    // there is no folder.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string fileName = path.substr(folder.size());
    const auto dot = fileName.rfind('.');
    std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    // Dropping the old number makes a copy of "Take 12.wav" count from 2 again instead of becoming
    // "Take 12 2.wav". A name of digits alone leaves an empty stem, hence the check before back().
    while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9')
        stem.pop_back();
    // Takes the first gap: with 2 and 3 present, the result carries 4.
    for (std::uint64_t number = 2;; ++number)
    {
        std::string candidate = folder + stem + " " + std::to_string(number) + extension;
        if (!fileExists(candidate))
            return candidate;
    }
}
} // namespace kelm::files
