/*
 * Draws a source's waveform as an alpha mask tinted with the waveform colour, and layers overlays
 * above it. Each paint renders the mask again for the current view range and size, so nothing has
 * to be invalidated when either changes, at the price of a full render per repaint. Size changes
 * and mouse events go straight to the inherited overlay functions.
 */
#include "editors/WaveformOverlayHost.h"

#include "core/graphics/BitmapImage.h"
#include "editing/visualizers/WaveformVisualizer.h"
#include "ui/themes/BaseTheme.h"

#include <cstring>

namespace kelm
{
WaveformOverlayHost::WaveformOverlayHost(std::shared_ptr<editing::BaseMediaSource> mediaSource, SampleRange range)
    : source(std::move(mediaSource))
{
    setRange(range);
    const auto setDefault = [this](int id, juce::uint32 argb)
    {
        if (!isColourSpecified(id))
            setColour(id, juce::Colour(argb));
    };
    // A default becomes the component's own colour, which findColour returns ahead of the
    // look-and-feel's, so changing one takes a setColour on this component.
    setDefault(hostBackgroundColourId, 0xff232429);
    setDefault(hostFrameColourId, 0xff4c4c4c);
    setDefault(hostWaveformColourId, 0xffffde6f);
}

WaveformOverlayHost::~WaveformOverlayHost() = default;

float WaveformOverlayHost::getDisplayScale() const
{
    if (displayScaleSource)
        return displayScaleSource();
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    // Without a display the scale is 1, so rendering still works.
    return displays.isEmpty() ? 1.0f : static_cast<float>(displays.getReference(0).scale);
}

juce::Image WaveformOverlayHost::renderWaveform() const
{
    const float scale = getDisplayScale();
    // Sizes are cut to whole pixels: 301 at scale 1.5 gives 451. The paint stretches the mask back
    // over the logical bounds, which hides the lost fraction.
    const int w = static_cast<int>(static_cast<float>(getWidth()) * scale);
    const int h = static_cast<int>(static_cast<float>(getHeight()) * scale);
    if (source == nullptr || w <= 0 || h <= 0)
        return {};
    if (source->getLength() < 1)
        return juce::Image(juce::Image::SingleChannel, w, h, true);
    audio::WaveformVisualizer visualizer;
    visualizer.setSource(source);
    graphics::BitmapImage bitmap(w, h, graphics::pixelFormatAlpha8);
    visualizer.render(bitmap, {begin, end});
    // Left uncleared because the loop below overwrites every row.
    juce::Image image(juce::Image::SingleChannel, w, h, false);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    const std::uint8_t* rows = bitmap.lock();
    // Rows are copied one at a time because the two images may pad their lines differently. With
    // one byte per pixel, exactly w bytes of a row are picture data.
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels.getLinePointer(y), rows + static_cast<std::ptrdiff_t>(y) * bitmap.getStrideBytes(),
                    static_cast<std::size_t>(w));
    bitmap.unlock();
    return image;
}

void WaveformOverlayHost::paint(juce::Graphics& g)
{
    g.fillAll(findColour(hostBackgroundColourId));
    if (const auto mask = renderWaveform(); mask.isValid())
    {
        g.setColour(findColour(hostWaveformColourId));
        // The last argument makes JUCE use the mask's alpha to fill with the current colour
        // instead of drawing it as a picture.
        g.drawImage(mask, 0, 0, getWidth(), getHeight(), 0, 0, mask.getWidth(), mask.getHeight(), true);
    }
    // Only a BaseTheme supplies a shadow; under another look-and-feel the two 6-pixel fades along
    // the top and left edges are left out.
    if (auto* theme = dynamic_cast<ui::BaseTheme*>(&getLookAndFeel()))
    {
        const auto shadow = theme->getShadowColour();
        if (!shadow.isTransparent())
        {
            const auto none = juce::Colours::transparentBlack;
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, none, 0.0f, 6.0f, false));
            g.fillRect(0, 0, getWidth(), 6);
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, none, 6.0f, 0.0f, false));
            g.fillRect(0, 0, 6, getHeight());
        }
    }
    // Overlays come after the waveform and shadow but before the frame, so they cannot paint over
    // the border.
    paintOverlays(g);
    g.setColour(findColour(hostFrameColourId));
    g.drawRect(getLocalBounds(), 1);
}

void WaveformOverlayHost::resized()
{
    layOutOverlays(getWidth(), getHeight());
}

void WaveformOverlayHost::mouseMove(const juce::MouseEvent& e)
{
    overlayMouseMove(e);
}

void WaveformOverlayHost::mouseDown(const juce::MouseEvent& e)
{
    overlayMouseDown(e);
}

void WaveformOverlayHost::mouseDrag(const juce::MouseEvent& e)
{
    overlayMouseDrag(e);
}

void WaveformOverlayHost::mouseUp(const juce::MouseEvent& e)
{
    overlayMouseUp(e);
}

void WaveformOverlayHost::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (overlayMouseDoubleClick(e))
        repaint();
}

juce::MouseCursor WaveformOverlayHost::getMouseCursor()
{
    // This callback carries no mouse event, so the position is asked from the component. The
    // normal cursor applies when no overlay supplies one.
    juce::MouseCursor overlayCursor;
    if (overlayMouseCursor(getMouseXYRelative(), overlayCursor))
        return overlayCursor;
    return juce::MouseCursor::NormalCursor;
}
} // namespace kelm
