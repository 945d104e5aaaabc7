#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kelm::ui
{
/** The application's standard push button: a TextButton that shows an icon (a bitmap,
    a drawable or, most often, a few glyphs of the icon font) instead of its text, may
    show the text beside the icon, and may end in a drop-down part with a caret that
    reports presses to a DropDownListener instead of clicking.
    Colours: TextButton::buttonColourId (buttonOnColourId while toggled on) for the
    background, textColourOffId (textColourOnId while toggled on) for the icon, and
    textColourOnId for the text beside it. Message thread only. */
class IconButton : public juce::TextButton
{
public:
    enum Flags
    {
        /** The button text is drawn right of the icon and counts in the best width. */
        TextBesideIcon = 2,
        /** No look-and-feel background; the icon brightens under the mouse and darkens
            while pressed instead. */
        NoBackground = 4,
        /** The right-hand part, half the height wide, is a drop-down part with a caret. */
        DropDownPart = 8
    };

    class DropDownListener
    {
    public:
        virtual ~DropDownListener() = default;
        /** The drop-down part was pressed; the button itself is not clicked. */
        virtual void dropDownClicked(IconButton* button) = 0;
    };

    IconButton(const juce::String& name, const juce::String& tooltip);
    ~IconButton() override;

    /** The icon as a vector drawable (designed in black; drawn in the icon colour).
        Used when no image is set; null removes it. Repaints. */
    void setImage(std::unique_ptr<juce::Drawable> newDrawable);
    /** The icon as a bitmap, drawn centred and scaled to fit; takes precedence over
        the drawable and the glyphs. An invalid image removes it. Repaints. */
    void setIconImage(const juce::Image& newImage);
    /** The icon as a string of icon-font glyphs; used when there is neither an image
        nor a drawable. Repaints. */
    void setLabelText(const juce::String& glyphs);
    const juce::String& getLabelText() const { return iconText; }
    /** The margin around the icon as a fraction of the height (default 0.25). Repaints. */
    void setScale(float newScale);
    /** A combination of Flags (default 1, which has no effect); does not repaint. */
    void setFlags(int newFlags);
    int getFlags() const { return flags; }
    /** Not owned; null removes it. */
    void setDropDownListener(DropDownListener* listener);

    /** The icon's natural width at the given height in pixels; 0 without an icon, and
        for an image or drawable of height 0. */
    int getIconWidth(int height) const;
    /** 28, or 35 with the drop-down part; with TextBesideIcon plus the text's width in
        the 13-pixel label font, rounded up, plus 14. */
    int getBestWidth() const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

protected:
    void paintButton(juce::Graphics& g, bool isMouseOver, bool isPressed) override;

private:
    bool isInDropDownPart(int x) const;
    juce::Colour getIconColour(bool isMouseOver, bool isPressed) const;

    juce::Font iconFont;
    juce::Font labelFont{13.0f};
    float scale = 0.25f;
    int flags = 1;
    juce::Image image;
    std::unique_ptr<juce::Drawable> drawable;
    juce::String iconText;
    DropDownListener* dropDownListener = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IconButton)
};
} // namespace kelm::ui
