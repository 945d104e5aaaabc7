/*
 * Paints a picture button with a caption band. The picture and band are drawn inside one saved
 * graphics state or half-opaque layer, which also carries the pressed scaling; the mouse-over
 * outline is drawn after that state is closed.
 */
#include "ui/wizard/TileButton.h"

namespace kelm::ui
{
namespace
{
constexpr int bandHeight = 36;
} // namespace

TileButton::TileButton(const juce::String& name) : juce::TextButton(name, {}) {}

TileButton::~TileButton() = default;

void TileButton::setImage(const juce::Image& newImage)
{
    image = newImage;
}

void TileButton::paintButton(juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const int width = getWidth();
    const int height = getHeight();
    // isEnabled is false inside a disabled parent too.
    const bool enabled = isEnabled();
    // Each branch opens exactly one state, and the same test closes it below with the matching
    // call, so enabled must not be read afresh in between.
    if (enabled)
        g.saveState();
    else
        g.beginTransparencyLayer(0.5f);

    // The shift is half of the lost one percent, which keeps the tile centred: at a width of 200
    // the left edge moves to 1 and the right edge to 199.
    if (isButtonDown)
        g.addTransform(juce::AffineTransform::scale(0.99f).translated(0.5f * static_cast<float>(width) * 0.01f,
                                                                      0.5f * static_cast<float>(height) * 0.01f));
    if (image.isValid())
        g.drawImage(image, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)),
                    juce::RectanglePlacement::stretchToFit);

    const juce::Rectangle<int> band(0, height - bandHeight, width, bandHeight);
    g.setColour(juce::Colour(0xcc000000));
    g.fillRect(band);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::bold));
    g.drawFittedText(getButtonText(), band, juce::Justification::centred, 2);

    if (enabled)
        g.restoreState();
    else
        g.endTransparencyLayer();

    if (isMouseOverButton)
    {
        // The scaling and the layer are gone by now, so the outline keeps the full size and
        // strength even on a pressed or disabled tile.
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(127)));
        g.drawRect(getLocalBounds(), 2);
    }
}
} // namespace kelm::ui
