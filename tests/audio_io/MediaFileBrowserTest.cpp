/*
 * Tests the media file browser as a user meets it: real files in a home folder, mouse events
 * through the window's peer, and previews played on a stepped virtual device. The fixture builds
 * the folders and stores the start folder; makeBrowser then opens a window and waits until the
 * look-up thread has listed it. Since listing runs on its own thread, a test has to wait after a
 * folder change before it relies on rows. Two derived browsers hook into the file filter to hold
 * that thread or record it. The preview tests add sounds of different levels, so the output shows
 * which file plays.
 */
#include "audio_io/MediaFileBrowser.h"

#include "editing/GlobalEditingSettings.h"
#include "formats/BaseAudioDecoder.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/ThreadStartCounter.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/PeerMouse.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <random>
#include <string_view>

namespace kelm::test::mediafilebrowsertest
{
namespace
{
using R = juce::Rectangle<int>;

// Positions in the registry's list of formats, used by encode() as an index. They have to match
// the order in which registerDefaultFormats adds the formats, so a change there needs a change
// here.
enum FormatIndex
{
    waveFormat = 0,
    oggFormat = 1,
    mp3Format = 3,
    flacFormat = 4
};

/** Everything the folders use: one place, so each test sees a fresh copy of the same layout. */
class MediaFileBrowserTest : public VirtualDeviceTest
{
protected:
    // The formats come first because encode() looks them up by index. The stored folder must be
    // set before a browser is made, since the browser takes its start folder from it.
    void SetUp() override
    {
        formats.registerDefaultFormats();
        home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
        fixture = home.getChildFile("fixture");
        ASSERT_TRUE(fixture.createDirectory());
        // JUCE reads the user's folders from here (not from XDG_CONFIG_HOME).
        ASSERT_TRUE(home.getChildFile(".config").createDirectory());
        // Filme is named here but not created below, which gives the combo a "My Videos" entry
        // that leads nowhere; Musik and Schreibtisch do exist.
        ASSERT_TRUE(home.getChildFile(".config/user-dirs.dirs")
                        .replaceWithText("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                         "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                                         "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"));
        ASSERT_TRUE(home.getChildFile("Musik").createDirectory());
        ASSERT_TRUE(home.getChildFile("Schreibtisch").createDirectory());
        setStoredFolder(fixture.getFullPathName());
    }

    static void setStoredFolder(const juce::String& path)
    {
        editing::getGlobalProperties().setString(editing::GlobalProperty::mediaBrowserFolder, path.toStdString(),
                                                 false);
    }

    /** A short stereo file of constant level through the registry's encoder. */
    void encode(FormatIndex format, const juce::File& file, float level = 0.25f, int frames = 8820)
    {
        auto encoder = formats.formats[static_cast<size_t>(format)]->createEncoder();
        // A failed assertion here leaves encode() but not the test that called it, which goes on
        // without a complete file.
        ASSERT_TRUE(encoder->openFile(file.getFullPathName().toStdString(), stereoFormat(44100.0)));
        // The default of 8820 frames is 0.2 seconds at 44100 Hz, and the preview tests expect that
        // same number as length and range end.
        audio::Signal32 block(2, frames, level);
        ASSERT_EQ(encoder->write(block), frames);
        ASSERT_TRUE(encoder->finish());
    }

    /** The filter table's folder: what is shown and what is not. */
    void writeFilterFixture()
    {
        encode(waveFormat, fixture.getChildFile("song.wav"));
        encode(flacFormat, fixture.getChildFile("Take.FLAC"));
        encode(mp3Format, fixture.getChildFile("x.mp3"));
        encode(oggFormat, fixture.getChildFile("y.ogg"));
        ASSERT_TRUE(fixture.getChildFile("Zeta").createDirectory());
        ASSERT_TRUE(fixture.getChildFile("alpha").createDirectory());
        ASSERT_TRUE(fixture.getChildFile("notes.txt").replaceWithText("not audio"));
        ASSERT_TRUE(fixture.getChildFile("noext").replaceWithText("not audio"));
        encode(waveFormat, fixture.getChildFile(".hidden.wav"));
        ASSERT_TRUE(fixture.getChildFile(".cache").createDirectory());
        // A named pipe passes a check of its extension but is no regular file. Opening one for
        // reading can block until a writer appears, so it must stay out of the list.
        ASSERT_EQ(::mkfifo(fixture.getChildFile("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
        // The link's target is not created, so the name looks like a WAV file but there is nothing
        // behind it to read.
        ASSERT_EQ(::symlink("nowhere.wav", fixture.getChildFile("gone.wav").getFullPathName().toRawUTF8()), 0);
        // The dot in the folder's name must not be taken for an extension. Inside it are just a
        // hidden folder and files without a known extension, so its own listing is empty.
        const auto dotted = fixture.getChildFile("a.b");
        ASSERT_TRUE(dotted.createDirectory());
        ASSERT_TRUE(dotted.getChildFile("noext").replaceWithText("not audio"));
        ASSERT_TRUE(dotted.getChildFile(".git").createDirectory());
        ASSERT_TRUE(dotted.getChildFile("readme.doc").replaceWithText("not audio"));
    }

    /** Waits until the look-up thread is done and its last change notice has been handled. */
    static void waitForListing(MediaFileBrowser& browser)
    {
        ASSERT_TRUE(pumpMessagesUntil([&] { return !browser.isListing(); }, 20000));
        pumpMessages(60);
    }

    // Takes the names from the rows as they stand now, so the result also shows the order on
    // screen.
    static juce::StringArray rowNames(MediaFileBrowser& browser)
    {
        juce::StringArray names;
        for (int row = 0; row < browser.getNumRows(); ++row)
            names.add(juce::File(browser.getRowPath(row)).getFileName());
        return names;
    }

    // Gives -1 when no row has that name. The rows are read anew on each call, so the number is
    // valid until the next listing changes them; look it up again after a folder change.
    static int rowOf(MediaFileBrowser& browser, const juce::String& name) { return rowNames(browser).indexOf(name); }

    std::unique_ptr<MediaFileBrowser> makeBrowser()
    {
        auto browser = std::make_unique<MediaFileBrowser>(formats, createAudioIO());
        browser->setTopLeftPosition(40, 40);
        // Puts the browser in a window of its own. Without that there is no peer, and sendMouse
        // has nothing to deliver its events to.
        browser->addToDesktop(0);
        browser->setVisible(true);
        waitForListing(*browser);
        return browser;
    }

    static juce::ListBox& fileList(MediaFileBrowser& browser) { return *findChildByName<juce::ListBox>(browser, ""); }

    static juce::ComboBox& combo(MediaFileBrowser& browser)
    {
        return *findChildByName<juce::ComboBox>(browser, "currentFolderCombo");
    }

    /** A point on a row in browser coordinates: in its name, or offset pixels left of its right edge. */
    static juce::Point<int> rowPoint(MediaFileBrowser& browser, int row, int fromRight = 0)
    {
        auto& list = fileList(browser);
        const auto rowArea = list.getRowPosition(row, true);
        // Measured from the visible row width, which leaves out a vertical scroll bar, so the same
        // offset hits the same part of a row in long and short lists.
        const int x = fromRight > 0 ? list.getVisibleRowWidth() - fromRight : 40;
        return browser.getLocalPoint(&list, juce::Point<int>(x, rowArea.getCentreY()));
    }

    /** Mouse events through the window's peer, as the display delivers them. */
    static void sendMouse(MediaFileBrowser& browser, juce::Point<int> position, juce::ModifierKeys buttons = {})
    {
        // The browser is itself the top-level component of the window, so positions in browser
        // coordinates can go to the peer unchanged.
        auto* peer = browser.getPeer();
        ASSERT_NE(peer, nullptr);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), buttons,
                               juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
    }

    static void click(MediaFileBrowser& browser, juce::Point<int> position,
                      juce::ModifierKeys extra = juce::ModifierKeys())
    {
        // Mouse events take the keyboard's modifiers from the global state, as the display's key events set it.
        const auto keys = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = extra;
        // A move without a button, then the press, then the release. The move puts the mouse over
        // the target before the button goes down, and the extra modifiers are held through all
        // three events.
        sendMouse(browser, position);
        sendMouse(browser, position, extra.withFlags(juce::ModifierKeys::leftButtonModifier));
        sendMouse(browser, position, extra);
        // The modifiers are global, so a Ctrl left set here would reach whatever the test does
        // next.
        juce::ModifierKeys::currentModifiers = keys;
    }

    static void doubleClick(MediaFileBrowser& browser, juce::Point<int> position)
    {
        // No messages are pumped between the two clicks, so they follow each other closely enough
        // in time and place to count as one double click.
        click(browser, position);
        click(browser, position);
    }

    /** Away from the list, so that the next click is not taken for a double click. */
    static void moveAway(MediaFileBrowser& browser)
    {
        // This point lies in the combo, which spans y 8 to 32, while the list starts at y 40.
        sendMouse(browser, {300, 20});
        pumpMessages(5);
    }

    files::MediaFormatRegistry formats;
    juce::File home;
    juce::File fixture;
};

// Several listeners can share one log: the tag tells which one was called, and the order of the
// entries is the order of the calls. The log is held by reference and has to outlive the calls.
class RecordingFileListener final : public MediaFileBrowser::Listener
{
public:
    RecordingFileListener(std::vector<std::pair<int, juce::String>>& calls, int id) : log(calls), tag(id) {}
    void fileDoubleClicked(const juce::String& path) override { log.emplace_back(tag, path); }

private:
    std::vector<std::pair<int, juce::String>>& log;
    int tag;
};

TEST_F(MediaFileBrowserTest, PanelLayoutNamesAndFolderCombo)
{
    auto browser = makeBrowser();
    EXPECT_EQ(browser->getName(), "Media File Browser");
    EXPECT_EQ(browser->dockName, "Media File Browser");
    // The widths add up with margins and gaps of 8: combo 8 to 528, buttons at 536 and 568 with 24
    // each, ending at 592 of 600. The list takes 600 - 16 = 584 across and 400 - 40 - 8 = 352
    // down.
    EXPECT_EQ(browser->getBounds().withZeroOrigin(), R(0, 0, 600, 400));
    auto& folderCombo = combo(*browser);
    EXPECT_EQ(folderCombo.getBounds(), R(8, 8, 520, 24));
    EXPECT_TRUE(folderCombo.isTextEditable());
    EXPECT_EQ(fileList(*browser).getBounds(), R(8, 40, 584, 352));

    // Collected in child order, which other tests rely on too: they take the second icon button as
    // the one that opens the folder chooser.
    std::vector<std::pair<R, juce::juce_wchar>> buttons;
    for (auto* child : browser->getChildren())
        if (auto* button = dynamic_cast<ui::IconButton*>(child))
            buttons.emplace_back(button->getBounds(), button->getLabelText()[0]);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0], std::make_pair(R(536, 8, 24, 24), juce::juce_wchar(0xf062)));
    EXPECT_EQ(buttons[1], std::make_pair(R(568, 8, 24, 24), juce::juce_wchar(0xf07b)));

    // The ids do not follow the order shown: Desktop is 2 but comes before My Documents with 1.
    // Other tests select by id, so 3 has to stay My Music and 4 My Videos.
    const std::vector<std::pair<int, juce::String>> expectedItems{{4096, "/ [Hard Drive]"}, {2, "Desktop"},
                                                                  {1, "My Documents"},      {3, "My Music"},
                                                                  {4, "My Videos"},         {5, "My Pictures"}};
    auto* menu = folderCombo.getRootMenu();
    std::vector<std::pair<int, juce::String>> items;
    int separators = 0;
    for (juce::PopupMenu::MenuItemIterator it(*menu); it.next();)
    {
        if (it.getItem().isSeparator)
        {
            EXPECT_EQ(items.size(), 1u) << "the separator follows the drives";
            ++separators;
        }
        else
            items.emplace_back(it.getItem().itemID, it.getItem().text);
    }
    EXPECT_EQ(items, expectedItems);
    EXPECT_EQ(separators, 1);
    EXPECT_EQ(folderCombo.getText(), fixture.getFullPathName());
}

TEST_F(MediaFileBrowserTest, ListsFoldersThenReadableRegularFilesInNaturalOrder)
{
    writeFilterFixture();
    auto browser = makeBrowser();
    // Folders come first, and case does not count in either group: alpha stands before Zeta, and
    // Take.FLAC between song.wav and x.mp3. Missing are the hidden entries, the pipe, the dangling
    // link and the two files without an audio extension.
    EXPECT_EQ(rowNames(*browser),
              juce::StringArray({"a.b", "alpha", "Zeta", "song.wav", "Take.FLAC", "x.mp3", "y.ogg"}));

    // A folder of hidden folders and unknown files only: empty.
    doubleClick(*browser, rowPoint(*browser, 0));
    waitForListing(*browser);
    EXPECT_EQ(browser->getCurrentFolder(), fixture.getChildFile("a.b"));
    EXPECT_EQ(browser->getNumRows(), 0);
}

TEST_F(MediaFileBrowserTest, ExtensionIsCutAtTheLastSlash)
{
    // In /m/a.b/noext the last dot belongs to the folder, so the result is empty, as it is when
    // the dot ends the name. Case is kept, and a leading dot counts like any other, so /m/.hidden
    // gives "hidden".
    const std::pair<const char*, const char*> cases[] = {{"/m/song.wav", "wav"}, {"/m/a.b/noext", ""},
                                                         {"/m/x.", ""},          {"/m/Take.FLAC", "FLAC"},
                                                         {"noext", ""},          {"/m/.hidden", "hidden"}};
    for (const auto& [path, extension] : cases)
        EXPECT_EQ(MediaFileBrowser::getFileExtension(path), extension) << path;
}

TEST_F(MediaFileBrowserTest, DoubleClicksMoveIntoFoldersOrTellTheListenersInOrder)
{
    writeFilterFixture();
    auto browser = makeBrowser();
    std::vector<std::pair<int, juce::String>> calls;
    RecordingFileListener first(calls, 1), second(calls, 2);
    browser->addListener(&first);
    browser->addListener(&second);

    const auto song = fixture.getChildFile("song.wav").getFullPathName();
    doubleClick(*browser, rowPoint(*browser, rowOf(*browser, "song.wav")));
    pumpMessages(20);
    // Both listeners get the full path, in the order they were added, and the file leaves the
    // folder as it is.
    EXPECT_EQ(calls, (std::vector<std::pair<int, juce::String>>{{1, song}, {2, song}}));
    EXPECT_EQ(browser->getCurrentFolder(), fixture);
    moveAway(*browser);

    doubleClick(*browser, rowPoint(*browser, rowOf(*browser, "alpha")));
    EXPECT_EQ(browser->getCurrentFolder(), fixture.getChildFile("alpha"));
    waitForListing(*browser);
    EXPECT_EQ(combo(*browser).getText(), fixture.getChildFile("alpha").getFullPathName());
    // Still the two calls from the song: moving into a folder is not reported to the listeners.
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(MediaFileBrowserTest, SelectedFilesAreTheSelectedFileRowsInRowOrder)
{
    writeFilterFixture();
    auto browser = makeBrowser();
    browser->enableMultipleSelection();
    const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
    // Clicked in the order y.ogg, alpha, song.wav, while the rows run alpha, song.wav, y.ogg; the
    // result has to follow the rows.
    click(*browser, rowPoint(*browser, rowOf(*browser, "y.ogg")));
    moveAway(*browser);
    click(*browser, rowPoint(*browser, rowOf(*browser, "alpha")), ctrl);
    moveAway(*browser);
    click(*browser, rowPoint(*browser, rowOf(*browser, "song.wav")), ctrl);
    // Three rows are selected but two paths are expected, because alpha is a folder and is left
    // out.
    EXPECT_EQ(fileList(*browser).getNumSelectedRows(), 3);
    // The file goes from the disk but its row stays, and its path is still returned: the selection
    // is answered from the listed rows.
    ASSERT_TRUE(fixture.getChildFile("y.ogg").deleteFile());
    juce::StringArray expected;
    expected.add(fixture.getChildFile("song.wav").getFullPathName());
    expected.add(fixture.getChildFile("y.ogg").getFullPathName());
    EXPECT_EQ(browser->getSelectedFiles(), expected);
}

/** Clicks a child of the browser at its centre through the window's peer. */
void clickChild(juce::Component& browser, juce::Component& child)
{
    // The event goes to whatever lies at this point of the window, so the child has to be visible
    // and uncovered to receive it.
    const auto centre = browser.getLocalPoint(&child, child.getLocalBounds().getCentre());
    sendMouse(browser, centre);
    sendMouse(browser, centre, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    sendMouse(browser, centre);
}

/** Waits for the look-up thread WITHOUT running the message loop, so that every notice of the new folder arrives
    merged into one, as it does when the folder is read before the message thread gets to the first. */
void waitForListingUnseen(MediaFileBrowser& browser)
{
    // Counts the time slept in steps of 2 ms and gives up after 60 seconds, so a stuck thread
    // fails the assertion below instead of hanging the run.
    for (int waited = 0; browser.isListing() && waited < 60000; waited += 2)
        juce::Thread::sleep(2);
    ASSERT_FALSE(browser.isListing());
}

TEST_F(MediaFileBrowserTest, AnotherFolderStartsWithNothingSelected)
{
    // The selected row numbers stayed in the new folder, so Next imported files the user never chose there.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(fixture.getChildFile("other " + juce::String(i) + ".wav").create());
    const auto inner = fixture.getChildFile("inner");
    ASSERT_TRUE(inner.createDirectory());
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav", "g.wav"})
        ASSERT_TRUE(inner.getChildFile(name).create());
    setStoredFolder(inner.getFullPathName());
    auto browser = makeBrowser();
    browser->enableMultipleSelection();
    click(*browser, rowPoint(*browser, rowOf(*browser, "d.wav")));
    moveAway(*browser);
    click(*browser, rowPoint(*browser, rowOf(*browser, "g.wav")), juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    moveAway(*browser);
    juce::StringArray chosen;
    chosen.add(inner.getChildFile("d.wav").getFullPathName());
    chosen.add(inner.getChildFile("g.wav").getFullPathName());
    // These are rows 3 and 6 here. In the parent folder, where inner is row 0, the same numbers
    // stand for "other 2.wav" and "other 5.wav", so a selection kept by number would return two
    // files there.
    ASSERT_EQ(browser->getSelectedFiles(), chosen);

    clickChild(*browser, *findChildByName<ui::IconButton>(*browser, ""));
    waitForListingUnseen(*browser);
    pumpMessages(60);
    ASSERT_EQ(browser->getCurrentFolder(), fixture);
    // The ten files and the folder inner. With at least 7 rows, the old row numbers 3 and 6 exist
    // here too, which the two checks below need to mean anything.
    ASSERT_EQ(browser->getNumRows(), 11);
    EXPECT_TRUE(browser->getSelectedFiles().isEmpty());
    EXPECT_EQ(fileList(*browser).getNumSelectedRows(), 0);
}

/** Holds the look-up thread at one file of the listing until the test lets it go; every file before it takes a
    few milliseconds, so the slices before the held one have published their rows. */
class GatedBrowser final : public MediaFileBrowser
{
public:
    using MediaFileBrowser::MediaFileBrowser;
    bool isFileSuitable(const juce::File& file) const override
    {
        // Runs on the look-up thread while the test reads the counters on the message thread,
        // hence the atomics; they are mutable because the filter is const. Calls before holdAt
        // sleep for 2 ms, the one that equals it waits at the gate, and later ones go straight
        // through.
        const int call = ++calls;
        if (call == holdAt.load())
        {
            held = true;
            // The wait ends by itself after 60 seconds, so a missing signal delays the thread but
            // does not block it for good.
            gate.wait(60000);
        }
        else if (call < holdAt.load())
            juce::Thread::sleep(2);
        return MediaFileBrowser::isFileSuitable(file);
    }

    // At this starting value no call is held in practice; the test lowers it when the folder it is
    // about needs the gate.
    std::atomic<int> holdAt{std::numeric_limits<int>::max()};
    mutable std::atomic<int> calls{0};
    // Set just before the wait, so the test can tell that the thread has reached the gate.
    mutable std::atomic<bool> held{false};
    mutable juce::WaitableEvent gate;
};

TEST_F(MediaFileBrowserTest, RowsArrivingWhileAFolderLoadsKeepTheSelectionOnTheClickedFiles)
{
    // Rows inserted before the selected ones shifted the selection onto other files.
    const auto big = fixture.getChildFile("big");
    // Creates big along with it, as createDirectory makes missing parents.
    ASSERT_TRUE(big.getChildFile("empty").createDirectory());
    // Creating the files in shuffled order keeps the folder from being filled in name order, so
    // later entries can belong between rows already shown. The fixed seed makes the shuffle
    // repeatable.
    std::vector<int> order(200);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (const int i : order)
        ASSERT_TRUE(big.getChildFile("take " + juce::String(i).paddedLeft('0', 3) + ".wav").create());
    // Started in an empty folder: no filter call can meet the derived object half-built.
    setStoredFolder(big.getChildFile("empty").getFullPathName());
    GatedBrowser browser(formats, createAudioIO());
    browser.setTopLeftPosition(40, 40);
    browser.addToDesktop(0);
    browser.setVisible(true);
    // A failing assertion must not leave the look-up thread held for the destructor to wait on.
    const struct Release
    {
        juce::WaitableEvent& gate;
        // The guard is declared after the browser and so is destroyed before it, also when a
        // failed assertion returns early. The browser's destructor then finds the thread free to
        // finish.
        ~Release() { gate.signal(); }
    } release{browser.gate};
    browser.enableMultipleSelection();
    waitForListing(browser);
    // Restarted after the first listing, so the gate closes at the 60th filter call for the parent
    // folder, whatever was counted before.
    browser.calls = 0;
    browser.holdAt = 60;

    clickChild(browser, *findChildByName<ui::IconButton>(browser, ""));
    // Held alone is not enough: the rows found so far reach the list through messages, and the
    // test needs some of them to click on.
    ASSERT_TRUE(pumpMessagesUntil([&] { return browser.held.load() && browser.getNumRows() >= 10; }, 60000));
    pumpMessages(30);
    ASSERT_TRUE(browser.isListing());
    const int shown = browser.getNumRows();
    auto& list = fileList(browser);
    // Rows out of view cannot be hit by a mouse event, so the last two are scrolled into sight
    // first.
    list.scrollToEnsureRowIsOnscreen(shown - 1);
    pumpMessages(10);
    // The last two rows are taken because entries that sort before them push them down, and their
    // paths are noted now, before the row numbers change.
    juce::StringArray clicked;
    clicked.add(browser.getRowPath(shown - 2));
    clicked.add(browser.getRowPath(shown - 1));
    click(browser, rowPoint(browser, shown - 2));
    moveAway(browser);
    click(browser, rowPoint(browser, shown - 1), juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    moveAway(browser);
    ASSERT_EQ(browser.getSelectedFiles(), clicked);

    browser.gate.signal();
    waitForListing(browser);
    // 200 takes and the folder "empty".
    ASSERT_EQ(browser.getNumRows(), 201);
    // Makes sure the case really occurred: had the clicked file kept its row number, the checks
    // below would pass without testing anything.
    ASSERT_GT(rowOf(browser, juce::File(clicked[1]).getFileName()), shown - 1) << "no row arrived before them";
    EXPECT_EQ(browser.getSelectedFiles(), clicked);
    EXPECT_EQ(list.getNumSelectedRows(), 2);
}

TEST_F(MediaFileBrowserTest, ParentChooserAndComboChangeTheFolder)
{
    const auto sub = fixture.getChildFile("sub");
    ASSERT_TRUE(sub.createDirectory());
    setStoredFolder(sub.getFullPathName());
    auto browser = makeBrowser();
    ASSERT_EQ(browser->getCurrentFolder(), sub);

    ASSERT_TRUE(clickButton(*findChildByName<ui::IconButton>(*browser, "")));
    waitForListing(*browser);
    EXPECT_EQ(browser->getCurrentFolder(), fixture);
    EXPECT_EQ(combo(*browser).getText(), fixture.getFullPathName());

    std::vector<ui::IconButton*> buttons;
    for (auto* child : browser->getChildren())
        if (auto* button = dynamic_cast<ui::IconButton*>(child))
            buttons.push_back(button);
    ASSERT_EQ(buttons.size(), 2u);
    {
        // The answers are used in the order they are given: the first click on the chooser button
        // picks sub, the second is cancelled. Both are in place before the first click.
        ScriptedModals modals;
        modals.answerFileChooser(
            [&](const ui::FileChooserRequest& request, juce::Array<juce::File>& results)
            {
                EXPECT_EQ(request.title, "Please choose a folder");
                EXPECT_EQ(request.initialFileOrDirectory, fixture);
                EXPECT_TRUE(request.filePatterns.isEmpty());
                EXPECT_NE(request.browserFlags & juce::FileBrowserComponent::canSelectDirectories, 0);
                results.add(sub);
                return true;
            });
        modals.answerFileChooser([](const ui::FileChooserRequest&, juce::Array<juce::File>&) { return false; });
        ASSERT_TRUE(clickButton(*buttons[1]));
        waitForListing(*browser);
        EXPECT_EQ(browser->getCurrentFolder(), sub);
        ASSERT_TRUE(clickButton(*buttons[1]));
        waitForListing(*browser);
        EXPECT_EQ(browser->getCurrentFolder(), sub) << "cancelled: nothing changes";
    }

    auto& folderCombo = combo(*browser);
    // Leads to Musik through the user-dirs.dirs file that SetUp wrote.
    folderCombo.setSelectedId(3);
    waitForListing(*browser);
    EXPECT_EQ(browser->getCurrentFolder(), home.getChildFile("Musik"));
    EXPECT_EQ(folderCombo.getText(), home.getChildFile("Musik").getFullPathName());

    folderCombo.setSelectedId(4); // "My Videos" names a folder that does not exist
    waitForListing(*browser);
    EXPECT_EQ(browser->getCurrentFolder(), home.getChildFile("Musik"));
    // A menu entry that leads nowhere puts the current folder's path back, unlike a typed path,
    // which stays in the field.
    EXPECT_EQ(folderCombo.getText(), home.getChildFile("Musik").getFullPathName());

    const auto typed = fixture.getChildFile("missing").getFullPathName();
    folderCombo.setText(typed);
    // No new listing is expected here, so the messages are simply pumped for a while before the
    // folder is checked.
    pumpMessages(30);
    EXPECT_EQ(browser->getCurrentFolder(), home.getChildFile("Musik"));
    EXPECT_EQ(folderCombo.getText(), typed) << "a typed path that is no folder stays as typed";
    folderCombo.setText("relative/path");
    pumpMessages(30);
    EXPECT_EQ(browser->getCurrentFolder(), home.getChildFile("Musik"));

    folderCombo.setText(fixture.getFullPathName());
    waitForListing(*browser);
    EXPECT_EQ(browser->getCurrentFolder(), fixture);
}

TEST_F(MediaFileBrowserTest, TheFolderShownAtDeletionIsWhereTheNextBrowserStarts)
{
    const auto sub = fixture.getChildFile("sub");
    ASSERT_TRUE(sub.createDirectory());
    // Notes which properties change, in order, so that a second write would show up as well.
    struct Changes : PropertyContainer::Listener
    {
        void propertyChanged(int id, const Variant&) override { ids.push_back(id); }
        std::vector<int> ids;
    } changes;
    {
        // The block ends the browser's life. The folder has to be stored by its destructor, and
        // the checks after the block see the result.
        auto browser = makeBrowser();
        ScriptedModals modals;
        modals.answerFileChooser(
            [&](const ui::FileChooserRequest&, juce::Array<juce::File>& results)
            {
                results.add(sub);
                return true;
            });
        std::vector<ui::IconButton*> buttons;
        for (auto* child : browser->getChildren())
            if (auto* button = dynamic_cast<ui::IconButton*>(child))
                buttons.push_back(button);
        ASSERT_TRUE(clickButton(*buttons[1]));
        waitForListing(*browser);
        // Added after the folder was changed, so the list holds just what the deletion writes: one
        // change of one property.
        editing::getGlobalProperties().addListener(&changes);
    }
    editing::getGlobalProperties().removeListener(&changes);
    EXPECT_EQ(changes.ids, std::vector<int>{editing::GlobalProperty::mediaBrowserFolder});
    EXPECT_EQ(editing::getGlobalProperties().getString(editing::GlobalProperty::mediaBrowserFolder),
              sub.getFullPathName().toStdString());
    auto second = makeBrowser();
    EXPECT_EQ(second->getCurrentFolder(), sub);
    EXPECT_EQ(second->getLookUpThread().getThreadName(), "Directory-look-up");

    // A stored folder that is gone, or no folder at all: the home folder.
    for (const auto& stored : {sub.getChildFile("gone").getFullPathName(), juce::String("not/absolute")})
    {
        // Set in each round, because the browser of the round before stored its own folder when it
        // was deleted.
        setStoredFolder(stored);
        auto browser = makeBrowser();
        EXPECT_EQ(browser->getCurrentFolder(), home) << stored;
    }
}

/** Records on which thread the filter is asked. */
class ThreadCheckingBrowser final : public MediaFileBrowser
{
public:
    using MediaFileBrowser::MediaFileBrowser;
    bool isFileSuitable(const juce::File& file) const override
    {
        note();
        return MediaFileBrowser::isFileSuitable(file);
    }
    bool isDirectorySuitable(const juce::File& file) const override
    {
        note();
        return MediaFileBrowser::isDirectorySuitable(file);
    }

    mutable std::atomic<int> onMessageThread{0}, onLookUpThread{0};

private:
    // Told apart by the thread's name, which has to stay "Directory-look-up". A call from some
    // third thread would be counted in neither number.
    void note() const
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++onMessageThread;
        else if (auto* thread = juce::Thread::getCurrentThread();
                 thread && thread->getThreadName() == "Directory-look-up")
            ++onLookUpThread;
    }
};

TEST_F(MediaFileBrowserTest, ListingRunsOnTheLookUpThread)
{
    writeFilterFixture();
    // Started in an empty folder: no filter call can meet the derived object half-built.
    setStoredFolder(fixture.getChildFile("alpha").getFullPathName());
    // This browser is not put on the desktop and has no window, so the parent button is clicked
    // with clickButton instead of through a peer.
    ThreadCheckingBrowser browser(formats, createAudioIO());
    waitForListing(browser);
    ASSERT_EQ(browser.getNumRows(), 0);
    ASSERT_TRUE(clickButton(*findChildByName<ui::IconButton>(browser, "")));
    waitForListing(browser);
    EXPECT_EQ(browser.getNumRows(), 7);
    EXPECT_EQ(browser.onMessageThread.load(), 0);
    // The folder holds 13 entries, of which 7 are shown. The bound of 10 proves that the filter
    // was asked for more than the visible ones without demanding a call for each entry.
    EXPECT_GE(browser.onLookUpThread.load(), 10);
}

TEST_F(MediaFileBrowserTest, BrowsersDeletedWhileListingLeaveNoThread)
{
    // Large enough that the reading is still under way when the browsers below are used and
    // deleted. Every fifth name ends in .txt, which makes 1000 files for the filter to drop.
    for (int i = 0; i < 5000; ++i)
    {
        const auto name = fixture.getChildFile(juce::String(i) + (i % 5 == 0 ? ".txt" : ".wav"));
        ASSERT_TRUE(name.create());
    }
    auto& audio = createAudioIO();

    // A folder chosen while another is still being read: only the new one's entries arrive.
    const auto other = home.getChildFile("other");
    // Also creates the folder "other", as create() makes missing parents.
    ASSERT_TRUE(other.getChildFile("only.wav").create());
    {
        MediaFileBrowser browser(formats, audio);
        ASSERT_TRUE(browser.isListing());
        auto& folderCombo = combo(browser);
        // Sent synchronously, so the folder changes inside this call, before any message is pumped
        // and while the first listing may still be running.
        folderCombo.setText(other.getFullPathName(), juce::sendNotificationSync);
        waitForListing(browser);
        EXPECT_EQ(rowNames(browser), juce::StringArray("only.wav"));
    }

    // Counted by what this thread starts: the process's thread count also moves when an earlier test's thread ends.
    const ThreadStartCounter threads;
    for (int i = 0; i < 100; ++i)
    {
        MediaFileBrowser browser(formats, audio);
        // Pumping between 0 and 9 lets the deletion fall at different moments of the listing, from
        // just begun to some rows already delivered.
        pumpMessages(i % 10);
    }
    pumpMessages(20);
    // At least one thread per browser: this shows that the counter saw the look-up threads,
    // without which the zero below would prove nothing.
    EXPECT_GE(threads.started(), 100);
    EXPECT_EQ(threads.running(), 0);
}

/** Previews on the stepped virtual device. */
class MediaFileBrowserPreviewTest : public MediaFileBrowserTest
{
protected:
    void SetUp() override
    {
        // The base creates the fixture folder, so it goes first; the sounds must be written before
        // the browser is made, or its listing would miss them. The rows are then sub 0, song.wav 1
        // and tone.wav 2, which the tests use as plain numbers.
        MediaFileBrowserTest::SetUp();
        encode(waveFormat, fixture.getChildFile("song.wav"), 0.25f);
        encode(waveFormat, fixture.getChildFile("tone.wav"), -0.5f);
        ASSERT_TRUE(fixture.getChildFile("sub").createDirectory());
        browser = makeBrowser();
        ASSERT_EQ(rowNames(*browser), juce::StringArray({"sub", "song.wav", "tone.wav"}));
    }
    void TearDown() override { browser.reset(); }

    // Null both when nothing is loaded and when the source is not a file decoder, so callers check
    // before using it.
    std::shared_ptr<files::BaseAudioDecoder> decoderSource() const
    {
        return std::dynamic_pointer_cast<files::BaseAudioDecoder>(io->getSource());
    }

    juce::String sourcePath() const
    {
        auto decoder = decoderSource();
        return decoder ? juce::String(decoder->getPath()) : juce::String();
    }

    /** The first output sample after one device callback. */
    float firstOutputSample()
    {
        // Drops what earlier steps captured, so the sample at index 0 belongs to this callback.
        // Without captured frames the result is 0, which matches neither sound.
        device->clearCapture();
        device->step(1);
        return device->getCapturedFrames() > 0 ? captured(0)[0] : 0.0f;
    }

    // The default of 10 pixels from the right edge lies in the play area, as does 20; 40 lies
    // outside it. Moving away afterwards keeps two calls in a row from becoming a double click.
    void clickPlay(int row, int fromRight = 10)
    {
        click(*browser, rowPoint(*browser, row, fromRight));
        moveAway(*browser);
    }

    std::unique_ptr<MediaFileBrowser> browser;
};

TEST_F(MediaFileBrowserPreviewTest, PlayAreaStartsAndStopsThePreview)
{
    clickPlay(1);
    auto decoder = decoderSource();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(sourcePath(), fixture.getChildFile("song.wav").getFullPathName());
    EXPECT_EQ(browser->getPreviewRow(), 1);
    EXPECT_EQ(io->getTransportState(), AudioIO::Playing);
    EXPECT_EQ(io->getPlaybackRange().begin, 0);
    EXPECT_EQ(io->getPlaybackRange().end, 8820);
    EXPECT_EQ(decoder->getLength(), 8820);
    EXPECT_NEAR(firstOutputSample(), 0.25f, 1e-3f);

    // Outside the play area a click only selects.
    click(*browser, rowPoint(*browser, 1, 40));
    moveAway(*browser);
    EXPECT_EQ(browser->getPreviewRow(), 1);

    clickPlay(1, 20);
    // -1 stands for no previewed row. Stopping also takes the source away from the device, it does
    // not just pause it.
    EXPECT_EQ(browser->getPreviewRow(), -1);
    EXPECT_EQ(io->getSource(), nullptr);
    EXPECT_NE(io->getTransportState(), AudioIO::Playing);

    clickPlay(1);
    EXPECT_EQ(browser->getPreviewRow(), 1);
    EXPECT_NE(decoderSource(), nullptr);
}

TEST_F(MediaFileBrowserPreviewTest, ThePreviewFollowsTheSelectionToFilesOnly)
{
    clickPlay(1);
    const auto first = io->getSource();
    // The play area of another row by itself does nothing.
    browser->listBoxItemClicked(2, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {575.0f, 5.0f},
                                                    {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, browser.get(), browser.get(),
                                                    juce::Time::getCurrentTime(), {575.0f, 5.0f},
                                                    juce::Time::getCurrentTime(), 1, false));
    // Row 2 was not the selected row when its play area was reported, so the preview of song.wav
    // must go on with the very same source.
    EXPECT_EQ(io->getSource(), first);
    EXPECT_EQ(browser->getPreviewRow(), 1);

    click(*browser, rowPoint(*browser, 0)); // a folder: the preview keeps running
    moveAway(*browser);
    EXPECT_EQ(io->getSource(), first);
    EXPECT_EQ(io->getTransportState(), AudioIO::Playing);

    click(*browser, rowPoint(*browser, 2)); // another file: it is previewed
    moveAway(*browser);
    EXPECT_EQ(browser->getPreviewRow(), 2);
    // The source is another object, and the level of -0.5 in the output confirms that tone.wav is
    // what plays.
    EXPECT_NE(io->getSource(), first);
    EXPECT_NEAR(firstOutputSample(), -0.5f, 1e-3f);

    // Its play area, clicked while it is selected and previewed, stops it.
    clickPlay(2);
    EXPECT_EQ(browser->getPreviewRow(), -1);
    EXPECT_EQ(io->getSource(), nullptr);
}

TEST_F(MediaFileBrowserPreviewTest, ThePreviewedFileKeepsItsMarkWhenRowsAreInserted)
{
    clickPlay(2);
    ASSERT_EQ(browser->getPreviewRow(), 2);
    encode(waveFormat, fixture.getChildFile("early.wav"));
    // Going up and coming back makes the browser read the folder again, which brings in the new
    // file.
    ASSERT_TRUE(clickButton(*findChildByName<ui::IconButton>(*browser, "")));
    waitForListing(*browser);
    // The previewed file has no row in the parent folder, so there is no row to mark.
    EXPECT_EQ(browser->getPreviewRow(), -1);
    doubleClick(*browser, rowPoint(*browser, rowOf(*browser, "fixture")));
    waitForListing(*browser);
    ASSERT_EQ(rowNames(*browser), juce::StringArray({"sub", "early.wav", "song.wav", "tone.wav"}));
    // early.wav sorts before song.wav and moves tone.wav from row 2 to row 3; the mark follows the
    // file, not the number.
    EXPECT_EQ(browser->getPreviewRow(), 3);
    clickPlay(3);
    EXPECT_EQ(browser->getPreviewRow(), -1);
    EXPECT_EQ(io->getSource(), nullptr);
}

TEST_F(MediaFileBrowserPreviewTest, APreviewFromAnotherFolderHasAStopButton)
{
    // Outside the previewed file's folder no row showed a stop button while the preview played on.
    auto* stopButton = findChildByName<juce::Button>(*browser, "stopPreviewButton");
    ASSERT_NE(stopButton, nullptr);
    auto& stop = *stopButton;
    EXPECT_FALSE(stop.isVisible());
    clickPlay(1);
    ASSERT_EQ(io->getTransportState(), AudioIO::Playing);
    EXPECT_FALSE(stop.isVisible()) << "the previewed row has its own";

    clickChild(*browser, *findChildByName<ui::IconButton>(*browser, ""));
    waitForListing(*browser);
    ASSERT_EQ(browser->getCurrentFolder(), home);
    EXPECT_EQ(io->getTransportState(), AudioIO::Playing);
    ASSERT_TRUE(stop.isVisible());
    // The combo gives up width on its right side and keeps the usual gap of 8; once the preview
    // has stopped it gets its 520 pixels back.
    EXPECT_EQ(combo(*browser).getRight(), stop.getX() - 8) << "the combo makes room";

    clickChild(*browser, stop);
    EXPECT_EQ(io->getSource(), nullptr);
    EXPECT_NE(io->getTransportState(), AudioIO::Playing);
    EXPECT_FALSE(stop.isVisible());
    EXPECT_EQ(combo(*browser).getBounds(), R(8, 8, 520, 24));
}

TEST_F(MediaFileBrowserPreviewTest, FilesThatDoNotDecodeLeaveTheRunningPreviewAlone)
{
    const auto empty = fixture.getChildFile("empty.wav");
    ASSERT_TRUE(empty.create());
    // Random bytes under an audio extension: the file is listed because of its name but cannot be
    // decoded. The fixed seed gives the same bytes on each run.
    juce::MemoryBlock noise(20000);
    std::mt19937 random(7);
    for (size_t i = 0; i < noise.getSize(); ++i)
        static_cast<char*>(noise.getData())[i] = static_cast<char>(random());
    ASSERT_TRUE(fixture.getChildFile("noise.mp3").replaceWithData(noise.getData(), noise.getSize()));

    const auto cut = fixture.getChildFile("cut.flac");
    encode(flacFormat, cut, 0.25f, 44100);
    juce::MemoryBlock flac;
    ASSERT_TRUE(cut.loadFileAsData(flac));
    // The start of the file stays intact and the second half of its bytes is missing, so a look at
    // the header alone would not notice.
    ASSERT_TRUE(cut.replaceWithData(flac.getData(), flac.getSize() / 2));

    const auto huge = fixture.getChildFile("huge.wav");
    encode(waveFormat, huge);
    juce::MemoryBlock wave;
    ASSERT_TRUE(huge.loadFileAsData(wave));
    const std::string_view bytes(static_cast<const char*>(wave.getData()), wave.getSize());
    // In a WAV file the chunk id is followed by its size as four bytes, lowest first. Writing f0
    // f0 f0 ff makes it 0xfff0f0f0, a claim of nearly 4 GB, while the file still holds 8820
    // frames.
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string_view::npos);
    for (int i = 0; i < 4; ++i)
        static_cast<unsigned char*>(wave.getData())[data + 4 + i] = i == 3 ? 0xff : 0xf0;
    ASSERT_TRUE(huge.replaceWithData(wave.getData(), wave.getSize()));

    // Back into the folder so the new files are listed.
    ASSERT_TRUE(clickButton(*findChildByName<ui::IconButton>(*browser, "")));
    waitForListing(*browser);
    doubleClick(*browser, rowPoint(*browser, rowOf(*browser, "fixture")));
    waitForListing(*browser);
    moveAway(*browser);

    clickPlay(rowOf(*browser, "song.wav"));
    // Kept to compare the object itself: a preview stopped and started again would have another
    // source.
    const auto running = io->getSource();
    ASSERT_NE(running, nullptr);
    for (const char* name : {"empty.wav", "noise.mp3", "cut.flac"})
    {
        SCOPED_TRACE(name);
        const int row = rowOf(*browser, name);
        ASSERT_GE(row, 0);
        // A file that cannot be opened has to be refused before the running preview is touched, so
        // source, state and marked row stay as they were.
        EXPECT_FALSE(browser->startPreview(row));
        EXPECT_EQ(io->getSource(), running);
        EXPECT_EQ(io->getTransportState(), AudioIO::Playing);
        EXPECT_EQ(browser->getPreviewRow(), rowOf(*browser, "song.wav"));
    }
    EXPECT_FALSE(browser->startPreview(0)) << "a folder";
    EXPECT_FALSE(browser->startPreview(99));

    // The WAV decoder reads the frames a data chunk really holds, however much it claims: that file previews.
    ASSERT_TRUE(browser->startPreview(rowOf(*browser, "huge.wav")));
    EXPECT_EQ(decoderSource()->getLength(), 8820);
    EXPECT_EQ(io->getPlaybackRange().end, 8820);
}

// Damage in the middle of a file played as silence, unnoticed; the preview now stops there and shows the
// decoder's report.
TEST_F(MediaFileBrowserPreviewTest, DamageInTheMiddleStopsThePreviewWithTheDecodersReport)
{
    // 44100 frames are one second, which is why the report below names 0:00 as the time of the
    // damage.
    const auto damaged = fixture.getChildFile("damaged.flac");
    encode(flacFormat, damaged, 0.25f, 44100);
    juce::MemoryBlock flac;
    ASSERT_TRUE(damaged.loadFileAsData(flac));
    // The sync code of the fourth frame from the end: that whole frame is lost.
    auto* bytes = static_cast<unsigned char*>(flac.getData());
    int found = 0;
    // Searches backwards for the bytes FF F8, starting at the last but one so that i + 1 stays in
    // the buffer. The count goes up only on a match, and the fourth one has its second byte
    // overwritten.
    for (size_t i = flac.getSize() - 2; i > 0 && found < 4; --i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xF8 && ++found == 4)
            bytes[i + 1] = 0x00;
    ASSERT_EQ(found, 4);
    ASSERT_TRUE(damaged.replaceWithData(flac.getData(), flac.getSize()));
    ASSERT_TRUE(clickButton(*findChildByName<ui::IconButton>(*browser, "")));
    waitForListing(*browser);
    doubleClick(*browser, rowPoint(*browser, rowOf(*browser, "fixture")));
    waitForListing(*browser);
    moveAway(*browser);

    ScriptedModals modals;
    juce::String shown;
    // Set before the preview starts, so an answer is ready whenever the report comes up; the text
    // is kept for the check below.
    modals.answerMessageBox(
        [&shown](const ui::MessageBoxRequest& request)
        {
            shown = request.message;
            return 0;
        });
    clickPlay(rowOf(*browser, "damaged.flac"));
    // The file is accepted and begins to play, because the damage lies further on.
    ASSERT_EQ(browser->getPreviewRow(), rowOf(*browser, "damaged.flac"));
    device->step(200);
    // The device steps have run into the damage, but the browser handles it through messages, so
    // they are pumped until the preview is gone.
    ASSERT_TRUE(pumpMessagesUntil([&] { return browser->getPreviewRow() < 0; }, 60000));
    EXPECT_TRUE(shown.startsWith("The file damaged.flac has a damaged frame at 0:00.")) << shown;
    // The scripted answer has been used up, so a message box was really asked for.
    EXPECT_EQ(modals.pending(), 0u);
    EXPECT_EQ(io->getSource(), nullptr);
}

TEST_F(MediaFileBrowserPreviewTest, RowsAndScreenshot)
{
    // The long name forces the row text to be shortened, and b.flac gives the picture a second
    // format.
    for (const char* name :
         {"A take with a name so long that it does not fit into the row of the list at all, so it ends in dots.wav",
          "b.flac"})
        encode(name[0] == 'b' ? flacFormat : waveFormat, fixture.getChildFile(name));
    ASSERT_TRUE(clickButton(*findChildByName<ui::IconButton>(*browser, "")));
    waitForListing(*browser);
    doubleClick(*browser, rowPoint(*browser, rowOf(*browser, "fixture")));
    waitForListing(*browser);
    moveAway(*browser);
    clickPlay(rowOf(*browser, "b.flac"));
    // Starts at 10 pixels and stops at 20, so this row has been played once and must look like an
    // ordinary one again.
    clickPlay(rowOf(*browser, "b.flac"), 20);
    ASSERT_EQ(browser->getPreviewRow(), -1);
    clickPlay(rowOf(*browser, "song.wav"));
    // Puts the selection on a row other than the previewed one, so the picture shows both marks
    // apart.
    click(*browser, rowPoint(*browser, rowOf(*browser, "sub"))); // a folder: the preview keeps running
    moveAway(*browser);
    ASSERT_EQ(browser->getPreviewRow(), rowOf(*browser, "song.wav"));
    pumpMessages(20);

    // Selected rows are filled with the accent colour; the others are not filled.
    auto& list = fileList(*browser);
    const auto image = browser->createComponentSnapshot(browser->getLocalBounds(), true, 1.0f);
    // Row positions are relative to the list, so its own position is added to reach the
    // coordinates of the snapshot.
    const auto selectedArea = list.getRowPosition(list.getSelectedRow(0), true) + list.getPosition();
    EXPECT_EQ(image.getPixelAt(selectedArea.getRight() - 40, selectedArea.getY() + 1),
              browser->findColour(ui::BaseTheme::accentColourId));
    // This row was selected earlier by the clicks on its play area, so it also shows that the fill
    // goes away with the selection.
    const auto otherArea = list.getRowPosition(rowOf(*browser, "b.flac"), true) + list.getPosition();
    EXPECT_NE(image.getPixelAt(otherArea.getRight() - 40, otherArea.getY() + 1),
              browser->findColour(ui::BaseTheme::accentColourId));

    // The combo shows the private test folder, whose name changes from run to run.
    KELM_EXPECT_SCREENSHOT(*browser, "media-browser", ScreenshotTolerance{8, 0.002, {R(8, 8, 520, 24)}});
}
} // namespace
} // namespace kelm::test::mediafilebrowsertest
