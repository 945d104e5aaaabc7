/*
 * Checks what the base theme gives the themes built on it: a default shadow colour, the lookup of
 * the theme from a component, palette colour ids and the rule for a button's base colour. A small
 * test theme supplies the palette, while a plain JUCE look-and-feel shows what happens without
 * one. Components are detached from the look-and-feel before it goes out of scope.
 */
#include "ui/themes/BaseTheme.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/TestTheme.h"

#include <gtest/gtest.h>

namespace kelm::ui::basethemetest
{
namespace
{
TEST(BaseThemeTest, ShadowIsTransparentBlackUnlessAThemeSaysOtherwise)
{
    test::TestTheme theme;
    EXPECT_EQ(theme.getShadowColour().getARGB(), 0x00000000u);
}

TEST(BaseThemeTest, ComponentsFindTheThemeOnlyUnderABaseTheme)
{
    test::TestTheme theme;
    juce::LookAndFeel_V3 plain;
    juce::Component component;
    component.setLookAndFeel(&plain);
    EXPECT_EQ(BaseTheme::find(component), nullptr);
    component.setLookAndFeel(&theme);
    EXPECT_EQ(BaseTheme::find(component), &theme);
    component.setLookAndFeel(nullptr);
}

TEST(BaseThemeTest, PaletteIdMissingFromAPlainLookAndFeelReadsOpaqueBlack)
{
    juce::LookAndFeel_V3 plain;
    // JUCE asserts when a colour id is unknown, and this object expects that for the rest of the
    // scope. The lookup still returns a value, opaque black.
    const test::ExpectJuceAssertion unknownColourId;
    EXPECT_EQ(plain.findColour(BaseTheme::panelColourId).getARGB(), 0xff000000u);
}

TEST(BaseThemeTest, ComponentColourOverridesTheTheme)
{
    test::TestTheme theme;
    juce::Component component;
    component.setLookAndFeel(&theme);
    EXPECT_EQ(component.findColour(BaseTheme::panelColourId).getARGB(), 0xff454954u);
    // A colour set on the component wins over the theme's for the same id.
    component.setColour(BaseTheme::panelColourId, juce::Colours::red);
    EXPECT_EQ(component.findColour(BaseTheme::panelColourId), juce::Colours::red);
    component.setLookAndFeel(nullptr);
}

struct BaseColourCase
{
    juce::uint32 colour;
    bool focus, over, pressed;
    juce::uint32 expected;
};

// Expected values worked out apart from JUCE: HSV saturation scaled, then black or
// white overlaid at alpha 51 (pressed) or 26 (under the mouse) with JUCE's integer
// blend. Hue and value go through floats, so one step per channel is allowed.
TEST(BaseThemeTest, BaseColourRuleOverFocusMouseAndPress)
{
    // The dark colour is overlaid with white and the light one with black. Pressed at 51 / 255 =
    // 0.2, red 0x46 = 70 becomes 70 + 0.2 * 185 = 107 = 0x6b, and 0xc4 = 196 becomes about 156 =
    // 0x9c. Pressing wins over the mouse: rows with pressed set expect the same colour whether
    // over is set or not.
    const BaseColourCase rows[] = {
        {0xffc3c6cc, false, false, false, 0xffc4c7cc}, {0xffc3c6cc, false, false, true, 0xff9c9ea2},
        {0xffc3c6cc, false, true, false, 0xffafb2b6},  {0xffc3c6cc, false, true, true, 0xff9c9ea2},
        {0xffc3c6cc, true, false, false, 0xffc0c4cc},  {0xffc3c6cc, true, false, true, 0xff999ca2},
        {0xffc3c6cc, true, true, false, 0xffabafb6},   {0xffc3c6cc, true, true, true, 0xff999ca2},
        {0xff454954, false, false, false, 0xff464a54}, {0xff454954, false, false, true, 0xff6b6e76},
        {0xff454954, false, true, false, 0xff595d66},  {0xff454954, false, true, true, 0xff6b6e76},
        {0xff454954, true, false, false, 0xff404654},  {0xff454954, true, false, true, 0xff666b76},
        {0xff454954, true, true, false, 0xff545966},   {0xff454954, true, true, true, 0xff666b76}};
    for (const auto& row : rows)
    {
        const auto got = createBaseColour(juce::Colour(row.colour), row.focus, row.over, row.pressed);
        const juce::Colour want(row.expected);
        // Built once for the four channel checks, so that a failure shows the whole input and the
        // colour that came out.
        const auto where = juce::String::toHexString((int)row.colour) + " focus " + juce::String((int)row.focus) +
                           " over " + juce::String((int)row.over) + " pressed " + juce::String((int)row.pressed) +
                           ": " + got.toDisplayString(true);
        EXPECT_EQ(got.getAlpha(), want.getAlpha()) << where;
        EXPECT_NEAR(got.getRed(), want.getRed(), 1) << where;
        EXPECT_NEAR(got.getGreen(), want.getGreen(), 1) << where;
        EXPECT_NEAR(got.getBlue(), want.getBlue(), 1) << where;
    }
}
} // namespace
} // namespace kelm::ui::basethemetest
