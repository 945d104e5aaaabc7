#pragma once

#include <juce_graphics/juce_graphics.h>

/** The fonts the application carries: the icon font (Font Awesome; its glyphs are
    given by code point, U+F00D close, U+F0D7 caret down, ...) and the Roboto text
    faces. Each typeface is made once, on first use, and shared until JUCE shuts
    down; message thread. */
namespace kelm::ui
{
juce::Typeface::Ptr getIconTypeface();
juce::Typeface::Ptr getRobotoRegularTypeface();
juce::Typeface::Ptr getRobotoBoldTypeface();

/** A font on the shared icon typeface. */
juce::Font makeIconFont(float height);

/** Icon font code points the toolkit itself draws. */
namespace IconGlyphs
{
constexpr juce::juce_wchar close = 0xf00d;
constexpr juce::juce_wchar caretDown = 0xf0d7;
constexpr juce::juce_wchar caretUp = 0xf0d8;
constexpr juce::juce_wchar caretLeft = 0xf0d9;
constexpr juce::juce_wchar caretRight = 0xf0da;
constexpr juce::juce_wchar folder = 0xf07b;
constexpr juce::juce_wchar cogs = 0xf085;
} // namespace IconGlyphs
} // namespace kelm::ui
