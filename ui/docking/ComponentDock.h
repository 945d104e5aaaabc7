#pragma once

#include "ui/docking/DockableComponent.h"
#include "ui/docking/SplitPane.h"
#include "ui/docking/TabPane.h"
#include "ui/widgets/IconButton.h"

#include <list>
#include <map>
#include <memory>

namespace kelm::ui
{
class FloatingDockWindow;

/** What a dock shows (stored as int). */
enum DockLayout : int
{
    singleLayout = 0,          ///< one panel, or the window's main component
    horizontalSplitLayout = 1, ///< a SplitPane of docks stacked top to bottom
    verticalSplitLayout = 2,   ///< a SplitPane of docks side by side
    tabsLayout = 3             ///< a TabPane of panels
};

/** A node of a window's tree of docks. The root, the main dock, keeps the registry of
    every panel ever docked (by dockName), the floating windows and the dock counter;
    nested docks are created by addDockable (and by layout restoration) and owned by the
    dock that created them. A single dock shows one panel with a 24-pixel title bar and
    close button when the panel has a name; a split dock a SplitPane of nested docks; a
    tabs dock a TabPane of panels. Docks never delete panels: they belong to the
    application. Replaced panes are deleted later, from the message loop, because the
    replacement usually starts in the pane's own notification. Dragging a nested single
    dock's title bar more than 16 pixels tears its panel out into a floating window that
    the main dock's drop targets can dock again.
    Every operation runs on the message thread; operations that find nothing return
    false or null and change nothing. */
class ComponentDock : public DockableComponent, public TabPane::Listener, public juce::Button::Listener
{
public:
    static constexpr int titleBarSize = 24;

    /** A main dock: single, resize mode 1, no content, id 0. */
    ComponentDock();
    /** A nested dock registered with mainDock (next id), showing content (may be null). */
    ComponentDock(juce::Component* content, ComponentDock* mainDock, int layoutMode, int resizeMode);
    /** A main dock deletes its floating windows (their panels are left without parent);
        every dock deletes what it owns, never a panel. */
    ~ComponentDock() override;

    /** Makes c the content, shows it and makes it a child; a main dock without a main
        component takes c as its main component. Layout mode and title bar stay. */
    void setContentComponent(juce::Component* c);
    juce::Component* getContentComponent() const { return content.getComponent(); }
    /** Sets the layout mode and rebuilds the title bar from the content's name. */
    void setLayoutMode(int mode);
    int getLayoutMode() const { return layoutMode; }
    int getResizeMode() const { return resizeMode; }
    int getDockId() const { return dockId; }
    int getTitleBarHeight() const { return titleBarHeight; }
    ComponentDock* getMainDock() const { return mainDock; }
    juce::Component* getMainComponent() const { return mainComponent.getComponent(); }
    IconButton* getCloseButton() const { return closeButton.get(); }
    /** The split pane of a split dock, the tab pane of a tabs dock, else null. */
    SplitPane* getSplitPane() const;
    TabPane* getTabPane() const;

    /** Docks panel at position (a DockPosition) of this dock with the resize mode the
        new entry gets. Returns the new dock for 1 to 4, this dock for 0, null for 5
        (the panel floats) or when this dock has no content. */
    ComponentDock* addDockable(int position, DockableComponent* panel, int resizeMode);
    /** Takes panel out of the tree below this dock and hides it; false when not found. */
    bool removeDockable(juce::Component* panel);
    /** Whether panel is docked below this dock (floating windows are not). */
    bool containsDockable(juce::Component* panel) const;
    /** Main dock: hides a shown panel (closing its floating window), or shows a hidden
        one at its last place. */
    void toggleDockable(DockableComponent* panel);
    /** Docks panel at its last dock, position and resize mode, or at the bottom of this
        dock (resize mode 0) when that dock is no longer in the tree. */
    ComponentDock* dockAtLastPlace(DockableComponent* panel);
    /** The dock with that id in the split tree below this dock, or null. */
    ComponentDock* findDock(int id);
    /** Puts newComponent in oldComponent's place below this dock (a dock's content or a tab). */
    bool replaceComponent(juce::Component* oldComponent, juce::Component* newComponent);
    /** Main dock: minimises or restores every floating window. */
    void setFloatingWindowsMinimised(bool minimised);
    void updateCloseButtonBounds();

    // Dragging panels onto drop targets; called on the main dock.

    /** Shows the four main targets, highlights those under screenPosition and shows the
        local targets of the single or tab dock under it (those its content allows; none
        over the dock that shows dragged). Returns that dock, or null. */
    ComponentDock* updateDropTargets(DockableComponent* dragged, juce::Point<int> screenPosition);
    /** The single or tab dock under screenPosition (the current local target dock while
        the position is over a drop target), or null; touches no target. */
    ComponentDock* findTargetDock(juce::Point<int> screenPosition);
    /** Creates the 32-pixel target of a position (a DockPosition) centred on centre (main
        dock coordinates): "mainDock" or "localDock" followed by "Up", "Left", "Right",
        "Down" or "Center". */
    void addDropTarget(juce::Point<int> centre, bool local, int position);
    /** Deletes the first target of that name; false when there is none. */
    bool removeDropTarget(const juce::String& targetName);
    /** Deletes every target and forgets the local target dock. */
    void clearDropTargets();
    /** Docks dragged at the first highlighted target (resize mode 0), then deletes every
        target. False, leaving the panel where it is, when none is highlighted or its
        dock has left the tree. */
    bool dropAtTarget(DockableComponent* dragged);
    const juce::OwnedArray<IconButton>& getDropTargets() const { return dropTargets; }
    ComponentDock* getLocalTargetDock() const { return localTargetDock.getComponent(); }

    // Layout persistence; called on the main dock. The layout is the element "MAIN":
    // the dock tree ("CONTENT", "TABS", "HORIZONTAL-SPLIT", "VERTICAL-SPLIT", each with
    // "RESIZE-MODE", "WIDTH" and "HEIGHT") followed by one "FLOATING" ("NAME",
    // "POSITION") per floating window. Panels are found by dockName among the panels
    // docked before (the registry).
    //
    // The application restores the user's saved layout with restoreLayoutOrDefault:
    // parse the text, restoreWindowLayout, and when either fails restoreLayoutSnapshot
    // (the default layout it built and saved at start-up).

    /** The current arrangement as a "MAIN" element. */
    std::unique_ptr<juce::XmlElement> createWindowLayoutXml();
    /** Rebuilds the tree and the floating windows from a "MAIN" element. The element is
        checked before anything changes: false, changing nothing, for another tag, a first
        child that gives no dock, a main component not placed exactly once or tree
        elements nested deeper than maxLayoutDepth. Within it unknown tags and names are
        skipped, a panel named twice is placed once, splits and tab groups left empty are
        dropped (a group of one becomes a single dock), sizes are limited to 0 to
        100,000 pixels, and a window that would be on no display is centred on the main
        display. Panels the element leaves out end hidden; toggleDockable shows them. */
    bool restoreWindowLayout(const juce::XmlElement& element);
    /** Keeps createWindowLayoutXml's element as the layout snapshot. */
    void saveLayoutSnapshot();
    /** restoreWindowLayout of the snapshot; false when there is none. */
    bool restoreLayoutSnapshot();
    /** Parses xmlText and restores it; when it is longer than maxLayoutTextBytes, nested deeper
        than kelm::xml::maximumNestingDepth, does not parse or is refused, restores the snapshot
        instead. True when xmlText was used. */
    bool restoreLayoutOrDefault(const juce::String& xmlText);
    /** Appends this dock's tree element, with its children, to parent. */
    void writeDockXml(juce::XmlElement& parent) const;
    /** A nested dock (owned by the caller) built from one tree element, or null for an
        element that gives none. */
    std::unique_ptr<ComponentDock> buildDockFromXml(const juce::XmlElement& element);

    static constexpr int maxLayoutDepth = 32;
    static constexpr juce::int64 maxLayoutSize = 100000;
    static constexpr std::size_t maxLayoutTextBytes = 1024 * 1024;

    /** Main dock: the registered panel with that dockName, or null. */
    DockableComponent* findRegisteredPanel(const juce::String& name) const;
    /** Main dock: its floating windows, in creation order. */
    const std::list<FloatingDockWindow*>& getFloatingWindows() const { return floatingWindows; }
    /** Main dock: the floating window showing panel, or null. */
    FloatingDockWindow* findFloatingWindow(const juce::Component* panel) const;

    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void tabClosed(TabPane* pane, juce::Component* component) override;

private:
    friend class FloatingDockWindow;
    struct LayoutBuild;

    std::unique_ptr<ComponentDock> buildDock(const juce::XmlElement& element, LayoutBuild& build, int depth);
    bool checkLayoutTree(const juce::XmlElement& element, LayoutBuild& build, int depth) const;
    juce::Component* findLayoutContent(const juce::XmlElement& element, LayoutBuild& build) const;
    DockableComponent* findLayoutPanel(const juce::String& name, LayoutBuild& build) const;
    void restoreFloatingWindow(const juce::XmlElement& element, LayoutBuild& build);
    bool isInTree() const;

    int registerDock(ComponentDock* dock);
    void registerFloatingWindow(FloatingDockWindow* window);
    void unregisterFloatingWindow(FloatingDockWindow* window);
    template <typename T>
    T* own(std::unique_ptr<T> component)
    {
        auto* raw = component.get();
        ownedComponents.add(component.release());
        return raw;
    }
    bool isChild(const juce::Component* c) const { return c != nullptr && c->getParentComponent() == this; }
    ComponentDock* childDock(int index) const;
    ComponentDock* firstLeafDock();
    void listenTo(TabPane* pane);
    void stopListeningToTabPane();
    ComponentDock* addSplit(int position, DockableComponent* panel, int mode);
    ComponentDock* addTabbed(DockableComponent* panel);

    int dockId = 0;
    int titleBarHeight = 0;
    juce::Component::SafePointer<FloatingDockWindow> draggedWindow;
    int dragOffsetX = 0;
    int dragOffsetY = 0;
    std::unique_ptr<juce::XmlElement> layoutSnapshot;
    int dropTargetWidth = 32;
    int dropTargetHeight = 32;
    int layoutMode = singleLayout;
    int resizeMode = 1;
    // Panels belong to the application, which may delete one at any time: every pointer to one is a SafePointer,
    // and an entry whose panel is gone counts as absent.
    std::map<juce::String, juce::Component::SafePointer<DockableComponent>> registry;
    std::unique_ptr<IconButton> closeButton;
    juce::Component::SafePointer<juce::Component> content;
    ComponentDock* mainDock = nullptr;
    juce::Component::SafePointer<juce::Component> mainComponent;
    juce::OwnedArray<juce::Component> ownedComponents;
    juce::OwnedArray<IconButton> dropTargets;
    juce::Component::SafePointer<ComponentDock> localTargetDock;
    std::list<FloatingDockWindow*> floatingWindows;
    int dockCounter = 0;
    // Replaced panes, deleted by a posted call (never inside the call that replaced them).
    juce::OwnedArray<juce::Component> pendingDeletion;
    // The tab pane this dock listens to: its content while it is a tabs dock.
    juce::Component::SafePointer<TabPane> listenedPane;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ComponentDock)
};
} // namespace kelm::ui
