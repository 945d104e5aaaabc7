// The plug-in manager window: its table of known and blacklisted plug-ins, the scans it starts through the real
// validation process, the VST folders and the search paths it keeps in a settings file.
#include "audio_io/plugins/PlugInManager.h"
#include "tests/audio_io/plugins/PlugInTestSupport.h"
#include "tests/support/TestPaths.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildTableCheck.h"

#include <unistd.h>

namespace kelm::test::pluginmanagertest
{
namespace
{
// The default for makeManager. One test passes a path with no file behind it and gets an error box
// instead.
const juce::File validationExecutable{kelm::test::buildPath(KELM_PLUGIN_VALIDATION)};

/** The names of the known types, in the list's order. */
juce::String namesOf(const juce::KnownPluginList& known)
{
    // One joined string lets a single comparison check both which types are known and their order,
    // as in "Delay|Gate|Reverb".
    juce::StringArray names;
    for (const auto& type : known.getTypes())
        names.add(type.name);
    return names.joinIntoString("|");
}

/** The top-level windows on the desktop with this title. */
std::vector<juce::Component*> windowsTitled(const juce::String& title)
{
    // The windows stay owned by whoever opened them. The pointers are good until the next click
    // that closes or replaces a window, so the tests ask again after each one.
    std::vector<juce::Component*> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent(i); window->getName() == title)
            windows.push_back(window);
    return windows;
}

/** What the manager showed at each of its scanner's calls (this listener is told after the manager). */
class ManagerObserver : public PlugInScanner::Listener
{
public:
    explicit ManagerObserver(PlugInManager& observed) : manager(observed) {}

    void scanStarted() override { log("started"); }
    void scanningPlugin(const juce::String&) override { log("scanning"); }
    void scanFinished(const juce::StringArray&) override
    {
        log("finished");
        ++finished;
    }

    juce::StringArray events;
    // Kept apart from events, so clearing the events between two scans leaves the count running:
    // the second scan is awaited as 2.
    int finished = 0;

private:
    // Writes one line per call from what the widgets show at that moment, such as "started
    // [Starting scan...] disabled".
    void log(const juce::String& event)
    {
        const bool enabled = manager.getScanForChangesButton().isEnabled();
        // The two scan buttons must agree, so that one word in the line can stand for both.
        EXPECT_EQ(manager.getRescanAllButton().isEnabled(), enabled);
        events.add(event + " [" + manager.getStatusLabel().getText() + "] " + (enabled ? "enabled" : "disabled"));
    }

    PlugInManager& manager;
};

class PlugInManagerTest : public testing::Test
{
protected:
    // Both keys are present before a manager is made. A missing key would make it fall back to the
    // format's default folders.
    PlugInManagerTest()
    {
        // The manager never searches the machine's plug-in folders unless a test asks it to.
        settings.setValue(PlugInManager::getSearchPathKey("VST"), "");
        settings.setValue(PlugInManager::getSearchPathKey("VST3"), "");
    }

    // The manager reads its search paths from the settings when it is built, so a test changes the
    // settings first. It shares host.known with the test, which can edit the list and watch the
    // table follow.
    std::unique_ptr<PlugInManager> makeManager(const juce::File& executable = validationExecutable)
    {
        return std::make_unique<PlugInManager>(host.formats, host.known, &settings, false, executable);
    }

    juce::File copyVst(const juce::String& name, const juce::File& folder) { return copyBuiltVst(name, folder); }
    juce::File copyVst3(const juce::String& name) { return copyBuiltVst3(name, temporary); }

    // Declared before settings, whose file lies in this folder: members are destroyed in reverse
    // order, so the folder outlasts the settings. A manager local to a test body is gone before
    // any of them.
    TemporaryFolder temporary;
    PluginHost host;
    juce::PropertiesFile settings{temporary.folder.getChildFile("settings.xml"), juce::PropertiesFile::Options()};
};

TEST_F(PlugInManagerTest, LayoutAndColumns)
{
    auto manager = makeManager();
    // The numbers follow from a 16 px margin, 140 x 28 buttons and 8 px gaps. From the right: 800
    // - 16 - 140 = 644, then 644 - 148 = 496 and 348. The buttons start at 600 - 16 - 28 = 556,
    // the 32 px label above them at 524, and the table fills 16 to 524, which is 508.
    ASSERT_EQ(manager->getBounds(), juce::Rectangle<int>(0, 0, 800, 600));
    EXPECT_EQ(manager->getCloseButton().getBounds(), juce::Rectangle<int>(16, 556, 140, 28));
    EXPECT_EQ(manager->getScanForChangesButton().getBounds(), juce::Rectangle<int>(348, 556, 140, 28));
    EXPECT_EQ(manager->getRescanAllButton().getBounds(), juce::Rectangle<int>(496, 556, 140, 28));
    EXPECT_EQ(manager->getFoldersButton().getBounds(), juce::Rectangle<int>(644, 556, 140, 28));
    EXPECT_EQ(manager->getStatusLabel().getBounds(), juce::Rectangle<int>(16, 524, 768, 32));
    EXPECT_EQ(manager->getTable().getBounds(), juce::Rectangle<int>(16, 16, 768, 508));
    EXPECT_EQ(manager->getStatusLabel().getText(), "");
    EXPECT_TRUE(manager->getTable().getModel() == manager.get());

    // Widths, and the limits a drag cannot pass.
    auto& header = manager->getTable().getHeader();
    // Column ids start at 1 because JUCE reserves 0 for no column; the index of a column is its id
    // minus 1.
    const struct
    {
        int id;
        const char* title;
        int width, minimum, maximum;
    } columns[] = {{1, "Name", 200, 100, 700},
                   {2, "Format", 60, 40, 200},
                   {3, "Category", 80, 80, 200},
                   {4, "Manufacturer", 160, 100, 300},
                   {5, "Description", 220, 100, 500}};
    ASSERT_EQ(header.getNumColumns(true), 5);
    for (const auto& column : columns)
    {
        EXPECT_EQ(header.getColumnIdOfIndex(column.id - 1, true), column.id);
        EXPECT_EQ(header.getColumnName(column.id), column.title);
        EXPECT_EQ(header.getColumnWidth(column.id), column.width) << column.title;
        // 5000 and 1 lie outside the limits of each column here, so the width read back is the
        // limit itself.
        header.setColumnWidth(column.id, 5000);
        EXPECT_EQ(header.getColumnWidth(column.id), column.maximum) << column.title;
        header.setColumnWidth(column.id, 1);
        EXPECT_EQ(header.getColumnWidth(column.id), column.minimum) << column.title;
    }
    juce::PopupMenu columnMenu;
    header.addMenuItems(columnMenu, 1);
    int columnItems = 0;
    // The menu may hold other entries too, so just the ids 1 to 5 are counted.
    for (juce::PopupMenu::MenuItemIterator item(columnMenu); item.next();)
        columnItems += item.getItem().itemID >= 1 && item.getItem().itemID <= 5 ? 1 : 0;
    EXPECT_EQ(columnItems, 5) << "every column is on the column menu";
    EXPECT_EQ(header.getSortColumnId(), 1);
    EXPECT_TRUE(header.isSortedForwards());

    // The layout for other sizes, down to nothing.
    manager->setSize(400, 100);
    EXPECT_EQ(manager->getFoldersButton().getBounds(), juce::Rectangle<int>(244, 56, 140, 28));
    EXPECT_EQ(manager->getStatusLabel().getBounds(), juce::Rectangle<int>(16, 24, 368, 32));
    EXPECT_EQ(manager->getTable().getBounds(), juce::Rectangle<int>(16, 16, 368, 8));
    // Between the margins 50 - 32 = 18 px remain. The buttons take them all and shrink from 28, so
    // the label and the table get nothing.
    manager->setSize(400, 50);
    EXPECT_EQ(manager->getCloseButton().getBounds(), juce::Rectangle<int>(16, 16, 140, 18));
    EXPECT_EQ(manager->getStatusLabel().getHeight(), 0);
    EXPECT_EQ(manager->getTable().getHeight(), 0);
    // Smaller than the two margins together: the sizes stop at 0 and do not turn negative.
    manager->setSize(10, 10);
    EXPECT_EQ(manager->getTable().getBounds(), juce::Rectangle<int>(16, 16, 0, 0));

    // Closing hides the component; the object itself still belongs to the test.
    ASSERT_TRUE(clickButton(manager->getCloseButton()));
    EXPECT_FALSE(manager->isVisible());
}

TEST_F(PlugInManagerTest, FollowsItsChildTable)
{
    // The manager and the description of its table are passed as functions, so the helper decides
    // when each is made.
    expectScreenFollowsTable({"PlugInManager", [this] { return makeManager(); },
                              [] { return ui::describeChildren(PlugInManager::childTable()); }},
                             {{640, 480}});
}

TEST_F(PlugInManagerTest, CellsShowKnownTypesThenRedBlacklistRows)
{
    // Added out of order on purpose: the rows below are expected in name order, which the manager
    // brings about through the message loop.
    host.known.addType(makeKnownType("Reverb", "VST3", "Fx|Reverb", "Kelm Audio", "Hall Reverb", "1.2.0"));
    host.known.addType(makeKnownType("Delay", "VST", "", "Kelm Audio", "Delay", "2.0"));
    host.known.addType(makeKnownType("Gate", "VST", "Dynamics", "", "", ""));
    host.known.addToBlacklist("/plugins/Broken.so");
    auto manager = makeManager();
    // Sorting arrives with a message, so the rows have no fixed order before this wait is over.
    ASSERT_TRUE(pumpMessagesUntil([&] { return namesOf(host.known) == "Delay|Gate|Reverb"; }));

    EXPECT_EQ(manager->getNumRows(), 4);
    EXPECT_EQ(manager->getTable().getNumRows(), 4);
    // An empty category shows as "-", but an empty manufacturer stays empty. The last cell joins
    // description and version, "Hall Reverb - 1.2.0"; Delay, whose description equals its name,
    // shows the version alone. Row 4 is one past the end and must give empty text.
    const struct
    {
        int row;
        const char* cells[5];
    } rows[] = {
        {0, {"Delay", "VST", "-", "Kelm Audio", "2.0"}},
        {1, {"Gate", "VST", "Dynamics", "", ""}},
        {2, {"Reverb", "VST3", "Fx|Reverb", "Kelm Audio", "Hall Reverb - 1.2.0"}},
        {3, {"/plugins/Broken.so", "", "", "", "Deactivated after failing to initialise correctly"}},
        {4, {"", "", "", "", ""}},
    };
    for (const auto& row : rows)
        for (int column = 1; column <= 5; ++column)
            EXPECT_EQ(manager->getCellText(row.row, column), row.cells[column - 1])
                << "row " << row.row << " column " << column;

    // Known types in white, blacklist rows in red; a selected row on the highlight colour.
    const struct
    {
        int row;
        juce::uint32 colour;
    } colours[] = {{0, 0xffffffff}, {3, 0xffff0000}};
    for (const auto& row : colours)
    {
        // Starts transparent, so each opaque pixel found afterwards was drawn by paintCell.
        juce::Image image(juce::Image::ARGB, 200, 20, true);
        {
            juce::Graphics g(image);
            manager->paintCell(g, row.row, 1, 200, 20, false);
        }
        int opaque = 0;
        // The smoothed edges of letters are partly transparent and may be off in colour, so just
        // fully opaque pixels are compared. Requiring more than 10 of them keeps a cell with no
        // text from passing.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 200; ++x)
                if (const auto pixel = image.getPixelAt(x, y); pixel.getAlpha() == 255)
                {
                    EXPECT_EQ(pixel, juce::Colour(row.colour)) << row.row;
                    ++opaque;
                }
        EXPECT_GT(opaque, 10) << row.row;
    }
    juce::Image background(juce::Image::ARGB, 10, 10, true);
    {
        juce::Graphics g(background);
        // An unselected row paints nothing, which lets the same image serve for the selected row
        // next.
        manager->paintRowBackground(g, 0, 10, 10, false);
        EXPECT_EQ(background.getPixelAt(5, 5), juce::Colour(0x00000000));
        manager->paintRowBackground(g, 0, 10, 10, true);
    }
    EXPECT_EQ(background.getPixelAt(5, 5), manager->findColour(juce::TextEditor::highlightColourId));
}

TEST_F(PlugInManagerTest, SortsByTheClickedColumnButNotByDescription)
{
    // The four sortable columns and the description lead to different orders, so sorting by a
    // wrong column shows. By description the order would be Alpha, Gamma, Beta, which the click on
    // column 5 must not produce.
    host.known.addType(makeKnownType("Beta", "VST3", "Delay", "Cyan", "Zeta"));
    host.known.addType(makeKnownType("Alpha", "VST", "Reverb", "Blue", "Alpha"));
    host.known.addType(makeKnownType("Gamma", "VST", "Chorus", "Azure", "Beta"));
    auto manager = makeManager();
    auto& header = manager->getTable().getHeader();
    ASSERT_TRUE(pumpMessagesUntil([&] { return namesOf(host.known) == "Alpha|Beta|Gamma"; })) << namesOf(host.known);

    // The clicks build on each other. The format click starts from Gamma, Alpha, Beta; the two VST
    // types still come out as Alpha, Gamma, so a tie does not keep the earlier order.
    const struct
    {
        int column;
        const char* expected;
    } clicks[] = {
        {3, "Gamma|Beta|Alpha"}, // category, forwards
        {3, "Alpha|Beta|Gamma"}, // again: backwards
        {4, "Gamma|Alpha|Beta"}, // manufacturer
        {5, "Gamma|Alpha|Beta"}, // description: no sorting, the header keeps manufacturer
        {2, "Alpha|Gamma|Beta"}, // format
        {1, "Alpha|Beta|Gamma"}, // name
    };
    for (const auto& click : clicks)
    {
        header.columnClicked(click.column, {});
        // The result is not checked here, because the comparison below reports a timeout with the
        // names. For column 5 the condition holds at once, and the extra 30 ms give an unwanted
        // sort time to show.
        pumpMessagesUntil([&] { return namesOf(host.known) == click.expected; }, 1000);
        pumpMessages(30);
        EXPECT_EQ(namesOf(host.known), click.expected) << "column " << click.column;
        EXPECT_EQ(manager->getCellText(0, 1), juce::StringArray::fromTokens(click.expected, "|", "")[0]);
        // The description click leaves the header on column 4, manufacturer.
        EXPECT_EQ(header.getSortColumnId(), click.column == 5 ? 4 : click.column);
    }

    // A type added later is sorted in as soon as the list reports the change.
    host.known.addType(makeKnownType("Delta", "VST", "", ""));
    ASSERT_TRUE(pumpMessagesUntil([&] { return namesOf(host.known) == "Alpha|Beta|Delta|Gamma"; }))
        << namesOf(host.known);
    EXPECT_EQ(manager->getTable().getNumRows(), 4);
}

TEST_F(PlugInManagerTest, DeleteRemovesExactlyTheSelectedKnownAndBlacklistRows)
{
    auto manager = makeManager();
    auto& table = manager->getTable();
    // An empty list: nothing to do.
    EXPECT_EQ(manager->getNumRows(), 0);
    // -1 stands for no row, as when nothing is selected.
    manager->deleteKeyPressed(-1);
    EXPECT_EQ(manager->getNumRows(), 0);

    for (const auto* name : {"A", "B", "C", "D", "E"})
        host.known.addType(makeKnownType(name, "VST", "", ""));
    for (const auto* file : {"/bad/1.so", "/bad/2.so", "/bad/3.so"})
        host.known.addToBlacklist(file);
    // Waits for the table as well as the list, since the rows selected next must already exist in
    // it. A to E are then rows 0 to 4 and the three files rows 5 to 7.
    ASSERT_TRUE(pumpMessagesUntil([&] { return namesOf(host.known) == "A|B|C|D|E" && table.getNumRows() == 8; }));

    // Rows 0, 2 and 4 are A, C and E; rows 5 and 7 are the first and third file. The last false
    // keeps the earlier rows selected. Removing by index without allowing for the shift would hit
    // the wrong neighbours.
    for (const int row : {0, 2, 4, 5, 7})
        table.selectRow(row, false, false);
    ASSERT_EQ(table.getNumSelectedRows(), 5);
    // The table's own Delete key handling reaches the model.
    ASSERT_TRUE(table.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    // Both lists have changed when the key press returns, while the table's row count follows with
    // a message.
    EXPECT_EQ(namesOf(host.known), "B|D");
    EXPECT_EQ(host.known.getBlacklistedFiles(), juce::StringArray("/bad/2.so"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return table.getNumRows() == 3; }));
    EXPECT_EQ(manager->getCellText(2, 1), "/bad/2.so");

    // A type found meanwhile goes to the front of the list before the table hears of it: the row the user
    // selected is still the one removed.
    table.selectRow(1);
    // No messages run between here and the deletion. The list now reads F, B, D, so its index 1 is
    // B, while row 1 on screen is still D. D has to go.
    host.known.addType(makeKnownType("F", "VST", "", ""));
    manager->deleteKeyPressed(1);
    EXPECT_EQ(namesOf(host.known), "F|B");
    // Once the change is delivered the list is sorted again: B, F, then the blacklisted file.
    ASSERT_TRUE(pumpMessagesUntil([&] { return manager->getCellText(1, 1) == "F"; }));
    EXPECT_EQ(table.getNumRows(), 3);
}

TEST_F(PlugInManagerTest, ScanReportsProgressAndNamesTheFailedFilesInTheirOrder)
{
    // Keeps the plug-in that hangs from using up the 30000 ms wait further down.
    const ScopedGlobalProperty limit(editing::GlobalProperty::maximumValidationTime, Variant(2.0));
    const auto crash = copyVst3("CrashVst3");
    const auto good = copyVst3("GoodVst3");
    const auto hang = copyVst3("HangVst3");
    const auto fail = copyVst3("FailVst3");
    // The folders are deliberately not in alphabetical order: Crash, Good, Hang, Fail. Hang before
    // Fail in the message then shows that the scan order is kept. This must be set before the
    // manager is built.
    settings.setValue(PlugInManager::getSearchPathKey("VST3"),
                      searchPathOf({crash.getParentDirectory(), good.getParentDirectory(), hang.getParentDirectory(),
                                    fail.getParentDirectory()})
                          .toString());

    auto manager = makeManager();
    ASSERT_TRUE(manager->getScanForChangesButton().isEnabled());
    ManagerObserver observer(*manager);
    manager->getScanner().addListener(&observer);

    ScriptedModals modals;
    // Registered before the click, so that the answer is ready whenever the box opens while
    // messages are pumped.
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.icon, juce::MessageBoxIconType::InfoIcon);
            EXPECT_EQ(request.title, "Scan complete");
            EXPECT_EQ(request.message, "Note that the following files appeared to be plugin files, but failed to "
                                       "load correctly:\n\nCrashVst3.vst3, HangVst3.vst3, FailVst3.vst3");
            EXPECT_EQ(request.buttons, juce::StringArray("OK"));
            return 0;
        });
    ASSERT_TRUE(clickButton(manager->getScanForChangesButton()));
    ASSERT_TRUE(pumpMessagesUntil([&] { return observer.finished == 1; }, 30000));
    // The box is awaited separately, as it need not have been answered by the time the observer
    // hears of the end.
    ASSERT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));

    // One start, four files and one finish.
    ASSERT_EQ(observer.events.size(), 6);
    EXPECT_EQ(observer.events[0], "started [Starting scan...] disabled");
    const juce::File* scanned[] = {&crash, &good, &hang, &fail};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(observer.events[i + 1], "scanning [Scanning " + scanned[i]->getFullPathName() + "] disabled");
    // The status is cleared and the buttons are back on before later listeners hear of the end.
    EXPECT_EQ(observer.events[5], "finished [] enabled");
    // One known type and three blacklisted files. The known type comes first, so row 1 is the
    // first failure.
    EXPECT_EQ(manager->getNumRows(), 4);
    EXPECT_EQ(manager->getCellText(0, 1), "GoodVst3");
    EXPECT_EQ(manager->getCellText(1, 1), crash.getFullPathName());
    EXPECT_EQ(manager->getCellText(3, 5), "Deactivated after failing to initialise correctly");

    // "Rescan all" validates the known type again and leaves the blacklist alone; no failure, no box.
    const auto blacklist = host.known.getBlacklistedFiles();
    // Only the events are cleared; the observer stays registered for the second scan.
    observer.events.clear();
    ASSERT_TRUE(clickButton(manager->getRescanAllButton()));
    ASSERT_TRUE(pumpMessagesUntil([&] { return observer.finished == 2; }, 30000));
    // Gives an unexpected box time to appear, as no further answer is scripted.
    pumpMessages(100);
    // The three failed files are still in the search folders, but their place on the blacklist
    // keeps them from being scanned.
    EXPECT_EQ(observer.events.joinIntoString("\n"), "started [Starting scan...] disabled\nscanning [Scanning " +
                                                        good.getFullPathName() + "] disabled\nfinished [] enabled");
    EXPECT_EQ(host.known.getBlacklistedFiles(), blacklist);
    EXPECT_EQ(host.known.getNumTypes(), 1);
}

TEST_F(PlugInManagerTest, WithoutItsValidatorTheScanButtonsStayDisabled)
{
    ScriptedModals modals;
    // Expected before the manager is made, since making it is what brings up the error.
    expectErrorBox(modals, "Unable to find the PlugInValidation executable file. Please reinstall the application");
    const auto vstFolder = temporary.sub("vst");
    const auto goodVst = copyVst("GoodVst", vstFolder);

    // Nothing is created under this name, so the manager finds no executable there.
    auto manager = makeManager(temporary.folder.getChildFile("PlugInValidation"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));
    EXPECT_FALSE(manager->getScanForChangesButton().isEnabled());
    EXPECT_FALSE(manager->getRescanAllButton().isEnabled());

    // A drop still runs as a scan, which ends at once without a validator; the buttons stay off.
    manager->filesDropped(juce::StringArray(goodVst.getFullPathName()), 10, 10);
    // Long enough for a late message to switch the buttons back on, were there one.
    pumpMessages(50);
    EXPECT_FALSE(manager->getScanForChangesButton().isEnabled());
    EXPECT_FALSE(manager->getRescanAllButton().isEnabled());
    EXPECT_EQ(host.known.getNumTypes(), 0);
    // Editing the folders needs no validator.
    EXPECT_TRUE(manager->getFoldersButton().isEnabled());
}

TEST_F(PlugInManagerTest, DroppedFilesAreValidatedOutsideTheProcess)
{
    const auto vstFolder = temporary.sub("vst");
    const auto goodVst = copyVst("GoodVst", vstFolder);
    const auto crash = copyVst3("CrashVst3");
    const auto good3 = copyVst3("GoodVst3");
    const auto notAPlugin = temporary.folder.getChildFile("notes.txt");
    ASSERT_TRUE(notAPlugin.replaceWithText("not a plug-in"));
    const auto alreadyBlacklisted = copyVst3("FailVst3");
    // On the blacklist before the drop, so it must be skipped, not validated a second time.
    host.known.addToBlacklist(alreadyBlacklisted.getFullPathName());

    auto manager = makeManager();
    // Even a text file is accepted while dragging; it is sorted out after the drop.
    EXPECT_TRUE(manager->isInterestedInFileDrag(juce::StringArray(notAPlugin.getFullPathName())));
    RecordingScanListener scans;
    manager->getScanner().addListener(&scans);

    ScriptedModals modals;
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, "Scan complete");
            EXPECT_TRUE(request.message.endsWith(":\n\nCrashVst3.vst3")) << request.message;
            return 0;
        });
    const auto pid = ::getpid();
    juce::StringArray dropped;
    for (const auto& file : {goodVst, notAPlugin, crash, alreadyBlacklisted})
        dropped.add(file.getFullPathName());
    manager->filesDropped(dropped, 100, 100);
    // Checked with no messages pumped: the scan has begun by the time filesDropped returns.
    EXPECT_FALSE(manager->getScanForChangesButton().isEnabled());
    // Dropped while the scan runs: ignored.
    manager->filesDropped(juce::StringArray(good3.getFullPathName()), 100, 100);
    ASSERT_TRUE(pumpMessagesUntil([&] { return scans.finished.size() == 1u; }, 30000));
    ASSERT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));

    // CrashVst3 has been loaded by now, and the test still runs in the process it began in.
    EXPECT_EQ(::getpid(), pid);
    // Two of the four dropped files are validated: the text file is no plug-in and FailVst3 was
    // blacklisted already. GoodVst3, dropped during the scan, is missing too.
    EXPECT_EQ(scans.scanned, stringsOf({goodVst.getFullPathName(), crash.getFullPathName()}));
    ASSERT_EQ(host.known.getNumTypes(), 1);
    EXPECT_EQ(host.known.getTypes()[0].fileOrIdentifier, goodVst.getFullPathName());
    // A new failure is added behind the entries already there.
    EXPECT_EQ(host.known.getBlacklistedFiles(),
              stringsOf({alreadyBlacklisted.getFullPathName(), crash.getFullPathName()}));
    EXPECT_TRUE(manager->getScanForChangesButton().isEnabled());

    // Dropped again, the known, unchanged file is not validated again: the scan ends inside the call.
    manager->filesDropped(juce::StringArray(goodVst.getFullPathName()), 100, 100);
    // Read without pumping messages. A second finish with the scanned count still at 2 shows that
    // no validation was started.
    EXPECT_EQ(scans.finished.size(), 2u);
    EXPECT_EQ(scans.scanned.size(), 2);
    EXPECT_TRUE(manager->getScanForChangesButton().isEnabled());
}

TEST_F(PlugInManagerTest, SearchPathsComeFromTheSettingsAndGoBackOnDeletion)
{
    // Formats of the test's own, to compare the manager's defaults with what JUCE gives on this
    // machine.
    juce::VSTPluginFormat vst;
    juce::VST3PluginFormat vst3;
    const auto vstKey = PlugInManager::getSearchPathKey("VST");
    const auto vst3Key = PlugInManager::getSearchPathKey("VST3");
    EXPECT_EQ(vstKey, "lastPluginScanPath64_VST");
    EXPECT_EQ(vst3Key, "lastPluginScanPath64_VST3");

    // Missing keys: each format's defaults, saved on deletion.
    settings.removeValue(vstKey);
    settings.removeValue(vst3Key);
    {
        // The inner scope ends the manager's life, because the paths are written back by its
        // destruction.
        auto manager = makeManager();
        EXPECT_EQ(manager->getScanner().getVstSearchPath().toString(), vst.getDefaultLocationsToSearch().toString());
    }
    EXPECT_EQ(settings.getValue(vstKey), vst.getDefaultLocationsToSearch().toString());
    EXPECT_EQ(settings.getValue(vst3Key), vst3.getDefaultLocationsToSearch().toString());
    EXPECT_TRUE(settings.getValue(vst3Key).contains("/usr/lib/vst3"));

    // A folder holding ";" travels quoted through the settings and the folder editor.
    settings.setValue(vstKey, "\"/plug;ins\";/opt/vst");
    settings.setValue(vst3Key, "/opt/vst3");
    auto manager = makeManager();
    // The quotes belong to the text form; the file itself has none.
    EXPECT_EQ(manager->getScanner().getVstSearchPath()[0], juce::File("/plug;ins"));
    EXPECT_EQ(manager->getScanner().getSearchPath(PluginHost::vst3Index).toString(), "/opt/vst3");
    EXPECT_EQ(manager->getPathListEditor(), nullptr);

    ASSERT_TRUE(clickButton(manager->getFoldersButton()));
    auto* editor = manager->getPathListEditor();
    ASSERT_NE(editor, nullptr);
    // The editor works on the text form, so here the quotes are back.
    EXPECT_EQ(editor->getPaths(), stringsOf({"\"/plug;ins\"", "/opt/vst"}));
    auto windows = windowsTitled("VST Directories");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->isParentOf(editor));
    EXPECT_TRUE(editor->isShowing());

    // A second click replaces the editor and its window.
    ASSERT_TRUE(clickButton(manager->getFoldersButton()));
    ASSERT_NE(manager->getPathListEditor(), nullptr);
    // Fetched again, because the earlier pointer refers to the editor that was replaced.
    editor = manager->getPathListEditor();
    windows = windowsTitled("VST Directories");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->isParentOf(editor));

    // OK sets the scanner's VST path; the window closes, the editor stays with the manager.
    editor->getListBox().selectRow(1);
    ASSERT_TRUE(clickButton(editor->getMoveUpButton()));
    ASSERT_TRUE(clickButton(editor->getOkButton()));
    EXPECT_EQ(manager->getScanner().getVstSearchPath().toString(), "/opt/vst;\"/plug;ins\"");
    EXPECT_TRUE(windowsTitled("VST Directories").empty());
    // The same pointer as before OK, so the editor has outlived its window.
    EXPECT_EQ(manager->getPathListEditor(), editor);

    // Destroyed early so that the saved values can be read.
    manager.reset();
    EXPECT_EQ(settings.getValue(vstKey), "/opt/vst;\"/plug;ins\"");
    // Editing the VST folders leaves the VST3 path as it was.
    EXPECT_EQ(settings.getValue(vst3Key), "/opt/vst3");
}

TEST_F(PlugInManagerTest, AnEmptyVstPathOpensAnEmptyEditorAndAManagerWithoutSettingsSavesNothing)
{
    // Built directly, as makeManager would hand over the fixture's settings.
    PlugInManager manager(host.formats, host.known, nullptr, false, validationExecutable);
    // Set by hand, so that the editor does not depend on which folders this machine has.
    manager.getScanner().setVstSearchPath({});
    ASSERT_TRUE(clickButton(manager.getFoldersButton()));
    ASSERT_NE(manager.getPathListEditor(), nullptr);
    EXPECT_EQ(manager.getPathListEditor()->getNumRows(), 0);
    // Cancel closes the window just as OK does.
    ASSERT_TRUE(clickButton(manager.getPathListEditor()->getCancelButton()));
    EXPECT_TRUE(windowsTitled("VST Directories").empty());
}
} // namespace
} // namespace kelm::test::pluginmanagertest
