/*
 * Supplies the theme lookup and the state-dependent colours and outline widths that themes and
 * components share.
 */
#include "ui/themes/BaseTheme.h"

namespace kelm::ui
{
juce::Colour BaseTheme::getShadowColour()
{
    return juce::Colour(0x00000000);
}

BaseTheme* BaseTheme::find(juce::Component& component)
{
    return dynamic_cast<BaseTheme*>(&component.getLookAndFeel());
}

juce::Colour createBaseColour(juce::Colour colour, bool hasKeyboardFocus, bool isMouseOver, bool isPressed)
{
    const juce::Colour base = colour.withMultipliedSaturation(hasKeyboardFocus ? 1.3f : 0.9f);
    // Pressed is tested first, so a pressed control under the mouse gets 0.2, not 0.1.
    if (isPressed)
        return base.contrasting(0.2f);
    if (isMouseOver)
        return base.contrasting(0.1f);
    return base;
}

float outlineThickness(bool isEnabled, bool isHighlighted)
{
    if (!isEnabled)
        return 0.4f;
    return isHighlighted ? 1.2f : 0.7f;
}

juce::Colour findThemeColour(const juce::Component& component, int colourId, juce::Colour fallback)
{
    // The check comes first because JUCE's findColour has no useful answer for an id nobody has
    // set.
    if (component.isColourSpecified(colourId) || component.getLookAndFeel().isColourSpecified(colourId))
        return component.findColour(colourId);
    return fallback;
}
} // namespace kelm::ui
