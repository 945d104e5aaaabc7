/*
 * Checks the native file dialog at two levels. Tests on plain options look at the zenity command
 * line and at the file type chosen for a path, and start no program. Tests on the fixture put a
 * shell script named zenity first on PATH, steer it through environment variables, and check the
 * returned paths, the selected type and the log of starts. The environment belongs to the whole
 * process, so every change to it is held by an object that puts the old value back.
 */
#include "core/FileDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace filedialogtest
{

using kelm::files::FileTypeDescription;
using kelm::ui::FileDialogMode;
using kelm::ui::FileDialogOptions;

namespace
{
const FileTypeDescription chainType{"Processing Chain File", {"chain"}};
const FileTypeDescription waveType{"Wave", {"wav", "bwf"}};
const FileTypeDescription flacType{"FLAC", {"flac"}};

// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    // The old value is copied because setenv may invalidate the pointer that getenv returned. The
    // variable name is kept as a pointer and must outlive the object, as the literals passed here
    // do.
    ScopedEnv(const char* variable, const std::string& value) : name(variable)
    {
        if (const char* old = std::getenv(name))
            saved = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Objects for the same variable may be nested: an inner DISPLAY set to an empty text gives way
    // to the fixture's ":99" first, and the fixture then restores the value from before the test.
    ~ScopedEnv()
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    // Empty means that the variable was not set, which differs from being set to an empty text.
    std::optional<std::string> saved;
};

// A stand-in for zenity on PATH that logs each start, prints FAKE_ZENITY_OUTPUT and
// exits with FAKE_ZENITY_EXIT (FAKE_ZENITY_QUESTION_EXIT for a question box).
class FileDialogRunTest : public testing::Test
{
protected:
    // Members are initialised in the order of their declaration, so folder and logPath must stay
    // ahead of the variables built from them. The old PATH is kept behind the folder, so the
    // script wins over an installed zenity. TMPDIR has to be set.
    FileDialogRunTest()
        : folder(std::string(std::getenv("TMPDIR")) + "/fake-zenity"), logPath(folder + "/log"),
          path("PATH", folder + ":" + std::getenv("PATH")), display("DISPLAY", ":99"), log("FAKE_ZENITY_LOG", logPath)
    {
        std::filesystem::create_directories(folder);
        // The folder is shared by the tests, so an old log would add starts that this test did not
        // make.
        std::filesystem::remove(logPath);
        const std::string script = folder + "/zenity";
        // Only the first argument is logged, which gives one line per start. The temporary stream
        // closes at the end of the statement, so the script is complete before it can be run.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "echo \"$1\" >> \"$FAKE_ZENITY_LOG\"\n"
                                 "if [ \"$1\" = --question ]; then exit \"${FAKE_ZENITY_QUESTION_EXIT:-0}\"; fi\n"
                                 "printf '%s' \"$FAKE_ZENITY_OUTPUT\"\n"
                                 "exit \"${FAKE_ZENITY_EXIT:-0}\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    // Without a log file the loop finds no line, so an empty list means that nothing was started.
    std::vector<std::string> starts() const
    {
        std::vector<std::string> lines;
        std::ifstream in(logPath);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string folder;
    std::string logPath;
    ScopedEnv path;
    ScopedEnv display;
    ScopedEnv log;
};
} // namespace

TEST(FileDialogTest, SaveDialogArgumentsOfferTheSelectedTypeFirstInAnyCase)
{
    // The extension .WAV matches the second type although the case differs, so index 1 is
    // selected.
    FileDialogOptions options("Save Processing Chain", "/x/song.WAV", {chainType, waveType});
    options.initialFolder = "/home/u/chains";
    ASSERT_EQ(options.selectedType, 1);
    // The initial folder replaces /x while the name song.WAV is kept. The selected Wave filter
    // moves to the front, and each letter becomes a pair such as [wW] so that the pattern matches
    // either case.
    const std::vector<std::string> expected{"zenity",
                                            "--file-selection",
                                            "--title=Save Processing Chain",
                                            "--save",
                                            "--confirm-overwrite",
                                            "--filename=/home/u/chains/song.WAV",
                                            "--file-filter=Wave | *.[wW][aA][vV] *.[bB][wW][fF]",
                                            "--file-filter=Processing Chain File | *.[cC][hH][aA][iI][nN]"};
    EXPECT_EQ(kelm::ui::makeFileDialogArguments(options, FileDialogMode::save), expected);
}

TEST(FileDialogTest, OpenDialogArgumentsForSeveralFilesAndNoStartName)
{
    FileDialogOptions options("Open", "", flacType);
    options.multiSelect = 1;
    // A newline separates the chosen paths, so spaces in names do not split them. With no start
    // name there is no --filename argument.
    const std::vector<std::string> expected{"zenity",         "--file-selection",
                                            "--title=Open",   "--multiple",
                                            "--separator=\n", "--file-filter=FLAC | *.[fF][lL][aA][cC]"};
    EXPECT_EQ(kelm::ui::makeFileDialogArguments(options, FileDialogMode::open), expected);
}

TEST(FileDialogTest, InitialTypeFollowsTheExtensionOfTheInitialPath)
{
    EXPECT_EQ(FileDialogOptions("t", "song.FLAC", {waveType, flacType}).selectedType, 1);
    // No type has this extension, so the options fall back to the first one, whereas
    // findFileTypeIndex reports -1 for no match.
    EXPECT_EQ(FileDialogOptions("t", "song.ogg", {waveType, flacType}).selectedType, 0);
    EXPECT_EQ(FileDialogOptions("t", "/x/My chain.chain", chainType).selectedType, 0);
    // The dot belongs to the folder name and must not be taken for the start of an extension.
    EXPECT_EQ(kelm::ui::findFileTypeIndex({waveType, flacType}, "/a.b/noext"), -1);
}

TEST_F(FileDialogRunTest, WithoutADisplayNothingStartsAndTheResultIsCancel)
{
    // Both variables have to be emptied, since either one could announce a display; the fixture
    // has set DISPLAY.
    ScopedEnv noX("DISPLAY", "");
    ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    FileDialogOptions options("Open", "", flacType);
    // Shows that old results are cleared even when no dialog is started.
    options.results.push_back("stale");
    EXPECT_FALSE(kelm::ui::showNativeFileDialog(options, FileDialogMode::open));
    EXPECT_TRUE(options.results.empty());
    EXPECT_TRUE(starts().empty());
}

TEST_F(FileDialogRunTest, ConfirmedChoiceGivesPathsAndTheTypeOfTheFirst)
{
    // The first path ends in .flac, which selects index 1; the second path has no say. The final
    // newline must not produce an empty third path.
    ScopedEnv output("FAKE_ZENITY_OUTPUT", "/m/b song.flac\n/m/a.wav\n");
    FileDialogOptions options("Open", "", {waveType, flacType});
    options.multiSelect = 1;
    EXPECT_TRUE(kelm::ui::showNativeFileDialog(options, FileDialogMode::open));
    EXPECT_EQ(options.results, (std::vector<std::string>{"/m/b song.flac", "/m/a.wav"}));
    EXPECT_EQ(options.selectedType, 1);
    EXPECT_EQ(starts(), (std::vector<std::string>{"--file-selection"}));
}

TEST_F(FileDialogRunTest, CancelReturnsFalseWithNoResults)
{
    ScopedEnv output("FAKE_ZENITY_OUTPUT", "");
    // Zenity reports a cancelled dialog by exit code 1.
    ScopedEnv code("FAKE_ZENITY_EXIT", "1");
    FileDialogOptions options("Save", "x.chain", chainType);
    EXPECT_FALSE(kelm::ui::showNativeFileDialog(options, FileDialogMode::save));
    EXPECT_TRUE(options.results.empty());
}

TEST_F(FileDialogRunTest, SaveNameWithoutExtensionGetsTheSelectedTypesOne)
{
    const std::string base = folder + "/mine";
    ScopedEnv output("FAKE_ZENITY_OUTPUT", base + "\n");
    FileDialogOptions options("Save", "", {waveType, chainType});
    // Selects the chain type, whose extension is then added to the name the script prints.
    options.selectedType = 1;
    ASSERT_TRUE(kelm::ui::showNativeFileDialog(options, FileDialogMode::save));
    EXPECT_EQ(options.results, (std::vector<std::string>{base + ".chain"}));

    // The dialog never saw the completed name, so replacing it is asked for separately.
    std::ofstream(base + ".chain") << "keep";
    // The script still prints the same base name, so the completed name now meets an existing
    // file. Exit code 1 from the question box refuses to replace it, and the whole call counts as
    // cancelled.
    ScopedEnv declined("FAKE_ZENITY_QUESTION_EXIT", "1");
    FileDialogOptions again("Save", "", chainType);
    EXPECT_FALSE(kelm::ui::showNativeFileDialog(again, FileDialogMode::save));
    EXPECT_TRUE(again.results.empty());
    EXPECT_EQ(starts().back(), "--question");
}

TEST_F(FileDialogRunTest, MissingDialogProgramThrowsTheStatusError)
{
    // No zenity can be found here, neither the script nor an installed one. DISPLAY is still set,
    // so the call gets as far as trying to start it.
    ScopedEnv emptyPath("PATH", folder + "/nothing-here");
    FileDialogOptions options("Open", "", flacType);
    try
    {
        kelm::ui::showNativeFileDialog(options, FileDialogMode::open);
        FAIL() << "expected an exception";
    }
    catch (const std::runtime_error& e)
    {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(std::string(e.what()).rfind("COM exception: ", 0), 0u) << e.what();
    }
}
} // namespace filedialogtest
