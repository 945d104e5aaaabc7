#pragma once

#include "ui/themes/BaseTheme.h"

namespace kelm::ui
{
/** The application's look-and-feel: dark slate panels, light grey control faces, an
    amber accent, Roboto for all text in JUCE's default sans-serif face and icon-font
    glyphs for the scroll-bar arrows and the window title-bar buttons.

    The application makes it JUCE's default look-and-feel. JUCE resolves typefaces
    through the default look-and-feel only and caches them by name, so text is drawn
    in Roboto once this theme is the default and JUCE's typeface cache has been
    cleared (juce::Typeface::clearTypefaceCache) after installing it.

    The colour table is filled once by the constructor; every id the theme does not
    set keeps juce::LookAndFeel_V3's value. Message thread only. */
class DarkTheme : public BaseTheme
{
public:
    DarkTheme();
    ~DarkTheme() override;

    /** A vertical gradient that lights a control from above, more strongly for taller
        ones: with k = min(1 + y2 / 160, 1.2), the colour with its brightness times k
        (at most 1) at y1 to the colour with its brightness divided by k at y2; hue,
        saturation and alpha unchanged. */
    static juce::ColourGradient createShadeGradient(juce::Colour colour, float y1, float y2);

    // The theme's own operations.
    /** Flat in the upper half, darkening downwards in the lower half. */
    void fillBackground(juce::Graphics& g, int width, int height) override;
    /** A gradient bar with the white 112 x 40 tab at its left end (never scaled) and
        the title from x = 120 in the header font, shortened with an ellipsis. */
    void drawHeader(juce::Graphics& g, int width, int height, const juce::String& title) override;
    /** Black at alpha 0x32. */
    juce::Colour getShadowColour() override;
    /** The text's width in the header font (bold 24). */
    float getTextWidth(const juce::String& text) override;
    /** 1.5. */
    float getLineThickness() override;
    /** The base colour with its alpha times 0.5 (line) and times 0.2 (fill), rounded. */
    void getDerivedColours(const juce::Colour& base, juce::Colour& line, juce::Colour& fill) override;

    // juce::LookAndFeel: Roboto Bold for default-face fonts whose style contains
    // "Bold", Roboto Regular for the other default-face fonts; other names as JUCE.
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    // Scroll bars: 20 wide, with arrow buttons.
    bool areScrollbarButtonsVisible() override;
    void drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& bar, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isMouseOverButton, bool isButtonDown) override;
    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;

    // Buttons.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton,
                          bool isButtonDown) override;
    void drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;

    // Popup menus and menu bars: plain 15-pixel text, bars 24 high.
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent& bar) override;
    int getDefaultMenuBarHeight() override;
    juce::Font getMenuBarFont(juce::MenuBarComponent& bar, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                         juce::MenuBarComponent& bar) override;

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;

    // Sliders.
    void drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                    juce::Slider& slider) override;
    void drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                               juce::Slider& slider) override;
    /** min(width / 2, height / 2, 12) + 2. */
    int getSliderThumbRadius(juce::Slider& slider) override;
    /** Draws nothing in an area of 5 pixels or less, where the ring would have no radius. */
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // Document windows.
    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    /** IconButtons "close", "minimize" and "maximize" that draw only their glyph; null
        for any other type. The caller owns the button. */
    juce::Button* createDocumentWindowButton(int buttonType) override;

    /** Exactly as juce::LookAndFeel_V3 draws them. */
    void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;

    /** The title always sits centred in a tab at the top left, whatever the
        justification asked for. */
    void drawGroupComponentOutline(juce::Graphics& g, int w, int h, const juce::String& text,
                                   const juce::Justification& position, juce::GroupComponent& group) override;

    void drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header) override;
    void drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;

    void paintToolbarBackground(juce::Graphics& g, int width, int height, juce::Toolbar& toolbar) override;

    /** A bar for a progress in [0, 1), moving stripes otherwise; nothing at all when the
        bar has no area. */
    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                         const juce::String& textToShow) override;

    /** Font height of toggle-button text (its upper limit) and of group titles. */
    float defaultFontHeight = 14.0f;
    /** Default sans-serif face, bold, 24: header titles and getTextWidth. */
    juce::Font headerFont;
    /** The header's tab: 96 wide and 40 high with a point to the right, drawn unscaled. */
    juce::Path headerTabPath;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DarkTheme)
};
} // namespace kelm::ui
