/*
 * Works out the per-user settings folder and the shared data folders from the environment. Each
 * path taken from a variable or the password database must begin with "/" and is trimmed before
 * use; anything else falls through to the next source, ending in a fixed default.
 */
#include "core/StandardFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kelm::files
{
namespace
{
bool isAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

std::string withoutTrailingSlashes(std::string path)
{
    // Stops at one character so the root stays "/": "/data//" becomes "/data".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string getHomeFolder()
{
    const char* home = std::getenv("HOME");
    if (isAbsolute(home))
        return withoutTrailingSlashes(home);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        isAbsolute(found->pw_dir))
        return withoutTrailingSlashes(found->pw_dir);
    return "/";
}
} // namespace

std::string getUserConfigFolder()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (isAbsolute(configHome))
        return withoutTrailingSlashes(configHome);
    const std::string home = getHomeFolder();
    // A root home adds nothing, giving "/.config" rather than "//.config".
    return (home == "/" ? std::string() : home) + "/.config";
}

std::vector<std::string> getSharedDataFolders()
{
    std::vector<std::string> folders;
    if (const char* dataDirs = std::getenv("XDG_DATA_DIRS"))
    {
        std::string list = dataDirs;
        std::size_t start = 0;
        // Runs once more when start equals the size, for the empty entry after a final colon.
        // "/a/::b:/c" yields "/a" and "/c".
        while (start <= list.size())
        {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (isAbsolute(entry.c_str()))
                folders.push_back(withoutTrailingSlashes(entry));
            start = end + 1;
        }
    }
    if (folders.empty())
        folders = {"/usr/local/share", "/usr/share"};
    return folders;
}
} // namespace kelm::files
