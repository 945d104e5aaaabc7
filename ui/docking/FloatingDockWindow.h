#pragma once

#include "ui/docking/DockableComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::ui
{
class ComponentDock;

/** A desktop window showing one panel (not owned) outside the dock tree, titled with the
    panel's name, with minimise, maximise and close buttons and a resizable border. It
    adds itself to its main dock's floating windows and removes itself when deleted;
    closing it deletes it and hides the panel, which the main dock's toggleDockable
    shows again at its last place. The creator sets size and position. Message thread. */
class FloatingDockWindow : public juce::DocumentWindow
{
public:
    static constexpr juce::uint32 backgroundArgb = 0xff454954;
    /** A panel smaller than this (in either direction) is enlarged to it when it floats. */
    static constexpr int minimumPanelSize = 50;

    FloatingDockWindow(ComponentDock* mainDock, DockableComponent* panel);
    ~FloatingDockWindow() override;

    DockableComponent* getPanel() const { return panel; }
    ComponentDock* getMainDock() const { return mainDock; }

    /** Deletes the window; the panel is hidden. */
    void closeButtonPressed() override;
    /** Dragging the window by its title bar shows the main dock's drop targets; released
        over a lit one, the panel docks there and the window is deleted from the message loop. */
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    /** Opacity while the window is dragged. */
    static constexpr float draggedAlpha = 0.7f;

private:
    juce::Component::SafePointer<ComponentDock> mainDock;
    juce::Component::SafePointer<DockableComponent> panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FloatingDockWindow)
};
/** After a drop that docked nothing, a panel torn out of its dock or tab stays in its
    window: posts the removal of its old place from mainDock's tree and shows it. Nothing
    happens when the dock, the window or the panel is gone by then. */
void postRemovalAfterFailedDrop(ComponentDock* mainDock, FloatingDockWindow* window, DockableComponent* panel);
} // namespace kelm::ui
