/*
 * Paints JUCE's standard controls and the toolkit's own panels and headers in a dark style. The
 * constructor fills the colour table from a few base colours and prepares the header's shape and
 * font; the paint methods then look colours up by id on each call. Some ask the theme itself,
 * others the component, whose own colours then take precedence. Control faces mostly get their
 * state colour from createBaseColour and their light from createShadeGradient. Text is set in the
 * default sans-serif face, which getTypefaceForFont maps to the embedded Roboto typefaces.
 */
#include "ui/themes/DarkTheme.h"

#include "ui/themes/EmbeddedFonts.h"
#include "ui/widgets/IconButton.h"

#include <cmath>

namespace kelm::ui
{
namespace
{
const juce::Colour white = juce::Colours::white;
const juce::Colour black = juce::Colours::black;

// The theme's own text: a font that keeps JUCE's limits on its height.
juce::Font defaultFaceFont(float height, int styleFlags = juce::Font::plain)
{
    // Sizes derived from a control's height can reach 0, as in a table header of height 0; the
    // font is then 0.1 high.
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), juce::jlimit(0.1f, 10000.0f, height), styleFlags);
}
} // namespace

DarkTheme::DarkTheme()
{
    // The base colours are copied into the entries below. Changing a palette entry later with
    // setColour therefore leaves the JUCE entries made from the same colour as they were.
    const juce::Colour control(0xffc3c6cc);
    const juce::Colour controlText(0xff000000);
    const juce::Colour accent(0xffeeac18);
    const juce::Colour panel(0xff454954);
    const juce::Colour meterBackground(0xff16161c);

    setColour(controlColourId, control);
    setColour(controlTextColourId, controlText);
    setColour(accentColourId, accent);
    setColour(panelColourId, panel);
    setColour(meterBackgroundColourId, meterBackground);
    setColour(meterWarningColourId, juce::Colour(0xffffde6f));
    setColour(meterOverColourId, juce::Colour(0xffcd5c5c));
    setColour(meterNormalColourId, juce::Colour(0xff40d040));

    setColour(juce::Label::textColourId, white);
    setColour(juce::Label::backgroundWhenEditingColourId, control);
    setColour(juce::Label::textWhenEditingColourId, black);
    setColour(juce::Slider::thumbColourId, control);
    // Not only for rotary sliders: drawLinearSliderBackground fills the value part of its track
    // with this colour, and drawTickBox its mark.
    setColour(juce::Slider::rotarySliderFillColourId, accent);
    setColour(juce::Slider::textBoxHighlightColourId, accent);
    setColour(juce::Slider::textBoxBackgroundColourId, control);
    setColour(juce::Slider::textBoxOutlineColourId, control.withMultipliedAlpha(0.2f));
    setColour(juce::TextButton::buttonColourId, control);
    setColour(juce::TextButton::buttonOnColourId, accent);
    setColour(juce::DrawableButton::backgroundColourId, juce::Colour(0x00000000));
    // Alpha 0x19 is 25 of 255, so a toggled button is lightened by about a tenth and what lies
    // behind it stays visible.
    setColour(juce::DrawableButton::backgroundOnColourId, white.withAlpha(static_cast<juce::uint8>(0x19)));
    setColour(juce::DrawableButton::textColourId, white);
    setColour(juce::DrawableButton::textColourOnId, white);
    setColour(juce::TextEditor::backgroundColourId, control);
    setColour(juce::TextEditor::highlightColourId, accent);
    setColour(juce::TextEditor::focusedOutlineColourId, accent);
    // drawComboBox uses this as the colour of the focus frame, not for the face of the arrow
    // button. The outline and arrow colours it also reads are not set here and come from the JUCE
    // base class.
    setColour(juce::ComboBox::buttonColourId, accent);
    setColour(juce::ComboBox::backgroundColourId, control);
    setColour(juce::ListBox::backgroundColourId, meterBackground);
    setColour(juce::ListBox::textColourId, white);
    setColour(juce::ToggleButton::textColourId, white);
    setColour(juce::GroupComponent::outlineColourId, juce::Colour(0x10ffffff));
    setColour(juce::GroupComponent::textColourId, white);
    setColour(juce::PopupMenu::highlightedTextColourId, white);
    setColour(juce::PopupMenu::headerTextColourId, white);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour(juce::PopupMenu::backgroundColourId, panel.darker(0.4f));
    setColour(juce::PopupMenu::textColourId, white);
    setColour(juce::Toolbar::backgroundColourId, control);
    setColour(juce::Toolbar::buttonMouseOverBackgroundColourId, accent.withAlpha(static_cast<juce::uint8>(0x99)));
    setColour(juce::Toolbar::buttonMouseDownBackgroundColourId, accent);
    setColour(juce::AlertWindow::backgroundColourId, panel);
    setColour(juce::AlertWindow::textColourId, white);
    setColour(juce::DocumentWindow::textColourId, white);
    setColour(juce::ProgressBar::backgroundColourId, panel);
    setColour(juce::ProgressBar::foregroundColourId, accent);
    setColour(juce::TreeView::backgroundColourId, meterBackground);
    setColour(juce::TreeView::linesColourId, control);
    setColour(juce::TreeView::dragAndDropIndicatorColourId, accent);
    setColour(juce::TreeView::selectedItemBackgroundColourId, accent);
    setColour(juce::TabbedButtonBar::tabOutlineColourId, panel.withMultipliedBrightness(0.8f));
    setColour(juce::TabbedButtonBar::tabTextColourId, white);
    setColour(juce::TabbedButtonBar::frontOutlineColourId, accent);
    setColour(juce::TabbedButtonBar::frontTextColourId, accent);
    setColour(juce::PropertyComponent::backgroundColourId, panel);
    setColour(juce::PropertyComponent::labelTextColourId, white);
    // Axis tick marks and labels, time ruler.
    setColour(axisColourIds + 0, control);
    setColour(axisColourIds + 1, control);
    setColour(timeRulerColourIds + 0, control);
    // Curve editor: background, border, grid lines, handle labels.
    setColour(curveEditorColourIds + 0, juce::Colour(0xff232429));
    // White with its brightness set to 0.3 is a neutral dark grey, as white has no saturation.
    setColour(curveEditorColourIds + 1, white.withBrightness(0.3f));
    setColour(curveEditorColourIds + 2, white.withBrightness(0.3f));
    setColour(curveEditorColourIds + 3, white);
    setColour(equalizerColourIds + 0, white);
    setColour(equalizerColourIds + 1, accent.withAlpha(static_cast<juce::uint8>(0x26)));
    setColour(juce::ScrollBar::backgroundColourId, white.withAlpha(static_cast<juce::uint8>(0x26)));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xffc3c6cc));
    setColour(splitPaneColourIds + 0, panel.brighter(0.1f));

    // A flag 40 pixels high whose tip reaches x = 112 halfway down. The coordinates are fixed, so
    // it does not stretch with the header's height; drawHeader lays out its body and title around
    // these numbers.
    headerTabPath.startNewSubPath(0.0f, 40.0f);
    headerTabPath.lineTo(96.0f, 40.0f);
    headerTabPath.lineTo(112.0f, 20.0f);
    headerTabPath.lineTo(96.0f, 0.0f);
    headerTabPath.lineTo(0.0f, 0.0f);
    headerTabPath.closeSubPath();

    // drawHeader and getTextWidth share this font, so a measured title width matches the drawn
    // one.
    headerFont = defaultFaceFont(24.0f, juce::Font::bold);
}

DarkTheme::~DarkTheme() = default;

juce::ColourGradient DarkTheme::createShadeGradient(juce::Colour colour, float y1, float y2)
{
    // The light depends on y2 alone (not on y2 - y1), as the controls were designed.
    const float k = juce::jmin(1.0f + y2 / 160.0f, 1.2f);
    return juce::ColourGradient::vertical(colour.withMultipliedBrightness(k), y1,
                                          colour.withMultipliedBrightness(1.0f / k), y2);
}

void DarkTheme::fillBackground(juce::Graphics& g, int width, int height)
{
    const auto panel = findColour(panelColourId);
    const float h = static_cast<float>(height);
    // The gradient starts halfway down, and JUCE extends its first colour above that point. The
    // upper half is thus an even 0.75 of the panel's brightness, and the lower half darkens to 0.5
    // at the bottom edge.
    g.setGradientFill(juce::ColourGradient::vertical(panel.withMultipliedBrightness(0.75f), h / 2.0f,
                                                     panel.withMultipliedBrightness(0.5f), h));
    g.fillRect(0, 0, width, height);
}

void DarkTheme::drawHeader(juce::Graphics& g, int width, int height, const juce::String& title)
{
    const auto panel = findColour(panelColourId);
    const float h = static_cast<float>(height);
    g.setGradientFill(
        juce::ColourGradient(panel, 288.0f, 0.0f, panel.withMultipliedBrightness(0.6f), 288.0f, h, false));
    // Starts at x = 96, where the flag's edge begins to slant, so that the body shows behind the
    // tip. The flag is filled afterwards and covers the overlap. The last pixel row is left for
    // the line drawn at the end.
    g.fillRect(96, 0, width - 96, height - 1);

    g.setGradientFill(juce::ColourGradient(white, 64.0f, 0.0f, white.withBrightness(0.8f), 64.0f, h, false));
    g.fillPath(headerTabPath);

    g.setColour(white);
    g.setFont(headerFont);
    // The text begins 8 pixels to the right of the flag's tip, and a title that is too long ends
    // in an ellipsis.
    g.drawText(title, 120, 0, width - 120, height - 2, juce::Justification::centredLeft, true);

    g.setColour(panel.withMultipliedBrightness(0.9f));
    g.fillRect(0, height - 1, width, 1);
}

juce::Colour DarkTheme::getShadowColour()
{
    // Alpha 0x32 is 50 of 255. Being above 0, it turns on the shadows that the base theme's
    // transparent black leaves out.
    return juce::Colour(0x32000000);
}

float DarkTheme::getTextWidth(const juce::String& text)
{
    return headerFont.getStringWidthFloat(text);
}

float DarkTheme::getLineThickness()
{
    return 1.5f;
}

void DarkTheme::getDerivedColours(const juce::Colour& base, juce::Colour& line, juce::Colour& fill)
{
    // An opaque base gives a line at half and a fill at a fifth of full alpha. The line argument
    // must not be the same object as base, because fill is computed from base after line has been
    // written.
    line = base.withMultipliedAlpha(0.5f);
    fill = base.withMultipliedAlpha(0.2f);
}

juce::Typeface::Ptr DarkTheme::getTypefaceForFont(const juce::Font& font)
{
    // Matches JUCE's placeholder name for the default sans-serif face, the one defaultFaceFont
    // uses. The style test also catches "Bold Italic"; a style without "Bold" gets the regular
    // typeface, italic included. Fonts with other names are left to the base class.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return font.getTypefaceStyle().contains("Bold") ? getRobotoBoldTypeface() : getRobotoRegularTypeface();
    return BaseTheme::getTypefaceForFont(font);
}

bool DarkTheme::areScrollbarButtonsVisible()
{
    return true;
}

void DarkTheme::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar&, int width, int height, int buttonDirection,
                                    bool, bool isMouseOverButton, bool isButtonDown)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The same two widths that outlineThickness gives an enabled control. Here the value insets
    // the face by half its amount on each side; no outline is stroked.
    const float t = isMouseOverButton || isButtonDown ? 1.2f : 0.7f;
    // Follows createBaseColour for a control without keyboard focus: 0.9 of the saturation, then a
    // contrast of 0.2 when pressed or 0.1 under the mouse.
    auto face = findColour(controlColourId).withMultipliedSaturation(0.9f);
    if (isButtonDown)
        face = face.contrasting(0.2f);
    else if (isMouseOverButton)
        face = face.contrasting(0.1f);
    g.setGradientFill(createShadeGradient(face, std::trunc(t / 2.0f), std::trunc(h - t)));
    g.fillRect(juce::Rectangle<float>(t / 2.0f, t / 2.0f, w - t, h - t));

    static constexpr juce::juce_wchar arrows[] = {IconGlyphs::caretUp, IconGlyphs::caretRight, IconGlyphs::caretDown,
                                                  IconGlyphs::caretLeft};
    // Directions 0 to 3 run clockwise from up and index the table above. With any other number the
    // button keeps its plain face, and the array is not read out of bounds.
    if (buttonDirection < 0 || buttonDirection > 3)
        return;
    g.setColour(findColour(controlTextColourId));
    g.setFont(makeIconFont(0.76f * h));
    g.drawText(juce::String::charToString(arrows[buttonDirection]), 0, 0, width, height, juce::Justification::centred,
               false);
}

void DarkTheme::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                              bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                              bool isMouseDown)
{
    g.fillAll(bar.findColour(juce::ScrollBar::backgroundColourId));

    auto thumb = bar.findColour(juce::ScrollBar::thumbColourId);
    // Doubles the alpha and stops at 255, which would otherwise wrap in the 8-bit cast: 96 becomes
    // 192, and an opaque thumb stays opaque.
    if (isMouseOver || isMouseDown)
        thumb = thumb.withAlpha(static_cast<juce::uint8>(juce::jmin(255, thumb.getAlpha() * 2)));
    g.setColour(thumb);
    // However short a thumb the bar asks for, it stays visible.
    const int length = juce::jmax(thumbSize - 8, 2);
    // Across the bar, 4 pixels stay free on one side and 5 on the other. At the default width of
    // 20 the thumb is 11 wide.
    if (isScrollbarVertical)
        g.fillRect(x + 4, thumbStartPosition + 4, width - 9, length);
    else
        g.fillRect(thumbStartPosition + 4, y + 4, length, height - 9);
}

int DarkTheme::getDefaultScrollbarWidth()
{
    return 20;
}

void DarkTheme::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                     bool isMouseOverButton, bool isButtonDown)
{
    const float w = static_cast<float>(button.getWidth());
    const float h = static_cast<float>(button.getHeight());
    // Both sizes are divisors when the focus ring is scaled below, so an empty button must leave
    // here.
    if (w <= 0.0f || h <= 0.0f)
        return;

    const float t = outlineThickness(button.isEnabled(), isMouseOverButton || isButtonDown);
    const bool flatLeft = button.isConnectedOnLeft();
    const bool flatRight = button.isConnectedOnRight();
    const bool flatTop = button.isConnectedOnTop();
    const bool flatBottom = button.isConnectedOnBottom();
    // A free edge moves in by half the outline thickness. An edge joined to a neighbouring button
    // moves in by only 0.1, so that the two faces nearly touch.
    const auto inset = [t](bool connected) { return connected ? 0.1f : t / 2.0f; };
    const float left = inset(flatLeft);
    const float top = inset(flatTop);

    juce::Path outline;
    // A corner is rounded only when neither of the edges that meet there is connected. A button
    // joined on its left has square left corners and round right ones.
    outline.addRoundedRectangle(left, top, w - left - inset(flatRight), h - top - inset(flatBottom), 5.0f, 5.0f,
                                !(flatLeft || flatTop), !(flatRight || flatTop), !(flatLeft || flatBottom),
                                !(flatRight || flatBottom));

    // Focus inside a child component also counts for the face colour, whereas the ring below
    // appears only when the button itself has the focus.
    const auto face =
        createBaseColour(backgroundColour, button.hasKeyboardFocus(true), isMouseOverButton, isButtonDown);
    g.setGradientFill(createShadeGradient(face, std::trunc(top), outline.getBounds().getHeight()));
    g.fillPath(outline);

    if (button.hasKeyboardFocus(false))
    {
        auto ring = outline;
        // Scales about the button's centre so that the ring moves in by about a pixel per side:
        // with w = 100 the factor is 0.98, and the span 0 to 100 becomes 1 to 99.
        ring.applyTransform(juce::AffineTransform::scale((w - 2.0f) / w, (h - 2.0f) / h, w / 2.0f, h / 2.0f));
        g.setColour(findColour(accentColourId).withAlpha(static_cast<juce::uint8>(0xa0)));
        g.strokePath(ring, juce::PathStrokeType(3.0f));
    }
}

void DarkTheme::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton,
                                 bool isButtonDown)
{
    const int width = button.getWidth();
    const int height = button.getHeight();
    // On low buttons the font shrinks with the height, and the tick box follows because its size
    // is taken from the font.
    const float fontHeight = juce::jmin(defaultFontHeight, 0.75f * static_cast<float>(height));
    const float tick = 1.2f * fontHeight;

    drawTickBox(g, button, 4.0f, (static_cast<float>(height) - tick) / 2.0f, tick, tick, button.getToggleState(),
                button.isEnabled(), isMouseOverButton, isButtonDown);

    // The box starts at x = 4, so 7 leaves a gap of about 3 after it. For a tick of 14.4 the text
    // starts at 21 and is width - 23 wide, ending 2 pixels before the right edge.
    const int textX = static_cast<int>(tick) + 7;
    const int textWidth = width - static_cast<int>(tick) - 9;
    // A button too narrow for text still shows its tick box, which has been drawn already.
    if (textWidth <= 0)
        return;
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(defaultFaceFont(fontHeight));
    // Has to follow setColour, since it changes the opacity of the colour currently set.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    g.drawFittedText(button.getButtonText(), textX, 0, textWidth, height, juce::Justification::centredLeft, 10);
}

void DarkTheme::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                            bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown)
{
    // The side comes from w alone; h only centres the box vertically. With w = 20 the box is 18
    // wide and stands at the left end of the area.
    const float size = 0.9f * w;
    const juce::Rectangle<float> box(x, y + (h - size) / 2.0f, size, size);
    const auto* toggle = dynamic_cast<juce::ToggleButton*>(&component);
    // A toggle button in a radio group gets a circle. Other toggle buttons, and components that
    // are not toggle buttons, get a square.
    const bool round = toggle != nullptr && toggle->getRadioGroupId() > 0;
    const float t = outlineThickness(isEnabled, isMouseOverButton || isButtonDown);

    g.setColour(juce::Colour(0x33000000));
    if (round)
        g.fillEllipse(box);
    else
        g.fillRect(box);
    g.setColour(juce::Colour(0x33ffffff));
    if (round)
        g.drawEllipse(box, t);
    else
        g.drawRect(box, t);

    if (!ticked)
        return;
    const auto colour = createBaseColour(findColour(juce::Slider::rotarySliderFillColourId),
                                         component.hasKeyboardFocus(true), isMouseOverButton, isButtonDown)
                            .withMultipliedAlpha(isEnabled ? 1.0f : 0.5f);
    g.setColour(colour);
    // Takes 0.2 of the side off each edge, which leaves a mark of 0.6: 10.8 in a box of 18.
    const auto inner = box.reduced(0.2f * size);
    if (round)
        g.fillEllipse(inner);
    else
        g.fillRect(inner);
}

void DarkTheme::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

juce::Font DarkTheme::getPopupMenuFont()
{
    return defaultFaceFont(15.0f);
}

void DarkTheme::drawMenuBarBackground(juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    // Uses the popup menu's background so that the bar and the menus opened from it match;
    // getMenuBarFont shares the popup font for the same look.
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

int DarkTheme::getDefaultMenuBarHeight()
{
    return 24;
}

juce::Font DarkTheme::getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&)
{
    return getPopupMenuFont();
}

void DarkTheme::drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                                bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& bar)
{
    // Tested first, so a disabled bar shows no highlight under the mouse. An item whose menu is
    // open stays highlighted after the mouse has left it.
    if (!bar.isEnabled())
        g.setColour(bar.findColour(juce::PopupMenu::textColourId).withMultipliedAlpha(0.5f));
    else if (isMenuOpen || isMouseOverItem)
    {
        g.fillAll(bar.findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.setColour(bar.findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else
        g.setColour(bar.findColour(juce::PopupMenu::textColourId));

    g.setFont(getMenuBarFont(bar, itemIndex, itemText));
    g.drawText(itemText, 0, 0, width, height, juce::Justification::centred, true);
}

void DarkTheme::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW,
                             int buttonH, juce::ComboBox& box)
{
    g.setGradientFill(
        createShadeGradient(box.findColour(juce::ComboBox::backgroundColourId), 0.0f, static_cast<float>(height)));
    g.fillRect(0, 0, width, height);

    // The frame is 2 pixels wide and coloured only when the box itself has the focus; focus in a
    // child component, such as its text field, does not count.
    if (box.isEnabled() && box.hasKeyboardFocus(false))
    {
        g.setColour(box.findColour(juce::ComboBox::buttonColourId));
        g.drawRect(0, 0, width, height, 2);
    }
    else
    {
        g.setColour(box.findColour(juce::ComboBox::outlineColourId));
        g.drawRect(0, 0, width, height, 1);
    }

    const float bx = static_cast<float>(buttonX);
    const float by = static_cast<float>(buttonY);
    const float bw = static_cast<float>(buttonW);
    const float bh = static_cast<float>(buttonH);
    juce::Path arrows;
    // Two triangles with their bases facing each other. In a 20 x 20 button area the upper one has
    // its tip at y = 5 and its base at y = 9, the lower one its base at y = 11 and its tip at y =
    // 15.
    arrows.addTriangle(bx + 0.5f * bw, by + 0.25f * bh, bx + 0.3f * bw, by + 0.45f * bh, bx + 0.7f * bw,
                       by + 0.45f * bh);
    arrows.addTriangle(bx + 0.5f * bw, by + 0.75f * bh, bx + 0.3f * bw, by + 0.55f * bh, bx + 0.7f * bw,
                       by + 0.55f * bh);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.3f));
    g.fillPath(arrows);
}

void DarkTheme::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Serves as the thickness of the track, so the track grows and shrinks together with the
    // thumb.
    const float r = static_cast<float>(getSliderThumbRadius(slider));
    const bool enabled = slider.isEnabled();
    const bool highlighted = enabled && slider.isMouseOverOrDragging();
    const auto fill =
        enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId).withAlpha(highlighted ? 1.0f : 0.7f)
                : juce::Colour(0x4cffffff);
    const juce::Colour shadeTop(0x3f000000);
    const juce::Colour shadeBottom(0x26000000);
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);

    if (slider.isHorizontal())
    {
        // The track is centred across the slider, and its shade runs over the first half of the
        // thickness; beyond that the second colour continues evenly.
        const float c = fy + h / 2.0f - r / 2.0f;
        g.setGradientFill(juce::ColourGradient::vertical(shadeTop, c, shadeBottom, c + r / 2.0f));
        // The groove reaches 3 pixels past both ends, and the value bar lies 3 pixels inside its
        // long edges. For r = 14 a groove of 14 holds a bar of 8.
        g.fillRect(juce::Rectangle<float>(fx - 3.0f, c, w + 6.0f, r));
        g.setColour(fill);
        g.fillRect(juce::Rectangle<float>(fx, c + 3.0f, sliderPos - fx, r - 6.0f));
    }
    else
    {
        const float c = fx + w / 2.0f - r / 2.0f;
        g.setGradientFill(juce::ColourGradient::horizontal(shadeTop, c, shadeBottom, c + r / 2.0f));
        g.fillRect(juce::Rectangle<float>(c, fy - 3.0f, r, h + 6.0f));
        g.setColour(fill);
        // Positions grow downwards, so the filled part of a vertical slider runs from the thumb to
        // the bottom end.
        g.fillRect(juce::Rectangle<float>(c + 3.0f, sliderPos, r - 6.0f, fy + h - sliderPos));
    }
}

void DarkTheme::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                      juce::Slider& slider)
{
    // Half the thumb's width. A thumb radius of 14 gives 8; the smallest sliders give 0 or less,
    // which is why the grip line is guarded below.
    const float d = static_cast<float>(getSliderThumbRadius(slider) - 6);
    const bool enabled = slider.isEnabled();
    // Each state is combined with enabled, so a disabled thumb keeps its plain colour even with
    // the focus or under the mouse.
    const auto knob =
        createBaseColour(slider.findColour(juce::Slider::thumbColourId), slider.hasKeyboardFocus(false) && enabled,
                         slider.isMouseOverOrDragging() && enabled, slider.isMouseButtonDown() && enabled);
    const float outline = enabled ? 0.8f : 0.3f;
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);

    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical)
    {
        juce::Path shape;
        // Built around the origin, with its long side upright as on a vertical slider. For d = 8
        // it measures 16 x 22.4.
        shape.addRoundedRectangle(-d, -1.4f * d, 2.0f * d, 2.8f * d, 3.0f);
        juce::Path grip;
        juce::AffineTransform place;
        if (style == juce::Slider::LinearVertical)
        {
            place = juce::AffineTransform::translation(fx + w / 2.0f, sliderPos);
            g.setGradientFill(createShadeGradient(knob, std::trunc(sliderPos - d), std::trunc(sliderPos + d)));
            grip.addRectangle(-d / 2.0f, -0.5f, d, 1.0f);
        }
        else
        {
            // Turns the shape by 90 degrees so that its long side follows the track. The rotation
            // has to come before the move, or the thumb would swing around the origin, away from
            // its place.
            place = juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi)
                        .translated(sliderPos, fy + h / 2.0f);
            g.setGradientFill(createShadeGradient(knob, fy, fy + h));
            // This grip is built upright and moved into place at once, so it must not get the
            // rotation in place. The vertical slider's grip gets its transform further down.
            grip.addRectangle(-0.5f, -d / 2.0f, 1.0f, d);
            grip.applyTransform(juce::AffineTransform::translation(sliderPos, fy + h / 2.0f));
        }
        shape.applyTransform(place);
        g.fillPath(shape);
        if (d > 0.0f)
        {
            if (style == juce::Slider::LinearVertical)
                grip.applyTransform(place);
            g.setColour(juce::Colour(0x66000000));
            g.fillPath(grip);
        }
        // Single-value styles end here; the glass shapes below belong to the two- and three-value
        // styles.
        return;
    }

    // Two- and three-value styles: JUCE's glass sphere and pointers, d as the radius.
    if (style == juce::Slider::ThreeValueVertical)
        drawGlassSphere(g, fx + w * 0.5f - d, sliderPos - d, d * 2.0f, knob, outline);
    else if (style == juce::Slider::ThreeValueHorizontal)
        drawGlassSphere(g, sliderPos - d, fy + h * 0.5f - d, d * 2.0f, knob, outline);

    // The three-value styles come through here as well, after their sphere, and get the same pair
    // of pointers for the minimum and maximum.
    if (style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical)
    {
        const float sr = juce::jmin(d, w * 0.4f);
        // The minimum pointer stands left of the centre line and the maximum pointer right of it.
        // The limits keep them from starting left of 0 or passing the right edge when the slider
        // is narrower than both together.
        drawGlassPointer(g, juce::jmax(0.0f, fx + w * 0.5f - d * 2.0f), minSliderPos - d, d * 2.0f, knob, outline, 1);
        drawGlassPointer(g, juce::jmin(fx + w - d * 2.0f, fx + w * 0.5f), maxSliderPos - sr, d * 2.0f, knob, outline,
                         3);
    }
    else if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal)
    {
        const float sr = juce::jmin(d, h * 0.4f);
        drawGlassPointer(g, minSliderPos - sr, juce::jmax(0.0f, fy + h * 0.5f - d * 2.0f), d * 2.0f, knob, outline, 2);
        drawGlassPointer(g, maxSliderPos - d, juce::jmin(fy + h - d * 2.0f, fy + h * 0.5f), d * 2.0f, knob, outline, 4);
    }
}

int DarkTheme::getSliderThumbRadius(juce::Slider& slider)
{
    // Half the shorter side, at most 12, plus 2: a 200 x 24 slider gives 14 and a 200 x 16 one
    // gives 10. The track and the thumb are both sized from this result, so a change here alters
    // both.
    return juce::jmin(slider.getWidth() / 2, slider.getHeight() / 2, 12) + 2;
}

void DarkTheme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                 float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const int radius = juce::jmin(width / 2, height / 2) - 2;
    // A ring of no or negative radius would be drawn inside out.
    if (radius <= 0)
        return;
    const float r = static_cast<float>(radius);
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    // Interpolates between the two end angles, which JUCE measures clockwise from the top. From
    // 1.2 pi to 2.8 pi, a proportion of 0.5 gives 2 pi, straight up.
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const bool enabled = slider.isEnabled();
    const bool over = enabled && slider.isMouseOverOrDragging();

    juce::Path value;
    // The last argument cuts out the inner 0.8 of the radius and leaves a ring. The second segment
    // takes over at the same angle, so together they cover the whole range.
    value.addPieSegment(cx - r, cy - r, 2.0f * r, 2.0f * r, rotaryStartAngle, angle, 0.8f);
    g.setColour(enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId).withAlpha(over ? 1.0f : 0.7f)
                        : juce::Colour(0x80808080));
    g.fillPath(value);
    juce::Path rest;
    rest.addPieSegment(cx - r, cy - r, 2.0f * r, 2.0f * r, angle, rotaryEndAngle, 0.8f);
    g.setColour(juce::Colour(0x20000000));
    g.fillPath(rest);

    // Leaves a narrow gap to the ring: with r = 50 the ring spans 40 to 50 and the knob ends at
    // 36.
    const float knobRadius = 0.72f * r;
    const auto knob =
        createBaseColour(slider.findColour(juce::Slider::thumbColourId), slider.hasKeyboardFocus(true), over, false);
    g.setGradientFill(createShadeGradient(knob, 0.0f, static_cast<float>(height)));
    g.fillEllipse(cx - knobRadius, cy - knobRadius, 2.0f * knobRadius, 2.0f * knobRadius);

    if (!enabled)
        return;
    // An equilateral triangle around (0, -0.5 r), its first vertex pointing outwards.
    juce::Path pointer;
    const float reach = 0.17f * r;
    for (int i = 0; i < 3; ++i)
    {
        const float a = static_cast<float>(i) * juce::MathConstants<float>::twoPi / 3.0f;
        // The first vertex lies 0.67 r from the centre, just inside the knob's 0.72 r; the other
        // two lie 0.415 r above the centre line.
        const juce::Point<float> vertex(reach * std::sin(a), -0.5f * r - reach * std::cos(a));
        if (i == 0)
            pointer.startNewSubPath(vertex);
        else
            pointer.lineTo(vertex);
    }
    pointer.closeSubPath();
    g.setColour(black);
    // The triangle is made pointing up around the origin, so it is first turned to the value's
    // angle and then moved to the knob's centre.
    g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(cx, cy));
}

void DarkTheme::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                           int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                           bool drawTitleTextOnLeft)
{
    const bool isActive = window.isActiveWindow();
    g.fillAll(window.findColour(juce::ResizableWindow::backgroundColourId));

    const auto font = defaultFaceFont(0.6f * static_cast<float>(h));
    g.setFont(font);
    int textWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(window.getName())));
    int iconWidth = 0;
    int iconHeight = 0;
    // An invalid image has no height, and the height is a divisor below.
    if (icon != nullptr && icon->isValid())
    {
        iconHeight = static_cast<int>(font.getHeight());
        // Keeps the image's proportions at the font's height and adds 4 pixels: a 64 x 32 icon
        // beside a font 18 high gets 36 + 4 = 40.
        iconWidth = icon->getWidth() * iconHeight / icon->getHeight() + 4;
    }

    textWidth = juce::jmin(titleSpaceW, textWidth + iconWidth);
    // Centres on the whole window, not on the title space, and then moves the title back if it
    // runs out of that space. With w = 400, a space from 10 to 300 and a title 250 wide, 75 would
    // end at 325, so textX becomes 50.
    int textX = drawTitleTextOnLeft ? titleSpaceX : juce::jmax(titleSpaceX, (w - textWidth) / 2);
    if (textX + textWidth > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textWidth;

    if (iconWidth > 0)
    {
        g.setOpacity(isActive ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, textX, (h - iconHeight) / 2, iconWidth, iconHeight, juce::RectanglePlacement::centred,
                          false);
        textX += iconWidth + 4;
        textWidth -= iconWidth;
    }

    const auto text = window.findColour(juce::DocumentWindow::textColourId);
    g.setColour(isActive ? text : text.withAlpha(static_cast<juce::uint8>(0x99)));
    g.drawText(window.getName(), textX, 0, textWidth, h, juce::Justification::centredLeft, true);
}

// Makes an icon button for one of the three title bar functions, which the caller owns, and
// returns null for any other type. The glyph colours are copied from the theme on creation, so
// later changes to the theme's table do not reach existing buttons.
juce::Button* DarkTheme::createDocumentWindowButton(int buttonType)
{
    const char* name = nullptr;
    juce::juce_wchar glyph = 0;
    switch (buttonType)
    {
    case juce::DocumentWindow::closeButton:
        name = "close";
        glyph = IconGlyphs::close;
        break;
    case juce::DocumentWindow::minimiseButton:
        name = "minimize";
        glyph = 0xf068; // minus
        break;
    case juce::DocumentWindow::maximiseButton:
        name = "maximize";
        glyph = 0xf096; // square outline
        break;
    default:
        return nullptr;
    }
    auto* button = new IconButton(name, {});
    button->setLabelText(juce::String::charToString(glyph));
    button->setColour(juce::TextButton::textColourOffId, findColour(controlColourId));
    button->setColour(juce::TextButton::textColourOnId, findColour(accentColourId));
    button->setFlags(IconButton::NoBackground);
    return button;
}

void DarkTheme::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    // Leaves tab drawing to JUCE; the theme shapes its look through the TabbedButtonBar colours
    // set in the constructor.
    juce::LookAndFeel_V3::drawTabButton(button, g, isMouseOver, isMouseDown);
}

void DarkTheme::drawGroupComponentOutline(juce::Graphics& g, int w, int h, const juce::String& text,
                                          const juce::Justification&, juce::GroupComponent& group)
{
    g.setFont(defaultFaceFont(defaultFontHeight, juce::Font::bold));
    // The tab is sized from the current font, so the font must be set before this.
    const float textHeight = g.getCurrentFont().getHeight();
    const float textWidth = g.getCurrentFont().getStringWidthFloat(text);
    const float tabWidth = textWidth + 24.0f;
    const float tabHeight = textHeight + 12.0f;

    juce::Path outline;
    // Only the upper corners are round, because the lower edge runs into the body. The radius is
    // at most half the side, so that the curves cannot overlap.
    outline.addRoundedRectangle(0.0f, 0.0f, tabWidth, tabHeight, juce::jmin(tabWidth / 2.0f, 5.0f),
                                juce::jmin(tabHeight / 2.0f, 5.0f), true, true, false, false);
    const float bodyHeight = static_cast<float>(h) - tabHeight;
    // The body starts 6 pixels above the tab's lower edge. Both shapes share one path so that a
    // translucent colour is not laid down twice where they overlap. For text 14 high and h = 100,
    // the tab is 26 high and the body spans y 20 to 94.
    if (bodyHeight > 0.0f)
        outline.addRectangle(0.0f, textHeight + 6.0f, static_cast<float>(w), bodyHeight);

    g.setColour(group.findColour(juce::GroupComponent::outlineColourId));
    g.fillPath(outline);
    g.setColour(group.findColour(juce::GroupComponent::textColourId));
    g.drawText(text, 0, 0, static_cast<int>(tabWidth), static_cast<int>(tabHeight), juce::Justification::centred,
               false);
}

void DarkTheme::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header)
{
    auto area = header.getLocalBounds();
    const auto panel = findColour(panelColourId);
    g.setColour(juce::Colour(0x7f000000));
    // removeFromBottom also shortens area, so the panel fill that follows stops above this dark
    // line.
    g.fillRect(area.removeFromBottom(1));
    g.setColour(panel);
    g.fillRect(area);

    g.setColour(panel.darker(0.2f));
    // Counts and indexes visible columns only, so hidden ones get no separator. Each line is the
    // last pixel column inside its table column.
    for (int i = header.getNumColumns(true); --i >= 0;)
        g.fillRect(header.getColumnPosition(i).removeFromRight(1));
}

void DarkTheme::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                      int, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    if (isMouseDown)
        g.fillAll(findColour(accentColourId));
    else if (isMouseOver)
        g.fillAll(findColour(panelColourId));

    juce::Rectangle<int> area(width, height);
    area.reduce(4, 0);
    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0)
    {
        const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
        juce::Path arrow;
        // An apex at negative y points up for a forward sort and at positive y down for a backward
        // one. Only the direction matters here, since the triangle is scaled to fit its place.
        arrow.addTriangle(0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        g.setColour(juce::Colour(0x99000000));
        // removeFromRight cuts a strip half the header's height wide off area, so the column name
        // drawn below cannot run under the arrow.
        g.fillPath(arrow, arrow.getTransformToScaleToFit(area.removeFromRight(height / 2).reduced(2).toFloat(), true));
    }

    // Black stands out on the accent colour that fills a pressed column; otherwise the text lies
    // on the dark panel.
    g.setColour(isMouseDown ? black : white);
    g.setFont(defaultFaceFont(static_cast<float>(height) / 2.0f));
    g.drawFittedText(columnName, area, juce::Justification::centredLeft, 1);
}

void DarkTheme::paintToolbarBackground(juce::Graphics& g, int width, int height, juce::Toolbar& toolbar)
{
    const auto background = toolbar.findColour(juce::Toolbar::backgroundColourId);
    const bool vertical = toolbar.isVertical();
    // The shade runs across the toolbar's thickness: left to right on a vertical bar, top to
    // bottom on a horizontal one.
    g.setGradientFill(juce::ColourGradient(
        background.withMultipliedBrightness(1.1f), 0.0f, 0.0f, background.withMultipliedBrightness(0.9f),
        vertical ? static_cast<float>(width - 1) : 0.0f, vertical ? 0.0f : static_cast<float>(height - 1), false));
    g.fillAll();
}

void DarkTheme::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                                const juce::String& textToShow)
{
    // At height 0 the stripe period would be 0: a division by zero and a loop that
    // never advances.
    if (width <= 0 || height <= 0)
        return;
    const auto background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    g.fillAll(background);
    g.setColour(foreground);

    // Only values from 0 up to but not including 1 draw a bar. Negative values, 1 itself and NaN
    // all go to the moving stripes.
    if (progress >= 0.0 && progress < 1.0)
    {
        // The bar lies one pixel inside the edges: at a width of 102 and a progress of 0.25 it is
        // 25 wide.
        const float filled = juce::jmin(juce::jmax((w - 2.0f) * static_cast<float>(progress), 0.0f), w - 2.0f);
        g.fillRect(juce::Rectangle<float>(1.0f, 1.0f, filled, h - 2.0f));
    }
    else
    {
        const int period = 2 * height;
        // The pattern shifts by one pixel every 15 ms and starts over after one period. At height
        // 20 the period is 40, so a cycle takes 600 ms.
        const int offset =
            static_cast<int>((juce::Time::getMillisecondCounter() / 15) % static_cast<juce::uint32>(period));
        juce::Path stripes;
        // Starts up to one period left of the bar and goes on a period past the right edge,
        // because each stripe leans to the left towards the bottom and would otherwise leave that
        // corner empty. Stripes and gaps are both as wide as the bar is high.
        for (int x = -offset; x < width + period; x += period)
        {
            const float fx = static_cast<float>(x);
            stripes.addQuadrilateral(fx, 0.0f, fx + h, 0.0f, fx, h, fx - h, h);
        }
        g.fillPath(stripes);
    }

    if (textToShow.isNotEmpty())
    {
        // The text can lie over both the filled and the empty part, so its colour is chosen to
        // contrast with both.
        g.setColour(juce::Colour::contrasting(background, foreground));
        g.setFont(defaultFaceFont(0.6f * h));
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
} // namespace kelm::ui
