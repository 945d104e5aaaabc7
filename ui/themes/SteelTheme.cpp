/*
 * Paints JUCE controls in a light bevelled style. The constructor fills the colour table and loads
 * the texture, header drawing and header font; the drawing methods only read them. Buttons, tick
 * boxes and linear thumbs turn their enabled, hover, focus and pressed state into a colour and an
 * outline thickness, then pass both to shared box painters: raised for an idle button, sunken for
 * a pressed one, glass for ticks and thumbs. drawToggleButton lays out the row and leaves the mark
 * to drawTickBox.
 */
#include "ui/themes/SteelTheme.h"

#include "ui/themes/EmbeddedFonts.h"

#include <KelmUiResources.h>

#include <cmath>

namespace kelm::ui
{
namespace
{
const juce::Colour chocolate(0xffd2691e);
const juce::Colour sandyBrown(0xfff4a460);

// Scales the alpha the colour already has: the slider track's 26 becomes 7.8, rounded to 8. The
// cast selects JUCE's 8-bit overload of withAlpha; the float one expects 0 to 1.
juce::Colour atThirtyPercent(juce::Colour colour)
{
    return colour.withAlpha(static_cast<juce::uint8>(std::lround(colour.getAlpha() * 0.3)));
}

juce::Path roundedBox(float x, float y, float w, float h, float cornerSize)
{
    juce::Path path;
    path.addRoundedRectangle(x, y, w, h, cornerSize);
    return path;
}

// The stroke is centred on the path, so half the thickness falls outside the shape. The gradient
// stays behind as the current fill of g.
void strokeWithGradient(juce::Graphics& g, const juce::Path& path, float thickness, juce::Colour top, float y1,
                        juce::Colour bottom, float y2)
{
    g.setGradientFill(juce::ColourGradient::vertical(top, y1, bottom, y2));
    g.strokePath(path, juce::PathStrokeType(thickness));
}
} // namespace

SteelTheme::SteelTheme()
{
    setColour(controlColourId, juce::Colour(0xffc3c6cc));
    setColour(controlTextColourId, juce::Colour(0xff000000));
    setColour(accentColourId, juce::Colour(0xffeeac18));
    setColour(panelColourId, juce::Colour(0xffffffff));
    setColour(meterBackgroundColourId, juce::Colour(0xff16161c));
    setColour(meterOverColourId, juce::Colour(0xffcd5c5c));
    setColour(meterWarningColourId, juce::Colour(0xffffde6f));
    setColour(meterNormalColourId, juce::Colour(0xff40d040));
    setColour(juce::Label::textColourId, juce::Colours::black);
    setColour(juce::Slider::thumbColourId, chocolate);
    setColour(juce::Slider::rotarySliderFillColourId, chocolate);
    // JUCE caps brightness at 1: sandy brown has 244 / 255 = 0.957, so the factor 1.3 gives 1.0,
    // not 1.24.
    setColour(juce::Slider::textBoxHighlightColourId, sandyBrown.withMultipliedBrightness(1.3f));
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x60ffffff));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x20000000));
    setColour(juce::TextEditor::highlightColourId, sandyBrown);
    setColour(juce::TextEditor::focusedOutlineColourId, sandyBrown.withMultipliedBrightness(1.3f));
    setColour(juce::TextButton::buttonColourId, juce::Colours::white);
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffffda73));
    setColour(juce::ComboBox::buttonColourId, chocolate);
    setColour(juce::ComboBox::backgroundColourId, juce::Colours::white);
    setColour(juce::ToggleButton::textColourId, juce::Colours::black);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, chocolate);
    // Axis labels and tick marks.
    setColour(axisColourIds + 1, juce::Colours::black);
    setColour(axisColourIds + 0, juce::Colours::black);
    // Curve editor: background, grid lines, border, handle labels; then the equaliser's two colours.
    setColour(curveEditorColourIds + 0, juce::Colours::white);
    setColour(curveEditorColourIds + 2, juce::Colours::black.withMultipliedAlpha(0.15f));
    setColour(curveEditorColourIds + 1, juce::Colour(0xff828282));
    setColour(curveEditorColourIds + 3, juce::Colours::white);
    setColour(equalizerColourIds + 0, juce::Colours::black);
    setColour(equalizerColourIds + 1, juce::Colour(0x00000000));

    // Data that cannot be decoded gives an invalid image here and a null pointer for the artwork
    // below; fillBackground and drawHeader test for these before drawing.
    backgroundTexture =
        juce::ImageCache::getFromMemory(KelmUiResources::steel_texture_jpg, KelmUiResources::steel_texture_jpgSize);
    headerArtwork =
        juce::Drawable::createFromImageData(KelmUiResources::steel_header_svg, KelmUiResources::steel_header_svgSize);
    headerFont = makeFont(24.0f, true);
}

SteelTheme::~SteelTheme() = default;

// The limit matters where the height is derived from a component: a toggle button of height 0 asks
// for a font of 0 and gets 0.1.
juce::Font SteelTheme::makeFont(float height, bool bold)
{
    const auto typeface = bold ? getRobotoBoldTypeface() : getRobotoRegularTypeface();
    return juce::Font(typeface).withHeight(juce::jlimit(0.1f, 10000.0f, height));
}

void SteelTheme::drawRaisedBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize,
                               juce::Colour colour, float thickness)
{
    if (w <= 0.0f || h <= 0.0f)
        return;
    // Length of the fade: the shorter side in whole pixels. A 100 x 20 box gives 20, so the
    // vertical fill fades over the full height, the horizontal one from x + 80 to x + 100, with
    // the faint colour left of that.
    const float m = std::trunc(juce::jmin(w, h));
    const auto path = roundedBox(x, y, w, h, cornerSize);
    const auto faint = atThirtyPercent(colour);
    g.setGradientFill(juce::ColourGradient(faint, x, y + h - m, colour, x, y + h, false));
    g.fillPath(path);
    g.setGradientFill(juce::ColourGradient(faint, x + w - m, y, colour, x + w, y, false));
    g.fillPath(path);
    strokeWithGradient(g, path, thickness, juce::Colour(0x40000000), y, juce::Colour(0x80000000), y + m);
}

void SteelTheme::drawSunkenBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize,
                               juce::Colour colour, float thickness)
{
    if (w <= 0.0f || h <= 0.0f)
        return;
    // Mirrors drawRaisedBox: the full colour sits at the top and left and fades out after m
    // pixels. The outline is reversed too, darkest at the top.
    const float m = std::trunc(juce::jmin(w, h));
    const auto path = roundedBox(x, y, w, h, cornerSize);
    const auto faint = atThirtyPercent(colour);
    g.setGradientFill(juce::ColourGradient(colour, x, y, faint, x, y + m, false));
    g.fillPath(path);
    g.setGradientFill(juce::ColourGradient(colour, x, y, faint, x + m, y, false));
    g.fillPath(path);
    strokeWithGradient(g, path, thickness, juce::Colour(0x80000000), y, juce::Colour(0x40000000), y + m);
}

void SteelTheme::drawGlassBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize,
                              juce::Colour colour, float thickness)
{
    // Also catches empty boxes, as the callers here pass thicknesses above 0: a thumb of half-size
    // 0 has min(w, h) = 0 and is skipped.
    if (thickness >= juce::jmin(w, h))
        return;
    const auto path = roundedBox(x, y, w, h, cornerSize);
    // Laying the colour over opaque white keeps the body opaque: the half-transparent colour of a
    // disabled control gives a paler body, not a see-through one.
    const auto edge = juce::Colours::white.overlaidWith(colour.withMultipliedAlpha(0.3f));
    juce::ColourGradient body(edge, 0.0f, y, edge, 0.0f, y + h, false);
    body.addColour(0.4, juce::Colours::white.overlaidWith(colour));
    g.setGradientFill(body);
    g.fillPath(path);

    // A white gloss that has faded out at 30 % of the height. Its shape reaches down to 45 %, so
    // the lower edge does not show.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0.0f, y + 0.06f * h,
                                           juce::Colours::white.withAlpha(0.0f), 0.0f, y + 0.3f * h, false));
    g.fillPath(roundedBox(x + 0.2f * w, y + 0.05f * h, 0.6f * w, 0.4f * h, cornerSize));

    // Darkens the left half only: beyond the centre the gradient stays transparent.
    const float alpha = colour.getFloatAlpha();
    juce::ColourGradient shade(juce::Colour(0x00000000), x + w / 2.0f, y + h / 2.0f,
                               juce::Colours::black.withAlpha(juce::jlimit(0.0f, 1.0f, 0.5f * thickness * alpha)), x,
                               y + h / 2.0f, false);
    // The gradient runs from the centre (0) to the left edge (1). Staying transparent up to 0.7
    // leaves the shade to the outer 15 % of the width: in a box 20 wide it starts 3 pixels from
    // the left edge.
    shade.addColour(0.7, juce::Colour(0x00000000));
    shade.addColour(0.8, juce::Colours::black.withAlpha(juce::jlimit(0.0f, 1.0f, 0.1f * thickness)));
    g.setGradientFill(shade);
    g.fillPath(path);

    g.setColour(juce::Colours::black.withAlpha(0.3f * alpha));
    g.strokePath(path, juce::PathStrokeType(thickness));
}

void SteelTheme::fillBackground(juce::Graphics& g, int width, int height)
{
    if (!backgroundTexture.isValid())
    {
        g.setColour(findColour(panelColourId));
        g.fillRect(0, 0, width, height);
        return;
    }
    g.setTiledImageFill(backgroundTexture, 0, 0, 1.0f);
    g.fillRect(0, 0, width, height);
}

// The order matters: the white must lie under the artwork, which is drawn translucent, and the
// title comes last to stay on top.
void SteelTheme::drawHeader(juce::Graphics& g, int width, int height, const juce::String& title)
{
    g.setColour(juce::Colours::white);
    g.fillRect(0, 0, width, height);
    if (headerArtwork != nullptr)
        headerArtwork->drawWithin(g, juce::Rectangle<float>(120.0f, 8.0f, static_cast<float>(width - 118), 32.0f),
                                  juce::RectanglePlacement::stretchToFit, 0.8f);
    g.setColour(juce::Colours::black);
    g.setFont(headerFont);
    g.drawText(title, 120, 4, width - 200, 30, juce::Justification::topLeft, true);
}

float SteelTheme::getTextWidth(const juce::String& text)
{
    return headerFont.getStringWidthFloat(text);
}

float SteelTheme::getLineThickness()
{
    return 1.0f;
}

void SteelTheme::getDerivedColours(const juce::Colour& base, juce::Colour& line, juce::Colour& fill)
{
    line = base;
    fill = juce::Colour(0x00000000);
}

// The name decides whether an embedded face is used. Of the style only "Bold" counts, so "Bold
// Italic" gives the upright Bold face and "Italic" the Regular one.
juce::Typeface::Ptr SteelTheme::getTypefaceForFont(const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    if (name == juce::Font::getDefaultSansSerifFontName() || name == "Segoe UI")
        return font.getTypefaceStyle().contains("Bold") ? getRobotoBoldTypeface() : getRobotoRegularTypeface();
    return BaseTheme::getTypefaceForFont(font);
}

void SteelTheme::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                      bool isMouseOverButton, bool isButtonDown)
{
    const float w = static_cast<float>(button.getWidth());
    const float h = static_cast<float>(button.getHeight());
    const bool enabled = button.isEnabled();
    const float t = outlineThickness(enabled, isMouseOverButton || isButtonDown);
    // Half of the stroke lies outside the box edge, so an inset of t / 2 keeps it within the
    // component. Edges joined to a neighbour go almost to the border. With t = 1, a button 100
    // wide and joined on the right has left = 0.5 and boxWidth = 100 - 0.5 - 0.1 = 99.4.
    const auto inset = [t](bool connected) { return connected ? 0.1f : t / 2.0f; };
    const float left = inset(button.isConnectedOnLeft());
    const float top = inset(button.isConnectedOnTop());
    const float boxWidth = w - left - inset(button.isConnectedOnRight());
    const float boxHeight = h - top - inset(button.isConnectedOnBottom());

    const auto face = createBaseColour(backgroundColour, button.hasKeyboardFocus(true), isMouseOverButton, isButtonDown)
                          .withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    if (isButtonDown)
        drawSunkenBox(g, left, top, boxWidth, boxHeight, 3.0f, face, t);
    else
        drawRaisedBox(g, left, top, boxWidth, boxHeight, 3.0f, face, t);
}

void SteelTheme::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton,
                                  bool isButtonDown)
{
    const int width = button.getWidth();
    const int height = button.getHeight();
    // A button 24 high would give 18 and is limited to 14 by default; one 16 high gets 12. The
    // tick area follows the font: 1.2 * 14 = 16.8, starting at (24 - 16.8) / 2 = 3.6.
    const float fontHeight = juce::jmin(defaultFontHeight, 0.75f * static_cast<float>(height));
    const float tick = 1.2f * fontHeight;

    drawTickBox(g, button, 4.0f, (static_cast<float>(height) - tick) / 2.0f, tick, tick, button.getToggleState(),
                button.isEnabled(), isMouseOverButton, isButtonDown);

    // With a tick of 16.8, cut to 16, the text starts at 23. A button 100 wide leaves it 100 - 16
    // - 9 = 75, ending 2 pixels before the right edge.
    const int textX = static_cast<int>(tick) + 7;
    const int textWidth = juce::jmax(0, width - static_cast<int>(tick) - 9);
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(makeFont(fontHeight, false));
    // Has to follow setColour, which would replace the opacity again.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    g.drawFittedText(button.getButtonText(), textX, 0, textWidth, height, juce::Justification::centredLeft, 10);
}

void SteelTheme::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                             bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown)
{
    // The box is a square at the left of the area, centred vertically. For w = h = 16.8 its side
    // is 13.44 and it starts 1.68 below y.
    const float b = 0.8f * w;
    const juce::Rectangle<float> box(x, y + (h - b) / 2.0f, b, b);
    const float t = outlineThickness(isEnabled, isMouseOverButton || isButtonDown);
    // Looked up in the theme's own table, so a thumb colour set on a single button has no effect
    // here.
    const auto tickColour = createBaseColour(findColour(juce::Slider::thumbColourId), component.hasKeyboardFocus(true),
                                             isMouseOverButton, isButtonDown)
                                .withMultipliedAlpha(isEnabled ? 1.0f : 0.5f);
    const auto* toggle = dynamic_cast<juce::ToggleButton*>(&component);
    const float tickX = box.getX() + 0.2f * b;
    const float tickY = box.getCentreY() - 0.3f * b;

    // A radio group id above 0 selects the round shape. A component that is not a ToggleButton
    // gives null above and gets the square box.
    if (toggle != nullptr && toggle->getRadioGroupId() > 0)
    {
        g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0x1a000000), box.getY(), juce::Colour(0x08000000),
                                                         box.getBottom()));
        g.fillEllipse(box);
        juce::Path circle;
        circle.addEllipse(box);
        strokeWithGradient(g, circle, t, juce::Colour(0x80000000), box.getY(), juce::Colour(0x40000000),
                           box.getBottom());
        if (ticked)
            drawGlassSphere(g, tickX, tickY, 0.6f * b, tickColour, 0.3f);
        return;
    }

    drawSunkenBox(g, box.getX(), box.getY(), b, b, 2.0f, juce::Colour(0x14000000), t);
    if (ticked)
        drawGlassBox(g, tickX, tickY, 0.6f * b, 0.6f * b, 1.0f, tickColour, 0.3f);
}

void SteelTheme::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float, float, float,
                                            juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The track is r thick and reaches r / 2 beyond both ends, so it continues under a thumb at
    // its end position. With r = 8 and a horizontal area of 100 x 20 at (0, 0), it covers x from
    // -4 to 104 and y from 6 to 14.
    const float r = static_cast<float>(getSliderThumbRadius(slider));
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    if (slider.isHorizontal())
        drawSunkenBox(g, fx - r / 2.0f, fy + h / 2.0f - r / 2.0f, w + r, r, 2.0f, juce::Colour(0x1a000000), 0.5f);
    else
        drawSunkenBox(g, fx + w / 2.0f - r / 2.0f, fy - r / 2.0f, r, h + r, 2.0f, juce::Colour(0x1a000000), 0.5f);
}

void SteelTheme::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                       juce::Slider& slider)
{
    // Other styles, such as the two-value and three-value ones, keep JUCE's V2 thumbs. Naming the
    // class bypasses overrides further down the hierarchy.
    if (style != juce::Slider::LinearHorizontal && style != juce::Slider::LinearVertical)
    {
        juce::LookAndFeel_V2::drawLinearSliderThumb(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                    style, slider);
        return;
    }
    // Half the side of the square thumb. A radius of 8 gives 12 x 12; a radius of 2 gives 0, and
    // drawGlassBox draws nothing.
    const float d = static_cast<float>(getSliderThumbRadius(slider) - 2);
    const bool enabled = slider.isEnabled();
    const auto knob =
        createBaseColour(slider.findColour(juce::Slider::thumbColourId), slider.hasKeyboardFocus(false) && enabled,
                         slider.isMouseOverOrDragging() && enabled, slider.isMouseButtonDown() && enabled);
    const float outline = enabled ? 0.8f : 0.3f;
    // sliderPos is the thumb's centre along its travel; across it the thumb is centred in the
    // area.
    const float cx =
        style == juce::Slider::LinearVertical ? static_cast<float>(x) + static_cast<float>(width) / 2.0f : sliderPos;
    const float cy =
        style == juce::Slider::LinearVertical ? sliderPos : static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    drawGlassBox(g, cx - d, cy - d, 2.0f * d, 2.0f * d, 3.0f, knob, outline);
}

void SteelTheme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                  float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const int radius = juce::jmin(width / 2, height / 2) - 2;
    // A ring of no or negative radius would be drawn inside out.
    if (radius <= 0)
        return;
    const float r = static_cast<float>(radius);
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    // Angles are in radians, clockwise from the top. Half way between 1.2 pi and 2.8 pi is 2 pi,
    // straight up.
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const bool enabled = slider.isEnabled();
    const bool over = enabled && slider.isMouseOverOrDragging();
    const bool focusWithin = slider.hasKeyboardFocus(true);

    juce::Path value;
    value.addPieSegment(cx - r, cy - r, 2.0f * r, 2.0f * r, rotaryStartAngle, angle, 0.7f);
    g.setColour(enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId).withAlpha(over ? 1.0f : 0.7f)
                        : juce::Colour(0x80808080));
    g.fillPath(value);
    juce::Path rest;
    rest.addPieSegment(cx - r, cy - r, 2.0f * r, 2.0f * r, angle, rotaryEndAngle, 0.7f);
    g.setColour(juce::Colour(0x19000000));
    g.fillPath(rest);

    // A diameter of 1.4 * r is a radius of 0.7 * r, so the disc fills the ring's hole. For r = 18
    // it is 25.2 wide; the 3 pixel rim overlaps the ring by 1.5.
    const float k = 1.4f * r;
    const juce::Rectangle<float> disc(cx - k / 2.0f, cy - k / 2.0f, k, k);
    auto knob = juce::Colour(0xff808080).withMultipliedSaturation(focusWithin ? 1.3f : 0.9f);
    if (over)
        knob = knob.contrasting(0.1f);
    g.setGradientFill(juce::ColourGradient(atThirtyPercent(knob), disc.getX(), disc.getY(), knob, disc.getRight(),
                                           disc.getY() + 0.3f * k, false));
    g.fillEllipse(disc);
    juce::Path rim;
    rim.addEllipse(disc);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x80ffffff), disc.getX(), disc.getY(), juce::Colour(0x80000000),
                                           disc.getRight(), disc.getBottom(), false));
    g.strokePath(rim, juce::PathStrokeType(3.0f));

    const auto pointer = enabled ? createBaseColour(findColour(juce::Slider::thumbColourId), focusWithin, over, false)
                                 : juce::Colour(0xff808080);
    // Sine for x and minus cosine for y, as angles count from the top and y grows downwards. At 2
    // pi with r = 18 the dot sits 8.1 above the centre.
    const float px = cx + 0.45f * r * std::sin(angle);
    const float py = cy - 0.45f * r * std::cos(angle);
    drawGlassSphere(g, px - 3.0f, py - 3.0f, 6.0f, pointer, 0.3f);
}

void SteelTheme::drawGroupComponentOutline(juce::Graphics& g, int w, int h, const juce::String& text,
                                           const juce::Justification&, juce::GroupComponent& group)
{
    g.setFont(makeFont(defaultFontHeight, true));
    const float th = g.getCurrentFont().getHeight();
    const float tw = g.getCurrentFont().getStringWidthFloat(text);

    g.setColour(juce::Colour(0x40ffffff));
    g.fillRoundedRectangle(0.0f, 0.0f, tw + 24.0f, th + 12.0f, 3.0f);
    // The body starts where the tab ends, since overlapping translucent fills would show a
    // brighter strip. With a tab 26 high, a group 100 high has 74 left; one 20 high gives -6 and
    // gets the tab alone.
    const float bodyHeight = static_cast<float>(h) - th - 12.0f;
    if (bodyHeight > 0.0f)
        g.fillRoundedRectangle(0.0f, th + 12.0f, static_cast<float>(w), bodyHeight, 3.0f);

    g.setColour(group.findColour(juce::GroupComponent::textColourId));
    g.drawText(text, 0, 0, static_cast<int>(tw + 24.0f), static_cast<int>(th + 12.0f), juce::Justification::centred,
               false);
}
} // namespace kelm::ui
