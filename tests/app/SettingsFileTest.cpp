#include "app/SettingsFile.h"
#include "app/Translation.h"
#include "editing/GlobalEditingSettings.h"
#include "formats/AudioFileProperty.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace settingsfiletest
{

namespace
{
/** Byte-wise equality that also holds for two empty blocks (juce::MemoryBlock compares null data with memcmp). */
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

using settings::PropertyKeyList;

juce::File freshSettingsFile()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("settings", ".xml");
}

struct GroupRow
{
    const char* name;
    /** The stored group's text. */
    const char* xml;
    /** Property 1 (text) and property 2 (int) afterwards; the container starts with "old" and 7. */
    std::string expectedText;
    int expectedNumber;
    int expectedNotifications;
};

class PropertyGroupLoadTest : public testing::TestWithParam<GroupRow>
{
};

class CountingListener final : public kelm::PropertyContainer::Listener
{
public:
    void propertyChanged(int, const kelm::Variant&) override { ++count; }
    int count = 0;
};

TEST_P(PropertyGroupLoadTest, ReadsListedChildrenOnlyByExactName)
{
    const auto& row = GetParam();
    juce::PropertiesFile file(freshSettingsFile(), settings::getSettingsFileOptions());
    file.setValue("GROUP", juce::String(row.xml));

    kelm::PropertyContainer container;
    container.setString(1, "old");
    container.setInt(2, 7);
    CountingListener listener;
    container.addListener(&listener);
    // Id 3 is listed but the container lacks it: it is skipped, not created.
    settings::loadPropertyGroup(file, container, "GROUP", {{"TEXT", 1}, {"NUMBER", 2}, {"MISSING", 3}});

    EXPECT_EQ(container.getString(1), row.expectedText);
    EXPECT_EQ(container.getInt(2), row.expectedNumber);
    EXPECT_FALSE(container.hasProperty(3));
    EXPECT_EQ(listener.count, row.expectedNotifications);
    container.removeListener(&listener);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, PropertyGroupLoadTest,
    testing::Values(
        GroupRow{"BothRead", R"(<GROUP><TEXT Value="new"/><NUMBER Value="42"/></GROUP>)", "new", 42, 2},
        GroupRow{"CaseDiffers", R"(<GROUP><text Value="new"/><Number Value="42"/></GROUP>)", "old", 7, 0},
        GroupRow{"UnknownChildSkipped", R"(<GROUP><OTHER Value="x"/><NUMBER Value="5"/></GROUP>)", "old", 5, 1},
        GroupRow{"NoValueReadsEmpty", R"(<GROUP><TEXT/></GROUP>)", "", 7, 1},
        GroupRow{"NotANumberKeepsTheValue", R"(<GROUP><NUMBER Value="many"/></GROUP>)", "old", 7, 0},
        GroupRow{"AnyRootTagName", R"(<SOMETHING><NUMBER Value="9"/></SOMETHING>)", "old", 9, 1},
        GroupRow{"MissingKeyOrNotXml", "not xml at all", "old", 7, 0},
        GroupRow{"RepeatedChildLastWins", R"(<GROUP><NUMBER Value="1"/><NUMBER Value="2"/></GROUP>)", "old", 2, 2}),
    [](const testing::TestParamInfo<GroupRow>& testInfo) { return std::string(testInfo.param.name); });

TEST(PropertyGroupSaveTest, WritesHeldPropertiesInListOrderWithTheirTextForms)
{
    juce::PropertiesFile file(freshSettingsFile(), settings::getSettingsFileOptions());
    kelm::PropertyContainer container;
    container.setFloat(0, 0.5f);
    container.setBool(1, true);
    container.setString(2, "text");
    settings::savePropertyGroup(file, container, "GROUP", {{"BOOL", 1}, {"ABSENT", 9}, {"FLOAT", 0}, {"TEXT", 2}});
    const auto first = file.getValue("GROUP");
    EXPECT_EQ(first, R"(<GROUP><BOOL Value="1"/><FLOAT Value="0.500000"/><TEXT Value="text"/></GROUP>)") << first;
    settings::savePropertyGroup(file, container, "GROUP", {{"BOOL", 1}, {"ABSENT", 9}, {"FLOAT", 0}, {"TEXT", 2}});
    EXPECT_EQ(file.getValue("GROUP"), first);
}

TEST(FormatSettingsTest, KeysComeFromTheEnglishNamesEvenUnderAGermanTable)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("loc", "");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(
        folder.getChildFile("Sonaflint_de.loc")
            .replaceWithText("language: German\n\"Audio Interchange File Format (AIFF)\" = \"Audio-Austauschformat "
                             "(AIFF)\"\n\"Wave Audio\" = \"Wave-Ton\"\n"));
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    const auto entries = settings::collectFormatSettings(registry);
    ASSERT_TRUE(translation::installTranslation(folder, "de"));
    ASSERT_EQ(registry.formats[0]->getName(), "Wave-Ton");

    juce::StringArray keys;
    for (const auto& entry : entries)
        keys.add(entry.key);
    EXPECT_EQ(keys.joinIntoString(" "), "WAVE-AUDIO OGG-VORBIS-AUDIO MPEG-4-AUDIO MPEG-LAYER-3-AUDIO-FILES FLAC-AUDIO "
                                        "AUDIO-INTERCHANGE-FILE-FORMAT-AIFF WAVE64-AUDIO WINDOWS-MEDIA-AUDIO-FILES");

    // Saved under German and read back on the next start.
    juce::PropertiesFile file(freshSettingsFile(), settings::getSettingsFileOptions());
    registry.formats[5]->settings.setInt(kelm::files::AudioFileProperty::NumberFormat, 4);
    settings::saveFormatSettings(file, entries);
    translation::removeTranslation();
    EXPECT_TRUE(file.containsKey("AUDIO-INTERCHANGE-FILE-FORMAT-AIFF"));

    kelm::files::MediaFormatRegistry next;
    next.registerDefaultFormats();
    settings::loadFormatSettings(file, settings::collectFormatSettings(next));
    EXPECT_EQ(next.formats[5]->settings.getProperty(kelm::files::AudioFileProperty::NumberFormat).toString(), "4");
}

TEST(SettingsFileTest, LiesUnderTheXdgConfigurationFolder)
{
    const auto config = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("xdg", "");
    const kelm::test::ScopedEnvironment xdg("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    EXPECT_EQ(settings::getSettingsFileOptions().getDefaultFile(),
              config.getChildFile("Kelm Digital").getChildFile("Sonaflint2.xml"));
}

TEST(SettingsFileTest, RandomBytesGiveTheDefaults)
{
    const auto path = freshSettingsFile();
    std::mt19937 random(7);
    juce::MemoryBlock bytes(4096);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = static_cast<char>(random());
    ASSERT_TRUE(path.replaceWithData(bytes.getData(), bytes.getSize()));

    const kelm::test::ScopedEnvironment lang("LANG", "en_GB.UTF-8");
    const kelm::test::ScopedEnvironment all("LC_ALL", nullptr);
    const kelm::test::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    juce::PropertiesFile file(path, settings::getSettingsFileOptions());
    settings::loadEditingSettings(file);
    auto& global = kelm::editing::getGlobalProperties();
    EXPECT_EQ(global.getString(kelm::editing::GlobalProperty::temporaryFolderPath),
              juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Sonaflint2").getFullPathName());
    EXPECT_EQ(kelm::editing::getUserInterfaceLanguageCode(), "en");
}
} // namespace

namespace
{
juce::File freshFolder()
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("settings", "");
    folder.createDirectory();
    return folder;
}

juce::String wellFormedSettings()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="plain" val="kept"/>
  <VALUE name="LEVELMETER">
    <LEVELMETER><PEAKHOLDTIME Value="10.000000"/></LEVELMETER>
  </VALUE>
  <VALUE name="twice" val="first"/>
  <VALUE name="twice" val="last"/>
</PROPERTIES>
)";
}

juce::StringArray temporaryFilesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*_temp*"))
        names.add(file.getFileName());
    return names;
}
} // namespace

TEST(SettingsFileTest, ReadsEveryValueLastOneWinsAndWritesThemBackTheSame)
{
    const auto path = freshFolder().getChildFile("Sonaflint2.xml");
    ASSERT_TRUE(path.replaceWithText(wellFormedSettings()));
    juce::String written;
    {
        settings::SettingsFile file(path);
        EXPECT_EQ(file.getLoadOutcome(), settings::SettingsFile::LoadOutcome::read);
        EXPECT_EQ(file.getValue("plain"), "kept");
        EXPECT_EQ(file.getValue("twice"), "last");
        const auto group = file.getXmlValue("LEVELMETER");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->getChildByName("PEAKHOLDTIME")->getStringAttribute("Value"), "10.000000");
        EXPECT_TRUE(file.getSaveProblem().isEmpty()) << file.getSaveProblem();
        ASSERT_TRUE(file.saveNow());
        written = path.loadFileAsString();
    }
    settings::SettingsFile again(path);
    EXPECT_EQ(again.getAllProperties().size(), 3);
    ASSERT_TRUE(again.saveNow());
    EXPECT_EQ(path.loadFileAsString(), written);
    EXPECT_TRUE(temporaryFilesIn(path.getParentDirectory()).isEmpty());
}

// Text mixed between a value's elements made JUCE's single-line writer dereference a null pointer while the file
// loaded (found by fuzzing): that value reads as its default, the others stay.
TEST(SettingsFileTest, AValueWithTextAmongItsElementsReadsAsItsDefault)
{
    const auto path = freshFolder().getChildFile("Sonaflint2.xml");
    ASSERT_TRUE(path.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="plain" val="kept"/>
  <VALUE name="LEVELMETER"><LEVELMETER><A/>stray text<B/></LEVELMETER></VALUE>
</PROPERTIES>
)"));
    settings::SettingsFile file(path);
    EXPECT_EQ(file.getValue("plain"), "kept");
    EXPECT_FALSE(file.getAllProperties().containsKey("LEVELMETER"));
}

// A damaged file was replaced by the defaults at quit, with no copy: whatever survived was lost.
TEST(SettingsFileTest, ADamagedFileIsKeptBesideAndTheSettingsStartEmpty)
{
    std::mt19937 random(11);
    juce::MemoryBlock noise(4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char>(random());
    // Built in one allocation each: appended tag by tag, a juce::String is copied whole at every append.
    const juce::String deep =
        "<PROPERTIES><VALUE name=\"DOCKING-STATE\"><MAIN>" + juce::String::repeatedString("<HORIZONTAL-SPLIT>", 10000) +
        juce::String::repeatedString("</HORIZONTAL-SPLIT>", 10000) + "</MAIN></VALUE></PROPERTIES>";
    const auto text = wellFormedSettings();

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } rows[] = {
        {"truncated", juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8() / 2)},
        {"random bytes", noise},
        {"empty", juce::MemoryBlock()},
        {"blank", juce::MemoryBlock("\n  \n", 4)},
        {"another document", juce::MemoryBlock("<LAYOUT/>", 9)},
        {"nested 10,000 deep", juce::MemoryBlock(deep.toRawUTF8(), deep.getNumBytesAsUTF8())},
        {"larger than 16 MB", juce::MemoryBlock(static_cast<size_t>(settings::maximumSettingsFileBytes + 1), true)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto path = freshFolder().getChildFile("Sonaflint2.xml");
        // (replaceWithData deletes the file for no bytes.)
        ASSERT_TRUE(row.bytes.isEmpty() ? path.create().wasOk()
                                        : path.replaceWithData(row.bytes.getData(), row.bytes.getSize()));
        // An older copy is replaced by the latest damaged file.
        ASSERT_TRUE(path.getSiblingFile("Sonaflint2.xml.damaged").replaceWithText("older"));
        {
            settings::SettingsFile file(path);
            EXPECT_EQ(file.getLoadOutcome(), settings::SettingsFile::LoadOutcome::damaged);
            EXPECT_TRUE(file.getDamageReason().isNotEmpty());
            EXPECT_EQ(file.getDamagedCopy(), path.getSiblingFile("Sonaflint2.xml.damaged"));
            EXPECT_EQ(file.getAllProperties().size(), 0);
            file.setValue("new", "value");
        }
        juce::MemoryBlock copy;
        ASSERT_TRUE(path.getSiblingFile("Sonaflint2.xml.damaged").loadFileAsData(copy));
        EXPECT_TRUE(sameBytes(copy, row.bytes));
        settings::SettingsFile next(path);
        EXPECT_EQ(next.getLoadOutcome(), settings::SettingsFile::LoadOutcome::read);
        EXPECT_EQ(next.getValue("new"), "value");
    }
}

namespace
{
/** A settings file of one plain value and the plug-in list: count plug-ins of files prefix + their number. */
std::string pluginList(int count, const std::string& prefix)
{
    std::string text = "<PROPERTIES><VALUE name=\"plain\" val=\"kept\"/><VALUE name=\"PLUGINLIST64\"><KNOWNPLUGINS>";
    for (int i = 0; i < count; ++i)
        text += "<PLUGIN name=\"P" + std::to_string(i) +
                "\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" file=\"" + prefix + std::to_string(i) +
                ".vst3\" uniqueId=\"" + std::to_string(i) + "\"/>";
    return text + "</KNOWNPLUGINS></VALUE></PROPERTIES>";
}

/** One element of count attributes of distinct names, in descending order, under the given value. */
std::string distinctNames(int count, bool keptAsText)
{
    std::string element = keptAsText ? "&lt;AUDIO-IO" : "<AUDIO-IO";
    for (int i = count; i-- > 0;)
        element += " n" + std::to_string(100000 + i) + (keptAsText ? "=&quot;0&quot;" : "=\"0\"");
    element += keptAsText ? "/&gt;" : "/>";
    return keptAsText ? "<PROPERTIES><VALUE name=\"plain\" val=\"kept\"/><VALUE name=\"AUDIOSETUP\" val=\"" + element +
                            "\"/></PROPERTIES>"
                      : "<PROPERTIES><VALUE name=\"AUDIOSETUP\">" + element + "</VALUE></PROPERTIES>";
}

std::string nestedText(int depth)
{
    std::string text = "<PROPERTIES><VALUE name=\"plain\" val=\"kept\"/><VALUE name=\"AUDIOSETUP\" val=\"";
    for (int i = 0; i < depth; ++i)
        text += "&lt;A&gt;";
    for (int i = 0; i < depth; ++i)
        text += "&lt;/A&gt;";
    return text + "\"/></PROPERTIES>";
}
} // namespace

// A file of many distinct names (JUCE's parser inserts each into a sorted pool) or a plug-in list of many plug-ins
// (JUCE compares each with every one before it) took seconds at every start: 11 s for 960 KB of names, 8.7 s for
// 1.3 MB of plug-ins. A file of such names is refused as damaged (kept beside, the settings start empty, the reason
// shown), in words saying what it holds too much of; such a plug-in list alone is not read (regression: it reset
// every setting), in the same words, the file kept beside; XML kept as a value's text, which JUCE parses when the
// value is asked for, reads as its default; a plug-in list of the longest length from one folder is read.
TEST(SettingsFileTest, ShapesJuceReadsInQuadraticTimeAreRefusedSayingWhat)
{
    const std::string folder = "/home/someone/.vst3/";
    const std::string alike = "/home/someone/.vst3/" + std::string(300, 'a') + "/";
    const struct
    {
        const char* name;
        std::string text;
        /** The damage reason, or null when the file reads. */
        const char* reason;
        /** A key the file holds that reads as its default. */
        const char* droppedKey;
        /** Why the plug-in list (then dropped) was not read, or null. */
        const char* listReason = nullptr;
    } rows[] = {
        {"2,000 distinct names", distinctNames(2000, false),
         "it uses more than 1024 distinct element and attribute names", nullptr},
        {"4,000 distinct names", distinctNames(4000, false),
         "it uses more than 1024 distinct element and attribute names", nullptr},
        {"5,000 plug-ins", pluginList(5000, folder), nullptr, "PLUGINLIST64",
         "its plug-in list holds more than 4096 plug-ins"},
        {"10,000 plug-ins", pluginList(10000, folder), nullptr, "PLUGINLIST64",
         "its plug-in list holds more than 4096 plug-ins"},
        {"2,500 plug-in files alike", pluginList(2500, alike), nullptr, "PLUGINLIST64",
         "its plug-in list names too many plug-in files that begin alike"},
        {"4,000 plug-in files alike", pluginList(4000, alike.substr(0, 120)), nullptr, "PLUGINLIST64",
         "its plug-in list names too many plug-in files that begin alike"},
        {"4,096 plug-ins of one folder", pluginList(4096, folder), nullptr, nullptr},
        {"2,000 distinct names kept as text", distinctNames(2000, true), nullptr, "AUDIOSETUP"},
        {"nested 2,000 deep kept as text", nestedText(2000), nullptr, "AUDIOSETUP"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto path = freshFolder().getChildFile("Sonaflint2.xml");
        ASSERT_TRUE(path.replaceWithData(row.text.data(), row.text.size()));
        settings::SettingsFile file(path, -1);
        if (row.reason == nullptr)
        {
            EXPECT_EQ(file.getLoadOutcome(), settings::SettingsFile::LoadOutcome::read) << file.getDamageReason();
            EXPECT_EQ(file.getPluginListResetReason().toStdString(), row.listReason ? row.listReason : "");
            EXPECT_EQ(file.getValue("plain"), "kept");
            EXPECT_EQ(file.containsKey(settings::pluginListKey),
                      row.listReason == nullptr && row.text.find("PLUGINLIST64") != std::string::npos);
            if (row.droppedKey != nullptr)
            {
                EXPECT_FALSE(file.containsKey(row.droppedKey));
            }
            // The file whose list was dropped is kept beside as it was.
            juce::MemoryBlock copy;
            EXPECT_EQ(file.getDamagedCopy().loadFileAsData(copy), row.listReason != nullptr);
            EXPECT_EQ(copy.getSize(), row.listReason != nullptr ? row.text.size() : 0u);
            continue;
        }
        EXPECT_EQ(file.getLoadOutcome(), settings::SettingsFile::LoadOutcome::damaged);
        EXPECT_EQ(file.getDamageReason().toStdString(), row.reason);
        EXPECT_EQ(file.getAllProperties().size(), 0);
        juce::MemoryBlock copy;
        EXPECT_TRUE(file.getDamagedCopy().loadFileAsData(copy));
        EXPECT_EQ(copy.getSize(), row.text.size());
    }
}

// A settings file that was a symbolic link was replaced by a regular file, and its target no longer updated.
TEST(SettingsFileTest, ALinkIsWrittenThroughToTheFileItNames)
{
    const auto folder = freshFolder();
    const auto target = folder.getChildFile("dotfiles").getChildFile("Sonaflint2.xml");
    ASSERT_TRUE(target.getParentDirectory().createDirectory());
    ASSERT_TRUE(target.replaceWithText(wellFormedSettings()));
    const auto link = folder.getChildFile("Kelm Digital").getChildFile("Sonaflint2.xml");
    ASSERT_TRUE(link.getParentDirectory().createDirectory());
    ASSERT_EQ(::symlink("../dotfiles/Sonaflint2.xml", link.getFullPathName().toRawUTF8()), 0);
    {
        settings::SettingsFile file(link);
        EXPECT_EQ(file.getTargetFile(), target);
        EXPECT_EQ(file.getValue("plain"), "kept");
        file.setValue("plain", "changed");
    }
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_TRUE(target.loadFileAsString().contains("changed"));
    EXPECT_TRUE(temporaryFilesIn(target.getParentDirectory()).isEmpty());
    EXPECT_TRUE(temporaryFilesIn(link.getParentDirectory()).isEmpty());
}

namespace
{
/** Where a writer's first write is when it stops itself (tests/app/fixtures/SettingsWriter.cpp), or none: it saves
    until it is killed. */
enum class WriterStop
{
    none,
    created,
    partial,
    written,
    renamed
};

/** A settings writer started as a process of its own (tests/app/fixtures/SettingsWriter.cpp), its standard input
    and output on pipes; waits until it says it is ready, having removed what earlier writers left. It writes
    nothing before start(). */
class SettingsWriterProcess
{
public:
    SettingsWriterProcess(const juce::File& path, WriterStop stop)
    {
        int output[2];
        int input[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            return;
        if (::pipe2(input, O_CLOEXEC) != 0)
        {
            ::close(output[0]);
            ::close(output[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        const std::string program = kelm::test::buildPath(KELM_SETTINGS_WRITER);
        const std::string target = path.getFullPathName().toStdString();
        static constexpr const char* stages[] = {"run", "created", "partial", "written", "renamed"};
        const std::string stage = stages[static_cast<int>(stop)];
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()),
                        const_cast<char*>(stage.c_str()), nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        ::close(input[0]);
        go = input[1];
        char greeting[6] = {};
        ready = pid > 0 && ::read(output[0], greeting, sizeof(greeting)) == static_cast<ssize_t>(sizeof(greeting));
        ::close(output[0]);
    }
    SettingsWriterProcess(const SettingsWriterProcess&) = delete;
    SettingsWriterProcess& operator=(const SettingsWriterProcess&) = delete;
    ~SettingsWriterProcess()
    {
        kill();
        if (go >= 0)
            ::close(go);
    }
    bool isReady() const { return ready; }
    /** Lets the writer begin its writes. */
    bool start() const { return ::write(go, "g", 1) == 1; }
    void kill()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    /** True once the writer stopped itself where it was told to. */
    bool waitUntilStopped() const
    {
        int status = 0;
        return ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    }

private:
    pid_t pid = -1;
    int go = -1;
    bool ready = false;
};

/** A thread that allocates until it is destroyed, as the application's timers and audio do. */
class AllocatingThread
{
public:
    AllocatingThread()
        : thread(
              [this]
              {
                  while (!finished.load())
                      allocated += std::vector<std::string>(64, std::string(200, 'x')).size();
              })
    {
    }
    ~AllocatingThread()
    {
        finished = true;
        thread.join();
    }

private:
    std::atomic<bool> finished{false};
    std::size_t allocated = 0;
    std::thread thread;
};

/** Where a killed writer was in its writes, as the folder shows it. */
enum class Landing
{
    beforeItsFirstWrite,
    temporaryFileEmpty,
    temporaryFilePartlyWritten,
    temporaryFileWhole,
    afterARename,
    unexplained
};

constexpr const char* landingNames[] = {
    "before its first write", "temporary file empty", "temporary file partly written",
    "temporary file whole",   "after a rename",       "unexplained"};

/** What the folder shows of a killed writer's last write: its one temporary file by its size against the whole
    file's, or, without one, whether a rename replaced the file since before (another inode or change time: a later
    rename may give the file the inode number an earlier one freed). */
Landing landingOf(const juce::File& path, const struct stat& before, std::int64_t wholeBytes)
{
    const auto temporaries = path.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*_temp*");
    struct stat info
    {
    };
    if (temporaries.size() > 1 || ::stat(path.getFullPathName().toRawUTF8(), &info) != 0)
        return Landing::unexplained;
    if (temporaries.isEmpty())
    {
        const bool same = info.st_ino == before.st_ino && info.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                          info.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
        return same ? Landing::beforeItsFirstWrite : Landing::afterARename;
    }
    const auto size = temporaries[0].getSize();
    if (size == 0)
        return Landing::temporaryFileEmpty;
    if (size < wholeBytes)
        return Landing::temporaryFilePartlyWritten;
    return size == wholeBytes ? Landing::temporaryFileWhole : Landing::unexplained;
}

/** Waits until a rename has replaced the file since before, for a minute at most. */
bool waitUntilReplaced(const juce::File& path, const struct stat& before)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;)
    {
        struct stat now
        {
        };
        if (::stat(path.getFullPathName().toRawUTF8(), &now) == 0 &&
            (now.st_ino != before.st_ino || now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
             now.st_ctim.tv_nsec != before.st_ctim.tv_nsec))
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace

// Killed between the temporary write and the rename, the application left "Sonaflint2_temp<hex>.xml" files that
// piled up in the settings folder. Each writer is killed at one stage of its write, stopped there by construction
// (before it writes, with the temporary file empty, partly written, whole, and after a rename), twice each, and
// then ten more wherever the clock finds them after their first save (the landings are counted in the report);
// after every kill the file is the whole one, and every start removes what the kills before it left.
TEST(SettingsFileTest, KilledWritesLeaveAWholeFileAndTheNextStartRemovesTheirTemporaryFiles)
{
    const auto path = freshFolder().getChildFile("Sonaflint2.xml");
    {
        settings::SettingsFile file(path, -1);
        for (int i = 0; i < 2000; ++i)
            file.setValue("key" + juce::String(i), juce::String(i));
        ASSERT_TRUE(file.saveNow());
    }
    {
        // Saved once more as read back, as each writer saves it.
        settings::SettingsFile file(path, -1);
        ASSERT_TRUE(file.saveNow());
    }
    juce::MemoryBlock whole;
    ASSERT_TRUE(path.loadFileAsData(whole));
    ASSERT_GT(whole.getSize(), 4096u) << "the partly written stage stops at 4,096 bytes";
    ASSERT_TRUE(path.getSiblingFile("Sonaflint2_temp0123abcd.xml").replaceWithText("left by an older crash"));
    // The application's process is never single-threaded. (A writer forked from this process, as this test once did,
    // hung at its first run beside such a thread.)
    const AllocatingThread busy;
    struct Kill
    {
        /** Where the writer stops itself; none: it is killed wherever the clock finds it, or before it writes. */
        WriterStop stop;
        bool started;
        Landing expected;
    };
    std::vector<Kill> kills;
    for (int twice = 0; twice < 2; ++twice)
    {
        kills.push_back({WriterStop::none, false, Landing::beforeItsFirstWrite});
        kills.push_back({WriterStop::created, true, Landing::temporaryFileEmpty});
        kills.push_back({WriterStop::partial, true, Landing::temporaryFilePartlyWritten});
        kills.push_back({WriterStop::written, true, Landing::temporaryFileWhole});
        kills.push_back({WriterStop::renamed, true, Landing::afterARename});
    }
    for (int byTheClock = 0; byTheClock < 10; ++byTheClock)
        kills.push_back({WriterStop::none, true, Landing::unexplained});
    std::mt19937 random(5);
    int landed[std::size(landingNames)] = {};
    for (std::size_t kill = 0; kill < kills.size(); ++kill)
    {
        const auto& planned = kills[kill];
        struct stat before
        {
        };
        ASSERT_EQ(::stat(path.getFullPathName().toRawUTF8(), &before), 0);
        // Each writer is a new start of the application.
        SettingsWriterProcess writer(path, planned.stop);
        ASSERT_TRUE(writer.isReady()) << kill;
        // Looked at before the writer may write: a writer already in its first write has a temporary file of its
        // own, and on a loaded machine it could get there before this look (CI saw it).
        EXPECT_TRUE(temporaryFilesIn(path.getParentDirectory()).isEmpty()) << kill;
        if (planned.started)
        {
            ASSERT_TRUE(writer.start()) << kill;
        }
        if (planned.stop != WriterStop::none)
        {
            ASSERT_TRUE(writer.waitUntilStopped()) << kill;
        }
        else if (planned.started)
        {
            // Past its first save, so that the clock finds it among its writes rather than still starting.
            ASSERT_TRUE(waitUntilReplaced(path, before)) << kill;
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        }
        writer.kill();
        const auto landing = landingOf(path, before, static_cast<std::int64_t>(whole.getSize()));
        ++landed[static_cast<int>(landing)];
        EXPECT_NE(landing, Landing::unexplained)
            << kill << ": " << temporaryFilesIn(path.getParentDirectory()).size() << " temporary files";
        if (planned.stop != WriterStop::none || !planned.started)
        {
            EXPECT_EQ(landingNames[static_cast<int>(landing)], landingNames[static_cast<int>(planned.expected)])
                << kill;
        }
        juce::MemoryBlock now;
        EXPECT_TRUE(path.loadFileAsData(now) && sameBytes(now, whole)) << kill << ": the file is not the whole one";
    }
    juce::String counts;
    for (std::size_t i = 0; i < std::size(landingNames); ++i)
        counts << landingNames[i] << ": " << landed[i] << "; ";
    RecordProperty("landings", counts.toStdString());
    settings::SettingsFile next(path);
    EXPECT_EQ(next.getLoadOutcome(), settings::SettingsFile::LoadOutcome::read);
    EXPECT_EQ(next.getAllProperties().size(), 2000);
    EXPECT_TRUE(temporaryFilesIn(path.getParentDirectory()).isEmpty())
        << temporaryFilesIn(path.getParentDirectory()).joinIntoString(" ");
}

// A read-only settings folder: nothing was saved and nothing was said.
TEST(SettingsFileTest, AFolderThatCannotBeWrittenSaysWhy)
{
    const auto folder = freshFolder();
    const auto path = folder.getChildFile("Sonaflint2.xml");
    ASSERT_TRUE(path.replaceWithText(wellFormedSettings()));
    {
        const kelm::test::ReadOnlyFolder readOnly(folder.getFullPathName().toStdString());
        ASSERT_TRUE(readOnly.isReadOnly());
        settings::SettingsFile file(path, -1);
        EXPECT_EQ(file.getValue("plain"), "kept");
        EXPECT_TRUE(file.getSaveProblem().contains(folder.getFullPathName())) << file.getSaveProblem();
        file.setValue("plain", "changed");
        EXPECT_FALSE(file.saveNow());
        EXPECT_TRUE(file.getSaveProblem().isNotEmpty());
        file.setNeedsToBeSaved(false);
    }
    EXPECT_TRUE(path.loadFileAsString().contains("kept"));

    // A folder that cannot be made at all (a file stands in its way) says so too.
    ASSERT_TRUE(folder.getChildFile("blocked").replaceWithText("a file"));
    settings::SettingsFile blocked(folder.getChildFile("blocked").getChildFile("Sonaflint2.xml"), -1);
    EXPECT_EQ(blocked.getLoadOutcome(), settings::SettingsFile::LoadOutcome::absent);
    EXPECT_TRUE(blocked.getSaveProblem().isNotEmpty());
}
} // namespace settingsfiletest
