/*
 * Requests to open a file or an address become an argument vector that is spawned directly, while
 * a detached thread waits for the exit status and failures are posted to the message thread as an
 * error box. Without a display nothing is started and no box appears. Callers reach the launcher
 * through one process-wide pointer, which falls back to the real launcher when null. Help files
 * are found separately, by trying names in order of preference.
 */
#include "ui/DesktopLauncher.h"

#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

extern char** environ;

namespace kelm::ui
{
namespace
{
/** Starts the command (PATH searched, no shell) and waits for it on a worker thread; when it cannot start or ends
    with a non-zero status, the error box shows failureMessage on the message thread. When the program itself is not
    installed the box says so instead, naming it: the file or address is not at fault then. */
void start(const juce::StringArray& command, const juce::String& target, const juce::String& failureMessage)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || command.isEmpty())
        return;
    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back(argument.toStdString());
    // Filled only once the strings are all in place: these pointers refer into them, and a growing
    // vector would move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto report = [](const juce::String& message)
    { postToMessageThread([message] { showErrorMessage(message); }); };
    pid_t child = -1;
    // posix_spawnp returns its error code instead of setting errno, so the result itself is
    // compared with ENOENT.
    if (const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
    {
        report(error == ENOENT ? translate("Unable to open TARGET: the program PROGRAM is not installed (Debian "
                                           "package xdg-utils).")
                                     .replace("TARGET", target)
                                     .replace("PROGRAM", command[0])
                               : failureMessage);
        return;
    }
    // The lambda owns copies of what it uses because start() returns at once. Waiting also reaps
    // the child, which would otherwise remain a zombie.
    std::thread(
        [child, failureMessage, report]
        {
            int status = 0;
            while (waitpid(child, &status, 0) < 0)
                if (errno != EINTR)
                    return;
            // A child killed by a signal has no exit status and counts as a failure too.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                report(failureMessage);
        })
        .detach();
}

class XdgOpenLauncher final : public DesktopLauncher
{
public:
    void openDocument(const juce::File& file, const juce::String&) override
    {
        start(makeOpenCommand(file.getFullPathName()), file.getFullPathName(),
              translate("Unable to open the help file FILE.").replace("FILE", file.getFullPathName()));
    }
    void openUrl(const juce::String& url) override
    {
        // Only the message drops the query: for "page?x=1" the box shows "page", while the full
        // address is opened.
        const auto address = url.upToFirstOccurrenceOf("?", false, false);
        start(makeOpenCommand(url), address, translate("Unable to open ADDRESS.").replace("ADDRESS", address));
    }
};

XdgOpenLauncher realLauncher;
DesktopLauncher* installedLauncher = nullptr;
} // namespace

DesktopLauncher& getDesktopLauncher()
{
    return installedLauncher != nullptr ? *installedLauncher : realLauncher;
}

void setDesktopLauncher(DesktopLauncher* launcher)
{
    installedLauncher = launcher;
}

juce::StringArray makeOpenCommand(const juce::String& target)
{
    return {"xdg-open", target};
}

juce::File findHelpFile(const juce::String& baseName, const juce::String& languageCode, juce::File folder)
{
    if (folder == juce::File())
        folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    // An empty base name makes both codes "en", so the language is ignored and the names tried are
    // "_en.chm" and "_en.html".
    const juce::String codes[] = {baseName.isNotEmpty() ? languageCode : juce::String("en"), "en"};
    // The extension is the outer loop, so format outranks language: for "de", an existing English
    // .chm is returned before a German .html.
    for (const char* extension : {".chm", ".html"})
        for (const auto& code : codes)
            if (const auto file = folder.getChildFile(baseName + "_" + code + extension); file.existsAsFile())
                return file;
    return folder.getChildFile(baseName + "_en.chm");
}

juce::String getDefaultHelpBaseName()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileNameWithoutExtension();
}
} // namespace kelm::ui
