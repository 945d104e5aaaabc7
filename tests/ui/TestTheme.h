/*
 * Gives GUI tests a theme whose colours and font are fixed. The constructor stores the colours,
 * and the painting methods look them up when they run; drawHeader paints its background through
 * fillBackground before it adds the title.
 */
#pragma once

#include "tests/support/gui/GuiTestSupport.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/EmbeddedFonts.h"

namespace kelm::test
{
/** A concrete theme for the toolkit's tests: the dark palette, Roboto as the default
    text face (so rendered text does not depend on the machine's fonts), button
    colours from the palette, and no shadow. */
class TestTheme : public ui::BaseTheme
{
public:
    TestTheme()
    {
        // The values are 0xAARRGGBB: 0xffeeac18 is fully opaque, with red 0xee, green 0xac and
        // blue 0x18.
        const std::pair<int, juce::uint32> palette[] = {
            {controlColourId, 0xffc3c6cc},   {controlTextColourId, 0xff000000},     {accentColourId, 0xffeeac18},
            {panelColourId, 0xff454954},     {meterBackgroundColourId, 0xff16161c}, {meterWarningColourId, 0xffffde6f},
            {meterOverColourId, 0xffcd5c5c}, {meterNormalColourId, 0xff40d040}};
        for (const auto& [id, argb] : palette)
            setColour(id, juce::Colour(argb));
        setColour(juce::TextButton::buttonColourId, juce::Colour(0xffc3c6cc));
        setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffeeac18));
        setColour(juce::TextButton::textColourOffId, juce::Colour(0xff000000));
        setColour(juce::TextButton::textColourOnId, juce::Colour(0xff000000));
        setDefaultSansSerifTypeface(ui::getRobotoRegularTypeface());
    }

    void fillBackground(juce::Graphics& g, int width, int height) override
    {
        // Looked up at each call, so a colour that a test changes after construction shows at the
        // next paint.
        g.setColour(findColour(panelColourId));
        g.fillRect(0, 0, width, height);
    }
    void drawHeader(juce::Graphics& g, int width, int height, const juce::String& title) override
    {
        fillBackground(g, width, height);
        g.setColour(juce::Colours::white);
        g.drawText(title, 0, 0, width, height, juce::Justification::centred);
    }
    float getTextWidth(const juce::String& text) override { return juce::Font(16.0f).getStringWidthFloat(text); }
    float getLineThickness() override { return 1.5f; }
    void getDerivedColours(const juce::Colour& base, juce::Colour& line, juce::Colour& fill) override
    {
        line = base;
        // withAlpha replaces the alpha and does not scale it, so a half-transparent base also
        // gives a fill of 0.25. Both results go back through the reference parameters.
        fill = base.withAlpha(0.25f);
    }
};

} // namespace kelm::test
