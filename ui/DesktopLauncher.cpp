#include "ui/DesktopLauncher.h"

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace kelm::ui
{
namespace
{
/** Starts the command detached: a short-lived middle child starts it and exits at once, so nothing is left to
    wait for and no zombie stays behind. Only async-signal-safe calls between fork and exec. */
void startDetached(const juce::StringArray& command)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || command.isEmpty())
        return;
    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t middle = fork();
    if (middle < 0)
        return;
    if (middle == 0)
    {
        if (fork() == 0)
        {
            execvp(argv[0], argv.data());
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR)
    {
    }
}

class XdgOpenLauncher final : public DesktopLauncher
{
public:
    void openDocument(const juce::File& file, const juce::String&) override
    {
        startDetached(makeOpenCommand(file.getFullPathName()));
    }
    void openUrl(const juce::String& url) override { startDetached(makeOpenCommand(url)); }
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
    if (baseName.isNotEmpty())
    {
        const juce::File file = folder.getChildFile(baseName + "_" + languageCode + ".chm");
        if (file.existsAsFile())
            return file;
    }
    return folder.getChildFile(baseName + "_en.chm");
}

juce::String getDefaultHelpBaseName()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileNameWithoutExtension();
}
} // namespace kelm::ui
