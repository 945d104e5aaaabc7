#pragma once

#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <memory>

namespace kelm::audio
{
class FullcrestProcessor;

/** The editor of "Fullcrest": the two clip thresholds as sliders and as markers on a live amplitude histogram of
    the input and output (key 1 the negative threshold, key 2 the positive one), threshold linking, automatic
    detection, and input gain, output gain and quality knobs. Message thread only. */
class FullcrestUI : public ProcessorUI,
                    public juce::Timer,
                    public ui::CurveEditor::Listener,
                    public juce::Slider::Listener,
                    public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 800;
    static constexpr int editorHeight = 372;
    static constexpr int timerPeriodMs = 40;
    static constexpr int negativeHandle = 1;
    static constexpr int positiveHandle = 2;

    explicit FullcrestUI(FullcrestProcessor& processor);
    ~FullcrestUI() override;

    static const ui::ChildTable<FullcrestUI>& table();

    /** Marker positions (relative x) of a threshold in dB and back (clamped to the threshold range). */
    static float positiveThresholdToX(float decibels);
    static float negativeThresholdToX(float decibels);
    float xToThreshold(float x) const;

    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateControls() override;
    /** Copies both histograms and draws them once audio has passed. */
    void timerCallback() override;

    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void handleDragStarted(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void handleMoved(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void handleDoubleClicked(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void backgroundDoubleClicked(ui::CurveEditor* editor, juce::Point<float> value) override;
    void parameterChanged(int index, float value, const void* source) override;

    std::unique_ptr<juce::GroupComponent> group;
    std::unique_ptr<ProcessorParameterSlider> upperThresholdSlider;
    std::unique_ptr<ui::Axis> horizontalAxis;
    std::unique_ptr<juce::Label> clickUpperThreshold;
    std::unique_ptr<ProcessorParameterSlider> lowerThresholdSlider;
    std::unique_ptr<juce::Label> lowerThresholdLabal;
    std::unique_ptr<ProcessorParameterSlider> inputGainSlider;
    std::unique_ptr<juce::Label> inputGainLabel;
    std::unique_ptr<juce::ToggleButton> linkToggle;
    std::unique_ptr<juce::Label> histogramLabel;
    std::unique_ptr<ui::Axis> m_verticalAxis;
    std::unique_ptr<ui::CurveEditor> m_histogramCurveEditor;
    std::unique_ptr<juce::TextButton> m_detectButton;
    std::unique_ptr<ProcessorParameterSlider> m_outputGainSlider;
    std::unique_ptr<juce::Label> m_outputGainLabel;
    std::unique_ptr<ProcessorParameterSlider> m_qualitySlider;
    std::unique_ptr<juce::Label> m_qualityLabel;
    std::unique_ptr<ProcessorHeaderComponent> header;

private:
    /** Moves the marker of the threshold to its value, keeping its other fields. */
    void placeHandle(int id, float decibels);
    /** Sets a threshold from the editor itself: its slider shows it, the parameter takes it (no undo step: the
        gesture that led here recorded one) and its marker follows; with linking, the other threshold too. */
    void setThresholds(int index, float decibels);

    FullcrestProcessor& fullcrest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FullcrestUI)
};
} // namespace kelm::audio
