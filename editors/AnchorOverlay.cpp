/*
 * Turns mouse gestures over a waveform into changes to an anchor list, and paints that list. A
 * press chooses an anchor and the part of it that was grabbed, a drag changes the anchor in place
 * so the view follows at once, and the release either opens the rename dialog or hands the
 * finished move to recordMove. The current pointer carries the gesture between these calls; while
 * it is null, drags and releases do nothing. Painting, label lookup and snapping each work on a
 * fresh copy of the list.
 */
#include "editors/AnchorOverlay.h"

#include "core/PropertyRepresentation.h"
#include "ui/Strings.h"
#include "ui/properties/PropertyEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace kelm
{
AnchorOverlay::AnchorOverlay(juce::Component* hostComponent, AnchorSupport* anchorSupport, ChangeManager* changes,
                             ListLock lock)
    : OverlayComponent(hostComponent), anchors(anchorSupport), changeManager(changes), anchorLock(lock)
{
}

// The lock type is deduced as const ListLock, which works because its lock and unlock are const.
// With a null lock object both do nothing, so callers need no separate case.
std::unique_lock<const AnchorOverlay::ListLock> AnchorOverlay::lockAnchors() const
{
    return std::unique_lock(anchorLock);
}

// Only the list is copied: the anchors themselves are new objects when another thread puts them in, and are
// changed in place only here, on the message thread.
AnchorList AnchorOverlay::copyAnchors() const
{
    const auto guard = lockAnchors();
    return anchors->anchors;
}

juce::Colour AnchorOverlay::getAnchorColour(int type)
{
    switch (type)
    {
    case 0:
        return juce::Colour(0xffff00ff);
    case 1:
        return juce::Colour(0xff4682b4);
    case 2:
        return juce::Colour(0xffffa500);
    case 3:
        return juce::Colour(0xff2e8b57);
    case 4:
        return juce::Colour(0xff808080);
    default:
        return juce::Colours::white;
    }
}

void AnchorOverlay::boundsChanged(const juce::Rectangle<int>& newBounds)
{
    area = {0, 0, newBounds.getWidth(), newBounds.getHeight()};
}

int AnchorOverlay::getNameWidth(const Anchor& anchor) const
{
    return juce::roundToInt(font.getStringWidthFloat(juce::String::fromUTF8(anchor.getName().c_str())));
}

std::shared_ptr<Anchor> AnchorOverlay::findLabelAt(int x, int y) const
{
    for (const auto& anchor : copyAnchors())
    {
        const int x1 = sampleToPixel(anchor->getPosition());
        // The box is at least 16 pixels wide, so an empty or very short name can still be clicked.
        // With the line at pixel 50 and a 10-pixel name, x from 50 to 65 hits and 66 misses.
        if (x >= x1 && x < x1 + std::max(16, getNameWidth(*anchor)) && y >= 0 && y < 17)
            return anchor;
    }
    return nullptr;
}

bool AnchorOverlay::hitTest(int x, int y)
{
    std::set<std::int64_t> positions;
    {
        const auto guard = lockAnchors();
        positions = anchors->getAnchorPositions();
    }
    for (const auto p : positions)
        if (std::abs(x - sampleToPixel(p)) < tolerance)
            return true;
    return findLabelAt(x, y) != nullptr;
}

bool AnchorOverlay::getMouseCursor(juce::Point<int> position, juce::MouseCursor& cursor)
{
    if (!hitTest(position.x, position.y))
        return false;
    cursor = findLabelAt(position.x, position.y) != nullptr ? juce::MouseCursor::PointingHandCursor
                                                            : juce::MouseCursor::LeftRightResizeCursor;
    return true;
}

// Finds the nearest start or end in samples, keeping the first one found on a tie, but judges
// closeness in pixels. The reach in samples therefore grows as the view is zoomed out.
std::int64_t AnchorOverlay::snapToAnchors(std::int64_t sample, const std::shared_ptr<Anchor>& excluded) const
{
    std::int64_t edge = std::numeric_limits<std::int64_t>::min();
    bool found = false;
    // Measured in doubles because edge starts at the smallest 64-bit value, and an integer
    // subtraction from it would overflow.
    const auto distance = [sample](std::int64_t p)
    { return std::abs(static_cast<double>(p) - static_cast<double>(sample)); };
    for (const auto& anchor : copyAnchors())
    {
        // Without this skip the dragged anchor's own edge would often be the nearest and hold the
        // drag in place.
        if (anchor == excluded)
            continue;
        for (const auto candidate : {anchor->getPosition(), anchor->getEnd()})
            if (distance(candidate) < distance(edge))
            {
                edge = candidate;
                found = true;
            }
    }
    if (found && std::abs(sampleToPixel(edge) - sampleToPixel(sample)) < 5)
        return edge;
    return sample;
}

// Labels are tested before lines, so a press where both overlap leads to a rename. Within one
// anchor the start is tested before the end, so a region whose two lines coincide is grabbed by
// its start.
bool AnchorOverlay::mouseDown(const juce::MouseEvent& e)
{
    current = findLabelAt(e.x, e.y);
    if (current != nullptr)
    {
        currentPart = Part::name;
        return true;
    }
    for (const auto& anchor : copyAnchors())
    {
        if (std::abs(sampleToPixel(anchor->getPosition()) - e.x) < tolerance)
            currentPart = Part::start;
        else if (std::abs(sampleToPixel(anchor->getEnd()) - e.x) < tolerance)
            currentPart = Part::end;
        else
            continue;
        current = anchor;
        startPosition = anchor->getPosition();
        startLength = anchor->getLength();
        return true;
    }
    return false;
}

bool AnchorOverlay::mouseDrag(const juce::MouseEvent& e)
{
    if (current == nullptr)
        return true;
    std::int64_t s = std::clamp<std::int64_t>(pixelToSample(e.x), 0, end);
    s = snapToAnchors(s, current);
    // Checked before the grabbed part matters, so a drag begun on a label can remove the anchor
    // although it cannot move it.
    if (e.y < -16)
    {
        removeCurrentAnchor();
        repaint();
        return true;
    }
    {
        const auto guard = lockAnchors();
        if (currentPart == Part::start)
        {
            if (current->isRangeType())
            {
                // The end is read before anything changes, so it stays put while the start moves.
                // For a region from 100 to 300, dragging to 150 gives length 150; dragging to 400
                // caps s at 300 and gives length 0.
                const std::int64_t anchorEnd = current->getEnd();
                s = std::min(s, anchorEnd);
                current->setLength(anchorEnd - s);
            }
            current->setPosition(s);
        }
        else if (currentPart == Part::end)
            current->setLength(std::max<std::int64_t>(0, s - current->getPosition()));
    }
    repaint();
    return true;
}

bool AnchorOverlay::mouseUp(const juce::MouseEvent&)
{
    if (current == nullptr)
        return true;
    if (currentPart == Part::name)
        rename(current);
    else
        recordMove();
    current.reset();
    return true;
}

// Runs after the drag has already changed the anchor. A move from 100 to 150 is set back to 100,
// beginChange opens the step, then 150 is applied again and the step is closed. Without a net
// change no step is recorded; without a change manager the dragged values simply stay.
void AnchorOverlay::recordMove()
{
    const std::int64_t movedPosition = current->getPosition();
    const std::int64_t movedLength = current->getLength();
    if (changeManager == nullptr || (movedPosition == startPosition && movedLength == startLength))
        return;
    // The step's snapshot must hold the anchor where the gesture found it.
    {
        const auto guard = lockAnchors();
        current->setPosition(startPosition);
        current->setLength(startLength);
    }
    changeManager->beginChange(true, (kelm::ui::translate("Moved ") + current->getTypeName()).toStdString());
    {
        const auto guard = lockAnchors();
        current->setPosition(movedPosition);
        current->setLength(movedLength);
    }
    changeManager->endChange();
}

void AnchorOverlay::rename(const std::shared_ptr<Anchor>& anchor)
{
    // The dialog edits a copy: the document and its change lock are untouched unless it is applied.
    PropertyContainer edited;
    edited.setString(Anchor::nameProperty, anchor->getName(), false);
    const ui::PropertyRepresentations fields{std::make_shared<TextEditorRepresentation>(
        Anchor::nameProperty, kelm::ui::translate("Anchor text").toStdString())};
    if (ui::showPropertyDialog(kelm::ui::translate("Edit Anchor Properties"), &edited, fields) != 1)
        return;
    if (changeManager != nullptr)
        changeManager->beginChange(true, (kelm::ui::translate("Renamed ") + anchor->getTypeName()).toStdString());
    {
        const auto guard = lockAnchors();
        anchor->setName(edited.getString(Anchor::nameProperty, {}));
    }
    if (changeManager != nullptr)
        changeManager->endChange();
    repaint();
}

// Needs a current anchor; both callers here check for one first. Clearing it ends the gesture
// early, so further drags and the release of the same press do nothing.
void AnchorOverlay::removeCurrentAnchor()
{
    if (changeManager != nullptr)
        changeManager->beginChange(true, kelm::ui::translate("Removed anchor").toStdString());
    {
        const auto guard = lockAnchors();
        anchors->removeAnchor(current);
    }
    if (changeManager != nullptr)
        changeManager->endChange();
    current.reset();
}

bool AnchorOverlay::removeCurrentAnchorIfAny()
{
    if (current == nullptr)
        return false;
    removeCurrentAnchor();
    repaint();
    return true;
}

void AnchorOverlay::paint(juce::Graphics& g)
{
    const int ax = area.getX(), ay = area.getY(), aw = area.getWidth(), ah = area.getHeight();
    g.setFont(font);
    const AnchorList list = copyAnchors();
    for (const auto& anchor : list)
    {
        const int x1 = sampleToPixel(anchor->getPosition());
        const int x2 = sampleToPixel(anchor->getEnd());
        const auto colour = getAnchorColour(static_cast<int>(anchor->getType()));
        g.setColour(colour);
        if (ax <= x1 && x1 <= ax + aw && ah > 0)
            g.fillRect(x1, ay, 1, ah);
        std::int64_t limit = end;
        if (anchor->isRangeType())
        {
            if (ax <= x2 && x2 <= ax + aw)
                g.fillRect(x2, ay, 1, ah);
            // A region that runs past the view's edges is filled only up to them, and a region of
            // zero length still gets one pixel.
            const int c1 = std::clamp(x1, ax, ax + aw);
            const int c2 = std::clamp(x2, ax, ax + aw);
            g.setColour(colour.withAlpha(static_cast<juce::uint8>(0x33)));
            g.fillRect(c1, ay, std::max(1, c2 - c1), ah);
            limit = std::min(limit, anchor->getEnd());
        }
        // A label stops where the next anchor starts.
        for (const auto& other : list)
            if (other->getPosition() > anchor->getPosition())
                limit = std::min(limit, other->getPosition());
        // With this anchor at pixel 100 and the next at 130, a 50-pixel name gets 30 pixels and
        // ends in an ellipsis. With no room left the width falls back to 1.
        const int available = sampleToPixel(limit) - x1;
        const int width = available > 0 ? std::min(getNameWidth(*anchor), available) : 1;
        if (x1 + width >= ax && ax + aw >= x1)
        {
            g.setColour(juce::Colours::white);
            g.drawText(juce::String::fromUTF8(anchor->getName().c_str()), x1 + 4, 4, width, bounds.getHeight(),
                       juce::Justification::topLeft, true);
        }
    }
}
} // namespace kelm
