#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::ui
{
/** The toolkit's abstract theme. Components ask whether their look-and-feel is a
    BaseTheme (find) and then paint their background, header and shadow through it
    and read the palette with findColour; under any other look-and-feel they skip
    those steps. A theme fills its colour table once in its constructor; themes are
    used on the message thread only. */
class BaseTheme : public juce::LookAndFeel_V3
{
public:
    /** The palette every theme sets. */
    enum ColourIds
    {
        controlColourId = 0x2001000,         ///< face of buttons, text and combo boxes, slider thumbs
        controlTextColourId = 0x2001001,     ///< glyphs and text on control faces
        accentColourId = 0x2001002,          ///< highlights, focus, toggled-on and pressed states, progress
        panelColourId = 0x2001003,           ///< panels, header bars, popup menus, table headers
        meterBackgroundColourId = 0x2001004, ///< meters, lists and tree views
        meterWarningColourId = 0x2001005,    ///< middle level zone of meters
        meterOverColourId = 0x2001006,       ///< top level zone, clip indicators
        meterNormalColourId = 0x2001007      ///< low level zone of meters
    };

    /** First ids of the blocks of 256 colour ids owned by each themed component class.
        An id a component sets on itself overrides the theme's value. */
    enum ComponentColourBlocks
    {
        axisColourIds = 0x2001100,
        waveformEditorColourIds = 0x2001200,
        curveEditorColourIds = 0x2001300,
        equalizerColourIds = 0x2001400,
        timeRulerColourIds = 0x2001600,
        overviewScrollBarColourIds = 0x2001700,
        tabPaneColourIds = 0x2001800,
        commandToolbarColourIds = 0x2001900,
        zoomScrollBarColourIds = 0x2001A00,
        chainEditorColourIds = 0x2001B00,
        splitPaneColourIds = 0x2001C00,
        gaugeColourIds = 0x2001D00,
        waveformOverlayColourIds = 0x2001E00
    };

    BaseTheme() = default;

    /** Paints a panel's background over (0, 0, width, height). */
    virtual void fillBackground(juce::Graphics& g, int width, int height) = 0;
    /** Paints a processor editor's header bar with its title. */
    virtual void drawHeader(juce::Graphics& g, int width, int height, const juce::String& title) = 0;
    /** Colour of drop shadows; shadowed components draw none when its alpha is 0.
        Transparent black unless a theme says otherwise. */
    virtual juce::Colour getShadowColour();
    /** Width of a title in the header font, in pixels. */
    virtual float getTextWidth(const juce::String& text) = 0;
    /** Stroke thickness of curves, in pixels. */
    virtual float getLineThickness() = 0;
    /** The line and fill colours of a curve drawn in the given base colour. */
    virtual void getDerivedColours(const juce::Colour& base, juce::Colour& line, juce::Colour& fill) = 0;

    /** The component's current look-and-feel as a theme, or null under any other one.
        Do not keep the pointer between paints. */
    static BaseTheme* find(juce::Component& component);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BaseTheme)
};

/** The face colour of a button, slider thumb or tick in a given state, by the rule of
    JUCE's own themes (whose helper is private): the saturation is multiplied by 1.3
    with keyboard focus and by 0.9 without (at most 1.0); a pressed control is then
    made contrasting by 0.2, one under the mouse by 0.1 (black or white, whichever
    contrasts with the perceived brightness, overlaid at that alpha). */
juce::Colour createBaseColour(juce::Colour colour, bool hasKeyboardFocus, bool isMouseOver, bool isPressed);

/** Width in pixels of a button's or box's outline: thin when disabled, thicker when
    under the mouse or pressed. */
float outlineThickness(bool isEnabled, bool isHighlighted);

/** The component's colour for an id that themes define (findColour), or the fallback
    where neither the component nor its look-and-feel has it, so that a toolkit
    component also paints under a plain JUCE look-and-feel. */
juce::Colour findThemeColour(const juce::Component& component, int colourId, juce::Colour fallback);
} // namespace kelm::ui
