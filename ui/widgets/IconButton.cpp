/*
 * Draws a push button whose icon comes from one of three sources and splits its presses between
 * the button and an optional drop-down part. The setters store the sources side by side;
 * getIconWidth and paintButton both try bitmap, drawable and glyphs in that order, and must keep
 * agreeing on it or the icon gets the wrong box. The mouse handlers share isInDropDownPart, and
 * both pass it the position of the press, so one gesture belongs to one part from start to end.
 */
#include "ui/widgets/IconButton.h"

#include "ui/themes/EmbeddedFonts.h"

#include <cmath>

namespace kelm::ui
{
namespace
{
// Brightening and darkening factor of the icon of a button without background.
constexpr float hoverFactor = 0.71428573f;

int textWidthRoundedUp(const juce::Font& font, const juce::String& text)
{
    return static_cast<int>(std::ceil(font.getStringWidthFloat(text)));
}
} // namespace

// The icon font's height here is only a start; paintButton sets it from the button's height.
IconButton::IconButton(const juce::String& name, const juce::String& tooltip)
    : juce::TextButton(name, tooltip), iconFont(makeIconFont(14.0f))
{
}

IconButton::~IconButton() = default;

void IconButton::setImage(std::unique_ptr<juce::Drawable> newDrawable)
{
    drawable = std::move(newDrawable);
    repaint();
}

void IconButton::setIconImage(const juce::Image& newImage)
{
    image = newImage;
    repaint();
}

void IconButton::setLabelText(const juce::String& glyphs)
{
    iconText = glyphs;
    repaint();
}

void IconButton::setScale(float newScale)
{
    scale = newScale;
    repaint();
}

void IconButton::setFlags(int newFlags)
{
    flags = newFlags;
}

void IconButton::setDropDownListener(DropDownListener* listener)
{
    dropDownListener = listener;
}

int IconButton::getIconWidth(int height) const
{
    // Multiplying first keeps the fraction: a 48 x 32 bitmap at height 16 gives 48 * 16 / 32 = 24,
    // where 48 / 32 alone would already be cut to 1.
    if (image.isValid())
        return image.getHeight() > 0 ? image.getWidth() * height / image.getHeight() : 0;
    if (drawable != nullptr)
    {
        const auto bounds = drawable->getDrawableBounds();
        // Cut to whole units before dividing, so a drawable less than one unit high counts as
        // having no height.
        const int drawableHeight = static_cast<int>(bounds.getHeight());
        return drawableHeight > 0 ? static_cast<int>(bounds.getWidth()) * height / drawableHeight : 0;
    }
    if (iconText.isNotEmpty())
        return textWidthRoundedUp(iconFont.withHeight(static_cast<float>(height)), iconText);
    return 0;
}

int IconButton::getBestWidth() const
{
    int width = (flags & DropDownPart) != 0 ? 35 : 28;
    if ((flags & TextBesideIcon) != 0)
        width += textWidthRoundedUp(labelFont, getButtonText()) + 14;
    return width;
}

bool IconButton::isInDropDownPart(int x) const
{
    // For a button 60 wide and 28 high the part is everything right of x = 46.
    return (flags & DropDownPart) != 0 && x > getWidth() - getHeight() / 2;
}

void IconButton::mouseDown(const juce::MouseEvent& e)
{
    // A press that fails this test, for example for want of a listener, goes on to the base class
    // even inside the drop-down part; mouseUp deals with that case.
    if (isEnabled() && dropDownListener != nullptr && isInDropDownPart(e.getMouseDownX()))
    {
        dropDownListener->dropDownClicked(this);
        return;
    }
    juce::TextButton::mouseDown(e);
}

void IconButton::mouseUp(const juce::MouseEvent& e)
{
    // Where the press began decides: dragging out of the drop-down part does not turn it into a
    // click, and a press on the main part released over the caret still reaches the base class.
    if (isInDropDownPart(e.getMouseDownX()))
    {
        // A release in the drop-down part never clicks; without a listener the press
        // went to the button, so let it come up again rather than stay drawn down.
        if (isDown())
            setState(isMouseOver() ? buttonOver : buttonNormal);
        return;
    }
    juce::TextButton::mouseUp(e);
}

juce::Colour IconButton::getIconColour(bool isMouseOver, bool isPressed) const
{
    auto colour = findColour(getToggleState() ? textColourOnId : textColourOffId);
    if (!isEnabled())
        return colour.withMultipliedAlpha(0.5f);
    if ((flags & NoBackground) == 0)
        return colour;
    const auto scaled = [](juce::uint8 c, bool brighten)
    {
        // Brightening shrinks the distance to 255, darkening the value itself: 100 becomes 144
        // when brightened and 71 when darkened. Neither can leave the range of a byte.
        const float value = brighten ? 255.0f - (255.0f - c) * hoverFactor : c * hoverFactor;
        return static_cast<juce::uint8>(value);
    };
    // Tested before the hover case, since a pressed button usually has the mouse over it as well.
    if (isPressed)
        return juce::Colour(scaled(colour.getRed(), false), scaled(colour.getGreen(), false),
                            scaled(colour.getBlue(), false), colour.getAlpha());
    if (isMouseOver)
        return juce::Colour(scaled(colour.getRed(), true), scaled(colour.getGreen(), true),
                            scaled(colour.getBlue(), true), colour.getAlpha());
    return colour;
}

void IconButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isPressed)
{
    const int width = getWidth();
    const int height = getHeight();

    if ((flags & NoBackground) == 0)
        getLookAndFeel().drawButtonBackground(
            g, *this, findColour(getToggleState() ? buttonOnColourId : buttonColourId), isMouseOver, isPressed);

    // A button 40 wide and 32 high at scale 0.25 has a margin of 8, an icon 16 high and 24 pixels
    // of room for its width.
    const int margin = juce::roundToInt(static_cast<float>(height) * scale);
    const int iconHeight = height - 2 * margin;
    const int room = width - 2 * margin;
    // Set again on each paint, because the previous one may have shrunk the font to fit a wide
    // glyph.
    iconFont.setHeight(static_cast<float>(iconHeight));
    const int w = juce::jmin(room, getIconWidth(iconHeight));
    // Without an icon, or without room for one, painting ends with the background: text and caret
    // are left out too.
    if (w <= 0)
        return;

    const int dropWidth = (flags & DropDownPart) != 0 ? height / 2 : 0;
    int x = (width - dropWidth - w) / 2;
    if ((flags & TextBesideIcon) != 0)
    {
        const int textWidth = textWidthRoundedUp(labelFont, getButtonText());
        const int textHeight = juce::roundToInt(g.getCurrentFont().getHeight());
        // Centres icon, gap and text in what the drop-down part leaves: with width 120, text 50,
        // drop-down part 16 and icon 16, x is (120 - 50 - 16 - 16 - 6) / 2 = 16.
        x = (width - textWidth - dropWidth - w - 6) / 2;
        g.setFont(labelFont);
        // Dimmed like the icon when disabled, so the button does not look half enabled.
        const auto textColour = findColour(textColourOnId);
        g.setColour(isEnabled() ? textColour : textColour.withMultipliedAlpha(0.5f));
        // Six pixels right of the icon, so a drop-down part shifts text and icon alike.
        g.drawText(getButtonText(), x + w + 6, margin, textWidth, textHeight, juce::Justification::centredLeft, true);
    }

    const auto colour = getIconColour(isMouseOver, isPressed);
    const juce::Rectangle<int> iconBox(x, margin, w, iconHeight);
    if (image.isValid())
    {
        // Images are drawn with the context's current opacity, which the text's dimmed colour may
        // have lowered. The icon colour does not affect a bitmap.
        g.setOpacity(1.0f);
        g.drawImage(image, iconBox.toFloat(), juce::RectanglePlacement::centred);
    }
    else if (drawable != nullptr)
    {
        if (colour != juce::Colours::black)
        {
            // Recolouring a copy keeps the black in the original, which the next paint needs to
            // find when the state and its colour have changed.
            auto copy = drawable->createCopy();
            copy->replaceColour(juce::Colours::black, colour);
            copy->drawWithin(g, iconBox.toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
        else
            drawable->drawWithin(g, iconBox.toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    else
    {
        // A glyph wider than the room is made smaller to fit; elided, it would vanish,
        // since the icon font has no glyph for the ellipsis.
        const int naturalWidth = getIconWidth(iconHeight);
        // For example, glyphs 30 wide in a room of 20 bring a height of 16 down to about 10.7.
        if (naturalWidth > w)
            iconFont.setHeight(static_cast<float>(iconHeight) * static_cast<float>(w) /
                               static_cast<float>(naturalWidth));
        g.setFont(iconFont);
        g.setColour(colour);
        // The x given is the centre and the y the baseline, so the ascent is read after any
        // shrinking.
        g.drawSingleLineText(iconText, x + w / 2, margin + juce::roundToInt(iconFont.getAscent()),
                             juce::Justification::horizontallyCentred);
    }

    if (dropWidth > 0)
    {
        g.setFont(iconFont.withHeight(static_cast<float>(height) * 0.5f));
        g.setColour(isEnabled() ? juce::Colours::darkred : colour);
        g.drawText(juce::String::charToString(IconGlyphs::caretDown), width - dropWidth, 0, dropWidth, height,
                   juce::Justification::centredLeft, true);
    }
}
} // namespace kelm::ui
