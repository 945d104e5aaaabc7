#pragma once

#include "editing/AutomationCurve.h"
#include "editors/AutomationCurveOverlay.h"
#include "editors/TimeRuler.h"
#include "editors/WaveformOverlayHost.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorUI.h"
#include "processors/VolumeCurveProcessor.h"
#include "ui/graphs/Axis.h"
#include "ui/layout/ChildTable.h"

#include <memory>

class VolumeCurveUI;

/** The picture of the Volume Curve editor: the overlay host with the editor's curve overlay, which runs every mouse
    event of the overlay between the editor's takeCurve and publishCurve, so a gesture edits the processor's curve
    and each of its steps is heard as it happens. Message thread only. */
class VolumeCurveHost final : public kelm::WaveformOverlayHost
{
public:
    VolumeCurveHost(VolumeCurveUI& owner, kelm::SampleRange range);
    ~VolumeCurveHost() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

private:
    VolumeCurveUI& editor;
};

/** The Volume Curve editor: the processor's gain curve over the processing range under a time ruler and beside a
    gain axis of 0 to 200 %, with its points inserted (a press on the line), dragged and removed (a double-click) in
    the picture. Each insert, whole drag and removal is one undo step of the header.

    The overlay edits the editor's copy of the curve; the copy is taken from the processor under its curve lock
    before each gesture and on each refresh, and written back under the lock after every mouse event that changed
    it (onto the processor's current range, should a worker have moved the range meanwhile). The overlay's
    listener calls, which record the undo step and so read the processor's curve, thus never run under the lock.
    The range shown is the one the processor has mapped its curve onto, which it keeps in atomics, so a worker
    setting the processing range never races with the editor. Message thread only. */
class VolumeCurveUI final : public kelm::audio::ProcessorUI, public kelm::AutomationCurveOverlay::Listener
{
public:
    static constexpr int designWidth = 680;
    static constexpr int designHeight = 400;
    static constexpr float maximumGain = 2.0f;

    explicit VolumeCurveUI(kelm::audio::VolumeCurveProcessor& processor);
    ~VolumeCurveUI() override;

    static const kelm::ui::ChildTable<VolumeCurveUI>& table();
    /** A point's hover text: its value in percent with one decimal ("150.0 %"). */
    static juce::String formatValue(const kelm::audio::AutomationCurve::Point& point);

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** Before the overlay inserts, moves or removes a point: the gesture records one undo step of the processor
        when it first changes the curve (so a press that moves nothing leaves no empty step). */
    void curveEditStarted(kelm::AutomationCurveOverlay* overlay) override;
    /** Nothing: the host writes the curve back after the event. */
    void curveEdited(kelm::AutomationCurveOverlay*) override {}

    /** Replaces the editor's copy of the curve with the processor's. */
    void takeCurve();
    /** During a gesture, writes the editor's copy back into the processor when it differs, recording the
        gesture's undo step first; ends the gesture when finished is set. */
    void publishCurve(bool finished);

    kelm::AutomationCurveOverlay& getOverlay() noexcept { return *overlay; }
    VolumeCurveHost& getOverlayHost() noexcept { return *overlayHost; }
    kelm::ui::TimeRuler& getTimeRuler() noexcept { return *timeRuler; }
    kelm::ui::Axis& getGainAxis() noexcept { return *gainAxis; }
    /** The processing range in frames as the editor shows it; (0, 0) without one. */
    kelm::SampleRange getShownRange() const;

private:
    /** The host, the overlay and the ruler on the range of the editor's copy. */
    void showRange();
    /** A new overlay on the editor's copy at the given position scale, replacing the current one in the host. */
    void makeOverlay(double scale);

    kelm::audio::VolumeCurveProcessor& volumeCurve;
    kelm::audio::AutomationCurve editedCurve;
    /** The range (seconds) editedCurve's positions belong to. */
    double curveStart = 0.0;
    double curveEnd = 0.0;
    /** From the overlay's first notification to the end of its gesture: the events write the copy back. */
    bool gestureActive = false;
    /** The gesture has not recorded its undo step yet; it does so at its first real change. */
    bool stepPending = false;
    double overlayScale = 0.0;

    std::unique_ptr<kelm::ui::Axis> gainAxis;
    std::unique_ptr<kelm::ui::TimeRuler> timeRuler;
    std::unique_ptr<VolumeCurveHost> overlayHost;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;
    std::unique_ptr<kelm::AutomationCurveOverlay> overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VolumeCurveUI)
};
