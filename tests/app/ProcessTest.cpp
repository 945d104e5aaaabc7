// Starts the built application as a user would, on the test's virtual display, in folders of its own and without an
// audio device: its window is found and captured, SIGTERM ends it through the normal shut-down.
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
/** The output of a helper program (xdotool), started with an argument vector; empty when it fails. */
juce::String runTool(const juce::StringArray& arguments, int timeoutMs = 10000)
{
    juce::ChildProcess tool;
    if (!tool.start(arguments, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = tool.readAllProcessOutput();
    if (!tool.waitForProcessToFinish(timeoutMs) || tool.getExitCode() != 0)
        return {};
    return output.trim();
}

/** The application in a private HOME, XDG_CONFIG_HOME and TMPDIR; killed if the test leaves it running. */
class ApplicationProcess
{
public:
    enum class Display
    {
        test,
        none
    };

    /** Started in a new folder under the test's temporary folder, on the test's display or without $DISPLAY. */
    explicit ApplicationProcess(Display display = Display::test)
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("sonaflint", ""))
    {
        folder.getChildFile("home").createDirectory();
        folder.getChildFile("config").createDirectory();
        folder.getChildFile("tmp").createDirectory();
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text(*entry);
            if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                text.rfind("TMPDIR=", 0) != 0 && (display == Display::test || text.rfind("DISPLAY=", 0) != 0))
                environment.push_back(text);
        }
        environment.push_back("HOME=" + folder.getChildFile("home").getFullPathName().toStdString());
        environment.push_back("XDG_CONFIG_HOME=" + folder.getChildFile("config").getFullPathName().toStdString());
        environment.push_back("TMPDIR=" + getTemporaryFolder().getFullPathName().toStdString());
        std::vector<char*> envp;
        for (auto& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);

        std::string path = KELM_SONAFLINT;
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const auto log = folder.getChildFile("output.log").getFullPathName().toStdString();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~ApplicationProcess()
    {
        if (pid > 0 && !exited)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    ApplicationProcess(const ApplicationProcess&) = delete;
    ApplicationProcess& operator=(const ApplicationProcess&) = delete;

    bool isStarted() const { return pid > 0; }
    juce::File getFolder() const { return folder; }
    juce::File getTemporaryFolder() const { return folder.getChildFile("tmp"); }
    juce::File getSettingsFile() const
    {
        return folder.getChildFile("config").getChildFile("Kelm Digital").getChildFile("Sonaflint2.xml");
    }
    juce::String getOutput() const { return folder.getChildFile("output.log").loadFileAsString(); }

    /** The id of the application's mapped window, or empty once the time is up or the process ended. */
    juce::String waitForWindow(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end && !hasExited())
        {
            const auto found = runTool({"xdotool", "search", "--onlyvisible", "--name", "^Sonaflint$"});
            if (found.isNotEmpty())
                return juce::StringArray::fromLines(found)[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

    /** Sends the signal (none for 0) and waits; the exit status, or -1 for a crash or no exit in time. */
    int terminate(int signal, std::chrono::seconds limit)
    {
        if (signal != 0)
            kill(pid, signal);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            if (hasExited())
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    bool hasExited()
    {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        return exited;
    }

    juce::File folder;
    pid_t pid = -1;
    int status = 0;
    bool exited = false;
};

bool isCloseTo(juce::Colour colour, juce::uint32 argb, int tolerance = 6)
{
    const juce::Colour expected(argb);
    return std::abs(colour.getRed() - expected.getRed()) <= tolerance &&
           std::abs(colour.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs(colour.getBlue() - expected.getBlue()) <= tolerance;
}

TEST(ProcessTest, StartsWithoutAudioDeviceShowsItsWindowAndQuitsOnSigterm)
{
    ApplicationProcess app;
    ASSERT_TRUE(app.isStarted());

    const auto window = app.waitForWindow(std::chrono::seconds(120));
    ASSERT_TRUE(window.isNotEmpty()) << app.getOutput();
    EXPECT_TRUE(runTool({"xdotool", "getwindowgeometry", window}).contains("Geometry: 1024x600"));
    // Let the first paints and the analyzers' first ticks land.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const auto capture = app.getFolder().getChildFile("start-page.png");
    ASSERT_TRUE(runTool({"import", "-window", window, capture.getFullPathName()}, 30000).isEmpty());
    const auto image = juce::ImageFileFormat::loadFrom(capture).convertedToFormat(juce::Image::ARGB);
    ASSERT_EQ(image.getBounds(), juce::Rectangle<int>(0, 0, 1024, 600));

    // The window's frame is 4 pixels and its title bar 26 (the theme's); the content fills the rest.
    const int contentTop = 30;
    const int contentRight = 1020;
    // The wizard's 40-pixel header: the current step "Import" lit, the header's gradient right of the steps. Its
    // page (W x H below the header, left of the analyzers) shows the two tiles at (W/2 - 316, H/2 - 100) and
    // (W/2 + 16, H/2 - 100), each 296 x 216, on the page background. At the right, behind a 4-pixel divider, the
    // level meter's 138 pixels above the correlation meter, both on the meter background.
    const auto near = [&image](int x, int y, juce::uint32 argb)
    {
        const auto colour = image.getPixelAt(x, y);
        return isCloseTo(colour, argb) ? juce::String()
                                       : colour.toString() + " at " + juce::String(x) + ", " + juce::String(y);
    };
    const juce::uint32 currentStep = 0xffdea016, headerTop = 0xff606575, headerBottom = 0xff4c505c, page = 0xff34373f,
                       meter = 0xff16161c, divider = 0xff555963;
    EXPECT_EQ(near(20, contentTop + 20, currentStep), "");
    EXPECT_EQ(near(400, contentTop + 1, headerTop), "");
    EXPECT_EQ(near(400, contentTop + 39, headerBottom), "");
    EXPECT_EQ(near(400, contentTop + 40, page), "");

    const int pageLeft = 4, pageTop = contentTop + 40, pageWidth = contentRight - 138 - 4 - pageLeft,
              pageHeight = 600 - 4 - pageTop;
    for (const int tileLeft : {pageLeft + pageWidth / 2 - 316, pageLeft + pageWidth / 2 + 16})
    {
        const int tileTop = pageTop + pageHeight / 2 - 100;
        EXPECT_EQ(near(tileLeft - 1, tileTop + 10, page), "");
        EXPECT_NE(near(tileLeft + 1, tileTop + 10, page), "");
        EXPECT_NE(near(tileLeft + 295, tileTop + 215, page), "");
        EXPECT_EQ(near(tileLeft + 296, tileTop + 10, page), "");
        EXPECT_EQ(near(tileLeft + 10, tileTop - 1, page), "");
    }

    EXPECT_EQ(near(contentRight - 138, 300, meter), "");
    EXPECT_EQ(near(contentRight - 139, 300, divider), "");
    EXPECT_EQ(near(contentRight - 5, 300, meter), "");
    EXPECT_EQ(near(contentRight - 5, 520, meter), "");

    juce::ImageComponent view;
    view.setImage(image);
    view.setBounds(image.getBounds());
    KELM_EXPECT_SCREENSHOT(view, "start-page");

    EXPECT_EQ(app.terminate(SIGTERM, std::chrono::seconds(60)), 0) << app.getOutput();

    const auto settings = juce::parseXML(app.getSettingsFile());
    ASSERT_NE(settings, nullptr) << app.getSettingsFile().getFullPathName();
    std::set<juce::String> keys;
    juce::String temporaryFolder;
    for (const auto* value : settings->getChildWithTagNameIterator("VALUE"))
    {
        keys.insert(value->getStringAttribute("name"));
        if (value->getStringAttribute("name") == "EDITINGSETTINGS")
            if (const auto* group = value->getChildByName("EDITINGSETTINGS"))
                if (const auto* path = group->getChildByName("TEMPORARYFOLDERPATH"))
                    temporaryFolder = path->getStringAttribute("Value");
    }
    const std::set<juce::String> expected{"EDITINGSETTINGS",
                                          "WAVE-AUDIO",
                                          "OGG-VORBIS-AUDIO",
                                          "MPEG-4-AUDIO",
                                          "MPEG-LAYER-3-AUDIO-FILES",
                                          "FLAC-AUDIO",
                                          "AUDIO-INTERCHANGE-FILE-FORMAT-AIFF",
                                          "WAVE64-AUDIO",
                                          "WINDOWS-MEDIA-AUDIO-FILES",
                                          "AUDIOSETUP",
                                          "PLUGINLIST64",
                                          "mainWindowPosition",
                                          "DOCKING-STATE",
                                          "LEVELMETER",
                                          "SPECTRUM-ANALYZER",
                                          "LOUDNESSMETER"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(temporaryFolder, app.getTemporaryFolder().getChildFile("Sonaflint2").getFullPathName());
}

TEST(ProcessTest, SigintQuitsThroughTheSameShutdown)
{
    ApplicationProcess app;
    ASSERT_TRUE(app.isStarted());
    ASSERT_TRUE(app.waitForWindow(std::chrono::seconds(120)).isNotEmpty()) << app.getOutput();
    EXPECT_EQ(app.terminate(SIGINT, std::chrono::seconds(60)), 0) << app.getOutput();
    EXPECT_TRUE(app.getSettingsFile().existsAsFile());
}

TEST(ProcessTest, WithoutDisplaySaysSoAndExitsWithOne)
{
    ApplicationProcess app(ApplicationProcess::Display::none);
    ASSERT_TRUE(app.isStarted());
    EXPECT_EQ(app.terminate(0, std::chrono::seconds(60)), 1);
    EXPECT_TRUE(app.getOutput().contains("needs an X display")) << app.getOutput();
    EXPECT_TRUE(app.getOutput().contains("xvfb-run -a scripts/run")) << app.getOutput();
    EXPECT_FALSE(app.getSettingsFile().exists());
}
} // namespace
