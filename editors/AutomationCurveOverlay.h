#pragma once

#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "editing/AutomationCurve.h"
#include "editors/BaseViewRange.h"
#include "editors/OverlayHost.h"

#include <functional>
#include <utility>
#include <vector>

namespace kelm
{
/** Draws a breakpoint curve over a waveform view and edits it: a click on empty space inserts a point and drags
    it, a drag moves a point between its neighbours and inside the view (snapping to the default value unless Alt
    is held), the selected point's two handles shape the segments on either side, and a double-click removes a
    point. Each gesture is one undo step of the change manager when there is one, opened at the press and closed at
    the release. Curve positions times positionScale are samples of the view. Message thread only. */
class AutomationCurveOverlay : public OverlayComponent, public BaseViewRange, public PropertyContainer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Before an edit. */
        virtual void curveEditStarted(AutomationCurveOverlay*) {}
        /** After an edit changed the curve. */
        virtual void curveEdited(AutomationCurveOverlay*) {}
    };

    /** Parts of a point: the point itself and its left and right shape handles. */
    static constexpr int pointPart = 0;
    static constexpr int leftHandlePart = 1;
    static constexpr int rightHandlePart = 2;

    AutomationCurveOverlay(juce::Component* host, ChangeManager* changeManager, audio::AutomationCurve* curve,
                           double positionScale);

    using PropertyContainer::addListener;
    /** Appends; a listener added twice hears twice. */
    void addListener(Listener* listener) { curveListeners.push_back(listener); }
    void setValueTextFunction(std::function<juce::String(const audio::AutomationCurve::Point&)> function)
    {
        valueText = std::move(function);
    }
    /** The values mapped onto the overlay's height, minValue at the bottom; an empty or inverted range is ignored. */
    void setValueRange(float min, float max);
    void setCurve(audio::AutomationCurve* newCurve);
    void setColour(juce::Colour newColour);
    /** Faint, without points. */
    void setDimmed(bool shouldBeDimmed);
    bool isDimmed() const noexcept { return dimmed; }
    /** Draws the curve in full only while the mouse is over it. */
    void setHighlightOnHover() { highlightOnHover = true; }
    /** The view range in curve units. */
    std::pair<double, double> getVisibleCurveRange() const;

    int getSelectedIndex() const noexcept { return selected; }
    bool isHighlighted() const noexcept { return highlighted; }

    float valueToY(float value) const;
    float yToValue(float y) const;
    /** The box of a part of a point; empty for an index outside the curve. */
    juce::Rectangle<int> getPartBounds(int index, int part) const;
    /** (index, part) of the first point box, then of the selected point's handles, that contains the point; index
        -1 when nothing does. */
    std::pair<int, int> findPointAt(int x, int y) const;

    void paint(juce::Graphics& g) override;
    void boundsChanged(const juce::Rectangle<int>& newBounds) override;
    bool mouseDown(const juce::MouseEvent& e) override;
    bool mouseUp(const juce::MouseEvent& e) override;
    bool mouseDrag(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    bool mouseDoubleClick(const juce::MouseEvent& e) override;
    bool getMouseCursor(juce::Point<int> position, juce::MouseCursor& cursor) override;
    bool hitTest(int x, int y) override;

private:
    std::int64_t samplesOf(const audio::AutomationCurve::Point& point) const;
    int pixelOf(const audio::AutomationCurve::Point& point) const;
    juce::Rectangle<int> partBoundsOf(const audio::AutomationCurve::Point& point, int part) const;
    void notifyStarted();
    void notifyEdited();
    void openChange(const char* name);

    std::vector<Listener*> curveListeners;
    std::function<juce::String(const audio::AutomationCurve::Point&)> valueText;
    audio::AutomationCurve* curve;
    ChangeManager* const changeManager;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    bool dimmed = false;
    bool modified = false;
    juce::Colour colour{0xff4682b4};
    double positionScale;
    int selected = -1;
    int hoverIndex = -1;
    int hoverPart = 0;
    int selectedPart = 0;
    std::int64_t lowerLimit = 0;
    std::int64_t upperLimit = 0;
    juce::Path leftMarker;
    juce::Path rightMarker;
    bool dragging = false;
    bool highlightOnHover = false;
    bool highlighted = true;
    int tolerance = 5;
    /** The change this overlay opened for the gesture in progress, so the release closes only its own. */
    bool changeOpen = false;
};
} // namespace kelm
