#pragma once

#include "ui/docking/DockableComponent.h"

#include <climits>
#include <list>
#include <vector>

namespace kelm::ui
{
/** Lays out two or more children in a row (side by side) or a column (stacked), with
    4-pixel draggable dividers between them. Each entry has a resize mode: 0 keeps its
    preferred size (shrinking with the other fixed entries when they do not fit), 1
    fills what the fixed entries leave. With fixed entries only, they share the pane in
    proportion to their preferred sizes. No entry is made smaller than 24 pixels, even
    when the children then overflow the pane. Sizes are along the layout axis (width
    side by side, height stacked), in pixels.
    The pane never deletes its children. Dividers are painted in the look-and-feel's
    colour 0x2001c00. Message thread only. */
class SplitPane : public DockableComponent
{
public:
    enum ColourIds
    {
        dividerColourId = 0x2001c00
    };

    explicit SplitPane(bool sideBySide);
    ~SplitPane() override;

    /** Appends an entry whose preferred and current size are size, shows c and makes it
        a child; with layOutNow recomputes the sizes and lays out. */
    void addComponent(juce::Component* c, int resizeMode, float size, bool layOutNow);
    /** Inserts an entry before the entry at index (clamped; the number of entries
        appends), shows c, makes it a child and lays out. */
    void insertComponent(int index, juce::Component* c, int resizeMode, float size);
    /** Hides c and removes its entry, then lays out; nothing for a component without one. */
    void removeComponent(juce::Component* c);

    /** The child of the entry at index, or null when there is none. */
    juce::Component* getComponent(int index) const;
    int getNumComponents() const { return static_cast<int>(entries.size()); }
    int getDividerSize() const { return dividerThickness; }
    /** c's width side by side, its height stacked. */
    int getExtent(juce::Component* c) const;

    bool isSideBySide() const { return orientation == 1; }
    /** The entry's resize mode, preferred and current size; 0 for an index without entry. */
    int getResizeMode(int index) const;
    float getPreferredSize(int index) const;
    float getCurrentSize(int index) const;
    int getNumDividers() const { return static_cast<int>(dividers.size()); }
    juce::Rectangle<int> getDividerBounds(int index) const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    struct Entry
    {
        juce::Component* component = nullptr;
        int resizeMode = 0;
        float preferredSize = 0.0f;
        float currentSize = 0.0f;
    };
    struct Divider
    {
        juce::Rectangle<int> bounds;
        Entry* before = nullptr;
        Entry* after = nullptr;
    };

    float clampSize(float size) const;
    int axisExtent() const;
    void computeSizes();
    void layOut();
    const Entry* entryAt(int index) const;
    int dividerAt(juce::Point<int> position) const;

    int orientation;
    std::vector<Divider> dividers;
    std::list<Entry> entries;
    int dividerThickness = 4;
    int minimumSize = 24;
    int maximumSize = INT_MAX;
    int draggedDivider = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplitPane)
};
} // namespace kelm::ui
