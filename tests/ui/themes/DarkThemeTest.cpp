/*
 * Tests the dark theme by its colour table, fonts and sizes, and by painting widgets into images
 * and reading pixels back. Two ways lead to an image: draw calls one of the theme's painting
 * methods directly on a transparent canvas, and render takes a snapshot of a real component, which
 * reaches the theme through the default look-and-feel set by the fixture. Helpers then search the
 * image for colours and bounds, or compare it with a reference painted from plain JUCE calls.
 * Tests of keyboard focus place the component in a DesktopHost first, since focus needs a window.
 */
#include "ui/themes/DarkTheme.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/TestTheme.h"
#include "ui/themes/EmbeddedFonts.h"
#include "ui/widgets/IconButton.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelm::ui::darkthemetest
{
namespace
{
// The same values as ids 0x2001002 and 0x2001003 in the colour table test. They are written out
// here and not read from the theme, so the pixel checks do not follow a change of the table by
// themselves.
constexpr juce::uint32 accent = 0xffeeac18;
constexpr juce::uint32 panel = 0xff454954;

// Scale 1 keeps image pixels equal to component coordinates. The conversion to ARGB keeps an alpha
// channel for the checks on transparent areas.
juce::Image render(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f)
        .convertedToFormat(juce::Image::ARGB);
}

// Draws into a transparent image of the given size.
juce::Image draw(int width, int height, const std::function<void(juce::Graphics&)>& paint)
{
    // The last argument clears the image, so a pixel nobody paints has alpha 0. The checks for
    // empty or untouched areas rest on this.
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    paint(g);
    return image;
}

juce::String describe(juce::Colour colour)
{
    return colour.toDisplayString(true);
}

::testing::AssertionResult colourNear(juce::Colour got, juce::uint32 expected, int tolerance)
{
    const juce::Colour want(expected);
    // The largest difference over the four channels counts, not their sum: being off by 1 in all
    // of them still passes at tolerance 1.
    const int distance =
        juce::jmax(std::abs(got.getAlpha() - want.getAlpha()), std::abs(got.getRed() - want.getRed()),
                   std::abs(got.getGreen() - want.getGreen()), std::abs(got.getBlue() - want.getBlue()));
    if (distance <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << describe(got) << ", want " << describe(want);
}

// Images of different size are unequal at once. Otherwise the channels of each pixel may differ by
// up to the tolerance, 0 by default, and the first pixel beyond it ends the comparison.
bool sameImages(const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!colourNear(a.getPixelAt(x, y), b.getPixelAt(x, y).getARGB(), tolerance))
                return false;
    return true;
}

// The smallest rectangle holding every pixel that passes the test; empty when none does.
juce::Rectangle<int> boundsOf(const juce::Image& image, const std::function<bool(juce::Colour)>& test)
{
    juce::Rectangle<int> bounds;
    // Separates the first hit from later ones. Without it, the initial rectangle at 0, 0 could
    // take part in the union and pull the bounds to the corner.
    bool found = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test(image.getPixelAt(x, y)))
            {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                bounds = found ? bounds.getUnion(pixel) : pixel;
                found = true;
            }
    return bounds;
}

// Finds the solid core of a glyph or shape on a transparent ground, where smoothed edges have less
// alpha. Among equals the first in reading order wins, and an area without paint gives transparent
// black.
juce::Colour mostOpaquePixel(const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best(0x00000000);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt(x, y); c.getAlpha() > best.getAlpha())
                best = c;
    return best;
}

// The brightest (or darkest) opaque pixel of an area.
juce::Colour extremePixel(const juce::Image& image, juce::Rectangle<int> area, bool brightest)
{
    // The search starts from the opposite extreme, so the first opaque pixel can already replace
    // it. If the area has no opaque pixel, this starting colour is returned: black for the
    // brightest, white for the darkest.
    juce::Colour best = brightest ? juce::Colours::black : juce::Colours::white;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt(x, y); c.getAlpha() == 255)
                if (brightest == (c.getBrightness() > best.getBrightness()))
                    best = c;
    return best;
}

bool isTransparent(const juce::Image& image)
{
    return boundsOf(image, [](juce::Colour c) { return c.getAlpha() != 0; }).isEmpty();
}

// The dark theme as JUCE's default look-and-feel, as the application installs it.
class DarkThemeTest : public testing::Test
{
protected:
    // Declared before useTheme, which refers to it, so the theme is destroyed after the default
    // look-and-feel has been released.
    DarkTheme theme;
    test::ScopedDefaultLookAndFeel useTheme{theme};
};

// A window on the (virtual) desktop, so that a component in it can take the focus.
class DesktopHost
{
public:
    explicit DesktopHost(juce::Component& content)
    {
        // The window reaches to the content's right and bottom edge, so the content needs its
        // bounds before the host is made.
        window.setSize(content.getRight(), content.getBottom());
        window.addAndMakeVisible(content);
        window.addToDesktop(0);
        window.setVisible(true);
    }
    // The content belongs to the caller. Tests declare it before the host, so the window is gone
    // before the content is.
    ~DesktopHost() { window.removeFromDesktop(); }
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // Passing false asks for focus on the component itself and not on a child. The result must be
    // checked, because focus comes through messages and may not arrive in time.
    static bool focus(juce::Component& component)
    {
        component.grabKeyboardFocus();
        return test::pumpMessagesUntil([&] { return component.hasKeyboardFocus(false); });
    }

private:
    juce::Component window;
};

struct ColourRow
{
    int id;
    juce::uint32 argb;
};

TEST_F(DarkThemeTest, ColourTable)
{
    const ColourRow rows[] = {
        {0x2001000, 0xffc3c6cc}, {0x2001001, 0xff000000}, {0x2001002, 0xffeeac18}, {0x2001003, 0xff454954},
        {0x2001004, 0xff16161c}, {0x2001005, 0xffffde6f}, {0x2001006, 0xffcd5c5c}, {0x2001007, 0xff40d040},
        {0x1000281, 0xffffffff}, {0x1000283, 0xffc3c6cc}, {0x1000284, 0xff000000}, {0x1001300, 0xffc3c6cc},
        {0x1001311, 0xffeeac18}, {0x1001600, 0xffeeac18}, {0x1001500, 0xffc3c6cc}, {0x1001700, 0x33c3c6cc},
        {0x1000100, 0xffc3c6cc}, {0x1000101, 0xffeeac18}, {0x1004011, 0x00000000}, {0x1004012, 0x19ffffff},
        {0x1004010, 0xffffffff}, {0x1004013, 0xffffffff}, {0x1000200, 0xffc3c6cc}, {0x1000202, 0xffeeac18},
        {0x1000206, 0xffeeac18}, {0x1000d00, 0xffeeac18}, {0x1000b00, 0xffc3c6cc}, {0x1002800, 0xff16161c},
        {0x1002820, 0xffffffff}, {0x1006501, 0xffffffff}, {0x1005400, 0x10ffffff}, {0x1005410, 0xffffffff},
        {0x1000800, 0xffffffff}, {0x1000601, 0xffffffff}, {0x1000900, 0xffeeac18}, {0x1000700, 0xff31343c},
        {0x1000600, 0xffffffff}, {0x1003200, 0xffc3c6cc}, {0x1003220, 0x99eeac18}, {0x1003230, 0xffeeac18},
        {0x1001800, 0xff454954}, {0x1001810, 0xffffffff}, {0x1005701, 0xffffffff}, {0x1001900, 0xff454954},
        {0x1001a00, 0xffeeac18}, {0x1000500, 0xff16161c}, {0x1000501, 0xffc3c6cc}, {0x1000502, 0xffeeac18},
        {0x1000503, 0xffeeac18}, {0x1005812, 0xff373a43}, {0x1005813, 0xffffffff}, {0x1005814, 0xffeeac18},
        {0x1005815, 0xffeeac18}, {0x1008300, 0xff454954}, {0x1008301, 0xffffffff}, {0x2001100, 0xffc3c6cc},
        {0x2001101, 0xffc3c6cc}, {0x2001600, 0xffc3c6cc}, {0x2001300, 0xff232429}, {0x2001301, 0xff4c4c4c},
        {0x2001302, 0xff4c4c4c}, {0x2001303, 0xffffffff}, {0x2001400, 0xffffffff}, {0x2001401, 0x26eeac18},
        {0x1000300, 0x26ffffff}, {0x1000400, 0xffc3c6cc}, {0x2001c00, 0xff555963}};
    for (const auto& row : rows)
    {
        // Has to come before the colour check: an id missing from a look-and-feel reads as opaque
        // black, which is just what 0x2001001 expects, so a missing entry could otherwise pass.
        ASSERT_TRUE(theme.isColourSpecified(row.id)) << std::hex << row.id;
        EXPECT_EQ(theme.findColour(row.id).getARGB(), row.argb) << std::hex << row.id;
    }
}

TEST_F(DarkThemeTest, IdsOutsideTheTableKeepJuceV3Values)
{
    // The reference is a fresh V3 look-and-feel, so the test compares with JUCE itself and holds
    // no colour values of its own.
    juce::LookAndFeel_V3 v3;
    const int ids[] = {juce::Slider::backgroundColourId,
                       juce::Slider::textBoxTextColourId,
                       juce::TextButton::textColourOffId,
                       juce::TextButton::textColourOnId,
                       juce::ComboBox::outlineColourId,
                       juce::ComboBox::arrowColourId,
                       juce::ComboBox::textColourId,
                       juce::TextEditor::textColourId,
                       juce::TextEditor::outlineColourId,
                       juce::ListBox::outlineColourId,
                       juce::ResizableWindow::backgroundColourId,
                       juce::TableHeaderComponent::textColourId,
                       juce::Label::backgroundColourId,
                       juce::CaretComponent::caretColourId};
    for (const int id : ids)
    {
        // Makes sure that V3 really defines the id. If neither look-and-feel did, both would fall
        // back to the same colour and the comparison would prove nothing.
        ASSERT_TRUE(v3.isColourSpecified(id)) << std::hex << id;
        EXPECT_EQ(theme.findColour(id), v3.findColour(id)) << std::hex << id;
    }
}

TEST_F(DarkThemeTest, ShadowLineThicknessAndDerivedColours)
{
    EXPECT_EQ(theme.getShadowColour().getARGB(), 0x32000000u);
    EXPECT_EQ(theme.getLineThickness(), 1.5f);

    // The derived colours keep red, green and blue and scale the alpha, by 0.5 for the line and
    // 0.2 for the fill: 0xff gives 0x80 and 0x33. A base with alpha 0 comes back unchanged in
    // both.
    const struct
    {
        juce::uint32 base, line, fill;
    } rows[] = {{0xffeeac18, 0x80eeac18, 0x33eeac18},
                {0xff808080, 0x80808080, 0x33808080},
                // 0x80 * 0.5 = 64, 0x80 * 0.2 = 25.6, rounded to 26
                {0x80ff0000, 0x40ff0000, 0x1aff0000},
                {0x00123456, 0x00123456, 0x00123456}};
    for (const auto& row : rows)
    {
        juce::Colour line, fill;
        theme.getDerivedColours(juce::Colour(row.base), line, fill);
        EXPECT_EQ(line.getARGB(), row.line) << std::hex << row.base;
        EXPECT_EQ(fill.getARGB(), row.fill) << std::hex << row.base;
    }
}

TEST_F(DarkThemeTest, TextWidthIsTheTitlesWidthInRobotoBold24)
{
    const juce::String title = "Noise Reduction";
    const auto bold = juce::Font(getRobotoBoldTypeface()).withHeight(24.0f);
    EXPECT_FLOAT_EQ(theme.getTextWidth(title), bold.getStringWidthFloat(title));
    // The regular face at the same height must be narrower. This shows that the width is measured
    // in bold and that the two faces can be told apart.
    EXPECT_GT(theme.getTextWidth(title),
              juce::Font(getRobotoRegularTypeface()).withHeight(24.0f).getStringWidthFloat(title));
    EXPECT_EQ(theme.headerFont.getHeight(), 24.0f);
    EXPECT_TRUE(theme.headerFont.isBold());
}

TEST_F(DarkThemeTest, DefaultFaceResolvesToEmbeddedRobotoOtherNamesAsJuce)
{
    const auto sans = juce::Font::getDefaultSansSerifFontName();
    const struct
    {
        juce::String name;
        juce::String style;
        // Compared by address, so the theme has to return the embedded typeface object itself.
        // Italic has no face of its own here: "Bold Italic" resolves to bold and "Italic" to
        // regular.
        juce::Typeface* expected; // null: as a plain JUCE look-and-feel resolves it
    } rows[] = {{sans, "Bold Italic", getRobotoBoldTypeface().get()},
                {sans, "Bold", getRobotoBoldTypeface().get()},
                {sans, "Regular", getRobotoRegularTypeface().get()},
                {sans, "Italic", getRobotoRegularTypeface().get()},
                {"Liberation Sans", "Regular", nullptr},
                {"Liberation Sans", "Bold", nullptr},
                {juce::Font::getDefaultSerifFontName(), "Regular", nullptr}};
    juce::LookAndFeel_V3 plain;
    for (const auto& row : rows)
    {
        juce::Font font(row.name, row.style, 14.0f);
        const auto typeface = theme.getTypefaceForFont(font);
        // Stops the test before the typeface is used below, where a null one would be
        // dereferenced.
        ASSERT_NE(typeface, nullptr) << row.name << " " << row.style;
        if (row.expected != nullptr)
        {
            EXPECT_EQ(typeface.get(), row.expected) << row.name << " " << row.style;
            continue;
        }
        EXPECT_NE(typeface.get(), getRobotoRegularTypeface().get()) << row.name;
        EXPECT_NE(typeface.get(), getRobotoBoldTypeface().get()) << row.name;
        // Name and style are compared, not the pointers, so the two look-and-feels may each hold
        // their own typeface object for the font.
        const auto juceTypeface = plain.getTypefaceForFont(font);
        EXPECT_EQ(typeface->getName(), juceTypeface->getName()) << row.name;
        EXPECT_EQ(typeface->getStyle(), juceTypeface->getStyle()) << row.name;
    }
}

TEST_F(DarkThemeTest, FixedSizesAndFonts)
{
    EXPECT_TRUE(theme.areScrollbarButtonsVisible());
    EXPECT_EQ(theme.getDefaultScrollbarWidth(), 20);
    EXPECT_EQ(theme.getDefaultMenuBarHeight(), 24);
    EXPECT_EQ(theme.defaultFontHeight, 14.0f);

    juce::MenuBarComponent bar;
    for (const auto& font : {theme.getPopupMenuFont(), theme.getMenuBarFont(bar, 0, "File")})
    {
        // The menu fonts keep JUCE's placeholder name for the default sans-serif face and not the
        // name of a real one. The theme's typeface lookup turns that name into the embedded font.
        EXPECT_EQ(font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ(font.getHeight(), 15.0f);
        EXPECT_EQ(font.getStyleFlags(), juce::Font::plain);
    }
}

TEST_F(DarkThemeTest, SliderThumbRadius)
{
    const struct
    {
        // The expected values fit half the smaller side, rounded down and capped at 12, plus 2. So
        // 7 x 40 gives 3 + 2 = 5, 100 x 20 gives 10 + 2 = 12, and an empty slider still gives 2.
        int width, height, expected;
    } rows[] = {{200, 200, 14}, {100, 20, 12}, {20, 100, 12}, {7, 40, 5}, {25, 25, 14}, {0, 0, 2}};
    for (const auto& row : rows)
    {
        juce::Slider slider;
        slider.setSize(row.width, row.height);
        EXPECT_EQ(theme.getSliderThumbRadius(slider), row.expected) << row.width << " x " << row.height;
    }
}

TEST_F(DarkThemeTest, ShadeGradientLightsFromAbove)
{
    // k = min(1 + y2 / 160, 1.2): brightness times k at y1, divided by k at y2.
    const struct
    {
        juce::uint32 colour;
        float y1, y2;
        // For grey 0x80 = 128 and k = 1.1 the top is 140.8, or 0x8d, and the bottom 116.4, or
        // 0x74. In the last row red is at full brightness already, so the top stays at 0xff while
        // the bottom falls to 255 / 1.1 = 0xe8.
        juce::uint32 top, bottom;
    } rows[] = {{0xff808080, 0.0f, 16.0f, 0xff8d8d8d, 0xff747474},  // k = 1.1
                {0xff808080, 4.0f, 160.0f, 0xff9a9a9a, 0xff6b6b6b}, // k capped at 1.2
                {0xffffffff, 0.0f, 40.0f, 0xffffffff, 0xffd4d4d4},  // brightness capped at 1
                {0x80ff0000, 0.0f, 16.0f, 0x80ff0000, 0x80e80000}}; // hue, saturation and alpha kept
    for (const auto& row : rows)
    {
        const auto gradient = DarkTheme::createShadeGradient(juce::Colour(row.colour), row.y1, row.y2);
        // Exactly two stops are needed before colours 0 and 1 are read. Equal x and different y in
        // the end points make the gradient run straight down.
        ASSERT_EQ(gradient.getNumColours(), 2);
        EXPECT_FALSE(gradient.isRadial);
        EXPECT_EQ(gradient.point1.x, gradient.point2.x);
        EXPECT_EQ(gradient.point1.y, row.y1);
        EXPECT_EQ(gradient.point2.y, row.y2);
        EXPECT_TRUE(colourNear(gradient.getColour(0), row.top, 1)) << std::hex << row.colour;
        EXPECT_TRUE(colourNear(gradient.getColour(1), row.bottom, 1)) << std::hex << row.colour;
    }
}

TEST_F(DarkThemeTest, PanelBackgroundIsFlatAboveAndDarkensDownwards)
{
    const auto image = draw(40, 200, [&](juce::Graphics& g) { theme.fillBackground(g, 40, 200); });
    // Left edge, middle and right edge must agree, as the background changes with y alone. Rows 0
    // and 50 share one colour, which puts the start of the darkening below row 50.
    for (const int x : {0, 20, 39})
    {
        EXPECT_TRUE(colourNear(image.getPixelAt(x, 0), 0xff34373f, 1));
        EXPECT_TRUE(colourNear(image.getPixelAt(x, 50), 0xff34373f, 1));
        EXPECT_TRUE(colourNear(image.getPixelAt(x, 199), 0xff22242a, 2));
    }
    // Compares two rows inside the darkening part, so a sudden step at the bottom edge would not
    // be enough.
    EXPECT_GT(image.getPixelAt(20, 140).getBrightness(), image.getPixelAt(20, 170).getBrightness());
}

TEST_F(DarkThemeTest, HeaderKeepsItsTabShapeAtAnyHeight)
{
    // With a height of 60 the tab must still be 40 rows high, which shows that its shape does not
    // stretch with the header.
    const int width = 400;
    const int height = 60;
    const auto image = draw(width, height, [&](juce::Graphics& g) { theme.drawHeader(g, width, height, "Denoiser"); });
    const auto isTab = [&](int x, int y)
    {
        // Tab pixels are opaque, light and have equal red and blue. Smoothed edges fail on alpha,
        // and the darker bar fails on brightness.
        const auto c = image.getPixelAt(x, y);
        return c.getAlpha() == 255 && c.getRed() > 0xc0 && c.getRed() == c.getBlue();
    };

    // The tab: 40 rows high at its left, its point reaching x = 112 at y = 20.
    for (int y = 0; y < height - 1; ++y)
        EXPECT_EQ(isTab(50, y), y < 40) << "row " << y;
    // The point is at x = 112 in row 20, so 109 lies inside and 114 outside. Near the top, in row
    // 2, the slanted edge is further left and 100 is already outside.
    EXPECT_TRUE(isTab(109, 20));
    EXPECT_FALSE(isTab(114, 20));
    EXPECT_FALSE(isTab(100, 2));
    // Left of the bar's fill and under the tab nothing is painted.
    EXPECT_EQ(image.getPixelAt(50, 50).getAlpha(), 0);
    EXPECT_TRUE(colourNear(image.getPixelAt(300, 0), panel, 2));

    // The title starts at x = 120, in white.
    const auto title = boundsOf(image.getClippedImage({112, 0, width - 112, height - 1}),
                                [](juce::Colour c) { return c.getRed() > 0xa0; });
    ASSERT_FALSE(title.isEmpty());
    // The clipped image started at x = 112, so that is added back. The range of 120 to 123 leaves
    // room for the blank space before the first letter.
    EXPECT_GE(title.getX() + 112, 120);
    EXPECT_LE(title.getX() + 112, 123);
    EXPECT_TRUE(colourNear(extremePixel(image, {120, 10, 60, 40}, true), 0xffffffff, 0));

    // The line in the last row runs across the full width, also below the tab where the row above
    // it is unpainted. The checks before this one stop at height - 1 for that reason.
    for (const int x : {0, 50, 200, 399})
        EXPECT_TRUE(colourNear(image.getPixelAt(x, height - 1), 0xff3e424c, 1)) << x;
}

TEST_F(DarkThemeTest, LongHeaderTitleEndsInAnEllipsis)
{
    const juce::String title = "A processor title much too long for its header bar";
    const auto image = draw(300, 40, [&](juce::Graphics& g) { theme.drawHeader(g, 300, 40, title); });
    // The reference is the header with an empty title and the text drawn over it by JUCE with its
    // ellipsis on. From x = 120 there are 300 - 120 = 180 pixels for it.
    const auto expected = draw(300, 40,
                               [&](juce::Graphics& g)
                               {
                                   theme.drawHeader(g, 300, 40, {});
                                   g.setColour(juce::Colours::white);
                                   g.setFont(juce::Font(getRobotoBoldTypeface()).withHeight(24.0f));
                                   g.drawText(title, 120, 0, 180, 38, juce::Justification::centredLeft, true);
                               });
    EXPECT_TRUE(sameImages(image, expected, 2));
}

class ProgressBarTest : public DarkThemeTest
{
protected:
    juce::Image paint(double progress, int width = 100, int height = 20)
    {
        // The image has at least one pixel each way, while the theme still gets the width and
        // height as given. With a size of 0 there is then an image to inspect.
        return draw(juce::jmax(width, 1), juce::jmax(height, 1),
                    [&](juce::Graphics& g) { theme.drawProgressBar(g, bar, width, height, progress, {}); });
    }

    double value = 0.0;
    // The bar keeps a reference to value, so value is declared first. What is painted comes from
    // the progress argument and not from value.
    juce::ProgressBar bar{value};
};

TEST_F(ProgressBarTest, ZeroDrawsTheEmptyBar)
{
    const auto image = paint(0.0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getARGB(), panel) << x << ", " << y;
}

TEST_F(ProgressBarTest, ValueFillsInsideAOnePixelMargin)
{
    const auto image = paint(0.5);
    // Inside the margin 98 x 18 pixels remain, and half of the width is 49, so columns 1 to 49 are
    // filled. Column 0 and row 0 belong to the margin and keep the panel colour.
    EXPECT_EQ(image.getPixelAt(0, 10).getARGB(), panel);
    EXPECT_EQ(image.getPixelAt(1, 10).getARGB(), accent);
    EXPECT_EQ(image.getPixelAt(48, 1).getARGB(), accent);
    EXPECT_EQ(image.getPixelAt(48, 0).getARGB(), panel);
    EXPECT_EQ(image.getPixelAt(50, 10).getARGB(), panel); // 1 + 98 * 0.5 = 50
}

TEST_F(ProgressBarTest, OutOfRangeDrawsMovingStripes)
{
    // The full value 1.0 counts as out of range here, just like -1 and 2.5, so a finished bar
    // shows stripes and not a full fill.
    for (const double progress : {-1.0, 1.0, 2.5})
    {
        const auto first = paint(progress);
        EXPECT_FALSE(boundsOf(first, [](juce::Colour c) { return c.getARGB() == accent; }).isEmpty());
        EXPECT_FALSE(boundsOf(first, [](juce::Colour c) { return c.getARGB() == panel; }).isEmpty());
        // The position of the stripes depends on the time, so two paints with the same progress
        // must differ after a short pause.
        juce::Thread::sleep(30);
        EXPECT_FALSE(sameImages(first, paint(progress))) << progress;
    }
}

// At height 0 the stripe period was 0: a division by zero, then a loop that never ended.
TEST_F(ProgressBarTest, NoAreaDrawsNothing)
{
    for (const double progress : {-1.0, 0.0, 0.5, 1.0})
    {
        // The height and the width are set to 0 in turn, because either one alone leaves no area.
        // Stripes and plain fill are both covered by the four progress values.
        EXPECT_TRUE(isTransparent(paint(progress, 100, 0))) << progress;
        EXPECT_TRUE(isTransparent(paint(progress, 0, 20))) << progress;
    }
}

TEST_F(DarkThemeTest, ScrollBarThumbIsAtLeastTwoPixelsLong)
{
    juce::ScrollBar bar(true);
    const struct
    {
        bool vertical;
        // The drawn length is 8 less than the given size but at least 2: 30 gives 22, while 9
        // would give 1 and is raised to 2. The start moves in by 4, from 40 to 44.
        int thumbSize, expectedLength;
    } rows[] = {{true, 1, 2}, {true, 9, 2}, {true, 30, 22}, {false, 1, 2}, {false, 30, 22}};
    for (const auto& row : rows)
    {
        // The same bar turned round: the sides are swapped, and so is the expected rectangle. One
        // table therefore covers both directions.
        const int w = row.vertical ? 20 : 100;
        const int h = row.vertical ? 100 : 20;
        const auto image =
            draw(w, h,
                 [&](juce::Graphics& g)
                 { theme.drawScrollbar(g, bar, 0, 0, w, h, row.vertical, 40, row.thumbSize, false, false); });
        // Only pixels with the exact thumb colour count, so blended edge pixels are left out of
        // the bounds.
        const auto thumb = boundsOf(image, [](juce::Colour c) { return c.getARGB() == 0xffc3c6ccu; });
        EXPECT_EQ(thumb, row.vertical ? juce::Rectangle<int>(4, 44, 11, row.expectedLength)
                                      : juce::Rectangle<int>(44, 4, row.expectedLength, 11))
            << row.thumbSize;
        EXPECT_TRUE(colourNear(image.getPixelAt(0, 0), 0x26ffffff, 1));
    }
}

// The arrow is the icon font's caret for the direction at 0.76 of the height, black and
// centred: the theme's button equals its face with that glyph drawn over it.
TEST_F(DarkThemeTest, ScrollBarButtonsShowIconFontCarets)
{
    juce::ScrollBar bar(true);
    // Indexed by JUCE's button direction: 0 is up, 1 right, 2 down and 3 left. The order of the
    // entries must stay in step with that.
    const juce::juce_wchar carets[] = {0xf0d8, 0xf0da, 0xf0d7, 0xf0d9};
    const int size = 20;
    for (int direction = 0; direction < 4; ++direction)
    {
        const auto paintButton = [&](juce::Graphics& g)
        { theme.drawScrollbarButton(g, bar, size, size, direction, true, false, false); };
        const auto image = draw(size, size, paintButton);

        const auto textColour = theme.findColour(BaseTheme::controlTextColourId);
        // With a transparent text colour paintButton leaves just the face, and the caret can be
        // drawn over it by hand. The image under test was painted before this change.
        theme.setColour(BaseTheme::controlTextColourId, juce::Colours::transparentBlack);
        const auto expected = draw(size, size,
                                   [&](juce::Graphics& g)
                                   {
                                       paintButton(g);
                                       g.setColour(juce::Colours::black);
                                       g.setFont(makeIconFont(0.76f * size));
                                       g.drawText(juce::String::charToString(carets[direction]), 0, 0, size, size,
                                                  juce::Justification::centred, false);
                                   });
        // Put back before the next direction, whose button would otherwise be painted without its
        // arrow.
        theme.setColour(BaseTheme::controlTextColourId, textColour);

        EXPECT_TRUE(sameImages(image, expected, 2)) << "direction " << direction;
        // Two pictures without an arrow would also match, so the button must contain some fully
        // black pixels.
        const auto glyph = boundsOf(image, [](juce::Colour c) { return c.getARGB() == 0xff000000u; });
        EXPECT_FALSE(glyph.isEmpty()) << "direction " << direction;
    }
}

TEST_F(DarkThemeTest, NarrowToggleDrawsOnlyItsTickBox)
{
    // Font height 14, tick 16.8: the text would start at 23 and be width - 25 wide.
    const struct
    {
        int width;
        bool textDrawn;
    } rows[] = {{20, false}, {25, false}, {120, true}};
    // Widths of 20 and 25 leave -5 and 0 pixels for the text, so nothing may be drawn. At 120
    // there are 95 left.
    for (const auto& row : rows)
    {
        // The two buttons differ in nothing but their text, so a difference between their images
        // means that text was drawn.
        juce::ToggleButton withText("Loop playback");
        juce::ToggleButton withoutText("");
        withText.setSize(row.width, 24);
        withoutText.setSize(row.width, 24);
        const auto image = render(withText);
        EXPECT_EQ(!sameImages(image, render(withoutText)), row.textDrawn) << row.width;
        // The tick box is there either way.
        EXPECT_TRUE(colourNear(image.getPixelAt(10, 12), 0x33000000, 2)) << row.width;
    }
}

TEST_F(DarkThemeTest, ComboBoxOutlineIsTwoAccentPixelsOnlyWithFocus)
{
    juce::ComboBox box("box");
    // The host takes its size from these bounds, so they are set before it is made.
    box.setBounds(0, 0, 120, 24);
    // Red does not occur in the theme's accent, so the ordinary outline and the focus outline
    // cannot be mistaken for each other.
    box.setColour(juce::ComboBox::outlineColourId, juce::Colours::red);
    DesktopHost host(box);

    const auto unfocused = render(box);
    EXPECT_EQ(unfocused.getPixelAt(0, 12), juce::Colours::red);
    EXPECT_NE(unfocused.getPixelAt(1, 12), juce::Colours::red);

    ASSERT_TRUE(DesktopHost::focus(box));
    const auto focused = render(box);
    EXPECT_EQ(focused.getPixelAt(0, 12).getARGB(), accent);
    EXPECT_EQ(focused.getPixelAt(1, 12).getARGB(), accent);
    EXPECT_NE(focused.getPixelAt(2, 12).getARGB(), accent);

    // Disabling the box that had the focus must bring back the ordinary outline, one pixel wide.
    box.setEnabled(false);
    const auto disabled = render(box);
    EXPECT_EQ(disabled.getPixelAt(0, 12), juce::Colours::red);
    EXPECT_NE(disabled.getPixelAt(1, 12), juce::Colours::red);
}

class RotarySliderTest : public DarkThemeTest
{
protected:
    RotarySliderTest()
    {
        // The range is set before the value. With 0.5 in the middle of it, the pointer stands
        // straight up, where the test looks for it.
        slider.setRange(0.0, 1.0);
        slider.setValue(0.5);
        slider.setSize(100, 100);
    }

    // A point in the middle of the ring (radius 48, inner 38.4) at an angle clockwise
    // from straight up.
    static juce::Point<int> onRing(float angle)
    {
        // Halfway between the two radii, (48 + 38.4) / 2 = 43.2. Image y grows downwards, so the
        // cosine is subtracted: angle 0 gives the point (50, 6) and a quarter turn gives (93, 50).
        const float r = 43.2f;
        return {static_cast<int>(50.0f + r * std::sin(angle)), static_cast<int>(50.0f - r * std::cos(angle))};
    }

    // Has no text box, so the dial gets the full 100 x 100 area that onRing counts on.
    juce::Slider slider{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
};

TEST_F(RotarySliderTest, DisabledShowsAGreyArcAShadedKnobAndNoPointer)
{
    const float pi = juce::MathConstants<float>::pi;
    const auto enabled = render(slider);
    slider.setEnabled(false);
    const auto disabled = render(slider);

    // The value runs from 1.2 pi to 2 pi (straight up); the rest of the ring to 2.8 pi.
    const auto value = onRing(1.6f * pi);
    // The angle 1.6 pi is the middle of the value's arc and 2.4 pi, used below, the middle of the
    // rest. Both points keep clear of the arc ends and their smoothed edges.
    EXPECT_TRUE(colourNear(enabled.getPixelAt(value.x, value.y), 0xb3eeac18, 2));
    EXPECT_TRUE(colourNear(disabled.getPixelAt(value.x, value.y), 0x80808080, 2));
    const auto rest = onRing(2.4f * pi);
    EXPECT_TRUE(colourNear(disabled.getPixelAt(rest.x, rest.y), 0x20000000, 2));

    // Knob: lighter at its top than at its bottom.
    EXPECT_GT(disabled.getPixelAt(50, 30).getBrightness(), disabled.getPixelAt(50, 70).getBrightness() + 0.05f);

    // Pointer: black, at the top of the knob for the value 0.5; absent when disabled.
    const juce::Rectangle<int> pointerArea(40, 10, 20, 40);
    // The enabled knob must have an opaque black spot in this area. For the disabled one the whole
    // image is searched, so a pointer in any other place would be found too.
    EXPECT_EQ(mostOpaquePixel(enabled, pointerArea).getAlpha(), 255);
    const auto isBlack = [](juce::Colour c) { return c.getAlpha() == 255 && c.getBrightness() < 0.1f; };
    EXPECT_FALSE(boundsOf(enabled.getClippedImage(pointerArea), isBlack).isEmpty());
    EXPECT_TRUE(boundsOf(disabled, isBlack).isEmpty());
}

// In 5 pixels or less the ring's radius is 0 or negative: rings were drawn inside out.
TEST_F(RotarySliderTest, AreaWithoutRoomForTheRingDrawsNothing)
{
    const float pi = juce::MathConstants<float>::pi;
    const struct
    {
        // The smaller side decides: 4 x 100 and 100 x 2 stay empty although the other side has
        // plenty of room. The row of 6 x 6 shows that the limit lies directly above 5.
        int width, height;
        bool drawn;
    } rows[] = {{5, 5, false}, {4, 100, false}, {100, 2, false}, {6, 6, true}};
    for (const auto& row : rows)
    {
        const auto image =
            draw(row.width, row.height,
                 [&](juce::Graphics& g)
                 { theme.drawRotarySlider(g, 0, 0, row.width, row.height, 0.5f, 1.2f * pi, 2.8f * pi, slider); });
        EXPECT_EQ(!isTransparent(image), row.drawn) << row.width << " x " << row.height;
    }
}

TEST_F(DarkThemeTest, GroupTitleSitsCentredInTheTopLeftTabWhateverTheJustification)
{
    juce::GroupComponent group("group", "Output");
    group.setSize(200, 100);
    // Taken with the group's initial text position. The images for the other positions must equal
    // this one exactly.
    const auto reference = render(group);

    // The tab is the title's width in bold 14 plus 24 wide and 26 high.
    const auto font = juce::Font(getRobotoBoldTypeface()).withHeight(14.0f);
    const float tabWidth = font.getStringWidthFloat("Output") + 24.0f;
    // The tab and the body are painted at alpha 0x10, so a limit of 0x80 leaves the letters alone
    // in the bounds.
    const auto text = boundsOf(reference, [](juce::Colour c) { return c.getAlpha() > 0x80; });
    ASSERT_FALSE(text.isEmpty());
    EXPECT_NEAR(text.toFloat().getCentreX(), tabWidth / 2.0f, 1.5f);
    EXPECT_NEAR(text.toFloat().getCentreY(), 13.0f, 3.0f);
    // The faint panel: tab and body.
    EXPECT_TRUE(colourNear(reference.getPixelAt(3, 20), 0x10ffffff, 1));
    EXPECT_TRUE(colourNear(reference.getPixelAt(150, 60), 0x10ffffff, 1));
    // To the right of the tab and above the body nothing is painted, so the panel is not a plain
    // rectangle.
    EXPECT_EQ(reference.getPixelAt(150, 5).getAlpha(), 0);

    for (const auto justification : {juce::Justification::centredTop, juce::Justification::right,
                                     juce::Justification::centred, juce::Justification::bottomRight})
    {
        group.setTextLabelPosition(justification);
        EXPECT_TRUE(sameImages(render(group), reference)) << justification;
    }
}

TEST_F(DarkThemeTest, TableHeaderColumnStates)
{
    juce::TableHeaderComponent header;
    header.addColumn("Title", 1, 100);
    const int sorted = juce::TableHeaderComponent::sortedForwards;
    const struct
    {
        bool over, down;
        juce::uint32 fill;
    } rows[] = {{false, false, 0x00000000}, {true, false, panel}, {false, true, accent}, {true, true, accent}};
    for (const auto& row : rows)
    {
        const auto image =
            draw(100, 24,
                 [&](juce::Graphics& g)
                 { theme.drawTableHeaderColumn(g, header, "Title", 1, 100, 24, row.over, row.down, sorted); });
        // The corner pixel lies clear of the name and shows the column's fill. With the mouse over
        // and the button down together, the pressed colour wins.
        EXPECT_EQ(image.getPixelAt(1, 1).getARGB(), row.fill) << row.over << row.down;
        // The name: black while pressed, white otherwise.
        const juce::Rectangle<int> nameArea(4, 0, 40, 24);
        // The way to find the text depends on what is behind it. Black on the accent is the
        // darkest opaque pixel and white on the panel the brightest. With no fill the ground is
        // transparent, so the most opaque pixel is text. The name area ends at x = 44, well before
        // the sort arrow.
        if (row.down)
            EXPECT_TRUE(colourNear(extremePixel(image, nameArea, false), 0xff000000, 0x10));
        else if (row.over)
            EXPECT_TRUE(colourNear(extremePixel(image, nameArea, true), 0xffffffff, 0));
        else
            EXPECT_TRUE(colourNear(mostOpaquePixel(image, nameArea), 0xffffffff, 0));
    }

    // The sort arrow: a triangle 0.8 as high as wide, fitted into the rightmost h / 2 of
    // the text area reduced by 2 (8 x 20 here), pointing up when sorted forwards.
    for (const int flag : {juce::TableHeaderComponent::sortedForwards, juce::TableHeaderComponent::sortedBackwards})
    {
        // An empty name leaves the arrow as the only paint in the image, so every pixel with some
        // alpha belongs to it.
        const auto image = draw(100, 24,
                                [&](juce::Graphics& g)
                                { theme.drawTableHeaderColumn(g, header, "", 1, 100, 24, false, false, flag); });
        const auto arrow = boundsOf(image, [](juce::Colour c) { return c.getAlpha() != 0; });
        EXPECT_TRUE(juce::Rectangle<int>(86, 2, 8, 20).contains(arrow)) << arrow.toString();
        EXPECT_EQ(arrow.getWidth(), 8);
        // A width of 8 gives 8 * 0.8 = 6.4 rows, which touch 7 pixel rows or one more or less,
        // depending on where the triangle starts.
        EXPECT_NEAR(arrow.getHeight(), 7, 1);
        EXPECT_TRUE(colourNear(mostOpaquePixel(image, arrow), 0x99000000, 1));
        // Adds up the alpha of one row as a measure of how wide the triangle is there. The row at
        // the tip has the smaller sum, so comparing the first and last row tells which way it
        // points.
        const auto rowWeight = [&](int y)
        {
            int sum = 0;
            for (int x = arrow.getX(); x < arrow.getRight(); ++x)
                sum += image.getPixelAt(x, y).getAlpha();
            return sum;
        };
        const bool apexUp = rowWeight(arrow.getY()) < rowWeight(arrow.getBottom() - 1);
        EXPECT_EQ(apexUp, flag == juce::TableHeaderComponent::sortedForwards);
    }
}

TEST_F(DarkThemeTest, TableHeaderBackgroundHasSeparatorsAndABottomLine)
{
    juce::TableHeaderComponent header;
    // The columns end at x = 60 and x = 160, and the separators are the last pixel column of each,
    // 59 and 159. They reach down to row 22, as row 23 is the bottom line.
    header.addColumn("Track", 1, 60);
    header.addColumn("Title", 2, 100);
    header.setSize(200, 24);
    const auto image = draw(200, 24, [&](juce::Graphics& g) { theme.drawTableHeaderBackground(g, header); });
    EXPECT_EQ(image.getPixelAt(30, 10).getARGB(), panel);
    EXPECT_TRUE(colourNear(image.getPixelAt(30, 23), 0x7f000000, 1));
    for (const int x : {59, 159})
        for (const int y : {0, 12, 22})
            EXPECT_EQ(image.getPixelAt(x, y).getARGB(), 0xff393c46u) << x << ", " << y;
}

TEST_F(DarkThemeTest, WindowTitleWiderThanItsSpaceEndsThereWithAnEllipsis)
{
    const juce::String name = "Restoration - a long recording of side A.wav";
    // The last argument keeps the window off the desktop, so it cannot become the active one and
    // its title is drawn in the fainter colour.
    juce::DocumentWindow window(name, juce::Colour(0xff202020), 0, false);
    const int tx = 50;
    const int tw = 100;
    const auto image =
        draw(300, 26,
             [&](juce::Graphics& g) { theme.drawDocumentWindowTitleBar(window, g, 300, 26, tx, tw, nullptr, false); });
    // Not the active window: the text is white at alpha 0x99.
    const auto expected = draw(300, 26,
                               [&](juce::Graphics& g)
                               {
                                   g.fillAll(juce::Colour(0xff202020));
                                   g.setColour(juce::Colour(0x99ffffff));
                                   g.setFont(juce::Font(getRobotoRegularTypeface()).withHeight(0.6f * 26.0f));
                                   g.drawText(name, tx, 0, tw, 26, juce::Justification::centredLeft, true);
                               });
    EXPECT_TRUE(sameImages(image, expected, 2));
    // The background's red is 0x20, so a limit of 0x40 picks out the text alone.
    const auto text = boundsOf(image, [](juce::Colour c) { return c.getRed() > 0x40; });
    EXPECT_GE(text.getX(), tx);
    EXPECT_LE(text.getRight(), tx + tw);
    // The text must also come within 6 pixels of the end of its space. A title cut off much too
    // early would satisfy the two checks above.
    EXPECT_GE(text.getRight(), tx + tw - 6);
}

TEST_F(DarkThemeTest, ButtonOutlineInsetFollowsState)
{
    // The face is inset by half the outline thickness: the pixel at the left edge is
    // covered by 1 - t / 2, or 0.9 where the button is connected.
    const struct
    {
        bool enabled, over, down, connectedLeft;
        float coverage;
    } rows[] = {{false, false, false, false, 0.8f}, {true, false, false, false, 0.65f},
                {true, true, false, false, 0.4f},   {true, false, true, false, 0.4f},
                {false, true, true, false, 0.8f},   {true, false, false, true, 0.9f}};
    // Solved for t, the coverages mean an outline of 0.4 when disabled, 0.7 at rest and 1.2 under
    // the mouse or pressed. The fifth row shows that a disabled button ignores both mouse and
    // press.
    for (const auto& row : rows)
    {
        juce::TextButton button;
        button.setSize(60, 24);
        button.setEnabled(row.enabled);
        button.setConnectedEdges(row.connectedLeft ? juce::Button::ConnectedOnLeft : 0);
        const auto image = draw(60, 24,
                                [&](juce::Graphics& g) {
                                    theme.drawButtonBackground(g, button, juce::Colour(0xff808080), row.over, row.down);
                                });
        // At rest 0.65 * 255 is about 166, and the tolerance of 8 still keeps it apart from 0.8,
        // which is 204, and from 0.4, which is 102.
        EXPECT_NEAR(image.getPixelAt(0, 12).getAlpha(), row.coverage * 255.0f, 8.0f)
            << row.enabled << row.over << row.down << row.connectedLeft;
        EXPECT_EQ(image.getPixelAt(30, 12).getAlpha(), 255);
    }
}

TEST_F(DarkThemeTest, FocusedButtonGetsAnAccentRing)
{
    juce::TextButton button;
    button.setBounds(0, 0, 60, 24);
    // Grey: focus does not change its saturation, so only the ring differs.
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff808080));
    DesktopHost host(button);
    const auto unfocused = render(button);
    ASSERT_TRUE(DesktopHost::focus(button));
    const auto focused = render(button);

    // These points lie one pixel inside the left, top and right edges, where the ring covers the
    // face.
    for (const auto& edge : {juce::Point<int>(1, 12), juce::Point<int>(30, 1), juce::Point<int>(58, 12)})
    {
        // The ring is half-transparent, so the expected colour is worked out from the same pixel
        // of the unfocused button and not given as a fixed value.
        const auto expected = unfocused.getPixelAt(edge.x, edge.y).overlaidWith(juce::Colour(0xa0eeac18));
        EXPECT_TRUE(colourNear(focused.getPixelAt(edge.x, edge.y), expected.getARGB(), 3)) << edge.toString();
    }
    EXPECT_EQ(focused.getPixelAt(30, 12), unfocused.getPixelAt(30, 12));
}

TEST_F(DarkThemeTest, MenuBarItemStates)
{
    juce::MenuBarComponent bar;
    const struct
    {
        bool enabled, over, open;
        juce::uint32 fill, text;
    } rows[] = {{true, false, false, 0x00000000, 0xffffffff},
                {true, true, false, accent, 0xffffffff},
                {true, false, true, accent, 0xffffffff},
                // Disabled: half-transparent text and no highlight.
                {false, true, false, 0x00000000, 0x80ffffff}};
    for (const auto& row : rows)
    {
        // The enabled state is read from the bar and is not an argument of drawMenuBarItem, so it
        // is set before painting.
        bar.setEnabled(row.enabled);
        const auto image = draw(60, 24,
                                [&](juce::Graphics& g)
                                { theme.drawMenuBarItem(g, 60, 24, 1, "Edit", row.over, row.open, true, bar); });
        const auto where = juce::String(int(row.enabled)) + juce::String(int(row.over)) + juce::String(int(row.open));
        EXPECT_EQ(image.getPixelAt(1, 1).getARGB(), row.fill) << where;
        // Looks for nearly white pixels. The accent fill has a blue of 0x18 and drops out, whereas
        // half-transparent white still counts, as the colour is read apart from its alpha.
        const auto text = boundsOf(image, [](juce::Colour c) { return c.getRed() > 0xf0 && c.getBlue() > 0xf0; });
        EXPECT_NEAR(text.toFloat().getCentreX(), 30.0f, 2.0f) << where;
        // On a filled item the most opaque pixel could be the fill itself, so the exact text
        // colour is checked just where the ground is transparent.
        if (row.fill == 0)
        {
            EXPECT_TRUE(colourNear(mostOpaquePixel(image, image.getBounds()), row.text, 2)) << where;
        }
    }
}

TEST_F(DarkThemeTest, ToolbarShadesFromItsStartToItsEnd)
{
    juce::Toolbar toolbar;
    // The control colour with its brightness times 1.1 and 0.9: every channel scaled.
    for (const bool vertical : {false, true})
    {
        toolbar.setVertical(vertical);
        const auto image = draw(100, 30, [&](juce::Graphics& g) { theme.paintToolbarBackground(g, 100, 30, toolbar); });
        EXPECT_TRUE(colourNear(image.getPixelAt(0, 0), 0xffd6d9e0, 2)) << vertical;
        // A horizontal toolbar shades from top to bottom and a vertical one from left to right, so
        // the end pixel changes place. The pixel across must still have the start colour: red 0xc3
        // = 195 gives 0xd6 at the start and 0xaf at the end.
        const auto end = vertical ? image.getPixelAt(99, 0) : image.getPixelAt(0, 29);
        EXPECT_TRUE(colourNear(end, 0xffafb2b7, 2)) << vertical;
        const auto across = vertical ? image.getPixelAt(0, 29) : image.getPixelAt(99, 0);
        EXPECT_TRUE(colourNear(across, 0xffd6d9e0, 2)) << vertical;
    }
}

TEST_F(DarkThemeTest, DocumentWindowButtonsAreIconButtons)
{
    const struct
    {
        int type;
        const char* name;
        juce::juce_wchar glyph;
    } rows[] = {{juce::DocumentWindow::closeButton, "close", 0xf00d},
                {juce::DocumentWindow::minimiseButton, "minimize", 0xf068},
                {juce::DocumentWindow::maximiseButton, "maximize", 0xf096}};
    for (const auto& row : rows)
    {
        // The theme returns a new button that the caller has to delete, which the unique_ptr takes
        // care of.
        std::unique_ptr<juce::Button> button(theme.createDocumentWindowButton(row.type));
        auto* icon = dynamic_cast<IconButton*>(button.get());
        ASSERT_NE(icon, nullptr) << row.name;
        EXPECT_EQ(icon->getName(), row.name);
        EXPECT_TRUE(icon->getTooltip().isEmpty());
        EXPECT_EQ(icon->getFlags(), IconButton::NoBackground);
        EXPECT_EQ(icon->findColour(juce::TextButton::textColourOffId).getARGB(), 0xffc3c6ccu);
        EXPECT_EQ(icon->findColour(juce::TextButton::textColourOnId).getARGB(), accent);

        // Built by hand with the expected glyph and colours. The two images must match exactly,
        // which checks the glyph without reading the label.
        IconButton reference("reference", "");
        reference.setLabelText(juce::String::charToString(row.glyph));
        reference.setFlags(IconButton::NoBackground);
        reference.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffc3c6cc));
        icon->setSize(24, 24);
        reference.setSize(24, 24);
        const auto image = render(*icon);
        // Two blank images would match as well, so the icon must have at least one opaque pixel.
        EXPECT_EQ(mostOpaquePixel(image, image.getBounds()).getAlpha(), 255) << row.name;
        EXPECT_TRUE(sameImages(image, render(reference))) << row.name;
    }
    // JUCE's button types are the single bits 1, 2 and 4. No bit, a combination such as 3 or 5,
    // and higher bits must give null and not some default button.
    for (const int type : {0, 3, 5, 8, 16})
    {
        const std::unique_ptr<juce::Button> button(theme.createDocumentWindowButton(type));
        EXPECT_EQ(button.get(), nullptr) << type;
    }
}
} // namespace
} // namespace kelm::ui::darkthemetest
