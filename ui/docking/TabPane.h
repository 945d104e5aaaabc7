#pragma once

#include "ui/docking/DockableComponent.h"
#include "ui/widgets/IconButton.h"

#include <list>
#include <memory>

namespace kelm::ui
{
class ComponentDock;
class FloatingDockWindow;

/** Shows one of several components at a time below a 24-pixel bar of trapezoid tab
    headers, each with the component's name and a close mark. When the headers do not
    fit, a drop-down button lists every tab. Listeners hear before a tab closes (and
    may refuse), after it closed, and when one is selected. When the pane knows its main
    dock, dragging a header with the left button more than 16 pixels tears the tab out
    into a floating window that can be dropped on the dock's drop targets. The pane
    never deletes its tab components. Message thread only. */
class TabPane : public DockableComponent, public juce::Button::Listener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001800,    ///< pane and bar background
        headerColourId = 0x2001801,        ///< header of a tab that is not current
        currentHeaderColourId = 0x2001802, ///< header of the current tab, line under the bar
        textColourId = 0x2001803,          ///< label and close mark of a tab that is not current
        currentTextColourId = 0x2001804,   ///< label and close mark of the current tab
        highlightColourId = 0x2001805,     ///< registered for derived panes; not drawn here
        hoveredCloseMarkColourId = 0x2001806,
        hoveredCloseBackgroundColourId = 0x2001807
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Asked before the user closes a tab; the first false keeps it. */
        virtual bool canCloseTab(TabPane*, juce::Component*) { return true; }
        /** After a tab was removed. */
        virtual void tabClosed(TabPane*, juce::Component*) {}
        /** After a tab became current. */
        virtual void tabSelected(TabPane*, juce::Component*) {}
    };

    /** What the pane knows of one tab (header and close-mark bounds in pane coordinates). */
    struct Tab
    {
        juce::Rectangle<float> headerBounds;
        juce::Rectangle<float> closeBounds;
        bool closeHovered = false;
        bool headerHovered = false;
        juce::Component* component = nullptr;
    };

    static constexpr float tabBarHeight = 24.0f;

    TabPane();
    /** Removes every tab as closeAllTabs does (telling the listeners); deletes no tab component. */
    ~TabPane() override;

    /** Hides the current tab, appends c, gives it the area below the bar, shows it,
        makes it a child and makes it current. */
    void addTab(juce::Component* c);
    /** Hides c and removes its tab, tells the listeners tabClosed; if c was current the
        last tab becomes current. False when c has no tab. */
    bool removeTab(juce::Component* c);
    /** Shows c, hides the other tabs, focuses c when it is on screen, tells the
        listeners tabSelected and moves a cut-off header to the front (a pane without
        width cuts nothing off). Null does nothing. */
    void setCurrentTab(juce::Component* c);
    juce::Component* getCurrentTab() const { return currentTab; }
    int indexOfTab(juce::Component* c) const;
    juce::Component* getTabComponent(int index) const;
    int getNumTabs() const { return static_cast<int>(tabs.size()); }
    /** A copy of c's record, or an all-zero one when c has no tab. */
    Tab getTabRecord(juce::Component* c) const;
    /** The main dock used for tearing tabs out; without one they cannot be dragged. */
    void setMainDock(ComponentDock* dock) { mainDock = dock; }
    ComponentDock* getMainDock() const { return mainDock; }
    /** Appends (a listener may be added twice); returns the number of listeners. */
    int addListener(Listener* listener);
    /** Removes every occurrence. */
    void removeListener(Listener* listener);
    bool hasListener(Listener* listener) const;

    /** removeTab of the current tab, if any. */
    virtual void closeCurrentTab();
    /** Removes every tab, last first, telling the listeners; hides nothing and keeps the
        current tab and the header layout. */
    virtual void closeAllTabs();
    /** The text on c's header: its component name. */
    virtual juce::String getTabName(juce::Component* c);

    /** Recomputes header and close-mark bounds and the drop-down button's visibility. */
    void updateTabLayout();
    IconButton& getDropDownButton() { return *dropDownButton; }

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

private:
    std::list<Tab>::iterator findTab(juce::Component* c);
    std::list<Tab>::const_iterator findTab(juce::Component* c) const;
    void removeAllTabRecords();
    void notifyTabClosed(juce::Component* c);
    void showTabMenu();
    void repaintTabBar();
    void tearOut(const juce::MouseEvent& e);
    bool dropTornOutTab();
    bool isChild(const juce::Component* c) const { return c != nullptr && c->getParentComponent() == this; }

    std::list<Listener*> listeners;
    juce::Font labelFont{15.0f};
    std::unique_ptr<IconButton> dropDownButton;
    std::list<Tab> tabs;
    std::unique_ptr<juce::Drawable> closeMark;
    juce::Component* currentTab = nullptr;
    float barHeight = tabBarHeight;
    juce::PopupMenu menu;
    juce::Component::SafePointer<FloatingDockWindow> draggedWindow;
    int dragOffsetX = 0;
    int dragOffsetY = 0;
    ComponentDock* mainDock = nullptr;
    juce::Component* pressedTab = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TabPane)
};
} // namespace kelm::ui
