/*
 * Arranges panels in a tree of docks. Each dock shows one content component: a panel, a TabPane,
 * or a SplitPane whose components are docks again, and layoutMode says which. addDockable reshapes
 * a dock in place, and removeDockable and replaceComponent search downwards from the dock they are
 * called on. The main dock at the root hands out ids and keeps the panel registry and the floating
 * windows. Dragging a title bar moves a panel into a floating window, while the main dock shows
 * drop targets that dropAtTarget reads on release.
 */
#include "ui/docking/ComponentDock.h"

#include "ui/MessageThread.h"
#include "ui/docking/FloatingDockWindow.h"
#include "ui/themes/EmbeddedFonts.h"

#include <algorithm>
#include <vector>

namespace kelm::ui
{
namespace
{
const juce::Colour titleBarColour(0xff31343c);
// Beyond this distance from the press (rounded), a drag tears the panel out.
constexpr int tearOutDistance = 16;

// What each drop target does: its name suffix, position, glyph and, as a local target,
// the edges it joins to its neighbours in the cross.
struct DropTargetKind
{
    const char* suffix;
    int position;
    juce::juce_wchar glyph;
    int connectedEdges;
};

constexpr DropTargetKind dropTargetKinds[] = {
    {"Up", dockTop, IconGlyphs::caretUp, juce::Button::ConnectedOnBottom},
    {"Left", dockLeft, IconGlyphs::caretLeft, juce::Button::ConnectedOnRight},
    {"Right", dockRight, IconGlyphs::caretRight, juce::Button::ConnectedOnLeft},
    {"Down", dockBottom, IconGlyphs::caretDown, juce::Button::ConnectedOnTop},
    {"Center", dockCentre, IconGlyphs::folder,
     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop |
         juce::Button::ConnectedOnBottom}};

// A position without an entry falls back to index 4, the centre, so the centre must stay fifth in
// the table.
const DropTargetKind& dropTargetKind(int position)
{
    for (const auto& kind : dropTargetKinds)
        if (kind.position == position)
            return kind;
    return dropTargetKinds[4];
}

// Prefix plus suffix, such as localDockLeft, is how a target's meaning is stored; dropAtTarget
// decodes it again.
const juce::String mainTargetPrefix = "mainDock";
const juce::String localTargetPrefix = "localDock";
} // namespace

ComponentDock::ComponentDock() : DockableComponent({}), mainDock(this)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    dockId = registerDock(this);
    resizeMode = 1;
    setLayoutMode(singleLayout);
}

ComponentDock::ComponentDock(juce::Component* shownContent, ComponentDock* owningMainDock, int layout, int mode)
    : DockableComponent({}), mainDock(owningMainDock != nullptr ? owningMainDock : this)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // Ids come from the main dock's counter, so they are unique in the whole tree and findDock can
    // search by them.
    dockId = mainDock->registerDock(this);
    resizeMode = mode;
    // Set before setLayoutMode, which reads the content's name to decide on the title bar.
    content = shownContent;
    setLayoutMode(layout);
    if (content != nullptr)
        addAndMakeVisible(content);
}

ComponentDock::~ComponentDock()
{
    // Comes first, because the pane may be among the owned components deleted below.
    stopListeningToTabPane();
    if (mainDock == this)
    {
        // The loop runs over a copy, so a window that unregisters itself while being deleted does
        // not disturb it.
        const auto windows = floatingWindows;
        for (auto* window : windows)
            delete window;
        floatingWindows.clear();
    }
    dropTargets.clear(true);
    localTargetDock = nullptr;
    ownedComponents.clear(true);
    pendingDeletion.clear(true);
    closeButton.reset();
    layoutSnapshot.reset();
    registry.clear();
}

int ComponentDock::registerDock(ComponentDock*)
{
    return dockCounter++;
}

void ComponentDock::registerFloatingWindow(FloatingDockWindow* window)
{
    floatingWindows.push_back(window);
}

void ComponentDock::unregisterFloatingWindow(FloatingDockWindow* window)
{
    floatingWindows.remove(window);
}

void ComponentDock::listenTo(TabPane* pane)
{
    // A dock listens to one pane at a time, so the previous one is let go first.
    stopListeningToTabPane();
    listenedPane = pane;
    if (pane != nullptr)
        pane->addListener(this);
}

void ComponentDock::stopListeningToTabPane()
{
    if (listenedPane != nullptr)
        listenedPane->removeListener(this);
    listenedPane = nullptr;
}

void ComponentDock::setContentComponent(juce::Component* c)
{
    content = c;
    if (c != nullptr)
    {
        addAndMakeVisible(c);
        if (mainDock == this && mainComponent == nullptr)
            mainComponent = c;
    }
    resized();
}

void ComponentDock::setLayoutMode(int mode)
{
    layoutMode = mode;
    // The title bar exists only for content with a name. This is worked out anew on each call, so
    // content must already be the new component when the mode is set.
    titleBarHeight = content != nullptr && content->getName().isNotEmpty() ? titleBarSize : 0;
    if (titleBarHeight == 0)
    {
        closeButton.reset();
    }
    else
    {
        closeButton = std::make_unique<IconButton>("", "");
        closeButton->setLabelText(juce::String::charToString(IconGlyphs::close));
        closeButton->setFlags(IconButton::NoBackground);
        closeButton->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffffffff));
        closeButton->addListener(this);
        closeButton->setWantsKeyboardFocus(false);
        addAndMakeVisible(*closeButton);
    }
    resized();
}

SplitPane* ComponentDock::getSplitPane() const
{
    if (layoutMode != horizontalSplitLayout && layoutMode != verticalSplitLayout)
        return nullptr;
    return dynamic_cast<SplitPane*>(content.getComponent());
}

TabPane* ComponentDock::getTabPane() const
{
    return layoutMode == tabsLayout ? dynamic_cast<TabPane*>(content.getComponent()) : nullptr;
}

ComponentDock* ComponentDock::childDock(int index) const
{
    const auto* split = getSplitPane();
    return split != nullptr ? dynamic_cast<ComponentDock*>(split->getComponent(index)) : nullptr;
}

ComponentDock* ComponentDock::addDockable(int position, DockableComponent* panel, int mode)
{
    // The range check relies on dockCentre being the lowest position and dockFloating the highest.
    if (content == nullptr || panel == nullptr || position < dockCentre || position > dockFloating)
        return nullptr;
    // The place is noted before the panel is docked, so that dockAtLastPlace can return to it.
    // When the call is passed on to another dock below, that dock overwrites these values with its
    // own.
    mainDock->registry[panel->dockName] = panel;
    panel->lastPosition = position;
    panel->lastDockId = dockId;
    panel->lastResizeMode = mode;

    if (position == dockFloating)
    {
        // This dock keeps its content, so it keeps its title bar too.
        auto* window = new FloatingDockWindow(mainDock, panel);
        // Null is returned for a floating panel as well: it means that no dock took the panel, not
        // that the call failed.
        window->centreWithSize(panel->getWidth(), panel->getHeight() + titleBarSize);
        window->setVisible(true);
        return nullptr;
    }

    titleBarHeight = 0;
    closeButton.reset();
    if (position != dockCentre)
        return addSplit(position, panel, mode);
    if (layoutMode == tabsLayout)
    {
        if (auto* pane = getTabPane())
            pane->addTab(panel);
        return this;
    }
    if (layoutMode == singleLayout)
        return addTabbed(panel);
    // A split has no centre of its own: the panel joins its first single or tab dock.
    if (auto* leaf = firstLeafDock())
        return leaf->addDockable(dockCentre, panel, mode);
    return mainDock->addDockable(dockBottom, panel, mode);
}

ComponentDock* ComponentDock::addSplit(int position, DockableComponent* panel, int mode)
{
    // This dock stays where it is in the tree and becomes the split. Its old content moves down
    // into a new dock beside the panel's dock, so this dock's id now stands for the whole split.
    const bool stacked = position == dockTop || position == dockBottom;
    const bool newFirst = position == dockTop || position == dockLeft;

    auto* newDock = own(std::make_unique<ComponentDock>(panel, mainDock, singleLayout, mode));
    auto* oldContent = content.getComponent();
    removeChildComponent(oldContent);
    auto* split = own(std::make_unique<SplitPane>(!stacked));
    // Takes over the current layout mode, so tabs stay tabs and a split stays a split; it must be
    // read before setLayoutMode changes it below.
    auto* oldDock = own(std::make_unique<ComponentDock>(oldContent, mainDock, layoutMode, resizeMode));
    // The old content's pane goes with it, so that its new dock can listen to it and
    // delete it once it is replaced.
    if (const int index = ownedComponents.indexOf(oldContent); index >= 0)
        oldDock->ownedComponents.add(ownedComponents.removeAndReturn(index));
    if (auto* pane = dynamic_cast<TabPane*>(oldContent); pane != nullptr && pane == listenedPane.getComponent())
    {
        stopListeningToTabPane();
        oldDock->listenTo(pane);
    }

    split->setBounds(0, 0, getWidth(), getHeight());
    const float panelExtent = static_cast<float>(split->getExtent(panel));
    const float oldExtent = static_cast<float>(split->getExtent(oldContent));
    // The panel keeps its own extent up to half of the old content's. With an old extent of 600, a
    // panel of 200 gets 200 and leaves 400, while a panel of 500 gets 300 and leaves 300.
    const float size = std::min(panelExtent, oldExtent * 0.5f);
    split->addComponent(oldDock, resizeMode, oldExtent - size, true);
    // The old dock is already at index 0, so inserting at 0 puts the panel left or on top, and at
    // 1 right or below.
    split->insertComponent(newFirst ? 0 : 1, newDock, mode, size);

    addAndMakeVisible(split);
    content = split;
    setLayoutMode(stacked ? horizontalSplitLayout : verticalSplitLayout);
    return newDock;
}

ComponentDock* ComponentDock::addTabbed(DockableComponent* panel)
{
    auto* pane = own(std::make_unique<TabPane>());
    pane->setBounds(0, 0, getWidth(), getHeight());
    pane->setMainDock(mainDock);
    // The existing content becomes the first tab and the new panel the second.
    pane->addTab(content);
    pane->addTab(panel);
    // Needed for tabClosed, which turns this dock back into a single one when one tab is left.
    listenTo(pane);
    addAndMakeVisible(pane);
    pane->toFront(false);
    content = pane;
    setLayoutMode(tabsLayout);
    return this;
}

ComponentDock* ComponentDock::firstLeafDock()
{
    const auto* split = getSplitPane();
    if (split == nullptr)
        return nullptr;
    // Depth first in split order: a nested split is searched to its end before the next sibling is
    // looked at.
    for (int i = 0; i < split->getNumComponents(); ++i)
    {
        auto* child = childDock(i);
        if (child == nullptr)
            continue;
        if (child->layoutMode == singleLayout || child->layoutMode == tabsLayout)
            return child;
        if (auto* leaf = child->firstLeafDock())
            return leaf;
    }
    return nullptr;
}

bool ComponentDock::removeDockable(juce::Component* panel)
{
    if (panel == nullptr)
        return false;
    // A tab dock answers for its own tabs. A single dock finds neither a pane nor a split and
    // returns false even for its own content, which is matched by the split above it.
    if (auto* pane = getTabPane())
        return pane->removeTab(panel);
    auto* split = getSplitPane();
    if (split == nullptr)
        return false;

    ComponentDock* match = nullptr;
    for (int i = 0; i < split->getNumComponents() && match == nullptr; ++i)
    {
        auto* child = childDock(i);
        if (child == nullptr)
            continue;
        if (child->content == panel)
            match = child;
        else if (child->layoutMode != singleLayout && child->removeDockable(panel))
            return true;
    }
    if (match == nullptr)
        return false;

    // Hiding the dock hides its panel; the dock itself stays owned (and hidden) until its owner goes.
    match->setVisible(false);
    // An emptied split is removed in turn: passed as the panel, it matches the content of the dock
    // holding it, and this repeats upwards while splits run empty. At the main dock's own split
    // the search finds no components and returns false, which ends the chain.
    split->removeComponent(match);
    if (split->getNumComponents() == 0)
        mainDock->removeDockable(split);
    return true;
}

// Searches like removeDockable but changes nothing. Floating panels are not found here;
// findFloatingWindow looks for those.
bool ComponentDock::containsDockable(juce::Component* panel) const
{
    if (panel == nullptr)
        return false;
    if (const auto* pane = getTabPane())
        return pane->indexOfTab(panel) >= 0;
    const auto* split = getSplitPane();
    if (split == nullptr)
        return false;
    for (int i = 0; i < split->getNumComponents(); ++i)
    {
        const auto* child = childDock(i);
        if (child == nullptr)
            continue;
        if (child->content == panel || (child->layoutMode != singleLayout && child->containsDockable(panel)))
            return true;
    }
    return false;
}

void ComponentDock::toggleDockable(DockableComponent* panel)
{
    if (panel == nullptr)
        return;
    if (containsDockable(panel))
    {
        removeDockable(panel);
        return;
    }
    // The panel is still used after its window is deleted, so the window must not own it.
    if (auto* window = findFloatingWindow(panel))
    {
        delete window;
        panel->setVisible(false);
        return;
    }
    dockAtLastPlace(panel);
}

ComponentDock* ComponentDock::dockAtLastPlace(DockableComponent* panel)
{
    if (panel == nullptr)
        return nullptr;
    // The remembered dock is searched from the root. A panel last put left of dock 3 splits dock 3
    // on the left again; if dock 3 is no longer in the tree, the panel goes to the bottom of this
    // dock with resize mode 0.
    if (auto* last = mainDock->findDock(panel->lastDockId))
        return last->addDockable(panel->lastPosition, panel, panel->lastResizeMode);
    return addDockable(dockBottom, panel, 0);
}

ComponentDock* ComponentDock::findDock(int id)
{
    if (dockId == id)
        return this;
    // Only docks still in a split are reached. One that removeDockable took out remains owned but
    // is not found, and isInTree depends on that.
    const auto* split = getSplitPane();
    if (split == nullptr)
        return nullptr;
    for (int i = 0; i < split->getNumComponents(); ++i)
        if (auto* child = childDock(i))
            if (auto* found = child->findDock(id))
                return found;
    return nullptr;
}

bool ComponentDock::replaceComponent(juce::Component* oldComponent, juce::Component* newComponent)
{
    if (oldComponent == nullptr || newComponent == nullptr)
        return false;
    if (content == oldComponent)
    {
        // A pane that is no longer the content says nothing more to this dock.
        if (oldComponent == listenedPane.getComponent())
            stopListeningToTabPane();
        // The old component is parked rather than deleted, because tabClosed can lead here while
        // that very pane is still calling its listener.
        if (const int index = ownedComponents.indexOf(oldComponent); index >= 0)
            pendingDeletion.add(ownedComponents.removeAndReturn(index));
        // Adding the new component here takes it away from its former parent, so a remaining tab
        // has left its pane before the pane is deleted.
        setContentComponent(newComponent);
        setLayoutMode(singleLayout);
        postToMessageThread(*this, [](ComponentDock& dock) { dock.pendingDeletion.clear(true); });
        return true;
    }
    if (const auto* split = getSplitPane())
    {
        for (int i = 0; i < split->getNumComponents(); ++i)
            if (auto* child = childDock(i); child != nullptr && child->replaceComponent(oldComponent, newComponent))
                return true;
        return false;
    }
    if (auto* pane = getTabPane(); pane != nullptr && pane->indexOfTab(oldComponent) >= 0)
    {
        // Added before the old one is removed: a pane with two tabs goes to three and back to two,
        // and does not pass through the single tab at which tabClosed would dissolve it.
        pane->addTab(newComponent);
        pane->removeTab(oldComponent);
        return true;
    }
    return false;
}

void ComponentDock::tabClosed(TabPane* pane, juce::Component*)
{
    // Acts only when exactly one tab is left in the pane this dock currently shows.
    if (pane == nullptr || pane != content || pane->getNumTabs() != 1)
        return;
    // The main dock searches the tree for the dock whose content is this pane, and the last tab
    // takes the pane's place there.
    mainDock->replaceComponent(pane, pane->getTabComponent(0));
}

void ComponentDock::setFloatingWindowsMinimised(bool minimised)
{
    for (auto* window : floatingWindows)
        window->setMinimised(minimised);
}

void ComponentDock::updateCloseButtonBounds()
{
    if (closeButton != nullptr)
        closeButton->setBounds(getWidth() - 20, 0, titleBarSize, titleBarSize);
}

DockableComponent* ComponentDock::findRegisteredPanel(const juce::String& name) const
{
    const auto& panels = mainDock->registry;
    const auto found = panels.find(name);
    // A panel deleted since it was registered also gives null, because the registry holds safe
    // pointers.
    return found != panels.end() ? found->second.getComponent() : nullptr;
}

FloatingDockWindow* ComponentDock::findFloatingWindow(const juce::Component* panel) const
{
    // The panel must still be a child of the window: one that has been docked again no longer
    // counts as floating, even while its window exists.
    for (auto* window : mainDock->floatingWindows)
        if (window->getPanel() == panel && panel->getParentComponent() == window)
            return window;
    return nullptr;
}

bool ComponentDock::isInTree() const
{
    return mainDock->findDock(dockId) == this;
}

ComponentDock* ComponentDock::findTargetDock(juce::Point<int> screenPosition)
{
    // Over a drop target the current local dock is kept. Otherwise the cross would vanish as soon
    // as the pointer reached one of its own buttons.
    auto* deepest = getComponentAt(getLocalPoint(nullptr, screenPosition));
    if (auto* button = dynamic_cast<IconButton*>(deepest); button != nullptr && dropTargets.contains(button))
        return localTargetDock.getComponent();
    for (auto* c = deepest; c != nullptr; c = c->getParentComponent())
    {
        if (auto* dock = dynamic_cast<ComponentDock*>(c))
        {
            // A hit on a split itself, outside its child docks, names no panel to dock beside, so
            // there is no target.
            const bool split = dock->layoutMode == horizontalSplitLayout || dock->layoutMode == verticalSplitLayout;
            return split ? nullptr : dock;
        }
        if (c == this)
            break;
    }
    return nullptr;
}

ComponentDock* ComponentDock::updateDropTargets(DockableComponent* dragged, juce::Point<int> screenPosition)
{
    // The edge targets are made at the first call of a drag and stay until clearDropTargets. In a
    // dock of 800 by 600 their centres are (24, 300), (776, 300), (400, 24) and (400, 576).
    if (dropTargets.isEmpty())
    {
        const int w = getWidth();
        const int h = getHeight();
        addDropTarget({24, h / 2}, false, dockLeft);
        addDropTarget({w - 24, h / 2}, false, dockRight);
        addDropTarget({w / 2, 24}, false, dockTop);
        addDropTarget({w / 2, h - 24}, false, dockBottom);
    }
    // Runs before the local targets are renewed, so new ones start unlit and can light up from the
    // next move on.
    for (auto* target : dropTargets)
        target->setToggleState(target->getScreenBounds().contains(screenPosition), juce::dontSendNotification);

    auto* target = findTargetDock(screenPosition);
    if (target == nullptr || target != localTargetDock.getComponent())
    {
        for (const auto& kind : dropTargetKinds)
            removeDropTarget(localTargetPrefix + kind.suffix);
        // Forgotten with its targets, so that coming back to that dock shows them again.
        localTargetDock = nullptr;
    }
    // The dragged panel's own dock gets no cross, since a panel cannot be docked beside itself.
    if (target != nullptr && target != localTargetDock.getComponent() && target->content != dragged)
    {
        const auto centre = getLocalPoint(nullptr, target->getScreenBounds().getCentre());
        // Content that is not a panel, such as a tab pane, has no positions of its own, so those
        // of a default panel apply.
        static const DockableComponent anyNeighbour({});
        const auto* shown = dynamic_cast<const DockableComponent*>(target->content.getComponent());
        const auto& allowed = (shown != nullptr ? shown : &anyNeighbour)->allowedPositions;
        const juce::Point<int> offsets[] = {
            {-dropTargetWidth, 0}, {dropTargetWidth, 0}, {0, -dropTargetHeight}, {0, dropTargetHeight}, {0, 0}};
        // Runs parallel to the offsets above: entry i of one belongs to entry i of the other.
        const int order[] = {dockLeft, dockRight, dockTop, dockBottom, dockCentre};
        for (size_t i = 0; i < std::size(order); ++i)
            if (allowed.count(order[i]) > 0)
                addDropTarget(centre + offsets[i], true, order[i]);
        localTargetDock = target;
    }
    return target;
}

void ComponentDock::addDropTarget(juce::Point<int> centre, bool local, int position)
{
    const auto& kind = dropTargetKind(position);
    auto target = std::make_unique<IconButton>("", "");
    target->setName((local ? localTargetPrefix : mainTargetPrefix) + kind.suffix);
    target->setLabelText(juce::String::charToString(kind.glyph));
    target->repaint();
    if (local)
        target->setConnectedEdges(kind.connectedEdges);
    target->setWantsKeyboardFocus(false);
    target->setBounds(centre.x - dropTargetWidth / 2, centre.y - dropTargetHeight / 2, dropTargetWidth,
                      dropTargetHeight);
    addAndMakeVisible(*target);
    target->toFront(false);
    dropTargets.add(target.release());
}

bool ComponentDock::removeDropTarget(const juce::String& targetName)
{
    for (int i = 0; i < dropTargets.size(); ++i)
    {
        if (dropTargets[i]->getName() == targetName)
        {
            dropTargets.remove(i);
            return true;
        }
    }
    return false;
}

void ComponentDock::clearDropTargets()
{
    dropTargets.clear(true);
    localTargetDock = nullptr;
}

bool ComponentDock::dropAtTarget(DockableComponent* dragged)
{
    // The lit targets carry the result of the last updateDropTargets call; if several are lit, the
    // first one added wins.
    IconButton* lit = nullptr;
    for (auto* target : dropTargets)
    {
        if (target->getToggleState())
        {
            lit = target;
            break;
        }
    }
    bool docked = false;
    if (lit != nullptr && dragged != nullptr)
    {
        // The name gives receiver and position: mainDockLeft means the left edge of this dock as a
        // whole, localDockCenter the tabs of the dock under the pointer.
        const auto name = lit->getName();
        const bool local = name.startsWith(localTargetPrefix);
        const auto suffix = name.fromFirstOccurrenceOf(local ? localTargetPrefix : mainTargetPrefix, false, false);
        int position = dockCentre;
        for (const auto& kind : dropTargetKinds)
            if (suffix == kind.suffix)
                position = kind.position;
        juce::Component::SafePointer<ComponentDock> receiver(local ? localTargetDock.getComponent() : this);
        // Taking the panel out may reshape the tree; dock only into a dock that is still in it.
        removeDockable(dragged);
        if (receiver != nullptr && receiver->isInTree())
            docked = receiver->addDockable(position, dragged, 0) != nullptr;
    }
    // Done on failure too, so that the next drag starts with fresh targets.
    clearDropTargets();
    return docked;
}

void ComponentDock::mouseDrag(const juce::MouseEvent& e)
{
    auto* panel = dynamic_cast<DockableComponent*>(content.getComponent());
    if (draggedWindow == nullptr)
    {
        // Only a panel alone in a nested dock can be torn out by its title bar.
        if (panel == nullptr || layoutMode != singleLayout || mainDock == this || !isChild(panel) ||
            !e.mods.isLeftButtonDown() || e.getDistanceFromDragStart() <= tearOutDistance)
            return;
        // The pointer's place in the dock is kept for the whole drag. Torn out at (50, 10) with
        // the pointer at (400, 300) on screen, the window starts at (350, 290) and follows from
        // there.
        dragOffsetX = e.x;
        dragOffsetY = e.y;
        const auto screen = e.getScreenPosition();
        auto* window = new FloatingDockWindow(mainDock, panel);
        window->setBounds(screen.x - dragOffsetX, screen.y - dragOffsetY, panel->getWidth() + 8,
                          panel->getHeight() + 36);
        window->setVisible(true);
        window->setAlpha(FloatingDockWindow::draggedAlpha);
        // From now on the checks above are skipped and each drag event just moves the window. JUCE
        // keeps sending those events to the dock that was pressed, so this dock has to live until
        // mouseUp.
        draggedWindow = window;
    }
    if (panel == nullptr)
        return;
    const auto screen = e.getScreenPosition();
    draggedWindow->setTopLeftPosition(screen.x - dragOffsetX, screen.y - dragOffsetY);
    mainDock->updateDropTargets(panel, screen);
}

void ComponentDock::mouseUp(const juce::MouseEvent&)
{
    if (draggedWindow == nullptr)
        return;
    auto* window = draggedWindow.getComponent();
    // Cleared before the drop, so that the next drag begins with the tear-out checks again.
    draggedWindow = nullptr;
    window->setAlpha(1.0f);
    auto* panel = window->getPanel();
    if (mainDock->dropAtTarget(panel))
    {
        delete window;
        return;
    }
    // Left floating: its old dock leaves the tree once this handler has returned.
    postRemovalAfterFailedDrop(mainDock, window, panel);
}

void ComponentDock::visibilityChanged()
{
    // Once the panel has moved to a floating window it is no longer a child, so hiding its old
    // dock leaves it visible.
    if (isChild(content))
        content->setVisible(isVisible());
}

void ComponentDock::paint(juce::Graphics& g)
{
    g.setColour(titleBarColour);
    g.fillRect(0, 0, getWidth(), titleBarHeight);
    if (content != nullptr && titleBarHeight > 0)
    {
        g.setColour(juce::Colours::white);
        g.drawText(content->getName(), juce::Rectangle<int>(6, 0, std::max(0, getWidth() - 12), titleBarHeight),
                   juce::Justification::centredLeft, true);
    }
}

void ComponentDock::resized()
{
    // The same check keeps the old dock from resizing a panel that now floats. The height is held
    // at zero or more when the dock is lower than its title bar.
    if (isChild(content))
        content->setBounds(0, titleBarHeight, getWidth(), std::max(0, getHeight() - titleBarHeight));
    updateCloseButtonBounds();
}

void ComponentDock::buttonClicked(juce::Button* button)
{
    // Goes through the main dock, because a single dock does not find its own content. For the
    // main dock's own single content nothing is removed.
    if (button == closeButton.get() && content != nullptr)
        mainDock->removeDockable(content);
}

} // namespace kelm::ui
