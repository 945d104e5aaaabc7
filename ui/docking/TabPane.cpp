/*
 * Draws a strip of tab headers above the current tab's component and turns mouse input on the
 * strip into selecting, closing and tearing out. updateTabLayout derives the header and close-mark
 * rectangles from the tab names; painting and hit testing read them, so addTab, removeTab and a
 * reordering setCurrentTab run it again. mouseDown records the pressed tab, mouseDrag may move its
 * panel into a floating window, and mouseUp selects, drops or closes. Listeners can refuse a close
 * made with the mouse, whereas removeTab and closeAllTabs only tell them about it.
 */
#include "ui/docking/TabPane.h"

#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/docking/ComponentDock.h"
#include "ui/docking/FloatingDockWindow.h"
#include "ui/themes/EmbeddedFonts.h"

#include <algorithm>
#include <vector>

namespace kelm::ui
{
namespace
{
// A black diagonal cross centred at (64, 48), 24 units thick and about 85 across;
// recoloured when drawn.
constexpr const char* closeMarkSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">)svg"
    R"svg(<rect x="16" y="36" width="96" height="24" fill="#000000" transform="rotate(45 64 48)"/>)svg"
    R"svg(<rect x="16" y="36" width="96" height="24" fill="#000000" transform="rotate(-45 64 48)"/>)svg"
    R"svg(</svg>)svg";

// Each channel moved towards white: the hovered header.
juce::Colour lightened(juce::Colour c)
{
    // Keeps about 71% of each channel's distance to white: 100 becomes 255 - 155 * 0.714, cut to
    // 144, and 255 stays 255.
    const auto channel = [](juce::uint8 v)
    { return static_cast<juce::uint8>(255.0f - (255.0f - static_cast<float>(v)) * 0.71428573f); };
    return juce::Colour(channel(c.getRed()), channel(c.getGreen()), channel(c.getBlue()), c.getAlpha());
}

void setDefaultColour(juce::Component& component, int id, juce::uint32 argb)
{
    // Only colours set on the component itself count here, so these defaults take precedence over
    // a look-and-feel's colours for the same ids.
    if (!component.isColourSpecified(id))
        component.setColour(id, juce::Colour(argb));
}
} // namespace

TabPane::TabPane() : DockableComponent({})
{
    setDefaultColour(*this, backgroundColourId, 0xff31343c);
    setDefaultColour(*this, headerColourId, 0xff646a7b);
    setDefaultColour(*this, currentHeaderColourId, 0xfff8b824);
    setDefaultColour(*this, textColourId, 0xffffffff);
    setDefaultColour(*this, currentTextColourId, 0xff000000);
    setDefaultColour(*this, highlightColourId, 0x4cffffff);
    setDefaultColour(*this, hoveredCloseMarkColourId, 0xffffffff);
    setDefaultColour(*this, hoveredCloseBackgroundColourId, 0xffff0000);

    dropDownButton = std::make_unique<IconButton>("", "");
    dropDownButton->setLabelText(juce::String::charToString(IconGlyphs::caretDown));
    dropDownButton->setFlags(IconButton::NoBackground);
    dropDownButton->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    dropDownButton->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    dropDownButton->addListener(this);
    // Added hidden; updateTabLayout shows it once the headers run past the right edge.
    addChildComponent(*dropDownButton);

    if (const auto svg = juce::XmlDocument::parse(closeMarkSvg))
        closeMark = juce::Drawable::createFromSVG(*svg);
}

TabPane::~TabPane()
{
    // Comes first so that listeners are told while the pane's members still exist. Derived parts
    // are already destroyed by then, so a listener must treat the pane as a plain TabPane.
    removeAllTabRecords();
    menu.clear();
    closeMark.reset();
    dropDownButton.reset();
}

std::list<TabPane::Tab>::iterator TabPane::findTab(juce::Component* c)
{
    return std::find_if(tabs.begin(), tabs.end(), [c](const Tab& t) { return t.component == c; });
}

std::list<TabPane::Tab>::const_iterator TabPane::findTab(juce::Component* c) const
{
    return std::find_if(tabs.begin(), tabs.end(), [c](const Tab& t) { return t.component == c; });
}

void TabPane::notifyTabClosed(juce::Component* c)
{
    // A listener may remove itself (or another) while it is told: ask only those still listening.
    const auto snapshot = listeners;
    for (auto* listener : snapshot)
        if (hasListener(listener))
            listener->tabClosed(this, c);
}

void TabPane::addTab(juce::Component* c)
{
    if (c == nullptr)
        return;
    // A panel torn out into a floating window can still have its record here, hence the isChild
    // test before its visibility is touched.
    if (isChild(currentTab))
        currentTab->setVisible(false);
    // The record starts with empty bounds. Their right edge of 0 lies short of the pane's edge, so
    // the setCurrentTab call below leaves the new tab at the end; the real bounds follow in
    // updateTabLayout.
    tabs.push_back({{}, {}, false, false, c});
    c->setBounds(0, static_cast<int>(barHeight), getWidth(), std::max(0, getHeight() - static_cast<int>(barHeight)));
    addAndMakeVisible(c);
    setCurrentTab(c);
    updateTabLayout();
    repaintTabBar();
}

bool TabPane::removeTab(juce::Component* c)
{
    const auto found = findTab(c);
    if (found == tabs.end())
        return false;
    if (isChild(c))
        c->setVisible(false);
    // The record goes before the listeners are told, so during tabClosed indexOfTab already
    // returns -1 for this component, while currentTab may still point to it.
    tabs.erase(found);
    notifyTabClosed(c);
    // Skipped when a listener has meanwhile selected another tab. Otherwise the last tab takes
    // over: closing A out of A, B, C selects C.
    if (c == currentTab)
    {
        currentTab = nullptr;
        if (!tabs.empty())
            setCurrentTab(tabs.back().component);
    }
    if (pressedTab == c)
        pressedTab = nullptr;
    updateTabLayout();
    return true;
}

void TabPane::setCurrentTab(juce::Component* c)
{
    if (c == nullptr)
        return;
    // The component should be one of the tabs: any other would hide all the child tabs and still
    // become currentTab.
    for (const auto& tab : tabs)
        if (isChild(tab.component))
            tab.component->setVisible(tab.component == c);
    currentTab = c;
    // JUCE expects a component to be on screen before it takes the keyboard focus.
    if (c->isShowing())
        c->grabKeyboardFocus();

    // There is no early return for a tab that is already current, so listeners hear about repeated
    // selections too.
    const auto snapshot = listeners;
    for (auto* listener : snapshot)
        if (hasListener(listener))
            listener->tabSelected(this, c);

    // Looked up only now because a listener may have removed or moved the tab.
    const auto found = findTab(c);
    // A tab whose header reaches the right edge moves to the front to be seen in full. In a pane
    // 300 wide with headers ending at 120, 240 and 360, selecting the third makes it index 0 and
    // shifts the others up, so indices must not be kept across this call. Without the width test,
    // a pane not yet sized would reorder on every selection.
    if (found != tabs.end() && getWidth() > 0 && found->headerBounds.getRight() >= static_cast<float>(getWidth()))
    {
        tabs.splice(tabs.begin(), tabs, found);
        updateTabLayout();
    }
    repaintTabBar();
}

int TabPane::indexOfTab(juce::Component* c) const
{
    const auto found = findTab(c);
    return found == tabs.end() ? -1 : static_cast<int>(std::distance(tabs.begin(), found));
}

juce::Component* TabPane::getTabComponent(int index) const
{
    if (index < 0 || index >= getNumTabs())
        return nullptr;
    return std::next(tabs.begin(), index)->component;
}

TabPane::Tab TabPane::getTabRecord(juce::Component* c) const
{
    // The result is a copy, so its bounds and hover flags do not follow later layouts.
    const auto found = findTab(c);
    return found == tabs.end() ? Tab{} : *found;
}

int TabPane::addListener(Listener* listener)
{
    // A listener added twice is called twice, and removeListener takes out both entries at once.
    listeners.push_back(listener);
    return static_cast<int>(listeners.size());
}

void TabPane::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

bool TabPane::hasListener(Listener* listener) const
{
    return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

void TabPane::closeCurrentTab()
{
    if (currentTab != nullptr)
        removeTab(currentTab);
}

void TabPane::closeAllTabs()
{
    removeAllTabRecords();
}

void TabPane::removeAllTabRecords()
{
    // The list is read afresh on each round and the record is gone before its listeners are told,
    // so a listener that changes the tabs cannot invalidate an iterator here.
    while (!tabs.empty())
    {
        auto* c = tabs.back().component;
        tabs.pop_back();
        if (pressedTab == c)
            pressedTab = nullptr;
        notifyTabClosed(c);
    }
}

juce::String TabPane::getTabName(juce::Component* c)
{
    return c != nullptr ? c->getName() : juce::String();
}

void TabPane::updateTabLayout()
{
    const float h = barHeight;
    float x = 0.0f;
    for (auto& tab : tabs)
    {
        const float labelWidth = labelFont.getStringWidthFloat(getTabName(tab.component));
        // For a bar height of 20 and a label 60 wide, the header is 110 wide: paint starts the
        // label at 20, it ends at 80, and the close mark spans 85 to 95.
        const float w = 2.0f * h + 10.0f + labelWidth;
        tab.headerBounds = {x, 0.0f, w, h};
        tab.closeBounds = {x + w - 10.0f - 0.75f * h, (h - 10.0f) / 2.0f, 10.0f, 10.0f};
        x += w;
    }
    // By now x is the right edge of the last header.
    dropDownButton->setVisible(x > static_cast<float>(getWidth()));
    repaint();
}

void TabPane::repaintTabBar()
{
    repaint(0, 0, getWidth(), static_cast<int>(barHeight));
}

void TabPane::mouseMove(const juce::MouseEvent& e)
{
    const auto position = e.position;
    for (auto& tab : tabs)
    {
        // The mark reacts up to 3 pixels outside its bounds, the same margin mouseUp uses, so a
        // mark lit by hovering is also the one a click hits.
        tab.closeHovered = tab.closeBounds.expanded(3.0f).contains(position);
        tab.headerHovered = tab.headerBounds.contains(position);
    }
    repaintTabBar();
}

void TabPane::mouseExit(const juce::MouseEvent&)
{
    for (auto& tab : tabs)
        tab.closeHovered = tab.headerHovered = false;
    repaintTabBar();
}

void TabPane::mouseDown(const juce::MouseEvent& e)
{
    pressedTab = nullptr;
    for (const auto& tab : tabs)
        if (tab.headerBounds.contains(e.position))
            pressedTab = tab.component;
}

void TabPane::mouseDrag(const juce::MouseEvent& e)
{
    // Without a dock there is nowhere to drop a panel, so its tabs cannot be torn out.
    if (pressedTab == nullptr || mainDock == nullptr)
        return;
    // Only painted as current while dragging; the selection itself waits for the release.
    if (pressedTab != currentTab)
    {
        currentTab = pressedTab;
        repaint();
    }
    tearOut(e);
}

void TabPane::tearOut(const juce::MouseEvent& e)
{
    auto* panel = dynamic_cast<DockableComponent*>(pressedTab);
    if (panel == nullptr)
        return;
    const auto screen = e.getScreenPosition();
    // JUCE keeps sending the drag to the component that was pressed, so the pane has to move the
    // window itself.
    if (draggedWindow != nullptr)
    {
        draggedWindow->setTopLeftPosition(screen.x - dragOffsetX, screen.y - dragOffsetY);
        mainDock->updateDropTargets(panel, screen);
        return;
    }
    // A middle-button drag would leave the tab both in the pane and in a window.
    if (!e.mods.isLeftButtonDown() || e.getDistanceFromDragStart() <= 16)
        return;
    // Keeps the window's corner at a fixed distance from the mouse: with the event at (40, 10) and
    // the mouse at (500, 300) on screen, the corner goes to (460, 290).
    dragOffsetX = e.x;
    dragOffsetY = e.y;
    // The window takes the panel as its content, while the tab record stays here until the release
    // settles the drop. The window deletes itself when closed, so the pane keeps only a reference
    // that becomes null with it.
    auto* window = new FloatingDockWindow(mainDock, panel);
    window->setBounds(screen.x - dragOffsetX, screen.y - dragOffsetY, panel->getWidth() + 8, panel->getHeight() + 36);
    window->setVisible(true);
    window->setAlpha(FloatingDockWindow::draggedAlpha);
    window->toFront(false);
    draggedWindow = window;
}

bool TabPane::dropTornOutTab()
{
    // Needs both a dragged window and a dock; mouseUp checks for them before the call.
    auto* window = draggedWindow.getComponent();
    auto* panel = window->getPanel();
    // If the dock does not survive the drop, this becomes null and postRemovalAfterFailedDrop does
    // nothing.
    juce::Component::SafePointer<ComponentDock> dock(mainDock);
    if (dock->dropAtTarget(panel))
    {
        // Deleting at once is possible because this runs in the pane's mouse handler, not the
        // window's. The window's destructor hides the panel only while it is still the window's
        // child, so a panel taken by the dock stays visible.
        draggedWindow = nullptr;
        delete window;
        return true;
    }
    // The drop may have reshaped the tree; this pane is deleted only from the message loop.
    postRemovalAfterFailedDrop(dock, window, panel);
    return false;
}

void TabPane::mouseUp(const juce::MouseEvent& e)
{
    const bool middle = e.mods.isMiddleButtonDown();
    // Remembered now because a successful drop clears draggedWindow, and the close check below
    // still has to know about the tear-out.
    const bool tornOut = draggedWindow != nullptr;
    if (pressedTab != nullptr && !middle)
        setCurrentTab(pressedTab);
    if (tornOut && mainDock != nullptr)
        dropTornOutTab();

    // A release after a tear-out is no click on a close mark.
    juce::Component* candidate = middle && !tornOut ? pressedTab : nullptr;
    // For a close mark the place of the release counts, not that of the press. A middle click
    // needs no mark: it closes the pressed tab from anywhere on its header.
    if (!tornOut)
        for (const auto& tab : tabs)
            if (tab.closeBounds.expanded(3.0f).contains(e.position))
                candidate = tab.component;

    // The listeners called by setCurrentTab may already have removed the tab.
    if (candidate != nullptr && findTab(candidate) != tabs.end())
    {
        bool mayClose = true;
        const auto snapshot = listeners;
        // The first refusal ends the asking; with no listeners the tab closes.
        for (auto* listener : snapshot)
        {
            if (hasListener(listener) && !listener->canCloseTab(this, candidate))
            {
                mayClose = false;
                break;
            }
        }
        if (mayClose)
            removeTab(candidate);
    }
    pressedTab = nullptr;
    repaintTabBar();

    if (draggedWindow != nullptr)
    {
        // The drop failed: the window stays, opaque again, in front without the focus.
        postToMessageThread(*draggedWindow,
                            [](FloatingDockWindow& window)
                            {
                                window.setAlpha(1.0f);
                                window.toFront(false);
                            });
        // From here on the window lives on its own, and the next drag starts without one.
        draggedWindow = nullptr;
    }
}

void TabPane::paint(juce::Graphics& g)
{
    const float h = barHeight;
    g.fillAll(findColour(backgroundColourId));
    g.setFont(labelFont);
    for (const auto& tab : tabs)
    {
        const float x = tab.headerBounds.getX();
        const float w = tab.headerBounds.getWidth();
        juce::Path path;
        // The header is a trapezium: for x = 0, a width of 110 and a bar height of 20, its corners
        // are (0, 20), (10, 1), (100, 1) and (110, 20).
        path.startNewSubPath(x, h);
        path.lineTo(x + h / 2.0f, 1.0f);
        path.lineTo(x + w - h / 2.0f, 1.0f);
        path.lineTo(x + w, h);
        path.closeSubPath();

        const bool current = tab.component == currentTab;
        auto fill = findColour(current ? currentHeaderColourId : headerColourId);
        if (tab.headerHovered)
            fill = lightened(fill);
        g.setColour(fill);
        g.fillPath(path);
        g.setColour(juce::Colour(0x4c000000));
        g.strokePath(path, juce::PathStrokeType(1.0f));

        const auto text = findColour(current ? currentTextColourId : textColourId);
        g.setColour(text);
        const auto header = tab.headerBounds;
        g.drawText(getTabName(tab.component),
                   juce::Rectangle<float>(x + h, header.getY(), std::max(0.0f, w - h), header.getHeight()),
                   juce::Justification::centredLeft, false);

        if (tab.closeHovered)
        {
            g.setColour(findColour(hoveredCloseBackgroundColourId));
            g.fillRect(tab.closeBounds.expanded(2.0f));
        }
        if (closeMark != nullptr)
        {
            // replaceColour alters the drawable itself, so each header recolours its own copy; on
            // a shared mark the black to be replaced would be lost after the first tab.
            const auto mark = closeMark->createCopy();
            mark->replaceColour(juce::Colours::black, tab.closeHovered ? findColour(hoveredCloseMarkColourId) : text);
            mark->drawWithin(g, tab.closeBounds, juce::RectanglePlacement::stretchToFit, 1.0f);
        }
    }
    const float width = static_cast<float>(getWidth());
    if (!tabs.empty())
    {
        g.setColour(findColour(currentHeaderColourId));
        g.fillRect(0.0f, h - 1.0f, width, 1.0f);
    }
    if (dropDownButton->isVisible())
    {
        // Headers fade out before the drop-down button: in a pane 300 wide with a bar height of
        // 20, the gradient runs from clear at 260 to solid at 280, where the button begins. The
        // minimum keeps the rectangle inside a narrow pane.
        const float fadeWidth = std::min(width, 2.0f * h);
        const auto background = findColour(backgroundColourId);
        g.setGradientFill(juce::ColourGradient(background.withAlpha(0.0f), width - 2.0f * h, 0.0f, background,
                                               width - h, 0.0f, false));
        g.fillRect(width - fadeWidth, 0.0f, fadeWidth, h - 1.0f);
    }
}

void TabPane::resized()
{
    const int h = static_cast<int>(barHeight);
    for (const auto& tab : tabs)
        if (isChild(tab.component))
            tab.component->setBounds(0, h, getWidth(), std::max(0, getHeight() - h));
    // Header widths do not depend on the pane's width, so the old layout still holds and only the
    // button's visibility has to be decided again.
    if (!tabs.empty())
        dropDownButton->setVisible(tabs.back().headerBounds.getRight() > static_cast<float>(getWidth()));
    dropDownButton->setBounds(getWidth() - h, 0, h, h);
}

void TabPane::buttonClicked(juce::Button* button)
{
    if (button == dropDownButton.get())
        showTabMenu();
}

void TabPane::showTabMenu()
{
    menu.clear();
    // Ids start at 1 because a popup menu returns 0 when it is dismissed; a choice of 3 therefore
    // means tab index 2.
    int id = 1;
    for (const auto& tab : tabs)
    {
        menu.addItem(id, tab.component->getName(), true, tab.component == currentTab);
        ++id;
    }
    // Shown from a posted call, so the click returns first; the pane may be gone by the
    // time the menu is shown or answered, and then the choice is ignored.
    postToMessageThread(*this,
                        [shownMenu = menu](TabPane& pane)
                        {
                            const juce::Component::SafePointer<TabPane> safePane(&pane);
                            const auto options =
                                juce::PopupMenu::Options().withTargetComponent(pane.dropDownButton.get());
                            // The menu is a copy of the tabs as they were at the click. If tabs
                            // have gone by the time it is answered, an index past the end gives
                            // null, which setCurrentTab ignores.
                            const int chosen = getModalInteractions().showPopupMenu(shownMenu, options);
                            if (safePane != nullptr && chosen > 0)
                                safePane->setCurrentTab(safePane->getTabComponent(chosen - 1));
                        });
}
} // namespace kelm::ui
