#pragma once

#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::test
{
/** JUCE's standard widgets and the toolkit's own drawing on one 1000 x 700 panel, as a
    user sees them under the current look-and-feel: buttons, toggles and radio buttons,
    sliders of every kind, combo boxes, a text editor, tabs, a group box, a table
    header with a sorted column, a menu bar with a highlighted item, a popup menu,
    progress bars, scroll bars, a document window, icon buttons and the themed header
    and panel background. */
class ThemeGallery : public juce::Component
{
public:
    ThemeGallery();
    ~ThemeGallery() override;

    void paint(juce::Graphics& g) override;

    /** The toggle button that the screenshot shows with the keyboard focus. */
    juce::Component& focusTarget() { return loopToggle; }
    /** Where the moving stripes of the busy progress bar are; they change with time. */
    juce::Rectangle<int> busyBarBounds() const;

private:
    class ProgressSample;
    class MenuBarSample;
    class PopupMenuSample;
    class PanelSample;

    template <typename T, typename... Args>
    T& add(juce::Rectangle<int> bounds, Args&&... args);

    juce::OwnedArray<juce::Component> owned;
    juce::ToggleButton loopToggle{"Loop playback"};
};
} // namespace kelm::test
