#pragma once

#include "ui/themes/BaseTheme.h"

#include <memory>

namespace kelm::ui
{
/** A light look-and-feel: white panels and headers, a tiled brushed-steel texture as
    background, chocolate-orange slider and selection colours, bevelled raised and
    sunken button faces and glass-like ticks. The about box owns one and sets it on
    itself; nothing else uses it.

    The colour table is filled once by the constructor; every id the theme does not
    set keeps juce::LookAndFeel_V3's value. Text the theme draws itself (header, toggle
    and group texts), and fonts asked for in the default sans-serif face or in
    "Segoe UI", come from the embedded Roboto faces (Bold when the style says so), so
    nothing depends on the machine's fonts. Message thread only. */
class SteelTheme : public BaseTheme
{
public:
    /** Decodes the texture (once per process, through JUCE's image cache) and the header
        artwork from the embedded resources. */
    SteelTheme();
    ~SteelTheme() override;

    /** Roboto Regular or Bold at the given height (limited to 0.1 ... 10000). */
    static juce::Font makeFont(float height, bool bold);

    /** The face of a button that is not pressed, lit towards the bottom and right edges:
        two fills from the colour at 30 % alpha to the colour over the last min(w, h)
        pixels, and an outline darkening downwards. Nothing for an empty box. */
    static void drawRaisedBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize,
                              juce::Colour colour, float outlineThickness);
    /** The pressed face (also slider tracks and tick boxes), lit towards the top and left. */
    static void drawSunkenBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize,
                              juce::Colour colour, float outlineThickness);
    /** A glassy knob or tick, darkened on its left half; nothing when the outline is at
        least as thick as the box is narrow. */
    static void drawGlassBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize,
                             juce::Colour colour, float outlineThickness);

    // The theme's own operations.
    /** The texture tiled from (0, 0). */
    void fillBackground(juce::Graphics& g, int width, int height) override;
    /** White, the artwork stretched into (120, 8, w - 118, 32) at opacity 0.8, the
        title in black bold 24 in (120, 4, w - 200, 30), top left, with an ellipsis. */
    void drawHeader(juce::Graphics& g, int width, int height, const juce::String& title) override;
    float getTextWidth(const juce::String& text) override;
    /** 1.0. */
    float getLineThickness() override;
    /** Line: the base colour; fill: transparent black. */
    void getDerivedColours(const juce::Colour& base, juce::Colour& line, juce::Colour& fill) override;

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton,
                          bool isButtonDown) override;
    void drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;
    void drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                    juce::Slider& slider) override;
    void drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                               juce::Slider& slider) override;
    /** Draws nothing in an area of 5 pixels or less, where the ring would have no radius. */
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    /** The title sits centred in a tab at the top left, whatever the justification. */
    void drawGroupComponentOutline(juce::Graphics& g, int w, int h, const juce::String& text,
                                   const juce::Justification& position, juce::GroupComponent& group) override;

    /** Font height of toggle-button text (its upper limit) and of group titles. */
    float defaultFontHeight = 14.0f;
    /** Bold 24: header titles and getTextWidth. */
    juce::Font headerFont;
    /** 350 x 350 brushed steel. */
    juce::Image backgroundTexture;
    /** 400 x 60 wave bands; null if the embedded drawing could not be read. */
    std::unique_ptr<juce::Drawable> headerArtwork;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SteelTheme)
};
} // namespace kelm::ui
