/*
 * Checks how a tile button paints itself by reading pixels from snapshots: a picture stretched
 * over the tile, a dark band with the caption at the bottom, an outline on hover, a smaller
 * picture when pressed and half opacity when disabled. Expected colours are blended in drawing
 * order by over() and compared by expectNear(), which allows for rounding. The caption is checked
 * through its brightest pixel, so the test does not depend on where the glyphs stand.
 */
#include "ui/wizard/TileButton.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::ui::tilebuttontest
{
namespace
{
constexpr int tileWidth = 600;
constexpr int tileHeight = 400;
// The band takes the lowest 36 rows, here 364 to 399.
constexpr int bandTop = tileHeight - 36;

// A plain 30 by 20 picture has the same 3:2 shape as the 600 by 400 tile and must be enlarged
// twenty times to reach the corners.
juce::Image solid(juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, 30, 20, false);
    image.clear(image.getBounds(), colour);
    return image;
}

// The colour of layers drawn over a transparent pixel, with each step's alpha.
juce::Colour over(std::initializer_list<juce::Colour> layers)
{
    // Over a fully transparent colour overlaidWith() returns the upper one unchanged, so the first
    // layer comes through as it is. Red under the band of alpha 0xcc keeps 51/255 of its strength,
    // about 50, and stays opaque.
    juce::Colour result(0x00000000);
    for (const auto layer : layers)
        result = result.overlaidWith(layer);
    return result;
}

void expectNear(juce::Colour got, juce::Colour want, const std::string& context)
{
    const auto text = context + ": got " + got.toDisplayString(true).toStdString() + ", want " +
                      want.toDisplayString(true).toStdString();
    EXPECT_NEAR(got.getAlpha(), want.getAlpha(), 3) << text;
    // A fully transparent pixel has no meaningful colour, so its alpha alone is compared.
    if (want.getAlpha() > 0)
    {
        EXPECT_NEAR(got.getRed(), want.getRed(), 3) << text;
        EXPECT_NEAR(got.getGreen(), want.getGreen(), 3) << text;
        EXPECT_NEAR(got.getBlue(), want.getBlue(), 3) << text;
    }
}

enum class State
{
    normal,
    disabled,
    parentDisabled,
    hovered,
    down
};

TEST(TileButtonTest, ImageBandOpacityPressAndHoverProbes)
{
    // The outline is white at alpha 127; over red it gives about (255, 127, 127).
    const juce::Colour red(0xffff0000), band(0xcc000000), outline(juce::Colours::white.withAlpha(juce::uint8(127)));
    const juce::Colour none(0x00000000);
    const struct
    {
        const char* name;
        bool image;
        State state;
        juce::Point<int> probe;
        juce::Colour expected;
    } rows[] = {
        {"no image: nothing above the band", false, State::normal, {300, 10}, none},
        {"no image: the band alone", false, State::normal, {5, bandTop + 2}, band},
        {"image stretched to the corner", true, State::normal, {2, 2}, red},
        {"band over the image", true, State::normal, {5, bandTop + 2}, over({red, band})},
        {"disabled at half opacity", true, State::disabled, {2, 2}, red.withAlpha(0.5f)},
        {"disabled band at half opacity",
         true,
         State::disabled,
         {5, bandTop + 2},
         over({red, band}).withMultipliedAlpha(0.5f)},
        {"disabled through the parent", true, State::parentDisabled, {2, 2}, red.withAlpha(0.5f)},
        // Scaled by 0.99 about the centre, the image starts 3 pixels in, inside the outline's 2.
        {"pressed shrinks the picture", true, State::down, {2, 200}, none},
        {"pressed keeps the centre", true, State::down, {300, 200}, red},
        {"hover outline over the image", true, State::hovered, {0, 10}, over({red, outline})},
        {"hover outline over the band", true, State::hovered, {1, bandTop + 2}, over({red, band, outline})},
        {"hover outline without image", false, State::hovered, {tileWidth - 1, 10}, outline},
        {"no outline inside", true, State::hovered, {2, 10}, red},
    };
    for (const auto& row : rows)
    {
        juce::Component parent;
        parent.setSize(tileWidth, tileHeight);
        TileButton tile("importTile");
        tile.setButtonText("Import audio files");
        tile.setBounds(parent.getLocalBounds());
        // A JUCE component counts as disabled when a parent is, which is how the parentDisabled
        // row reaches the tile.
        parent.addAndMakeVisible(tile);
        if (row.image)
            tile.setImage(solid(juce::Colour(0xffff0000)));
        if (row.state == State::disabled)
            tile.setEnabled(false);
        if (row.state == State::parentDisabled)
            parent.setEnabled(false);
        // The state is set last because a JUCE button works it out anew from the real mouse when
        // its visibility or enablement changes.
        if (row.state == State::hovered)
            tile.setState(juce::Button::buttonOver);
        if (row.state == State::down)
            tile.setState(juce::Button::buttonDown);
        const auto image = tile.createComponentSnapshot(tile.getLocalBounds(), true, 1.0f);
        expectNear(image.getPixelAt(row.probe.x, row.probe.y), row.expected, row.name);
    }
}

// The pixel of an area with the most light (brightness times alpha).
juce::Colour brightestPixel(const juce::Image& image, juce::Rectangle<int> area)
{
    // Starts without light, so an area with nothing drawn returns a transparent colour. Opaque
    // grey of brightness 0.6 beats white at half alpha, which scores 0.5.
    juce::Colour best(0x00000000);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt(x, y);
                c.getBrightness() * c.getFloatAlpha() > best.getBrightness() * best.getFloatAlpha())
                best = c;
    return best;
}

TEST(TileButtonTest, CaptionIsWhiteAndWrapsInsideTheBand)
{
    // The second caption has 61 characters, too many for one legible line in 160 pixels, so it has
    // to wrap.
    for (const auto* caption : {"Import", "Record from analog source and clean it up with a long caption"})
    {
        TileButton tile("tile");
        tile.setButtonText(caption);
        tile.setSize(160, 120);
        const auto image = tile.createComponentSnapshot(tile.getLocalBounds(), true, 1.0f);
        // At a height of 120 the band starts at 120 - 36 = 84. The band itself is black, so the
        // white comes from the caption.
        expectNear(brightestPixel(image, {0, 84, 160, 36}), juce::Colours::white, caption);
        // Nothing is drawn above the band: the caption stays inside it.
        EXPECT_EQ(brightestPixel(image, {0, 0, 160, 84}).getAlpha(), 0) << caption;
    }
}
} // namespace
} // namespace kelm::ui::tilebuttontest
