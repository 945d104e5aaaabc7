#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::ui
{
/** A native top-level window with a title bar and a close button that hosts one content component on behalf of
    an owner (the plug-in manager, the recorder's device settings, hosted plug-in editors). It takes its size from
    the content and follows its resizes, and closes itself when the content is hidden or deleted. It manages its
    own lifetime: closing deletes it; callers keep only the weak reference show() returns.

    It has no native parent: on X11 JUCE would embed a window given one as a child window inside the parent
    instead of stacking it above, so the stacking is left to the window manager.

    The owner is held weakly: it gets the keyboard focus back when the window goes, but only while it still
    exists and shows. An owned content must not be deleted by anybody else. Message thread only. */
class FloatingDesktopWindow : public juce::Component, private juce::ComponentListener
{
public:
    /** A window without content, not on the desktop. */
    FloatingDesktopWindow(juce::Component* owner, bool unscaled);
    /** Gives the owner the focus back (see the class note), leaves the content's listeners, hides the content and
        deletes it when owned. */
    ~FloatingDesktopWindow() override;

    /** Makes a window titled title around the content (made visible, sized to it), puts it on the desktop with a
        title bar and a close button, centred on the first display (its top at 24 when the content is taller than
        the display), and brings it to the front with focus. unscaled gives the window a scale of 1.0 (plug-in
        editors). The reference becomes null when the window is deleted. */
    static juce::Component::SafePointer<FloatingDesktopWindow>
    show(juce::Component* content, juce::Component* owner, const juce::String& title, bool ownsContent, bool unscaled);

    juce::Component* getContent() const noexcept { return content; }
    bool isContentOwned() const noexcept { return ownsContent; }

    /** The close button: removes the window from the desktop and deletes it. */
    void userTriedToCloseWindow() override;
    /** 1.0 when unscaled, else the desktop's global scale factor. */
    float getDesktopScaleFactor() const override;
    void paint(juce::Graphics&) override {}

private:
    /** Replaces the content (deleting a previous owned one), shows it as the only child and takes its size. */
    void setContent(juce::Component* newContent, bool owned);
    void closeAndDelete();

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged(juce::Component& component) override;
    void componentBeingDeleted(juce::Component& component) override;

    juce::Component::SafePointer<juce::Component> owner;
    bool unscaled;
    juce::Component* content = nullptr;
    bool ownsContent = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FloatingDesktopWindow)
};
} // namespace kelm::ui
