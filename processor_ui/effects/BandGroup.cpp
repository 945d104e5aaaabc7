/*
 * Draws a row of band tabs in frequency order and turns clicks and wheel steps into selection
 * changes on the curve editor. Painting rebuilds bandOrder and then looks up which band belongs to
 * each rectangle laid out by resized, so a click picks the band that was last drawn there. Wheel
 * steps sort the records afresh instead of using that cached order. The listener callbacks change
 * no state here: they repaint the strip, and the next paint reads the new records. Without a curve
 * editor, painting, clicks and wheel steps return early.
 */
#include "processor_ui/effects/BandGroup.h"

#include <algorithm>

using kelm::ui::EqualizerCurveEditor;

namespace
{
constexpr juce::uint32 tabColour = 0xff40444d;
}

// bandOrder starts with one entry per position, so getBandAtPosition can index any valid position
// before the first paint; until then each one names band 0.
BandGroup::BandGroup()
    : bandOrder(numBands, {0.0f, 0}), clock([] { return static_cast<std::int64_t>(juce::Time::currentTimeMillis()); })
{
}

BandGroup::~BandGroup() = default;

void BandGroup::setCurveEditor(EqualizerCurveEditor* editor)
{
    curveEditor = editor;
    if (curveEditor != nullptr)
        curveEditor->addListener(this);
}

bool BandGroup::isBandOn(int band) const
{
    return curveEditor != nullptr && curveEditor->getBand(band).type != offType;
}

int BandGroup::getBandAtPosition(int position) const
{
    return position >= 0 && position < numBands ? bandOrder[static_cast<size_t>(position)].second : -1;
}

// Dereferences curveEditor without a check, so callers test it for null first, as getAdjacentBand
// and updateBandOrder do.
std::vector<std::pair<float, int>> BandGroup::currentOrder() const
{
    std::vector<std::pair<float, int>> order;
    order.reserve(numBands);
    for (int i = 0; i < numBands; ++i)
    {
        const auto band = curveEditor->getBand(i);
        // An off band gets the largest key and so sorts behind the audible ones. With band 0 at
        // 1000 Hz, band 1 off and band 2 at 100 Hz, the order begins 2, 0 and band 1 follows among
        // the off bands.
        order.emplace_back(band.type == offType ? offKey : band.frequency, i);
    }
    // Stable, so bands with equal frequencies, and all the off bands, keep their index order and
    // tabs do not swap places between paints.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return order;
}

int BandGroup::getAdjacentBand(int band, bool forward) const
{
    if (curveEditor == nullptr)
        return -1;
    // The order of the records as they are now, not as the last paint left them: an editor that was never shown,
    // or whose records changed since, still walks the bands in frequency order.
    const auto order = currentOrder();
    const auto bandAt = [&order](int position) { return order[static_cast<size_t>(position)].second; };
    int position = -1;
    for (int i = 0; i < numBands; ++i)
        if (bandAt(i) == band)
        {
            position = i;
            break;
        }
    // From no band the walk starts just outside the ring, so it covers all twelve positions: forward from the
    // left edge finds the lowest enabled band, backward from the right edge the highest.
    if (position < 0)
        position = forward ? numBands - 1 : 0;
    const int start = position;
    int c = position;
    // The start position is tested last, after a full turn, which is how a band that is the only
    // one on comes back as its own neighbour.
    do
    {
        // Adding numBands before subtracting keeps the remainder from going negative: from
        // position 0 backward, (12 + 0 - 1) % 12 gives 11.
        c = forward ? (c + 1) % numBands : (numBands + c - 1) % numBands;
        if (isBandOn(bandAt(c)))
            return bandAt(c);
    } while (c != start);
    return -1;
}

void BandGroup::updateBandOrder()
{
    if (curveEditor != nullptr)
        bandOrder = currentOrder();
}

void BandGroup::resized()
{
    tabBounds.clear();
    const auto width = static_cast<float>(getWidth());
    const auto n = static_cast<float>(numBands);
    // At a width of 600 each tab starts 50 px after the previous one and is 49 px wide, leaving a
    // 1 px gap.
    for (int j = 0; j < numBands; ++j)
        tabBounds.emplace_back(static_cast<float>(j) * width / n, 0.0f, width / n - 1.0f, 24.0f);
}

void BandGroup::paint(juce::Graphics& g)
{
    if (curveEditor == nullptr)
        return;
    updateBandOrder();
    const juce::Colour base(tabColour);
    const auto selected = curveEditor->getSelectedBand();
    for (int i = 0; i < static_cast<int>(tabBounds.size()); ++i)
    {
        const auto b = getBandAtPosition(i);
        if (!curveEditor->hasBand(b))
            continue;
        const auto band = curveEditor->getBand(b);
        if (band.type == offType)
            continue;
        // Three strengths of one colour: opaque for the selected band, 0xbf under the mouse, 0x7f
        // otherwise. Selection is tested first, so hovering does not dim the selected tab.
        auto colour = base.withAlpha(static_cast<juce::uint8>(0x7f));
        if (b == selected)
            colour = base;
        else if (i == hoveredTab && isMouseOver())
            colour = base.withAlpha(static_cast<juce::uint8>(0xbf));
        const auto& tab = tabBounds[static_cast<size_t>(i)];
        g.setColour(colour);
        g.fillRoundedRectangle(tab, 5.0f);

        auto shapeColour = band.colour;
        if (i == hoveredTab)
            shapeColour = shapeColour.brighter(0.5f);
        const auto handleIds = curveEditor->getHandleIds();
        kelm::ui::CurveEditor::Handle handle;
        handle.shape = 1;
        handle.rotation = 2;
        // getHandle is called only for an id the editor lists; otherwise the shape and rotation
        // set above are drawn.
        if (std::find(handleIds.begin(), handleIds.end(), b) != handleIds.end())
            handle = curveEditor->getHandle(b);
        const auto path = handle.createShapePath();
        // Skips only the symbol; the tab background is already filled.
        if (path.isEmpty() || g.getClipBounds().isEmpty())
            continue;
        g.setColour(shapeColour);
        g.fillPath(path, juce::AffineTransform::scale(12.0f).translated(tab.getCentreX(), tab.getCentreY() - 1.5f));
    }
    const auto panelBottom = base.withMultipliedBrightness(0.85f).withAlpha(static_cast<juce::uint8>(0xff));
    g.setGradientFill(
        juce::ColourGradient(base, 0.0f, 24.0f, panelBottom, 0.0f, static_cast<float>(getHeight()), false));
    // Painted after the tabs, so the panel covers the part of the 24 px high tabs that reaches
    // below stripHeight.
    g.fillRect(juce::Rectangle<float>(0.0f, stripHeight, static_cast<float>(getWidth()),
                                      static_cast<float>(getHeight()) - stripHeight));
}

int BandGroup::tabAt(juce::Point<float> point) const
{
    // The smaller of the two counts keeps the loop inside tabBounds, which is empty until the
    // first resize.
    for (int i = 0; i < std::min(numBands, static_cast<int>(tabBounds.size())); ++i)
        if (tabBounds[static_cast<size_t>(i)].contains(point))
            return i;
    return -1;
}

void BandGroup::repaintStrip()
{
    repaint(0, 0, getWidth(), static_cast<int>(stripHeight));
}

void BandGroup::mouseMove(const juce::MouseEvent& e)
{
    const auto tab = tabAt(e.getPosition().toFloat());
    if (tab != hoveredTab)
    {
        hoveredTab = tab;
        repaintStrip();
    }
}

void BandGroup::mouseDown(const juce::MouseEvent&)
{
    repaintStrip();
}

void BandGroup::mouseUp(const juce::MouseEvent& e)
{
    if (curveEditor == nullptr)
        return;
    const auto tab = tabAt(e.getPosition().toFloat());
    if (tab >= 0)
        curveEditor->setSelectedBand(getBandAtPosition(tab));
}

void BandGroup::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (curveEditor == nullptr || e.position.y >= stripHeight)
        return;
    const auto now = clock();
    // Smooth wheels send streams of small events, so a step needs more than 0.3 s since the last
    // accepted one, no inertia and a delta above 0.01. After a step at 1000 ms, an event at 1250
    // ms is dropped and one at 1301 ms can pass. Wheels that are not smooth skip this filter.
    if (wheel.isSmooth && (static_cast<double>(now - lastWheelTime) * 0.001 <= 0.3 || wheel.isInertial ||
                           std::abs(wheel.deltaY) <= 0.01f))
        return;
    const bool forward = wheel.isReversed ? wheel.deltaY < 0.0f : wheel.deltaY > 0.0f;
    curveEditor->setSelectedBand(getAdjacentBand(curveEditor->getSelectedBand(), forward));
    repaintStrip();
    // Stored only for accepted steps, so dropped events do not prolong the waiting time.
    lastWheelTime = now;
}

void BandGroup::bandChanged(EqualizerCurveEditor*, int, EqualizerCurveEditor::Band&)
{
    repaintStrip();
}

void BandGroup::bandDoubleClicked(EqualizerCurveEditor*, int)
{
    repaintStrip();
}

void BandGroup::bandSelected(EqualizerCurveEditor*, int)
{
    repaintStrip();
}

void BandGroup::addBandRequested(EqualizerCurveEditor*, float, float)
{
    repaintStrip();
}

void BandGroup::dragModifiersChanged(EqualizerCurveEditor*, bool, bool)
{
    repaintStrip();
}
