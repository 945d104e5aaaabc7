/*
 * Turns a value range into ticks with relative positions and text, and draws them with the title.
 * Setters that affect the layout store their value, run updateTicks and then repaint; paint
 * measures no spacing and only draws the stored ticks, so a change that skips updateTicks shows
 * stale marks. The three layouts share one rule: a tick is kept only when it is far enough from
 * its neighbour, with minimumSpacing turning the label size into a relative distance. Each clears
 * the old ticks first, so an early return leaves the axis empty or partly filled, never with
 * outdated ticks.
 */
#include "ui/graphs/Axis.h"

#include "dsp/maths/DecibelHelpers.h"
#include "ui/themes/BaseTheme.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace kelm::ui
{
namespace
{
constexpr int tickMarkColourId = BaseTheme::axisColourIds + 0;
constexpr int labelColourId = BaseTheme::axisColourIds + 1;
// The dark theme's, for look-and-feels that do not define the axis colours.
const juce::Colour defaultColour(0xffc3c6cc);

// Quotients become 32-bit tick indices; beyond that the layout is meaningless anyway.
constexpr double largestQuotient = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - 1.0;

/** 10^exponent, exact for every representable power (a division for negative ones,
    so that 0.01 x 2 and 2 / 100 give the same double). */
double powerOfTen(int exponent)
{
    return exponent >= 0 ? std::pow(10.0, exponent) : 1.0 / std::pow(10.0, -exponent);
}

/** The quotient truncated toward zero as a 32-bit integer; false where that is not
    possible (not finite or too large), which ends a layout. */
bool truncatedQuotient(double value, double step, double& quotient)
{
    const double q = std::trunc(value / step);
    if (!std::isfinite(q) || std::abs(q) > largestQuotient)
        return false;
    // Truncating -0.5 gives -0.0, which would later be printed as "-0.00"; the integer has no such
    // value.
    quotient = static_cast<double>(static_cast<std::int32_t>(q)); // no negative zero
    return true;
}

juce::String formatFixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return juce::String(text);
}

const juce::String minusInfinity = juce::String("-") + juce::String::charToString(0x221e);
} // namespace

Axis::Axis()
{
    setInterceptsMouseClicks(false, false);
}

Axis::~Axis() = default;

void Axis::setRange(double newMinimum, double newMaximum)
{
    minimum = newMinimum;
    maximum = newMaximum;
    updateTicks();
    repaint();
}

void Axis::setOrientation(int newOrientation)
{
    orientation = newOrientation;
    updateTicks();
    repaint();
}

void Axis::setInset(int pixels)
{
    inset = pixels;
    updateTicks();
    repaint();
}

void Axis::setValueMapping(std::shared_ptr<kelm::BaseValueMapping> mapping)
{
    // With another scale type the mapping is only stored. Null is accepted: the next mapped layout
    // of a non-empty axis puts an identity mapping in its place.
    valueMapping = std::move(mapping);
    updateTicks();
    repaint();
}

void Axis::setCustomTicks(const std::vector<Tick>& newTicks)
{
    scaleType = Custom;
    customTicks = newTicks;
    updateTicks();
    repaint();
}

void Axis::setDecibelScale()
{
    scaleType = Decibel;
    updateTicks();
    repaint();
}

void Axis::setTitle(const juce::String& newTitle)
{
    title = newTitle;
    repaint();
}

void Axis::updateTicks()
{
    switch (scaleType)
    {
    case Mapped:
        computeMappedTicks();
        break;
    case Decibel:
        computeDecibelTicks();
        break;
    case Custom:
        computeCustomTicks();
        break;
    default:
        ticks.clear();
        break;
    }
}

std::vector<float> Axis::getTickPositions() const
{
    std::vector<float> positions;
    positions.reserve(ticks.size());
    for (const auto& tick : ticks)
        positions.push_back(tick.position);
    return positions;
}

float Axis::getPixelPosition(float position) const
{
    const float n = static_cast<float>(inset);
    if (isVertical())
    {
        const float h = static_cast<float>(getHeight());
        // Pixels grow downwards while positions grow upwards. With height 200 and inset 17,
        // position 0 gives 183 and position 1 gives 17.
        return h - n - (h - 2.0f * n) * position;
    }
    return n + (static_cast<float>(getWidth()) - 2.0f * n) * position;
}

double Axis::decibelToPosition(float decibels, float scale) const
{
    const double amplitude = audio::decibelsToGain(static_cast<double>(decibels)) * scale;
    // The result is not clamped: an amplitude outside the range gives a position below 0 or above
    // 1.
    return (amplitude - minimum) / (maximum - minimum);
}

bool Axis::hitTest(int, int)
{
    return false;
}

void Axis::resized()
{
    // The relative spacing depends on the pixel size, so another size can hold more or fewer
    // labels. JUCE itself repaints a resized component.
    updateTicks();
}

juce::String Axis::formatTickLabel(double value, double step)
{
    const double exponent = std::floor(std::log10(step));
    // A step of 0.05 has exponent -2 and so two decimals; steps of 5 or 20 give 0 or -1 and print
    // as integers. A step of 0 has no finite logarithm and counts as zero decimals.
    const int decimals = std::isfinite(exponent) ? -static_cast<int>(juce::jlimit(-30.0, 30.0, exponent)) : 0;
    if (decimals >= 1)
        return formatFixed(value, decimals);
    // llround is undefined beyond 64 bits; such values print as they are.
    if (!(std::abs(value) < 9.2e18))
        return formatFixed(value, 0);
    return juce::String(static_cast<juce::int64>(std::llround(value)));
}

float Axis::minimumSpacing(float labelWidth) const
{
    // Upright labels need two text heights: 24 pixels on a 240-pixel axis are 0.1. Callers must
    // have ruled out a size of zero before this division.
    if (isVertical())
        return 2.0f * labelHeight / static_cast<float>(getHeight());
    return 2.5f * labelWidth / static_cast<float>(getWidth());
}

double Axis::span(double value, double distance) const
{
    const double m0 = valueMapping->map(minimum);
    const double m1 = valueMapping->map(maximum);
    // The share of the axis that a distance covers when it starts at value. Under a non-linear
    // mapping the same distance covers different shares at different places, which is why the
    // start is passed along.
    return (valueMapping->map(value + distance) - valueMapping->map(value)) / (m1 - m0);
}

double Axis::chooseStep(double value, double spacing) const
{
    // Where the probe is not finite (a logarithmic mapping at 0) the series starts at 10^-2.
    const double k = std::round(std::log10(0.001 / span(value, 0.001)));
    // The probe estimates the power of ten that spans the whole axis, and the search starts two
    // powers below it. For an identity mapping over 0 to 100 and a spacing of 0.12, k is 2, so the
    // steps 1, 2, 5 and 10 are tried and 20 is returned.
    int exponent = std::isfinite(k) ? static_cast<int>(juce::jlimit(-300.0, 300.0, k)) - 2 : -2;
    static constexpr double mantissas[] = {1.0, 2.0, 5.0};
    int index = 0;
    double step = powerOfTen(exponent);
    // A span that is not a number ends the loop at once, so callers still have to check their
    // positions. Otherwise the step grows until it fits or overflows, which bounds the search.
    while (spacing > std::abs(span(value, step)))
    {
        if (++index == 3)
        {
            index = 0;
            ++exponent;
        }
        step = mantissas[index] * powerOfTen(exponent);
        if (!std::isfinite(step))
            return 0.0;
    }
    return step;
}

void Axis::computeMappedTicks()
{
    ticks.clear();
    if (getWidth() < 1 || getHeight() < 1 || !(maximum > minimum))
        return;
    if (valueMapping == nullptr)
        valueMapping = std::make_shared<kelm::IdentityValueMapping>();

    const double m0 = valueMapping->map(minimum);
    const double m1 = valueMapping->map(maximum);
    // The step depends on the label width and the width on the step's decimals. A provisional
    // spacing of a tenth of the axis breaks this circle; the labels of the two range ends then
    // stand for the widest text.
    const double widthStep = chooseStep(minimum, 0.1);
    const float labelWidth = juce::jmax(font.getStringWidthFloat(formatTickLabel(minimum, widthStep)),
                                        font.getStringWidthFloat(formatTickLabel(maximum, widthStep)));
    const float spacing = minimumSpacing(labelWidth);

    double step = chooseStep(minimum, spacing);
    double quotient = 0.0;
    if (!(step > 0.0) || !std::isfinite(step) || !truncatedQuotient(minimum, step, quotient))
        return;
    // The start is a multiple of the step, rounded toward zero: a minimum of 3 with step 5 starts
    // at 0, before the axis, and the position test below drops it. A minimum of -7 starts at -5.
    double v = quotient * step;
    if (!std::isfinite(m0) || !std::isfinite(m1) || m0 == m1)
        return;

    while (v <= maximum)
    {
        const auto t = static_cast<float>((valueMapping->map(v) - m0) / (m1 - m0));
        if (t >= 0.0f && t <= 1.0f)
            ticks.push_back({formatTickLabel(v, step), t});
        // Taken with the old step, before it is replaced. At 4 with an old step of 2 and a new one
        // of 5, the next multiple is 5, short of the limit 5.9, so the walk goes on to 10. The
        // factor below 1 keeps rounding from skipping a tick when the step stays the same.
        const double limit = v + 0.95 * step;
        // The step adapts to non-linear mappings along the axis.
        step = chooseStep(v, spacing);
        if (!(step > 0.0) || !std::isfinite(step) || !truncatedQuotient(v, step, quotient))
            return;
        double next = (quotient + 1.0) * step;
        if (limit > next)
            next += step;
        // A step too small to change v in double precision would otherwise loop forever.
        if (!(next > v))
            return;
        v = next;
    }
}

void Axis::computeDecibelTicks()
{
    ticks.clear();
    if (getWidth() < 1 || getHeight() < 1 || !(maximum > minimum))
        return;
    const float spacing = minimumSpacing(font.getStringWidthFloat("-0.0"));
    const double range = maximum - minimum;

    // Zero amplitude is minus infinity in decibels, so a range that contains or touches it cannot
    // be walked from end to end and is laid out from zero outwards.
    const bool touchesZero = ((minimum > 0.0) != (maximum > 0.0)) || minimum == 0.0 || maximum == 0.0;
    if (touchesZero)
    {
        const auto endDecibels = [](double end)
        {
            // A side that ends at zero is still walked, but its amplitudes lie outside the range
            // and the position test drops them all.
            if (end == 0.0)
                return 0;
            const float db = audio::gainToDecibels(std::abs(static_cast<float>(end)));
            // Amplitudes beyond 10^50 are no audio level; the bound keeps the walk finite.
            return static_cast<int>(std::round(juce::jlimit(-96.0f, 1000.0f, db)));
        };
        const double zero = (0.0 - minimum) / range;
        // Ticks are stored in the order minus infinity, negative side, positive side, so their
        // positions need not ascend.
        ticks.push_back({minusInfinity, static_cast<float>(zero)});
        const auto addSide = [&](int lastDecibels, double sign)
        {
            double last = zero;
            // Whole decibels are tried from quiet to loud, and one is kept when it clears the last
            // kept label. Over 0 to 1 with a spacing of 0.12 this keeps -18, -12, -8, -5, -3 and
            // -1; 0 is too close to -1.
            for (int i = -96; i <= lastDecibels; ++i)
            {
                const double t = (sign * std::pow(10.0, i / 20.0) - minimum) / range;
                if (t >= 0.0 && t <= 1.0 && std::abs(t - last) > spacing)
                {
                    ticks.push_back({juce::String(i), static_cast<float>(t)});
                    last = t;
                }
            }
        };
        // The same integer labels serve both signs: the amplitude -0.5 reads "-6" like 0.5.
        addSide(endDecibels(minimum), -1.0);
        addSide(endDecibels(maximum), 1.0);
        return;
    }

    const float a = audio::gainToDecibels(std::abs(static_cast<float>(minimum)));
    const float b = audio::gainToDecibels(std::abs(static_cast<float>(maximum)));
    // In a negative range the decibels fall from minimum to maximum: -1 to -0.1 runs from 0 down
    // to -20. The sign reverses both the walk and its comparisons.
    const double sign = minimum > 0.0 ? 1.0 : -1.0;
    // The step is roughly a tenth of the average decibel distance between labels, and the spacing
    // test thins out the candidates. For 20 dB and a spacing of 0.1, k is -1 and the step 0.1.
    // Ends with equal levels give no finite k and so no ticks.
    const double k = std::round(std::log10(std::abs(static_cast<double>(b) - a) * spacing) - 1.0);
    if (!std::isfinite(k) || std::abs(k) > 300.0)
        return;
    const double step = powerOfTen(static_cast<int>(k));
    const int decimals = juce::jmax(0, -static_cast<int>(k));
    double quotient = 0.0;
    if (!truncatedQuotient(a, step, quotient))
        return;
    // One axis length before the start, so the first candidate on the axis passes for any spacing
    // below 1.
    double last = -1.0;
    double previous = -std::numeric_limits<double>::infinity();
    for (double index = quotient;; index += sign)
    {
        if (std::abs(index) > largestQuotient)
            return;
        const double m = index * step;
        // Stops at the level of the far end, or as soon as the walk no longer advances.
        if (!(sign * b > sign * m) || !(sign * m > previous))
            return;
        previous = sign * m;
        const double amplitude = sign * std::pow(10.0, m / 20.0);
        const double t = (amplitude - minimum) / range;
        if (t >= 0.0 && t <= 1.0 && std::abs(t - last) > spacing)
        {
            ticks.push_back({formatFixed(m, decimals), static_cast<float>(t)});
            last = t;
        }
    }
}

void Axis::computeCustomTicks()
{
    ticks.clear();
    if (getWidth() < 1 || getHeight() < 1 || !(maximum > minimum))
        return;
    float labelWidth = 0.0f;
    for (const auto& tick : customTicks)
        labelWidth = juce::jmax(labelWidth, font.getStringWidthFloat(tick.label));
    const float spacing = minimumSpacing(labelWidth);
    float last = -1.0f;
    for (const auto& tick : customTicks)
    {
        // Compares with the last kept tick, so a dropped one does not shift the reference: with a
        // spacing of 0.1, positions 0.1, 0.12 and 0.3 keep the first and third. The owner's order
        // counts, and positions outside 0 to 1 are not filtered.
        if (std::abs(tick.position - last) > spacing)
        {
            ticks.push_back(tick);
            last = tick.position;
        }
    }
}

void Axis::paint(juce::Graphics& g)
{
    // Returning here suppresses the title as well as the ticks; the negated test also catches a
    // range that is not a number.
    if (!(maximum - minimum > 0.0))
        return;
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    g.setFont(font);
    for (const auto& tick : ticks)
    {
        const float p = getPixelPosition(tick.position);
        const float lw = font.getStringWidthFloat(tick.label);
        float boxX = 0.0f;
        float boxY = 0.0f;
        g.setColour(findThemeColour(*this, tickMarkColourId, defaultColour));
        switch (orientation)
        {
        case Left:
            g.drawLine(w, p, w - tickLength, p, 0.5f);
            // The text box is exactly as wide as its label, so this start makes the labels end 2
            // pixels before their marks.
            boxX = w - tickLength - lw - labelGap;
            boxY = p - labelHeight / 2.0f;
            break;
        case Above:
            g.drawLine(p, h, p, h - tickLength, 0.5f);
            boxX = p - lw / 2.0f;
            boxY = h - tickLength - labelHeight;
            break;
        case Right:
            g.drawLine(0.0f, p, tickLength, p, 0.5f);
            boxX = tickLength + labelGap;
            boxY = p - labelHeight / 2.0f;
            break;
        case Below:
            g.drawLine(p, 0.0f, p, tickLength, 0.5f);
            boxX = p - lw / 2.0f;
            boxY = tickLength;
            break;
        default:
            continue;
        }
        g.setColour(findThemeColour(*this, labelColourId, defaultColour));
        g.drawText(tick.label, static_cast<int>(boxX), static_cast<int>(boxY), static_cast<int>(lw),
                   static_cast<int>(labelHeight), juce::Justification::centredLeft, false);
    }

    if (title.isEmpty())
        return;
    g.setColour(findThemeColour(*this, labelColourId, defaultColour));
    const int width = getWidth();
    const int height = getHeight();
    const int labelPixels = static_cast<int>(labelHeight);
    switch (orientation)
    {
    case Left:
    case Right:
    {
        const juce::Graphics::ScopedSaveState saved(g);
        // After this quarter turn a point (x, y) lands at (y, -x). The negative half height
        // therefore becomes the vertical centre and the baseline a distance from the left edge;
        // the saved state undoes the turn.
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi));
        const int baseline = orientation == Left ? labelPixels : static_cast<int>(w - labelHeight);
        g.drawSingleLineText(title, -(height / 2), baseline, juce::Justification::horizontallyCentred);
        break;
    }
    case Above:
        g.drawSingleLineText(title, width / 2, static_cast<int>(labelHeight * 1.6f),
                             juce::Justification::horizontallyCentred);
        break;
    case Below:
        g.drawSingleLineText(title, width / 2, static_cast<int>(h - labelHeight),
                             juce::Justification::horizontallyCentred);
        break;
    default:
        break;
    }
}
} // namespace kelm::ui
