#pragma once

#include "editors/BaseEditor.h"
#include "ui/widgets/ZoomScrollBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace kelm
{
/** A strip showing a miniature of an editor's whole source with the visible range as a translucent band with
    orange ends and the cursor as a red line. Dragging the band scrolls the editor, dragging an end zooms it (always
    through the editor's view constraint, never outside [0, length]), a click without movement moves the cursor.
    Without an editor it shows only its background, outline and shadows and ignores the mouse. The miniature is the
    editor's renderOverview, which may come from a background render: until then the strip shows none.

    The whole source maps onto [4, width − 4]. It leaves its editor's listener list when destroyed or attached to
    another; the owner keeps the editor alive that long. Message thread only. */
class OverviewScrollBar : public juce::Component, public BaseEditor::Listener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001700,
        outlineColourId = 0x2001701,
        miniatureColourId = 0x2001703,
        visibleRangeColourId = 0x2001704,
        cursorColourId = 0x2001705
    };

    OverviewScrollBar();
    ~OverviewScrollBar() override;

    /** Leaves the list of the editor attached before and joins the new one's (once). No repaint. */
    void setEditor(BaseEditor* newEditor);
    BaseEditor* getEditor() const noexcept { return editor; }

    /** The source sample under x, rounded half away from zero (callers clamp it); 0 without an editor or when the
        strip is too narrow. */
    std::int64_t sampleAt(int x) const;
    /** The pixel of sample s; 4 without an editor or source. */
    int pixelOf(std::int64_t s) const;
    /** 2 near the band's start, 3 near its end (both within 5 pixels), 1 inside it, else 0. */
    int hitTest(int x) const;
    /** The cursor over pixel x: left-right near the band's ends, the open hand inside it. */
    juce::MouseCursor getCursorAt(int x) const;

    void viewRangeChanged(BaseEditor*) override;
    void selectionChanged(BaseEditor*) override {}
    void cursorMoved(BaseEditor*) override;
    /** Repaints, and asks for the new thumbnail at once, so it is ready before the strip is next painted. */
    void overviewChanged(BaseEditor*) override;

    void paint(juce::Graphics& g) override;
    /** Asks the editor for the thumbnail at the new size (it may render in the background). */
    void resized() override;
    juce::MouseCursor getMouseCursor() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

protected:
    /** Every repaint of the strip passes here. */
    virtual void requestRepaint(juce::Rectangle<int> region) { repaint(region); }

private:
    std::int64_t clampToSource(std::int64_t sample) const;
    /** Starts the editor's thumbnail for the current size, unless the strip has no room for one. */
    void requestMiniature();

    int dragMode = 0;
    BaseEditor* editor = nullptr;
    std::int64_t downSample = 0;
    std::int64_t lastCursor = -1;
    SampleRange rangeAtDown;
    juce::SharedResourcePointer<ui::OpenHandCursor> handCursor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OverviewScrollBar)
};
} // namespace kelm
