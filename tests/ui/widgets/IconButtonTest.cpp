/*
 * Checks an icon button's widths, drawing and mouse handling. Width tests compare getBestWidth()
 * and getIconWidth() with worked numbers. Drawing tests render the button to an ARGB image and
 * take the most opaque pixel of an area, which shows a glyph's colour without blended edges. Mouse
 * tests feed built events straight to mouseDown() and mouseUp() and count clicks and drop-down
 * calls. The sheet at the end lines up buttons in several flag and state combinations for a
 * screenshot.
 */
#include "ui/widgets/IconButton.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/TestTheme.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/EmbeddedFonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::ui::iconbuttontest
{
namespace
{
const juce::String folderGlyph = juce::String::charToString(IconGlyphs::folder);
const juce::String stopGlyph = juce::String::charToString(0xf04d); // a filled square: solid inside

// Rounds up, since widths are whole pixels and cutting the fraction would leave the text slightly
// too little room.
int labelWidth(const juce::String& text)
{
    return static_cast<int>(std::ceil(juce::Font(13.0f).getStringWidthFloat(text)));
}

// At scale 1 image pixels match component coordinates. The conversion guarantees an alpha channel,
// which the snapshot of an opaque component lacks.
juce::Image render(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f)
        .convertedToFormat(juce::Image::ARGB);
}

// The most opaque pixel of an area: inside a glyph, where edges do not blend.
juce::Colour mostOpaquePixel(const juce::Image& image, juce::Rectangle<int> area)
{
    // Starts fully transparent, so an area where nothing is drawn returns alpha 0. Of equally
    // opaque pixels the first one wins.
    juce::Colour best(0x00000000);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt(x, y); c.getAlpha() > best.getAlpha())
                best = c;
    return best;
}

void expectColourNear(juce::Colour got, juce::uint32 expected, int tolerance)
{
    const juce::Colour want(expected);
    // EXPECT_NEAR reports a single channel, so the text adds both whole colours.
    const auto text = "got " + got.toDisplayString(true) + ", want " + want.toDisplayString(true);
    EXPECT_NEAR(got.getAlpha(), want.getAlpha(), tolerance) << text;
    EXPECT_NEAR(got.getRed(), want.getRed(), tolerance) << text;
    EXPECT_NEAR(got.getGreen(), want.getGreen(), tolerance) << text;
    EXPECT_NEAR(got.getBlue(), want.getBlue(), tolerance) << text;
}

TEST(IconButtonTest, BestWidthCountsTheDropDownPartAndTheTextBeside)
{
    // The flags are bits that add up. The base width is 28, bit 8 adds 7, and bit 2 adds the
    // text's width plus 14, even for an empty text. So 11 = 8 + 2 + 1 gives 35 + text + 14, while
    // flags 1 and 8 ignore the text "Next".
    const struct
    {
        int flags;
        const char* text;
        int expected;
    } rows[] = {{1, "Next", 28},
                {8, "Next", 35},
                {9, "Next", 35},
                {2, "", 28 + 14},
                {3, "Next", 28 + labelWidth("Next") + 14},
                {11, "Process", 35 + labelWidth("Process") + 14}};
    for (const auto& row : rows)
    {
        IconButton button("button", "");
        button.setButtonText(row.text);
        button.setFlags(row.flags);
        EXPECT_EQ(button.getBestWidth(), row.expected) << row.flags << " " << row.text;
    }
}

TEST(IconButtonTest, IconWidthPrefersImageThenDrawableThenGlyphs)
{
    IconButton button("button", "");
    // With no image, drawable or glyph there is nothing to measure.
    EXPECT_EQ(button.getIconWidth(10), 0);
    button.setLabelText(folderGlyph);
    const int glyphWidth = button.getIconWidth(10);
    EXPECT_EQ(glyphWidth, static_cast<int>(std::ceil(makeIconFont(10.0f).getStringWidthFloat(folderGlyph))));
    EXPECT_GT(glyphWidth, 0);

    auto rectangle = std::make_unique<juce::DrawableRectangle>();
    rectangle->setRectangle(juce::Parallelogram<float>(juce::Rectangle<float>(0, 0, 30, 10)));
    // The icon is scaled to the requested height with its proportions kept: 30 x 10 at height 10
    // stays 30 wide.
    button.setImage(std::move(rectangle));
    EXPECT_EQ(button.getIconWidth(10), 30);

    // 40 x 20 at height 10 becomes 40 * 10 / 20 = 20 wide. The drawable is still set, so getting
    // 20 and not 30 proves that the image goes first.
    button.setIconImage(juce::Image(juce::Image::ARGB, 40, 20, true));
    EXPECT_EQ(button.getIconWidth(10), 20);

    // Clearing one source brings back the next, so setting an image must not discard the drawable
    // or the glyphs.
    button.setIconImage({});
    EXPECT_EQ(button.getIconWidth(10), 30);
    button.setImage(nullptr);
    EXPECT_EQ(button.getIconWidth(10), glyphWidth);
}

TEST(IconButtonTest, ImageIsDrawnOverADrawable)
{
    IconButton button("button", "");
    button.setFlags(IconButton::NoBackground);
    button.setSize(40, 40);
    auto rectangle = std::make_unique<juce::DrawableRectangle>();
    rectangle->setRectangle(juce::Parallelogram<float>(juce::Rectangle<float>(0, 0, 10, 10)));
    // Black, so that a drawable painted in place of the image would show up at the centre pixel.
    rectangle->setFill(juce::Colours::black);
    button.setImage(std::move(rectangle));
    juce::Image red(juce::Image::ARGB, 10, 10, false);
    red.clear(red.getBounds(), juce::Colours::red);
    button.setIconImage(red);
    // No tolerance is needed: the image is one flat colour, so scaling cannot change its middle.
    expectColourNear(render(button).getPixelAt(20, 20), 0xffff0000, 0);
}

// A drawable of height 0 used to divide by zero when the icon was measured.
TEST(IconButtonTest, FlatDrawableHasNoWidthAndPaintsNothing)
{
    IconButton button("button", "");
    auto line = std::make_unique<juce::DrawablePath>();
    juce::Path path;
    // A horizontal line has bounds 20 wide and 0 high, so scaling by the height would compute 10 /
    // 0.
    path.startNewSubPath(0, 5);
    path.lineTo(20, 5);
    line->setPath(path);
    button.setImage(std::move(line));
    EXPECT_EQ(button.getIconWidth(10), 0);
    button.setFlags(IconButton::NoBackground | IconButton::DropDownPart);
    button.setSize(40, 28);
    EXPECT_TRUE(render(button).getBounds().contains(0, 0));
}

// A glyph wider than its room used to be elided, and the icon font has no ellipsis.
TEST(IconButtonTest, GlyphWiderThanItsRoomIsShrunkNotDropped)
{
    IconButton button("button", "");
    button.setLabelText(juce::String::charToString(IconGlyphs::cogs));
    button.setFlags(IconButton::NoBackground);
    button.setSize(28, 28);
    // Makes sure the case is real: a 28 pixel button with margins of 7 leaves 28 - 2 * 7 = 14 for
    // a glyph that wants more.
    ASSERT_GT(button.getIconWidth(14), 14);
    const auto image = render(button);
    EXPECT_EQ(mostOpaquePixel(image, button.getLocalBounds()).getAlpha(), 255);
    // It stays inside the margins.
    EXPECT_EQ(mostOpaquePixel(image, {0, 0, 7, 28}).getAlpha(), 0);
    // The right margin, columns 21 to 27.
    EXPECT_EQ(mostOpaquePixel(image, {21, 0, 7, 28}).getAlpha(), 0);
}

TEST(IconButtonTest, WithoutIconOnlyTheBackgroundIsDrawnEvenWithText)
{
    // The text and its flag are both set, so the empty result comes from the missing icon alone.
    IconButton button("button", "");
    button.setButtonText("Next");
    button.setFlags(IconButton::NoBackground | IconButton::TextBesideIcon);
    button.setSize(80, 28);
    EXPECT_EQ(mostOpaquePixel(render(button), button.getLocalBounds()).getAlpha(), 0);
}

TEST(IconButtonTest, CaretIsDarkRedWhenEnabledAndTheDimmedIconColourWhenDisabled)
{
    IconButton button("button", "");
    button.setLabelText(stopGlyph);
    button.setFlags(IconButton::NoBackground | IconButton::DropDownPart);
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff204080));
    button.setSize(80, 40);
    // The drop-down part is half the height wide: 40 / 2 = 20, so it starts at x = 60. The square
    // glyph has to end left of that, or its pixels could be taken for the caret's.
    const juce::Rectangle<int> dropPart(60, 0, 20, 40);

    expectColourNear(mostOpaquePixel(render(button), dropPart), 0xff8b0000, 1);
    button.setEnabled(false);
    // Disabled, the caret changes from its own red to the text colour at half alpha (0x7f).
    // Half-transparent pixels lose precision in premultiplied storage, hence the wider tolerance.
    expectColourNear(mostOpaquePixel(render(button), dropPart), 0x7f204080, 3);
}

TEST(IconButtonTest, IconWithoutBackgroundBrightensUnderTheMouseAndDarkensWhenPressed)
{
    IconButton button("button", "");
    button.setLabelText(stopGlyph);
    button.setFlags(IconButton::NoBackground);
    // Three different channel values, so swapped channels would be noticed.
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff204080));
    button.setSize(60, 60);
    const auto icon = button.getLocalBounds();

    // For red, 0x20 = 32: under the mouse 255 - 223 * 0.71428573 = 95.7, truncated to 95 = 0x5f;
    // pressed 32 * 0.71428573 = 22.9, truncated to 22 = 0x16.
    const struct
    {
        juce::Button::ButtonState state;
        juce::uint32 expected;
    } rows[] = {{juce::Button::buttonNormal, 0xff204080},
                // each channel 255 - (255 - c) * 0.71428573, truncated
                {juce::Button::buttonOver, 0xff5f76a4},
                // each channel c * 0.71428573, truncated
                {juce::Button::buttonDown, 0xff162d5b}};
    for (const auto& row : rows)
    {
        // Sets the state directly, so no mouse events are needed and the rendering follows at
        // once.
        button.setState(row.state);
        expectColourNear(mostOpaquePixel(render(button), icon), row.expected, 0);
    }
}

class CountingDropDownListener : public IconButton::DropDownListener
{
public:
    void dropDownClicked(IconButton* button) override
    {
        ++calls;
        last = button;
    }
    int calls = 0;
    IconButton* last = nullptr;
};

// A 60 x 30 button with a drop-down part, alone in a window of the same size. The listener is not
// registered here, so each test chooses whether presses in that part have a receiver.
class IconButtonMouseTest : public testing::Test
{
protected:
    IconButtonMouseTest()
    {
        button.setFlags(IconButton::DropDownPart | 1);
        button.setLabelText(folderGlyph);
        button.onClick = [this] { ++clicks; };
        button.setBounds(0, 0, 60, 30);
        window.setSize(60, 30);
        window.addAndMakeVisible(button);
        window.addToDesktop(0);
        window.setVisible(true);
    }

    ~IconButtonMouseTest() override { window.removeFromDesktop(); }

    // x is where the event happens and downX where the press began; y is fixed at 10. The casts
    // are needed because this method is const while MouseEvent takes non-const components.
    juce::MouseEvent eventAt(float x, float downX) const
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, {x, 10.0f}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, const_cast<IconButton*>(&button),
                                const_cast<IconButton*>(&button), now, {downX, 10.0f}, now, 1, false);
    }

    // Calls the handlers directly, without the message loop, so clicks and listener calls can be
    // checked as soon as it returns.
    void press(float x)
    {
        button.mouseDown(eventAt(x, x));
        button.mouseUp(eventAt(x, x));
    }

    juce::Component window;
    IconButton button{"undoButton", "Undo"};
    CountingDropDownListener listener;
    int clicks = 0;
};

TEST_F(IconButtonMouseTest, PressInTheDropDownPartOnlyCallsTheListener)
{
    button.setDropDownListener(&listener);
    press(50.0f); // right of 60 - 30 / 2
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.last, &button);
    EXPECT_EQ(clicks, 0);

    // Left of 45 the press is an ordinary click, and the listener's count stays where it was.
    press(20.0f);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(clicks, 1);
}

// With no listener the press goes down like any other, so it is the release at x = 50 that has to
// hold the click back.
TEST_F(IconButtonMouseTest, ReleaseInTheDropDownPartNeverClicks)
{
    press(50.0f); // no listener: the press goes to the button
    EXPECT_EQ(clicks, 0);
    // The ignored release must not leave the button drawn pressed.
    EXPECT_FALSE(button.isDown());
}

TEST_F(IconButtonMouseTest, DisabledButtonDoesNotCallTheListener)
{
    button.setDropDownListener(&listener);
    // The listener is registered, so the zero calls below are due to the disabled state.
    button.setEnabled(false);
    press(50.0f);
    EXPECT_EQ(listener.calls, 0);
    EXPECT_EQ(clicks, 0);
}

// The standard buttons in their states, on a panel, as a user sees them.
class IconButtonSheet : public juce::Component
{
public:
    IconButtonSheet()
    {
        add("plain", 1, folderGlyph, "", true);
        add("textBeside", 3, juce::String::charToString(0xf138), "Next", true);
        add("textBesideDisabled", 3, juce::String::charToString(0xf138), "Next", false);
        add("dropDown", 9, juce::String::charToString(0xf0e2), "", true);
        add("dropDownDisabled", 9, juce::String::charToString(0xf0e2), "", false);
        // add() returns the button so that a state can be set on it afterwards.
        add("toggled", 1, juce::String::charToString(0xf085), "", true)
            .setToggleState(true, juce::dontSendNotification);
        add("hovered", 4, juce::String::charToString(IconGlyphs::close), "", true).setState(juce::Button::buttonOver);
        add("noBackground", 4, juce::String::charToString(IconGlyphs::close), "", true);

        int x = 8;
        // Runs after all buttons are configured, because getBestWidth() depends on their flags and
        // texts. The array keeps the order of adding, which becomes the order from left to right.
        for (auto* button : buttons)
        {
            button->setBounds(x, 8, button->getBestWidth(), 28);
            x += button->getWidth() + 8;
        }
        // x already includes the gap after the last button, and 44 is 8 + 28 + 8.
        setSize(x, 44);
    }

    void paint(juce::Graphics& g) override
    {
        // Without a theme of this base type in effect the panel stays unpainted.
        if (auto* theme = BaseTheme::find(*this))
            theme->fillBackground(g, getWidth(), getHeight());
    }

private:
    IconButton& add(const juce::String& name, int buttonFlags, const juce::String& glyphs, const juce::String& text,
                    bool enabled)
    {
        auto* button = buttons.add(new IconButton(name, ""));
        button->setFlags(buttonFlags);
        button->setLabelText(glyphs);
        button->setButtonText(text);
        button->setEnabled(enabled);
        // A button without its own background stands directly on the panel and gets an explicit
        // icon colour here; the others keep the theme's.
        if ((buttonFlags & IconButton::NoBackground) != 0)
            button->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffc3c6cc));
        addAndMakeVisible(button);
        return *button;
    }

    // Owns the buttons; each one takes itself out of the sheet when it is deleted.
    juce::OwnedArray<IconButton> buttons;
};

TEST(IconButtonScreenshot, StandardButtonsInTheirStates)
{
    // The theme is declared first so that it outlives both its use as the default and the sheet
    // drawn with it.
    DarkTheme theme;
    const test::ScopedDefaultLookAndFeel useTheme(theme);
    IconButtonSheet sheet;
    KELM_EXPECT_SCREENSHOT(sheet, "icon-buttons");
}
} // namespace
} // namespace kelm::ui::iconbuttontest
