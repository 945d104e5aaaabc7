// Layout persistence of ComponentDock: writing the dock tree and the floating windows
// as XML, and rebuilding them from it.
#include "core/XmlLimits.h"
#include "ui/MessageThread.h"
#include "ui/docking/ComponentDock.h"
#include "ui/docking/FloatingDockWindow.h"

#include <algorithm>
#include <set>

namespace kelm::ui
{
namespace
{
const juce::Identifier mainTag("MAIN");
const juce::Identifier floatingTag("FLOATING");
const juce::Identifier contentTag("CONTENT");
const juce::Identifier tabsTag("TABS");
const juce::Identifier horizontalSplitTag("HORIZONTAL-SPLIT");
const juce::Identifier verticalSplitTag("VERTICAL-SPLIT");
const juce::Identifier nameAttribute("NAME");
const juce::Identifier positionAttribute("POSITION");
const juce::Identifier selectedIndexAttribute("SELECTEDINDEX");
const juce::Identifier resizeModeAttribute("RESIZE-MODE");
const juce::Identifier widthAttribute("WIDTH");
const juce::Identifier heightAttribute("HEIGHT");

juce::String dockNameOf(const juce::Component* c)
{
    const auto* panel = dynamic_cast<const DockableComponent*>(c);
    return panel != nullptr ? panel->dockName : juce::String();
}

// Sizes come from the user's settings file: read in 64 bits, kept to 0 ... 100,000.
int readSize(const juce::XmlElement& element, const juce::Identifier& attribute)
{
    const auto value = element.getStringAttribute(attribute).getLargeIntValue();
    return static_cast<int>(std::clamp<juce::int64>(value, 0, ComponentDock::maxLayoutSize));
}

// The split pane knows fixed (0) and filling (1) entries only.
int readResizeMode(const juce::XmlElement& element)
{
    return element.getStringAttribute(resizeModeAttribute).getLargeIntValue() == 0 ? 0 : 1;
}

bool isSplitTag(const juce::XmlElement& element)
{
    return element.hasTagName(horizontalSplitTag) || element.hasTagName(verticalSplitTag);
}

// The window state text without the full-screen prefix, as a rectangle.
juce::Rectangle<int> windowStateBounds(const juce::String& state)
{
    juce::StringArray tokens;
    tokens.addTokens(state, false);
    tokens.removeEmptyStrings();
    const int first = tokens[0].startsWithIgnoreCase("fs") ? 1 : 0;
    if (tokens.size() < first + 4)
        return {};
    const auto coordinate = [&](int i)
    {
        return static_cast<int>(std::clamp<juce::int64>(tokens[first + i].getLargeIntValue(),
                                                        -ComponentDock::maxLayoutSize, ComponentDock::maxLayoutSize));
    };
    return {coordinate(0), coordinate(1), coordinate(2), coordinate(3)};
}
} // namespace

// What a restore has placed so far: each panel and the main component go in one place only.
struct ComponentDock::LayoutBuild
{
    std::set<const juce::Component*> placed;
    int mainComponentPlacements = 0;
    bool tooDeep = false;
};

std::unique_ptr<juce::XmlElement> ComponentDock::createWindowLayoutXml()
{
    auto element = std::make_unique<juce::XmlElement>(mainTag);
    mainDock->writeDockXml(*element);
    for (auto* window : mainDock->floatingWindows)
    {
        auto* floating = element->createNewChildElement(floatingTag);
        floating->setAttribute(nameAttribute, dockNameOf(window->getPanel()));
        floating->setAttribute(positionAttribute, window->getWindowStateAsString());
    }
    return element;
}

void ComponentDock::writeDockXml(juce::XmlElement& parent) const
{
    std::unique_ptr<juce::XmlElement> element;
    if (const auto* split = getSplitPane();
        split != nullptr && split->getNumComponents() == 1 && childDock(0) != nullptr)
    {
        // A split left with one entry shows just that entry: written as the entry in the split's place, so that
        // such wrappers, which removing panels can leave behind, never pile up towards the depth a restore refuses.
        childDock(0)->writeDockXml(parent);
        auto* written = parent.getChildElement(parent.getNumChildElements() - 1);
        written->setAttribute(resizeModeAttribute, resizeMode);
        written->setAttribute(widthAttribute, getWidth());
        written->setAttribute(heightAttribute, getHeight());
        return;
    }
    if (const auto* split = getSplitPane())
    {
        element = std::make_unique<juce::XmlElement>(layoutMode == horizontalSplitLayout ? horizontalSplitTag
                                                                                         : verticalSplitTag);
        for (int i = 0; i < split->getNumComponents(); ++i)
            if (const auto* child = childDock(i))
                child->writeDockXml(*element);
    }
    else if (const auto* pane = getTabPane())
    {
        if (pane->getNumTabs() == 1)
        {
            // A group of one is restored as a single dock, so it is written as one: a written layout restores
            // to what writes the same text again.
            element = std::make_unique<juce::XmlElement>(contentTag);
            element->setAttribute(nameAttribute, dockNameOf(pane->getTabComponent(0)));
        }
        else
        {
            element = std::make_unique<juce::XmlElement>(tabsTag);
            for (int i = 0; i < pane->getNumTabs(); ++i)
                element->createNewChildElement(contentTag)
                    ->setAttribute(nameAttribute, dockNameOf(pane->getTabComponent(i)));
            element->setAttribute(selectedIndexAttribute, pane->indexOfTab(pane->getCurrentTab()));
        }
    }
    else
    {
        element = std::make_unique<juce::XmlElement>(contentTag);
        element->setAttribute(nameAttribute, dockNameOf(content));
    }
    element->setAttribute(resizeModeAttribute, resizeMode);
    element->setAttribute(widthAttribute, getWidth());
    element->setAttribute(heightAttribute, getHeight());
    parent.addChildElement(element.release());
}

juce::Component* ComponentDock::findLayoutContent(const juce::XmlElement& element, LayoutBuild& build) const
{
    const auto name = element.getStringAttribute(nameAttribute);
    // The main component itself, not the current content: during a restore they differ.
    auto* main = mainDock->mainComponent.getComponent();
    if (main != nullptr && name == dockNameOf(main))
    {
        if (build.placed.count(main) > 0)
            return nullptr;
        build.placed.insert(main);
        ++build.mainComponentPlacements;
        return main;
    }
    return findLayoutPanel(name, build);
}

DockableComponent* ComponentDock::findLayoutPanel(const juce::String& name, LayoutBuild& build) const
{
    auto* panel = findRegisteredPanel(name);
    if (panel == nullptr || panel == mainDock->mainComponent || build.placed.count(panel) > 0)
        return nullptr;
    build.placed.insert(panel);
    return panel;
}

bool ComponentDock::checkLayoutTree(const juce::XmlElement& element, LayoutBuild& build, int depth) const
{
    if (depth > maxLayoutDepth)
    {
        build.tooDeep = true;
        return false;
    }
    if (isSplitTag(element))
    {
        bool givesDock = false;
        for (const auto* child : element.getChildIterator())
            givesDock = checkLayoutTree(*child, build, depth + 1) || givesDock;
        return givesDock;
    }
    if (element.hasTagName(tabsTag))
    {
        bool givesDock = false;
        for (const auto* child : element.getChildWithTagNameIterator(contentTag))
            givesDock = findLayoutContent(*child, build) != nullptr || givesDock;
        return givesDock;
    }
    if (element.hasTagName(contentTag))
        return findLayoutContent(element, build) != nullptr;
    return false;
}

std::unique_ptr<ComponentDock> ComponentDock::buildDockFromXml(const juce::XmlElement& element)
{
    LayoutBuild build;
    return buildDock(element, build, 1);
}

std::unique_ptr<ComponentDock> ComponentDock::buildDock(const juce::XmlElement& element, LayoutBuild& build, int depth)
{
    if (depth > maxLayoutDepth)
        return nullptr;
    const int mode = readResizeMode(element);
    const int width = readSize(element, widthAttribute);
    const int height = readSize(element, heightAttribute);
    std::unique_ptr<ComponentDock> dock;

    if (isSplitTag(element))
    {
        const bool stacked = element.hasTagName(horizontalSplitTag);
        auto split = std::make_unique<SplitPane>(!stacked);
        dock = std::make_unique<ComponentDock>(split.get(), mainDock,
                                               stacked ? horizontalSplitLayout : verticalSplitLayout, mode);
        auto* pane = dock->own(std::move(split));
        dock->setSize(width, height);
        for (const auto* child : element.getChildIterator())
        {
            auto childDock = buildDock(*child, build, depth + 1);
            if (childDock == nullptr)
                continue;
            const int extent = stacked ? childDock->getHeight() : childDock->getWidth();
            auto* owned = dock->own(std::move(childDock));
            pane->addComponent(owned, owned->resizeMode, static_cast<float>(extent + pane->getDividerSize() / 2),
                               false);
        }
        // A split whose children all went gives nothing to show.
        if (pane->getNumComponents() == 0)
            return nullptr;
    }
    else if (element.hasTagName(tabsTag))
    {
        // The main component may be one of the tabs, as dropping a panel on its centre makes it.
        std::vector<juce::Component*> panels;
        for (const auto* child : element.getChildWithTagNameIterator(contentTag))
            if (auto* panel = findLayoutContent(*child, build))
                panels.push_back(panel);
        if (panels.empty())
            return nullptr;
        if (panels.size() == 1)
        {
            // A group of one is a single dock everywhere else too.
            dock = std::make_unique<ComponentDock>(panels.front(), mainDock, singleLayout, mode);
        }
        else
        {
            auto tabs = std::make_unique<TabPane>();
            dock = std::make_unique<ComponentDock>(tabs.get(), mainDock, tabsLayout, mode);
            auto* pane = dock->own(std::move(tabs));
            pane->setMainDock(mainDock);
            dock->listenTo(pane);
            dock->setSize(width, height);
            for (auto* panel : panels)
                pane->addTab(panel);
            const int selected = element.getIntAttribute(selectedIndexAttribute, 0);
            if (selected >= 0 && selected < pane->getNumTabs())
                pane->setCurrentTab(pane->getTabComponent(selected));
        }
    }
    else if (element.hasTagName(contentTag))
    {
        if (auto* shown = findLayoutContent(element, build))
            dock = std::make_unique<ComponentDock>(shown, mainDock, singleLayout, mode);
    }

    if (dock == nullptr)
        return nullptr;
    dock->setSize(width, height);
    dock->resized();
    if (auto* split = dock->getSplitPane())
        split->resized();
    return dock;
}

bool ComponentDock::restoreWindowLayout(const juce::XmlElement& element)
{
    if (mainDock != this)
        return mainDock->restoreWindowLayout(element);
    if (!element.hasTagName(mainTag) || mainComponent == nullptr)
        return false;
    const auto* tree = element.getFirstChildElement();
    if (tree == nullptr)
        return false;
    // Checked before anything changes: a layout the restore would have to abandon halfway
    // (or one that loses the main component) is refused whole.
    {
        LayoutBuild check;
        const bool givesDock = checkLayoutTree(*tree, check, 1);
        if (!givesDock || check.tooDeep || check.mainComponentPlacements != 1)
            return false;
    }

    clearDropTargets();
    draggedWindow = nullptr;
    stopListeningToTabPane();
    content = nullptr;
    ownedComponents.clear(true);
    pendingDeletion.clear(true);
    const auto windows = floatingWindows;
    for (auto* window : windows)
        delete window;
    floatingWindows.clear();

    setContentComponent(mainComponent);
    setLayoutMode(singleLayout);

    LayoutBuild build;
    auto root = buildDock(*tree, build, 1);
    jassert(root != nullptr); // the check above said it gives a dock
    if (root != nullptr)
    {
        while (!root->ownedComponents.isEmpty())
            ownedComponents.add(root->ownedComponents.removeAndReturn(0));
        auto* shown = root->content.getComponent();
        auto* pane = root->listenedPane.getComponent();
        root->stopListeningToTabPane();
        root->content = nullptr;
        setContentComponent(shown);
        setLayoutMode(root->layoutMode);
        if (pane != nullptr)
            listenTo(pane);
        resized();
        if (auto* split = getSplitPane())
            split->resized();
    }

    for (const auto* floating : element.getChildWithTagNameIterator(floatingTag))
        restoreFloatingWindow(*floating, build);

    // Panels the layout leaves out end hidden, in no dock and no window.
    for (const auto& [name, panel] : registry)
        if (panel != nullptr && build.placed.count(panel) == 0 && panel->getParentComponent() == nullptr)
            panel->setVisible(false);
    return true;
}

void ComponentDock::restoreFloatingWindow(const juce::XmlElement& element, LayoutBuild& build)
{
    auto* panel = findRegisteredPanel(element.getStringAttribute(nameAttribute));
    // A panel is placed once: a window for one already docked (or already floating) is dropped.
    if (panel == nullptr || panel == mainComponent || build.placed.count(panel) > 0 ||
        findFloatingWindow(panel) != nullptr)
        return;
    build.placed.insert(panel);
    auto* window = new FloatingDockWindow(this, panel);
    const auto state = element.getStringAttribute(positionAttribute);
    const bool restored = window->restoreWindowStateFromString(state);
    // A window on no display (a monitor gone, a damaged setting) comes back centred on the main one.
    const auto onScreen = juce::Desktop::getInstance().getDisplays().getRectangleList(true).getBounds().getIntersection(
        windowStateBounds(state));
    if (!restored || onScreen.getWidth() < 32 || onScreen.getHeight() < 32)
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto area = display != nullptr ? display->userArea : juce::Rectangle<int>(0, 0, 1024, 768);
        window->setFullScreen(false);
        window->setBounds(area.withSizeKeepingCentre(panel->getWidth(), panel->getHeight() + titleBarSize));
    }
    window->setVisible(true);
    postToMessageThread(*window, [](FloatingDockWindow& shown) { shown.toFront(false); });
}

void ComponentDock::saveLayoutSnapshot()
{
    mainDock->layoutSnapshot = createWindowLayoutXml();
}

bool ComponentDock::restoreLayoutSnapshot()
{
    auto* main = mainDock;
    if (main->layoutSnapshot == nullptr)
        return false;
    // restoreWindowLayout does not touch the snapshot, but keep it safe from a re-save meanwhile.
    const auto snapshot = std::make_unique<juce::XmlElement>(*main->layoutSnapshot);
    return main->restoreWindowLayout(*snapshot);
}

bool ComponentDock::restoreLayoutOrDefault(const juce::String& xmlText)
{
    // Checked before the recursive parser sees it: deep nesting would overflow its stack.
    if (kelm::xml::isWithinLimits(xmlText.toStdString(), maxLayoutTextBytes))
        if (const auto element = juce::XmlDocument::parse(xmlText); element != nullptr && restoreWindowLayout(*element))
            return true;
    restoreLayoutSnapshot();
    return false;
}
} // namespace kelm::ui
