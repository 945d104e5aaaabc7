#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/DockingTestSupport.h"
#include "ui/docking/ComponentDock.h"
#include "ui/docking/FloatingDockWindow.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kelm::ui::docklayouttest
{
namespace
{
using test::makePanel;

juce::String singleLine(const juce::XmlElement& element)
{
    return element.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// The tree without its sizes: tags, order and every other attribute.
juce::String shapeOf(const juce::XmlElement& element)
{
    juce::String text = element.getTagName() + "(";
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName(i) != "WIDTH" && element.getAttributeName(i) != "HEIGHT" &&
            element.getAttributeName(i) != "POSITION")
            text << element.getAttributeName(i) << "=" << element.getAttributeValue(i) << " ";
    for (const auto* child : element.getChildIterator())
        text << shapeOf(*child);
    return text + ")";
}

// Two layouts are the same when tags, order and attributes match, sizes within the
// 4-pixel divider.
void expectSameLayout(const juce::XmlElement& a, const juce::XmlElement& b, const juce::String& where = "MAIN")
{
    ASSERT_EQ(a.getTagName(), b.getTagName()) << where;
    ASSERT_EQ(a.getNumAttributes(), b.getNumAttributes()) << where;
    for (int i = 0; i < a.getNumAttributes(); ++i)
    {
        const auto name = a.getAttributeName(i);
        EXPECT_EQ(name, b.getAttributeName(i)) << where;
        if (name == "WIDTH" || name == "HEIGHT")
            EXPECT_NEAR(a.getIntAttribute(name), b.getIntAttribute(name), 4) << where << " " << name;
        else
            EXPECT_EQ(a.getAttributeValue(i), b.getAttributeValue(i)) << where << " " << name;
    }
    ASSERT_EQ(a.getNumChildElements(), b.getNumChildElements()) << where;
    for (int i = 0; i < a.getNumChildElements(); ++i)
        expectSameLayout(*a.getChildElement(i), *b.getChildElement(i),
                         where + "/" + a.getChildElement(i)->getTagName());
}

// The application's situation: a main component and its panels, every panel docked once
// (the registry), then a default layout kept as the snapshot.
class DockLayoutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dock.setBounds(50, 50, 1000, 600);
        dock.setContentComponent(&centre);
        for (const char* name :
             {"Level Meter", "Loudness Meter", "Spectrum Analyzer", "Correlation Meter", "Time Display"})
            panels.push_back(makePanel(name, 300, 200));
        dock.addToDesktop(0);
        dock.setVisible(true);
    }

    void TearDown() override
    {
        dock.removeFromDesktop();
        test::pumpMessages(1);
    }

    DockableComponent* panel(int i) { return panels[static_cast<size_t>(i)].get(); }

    // Level Meter right; Loudness Meter above it; Spectrum Analyzer and Correlation
    // Meter as a tab group below the main component (Correlation current); Time Display
    // floating.
    void buildDefaultLayout()
    {
        auto* right = dock.addDockable(dockRight, panel(0), 0);
        right->addDockable(dockTop, panel(1), 0);
        auto* below = dock.addDockable(dockBottom, panel(2), 0);
        below->addDockable(dockCentre, panel(3), 0);
        dock.addDockable(dockFloating, panel(4), 0);
        test::pumpMessages(1);
    }

    juce::String layoutText() { return singleLine(*dock.createWindowLayoutXml()); }

    bool isShownInDock(juce::Component& c)
    {
        for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        {
            if (!p->isVisible())
                return false;
            if (p == &dock)
                return true;
        }
        return false;
    }

    bool isOnScreen(juce::Component& window)
    {
        const auto area = juce::Desktop::getInstance().getDisplays().getRectangleList(true).getBounds();
        const auto visible = area.getIntersection(window.getBounds());
        return visible.getWidth() >= 32 && visible.getHeight() >= 32;
    }

    DockableComponent centre{""};
    std::vector<std::unique_ptr<DockableComponent>> panels;
    ComponentDock dock;
};

TEST_F(DockLayoutTest, APanelDockedRightIsWrittenAsAVerticalSplit)
{
    dock.setBounds(50, 50, 1000, 600);
    dock.addDockable(dockRight, panel(0), 0);
    EXPECT_EQ(layoutText(), "<MAIN><VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"600\">"
                            "<CONTENT NAME=\"\" RESIZE-MODE=\"1\" WIDTH=\"698\" HEIGHT=\"600\"/>"
                            "<CONTENT NAME=\"Level Meter\" RESIZE-MODE=\"0\" WIDTH=\"298\" HEIGHT=\"600\"/>"
                            "</VERTICAL-SPLIT></MAIN>");
}

TEST_F(DockLayoutTest, TabsStartWithTheSelectedIndexAndWindowsWithTheirName)
{
    buildDefaultLayout();
    const auto text = layoutText();
    EXPECT_TRUE(text.contains("<TABS SELECTEDINDEX=\"1\" RESIZE-MODE=\"0\" WIDTH=\"1000\" HEIGHT=\"198\">"
                              "<CONTENT NAME=\"Spectrum Analyzer\"/><CONTENT NAME=\"Correlation Meter\"/></TABS>"))
        << text;
    const auto window = dock.getFloatingWindows().front();
    EXPECT_TRUE(
        text.endsWith("<FLOATING NAME=\"Time Display\" POSITION=\"" + window->getWindowStateAsString() + "\"/></MAIN>"))
        << text;
}

TEST_F(DockLayoutTest, WriteRestoreWriteGivesTheSameLayout)
{
    buildDefaultLayout();
    dock.addDockable(dockFloating, panel(1), 0); // a second window (its docked place stays empty)
    dock.removeDockable(panel(1));
    const auto windows = dock.getFloatingWindows();
    windows.front()->setBounds(120, 80, 320, 260);
    windows.back()->setBounds(500, 300, 280, 240);
    const auto before = dock.createWindowLayoutXml();

    ASSERT_TRUE(dock.restoreWindowLayout(*before));
    test::pumpMessages(5);
    const auto after = dock.createWindowLayoutXml();
    expectSameLayout(*before, *after);
    EXPECT_EQ(dock.getFloatingWindows().size(), 2u);
    EXPECT_TRUE(after->getChildByName("FLOATING")->getStringAttribute("POSITION").startsWith("120 80 320 260"));
    // The second tab is current again, and every panel shows where the layout says.
    auto* tabs = dynamic_cast<TabPane*>(panel(3)->getParentComponent());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->getCurrentTab(), panel(3));
    EXPECT_TRUE(isShownInDock(*panel(3)));
    EXPECT_FALSE(panel(2)->isVisible());
    EXPECT_TRUE(isShownInDock(centre));
    EXPECT_TRUE(isShownInDock(*panel(0)));
    EXPECT_EQ(singleLine(*after), singleLine(*dock.createWindowLayoutXml()));
}

TEST_F(DockLayoutTest, TheSnapshotRestoresTheDefaultAndClosesEveryWindow)
{
    EXPECT_FALSE(dock.restoreLayoutSnapshot());
    buildDefaultLayout();
    dock.saveLayoutSnapshot();
    const auto defaultText = layoutText();

    dock.toggleDockable(panel(0));
    dock.addDockable(dockFloating, panel(1), 0);
    dock.removeDockable(panel(1));
    dock.getFloatingWindows().front()->setTopLeftPosition(10, 10);
    juce::Component::SafePointer<FloatingDockWindow> extra(dock.getFloatingWindows().back());
    ASSERT_TRUE(dock.restoreLayoutSnapshot());
    EXPECT_EQ(extra, nullptr);
    EXPECT_EQ(dock.getFloatingWindows().size(), 1u);
    // The window keeps the place the snapshot saw, not where it was moved since.
    EXPECT_EQ(layoutText(), defaultText);
}

TEST_F(DockLayoutTest, TheCasesOfTheFormat)
{
    buildDefaultLayout();
    const auto build = [](const juce::String& text) { return juce::XmlDocument::parse(text); };

    // Another tag: refused, nothing changed.
    const auto before = layoutText();
    EXPECT_FALSE(dock.restoreWindowLayout(*build("<LAYOUT><CONTENT NAME=\"\"/></LAYOUT>")));
    EXPECT_EQ(layoutText(), before);
    EXPECT_EQ(dock.getFloatingWindows().size(), 1u);

    // An unknown name in a split: one child fewer; unknown tags are skipped.
    ASSERT_TRUE(dock.restoreWindowLayout(*build(
        "<MAIN><VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"600\"><CONTENT NAME=\"\" RESIZE-MODE=\"1\" "
        "WIDTH=\"698\" HEIGHT=\"600\"/><CONTENT NAME=\"Nobody\" WIDTH=\"100\" HEIGHT=\"600\"/><GADGET/>"
        "<CONTENT NAME=\"Level Meter\" RESIZE-MODE=\"0\" WIDTH=\"298\" HEIGHT=\"600\"/></VERTICAL-SPLIT>"
        "<WIDGET/></MAIN>")));
    ASSERT_NE(dock.getSplitPane(), nullptr);
    EXPECT_EQ(dock.getSplitPane()->getNumComponents(), 2);
    EXPECT_TRUE(dock.getFloatingWindows().empty());
    EXPECT_TRUE(isShownInDock(*panel(0)));
    EXPECT_EQ(panel(0)->getParentComponent()->getWidth(), 298);

    // The selected tab: in range it is current; outside, the last; missing, the first.
    const struct
    {
        const char* attribute;
        int current;
    } rows[] = {{"SELECTEDINDEX=\"1\"", 1}, {"SELECTEDINDEX=\"-1\"", 2}, {"SELECTEDINDEX=\"7\"", 2}, {"", 0}};
    for (const auto& row : rows)
    {
        ASSERT_TRUE(dock.restoreWindowLayout(*build(
            juce::String("<MAIN><HORIZONTAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"600\"><CONTENT NAME=\"\" "
                         "RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"398\"/><TABS ") +
            row.attribute +
            " RESIZE-MODE=\"0\" WIDTH=\"1000\" HEIGHT=\"198\"><CONTENT NAME=\"Spectrum Analyzer\"/><CONTENT "
            "NAME=\"Correlation Meter\"/><CONTENT NAME=\"Time Display\"/></TABS></HORIZONTAL-SPLIT></MAIN>")));
        auto* pane = dynamic_cast<TabPane*>(panel(2)->getParentComponent());
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->getTabComponent(0), panel(2)) << "tab order kept";
        EXPECT_EQ(pane->getCurrentTab(), pane->getTabComponent(row.current)) << row.attribute;
        EXPECT_EQ(pane->getMainDock(), &dock);
    }

    // A panel listed docked and floating showed twice (an empty pane titled after it and a window), and the layout
    // kept both: it is placed once, where it is listed first, and the window is dropped.
    ASSERT_TRUE(dock.restoreWindowLayout(*build(
        "<MAIN><VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"600\"><CONTENT NAME=\"\" RESIZE-MODE=\"1\" "
        "WIDTH=\"698\" HEIGHT=\"600\"/><CONTENT NAME=\"Level Meter\" RESIZE-MODE=\"0\" WIDTH=\"298\" "
        "HEIGHT=\"600\"/></VERTICAL-SPLIT><FLOATING NAME=\"Level Meter\" POSITION=\"200 200 300 240\"/></MAIN>")));
    EXPECT_TRUE(dock.getFloatingWindows().empty());
    EXPECT_TRUE(isShownInDock(*panel(0)));
    EXPECT_FALSE(layoutText().contains("FLOATING"));

    // Panels the layout leaves out are hidden; toggleDockable shows them: at the bottom of
    // the main dock when their last dock is gone.
    EXPECT_FALSE(panel(1)->isVisible());
    EXPECT_EQ(panel(1)->getParentComponent(), nullptr);
    dock.toggleDockable(panel(1));
    EXPECT_TRUE(isShownInDock(*panel(1)));
    auto* split = dock.getSplitPane();
    ASSERT_NE(split, nullptr);
    EXPECT_FALSE(split->isSideBySide());
    EXPECT_EQ(dynamic_cast<ComponentDock*>(split->getComponent(1))->getContentComponent(), panel(1));
}

TEST_F(DockLayoutTest, BadInputGivesTheDefaultOrItsUsablePart)
{
    buildDefaultLayout();
    dock.saveLayoutSnapshot();
    const auto defaultText = layoutText();
    juce::String nested;
    for (int i = 0; i < 1000; ++i)
        nested << "<VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"600\">";
    nested << "<CONTENT NAME=\"\"/>";
    for (int i = 0; i < 1000; ++i)
        nested << "</VERTICAL-SPLIT>";
    const juce::String split = "<VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"600\">";
    const juce::String mainContent = "<CONTENT NAME=\"\" RESIZE-MODE=\"1\" WIDTH=\"698\" HEIGHT=\"600\"/>";
    // Binary noise as it reaches a juce::String: control characters and replacement characters.
    const juce::String binary = juce::String::fromUTF8("\x01\x02\xc3\xbf\xef\xbf\xbd<MAIN>\x03\x7f\x00\x10", 14);

    const struct
    {
        const char* name;
        juce::String text;
        bool used;
    } rows[] = {
        {"empty", "", false},
        {"truncated", defaultText.substring(0, defaultText.length() / 2), false},
        {"binary", binary, false},
        {"other root", "<LAYOUT/>", false},
        {"empty main", "<MAIN/>", false},
        {"first child floating", "<MAIN><FLOATING NAME=\"Level Meter\" POSITION=\"10 10 300 200\"/></MAIN>", false},
        {"no main component", "<MAIN>" + split + "<CONTENT NAME=\"Level Meter\"/></VERTICAL-SPLIT></MAIN>", false},
        {"only an unknown name", "<MAIN><CONTENT NAME=\"Nobody\"/></MAIN>", false},
        {"deeper than 32", "<MAIN>" + nested + "</MAIN>", false},
        {"deeper than 32 within the parser's bound", "<MAIN>" + nested.substring(0, 40 * split.length()) + "</MAIN>",
         false},
        {"nested 10,000 deep", "<MAIN>" + juce::String::repeatedString(split, 10000) + "</MAIN>", false},
        {"a name twice",
         "<MAIN>" + split + mainContent + "<CONTENT NAME=\"Level Meter\" WIDTH=\"300\"/>" +
             "<CONTENT NAME=\"Level Meter\" WIDTH=\"300\"/></VERTICAL-SPLIT></MAIN>",
         true},
        {"the main component twice",
         "<MAIN>" + split + mainContent + mainContent + "<CONTENT NAME=\"Level Meter\"/></VERTICAL-SPLIT></MAIN>",
         true},
        {"negative and huge sizes",
         "<MAIN>" + split + "<CONTENT NAME=\"\" RESIZE-MODE=\"1\" WIDTH=\"-5\"/>" +
             "<CONTENT NAME=\"Level Meter\" RESIZE-MODE=\"0\" WIDTH=\"1000000000000\" " +
             "HEIGHT=\"-5\"/></VERTICAL-SPLIT></MAIN>",
         true},
        {"an unreadable position", "<MAIN>" + mainContent + "<FLOATING NAME=\"Level Meter\" POSITION=\"x\"/></MAIN>",
         true},
        {"a position on no display",
         "<MAIN>" + mainContent + "<FLOATING NAME=\"Level Meter\" POSITION=\"-90000 0 300 200\"/></MAIN>", true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dock.restoreLayoutOrDefault(row.text), row.used);
        test::pumpMessages(1);
        if (!row.used)
        {
            EXPECT_EQ(layoutText(), defaultText);
        }
        EXPECT_TRUE(isShownInDock(centre));
        for (auto* window : dock.getFloatingWindows())
            EXPECT_TRUE(isOnScreen(*window)) << window->getBounds().toString();
        for (auto& p : panels)
        {
            const auto placed = [&] { return dock.containsDockable(p.get()) || dock.findFloatingWindow(p.get()); };
            if (!placed())
            {
                EXPECT_FALSE(p->isVisible()) << p->getName();
                dock.toggleDockable(p.get());
            }
            EXPECT_TRUE(placed()) << p->getName();
        }
    }
    // A window that had no usable place sits centred on the main display at its panel's size.
    ASSERT_TRUE(dock.restoreLayoutOrDefault("<MAIN>" + mainContent +
                                            "<FLOATING NAME=\"Level Meter\" POSITION=\"-90000 0 300 200\"/></MAIN>"));
    const auto* window = dock.getFloatingWindows().front();
    const auto main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_EQ(window->getBounds().getCentre(), main.getCentre());
    EXPECT_EQ(window->getHeight(), panel(0)->getHeight() + 24 + 10);
}

// A "TABS" group of one came back as a single dock, so a written layout did not restore to itself: after any
// sequence of the user's operations, write -> restore -> write gives the same tree, and again. (Sizes are kept
// within a divider by the test above; squeezed trees of many nested splits may move a divider further.)
TEST_F(DockLayoutTest, EveryLayoutRestoresToWhatWritesItAgain)
{
    std::mt19937 random(83);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const auto isPlaced = [&](DockableComponent* p) { return dock.containsDockable(p) || dock.findFloatingWindow(p); };
    for (int step = 0; step < 150; ++step)
    {
        auto* chosen = panel(pick(static_cast<int>(panels.size())));
        switch (pick(5))
        {
        case 0:
        case 1: // dock a hidden panel at any position (centre makes tabs) of any dock in the tree
            if (!isPlaced(chosen))
            {
                std::vector<ComponentDock*> docks;
                for (int id = 0; id < 2000 && docks.size() < 64; ++id)
                    if (auto* d = dock.findDock(id))
                        docks.push_back(d);
                docks[static_cast<size_t>(pick(static_cast<int>(docks.size())))]->addDockable(pick(6), chosen, pick(2));
            }
            break;
        case 2:
            dock.removeDockable(chosen);
            break;
        case 3:
            dock.toggleDockable(chosen);
            break;
        default: // close the current tab of a group, as the user does
            for (int id = 0; id < 2000; ++id)
                if (auto* d = dock.findDock(id); d != nullptr && d->getTabPane() != nullptr)
                {
                    d->getTabPane()->closeCurrentTab();
                    break;
                }
            break;
        }
        test::pumpMessages(1);

        const auto written = dock.createWindowLayoutXml();
        ASSERT_TRUE(dock.restoreWindowLayout(*written)) << "step " << step << ": " << singleLine(*written);
        test::pumpMessages(1);
        const auto again = dock.createWindowLayoutXml();
        ASSERT_EQ(shapeOf(*written), shapeOf(*again)) << "step " << step;
        ASSERT_TRUE(dock.restoreWindowLayout(*again));
        test::pumpMessages(1);
        ASSERT_EQ(shapeOf(*again), shapeOf(*dock.createWindowLayoutXml())) << "step " << step;
    }
}

// The dock kept raw pointers to its panels: a panel its owner deleted was used at the next restore.
TEST_F(DockLayoutTest, APanelDeletedByItsOwnerIsSkippedAtTheNextRestore)
{
    buildDefaultLayout();
    dock.saveLayoutSnapshot();
    const auto layout = layoutText();
    panels[0].reset(); // docked
    panels[4].reset(); // floating
    test::pumpMessages(1);

    EXPECT_TRUE(dock.restoreLayoutOrDefault(layout));
    EXPECT_TRUE(dock.restoreLayoutSnapshot());
    test::pumpMessages(1);
    const auto text = layoutText();
    EXPECT_FALSE(text.contains("Level Meter")) << text;
    EXPECT_FALSE(text.contains("Time Display")) << text;
    EXPECT_TRUE(text.contains("Loudness Meter")) << text;
    EXPECT_EQ(dock.findRegisteredPanel("Level Meter"), nullptr);
    EXPECT_TRUE(isShownInDock(centre));
}
} // namespace
} // namespace kelm::ui::docklayouttest
