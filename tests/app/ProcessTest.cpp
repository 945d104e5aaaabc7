// Starts the built application as a user would, on the test's virtual display, in folders of its own and without an
// audio device: its window is found and captured, SIGTERM ends it through the normal shut-down.
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestPaths.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace processtest
{

namespace
{
/** Byte-wise equality that also holds for two empty blocks (juce::MemoryBlock compares null data with memcmp). */
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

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

    /** Started in a new folder under the test's temporary folder, on the test's display or without $DISPLAY;
        prepare, when given, sees the folder (with its "home", "config" and "tmp") before the start. */
    explicit ApplicationProcess(Display display = Display::test,
                                const std::function<void(const juce::File&)>& prepare = {})
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("sonaflint", ""))
    {
        folder.getChildFile("home").createDirectory();
        folder.getChildFile("config").createDirectory();
        folder.getChildFile("tmp").createDirectory();
        if (prepare)
            prepare(folder);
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

        std::string path = kelm::test::buildPath(KELM_SONAFLINT);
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

    /** Sends the signal (none for 0) and waits; the exit status, 128 + the signal that ended it (as a shell says),
        or -1 for no exit in time. */
    int terminate(int signal, std::chrono::seconds limit)
    {
        if (signal != 0)
            kill(pid, signal);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            if (hasExited())
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// The programs the application starts at run time come with scripts/setup: without zenity every file and folder
// choice falls back to JUCE's own chooser, without xdg-open neither help nor the crash report's mail opens.
TEST(ProcessTest, TheProgramsItStartsAreOnThePath)
{
    const auto directories = juce::StringArray::fromTokens(juce::String(std::getenv("PATH")), ":", "");
    for (const char* program : {"zenity", "xdg-open"})
    {
        bool found = false;
        for (const auto& directory : directories)
            if (juce::File::isAbsolutePath(directory))
                found = found ||
                        ::access(juce::File(directory).getChildFile(program).getFullPathName().toRawUTF8(), X_OK) == 0;
        EXPECT_TRUE(found) << program << " is not on the PATH; scripts/setup installs it";
    }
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

// A settings file as a user's: values of their own beside the groups the application writes.
juce::String userSettings(const juce::String& levelMeterChildren = "", const juce::String& more = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
           "  <VALUE name=\"USER-MARKER\" val=\"kept\"/>\n"
           "  <VALUE name=\"LEVELMETER\"><LEVELMETER><PEAKHOLDTIME Value=\"10.000000\"/>" +
           levelMeterChildren + "</LEVELMETER></VALUE>\n" + more + "</PROPERTIES>\n";
}

juce::String dockingState(const juce::String& layout)
{
    return "  <VALUE name=\"DOCKING-STATE\">" + layout + "</VALUE>\n";
}

/** The value of a VALUE element, as text or as its element, from a settings document; empty when absent. */
juce::String settingText(const juce::XmlElement& document, const juce::String& name)
{
    juce::String found;
    for (const auto* value : document.getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == name)
            found = value->getFirstChildElement() != nullptr
                        ? value->getFirstChildElement()->toString(
                              juce::XmlElement::TextFormat().singleLine().withoutHeader())
                        : value->getStringAttribute("val");
    return found;
}

juce::String levelMeterSetting(const juce::XmlElement& document, const juce::String& child)
{
    const auto group = juce::parseXML(settingText(document, "LEVELMETER"));
    const auto* element = group != nullptr ? group->getChildByName(child) : nullptr;
    return element != nullptr ? element->getStringAttribute("Value") : juce::String("(absent)");
}

struct DamagedSettingsCase
{
    const char* name;
    /** Writes the settings file (in "config/Kelm Digital") before the start; returns the file the application then
        writes (the link's target for a link). */
    std::function<juce::File(const juce::File& settingsFile)> prepare;
    /** The file could not be read: it is kept as "<name>.damaged" and the user is told at start-up. */
    bool damaged = false;
    /** What the file afterwards says, beyond the user's own values (checked when not damaged). */
    std::function<void(const juce::XmlElement& document)> check = {};
    /** A folder that cannot be written: the file stays as it was and the user is told. */
    bool readOnly = false;
};

juce::File writeText(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText(text);
    return file;
}

std::vector<DamagedSettingsCase> damagedSettingsCases()
{
    // Built as std::string: appending to a juce::String copies it each time.
    std::string deepText = "<MAIN>";
    for (int i = 0; i < 10000; ++i)
        deepText += "<HORIZONTAL-SPLIT>";
    for (int i = 0; i < 10000; ++i)
        deepText += "</HORIZONTAL-SPLIT>";
    deepText += "</MAIN>";
    std::string keysText;
    for (int i = 0; i < 50000; ++i)
        keysText += "  <VALUE name=\"user-key-" + std::to_string(i) + "\" val=\"" + std::to_string(i) + "\"/>\n";
    const juce::String deep(deepText), manyKeys(keysText);
    const auto expectLevelMeter = [](const char* child, const char* value)
    {
        return [child, value](const juce::XmlElement& document)
        { EXPECT_EQ(levelMeterSetting(document, child), value) << child; };
    };

    return {
        {"truncated",
         [](const juce::File& file)
         {
             const auto text = userSettings();
             return writeText(file, text.substring(0, text.length() / 2));
         },
         true},
        {"random bytes",
         [](const juce::File& file)
         {
             std::mt19937 random(3);
             juce::MemoryBlock bytes(8192);
             for (size_t i = 0; i < bytes.getSize(); ++i)
                 bytes[i] = static_cast<char>(random());
             file.getParentDirectory().createDirectory();
             file.replaceWithData(bytes.getData(), bytes.getSize());
             return file;
         },
         true},
        {"empty",
         [](const juce::File& file)
         {
             file.getParentDirectory().createDirectory();
             file.create();
             return file;
         },
         true},
        {"nested 10,000 deep",
         [deep](const juce::File& file) { return writeText(file, userSettings("", dockingState(deep))); }, true},
        {"junk layout",
         [](const juce::File& file)
         { return writeText(file, userSettings("", "  <VALUE name=\"DOCKING-STATE\" val=\"junk &lt;&lt;&#1;\"/>\n")); },
         false,
         [](const juce::XmlElement& document)
         { EXPECT_TRUE(settingText(document, "DOCKING-STATE").startsWith("<MAIN>")); }},
        {"hostile layout",
         [](const juce::File& file)
         {
             return writeText(
                 file, userSettings("", dockingState("<MAIN><CONTENT NAME=\"Level Meter\" WIDTH=\"-1\"/><FLOATING "
                                                     "NAME=\"Level Meter\" POSITION=\"fs -99999 -99999 999999999 "
                                                     "999999999\"/><FLOATING NAME=\"\"/></MAIN>")));
         },
         false,
         [](const juce::XmlElement& document)
         { EXPECT_FALSE(settingText(document, "DOCKING-STATE").contains("FLOATING")); }},
        {"enumerations 2 and 9",
         [](const juce::File& file)
         { return writeText(file, userSettings("<MEASUREMENT-MODE Value=\"2\"/><METERSCALE-ID Value=\"9\"/>")); },
         false,
         [](const juce::XmlElement& document)
         {
             EXPECT_EQ(levelMeterSetting(document, "MEASUREMENT-MODE"), "1");
             EXPECT_EQ(levelMeterSetting(document, "METERSCALE-ID"), "0");
         }},
        {"enumerations -5",
         [](const juce::File& file)
         { return writeText(file, userSettings("<MEASUREMENT-MODE Value=\"-5\"/><METERSCALE-ID Value=\"-5\"/>")); },
         false, expectLevelMeter("METERSCALE-ID", "0")},
        {"nan", [](const juce::File& file) { return writeText(file, userSettings("<DROPRATE Value=\"nan\"/>")); },
         false, expectLevelMeter("DROPRATE", "48.000000")},
        {"1e999", [](const juce::File& file) { return writeText(file, userSettings("<MIDLEVEL Value=\"1e999\"/>")); },
         false, expectLevelMeter("MIDLEVEL", "-20.000000")},
        {"50,000 keys", [manyKeys](const juce::File& file) { return writeText(file, userSettings("", manyKeys)); },
         false,
         [](const juce::XmlElement& document)
         {
             EXPECT_EQ(settingText(document, "user-key-49999"), "49999");
             EXPECT_GE(document.getNumChildElements(), 50000);
         }},
        {"docked and floating",
         [](const juce::File& file)
         {
             return writeText(
                 file, userSettings("", dockingState("<MAIN><VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" "
                                                     "HEIGHT=\"600\"><CONTENT NAME=\"\" RESIZE-MODE=\"1\" "
                                                     "WIDTH=\"858\" HEIGHT=\"600\"/><CONTENT NAME=\"Level Meter\" "
                                                     "RESIZE-MODE=\"0\" WIDTH=\"138\" HEIGHT=\"600\"/>"
                                                     "</VERTICAL-SPLIT><FLOATING NAME=\"Level Meter\" "
                                                     "POSITION=\"200 200 300 240\"/></MAIN>")));
         },
         false,
         [](const juce::XmlElement& document)
         {
             const auto layout = settingText(document, "DOCKING-STATE");
             EXPECT_TRUE(layout.contains("<CONTENT NAME=\"Level Meter\"")) << layout;
             EXPECT_FALSE(layout.contains("FLOATING")) << layout;
         }},
        {"symbolic link",
         [](const juce::File& file)
         {
             const auto target =
                 writeText(file.getParentDirectory().getSiblingFile("dotfiles").getChildFile("s.xml"), userSettings());
             file.getParentDirectory().createDirectory();
             ::symlink("../dotfiles/s.xml", file.getFullPathName().toRawUTF8());
             return target;
         },
         false,
         [](const juce::XmlElement& document) { EXPECT_TRUE(settingText(document, "DOCKING-STATE").isNotEmpty()); }},
        {"read-only folder", [](const juce::File& file) { return writeText(file, userSettings()); }, false, {}, true},
    };
}

/** One start of the application on a damaged settings file, and what it left behind. */
class DamagedSettingsRun
{
public:
    explicit DamagedSettingsRun(const DamagedSettingsCase& row)
        : process(ApplicationProcess::Display::test,
                  [&](const juce::File& folder)
                  {
                      const auto file =
                          folder.getChildFile("config").getChildFile("Kelm Digital").getChildFile("Sonaflint2.xml");
                      written = row.prepare(file);
                      written.loadFileAsData(original);
                      if (row.readOnly)
                          readOnly = std::make_unique<kelm::test::ReadOnlyFolder>(
                              file.getParentDirectory().getFullPathName().toStdString());
                  })
    {
    }

    // Set while the process is being started: declared before it.
    juce::File written;
    juce::MemoryBlock original;
    std::unique_ptr<kelm::test::ReadOnlyFolder> readOnly;
    ApplicationProcess process;
};

// Each damaged settings case of a hostile world, on the real application: it starts, shows its window, quits on
// SIGTERM with 0 and no sanitizer report, leaves a whole settings file, keeps a damaged one beside it and keeps the
// user's own values wherever the file could be read.
TEST(ProcessTest, DamagedSettingsNeverStopTheStartNorLoseTheUsersSettings)
{
    const auto rows = damagedSettingsCases();
    // A few at a time: each start takes seconds under the sanitizers.
    constexpr size_t together = 7;
    for (size_t first = 0; first < rows.size(); first += together)
    {
        std::vector<std::unique_ptr<DamagedSettingsRun>> runs;
        for (size_t i = first; i < std::min(rows.size(), first + together); ++i)
            runs.push_back(std::make_unique<DamagedSettingsRun>(rows[i]));
        for (size_t i = 0; i < runs.size(); ++i)
        {
            const auto& row = rows[first + i];
            auto& run = *runs[i];
            SCOPED_TRACE(row.name);
            ASSERT_TRUE(run.process.isStarted());
            if (row.readOnly)
            {
                ASSERT_TRUE(run.readOnly->isReadOnly());
            }
            EXPECT_TRUE(run.process.waitForWindow(std::chrono::seconds(120)).isNotEmpty()) << run.process.getOutput();
        }
        for (size_t i = 0; i < runs.size(); ++i)
        {
            const auto& row = rows[first + i];
            auto& run = *runs[i];
            SCOPED_TRACE(row.name);
            EXPECT_EQ(run.process.terminate(SIGTERM, std::chrono::seconds(60)), 0) << run.process.getOutput();
            const auto output = run.process.getOutput();
            EXPECT_FALSE(output.contains("Sanitizer") || output.contains("runtime error")) << output;
            EXPECT_EQ(output.contains("The settings could not be read"), row.damaged) << output;
            EXPECT_EQ(output.contains("The settings cannot be saved"), row.readOnly) << output;
            run.readOnly.reset();

            const auto settingsFile = run.process.getSettingsFile();
            const auto document = juce::parseXML(run.written);
            ASSERT_NE(document, nullptr) << "not whole: " << run.written.getFullPathName();
            EXPECT_TRUE(document->hasTagName("PROPERTIES"));
            const auto damagedCopy = run.written.getSiblingFile(run.written.getFileName() + ".damaged");
            EXPECT_EQ(damagedCopy.existsAsFile(), row.damaged);
            if (row.damaged)
            {
                juce::MemoryBlock kept;
                EXPECT_TRUE(damagedCopy.loadFileAsData(kept) && sameBytes(kept, run.original));
                continue;
            }
            if (row.readOnly)
            {
                juce::MemoryBlock now;
                EXPECT_TRUE(run.written.loadFileAsData(now) && sameBytes(now, run.original));
                continue;
            }
            EXPECT_EQ(settingText(*document, "USER-MARKER"), "kept");
            EXPECT_EQ(levelMeterSetting(*document, "PEAKHOLDTIME"), "10.000000");
            EXPECT_NE(settingText(*document, "EDITINGSETTINGS"), "");
            if (settingsFile != run.written)
            {
                EXPECT_TRUE(settingsFile.isSymbolicLink());
            }
            if (row.check)
                row.check(*document);
            EXPECT_TRUE(
                settingsFile.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*_temp*").isEmpty());
        }
    }
}
/** The id of a mapped window whose name matches the pattern, or empty once the time is up. */
juce::String waitForNamedWindow(const juce::String& name, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        const auto found = runTool({"xdotool", "search", "--onlyvisible", "--name", name});
        if (found.isNotEmpty())
            return juce::StringArray::fromLines(found)[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// A crash leaves its report behind; the next start shows it after the main window, and the one after shows nothing.
TEST(ProcessTest, ACrashReportShowsAtTheNextStartOnly)
{
    const juce::String reportTitle = "^Sorry, a fatal error occured :\\($";
    juce::File firstFolder;
    {
        ApplicationProcess app(
            ApplicationProcess::Display::test,
            [](const juce::File& folder)
            {
                const auto reports =
                    folder.getChildFile("config").getChildFile("Kelm Digital").getChildFile("CrashReports");
                reports.createDirectory();
                reports.getChildFile("crash-1700000000-77.txt")
                    .replaceWithText("FOR OUR DEVELOPERS\r\nSignal: SIGSEGV\r\n");
            });
        firstFolder = app.getFolder();
        ASSERT_TRUE(app.waitForWindow(std::chrono::seconds(120)).isNotEmpty()) << app.getOutput();
        EXPECT_TRUE(waitForNamedWindow(reportTitle, std::chrono::seconds(30)).isNotEmpty()) << app.getOutput();
        EXPECT_EQ(app.terminate(SIGTERM, std::chrono::seconds(60)), 0) << app.getOutput();
    }
    const auto reports = firstFolder.getChildFile("config/Kelm Digital/CrashReports");
    EXPECT_TRUE(reports.getChildFile("crash-1700000000-77.shown.txt").existsAsFile());

    ApplicationProcess again(ApplicationProcess::Display::test, [&firstFolder](const juce::File& folder)
                             { firstFolder.getChildFile("config").copyDirectoryTo(folder.getChildFile("config")); });
    ASSERT_TRUE(again.waitForWindow(std::chrono::seconds(120)).isNotEmpty()) << again.getOutput();
    EXPECT_TRUE(waitForNamedWindow(reportTitle, std::chrono::seconds(3)).isEmpty());
    EXPECT_EQ(again.terminate(SIGTERM, std::chrono::seconds(60)), 0) << again.getOutput();
}
} // namespace
} // namespace processtest
