#pragma once

#include "editors/BaseViewRange.h"
#include "editors/ClipEditor.h"
#include "editors/OverlayHost.h"
#include "ui/widgets/IconButton.h"

#include <cstdint>
#include <utility>

namespace kelm
{
/** Spectral retouching of the clip editor's selection: a small arrow button on one side of the selected region
    (above, below, before or after it), pointing in; pressing it starts a retouch task that fills the region from
    that side. Ctrl + move or Ctrl + click moves the button to the side nearest the mouse, and a guide line shows
    the edge the region is filled from.

    The overlay starts disabled and the application never enables it: then it shows no button and no guide and
    takes no click. The clip editor owns it; the button is a child of the editor. Message thread only. */
class RetouchOverlay : public OverlayComponent,
                       public BaseViewRange,
                       public juce::Button::Listener,
                       public ClipEditor::Listener
{
public:
    /** Lets every click through while it or a parent is disabled (a Ctrl gesture is moving it). */
    class CustomButton : public ui::IconButton
    {
    public:
        CustomButton() : ui::IconButton("Retouch", {}) {}
        bool hitTest(int x, int y) override;
    };

    /** Sides: the upper and lower frequency edges, the start and the end of the selection. */
    static constexpr int upperSide = 0;
    static constexpr int lowerSide = 1;
    static constexpr int startSide = 2;
    static constexpr int endSide = 3;

    explicit RetouchOverlay(ClipEditor* editor);
    ~RetouchOverlay() override;

    void setEnabled(bool shouldBeEnabled);
    bool isEnabled() const noexcept { return enabled; }
    int getSide() const noexcept { return side; }
    int getLane() const noexcept { return lane; }
    std::int64_t getButtonSample() const noexcept { return buttonSample; }
    float getButtonFrequency() const noexcept { return buttonFrequency; }
    CustomButton& getButton() noexcept { return button; }

    /** The selection's frequency band (its harmonics included). */
    std::pair<float, float> getSelectionFrequencyRange() const;
    /** Puts the button on the side of the selection nearest the position (sample, hertz). */
    void placeButton(std::int64_t sample, float frequency);
    void updateButton();

    void paint(juce::Graphics& g) override;
    void boundsChanged(const juce::Rectangle<int>& newBounds) override;
    bool mouseDown(const juce::MouseEvent& e) override;
    bool mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    bool mouseDoubleClick(const juce::MouseEvent&) override { return false; }
    bool hitTest(int, int) override { return enabled; }

    void viewRangeChanged(ClipEditor* editor) override;
    void selectionChanged(ClipEditor* editor, const Selection& before, const Selection& after) override;
    void buttonClicked(juce::Button* clicked) override;

private:
    bool selectionHasArea() const;
    void placeAtMouse(const juce::MouseEvent& e);

    CustomButton button;
    int side = startSide;
    ClipEditor* const editor;
    int lane = 0;
    bool enabled = false;
    float buttonFrequency = 0.0f;
    std::int64_t buttonSample = 0;
};
} // namespace kelm
