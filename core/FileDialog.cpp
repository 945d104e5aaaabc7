/*
 * Runs zenity as a child process and turns what it prints into chosen paths. Separate functions
 * build the argument lists, runProcess starts the program and collects its output, and the show
 * functions treat exit code 0 with at least one path as a confirmed choice. The calling thread
 * blocks until the child ends. File extensions link paths to file types in both directions: they
 * preselect a filter before the dialog and determine the selected type after it.
 */
#include "core/FileDialog.h"

#include "core/Paths.h"
#include "core/StringHelpers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelm::ui
{
namespace
{
// Paths never contain a line break in practice, while "|" (zenity's default) is common.
constexpr char separator = '\n';

std::string toLower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// GTK patterns are case-sensitive; the dialogs this replaces were not.
std::string anyCasePattern(const std::string& extension)
{
    std::string pattern = "*.";
    for (unsigned char c : extension)
    {
        // Each letter becomes a two-character set while digits and other characters stay as they
        // are, so "mp3" gives "*.[mM][pP]3".
        if (std::isalpha(c))
        {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        }
        else
            pattern += static_cast<char>(c);
    }
    return pattern;
}

// A type described as "Audio" with extensions wav and mp3 gives "--file-filter=Audio |
// *.[wW][aA][vV] *.[mM][pP]3": the name stands before the bar, the patterns after it, separated by
// spaces.
std::string filterArgument(const files::FileTypeDescription& type)
{
    std::string argument = "--file-filter=" + type.description + " |";
    for (const auto& extension : type.extensions)
        argument += " " + anyCasePattern(extension);
    return argument;
}

bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as no display.
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

struct ProcessResult
{
    // Stays -1 when the child was ended by a signal or could not be waited for, so callers testing
    // for 0 see a failure.
    int exitCode = -1;
    std::string output;
};

// Starts the program with an argument vector (no shell), collects its standard
// output and waits for it to end.
ProcessResult runProcess(const std::vector<std::string>& arguments)
{
    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the dup2 action below gives
    // it the write end as standard output, and that copy stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error(makeStatusErrorText(status::fail));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    // GTK's warnings are of no use to the user.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The pointers refer to the strings in arguments, which must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The error number is the return value, not errno. The program name is looked up through PATH.
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // The parent's write end is closed by now in either case; while it stayed open, the read loop
    // below would never see the end of the output.
    if (error != 0)
    {
        ::close(pipeEnds[0]);
        throw std::runtime_error(makeStatusErrorText(error == ENOENT ? status::fileNotFound : status::fail));
    }

    ProcessResult result;
    char buffer[4096];
    for (;;)
    {
        // Output is drained before waiting: a child blocked on a full pipe could not exit, and
        // waitpid would then wait forever. A read interrupted by a signal is repeated.
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);

    int statusValue = 0;
    while (::waitpid(pid, &statusValue, 0) < 0)
    {
        if (errno != EINTR)
            return result;
    }
    if (WIFEXITED(statusValue))
        result.exitCode = WEXITSTATUS(statusValue);
    return result;
}

// Empty pieces are skipped, so a trailing line break adds no path: "/a\n/b\n" gives "/a" and "/b".
std::vector<std::string> splitResults(const std::string& output)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < output.size())
    {
        auto end = output.find(separator, start);
        if (end == std::string::npos)
            end = output.size();
        if (end > start)
            paths.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// Closing the question or a failed dialog counts as a refusal, since only exit code 0 confirms.
bool confirmReplace(const std::string& path)
{
    const std::vector<std::string> arguments{"zenity", "--question", "--title=Confirm Save As",
                                             "--text=" + files::getFileName(path) +
                                                 " already exists.\nDo you want to replace it?"};
    return runProcess(arguments).exitCode == 0;
}
} // namespace

FileDialogOptions::FileDialogOptions(std::string titleText, std::string path, files::FileTypeDescription type)
    : title(std::move(titleText)), fileTypes{std::move(type)}, initialPath(std::move(path))
{
}

FileDialogOptions::FileDialogOptions(std::string titleText, std::string path,
                                     std::vector<files::FileTypeDescription> types)
    : title(std::move(titleText)), fileTypes(std::move(types)), initialPath(std::move(path))
{
    // An index of -1 for no match becomes 0, so the first type is preselected.
    selectedType = std::max(0, findFileTypeIndex(fileTypes, initialPath));
}

int findFileTypeIndex(const std::vector<files::FileTypeDescription>& types, const std::string& path)
{
    const std::string extension = toLower(files::getFileExtension(path));
    for (std::size_t i = 0; i < types.size(); ++i)
    {
        const auto& extensions = types[i].extensions;
        // Only the path's extension is lowercased, so the types must list theirs in lowercase to
        // be found.
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<std::string> makeFileDialogArguments(const FileDialogOptions& options, FileDialogMode mode)
{
    std::vector<std::string> arguments{"zenity", "--file-selection", "--title=" + options.title};
    if (mode == FileDialogMode::save)
    {
        arguments.push_back("--save");
        arguments.push_back("--confirm-overwrite");
    }
    else if (options.multiSelect != 0)
    {
        arguments.push_back("--multiple");
        arguments.push_back(std::string("--separator=") + separator);
    }

    // Only the name part of initialPath is used; its folder is dropped. Folder "/music" and path
    // "/old/a.wav" give "/music/a.wav", while an empty folder leaves just "a.wav".
    const std::string name = files::getFileName(options.initialPath);
    std::string start = options.initialFolder;
    if (!start.empty() && start.back() != '/')
        start += '/';
    start += name;
    if (!start.empty())
        arguments.push_back("--filename=" + start);

    const int count = static_cast<int>(options.fileTypes.size());
    // An index outside the list is tolerated: no filter is moved to the front, and the loop below
    // adds them all in their own order.
    if (options.selectedType >= 0 && options.selectedType < count)
        arguments.push_back(filterArgument(options.fileTypes[static_cast<std::size_t>(options.selectedType)]));
    for (int i = 0; i < count; ++i)
    {
        if (i != options.selectedType)
            arguments.push_back(filterArgument(options.fileTypes[static_cast<std::size_t>(i)]));
    }
    return arguments;
}

std::vector<std::string> makeFolderDialogArguments(const std::string& title, const std::string& initialFolder)
{
    std::vector<std::string> arguments{"zenity", "--file-selection", "--directory", "--title=" + title};
    if (!initialFolder.empty())
        arguments.push_back("--filename=" + initialFolder + (initialFolder.back() == '/' ? "" : "/"));
    return arguments;
}

bool showNativeFolderDialog(const std::string& title, const std::string& initialFolder, std::string& chosen)
{
    if (!hasDisplay())
        return false;
    const ProcessResult result = runProcess(makeFolderDialogArguments(title, initialFolder));
    const auto paths = result.exitCode == 0 ? splitResults(result.output) : std::vector<std::string>{};
    // On cancel or failure chosen keeps its previous value.
    if (paths.empty())
        return false;
    chosen = paths.front();
    return true;
}

bool showNativeFileDialog(FileDialogOptions& options, FileDialogMode mode, void*)
{
    if (!hasDisplay())
    {
        options.results.clear();
        return false;
    }

    const ProcessResult result = runProcess(makeFileDialogArguments(options, mode));
    auto paths = result.exitCode == 0 ? splitResults(result.output) : std::vector<std::string>{};
    if (paths.empty())
    {
        options.results.clear();
        return false;
    }
    // The list is known not to be empty here, so this can only shorten it.
    if (mode != FileDialogMode::open)
        paths.resize(1);

    const int typeCount = static_cast<int>(options.fileTypes.size());
    // With several files the first one decides. An extension that no type lists leaves both
    // selectedType and the path unchanged.
    const int chosenType = findFileTypeIndex(options.fileTypes, paths.front());
    if (chosenType >= 0)
        options.selectedType = chosenType;
    else if (mode == FileDialogMode::save && files::getFileExtension(paths.front()).empty() &&
             options.selectedType >= 0 && options.selectedType < typeCount)
    {
        const auto& extensions = options.fileTypes[static_cast<std::size_t>(options.selectedType)].extensions;
        if (!extensions.empty())
        {
            // The dialog confirmed the name as typed, not the one with the extension.
            paths.front() += "." + extensions.front();
            // With "wav" as the first extension, a typed "mix" becomes "mix.wav", a different file
            // that may exist although "mix" did not. Refusing to replace it ends the call like a
            // cancel; the dialog is not shown again.
            if (files::fileExists(paths.front()) && !confirmReplace(paths.front()))
            {
                options.results.clear();
                return false;
            }
        }
    }

    options.results.insert(options.results.end(), paths.begin(), paths.end());
    return true;
}
} // namespace kelm::ui
