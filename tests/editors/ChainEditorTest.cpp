/*
 * Tests the chain editor as a user meets it: layout, add menu, dragging, bypass, editor windows
 * and chain files. The fixture holds one chain per test, and most tests fill it, make an editor on
 * it and then send mouse events or click buttons. Menus, message boxes and file dialogs are
 * answered by scripted replies, which are queued before the action that asks for them, and the
 * message loop is pumped until posted work has run. Tables of cases drive the layout, menu
 * variant, member limit and damaged file tests. The last test edits the chain while another thread
 * renders it.
 */
#include "editors/ChainEditor.h"

#include "core/Guid.h"
#include "core/MemoryStream.h"
#include "core/TranslationHook.h"
#include "editing/GlobalEditingSettings.h"
#include "processors/JuceProcessorWrapper.h"
#include "processors/ProcessorCatalogue.h"
#include "processors/ProcessorEditorRegistry.h"
#include "processors/ProcessorUI.h"
#include "processors/VolumeProcessor.h"
#include "tests/support/ProcessorCatalogueTable.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/ScopedFileSizeLimit.h"
#include "tests/support/TestProcessors.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test::chaineditortest
{
namespace
{
using audio::BaseAudioProcessor;
using audio::CompositeAudioProcessor;

/** A plug-in host as the application has one; each lives for the whole run, since the catalogue keeps one factory
    per host address. */
struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
};

// One host shared by the tests that need only the registered processors. It is built on first use
// and keeps its state between tests, so tests that add plug-ins or registrations use a host of
// their own.
Host& plainHost()
{
    static Host host;
    return host;
}

/** Stands in for a catalogue processor whose family has not landed: its id and name, an editor of its own. */
class StandIn : public TestProcessor
{
public:
    StandIn(Guid processorId, std::string processorName) : TestProcessor(std::move(processorName)), id(processorId) {}
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    Guid getProcessorId() const override { return id; }
    bool hasEditor() const override { return true; }
    // Defined further down, because it creates a StubEditor and that class comes after this one.
    audio::ProcessorUI* createEditor() override;

private:
    Guid id;
};

// A minimal processor editor of 240 by 120 pixels. The size is set in the constructor, so a window
// can take it from the component without any further call, and there are no controls to update.
class StubEditor : public audio::ProcessorUI
{
public:
    explicit StubEditor(BaseAudioProcessor& processor) : ProcessorUI(processor) { setSize(240, 120); }
    void updateControls() override {}
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
};

audio::ProcessorUI* StandIn::createEditor()
{
    return new StubEditor(*this);
}

/** Every catalogue id registered, the ones not landed yet as stand-ins: the add menu's full table. */
Host& standInHost()
{
    static Host host;
    // The host outlives the single call, so this flag keeps a second call from walking the
    // catalogue and registering again.
    static bool registered = false;
    if (!registered)
    {
        auto& factory = audio::makeProcessorFactory(host.formats, host.known);
        for (const auto& row : processorCatalogue)
        {
            const Guid id = Guid::fromString(row.id);
            const std::string name = row.name;
            if (!factory.isRegistered(id))
                factory.registerProcessor(id, [id, name] { return std::make_shared<StandIn>(id, name); });
        }
        registered = true;
    }
    return host;
}

/** Runs the message loop until every scripted answer was taken and the posted calls after it ran. */
void pumpUntilAnswered(ScriptedModals& modals)
{
    EXPECT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));
    pumpMessages(20);
}

// Builds a left-button event unless other modifiers are given. The last argument marks the event
// as dragged when p differs from the press position, so a press or a click passes the same point
// for both.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p, juce::Point<float> down,
                         juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier))
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time(), down, juce::Time(), 1, p != down);
}

/** A press at from, a drag through to and a release there, as the user does with the left button. */
void dragRow(ChainEditor& editor, juce::Point<float> from, juce::Point<float> to)
{
    editor.mouseDown(mouseAt(editor, from, from));
    // An intermediate event halfway down, so the editor sees a movement and not a jump: from y 17
    // to y 101 it passes y 59. Each event carries the press point as its origin.
    editor.mouseDrag(mouseAt(editor, {from.x, (from.y + to.y) / 2.0f}, from));
    editor.mouseDrag(mouseAt(editor, to, from));
    editor.mouseUp(mouseAt(editor, to, from));
}

/** Clicks a button that the click itself deletes (insert and remove buttons: the rows are rebuilt), which
    clickButton cannot watch. */
void clickRowButton(juce::Button& button)
{
    // triggerClick only posts the click, so the pump has to follow before the click takes effect.
    // The reference must not be used after the pump, since the rebuilt rows have replaced the
    // button.
    button.triggerClick();
    pumpMessages(20);
}

// Press and release at one point with no drag in between. The release is what opens a member's
// editor when the point lies on its name.
void click(ChainEditor& editor, juce::Point<float> at)
{
    editor.mouseDown(mouseAt(editor, at, at));
    editor.mouseUp(mouseAt(editor, at, at));
}

// The vertical middle of a row in an unscrolled list: row 0 gives y 17 and row 2 gives 3 + 56 + 14
// = 73. Passing the number of rows as the row gives a point below the last one, which the drag
// tests use as a drop position.
juce::Point<float> rowPoint(int row, float x)
{
    return {x, 3.0f + ChainEditor::rowHeight * static_cast<float>(row) + 14.0f};
}

// Names in chain order, taken as a copy so that a test can compare the order after an edit. Only
// the top level is walked; a nested chain counts as one entry.
std::vector<std::string> memberNames(CompositeAudioProcessor& chain)
{
    std::vector<std::string> names;
    for (const auto& member : chain.getProcessors())
        names.push_back(member->getName());
    return names;
}

std::vector<char> fileBytes(const juce::File& file)
{
    // Reads raw bytes through stream buffer iterators, which skip no white space. A file that
    // cannot be opened gives an empty vector, so the tests first check that the file was written.
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/** Appends chains nested chains of processorsEach gains each: the member limit counts each nested chain and each
    processor inside it. */
void addNestedChains(CompositeAudioProcessor& chain, int chains, int processorsEach)
{
    for (int c = 0; c < chains; ++c)
    {
        // The nested chain is filled before it is inserted, so the outer chain receives it
        // complete. With 4 chains of 15 gains the total is 4 * (1 + 15) = 64 members, while the
        // outer chain shows only 4 rows.
        auto nested = std::make_shared<CompositeAudioProcessor>();
        for (int i = 0; i < processorsEach; ++i)
            nested->insertProcessor(-1, std::make_shared<GainProcessor>());
        chain.insertProcessor(-1, nested);
    }
}

/** The message box as the application shows a notice: the look-and-feel's alert window for the request. */
std::unique_ptr<juce::AlertWindow> makeAlertWindow(const ui::MessageBoxRequest& request)
{
    // createAlertWindow takes three button texts whatever the count, so missing ones are passed as
    // empty strings. A notice with only "OK" passes "OK", two empty texts and a count of 1.
    const auto button = [&](int i) { return i < request.buttons.size() ? request.buttons[i] : juce::String(); };
    return std::unique_ptr<juce::AlertWindow>(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        request.title, request.message, button(0), button(1), button(2), request.icon, request.buttons.size(),
        nullptr));
}

/** The menu as lines: "Submenu/Item=id", "Submenu/-" for a separator, "#Header" for a section header. */
void describeMenu(const juce::PopupMenu& menu, const juce::String& path, std::vector<std::string>& lines)
{
    // The iterator stays on one level, so submenus are entered by recursion, which is how the path
    // grows: item Limit with id 4101 in submenu Tools becomes "Tools/Limit=4101". Headers and
    // separators are tested first because they carry no id worth listing.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            lines.push_back(("#" + item.text).toStdString());
        else if (item.isSeparator)
            lines.push_back((path + "-").toStdString());
        else if (item.subMenu != nullptr)
            describeMenu(*item.subMenu, path + item.text + "/", lines);
        else
            lines.push_back((path + item.text + "=" + juce::String(item.itemID)).toStdString());
    }
}

std::vector<std::string> describeMenu(const juce::PopupMenu& menu)
{
    std::vector<std::string> lines;
    describeMenu(menu, {}, lines);
    return lines;
}

class ChainEditorTest : public testing::Test
{
protected:
    // Gives the real Volume processor a stub editor, so tests can open a window for a catalogue
    // processor. The registration is global. The derived parameterised fixtures inherit this pair,
    // so each suite registers for itself and the teardown clears the entry with an empty function.
    static void SetUpTestSuite()
    {
        audio::registerProcessorEditor(audio::VolumeProcessor::classId(),
                                       [](BaseAudioProcessor& processor) { return new StubEditor(processor); });
    }
    static void TearDownTestSuite() { audio::registerProcessorEditor(audio::VolumeProcessor::classId(), {}); }

    // The remembered folder is a global property. Without this reset, a test that saved a file
    // would change the initial folder that a later test's file dialog reports.
    void SetUp() override { editing::getGlobalProperties().setValue<std::string>(folderProperty, ""); }

    // Each editor made here works on the fixture's chain, so rows exist for the members inserted
    // beforehand. At the default height of 300, nine rows and the add button's line take 10 * 28 =
    // 280 pixels and still fit without scrolling.
    std::unique_ptr<ChainEditor> makeEditor(Host& host, int variant = 4, int width = 336, int height = 300)
    {
        auto editor = std::make_unique<ChainEditor>(host.formats, host.known, chain, variant);
        editor->setSize(width, height);
        return editor;
    }

    /** Appends a processor of the catalogue by its id. */
    std::shared_ptr<BaseAudioProcessor> append(Host& host, const char* id)
    {
        auto member = audio::makeProcessorFactory(host.formats, host.known).createProcessor(Guid::fromString(id));
        // Goes straight to the chain and not through an editor, so an editor that already exists
        // needs rebuildRows afterwards. The chain and the returned pointer share the same
        // processor, which lets a test set parameters on it later.
        chain->insertProcessor(-1, member);
        return member;
    }

    static constexpr int folderProperty = editing::GlobalProperty::processorChainFolder;
    static constexpr const char* volumeId = "{3F655837-8858-43C3-A465-C1218B886B5D}";
    static constexpr const char* normalizeId = "{1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}";
    static constexpr const char* removeOffsetId = "{4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}";
    std::shared_ptr<CompositeAudioProcessor> chain = std::make_shared<CompositeAudioProcessor>();
    // This only picks an unused name in the temporary folder. Tests that write files create the
    // directory themselves first.
    juce::File folder = juce::File::createTempFile("chains");

    // Runs after a failed assertion too, so no files are left behind.
    void TearDown() override { folder.deleteRecursively(); }
};

// One editor size and row count with the positions expected for it. Rectangles are in the editor's
// own coordinates, so a scrolled or very narrow editor has negative ones.
struct LayoutCase
{
    int width;
    int height;
    int rows;
    // Where the scroll bar is moved before the check; 0 leaves it where the editor put it.
    int scrollStart;
    bool scrolling;
    /** Row 0's bounds, its bypass, remove and insert buttons, and the add button; empty where there is no row. */
    juce::Rectangle<int> row0, bypass0, remove0, insert0, add;
};

class ChainEditorLayoutTest : public ChainEditorTest, public testing::WithParamInterface<LayoutCase>
{
};

TEST_P(ChainEditorLayoutTest, RowsAndButtonsStandWhereTheTableSays)
{
    const auto& c = GetParam();
    for (int i = 0; i < c.rows; ++i)
        chain->insertProcessor(-1, std::make_shared<GainProcessor>());
    auto editor = makeEditor(plainHost(), 4, c.width, c.height);
    // The synchronous notification makes the rows move within this call, so the bounds read below
    // are already the scrolled ones.
    if (c.scrollStart > 0)
        editor->getScrollBar().setCurrentRangeStart(c.scrollStart, juce::sendNotificationSync);

    EXPECT_EQ(editor->getScrollBar().isVisible(), c.scrolling);
    if (c.scrolling)
    {
        EXPECT_EQ(editor->getScrollBar().getBounds(), juce::Rectangle<int>(c.width - 20, 0, 20, c.height));
    }
    EXPECT_EQ(editor->getAddButton().getBounds(), c.add);
    ASSERT_EQ(editor->getRows().size(), static_cast<size_t>(c.rows));
    for (const auto& row : editor->getRows())
    {
        // Checked for each row and not just the first, because a row's width shrinks with the
        // editor and must stop at zero.
        EXPECT_GE(row.bounds.getWidth(), 0);
        EXPECT_GE(row.bounds.getHeight(), 0);
    }
    // The cases without rows end here, since front() needs at least one row.
    if (c.rows == 0)
        return;
    const auto& row = editor->getRows().front();
    EXPECT_EQ(row.bounds, c.row0);
    EXPECT_EQ(row.bypassButton->getBounds(), c.bypass0);
    EXPECT_EQ(row.removeButton->getBounds(), c.remove0);
    EXPECT_EQ(row.insertButton->getBounds(), c.insert0);
    if (c.rows > 1)
    {
        // The row spacing is 28 pixels while a row is 26 high, which leaves a gap of 2 between
        // neighbours.
        EXPECT_EQ(editor->getRows()[1].bounds, c.row0 + juce::Point<int>(0, 28));
    }
}

// The buttons hang on the right edge of the row: insert starts 29 pixels left of it and remove 50.
// At width 336 the row ends at 3 + 330 = 333, giving 304 and 283. At width 4 the row width is held
// at 0, so the edge is 3 and the results are -26 and -47. The add button takes the place of the
// next row's insert button: with 2 rows, y = 6 + 2 * 28 = 62.
INSTANTIATE_TEST_SUITE_P(Sizes, ChainEditorLayoutTest,
                         testing::Values(LayoutCase{336, 300, 0, 0, false, {}, {}, {}, {}, {304, 6, 21, 21}},
                                         LayoutCase{6, 300, 0, 0, false, {}, {}, {}, {}, {-26, 6, 21, 21}},
                                         LayoutCase{336,
                                                    300,
                                                    2,
                                                    0,
                                                    false,
                                                    {3, 4, 330, 26},
                                                    {20, 6, 21, 21},
                                                    {283, 6, 21, 21},
                                                    {304, 6, 21, 21},
                                                    {304, 62, 21, 21}},
                                         // More rows than fit: the scroll bar at the right, everything 20 pixels left.
                                         LayoutCase{336,
                                                    100,
                                                    5,
                                                    0,
                                                    true,
                                                    {3, 4, 310, 26},
                                                    {20, 6, 21, 21},
                                                    {263, 6, 21, 21},
                                                    {284, 6, 21, 21},
                                                    {284, 146, 21, 21}},
                                         // Scrolled by 30: the rows move up by as much.
                                         LayoutCase{336,
                                                    100,
                                                    5,
                                                    30,
                                                    true,
                                                    {3, -26, 310, 26},
                                                    {20, -24, 21, 21},
                                                    {263, -24, 21, 21},
                                                    {284, -24, 21, 21},
                                                    {284, 116, 21, 21}},
                                         // Narrower than the margins: no negative sizes.
                                         LayoutCase{4,
                                                    300,
                                                    1,
                                                    0,
                                                    false,
                                                    {3, 4, 0, 26},
                                                    {20, 6, 21, 21},
                                                    {-47, 6, 21, 21},
                                                    {-26, 6, 21, 21},
                                                    {-26, 34, 21, 21}}));

TEST_F(ChainEditorTest, FixedChildrenFollowTheTable)
{
    // The chain is empty here, so no row buttons join the fixed children that the table describes.
    // Each comparison gets a fresh editor from the first function, and two sizes show whether the
    // positions follow the editor's bounds.
    expectScreenFollowsTable({"chain editor",
                              [this] { return std::unique_ptr<juce::Component>(makeEditor(plainHost())); },
                              [] { return ui::describeChildren(ChainEditor::getChildTable()); }},
                             {{200, 100}, {400, 500}});
}

TEST_F(ChainEditorTest, ButtonsCarryTheirGlyphsTooltipsAndStyle)
{
    chain->insertProcessor(-1, std::make_shared<GainProcessor>());
    chain->setBypassed(0, true);
    auto editor = makeEditor(plainHost());
    const auto& row = editor->getRows().front();
    struct Expected
    {
        ui::IconButton* button;
        juce::juce_wchar glyph;
        const char* tooltip;
        juce::uint32 offColour;
    };
    // The four buttons differ in glyph and tooltip, but only remove has an off colour of its own.
    // Keeping them in one table holds the shared style checks in one place.
    for (const auto& e : {Expected{&editor->getAddButton(), 0xf067, "Add new processor", 0xffc3c6cc},
                          Expected{row.insertButton.get(), 0xf067, "Add new processor", 0xffc3c6cc},
                          Expected{row.removeButton.get(), 0xf00d, "Remove this processor", 0xffcf4040},
                          Expected{row.bypassButton.get(), 0xf011, "Bypass this processor", 0xffc3c6cc}})
    {
        EXPECT_EQ(e.button->getLabelText(), juce::String::charToString(e.glyph));
        EXPECT_EQ(e.button->getTooltip(), e.tooltip);
        EXPECT_EQ(e.button->getFlags(), ui::IconButton::NoBackground);
        EXPECT_EQ(e.button->findColour(juce::TextButton::textColourOnId), juce::Colour(0xffeeac18));
        EXPECT_EQ(e.button->findColour(juce::TextButton::textColourOffId), juce::Colour(e.offColour));
    }
    // The toggle shows the active state, so a bypassed member has its button off.
    EXPECT_FALSE(row.bypassButton->getToggleState());
    const juce::uint32 colours[] = {0xff16161c, 0xff4c4c4c, 0xff454954, 0xffffffff, 0xffeeac18};
    // The five colour ids follow one another from backgroundColourId, so the order of this array
    // has to match the order of the ids. The index is printed on failure to tell which one
    // differs.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(editor->findColour(ChainEditor::backgroundColourId + i), juce::Colour(colours[i])) << i;
}

TEST_F(ChainEditorTest, InnerShadowsOnlyUnderAThemeWithAShadow)
{
    auto editor = makeEditor(plainHost(), 4, 200, 200);
    // Renders the editor anew for each pixel, so every call shows the look-and-feel set at that
    // moment. At scale 1.0 image pixels and component coordinates are the same.
    const auto pixelAt = [&](int x, int y)
    { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f).getPixelAt(x, y); };
    const juce::Colour background(0xff16161c);
    // The test main's dark theme has a shadow: the top and left edges are darker than the background.
    EXPECT_LT(pixelAt(2, 100).getBrightness(), background.getBrightness());
    EXPECT_LT(pixelAt(100, 2).getBrightness(), background.getBrightness());
    EXPECT_EQ(pixelAt(100, 100), background);

    juce::LookAndFeel_V4 plain;
    editor->setLookAndFeel(&plain);
    EXPECT_EQ(pixelAt(2, 100), background);
    EXPECT_EQ(pixelAt(100, 2), background);
    // The local look-and-feel is destroyed before the editor, so it has to be detached here; the
    // editor would otherwise be left pointing at it.
    editor->setLookAndFeel(nullptr);
}

TEST_F(ChainEditorTest, TheWizardsMenuOffersWhatHasLandedAndThePlugIns)
{
    Host host;
    juce::PluginDescription plain;
    plain.name = plain.descriptiveName = "Zeta";
    plain.pluginFormatName = "VST3";
    plain.manufacturerName = "Acme";
    plain.fileOrIdentifier = "/plugins/zeta.vst3";
    plain.uniqueId = 11;
    // Copied from the first description and then given a file and a unique id of its own, so the
    // known list keeps it as a separate plug-in. The shared manufacturer puts both into one
    // submenu.
    auto alpha = plain;
    alpha.name = alpha.descriptiveName = "Alpha";
    alpha.fileOrIdentifier = "/plugins/alpha.vst3";
    alpha.uniqueId = 12;
    auto anonymous = plain;
    anonymous.name = anonymous.descriptiveName = "Nameless";
    anonymous.pluginFormatName = "VST";
    // With no manufacturer to group by, this plug-in is expected in the submenu "Other".
    anonymous.manufacturerName = "";
    anonymous.fileOrIdentifier = "/plugins/nameless.so";
    anonymous.uniqueId = 13;
    host.known.addType(plain);
    host.known.addType(alpha);
    host.known.addType(anonymous);

    ChainEditor editor(host.formats, host.known, chain, 4);
    // Built-in processors take the ids from 4096 on, each by its index in the factory.
    const int volume =
        4096 + audio::makeProcessorFactory(host.formats, host.known).getIndexOf(Guid::fromString(volumeId));
    // Ids by position in the known list itself, whatever order the tree shows them in.
    const auto idOf = [&](const juce::String& name)
    {
        const auto types = host.known.getTypes();
        for (int i = 0; i < types.size(); ++i)
            if (types[i].name == name)
                return std::to_string(8192 + i);
        // A name that is missing from the list gives an id text that no menu line contains, so the
        // comparison fails with a readable line.
        return std::string("none");
    };
    // Of the variant's table only Volume is registered, so the Tools and Effects submenus and
    // their separators are gone altogether. The plug-ins were added as Zeta, Alpha, Nameless but
    // appear grouped by manufacturer and sorted by name within Acme, while their ids still follow
    // the known list.
    const std::vector<std::string> expected{"#Internal Processors",
                                            "Volume/Volume=" + std::to_string(volume),
                                            "#Plug-ins",
                                            "Other/Nameless (VST)=" + idOf("Nameless"),
                                            "Acme/Alpha (VST3)=" + idOf("Alpha"),
                                            "Acme/Zeta (VST3)=" + idOf("Zeta")};
    EXPECT_EQ(describeMenu(editor.createAddMenu()), expected);
}

struct VariantCase
{
    int variant;
    // The lines expected between the two section headers, in menu order and with separators.
    std::vector<std::string> items;
};

class ChainEditorMenuTest : public ChainEditorTest, public testing::WithParamInterface<VariantCase>
{
};

TEST_P(ChainEditorMenuTest, EveryVariantOffersItsTable)
{
    // Ids as the full catalogue of 34 registrations numbers them.
    auto editor = makeEditor(standInHost(), GetParam().variant);
    std::vector<std::string> expected{"#Internal Processors"};
    expected.insert(expected.end(), GetParam().items.begin(), GetParam().items.end());
    // The plug-in header is expected even though this host knows no plug-ins.
    expected.push_back("#Plug-ins");
    EXPECT_EQ(describeMenu(editor->createAddMenu()), expected);
}

// The shortest table. Each id is 4096 plus the registration index, so 4096 is index 0, and the
// highest one used in these lists, 4129, is index 33, the last of the 34. A change in registration
// order therefore changes these numbers.
const std::vector<std::string> lightReducedItems{
    "Tools/Dynamics=4115",     "Tools/Limit=4101",      "Tools/Dither=4127",  "Tools/-",
    "Tools/Phono Filter=4121", "Tools/Balancia=4124",   "Volume/Volume=4102", "Volume/Channel Mixer=4125",
    "Effects/Reverb=4123",     "Effects/Convolve=4096", "Effects/Echo=4105",  "Effects/Plurion=4104"};

// Builds the long tables. The light form leaves out the multiband entry and offers Balancia,
// Reverb and Calmira under the same names but with other ids, such as 4124 in place of 4106 for
// Balancia. The extended form adds three entries and a separator of their own before the last
// item.
std::vector<std::string> fullItems(bool light, bool extended)
{
    std::vector<std::string> items{"Tools/Dynamics=4115"};
    if (!light)
        items.push_back("Tools/Multiband Dynamics=4108");
    items.insert(items.end(), {"Tools/Limit=4101",
                               "Tools/Dither=4127",
                               "Tools/-",
                               "Tools/Phono Filter=4121",
                               light ? "Tools/Balancia=4124" : "Tools/Balancia=4106",
                               "Tools/Remove DC Offset=4103",
                               "Volume/Normalize=4099",
                               "Volume/Volume=4102",
                               "Volume/Channel Mixer=4125",
                               "Volume/-",
                               "Volume/Fade=4110",
                               light ? "Effects/Reverb=4123" : "Effects/Reverb=4129",
                               "Effects/Convolve=4096",
                               "Effects/Echo=4105",
                               "Effects/Plurion=4104",
                               "Effects/-",
                               "Effects/Time Stretch=4107",
                               "Effects/Transpose=4117",
                               "Effects/Harmonize=4122",
                               "Enhancement/Fullcrest=4119",
                               "Enhancement/Pristel=4116",
                               "Enhancement/Silvane=4098",
                               "Enhancement/-",
                               light ? "Enhancement/Calmira=4128" : "Enhancement/Calmira=4113",
                               "Enhancement/-"});
    if (extended)
        items.insert(items.end(), {"Enhancement/DeRoomcast=4114", "Enhancement/Unveil=4120",
                                   "Enhancement/Reference Canceller=4100", "Enhancement/-"});
    items.push_back("Enhancement/Zestora=4112");
    return items;
}

std::vector<std::string> reducedItems()
{
    auto items = lightReducedItems;
    // The insertion has to come first, because the two indices below count positions in the longer
    // list: Balancia moves from 5 to 6 and Reverb from 8 to 9.
    items.insert(items.begin() + 1, "Tools/Multiband Dynamics=4108");
    items[6] = "Tools/Balancia=4106";
    items[9] = "Effects/Reverb=4129";
    return items;
}

// Variants 2 and 5 share one expected table; the other four each have their own.
INSTANTIATE_TEST_SUITE_P(Variants, ChainEditorMenuTest,
                         testing::Values(VariantCase{0, fullItems(false, false)},
                                         VariantCase{1, fullItems(true, false)}, VariantCase{2, fullItems(false, true)},
                                         VariantCase{3, reducedItems()}, VariantCase{4, lightReducedItems},
                                         VariantCase{5, fullItems(false, true)}));

TEST_F(ChainEditorTest, MenuAnswersThatMakeNothingAddNothing)
{
    Host host;
    juce::PluginDescription gone;
    gone.name = gone.descriptiveName = "Gone";
    gone.pluginFormatName = "VST3";
    gone.fileOrIdentifier = "/plugins/gone.vst3";
    host.known.addType(gone);
    auto& factory = audio::makeProcessorFactory(host.formats, host.known);
    // An id that is registered but whose factory function returns null: its menu id is in range
    // and still yields no processor.
    const Guid emptyId = Guid::fromString("{5E1F0000-0000-4000-8000-0000000000B2}");
    factory.registerProcessor(emptyId, [] { return std::shared_ptr<BaseAudioProcessor>(); });
    ChainEditor editor(host.formats, host.known, chain, 4);
    // Cleared only after the editor was made, so id 8192 belonged to a known plug-in at first and
    // points past the end of the list by the time it is chosen.
    host.known.clear();

    const int past = 4096 + static_cast<int>(factory.getProcessorIds().size());
    // The ids sit on the edges of the ranges: 0 for a dismissed menu, 4095 just below the
    // processors, past one beyond the last of them, 8191 just below the plug-ins and 8192 the
    // first plug-in. The rest lie far beyond the list. Each must leave the chain empty.
    for (int id : {0, 4095, past, 4096 + factory.getIndexOf(emptyId), 8191, 8192, 12287, 20000})
    {
        editor.addMenuItemChosen(id);
        EXPECT_EQ(chain->getNumProcessors(), 0) << id;
    }
}

TEST_F(ChainEditorTest, AddingInsertsAtThePendingIndexAndOpensTheEditor)
{
    auto editor = makeEditor(plainHost());
    const auto format = audio::makeChannelLayout(2, 44100.0);
    // The chain has its format before the first member arrives, and the check further down expects
    // the new member to have received the same one.
    ASSERT_TRUE(chain->setFormats(format, format));
    const int volume = 4096 + editor->getProcessorFactory().getIndexOf(Guid::fromString(volumeId));
    const int removeOffset = 4096 + editor->getProcessorFactory().getIndexOf(Guid::fromString(removeOffsetId));
    ScriptedModals modals;

    // The add button appends: twice, with a member without editor in between.
    modals.answerMenu([&](const juce::PopupMenu&) { return volume; });
    ASSERT_TRUE(clickButton(editor->getAddButton()));
    pumpUntilAnswered(modals);
    modals.answerMenu([&](const juce::PopupMenu&) { return removeOffset; });
    ASSERT_TRUE(clickButton(editor->getAddButton()));
    pumpUntilAnswered(modals);
    EXPECT_EQ(memberNames(*chain), (std::vector<std::string>{"Volume", "Remove DC Offset"}));
    EXPECT_NE(editor->getOpenEditor(0), nullptr);
    // This processor has no editor, so its slot stays empty although adding would otherwise open a
    // window.
    EXPECT_EQ(editor->getOpenEditor(1), nullptr);
    EXPECT_EQ(chain->getProcessor(0)->getInputFormat(), format);
    EXPECT_FALSE(chain->isBypassed(0));
    auto* window = dynamic_cast<ui::FloatingDesktopWindow*>(editor->getOpenEditor(0)->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Volume");

    // An insert button inserts before its row; the open editor moves with its member.
    auto* firstEditor = editor->getOpenEditor(0);
    modals.answerMenu([&](const juce::PopupMenu&) { return volume; });
    clickRowButton(*editor->getRows()[0].insertButton);
    pumpUntilAnswered(modals);
    // The index set by the insert button is kept after the insertion, so it can be read here. It
    // is 0 because the button belonged to the first row.
    EXPECT_EQ(editor->getPendingInsertIndex(), 0);
    EXPECT_EQ(chain->getNumProcessors(), 3);
    // The insertion at 0 pushes the earlier Volume to index 1, and its open editor has to move
    // along. The same component pointer shows that the editor was moved and not closed and opened
    // again.
    EXPECT_EQ(editor->getOpenEditor(1), firstEditor);
    EXPECT_NE(editor->getOpenEditor(0), nullptr);
    editor->closeAllEditors();
    EXPECT_EQ(editor->getOpenEditor(0), nullptr);
    EXPECT_EQ(editor->getOpenEditor(1), nullptr);
}

TEST_F(ChainEditorTest, AMenuAnsweredAfterTheEditorWentAddsNothing)
{
    auto editor = makeEditor(plainHost());
    const int volume = 4096 + editor->getProcessorFactory().getIndexOf(Guid::fromString(volumeId));
    ScriptedModals modals;
    // Gone while the menu was open: the answer is dropped.
    modals.answerMenu(
        [&](const juce::PopupMenu&)
        {
            // Destroys the editor from inside the menu's answer and then still returns a valid id.
            // The code that receives the id must notice that the editor is gone before using it.
            editor.reset();
            return volume;
        });
    editor->showAddMenu(0);
    pumpUntilAnswered(modals);
    EXPECT_EQ(chain->getNumProcessors(), 0);

    // Gone before the menu was shown: no menu at all.
    editor = makeEditor(plainHost());
    editor->showAddMenu(0);
    // showAddMenu only schedules the menu, so the editor is already destroyed when the pump below
    // reaches the posted call.
    editor.reset();
    pumpMessages(20);
    EXPECT_EQ(chain->getNumProcessors(), 0);
}

// The first number is the current count of members and the last one the limit; they are equal here
// because the refusal comes at exactly 64.
constexpr const char* atTheLimit = "The processor cannot be added. The processing chain holds 64 processors and nested "
                                   "chains in all (the processors inside nested chains included); a processing chain "
                                   "holds at most 64.";

// The three ways a member can be added by hand. The first two start at a button and are refused
// before a menu opens; the third hands the chosen id straight to the editor, so the limit has to
// be checked there as well.
enum class AddedBy
{
    addButton,
    insertButton,
    menuAnswer,
};

struct MemberLimitCase
{
    const char* name;
    /** Nested chains of processorsEach gains: the chain holds chains * (1 + processorsEach) members in all. */
    int chains;
    int processorsEach;
    AddedBy addedBy;
    /** The refusal shown; none when the member is added. */
    const char* message;
    /** The refusal rendered as the user sees it, under this name; none for no screenshot. */
    const char* screenshot = nullptr;
};

// Lets the test framework print a case by its name. It finds this function through the namespace
// of the type, and without it would print the raw bytes of the struct.
void PrintTo(const MemberLimitCase& row, std::ostream* out)
{
    *out << row.name;
}

class ChainEditorMemberLimitTest : public ChainEditorTest, public testing::WithParamInterface<MemberLimitCase>
{
};

// A 65th member could be added by hand, and the chain could then be neither saved, copied for Apply nor exported.
TEST_P(ChainEditorMemberLimitTest, NoMemberPastTheLimitIsAddedByHand)
{
    const MemberLimitCase& row = GetParam();
    addNestedChains(*chain, row.chains, row.processorsEach);
    const int before = chain->countMembersInAll();
    ASSERT_EQ(before, row.chains * (1 + row.processorsEach));
    auto editor = makeEditor(plainHost());
    const int volume = 4096 + editor->getProcessorFactory().getIndexOf(Guid::fromString(volumeId));
    ScriptedModals modals;
    ui::MessageBoxRequest shown;
    // A refused case queues an answer for the message box and none for a menu, since no menu is
    // expected. The comma expression keeps a copy of the request for the checks below and returns
    // 0 as the pressed button.
    if (row.message != nullptr)
        modals.answerMessageBox([&](const ui::MessageBoxRequest& request) { return shown = request, 0; });
    else
        modals.answerMenu([&](const juce::PopupMenu&) { return volume; });

    switch (row.addedBy)
    {
    case AddedBy::addButton:
        ASSERT_TRUE(clickButton(editor->getAddButton()));
        break;
    case AddedBy::insertButton:
        // Uses the second row, which exists because each case has at least three nested chains.
        clickRowButton(*editor->getRows()[1].insertButton);
        break;
    case AddedBy::menuAnswer:
        editor->addMenuItemChosen(volume);
        break;
    }
    pumpUntilAnswered(modals);

    const bool added = row.message == nullptr;
    EXPECT_EQ(chain->countMembersInAll(), before + (added ? 1 : 0));
    // The rows are compared with the top-level members, while the limit counts nested ones too.
    // They must agree after a refusal just as after an insertion.
    EXPECT_EQ(editor->getRows().size(), static_cast<std::size_t>(chain->getNumProcessors()));
    if (added)
        return;
    EXPECT_EQ(shown.title, "Sorry, an error occured :(");
    EXPECT_EQ(shown.message, row.message);
    EXPECT_EQ(shown.buttons, juce::StringArray("OK"));
    EXPECT_EQ(shown.icon, juce::MessageBoxIconType::WarningIcon);
    if (row.screenshot != nullptr)
    {
        const auto window = makeAlertWindow(shown);
        KELM_EXPECT_SCREENSHOT(*window, row.screenshot);
    }
}

// 3 chains of 20 gains make 3 * 21 = 63 members, so one more is accepted and fills the chain to
// 64. 4 chains of 15 make 4 * 16 = 64, where each of the three ways must be refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChainEditorMemberLimitTest,
    testing::Values(MemberLimitCase{"AddButtonOneBelow", 3, 20, AddedBy::addButton, nullptr},
                    MemberLimitCase{"AddButtonAtTheLimit", 4, 15, AddedBy::addButton, atTheLimit,
                                    "chain-editor-member-limit"},
                    MemberLimitCase{"InsertButtonAtTheLimit", 4, 15, AddedBy::insertButton, atTheLimit},
                    MemberLimitCase{"MenuAnsweredAtTheLimit", 4, 15, AddedBy::menuAnswer, atTheLimit}),
    [](const testing::TestParamInfo<MemberLimitCase>& row) { return std::string(row.param.name); });

// Saving a chain past the limit said "Unable to create the file", though nothing was wrong with the file.
TEST_F(ChainEditorTest, SavingPastTheMemberLimitSaysTheLimitAndKeepsTheFile)
{
    ASSERT_TRUE(folder.createDirectory());
    const juce::File file = folder.getChildFile("kept.chain");
    const struct
    {
        int chains;
        int processorsEach;
        bool saved;
    } rows[] = {{4, 15, true}, {5, 12, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.chains);
        ASSERT_TRUE(file.replaceWithText("an older file"));
        // Both rows use the fixture's chain, so the members of the previous row have to go first.
        // The file is also reset to the old text, so the final check cannot be met by what the
        // earlier save wrote.
        while (chain->getNumProcessors() > 0)
            chain->removeProcessor(0);
        addNestedChains(*chain, row.chains, row.processorsEach);
        auto editor = makeEditor(plainHost());
        ScriptedModals modals;
        juce::String shown;
        if (!row.saved)
            modals.answerMessageBox([&](const ui::MessageBoxRequest& request) { return shown = request.message, 0; });
        EXPECT_EQ(editor->writeChainFile(file), row.saved);
        if (row.saved)
        {
            // The file must hold exactly the bytes that the chain writes into memory, with nothing
            // left of the older text.
            auto expected = std::make_shared<files::MemoryStream>();
            ASSERT_TRUE(chain->saveState(expected));
            EXPECT_EQ(fileBytes(file), expected->toVector());
            continue;
        }
        EXPECT_EQ(shown, "The processing chain cannot be saved to " + file.getFullPathName() +
                             ". The processing chain holds 65 processors and nested chains in all (the processors "
                             "inside nested chains included); a processing chain holds at most 64.");
        EXPECT_EQ(file.loadFileAsString(), "an older file");
    }
}

TEST_F(ChainEditorTest, DraggingAGripMovesTheMemberAndItsEditor)
{
    // All four share one id and differ only by name, so the order of names shows which member
    // moved.
    for (const char* name : {"A", "B", "C", "D"})
        chain->insertProcessor(-1, std::make_shared<StandIn>(Guid::fromString(volumeId), name));
    chain->setBypassed(0, true);
    auto editor = makeEditor(plainHost());
    editor->openEditor(0);
    auto* editorOfA = editor->getOpenEditor(0);
    ASSERT_NE(editorOfA, nullptr);

    // On itself and just below: nothing moves.
    for (int target : {0, 1})
    {
        dragRow(*editor, rowPoint(0, 10.0f), rowPoint(target, 10.0f));
        EXPECT_EQ(memberNames(*chain), (std::vector<std::string>{"A", "B", "C", "D"}));
    }
    // A press right of the grip starts no drag.
    dragRow(*editor, rowPoint(0, 100.0f), rowPoint(3, 100.0f));
    EXPECT_EQ(memberNames(*chain), (std::vector<std::string>{"A", "B", "C", "D"}));

    // The events are sent one by one here, since dragRow would end the drag before its state could
    // be read.
    editor->mouseDown(mouseAt(*editor, rowPoint(0, 10.0f), rowPoint(0, 10.0f)));
    EXPECT_TRUE(editor->isDragging());
    editor->mouseDrag(mouseAt(*editor, {10.0f, 250.0f}, rowPoint(0, 10.0f)));
    // The four rows end at about y 115, so 250 is far below them and the target is held at 4, the
    // gap after the last row. Once A has been taken out, that gap is position 3.
    EXPECT_EQ(editor->getDragTarget(), 4);
    editor->mouseUp(mouseAt(*editor, {10.0f, 250.0f}, rowPoint(0, 10.0f)));
    EXPECT_FALSE(editor->isDragging());
    EXPECT_EQ(memberNames(*chain), (std::vector<std::string>{"B", "C", "D", "A"}));
    // A was bypassed before the move and is active afterwards, so the bit does not travel with the
    // member. The toggle of its new row is on, which agrees with the chain.
    EXPECT_FALSE(chain->isBypassed(3));
    EXPECT_TRUE(editor->getRows()[3].bypassButton->getToggleState());
    // The window stays with the member and not with the position: A's editor is now found at 3,
    // and slot 0 is empty because B had none open.
    EXPECT_EQ(editor->getOpenEditor(3), editorOfA);
    EXPECT_EQ(editor->getOpenEditor(0), nullptr);

    // Row 0 is B now: a click on its name opens B's editor.
    click(*editor, rowPoint(0, 100.0f));
    ASSERT_NE(editor->getOpenEditor(0), nullptr);
    EXPECT_EQ(editor->getOpenEditor(0)->getName(), "B");
    editor->closeAllEditors();
}

TEST_F(ChainEditorTest, AScrolledListCanStillDropBelowItsLastRow)
{
    for (int i = 0; i < 10; ++i)
        chain->insertProcessor(-1, std::make_shared<GainProcessor>(1.0f, std::to_string(i)));
    auto editor = makeEditor(plainHost(), 4, 336, 100);
    // Asks for far more than the range allows, so the scroll bar stops at its end. Ten rows and
    // the add button's line are 11 * 28 = 308 pixels high, which leaves 308 - 100 = 208 to scroll.
    editor->getScrollBar().setCurrentRangeStart(1000.0, juce::sendNotificationSync);
    const int offset = static_cast<int>(editor->getScrollBar().getCurrentRangeStart());
    ASSERT_EQ(offset, 11 * 28 - 100);
    const int lastRowBottom = editor->getRows().back().bounds.getBottom();
    ASSERT_LT(lastRowBottom, 100);

    // Taken from the row's bounds, since rowPoint knows nothing of the scroll position. Row 8
    // starts at 4 + 224 - 208 = 20, so its middle is at y 33.
    const juce::Point<float> grip(10.0f, static_cast<float>(editor->getRows()[8].bounds.getCentreY()));
    editor->mouseDown(mouseAt(*editor, grip, grip));
    // The last row ends at 4 + 252 - 208 + 26 = 74, so y 95 is below it but still inside the
    // editor. Adding the offset of 208 gives the gap after the last row, 10.
    editor->mouseDrag(mouseAt(*editor, {10.0f, 95.0f}, grip));
    EXPECT_EQ(editor->getDragTarget(), 10);
    editor->mouseUp(mouseAt(*editor, {10.0f, 95.0f}, grip));
    EXPECT_EQ(memberNames(*chain).back(), "8");
}

TEST_F(ChainEditorTest, ReleasingOnTheGripOrTheBypassToggleOpensNothing)
{
    chain->insertProcessor(-1, std::make_shared<StandIn>(Guid::fromString(volumeId), "A"));
    auto editor = makeEditor(plainHost());
    // One point on the grip, one on the bypass toggle and one at the last x before the name. The
    // name starts at 45, where the click below does open the editor.
    for (float x : {5.0f, 30.0f, 44.0f})
    {
        click(*editor, rowPoint(0, x));
        EXPECT_EQ(editor->getOpenEditor(0), nullptr) << x;
    }
    click(*editor, rowPoint(0, 45.0f));
    EXPECT_NE(editor->getOpenEditor(0), nullptr);
    editor->closeAllEditors();
}

TEST_F(ChainEditorTest, TheBypassToggleSetsTheMembersBit)
{
    const auto format = audio::makeChannelLayout(1, 48000.0);
    // -6 dB that honours the bypass flag, as every catalogue processor does.
    class HalfGain : public TestProcessor
    {
    public:
        audio::Signal32 process(const audio::Signal32& input, bool bypass) override
        {
            return bypass ? input : input.multiplyByConstant(0.5f);
        }
    };
    auto gain = std::make_shared<HalfGain>();
    chain->insertProcessor(-1, gain);
    ASSERT_TRUE(chain->setFormats(format, format));
    auto editor = makeEditor(plainHost());
    // This reference stays usable across the first click, because toggling does not rebuild the
    // rows. After rebuildRows it no longer may be used, so the later checks fetch the button from
    // the row again.
    auto& toggle = *editor->getRows()[0].bypassButton;
    ASSERT_TRUE(toggle.getToggleState());

    audio::Signal32 input(1, 64);
    // With an input of all ones the output shows the state directly: 0.5 when the member is active
    // and 1.0 when it is bypassed. The false passed to process is the bypass flag of the chain
    // itself.
    for (int i = 0; i < 64; ++i)
        input.getWritePointer(0)[i] = 1.0f;
    EXPECT_FLOAT_EQ(chain->process(input, false).getReadPointer(0)[10], 0.5f);

    ASSERT_TRUE(clickButton(toggle));
    EXPECT_TRUE(chain->isBypassed(0));
    EXPECT_FALSE(toggle.getToggleState());
    EXPECT_FLOAT_EQ(chain->process(input, false).getReadPointer(0)[10], 1.0f);
    editor->rebuildRows();
    EXPECT_FALSE(editor->getRows()[0].bypassButton->getToggleState());

    ASSERT_TRUE(clickButton(*editor->getRows()[0].bypassButton));
    EXPECT_FALSE(chain->isBypassed(0));
}

TEST_F(ChainEditorTest, EditorWindowsOpenOnceAndEmptyTheirSlotWhenClosed)
{
    chain->insertProcessor(-1, std::make_shared<StandIn>(Guid::fromString(volumeId), "A"));
    chain->insertProcessor(-1, std::make_shared<GainProcessor>());
    chain->insertProcessor(-1, std::make_shared<StandIn>(Guid::fromString(volumeId), "C"));
    auto editor = makeEditor(plainHost());
    // This member has no editor, so the call must leave its slot empty and open no window.
    editor->openEditor(1);
    EXPECT_EQ(editor->getOpenEditor(1), nullptr);

    editor->openEditor(0);
    auto* first = editor->getOpenEditor(0);
    ASSERT_NE(first, nullptr);
    // A second call for an open editor must keep the existing component.
    editor->openEditor(0);
    EXPECT_EQ(editor->getOpenEditor(0), first);

    // Closing the window: the slot empties after the window's own callback (ASan sees no use after free).
    auto* window = dynamic_cast<ui::FloatingDesktopWindow*>(first->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    window->userTriedToCloseWindow();
    // The window cannot be deleted inside its own close callback, so the slot empties later and
    // the loop has to run until it does.
    EXPECT_TRUE(pumpMessagesUntil([&] { return editor->getOpenEditor(0) == nullptr; }));

    // Removing a member closes its window first.
    editor->openEditor(2);
    // A safe pointer turns null when the component is deleted, which shows that the window itself
    // is gone and not just forgotten by the editor.
    juce::Component::SafePointer<juce::Component> third(editor->getOpenEditor(2)->getTopLevelComponent());
    clickRowButton(*editor->getRows()[2].removeButton);
    EXPECT_EQ(chain->getNumProcessors(), 2);
    EXPECT_TRUE(pumpMessagesUntil([&] { return third == nullptr; }));
    EXPECT_EQ(editor->getOpenEditor(0), nullptr);
}

TEST_F(ChainEditorTest, TheWheelOverTheRowsLeavesTheScrollPosition)
{
    for (int i = 0; i < 10; ++i)
        chain->insertProcessor(-1, std::make_shared<GainProcessor>());
    auto editor = makeEditor(plainHost(), 4, 336, 100);
    ASSERT_TRUE(editor->getScrollBar().isVisible());
    // A full step downwards, enough to move the list if the editor passed the wheel on to its
    // scroll bar.
    juce::MouseWheelDetails wheel{0.0f, -1.0f, false, false, false};
    editor->mouseWheelMove(mouseAt(*editor, rowPoint(1, 100.0f), rowPoint(1, 100.0f)), wheel);
    EXPECT_EQ(editor->getScrollBar().getCurrentRangeStart(), 0.0);
    EXPECT_EQ(editor->getRows()[0].bounds.getY(), 4);
}

TEST_F(ChainEditorTest, AChainFileRoundTripsMembersOrderBypassAndParameters)
{
    Host& host = plainHost();
    auto volume = append(host, volumeId);
    append(host, normalizeId);
    append(host, removeOffsetId);
    chain->setBypassed(1, true);
    float low = 0.0f;
    float high = 0.0f;
    volume->getParameterRange(0, &low, &high);
    // Reading the range first keeps the value valid whatever the parameter's limits are. At 30
    // percent of the range it would be 3 for a range of 0 to 10.
    volume->setParameterValue(0, low + (high - low) * 0.3f, nullptr, false);
    auto editor = makeEditor(host);
    editor->openEditor(0);

    const juce::File file = folder.getChildFile("first.chain");
    ASSERT_TRUE(folder.createDirectory());
    ScriptedModals modals;
    // The answers are queued in the order in which they are asked for: first the context menu,
    // where 2 selects saving, then the file dialog that this choice opens.
    modals.answerMenu(
        [](const juce::PopupMenu& menu)
        {
            EXPECT_EQ(describeMenu(menu),
                      (std::vector<std::string>{"Load Processing Chain File...=1", "Save Processing Chain File...=2"}));
            return 2;
        });
    modals.answerFileDialog(
        [&](ui::FileDialogOptions& options, ui::FileDialogMode mode)
        {
            EXPECT_EQ(mode, ui::FileDialogMode::save);
            EXPECT_EQ(options.title, "Save Processing Chain File");
            EXPECT_EQ(options.initialFolder, "");
            EXPECT_EQ(options.fileTypes.front().description, "Processing Chain File");
            EXPECT_EQ(options.fileTypes.front().extensions, std::vector<std::string>{"chain"});
            // The dialog hands back its choice through the options, and returning true stands for
            // a confirmed dialog.
            options.results.push_back(file.getFullPathName().toStdString());
            return true;
        });
    // Below the three rows, which end by y 87, so the right click falls on the empty area.
    const juce::Point<float> at(100.0f, 250.0f);
    editor->mouseDown(mouseAt(*editor, at, at, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    editor->mouseUp(mouseAt(*editor, at, at, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    pumpUntilAnswered(modals);
    ASSERT_TRUE(file.existsAsFile());
    // A successful save remembers the file's folder, and the open dialog further down is expected
    // to start there.
    EXPECT_EQ(editing::getGlobalProperties().getString(folderProperty), folder.getFullPathName().toStdString());
    const auto saved = fileBytes(file);

    // Into an empty chain of another editor, which lends it its factory for the load.
    auto otherChain = std::make_shared<CompositeAudioProcessor>();
    auto other = std::make_unique<ChainEditor>(host.formats, host.known, otherChain, 4);
    modals.answerFileDialog(
        [&](ui::FileDialogOptions& options, ui::FileDialogMode mode)
        {
            EXPECT_EQ(mode, ui::FileDialogMode::open);
            EXPECT_EQ(options.title, "Open Processing Chain File");
            EXPECT_EQ(options.initialFolder, folder.getFullPathName().toStdString());
            options.results.push_back(file.getFullPathName().toStdString());
            return true;
        });
    other->loadChainFile();
    EXPECT_EQ(otherChain->getProcessorFactory(), &other->getProcessorFactory());
    EXPECT_EQ(memberNames(*otherChain), memberNames(*chain));
    ASSERT_EQ(other->getRows().size(), 3u);
    EXPECT_FALSE(other->getRows()[1].bypassButton->getToggleState());
    EXPECT_TRUE(otherChain->isBypassed(1));
    EXPECT_FLOAT_EQ(otherChain->getProcessor(0)->getParameterValue(0), volume->getParameterValue(0));
    const juce::File again = folder.getChildFile("again.chain");
    ASSERT_TRUE(other->writeChainFile(again));
    // Comparing the bytes of a second save also covers state that the single checks above do not
    // look at.
    EXPECT_EQ(fileBytes(again), saved);
    // Destroying the editor must take its factory back from the chain, which outlives it here.
    other.reset();
    EXPECT_EQ(otherChain->getProcessorFactory(), nullptr);

    // A shorter chain over the longer file leaves exactly its own bytes.
    clickRowButton(*editor->getRows()[2].removeButton);
    clickRowButton(*editor->getRows()[1].removeButton);
    ASSERT_TRUE(editor->writeChainFile(file));
    const auto shorter = fileBytes(file);
    EXPECT_LT(shorter.size(), saved.size());
    auto memory = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(chain->saveState(memory));
    EXPECT_EQ(shorter, std::vector<char>(memory->getData(), memory->getData() + memory->getSize()));
    editor->closeAllEditors();
}

TEST_F(ChainEditorTest, CancelledDialogsDoNothing)
{
    append(plainHost(), volumeId);
    auto editor = makeEditor(plainHost());
    ScriptedModals modals;
    // Returning false cancels the dialog. The first answer serves the save and the second the
    // load.
    modals.answerFileDialog([](ui::FileDialogOptions&, ui::FileDialogMode) { return false; });
    modals.answerFileDialog([](ui::FileDialogOptions&, ui::FileDialogMode) { return false; });
    editor->saveChainFile();
    editor->loadChainFile();
    EXPECT_EQ(chain->getNumProcessors(), 1);
    EXPECT_EQ(editing::getGlobalProperties().getString(folderProperty), "");
}

TEST_F(ChainEditorTest, TheOpenDialogsFileTypeStaysEnglish)
{
    // The translation function is global and marks each translated text with a prefix, so the two
    // descriptions show which one went through it. It is reset before the comparison so that later
    // tests see untranslated texts.
    setTranslationFunction([](const std::string& text) { return "DE " + text; });
    auto editor = makeEditor(plainHost());
    ScriptedModals modals;
    std::vector<std::string> descriptions;
    for (int i = 0; i < 2; ++i)
        modals.answerFileDialog(
            [&](ui::FileDialogOptions& options, ui::FileDialogMode)
            {
                descriptions.push_back(options.fileTypes.front().description);
                return false;
            });
    editor->saveChainFile();
    editor->loadChainFile();
    setTranslationFunction({});
    EXPECT_EQ(descriptions, (std::vector<std::string>{"DE Processing Chain File", "Processing Chain File"}));
}

TEST_F(ChainEditorTest, AWriteThatFailsShowsTheErrorAndKeepsTheOldFile)
{
    append(plainHost(), volumeId);
    append(plainHost(), normalizeId);
    auto editor = makeEditor(plainHost());
    ASSERT_TRUE(folder.createDirectory());
    const juce::File file = folder.getChildFile("kept.chain");
    ASSERT_TRUE(file.replaceWithText("an older file that must stay as it is"));
    const auto before = fileBytes(file);

    const auto expectError = [](ScriptedModals& modals, const juce::String& path)
    {
        // The answer runs after this lambda has returned, so the path is captured by value.
        modals.answerMessageBox(
            [path](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.title, "Sorry, an error occured :(");
                EXPECT_EQ(request.message, "Unable to create the file " + path);
                EXPECT_EQ(request.buttons, juce::StringArray("OK"));
                EXPECT_EQ(request.icon, juce::MessageBoxIconType::WarningIcon);
                return 0;
            });
    };
    {
        ScriptedModals modals;
        // A limit of 8 is far too small for a chain, so the write fails. It is confined to this
        // block, as is the scripted answer, and is lifted before the file is read back.
        ScopedFileSizeLimit fullDisk(8);
        expectError(modals, file.getFullPathName());
        EXPECT_FALSE(editor->writeChainFile(file));
    }
    EXPECT_EQ(fileBytes(file), before);
    {
        ReadOnlyFolder readOnly(folder.getFullPathName().toStdString());
        // Where the folder can still be written to in spite of its permissions, the write would
        // succeed, so this part is left out.
        if (readOnly.isReadOnly())
        {
            ScriptedModals modals;
            expectError(modals, file.getFullPathName());
            EXPECT_FALSE(editor->writeChainFile(file));
        }
    }
    EXPECT_EQ(fileBytes(file), before);
    ScriptedModals modals;
    // The parent folder does not exist, and saving must report that instead of creating it.
    const juce::File missing = folder.getChildFile("missing").getChildFile("new.chain");
    expectError(modals, missing.getFullPathName());
    EXPECT_FALSE(editor->writeChainFile(missing));
    EXPECT_FALSE(missing.exists());
}

// A way of spoiling a saved chain file and the message that the load must show for it. The damage
// is a plain function pointer, so its lambdas cannot capture anything.
struct DamagedCase
{
    const char* name;
    /** The saved chain's bytes in, the damaged file's bytes out. */
    std::vector<char> (*damage)(std::vector<char>);
    // #FILE# stands for the path, which is known only when the test runs.
    const char* message;
};

class ChainEditorDamagedFileTest : public ChainEditorTest, public testing::WithParamInterface<DamagedCase>
{
};

TEST_P(ChainEditorDamagedFileTest, IsRefusedWithTheChainUnchanged)
{
    Host& host = plainHost();
    append(host, volumeId);
    append(host, removeOffsetId);
    auto editor = makeEditor(host);
    ASSERT_TRUE(folder.createDirectory());
    const juce::File good = folder.getChildFile("good.chain");
    ASSERT_TRUE(editor->writeChainFile(good));
    const juce::File damaged = folder.getChildFile("damaged.chain");
    const auto bytes = GetParam().damage(fileBytes(good));
    {
        // The block closes the stream, so the bytes are on disk before the file is loaded.
        std::ofstream out(damaged.getFullPathName().toStdString(), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    editor->openEditor(0);
    juce::Component::SafePointer<juce::Component> window(editor->getOpenEditor(0)->getTopLevelComponent());
    // Leaves the chain with one member while the file describes two, so a load that had changed
    // the chain before failing would show in the names. The window of the remaining member stays
    // open for the check below.
    chain->removeProcessor(1);
    editor->rebuildRows();
    editing::getGlobalProperties().setValue<std::string>(folderProperty, "/remembered");

    ScriptedModals modals;
    // The "unopenable" case picks a path at which no file was written. The juce::String makes this
    // a comparison of text and not of pointers.
    const juce::File chosen = juce::String(GetParam().name) == "unopenable" ? folder.getChildFile("none") : damaged;
    modals.answerFileDialog(
        [&](ui::FileDialogOptions& options, ui::FileDialogMode)
        {
            options.results.push_back(chosen.getFullPathName().toStdString());
            return true;
        });
    modals.answerMessageBox(
        [&](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, "Sorry, an error occured :(");
            EXPECT_EQ(request.message, juce::String(GetParam().message).replace("#FILE#", chosen.getFullPathName()));
            return 0;
        });
    editor->loadChainFile();
    EXPECT_EQ(memberNames(*chain), std::vector<std::string>{"Volume"});
    ASSERT_EQ(editor->getRows().size(), 1u);
    // The open windows are closed even though the load fails and the member itself stays.
    EXPECT_EQ(editor->getOpenEditor(0), nullptr);
    EXPECT_TRUE(pumpMessagesUntil([&] { return window == nullptr; }));
    // Only a successful load may replace the remembered folder.
    EXPECT_EQ(editing::getGlobalProperties().getString(folderProperty), "/remembered");
}

constexpr const char* notAChain = "The file #FILE# is not a valid processing chain file.";

/** The saved chain's first member entry (after the magic and the chain list's header, at byte 48) as the chain's
    only content, count times over. */
std::vector<char> repeatFirstEntry(std::vector<char> b, std::int32_t count)
{
    constexpr std::size_t firstEntry = 48;
    std::int64_t entryPayload = 0;
    // An entry has a header of 24 bytes with its 64-bit payload length at offset 16, so a payload
    // of 100 bytes makes an entry of 124. memcpy is used because the bytes need not be aligned for
    // the type.
    std::memcpy(&entryPayload, b.data() + firstEntry + 16, sizeof entryPayload);
    // Copied out before the buffer is cut, since resizing and inserting would invalidate iterators
    // into it.
    const std::vector<char> entry(b.begin() + firstEntry,
                                  b.begin() + firstEntry + 24 + static_cast<std::size_t>(entryPayload));
    b.resize(firstEntry);
    for (std::int32_t i = 0; i < count; ++i)
        b.insert(b.end(), entry.begin(), entry.end());
    // The list's payload starts at byte 28, its length stands at byte 20 and the member count at
    // byte 44. 65 entries of 124 bytes give a buffer of 48 + 8060 = 8108 bytes and a payload of
    // 8080. Both fields must fit the new content, or the file would be refused as invalid and not
    // for its number of members.
    const std::int64_t listPayload = static_cast<std::int64_t>(b.size()) - 28;
    std::memcpy(b.data() + 20, &listPayload, sizeof listPayload);
    std::memcpy(b.data() + 44, &count, sizeof count);
    return b;
}

/** A member repeated once more than a chain may hold: a download that would make every member before memory ran
    out. */
std::vector<char> overTheMemberLimit(std::vector<char> b)
{
    return repeatFirstEntry(std::move(b), CompositeAudioProcessor::maxMembers + 1);
}

/** 60 processors in 5 nested chains: 65 members in all. */
std::vector<char> nestedOverTheMemberLimit(std::vector<char>)
{
    // Builds a file of its own and ignores the bytes passed in. One nested chain with 12
    // processors counts as 13 members, which can still be saved; repeating its entry 5 times in
    // the bytes gives 65, which saveState would refuse to write.
    CompositeAudioProcessor outer;
    auto nested = std::make_shared<CompositeAudioProcessor>();
    for (int i = 0; i < 12; ++i)
        nested->insertProcessor(-1, audio::makeProcessorFactory(plainHost().formats, plainHost().known)
                                        .createProcessor(Guid::fromString("{3F655837-8858-43C3-A465-C1218B886B5D}")));
    outer.insertProcessor(-1, nested);
    auto saved = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(outer.saveState(saved));
    return repeatFirstEntry(saved->toVector(), 5);
}

constexpr const char* overTheLimit = "The file #FILE# holds more than 64 processors and nested chains in all (the "
                                     "processors inside nested chains included); a processing chain holds at most 64.";

INSTANTIATE_TEST_SUITE_P(
    Files, ChainEditorDamagedFileTest,
    testing::Values(DamagedCase{"unopenable", [](std::vector<char> b) { return b; }, "Invalid file name"},
                    DamagedCase{"foreign",
                                [](std::vector<char>)
                                {
                                    const std::string text = "<?xml version=\"1.0\"?><preset/>";
                                    return std::vector<char>(text.begin(), text.end());
                                },
                                notAChain},
                    DamagedCase{"empty", [](std::vector<char>) { return std::vector<char>(); }, notAChain},
                    DamagedCase{"cutAfter4Bytes",
                                [](std::vector<char> b)
                                {
                                    b.resize(4);
                                    return b;
                                },
                                notAChain},
                    // The member count sits at byte 44 (magic, list header, item type).
                    DamagedCase{"memberCountDamaged",
                                [](std::vector<char> b)
                                {
                                    // Claims seven members where the file holds two, so reading
                                    // runs out of data.
                                    const std::int32_t count = 7;
                                    std::memcpy(b.data() + 44, &count, sizeof count);
                                    return b;
                                },
                                notAChain},
                    DamagedCase{"cutInTheMiddle",
                                [](std::vector<char> b)
                                {
                                    b.resize(b.size() / 2);
                                    return b;
                                },
                                notAChain},
                    DamagedCase{"overTheMemberLimit", overTheMemberLimit, overTheLimit},
                    DamagedCase{"nestedOverTheMemberLimit", nestedOverTheMemberLimit, overTheLimit}),
    [](const testing::TestParamInfo<DamagedCase>& row) { return std::string(row.param.name); });

TEST_F(ChainEditorTest, EditsRacingARenderNeverShowAMemberTwiceOrAFreedOne)
{
    const auto format = audio::makeChannelLayout(1, 48000.0);
    ASSERT_TRUE(chain->setFormats(format, format));
    // Tall enough for six rows without scrolling, so rowPoint hits the intended row throughout.
    auto editor = makeEditor(plainHost(), 4, 336, 600);
    // These are the only test variables that both threads touch. The renderer counts wrong blocks
    // instead of reporting them itself, and the total is checked once it has been joined.
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::atomic<int> wrong{0};
    // Each member adds 1, so the output counts the members that processed the block (bypassed ones return it
    // unchanged): never more than the chain ever held.
    class AddOne : public TestProcessor
    {
    public:
        audio::Signal32 process(const audio::Signal32& input, bool bypass) override
        {
            if (bypass)
                return input;
            audio::Signal32 out(1, input.getNumFrames());
            for (int i = 0; i < out.getNumFrames(); ++i)
                out.getWritePointer(0)[i] = input.getReadPointer(0)[i] + 1.0f;
            return out;
        }
    };
    std::thread renderer(
        [&]
        {
            audio::Signal32 input(1, 32);
            for (int i = 0; i < 32; ++i)
                input.getWritePointer(0)[i] = 0.0f;
            while (!stop.load())
            {
                const auto out = chain->process(input, false);
                // An empty result is let through. Otherwise the first sample is the number of
                // active members, which can never exceed 6, because insertion happens only below
                // six members.
                if (out.getNumFrames() > 0 && (out.getReadPointer(0)[0] < 0.0f || out.getReadPointer(0)[0] > 6.0f))
                    ++wrong;
                ++renders;
            }
        });
    for (int step = 0; step < 100; ++step)
    {
        const int n = chain->getNumProcessors();
        switch (step % 4)
        {
        case 0:
            if (n < 6)
            {
                // The index stays within the chain: steps 0, 4 and 8 insert at 0, 1 and 2 while it
                // holds 0, 1 and 2 members. The chain is changed directly, so the rows are rebuilt
                // at once for the drags and clicks of the next steps.
                chain->insertProcessor(step % 3, std::make_shared<AddOne>());
                editor->rebuildRows();
            }
            break;
        case 1:
            if (n > 1)
                dragRow(*editor, rowPoint(0, 10.0f), rowPoint(n, 10.0f));
            break;
        case 2:
            if (n > 0)
                editor->getRows()[static_cast<size_t>(step % n)].bypassButton->triggerClick();
            // The click above is only posted, so the loop has to run for the bypass to change
            // while rendering goes on.
            pumpMessages(1);
            break;
        default:
            // At least three members are kept, so the renderer has a chain to work on. At step 15
            // there are four, and 15 % 4 removes the one at index 3.
            if (n > 3)
                editor->removeProcessor(step % n);
            break;
        }
    }
    // The renderer uses the chain and the counters by reference, so it has to be stopped and
    // joined before the results are read and before those objects go away.
    stop.store(true);
    renderer.join();
    EXPECT_GT(renders.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(editor->getRows().size(), static_cast<size_t>(chain->getNumProcessors()));
}
} // namespace
} // namespace kelm::test::chaineditortest
