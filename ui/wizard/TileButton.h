#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::ui
{
/** A large choice tile: a picture stretched over the whole button with the caption
    in bold white on a dark band along the bottom edge. Drawn at half opacity when
    disabled (itself or through a parent), slightly shrunk while pressed, with a white
    outline while the mouse is over it. Message thread only. */
class TileButton : public juce::TextButton
{
public:
    /** No image; the caption is the button text. */
    explicit TileButton(const juce::String& name);
    ~TileButton() override;

    /** Shares the image (no copy); an invalid image removes it. Does not repaint. */
    void setImage(const juce::Image& newImage);
    const juce::Image& getImage() const { return image; }

protected:
    void paintButton(juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    juce::Image image;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TileButton)
};
} // namespace kelm::ui
