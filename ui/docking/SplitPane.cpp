/*
 * Turns a list of entries into child bounds and dividers along one axis. Inserting, removing,
 * dragging a divider and, on request, appending end in resized(), which first derives the current
 * sizes and then places the children and rebuilds the divider records. A drag therefore has a
 * lasting effect only through the preferred sizes, since the current sizes are computed again
 * straight afterwards. The dividers hold pointers to entries, which stay valid while other entries
 * come and go because the entries live in a list.
 */
#include "ui/docking/SplitPane.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kelm::ui
{
SplitPane::SplitPane(bool sideBySide) : DockableComponent({}), orientation(sideBySide ? 1 : 0) {}

SplitPane::~SplitPane() = default;

void SplitPane::addComponent(juce::Component* c, int resizeMode, float size, bool layOutNow)
{
    entries.push_back({c, resizeMode, size, size});
    addAndMakeVisible(c);
    // Until a layout runs, the new entry has no divider and the child keeps its old bounds, so a
    // caller adding several can lay out once with the last.
    if (layOutNow)
        resized();
}

void SplitPane::insertComponent(int index, juce::Component* c, int resizeMode, float size)
{
    auto position = entries.begin();
    // Index -1 inserts at the front; with 3 entries, index 9 appends.
    std::advance(position, std::clamp(index, 0, getNumComponents()));
    entries.insert(position, {c, resizeMode, size, size});
    addAndMakeVisible(c);
    resized();
}

void SplitPane::removeComponent(juce::Component* c)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [c](const Entry& e) { return e.component == c; });
    if (found == entries.end())
        return;
    // The divider records point at entries: drop them before the entry goes.
    dividers.clear();
    draggedDivider = -1;
    // A component that has meanwhile moved to another parent must stay visible there.
    if (c->getParentComponent() == this)
        c->setVisible(false);
    entries.erase(found);
    resized();
}

juce::Component* SplitPane::getComponent(int index) const
{
    const auto* entry = entryAt(index);
    return entry != nullptr ? entry->component : nullptr;
}

int SplitPane::getExtent(juce::Component* c) const
{
    return isSideBySide() ? c->getWidth() : c->getHeight();
}

int SplitPane::getResizeMode(int index) const
{
    const auto* entry = entryAt(index);
    return entry != nullptr ? entry->resizeMode : 0;
}

float SplitPane::getPreferredSize(int index) const
{
    const auto* entry = entryAt(index);
    return entry != nullptr ? entry->preferredSize : 0.0f;
}

float SplitPane::getCurrentSize(int index) const
{
    const auto* entry = entryAt(index);
    return entry != nullptr ? entry->currentSize : 0.0f;
}

juce::Rectangle<int> SplitPane::getDividerBounds(int index) const
{
    return index >= 0 && index < getNumDividers() ? dividers[static_cast<size_t>(index)].bounds
                                                  : juce::Rectangle<int>();
}

const SplitPane::Entry* SplitPane::entryAt(int index) const
{
    if (index < 0 || index >= getNumComponents())
        return nullptr;
    return &*std::next(entries.begin(), index);
}

float SplitPane::clampSize(float size) const
{
    // NaN (from a degenerate ratio) must not reach the integer layout.
    if (std::isnan(size))
        return static_cast<float>(minimumSize);
    return std::clamp(size, static_cast<float>(minimumSize), static_cast<float>(maximumSize));
}

int SplitPane::axisExtent() const
{
    return isSideBySide() ? getWidth() : getHeight();
}

void SplitPane::computeSizes()
{
    if (entries.empty())
        return;
    const float total = static_cast<float>(axisExtent());
    float fixedSum = 0.0f;
    int fillCount = 0;
    for (const auto& entry : entries)
    {
        // Mode 0 is fixed; every other mode counts as filling.
        if (entry.resizeMode == 0)
            fixedSum += entry.preferredSize;
        else
            ++fillCount;
    }

    if (fillCount > 0)
    {
        // Fixed entries shrink only when they do not fit. Preferred sizes 300 and 100 plus one
        // fill entry in a pane of 200 give a ratio of 0.5, so they get 150 and 50, while the fill
        // size of -200 is raised to the minimum of 24. A pane without any extent keeps the
        // preferred sizes.
        const float ratio = fixedSum > 0.0f ? total / fixedSum : 1.0f;
        const float scale = ratio < 1.0f && total > 0.0f ? ratio : 1.0f;
        // Two fill entries share the rest instead of each taking all of it (the pane would overflow).
        const float fillSize = (total - fixedSum) / static_cast<float>(fillCount);
        for (auto& entry : entries)
            entry.currentSize = clampSize(entry.resizeMode == 0 ? scale * entry.preferredSize : fillSize);
        return;
    }
    if (fixedSum <= 0.0f)
    {
        // Nothing to be proportional to: equal shares.
        for (auto& entry : entries)
            entry.currentSize = clampSize(total / static_cast<float>(entries.size()));
        return;
    }
    // Preferred sizes 100 and 300 in a pane of 600 are scaled by 1.5 to 150 and 450.
    for (auto& entry : entries)
        entry.currentSize = clampSize(total / fixedSum * entry.preferredSize);
}

void SplitPane::layOut()
{
    // The size is unsigned, so subtracting 1 from an empty list would wrap round.
    const size_t dividerCount = entries.size() < 2 ? 0 : entries.size() - 1;
    dividers.assign(dividerCount, {});
    const int half = dividerThickness / 2;
    int position = 0;
    size_t index = 0;
    Entry* previous = nullptr;
    for (auto& entry : entries)
    {
        // Fractions are dropped: three shares of 33.3 in a pane of 100 take 33 each and leave one
        // pixel free at the end.
        const int size = static_cast<int>(entry.currentSize);
        const bool first = index == 0;
        const bool last = index + 1 == entries.size();
        // Each divider is centred on a boundary and takes half its thickness from both neighbours.
        // For sizes 100 and 200 the first child covers 0 to 98, the divider 98 to 102 and the
        // second child 102 to 300.
        const int start = first ? position : position + half;
        const int end = last ? position + size : position + size - half;
        const auto bounds = isSideBySide() ? juce::Rectangle<int>(start, 0, end - start, getHeight())
                                           : juce::Rectangle<int>(0, start, getWidth(), end - start);
        // A child that now has another parent is not moved, but its entry still takes up its space
        // here.
        if (entry.component->getParentComponent() == this && entry.component->getBounds() != bounds)
            entry.component->setBounds(bounds);
        if (!first)
        {
            auto& divider = dividers[index - 1];
            divider.bounds = isSideBySide() ? juce::Rectangle<int>(position - half, 0, dividerThickness, getHeight())
                                            : juce::Rectangle<int>(0, position - half, getWidth(), dividerThickness);
            divider.before = previous;
            divider.after = &entry;
        }
        position += size;
        previous = &entry;
        ++index;
    }
    // A layout in the middle of a drag may leave fewer dividers; the drag then ends.
    if (draggedDivider >= getNumDividers())
        draggedDivider = -1;
    repaint();
}

int SplitPane::dividerAt(juce::Point<int> position) const
{
    int found = -1;
    for (int i = 0; i < getNumDividers(); ++i)
        if (dividers[static_cast<size_t>(i)].bounds.contains(position))
            found = i;
    return found;
}

void SplitPane::mouseDown(const juce::MouseEvent& e)
{
    // A press beside the dividers gives -1, which makes mouseDrag do nothing.
    draggedDivider = dividerAt(e.getPosition());
}

void SplitPane::mouseUp(const juce::MouseEvent&)
{
    draggedDivider = -1;
}

void SplitPane::mouseDrag(const juce::MouseEvent& e)
{
    if (draggedDivider < 0 || draggedDivider >= getNumDividers())
        return;
    const auto& divider = dividers[static_cast<size_t>(draggedDivider)];
    Entry& before = *divider.before;
    Entry& after = *divider.after;
    const auto mouse = e.getPosition();
    if (before.resizeMode != 1)
    {
        // The preferred size is scaled by new over old rather than set, because the entry may be
        // shown shrunk or stretched: preferred 200, shown as 100 and dragged to 120, becomes 240.
        const float old = before.currentSize;
        const int wanted = isSideBySide() ? mouse.x - before.component->getX() : mouse.y - before.component->getY();
        float size = clampSize(static_cast<float>(wanted));
        // The neighbour's limit also limits this entry. With sizes 100 and 50 and the mouse asking
        // for 140, the neighbour would drop to 10 but is held at 24, so this entry gets 50 - 24 +
        // 100 = 126.
        const float afterSize = clampSize(after.currentSize - (size - old));
        size = after.currentSize - afterSize + old;
        after.currentSize = afterSize;
        // Current sizes never drop below the minimum, so old is never 0.
        before.preferredSize = size * (before.preferredSize / old);
        before.currentSize = size;
    }
    else if (after.resizeMode != 1)
    {
        // The entry before the divider fills, so the one after it is resized, measured from its
        // far edge to the mouse; the next layout lets the filling entries take up the difference.
        const float old = after.currentSize;
        const int wanted =
            isSideBySide() ? after.component->getRight() - mouse.x : after.component->getBottom() - mouse.y;
        after.currentSize = clampSize(static_cast<float>(wanted));
        after.preferredSize *= after.currentSize / old;
    }
    else
    {
        // Filling entries get their size from the space left, whatever their preferred size, so a
        // drag between two of them could change nothing.
        return;
    }
    resized();
}

juce::MouseCursor SplitPane::getMouseCursor()
{
    // During a drag the resize cursor stays even when the mouse has left the divider, as happens
    // once a size limit holds it back.
    const bool overDivider = draggedDivider >= 0 || dividerAt(getMouseXYRelative()) >= 0;
    if (!overDivider)
        return juce::MouseCursor::NormalCursor;
    return isSideBySide() ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::UpDownResizeCursor;
}

void SplitPane::paint(juce::Graphics& g)
{
    g.setColour(findColour(dividerColourId));
    for (const auto& divider : dividers)
        g.fillRect(divider.bounds);
}

void SplitPane::resized()
{
    computeSizes();
    layOut();
}
} // namespace kelm::ui
