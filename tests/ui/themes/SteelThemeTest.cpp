/*
 * Paints the theme's drawing operations into off-screen images and compares chosen pixels with
 * fixed colours, or with a second image built from simpler calls. The draw helper supplies those
 * images and colourNear judges single pixels, while colours, fonts and sizes are asked of the
 * theme directly. Two tests need a real window: the hover test, which moves the mouse pointer, and
 * the gallery screenshot, which needs keyboard focus. Both pump messages until the state has
 * arrived before they draw or compare. In each test the theme is declared first, so it outlives
 * the components that use it.
 */
#include "ui/themes/SteelTheme.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/themes/ThemeGallery.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelm::ui::steelthemetest
{
namespace
{
juce::Image draw(int width, int height, const std::function<void(juce::Graphics&)>& paint)
{
    // The last argument clears the image to transparent, so a pixel that paint never touches keeps
    // alpha 0. The slider track test finds the track that way, and the arc tests read the theme's
    // own alpha values.
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    paint(g);
    return image;
}

::testing::AssertionResult colourNear(juce::Colour got, juce::uint32 expected, int tolerance)
{
    const juce::Colour want(expected);
    // The distance is the largest difference in a single channel, not a sum. Against 0xff102030, a
    // pixel of 0xff122130 differs by 2, 1 and 0, so its distance is 2 and a tolerance of 2 accepts
    // it.
    const int distance =
        juce::jmax(std::abs(got.getAlpha() - want.getAlpha()), std::abs(got.getRed() - want.getRed()),
                   std::abs(got.getGreen() - want.getGreen()), std::abs(got.getBlue() - want.getBlue()));
    if (distance <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.toDisplayString(true) << ", want "
                                         << want.toDisplayString(true);
}

struct ColourRow
{
    // A plain int lets bare ids and the enumerators of different JUCE classes share one table.
    int id;
    juce::uint32 argb;
};

TEST(SteelTheme, ColourTableSetsEveryRowAndLeavesTheRestToJuce)
{
    SteelTheme theme;
    const ColourRow rows[] = {
        {0x2001000, 0xffc3c6cc},
        {0x2001001, 0xff000000},
        {0x2001002, 0xffeeac18},
        {0x2001003, 0xffffffff},
        {0x2001004, 0xff16161c},
        {0x2001005, 0xffffde6f},
        {0x2001006, 0xffcd5c5c},
        {0x2001007, 0xff40d040},
        {juce::Label::textColourId, 0xff000000},
        {juce::Slider::thumbColourId, 0xffd2691e},
        {juce::Slider::rotarySliderFillColourId, 0xffd2691e},
        {juce::Slider::textBoxHighlightColourId, 0xffffab64},
        {juce::Slider::textBoxBackgroundColourId, 0x60ffffff},
        {juce::Slider::textBoxOutlineColourId, 0x20000000},
        {juce::TextEditor::highlightColourId, 0xfff4a460},
        {juce::TextEditor::focusedOutlineColourId, 0xffffab64},
        {juce::TextButton::buttonColourId, 0xffffffff},
        {juce::TextButton::buttonOnColourId, 0xffffda73},
        {juce::ComboBox::buttonColourId, 0xffd2691e},
        {juce::ComboBox::backgroundColourId, 0xffffffff},
        {juce::ToggleButton::textColourId, 0xff000000},
        {juce::PopupMenu::highlightedBackgroundColourId, 0xffd2691e},
        {0x2001100, 0xff000000},
        {0x2001101, 0xff000000},
        {0x2001300, 0xffffffff},
        {0x2001301, 0xff828282},
        {0x2001302, 0x26000000},
        {0x2001303, 0xffffffff},
        {0x2001400, 0xff000000},
        {0x2001401, 0x00000000},
    };
    for (const auto& row : rows)
    {
        // The expectations below do not stop the loop, so the trace tells which id a failure
        // belongs to.
        SCOPED_TRACE(juce::String::toHexString(row.id).toStdString());
        // This check is needed beside the next one: JUCE's findColour answers black for an id that
        // was never set, and several rows expect exactly 0xff000000.
        EXPECT_TRUE(theme.isColourSpecified(row.id));
        EXPECT_EQ(theme.findColour(row.id).getARGB(), row.argb);
    }

    // Ids that the theme leaves alone must give the same colours as an untouched LookAndFeel_V3,
    // so setting one of these four in the theme fails here.
    juce::LookAndFeel_V3 plain;
    for (const int id :
         {static_cast<int>(juce::ScrollBar::thumbColourId), static_cast<int>(juce::TextEditor::backgroundColourId),
          static_cast<int>(juce::ListBox::backgroundColourId), static_cast<int>(juce::PopupMenu::backgroundColourId)})
        EXPECT_EQ(theme.findColour(id), plain.findColour(id)) << juce::String::toHexString(id);
}

TEST(SteelTheme, OwnOperations)
{
    SteelTheme theme;
    EXPECT_EQ(theme.getShadowColour().getARGB(), 0x00000000u);
    EXPECT_FLOAT_EQ(theme.getLineThickness(), 1.0f);
    juce::Colour line;
    juce::Colour fill;
    // The line colour is the given colour with its alpha of 0x80 kept, and the fill is fully
    // transparent.
    theme.getDerivedColours(juce::Colour(0x80123456), line, fill);
    EXPECT_EQ(line.getARGB(), 0x80123456u);
    EXPECT_EQ(fill.getARGB(), 0x00000000u);
    // Text is measured in the same bold font of height 24 as headerFont. The header test relies on
    // this when it compares the drawn title's width with getTextWidth.
    EXPECT_FLOAT_EQ(theme.getTextWidth("Declicker"),
                    SteelTheme::makeFont(24.0f, true).getStringWidthFloat("Declicker"));
    EXPECT_TRUE(theme.headerFont.isBold());
    EXPECT_FLOAT_EQ(theme.headerFont.getHeight(), 24.0f);
    // Validity is asserted before the bounds are read, and likewise the artwork pointer below
    // before it is dereferenced.
    ASSERT_TRUE(theme.backgroundTexture.isValid());
    EXPECT_EQ(theme.backgroundTexture.getBounds(), juce::Rectangle<int>(350, 350));
    ASSERT_NE(theme.headerArtwork, nullptr);
    EXPECT_EQ(theme.headerArtwork->getDrawableBounds().toNearestInt(), juce::Rectangle<int>(400, 60));
}

TEST(SteelTheme, SegoeUiAndTheDefaultFaceComeFromTheEmbeddedFaces)
{
    SteelTheme theme;
    const auto regular = theme.getTypefaceForFont(juce::Font("Segoe UI", 20.0f, juce::Font::plain));
    const auto bold = theme.getTypefaceForFont(juce::Font("Segoe UI", 20.0f, juce::Font::bold));
    const auto sans = theme.getTypefaceForFont(juce::Font(20.0f));
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(regular->getName(), "Roboto");
    EXPECT_EQ(bold->getStyle(), "Bold");
    EXPECT_EQ(regular->getStyle(), "Regular");
    // A font made without a name must lead to the very same typeface object as plain Segoe UI, not
    // just to one of the same name.
    EXPECT_EQ(sans.get(), regular.get());
}

TEST(SteelTheme, BackgroundTilesTheTextureFromTheOrigin)
{
    SteelTheme theme;
    // At 760 by 400 the picture holds two full tiles of 350 across, part of a third, and 50 rows
    // of a second tile row.
    const auto image = draw(760, 400, [&](juce::Graphics& g) { theme.fillBackground(g, 760, 400); });
    // The texture is brought to the same pixel format as the drawn image so that their pixels can
    // be compared exactly.
    const auto texture = theme.backgroundTexture.convertedToFormat(juce::Image::ARGB);
    // The points include column 349 and row 349, the last of the first tile. The largest x, 349,
    // leads to 699 in the next tile, still inside the width of 760.
    for (const auto& [x, y] : {std::pair{0, 0}, {17, 3}, {200, 349}, {349, 120}, {60, 40}})
    {
        EXPECT_EQ(image.getPixelAt(x, y), image.getPixelAt(x + 350, y)) << x << ", " << y;
        EXPECT_EQ(image.getPixelAt(x, y), texture.getPixelAt(x, y)) << x << ", " << y;
        // The row 350 further down exists only for y below 50, as the image is 400 high. So (0,
        // 0), (17, 3) and (60, 40) are compared downwards, while (200, 349) and (349, 120) are
        // not.
        if (y < 50)
        {
            EXPECT_EQ(image.getPixelAt(x, y), image.getPixelAt(x, y + 350)) << x << ", " << y;
        }
    }
}

// Bounds of the pixels darker than the given brightness.
juce::Rectangle<int> darkArea(const juce::Image& image, float brightness)
{
    // The area stays empty if no pixel is dark enough. Dark pixels at (3, 5) and (7, 6) give x 3,
    // y 5, width 5 and height 2. Brightness takes no account of alpha, so an unpainted pixel
    // counts as dark and the image should be fully covered.
    juce::Rectangle<int> area;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getBrightness() < brightness)
                area =
                    area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : area.getUnion(juce::Rectangle<int>(x, y, 1, 1));
    return area;
}

TEST(SteelTheme, HeaderIsWhiteWithStretchedArtworkAndABoldTitle)
{
    SteelTheme theme;
    const auto image = draw(600, 48, [&](juce::Graphics& g) { theme.drawHeader(g, 600, 48, "Declicker"); });
    // These points lie left of the artwork's edge at x = 120, or below its foot at y = 40, where
    // the header must be pure white.
    for (const auto& [x, y] : {std::pair{2, 2}, {110, 40}, {60, 20}, {599, 47}, {300, 45}})
        EXPECT_TRUE(colourNear(image.getPixelAt(x, y), 0xffffffff, 0)) << x << ", " << y;

    // Where both wave bands cover the artwork's foot: pale green at 80 % over white.
    const auto expectedArtwork = [&](float sx, float sy)
    {
        // Draws the artwork alone on white, without the title. The rectangle runs from x 120 to
        // 602 and from y 8 to 40, and stretchToFit ignores proportions, so the 400 by 60 artwork
        // is widened by 1.205 and flattened to about 0.53 of its height.
        juce::Image artwork = draw(600, 48,
                                   [&](juce::Graphics& g)
                                   {
                                       g.fillAll(juce::Colours::white);
                                       theme.headerArtwork->drawWithin(g, {120.0f, 8.0f, 482.0f, 32.0f},
                                                                       juce::RectanglePlacement::stretchToFit, 0.8f);
                                   });
        return artwork.getPixelAt(static_cast<int>(sx), static_cast<int>(sy));
    };
    const auto foot = image.getPixelAt(590, 38);
    EXPECT_TRUE(colourNear(foot, expectedArtwork(590, 38).getARGB(), 1));
    // The comparison above would also pass if the artwork drew nothing in both pictures. These two
    // checks demand a visible green tint: more green than red, and red clearly below white.
    EXPECT_GT(foot.getGreen(), foot.getRed());
    EXPECT_LT(foot.getRed(), 0xf8);
    // The stretched artwork starts at x = 120 and ends at x = 602 (cut off at 600).
    EXPECT_TRUE(colourNear(image.getPixelAt(119, 38), 0xffffffff, 0));
    EXPECT_FALSE(colourNear(image.getPixelAt(121, 38), 0xffffffff, 2));

    // The limit of 0.3 picks out the dark title and passes over the white ground and the pale
    // artwork. The area's left edge, top and width then show where the title was placed and in
    // what size.
    const auto title = darkArea(image, 0.3f);
    EXPECT_GE(title.getX(), 120);
    EXPECT_LE(title.getX(), 123);
    EXPECT_GE(title.getY(), 5);
    EXPECT_LE(title.getY(), 10);
    EXPECT_NEAR(title.getWidth(), theme.getTextWidth("Declicker"), 4.0f);
}

float brightnessAt(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getPerceivedBrightness();
}

TEST(SteelTheme, RaisedBoxesAreLitFromTheBottomRightAndSunkenOnesFromTheTopLeft)
{
    SteelTheme theme;
    for (const bool sunken : {false, true})
    {
        const auto image = draw(120, 40,
                                [&](juce::Graphics& g)
                                {
                                    theme.fillBackground(g, 120, 40);
                                    (sunken ? SteelTheme::drawSunkenBox : SteelTheme::drawRaisedBox)(
                                        g, 0.5f, 0.5f, 119.0f, 39.0f, 3.0f, juce::Colours::white, 1.0f);
                                });
        // The two probes mirror each other through the centre, 4 pixels in from opposite corners:
        // 119 - 4 = 115 and 39 - 4 = 35. The margin of 0.05 makes a flat, evenly lit face fail in
        // both cases.
        const float topLeft = brightnessAt(image, 4, 4);
        const float bottomRight = brightnessAt(image, 115, 35);
        if (sunken)
            EXPECT_GT(topLeft, bottomRight + 0.05f);
        else
            EXPECT_GT(bottomRight, topLeft + 0.05f);
    }
}

// Inside the outline's antialiased edge, which moves by rounding alone.
::testing::AssertionResult sameFaces(const juce::Image& a, const juce::Image& b)
{
    // Two pixels are skipped on every side, so a 100 by 30 button is compared from (2, 2) to (97,
    // 27). The loops use the size of a, so both images must be equally large. The first pixel more
    // than 4 off in some channel ends the search and is reported.
    for (int y = 2; y < a.getHeight() - 2; ++y)
        for (int x = 2; x < a.getWidth() - 2; ++x)
            if (!colourNear(a.getPixelAt(x, y), b.getPixelAt(x, y).getARGB(), 4))
                return ::testing::AssertionFailure()
                       << "at " << x << ", " << y << ": " << a.getPixelAt(x, y).toDisplayString(true) << " against "
                       << b.getPixelAt(x, y).toDisplayString(true);
    return ::testing::AssertionSuccess();
}

// A button face is the raised box, or the sunken one while pressed, inset by half the outline, in the base colour
// of its state at full alpha when enabled and half when not.
TEST(SteelTheme, ButtonFacesFollowTheirState)
{
    SteelTheme theme;
    const juce::Colour colour(0xff3060c0);
    const struct
    {
        const char* name;
        bool enabled;
        bool over;
        bool down;
        // The outline width expected for the state, which also sets how far the box is inset.
        float thickness;
    } rows[] = {
        {"normal", true, false, false, 0.7f},
        {"under the mouse", true, true, false, 1.2f},
        {"pressed", true, false, true, 1.2f},
        {"disabled", false, false, false, 0.4f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        juce::TextButton button("OK");
        button.setSize(100, 30);
        button.setEnabled(row.enabled);
        // Hover and press are passed as arguments, so no pointer is needed; the button itself
        // supplies the enabled state and its size.
        const auto got = draw(
            100, 30, [&](juce::Graphics& g) { theme.drawButtonBackground(g, button, colour, row.over, row.down); });
        const auto face =
            createBaseColour(colour, false, row.over, row.down).withMultipliedAlpha(row.enabled ? 1.0f : 0.5f);
        // The inset of t / 2 keeps the whole stroke inside the image. With t = 1.2 the box starts
        // at 0.6 and is 98.8 wide, ending at 99.4, and the outer half of the stroke reaches
        // exactly 100.
        const float t = row.thickness;
        const auto expected = draw(100, 30,
                                   [&](juce::Graphics& g)
                                   {
                                       (row.down ? SteelTheme::drawSunkenBox : SteelTheme::drawRaisedBox)(
                                           g, t / 2.0f, t / 2.0f, 100.0f - t, 30.0f - t, 3.0f, face, t);
                                   });
        EXPECT_TRUE(sameFaces(got, expected));
    }
}

TEST(SteelTheme, VerticalSliderTrackReachesHalfTheThumbRadiusBeyondBothEnds)
{
    SteelTheme theme;
    juce::Slider slider(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    slider.setSize(40, 200);
    const float r = static_cast<float>(theme.getSliderThumbRadius(slider));
    const auto image = draw(40, 200,
                            [&](juce::Graphics& g) {
                                // The slider area covers y 20 to 180 of an image 200 high, which
                                // leaves 20 rows at both ends for the track to reach into.
                                theme.drawLinearSliderBackground(g, 0, 20, 40, 160, 100.0f, 0.0f, 0.0f,
                                                                 juce::Slider::LinearVertical, slider);
                            });
    // Column 20 is the middle of the 40 pixel width, and any alpha above 0 there belongs to the
    // track. The value -1 stands for no painted row yet. Were the thumb radius 8, the rows
    // expected would be 16 and 184.
    int first = -1;
    int last = -1;
    for (int y = 0; y < 200; ++y)
        if (image.getPixelAt(20, y).getAlpha() > 0)
        {
            if (first < 0)
                first = y;
            last = y;
        }
    EXPECT_EQ(first, static_cast<int>(20.0f - r / 2.0f));
    EXPECT_EQ(last, static_cast<int>(180.0f + r / 2.0f));
    // Only the track's width, centred.
    EXPECT_EQ(image.getPixelAt(static_cast<int>(20.0f - r / 2.0f) - 2, 100).getAlpha(), 0);
}

struct ArcRow
{
    const char* name;
    bool enabled;
    // The expected colour as it stands on a transparent image, alpha included. For the enabled
    // slider it is the fill colour 0xffd2691e at alpha 0.7, since 0.7 * 255 = 178.5 rounds to
    // 0xb3.
    juce::uint32 valueArc;
};

TEST(SteelTheme, RotaryArcShowsTheValueInTheFillColour)
{
    SteelTheme theme;
    // Hovered (alpha 1.0) is seen in the gallery screenshot; the probes cover the other states.
    const ArcRow rows[] = {{"enabled", true, 0xb3d2691e}, {"disabled", false, 0x80808080}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setSize(104, 104);
        slider.setEnabled(row.enabled);
        // The slider is given the theme so that colours looked up through it come from the theme's
        // table.
        slider.setLookAndFeel(&theme);
        // Value half way: the value arc covers the left side, the rest the right side.
        const auto image =
            draw(104, 104,
                 [&](juce::Graphics& g)
                 {
                     // JUCE measures these angles clockwise from the top. Half way is 1.2 pi + 0.5
                     // * 1.6 pi = 2 pi, the top again, so the value arc passes the left side at
                     // 1.5 pi and the remainder passes the right side at 2.5 pi.
                     theme.drawRotarySlider(g, 0, 0, 104, 104, 0.5f, juce::MathConstants<float>::pi * 1.2f,
                                            juce::MathConstants<float>::pi * 2.8f, slider);
                 });
        const int radius = 50;
        // The probes sit 43 pixels from the centre, which is 0.86 of the radius and so within the
        // ring that starts at 0.7. Further down, 50 * 7 / 10 - 1 puts the last probe 34 pixels
        // out, just inside that ring.
        EXPECT_TRUE(colourNear(image.getPixelAt(52 - 43, 52), row.valueArc, 2));
        EXPECT_TRUE(colourNear(image.getPixelAt(52 + 43, 52), 0x19000000, 2));
        // Inside 0.7 R lies the knob's rim, not the arc.
        EXPECT_FALSE(colourNear(image.getPixelAt(52 - radius * 7 / 10 + 1, 52), row.valueArc, 8));
        // The slider does not own the theme, so the link is undone before the slider goes out of
        // scope.
        slider.setLookAndFeel(nullptr);
    }
}

// The pointer really over the slider, on the virtual display: the value arc at full alpha.
TEST(SteelTheme, RotaryArcIsOpaqueUnderTheMouse)
{
    SteelTheme theme;
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&theme);
    slider.setBounds(40, 40, 104, 104);
    // isMouseOverOrDragging depends on real mouse events, and these reach the slider only through
    // a window of its own.
    slider.addToDesktop(0);
    slider.setVisible(true);
    // The pointer is moved again until the slider hears of it: a move made before the window was mapped, or
    // while the server was slow to map it, reaches no window.
    int nudge = 0;
    ASSERT_TRUE(test::pumpMessagesUntil(
        [&]
        {
            if (slider.isMouseOverOrDragging())
                return true;
            // The offset alternates between 0 and 1 pixel, so each attempt is a real movement;
            // setting the pointer where it already stands need not produce an event.
            juce::Desktop::setMousePosition(slider.getScreenBounds().getCentre().translated(nudge++ % 2, 0));
            return false;
        },
        20000));
    const auto image = draw(104, 104,
                            [&](juce::Graphics& g)
                            {
                                theme.drawRotarySlider(g, 0, 0, 104, 104, 0.5f, juce::MathConstants<float>::pi * 1.2f,
                                                       juce::MathConstants<float>::pi * 2.8f, slider);
                            });
    // Hovering changes the value arc alone: it goes from alpha 0xb3 to 0xff, while the remainder
    // keeps the colour it has in the test above.
    EXPECT_TRUE(colourNear(image.getPixelAt(52 - 43, 52), 0xffd2691e, 2));
    EXPECT_TRUE(colourNear(image.getPixelAt(52 + 43, 52), 0x19000000, 2));
    slider.removeFromDesktop();
    slider.setLookAndFeel(nullptr);
}

// The shared gallery, and below it the button states a still picture cannot reach by focus
// alone: pressed, under the mouse and toggled on.
class SteelGallery : public juce::Component
{
public:
    SteelGallery()
    {
        addAndMakeVisible(gallery);
        const char* texts[] = {"Raised", "Pressed", "Under the mouse", "Toggled on", "Disabled"};
        // The buttons start at x 16, 182, 348, 514 and 680, leaving a gap of 16 between them. At y
        // 716 they lie below the gallery, which is 700 high.
        int x = 16;
        for (const char* text : texts)
        {
            // The array owns the buttons, since addAndMakeVisible takes no ownership. The returned
            // raw pointer is used for setup only.
            auto* button = buttons.add(std::make_unique<juce::TextButton>(text));
            button->setBounds(x, 716, 150, 28);
            addAndMakeVisible(*button);
            x += 166;
        }
        // These indexes follow the order of texts, so a changed list must be matched here. Setting
        // the states directly needs no pointer.
        buttons[1]->setState(juce::Button::buttonDown);
        buttons[2]->setState(juce::Button::buttonOver);
        buttons[3]->setToggleState(true, juce::dontSendNotification);
        buttons[4]->setEnabled(false);
        setSize(1000, 760);
    }

    void paint(juce::Graphics& g) override
    {
        // The gallery paints over the upper 700 rows, so what stays visible of this background is
        // the strip around the buttons. Without a BaseTheme nothing is painted here.
        if (auto* theme = BaseTheme::find(*this))
            theme->fillBackground(g, getWidth(), getHeight());
    }

    test::ThemeGallery gallery;
    juce::OwnedArray<juce::TextButton> buttons;
};

TEST(SteelThemeScreenshot, GalleryOfStandardWidgets)
{
    SteelTheme theme;
    // Made before the gallery, so that the widgets are created and drawn under the theme.
    // Destruction runs in reverse: first the gallery, then this scope, then the theme.
    const test::ScopedDefaultLookAndFeel useTheme(theme);
    SteelGallery steel;
    steel.addToDesktop(0);
    steel.setVisible(true);
    steel.gallery.focusTarget().grabKeyboardFocus();
    // Focus arrives through the message loop, so the screenshot has to wait for it or the focus
    // outline could be absent.
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return steel.gallery.focusTarget().hasKeyboardFocus(false); }));

    test::ScreenshotTolerance tolerance;
    // The bounds are in the gallery's coordinates. They fit the whole picture because the gallery
    // is never moved from (0, 0) within it; moving it would mean shifting this area too.
    tolerance.ignoredAreas.push_back(steel.gallery.busyBarBounds());
    KELM_EXPECT_SCREENSHOT(steel, "steel-gallery", tolerance);
    steel.removeFromDesktop();
}
} // namespace
} // namespace kelm::ui::steelthemetest
