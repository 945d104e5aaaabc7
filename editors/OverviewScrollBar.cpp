/*
 * Draws an editor's source squeezed into a strip and turns mouse gestures on it into range and
 * cursor changes. sampleAt and pixelOf convert between pixels and samples, and hitTest uses the
 * latter to choose the drag mode and the mouse cursor. mouseDown takes a snapshot that mouseDrag
 * and mouseUp work from. Gestures change the editor, not the strip: the editor's listener
 * callbacks request a repaint, and paint reads the state back.
 */
#include "editors/OverviewScrollBar.h"

#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cstdlib>

namespace kelm
{
namespace
{
// Equal to the side margin, so both ends still fit when the band spans the whole source.
constexpr int bandEndWidth = 4;
constexpr int endTolerance = 5;
constexpr int shadowSize = 6;
const juce::Colour bandEndColour(0xffeeac18);

/** numerator / denominator rounded half away from zero; denominator > 0. */
std::int64_t divideRounded(std::int64_t numerator, std::int64_t denominator)
{
    // Division truncates toward zero and the remainder takes the numerator's sign: -7 / 2 gives -3
    // remainder -1, and as 2 * 1 >= 2 the result steps away from zero to -4.
    const std::int64_t quotient = numerator / denominator;
    const std::int64_t remainder = numerator % denominator;
    if (2 * std::abs(remainder) >= denominator)
        return quotient + (numerator < 0 ? -1 : 1);
    return quotient;
}
} // namespace

OverviewScrollBar::OverviewScrollBar()
{
    const auto setDefault = [this](int id, juce::Colour colour)
    {
        if (!isColourSpecified(id))
            setColour(id, colour);
    };
    setDefault(backgroundColourId, juce::Colour(0xff232429));
    setDefault(outlineColourId, juce::Colours::white.withBrightness(0.3f));
    setDefault(miniatureColourId, juce::Colour(0x80ffffff));
    setDefault(visibleRangeColourId, juce::Colour(0x30e0e0ff));
    setDefault(cursorColourId, juce::Colours::red);
}

OverviewScrollBar::~OverviewScrollBar()
{
    if (editor != nullptr)
        editor->removeListener(this);
}

void OverviewScrollBar::setEditor(BaseEditor* newEditor)
{
    if (editor != nullptr)
        editor->removeListener(this);
    editor = newEditor;
    if (editor != nullptr)
        editor->addListener(this);
    // A drag begun on the former editor must not go on with its rangeAtDown applied to the new
    // one.
    dragMode = 0;
}

std::int64_t OverviewScrollBar::sampleAt(int x) const
{
    const int rw = getWidth() - 8;
    if (editor == nullptr || rw <= 1)
        return 0;
    // With width 108 and length 1000, x = 54 gives 1000 * 50 / 100 = 500, while x = 0 in the
    // margin gives -40, which is why the mouse handlers clamp.
    return divideRounded(editor->getLength() * (x - 4), rw);
}

int OverviewScrollBar::pixelOf(std::int64_t s) const
{
    const std::int64_t length = editor != nullptr ? editor->getLength() : 0;
    if (length <= 0)
        return 4;
    // Multiplying before dividing keeps the precision. The division truncates, so at width 108 and
    // length 1000 sample 505 lands on pixel 54. Samples outside the source are not clamped.
    return static_cast<int>(s * (getWidth() - 8) / length + 4);
}

int OverviewScrollBar::hitTest(int x) const
{
    if (editor == nullptr)
        return 0;
    const SampleRange view = editor->getRange();
    const int b = pixelOf(view.begin);
    const int e = pixelOf(view.end);
    // The ends are tested before the inside, and the start first, so on a band from 50 to 53 pixel
    // 52 grabs the start. The strict comparison accepts distances up to 4.
    if (std::abs(x - b) < endTolerance)
        return 2;
    if (std::abs(x - e) < endTolerance)
        return 3;
    if (b < x && x < e)
        return 1;
    return 0;
}

std::int64_t OverviewScrollBar::clampToSource(std::int64_t sample) const
{
    // Needs an editor. The inner max keeps the upper limit from falling below 0, as std::clamp
    // requires.
    return std::clamp<std::int64_t>(sample, 0, std::max<std::int64_t>(0, editor->getLength()));
}

void OverviewScrollBar::viewRangeChanged(BaseEditor*)
{
    requestRepaint(getLocalBounds());
}

void OverviewScrollBar::cursorMoved(BaseEditor* moved)
{
    if (moved == nullptr)
        return;
    const int h = getHeight();
    // lastCursor is the position last painted, so this clears the old line even after several
    // moves between two paints; paint alone updates it.
    requestRepaint({pixelOf(lastCursor) - 2, 0, 4, h});
    requestRepaint({pixelOf(moved->getCursorPosition()) - 2, 0, 4, h});
}

void OverviewScrollBar::overviewChanged(BaseEditor*)
{
    requestMiniature();
    requestRepaint(getLocalBounds());
}

void OverviewScrollBar::resized()
{
    requestMiniature();
}

void OverviewScrollBar::requestMiniature()
{
    // A thumbnail is kept at the size first asked: none is asked for a strip not yet laid out.
    if (editor != nullptr && getWidth() > 8 && getHeight() > 0)
        editor->renderOverview(getWidth(), getHeight());
}

void OverviewScrollBar::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.fillAll(findColour(backgroundColourId));

    if (editor != nullptr)
    {
        const juce::Image miniature = editor->renderOverview(w, h);
        if (miniature.isValid())
        {
            // A single-channel image serves as a mask filled with the miniature colour; other
            // formats keep their own colours and take only its opacity.
            const bool alphaOnly = miniature.getFormat() == juce::Image::SingleChannel;
            g.setColour(findColour(miniatureColourId));
            g.drawImage(miniature, 0, 0, w, h, 0, 0, miniature.getWidth(), miniature.getHeight(), alphaOnly);
        }
        lastCursor = editor->getCursorPosition();
        g.setColour(findColour(cursorColourId));
        g.fillRect(pixelOf(lastCursor), 0, 1, h);

        const SampleRange view = editor->getRange();
        const int b = pixelOf(view.begin);
        const int e = pixelOf(view.end);
        g.setColour(findColour(visibleRangeColourId));
        g.fillRect(b, 0, e - b, h);
        const float radius = std::min(static_cast<float>(h) / 2.0f, 4.0f);
        juce::Path ends;
        ends.addRoundedRectangle(static_cast<float>(b - bandEndWidth), 0.0f, static_cast<float>(bandEndWidth),
                                 static_cast<float>(h), radius, radius, true, false, true, false);
        ends.addRoundedRectangle(static_cast<float>(e), 0.0f, static_cast<float>(bandEndWidth), static_cast<float>(h),
                                 radius, radius, false, true, false, true);
        g.setColour(bandEndColour);
        g.fillPath(ends);
    }

    if (auto* theme = ui::BaseTheme::find(*this); theme != nullptr)
    {
        const juce::Colour shadow = theme->getShadowColour();
        if (!shadow.isTransparent())
        {
            g.setGradientFill(
                juce::ColourGradient::vertical(shadow, 0.0f, shadow.withAlpha(0.0f), static_cast<float>(shadowSize)));
            g.fillRect(0, 0, w, shadowSize);
            g.setGradientFill(
                juce::ColourGradient::horizontal(shadow, 0.0f, shadow.withAlpha(0.0f), static_cast<float>(shadowSize)));
            g.fillRect(0, 0, shadowSize, h);
        }
    }

    g.setColour(findColour(outlineColourId));
    g.drawRect(getLocalBounds(), 1);
}

juce::MouseCursor OverviewScrollBar::getMouseCursor()
{
    return getCursorAt(getMouseXYRelative().x);
}

juce::MouseCursor OverviewScrollBar::getCursorAt(int x) const
{
    switch (hitTest(x))
    {
    case 1:
        return handCursor->cursor;
    case 2:
    case 3:
        return juce::MouseCursor::LeftRightResizeCursor;
    default:
        return juce::MouseCursor::NormalCursor;
    }
}

void OverviewScrollBar::mouseDown(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    dragMode = hitTest(e.x);
    downSample = clampToSource(sampleAt(e.x));
    // Drags are measured from this saved range, not the current one, so clamped steps do not add
    // up and moving the pointer back asks for the original range again.
    rangeAtDown = editor->getRange();
}

void OverviewScrollBar::mouseDrag(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    const std::int64_t p = clampToSource(sampleAt(e.x));
    const std::int64_t length = editor->getLength();
    switch (dragMode)
    {
    case 1:
    {
        // A band already reaching past the source cannot move that way at all.
        const std::int64_t lowest = std::min<std::int64_t>(0, -rangeAtDown.begin);
        const std::int64_t highest = std::max<std::int64_t>(0, length - rangeAtDown.end);
        // For a band of 200 to 500 in a source of 1000 the shift is limited to -200 to 500. Both
        // ends move by the same delta, which keeps the band's length.
        const std::int64_t delta = std::clamp(p - downSample, lowest, highest);
        editor->setRange({rangeAtDown.begin + delta, rangeAtDown.end + delta});
        break;
    }
    case 2:
        // The opposite end stays fixed and min and max reorder the pair, so dragging the start of
        // 200 to 500 to 600 gives 500 to 600.
        editor->setRange({std::min(p, rangeAtDown.end), std::max(p, rangeAtDown.end)});
        break;
    case 3:
        editor->setRange({std::min(rangeAtDown.begin, p), std::max(rangeAtDown.begin, p)});
        break;
    default:
        break;
    }
}

void OverviewScrollBar::mouseUp(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    if (e.getPosition() == e.getMouseDownPosition())
        editor->setCursorPosition(downSample, true);
    dragMode = 0;
}
} // namespace kelm
