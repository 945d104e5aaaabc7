#pragma once

#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <memory>
#include <vector>

namespace kelm::audio
{
class SilvaneProcessor;

/** The editor of "Silvane": the smoothed input spectrum from 40 to 2000 Hz on a logarithmic scale, the set hum
    frequency as a draggable triangle (handle 0) and each removed harmonic as a vertical line (handles 1 ... n,
    green while removed, red otherwise), four knobs and three switches. Message thread only. */
class SilvaneUI : public ProcessorUI,
                  public juce::Timer,
                  public ui::CurveEditor::Listener,
                  public juce::Button::Listener,
                  public juce::Slider::Listener
{
public:
    static constexpr int editorWidth = 680;
    static constexpr int editorHeight = 424;
    static constexpr int timerPeriodMs = 40;
    static constexpr float minLevel = -100.0f;
    static constexpr float maxLevel = 0.0f;

    explicit SilvaneUI(SilvaneProcessor& processor);
    ~SilvaneUI() override;

    static const ui::ChildTable<SilvaneUI>& table();

    float frequencyToPosition(float frequency) const;
    float positionToFrequency(float position) const;
    /** The vertical grid lines of the frequency scale (30, 40 ... 90, 100, 200 ... Hz below the Nyquist
        frequency; none up to 60 Hz) and the horizontal ones at the level axis' ticks. */
    void updateGrid(double sampleRate);
    /** The triangle of the set frequency and one line per harmonic being removed. */
    void updateHandles();
    /** The vertical grid positions of the last updateGrid. */
    const std::vector<float>& getFrequencyGrid() const noexcept { return frequencyGrid; }

    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateControls() override;
    /** Draws the spectrum once there is one, then the handles. */
    void timerCallback() override;

    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void handleDragStarted(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void handleMoved(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void parameterChanged(int index, float value, const void* source) override;

    float minFrequency = 40.0f;
    float maxFrequency = 2000.0f;
    std::unique_ptr<juce::ToggleButton> residualToggle;
    std::unique_ptr<ui::Axis> spectrumAxis;
    std::unique_ptr<ui::Axis> horizontalAxis;
    std::unique_ptr<ProcessorParameterSlider> frequencySlider;
    std::unique_ptr<juce::Label> frequencyLabel;
    std::unique_ptr<ui::CurveEditor> spectrumCurveEditor;
    std::unique_ptr<ProcessorParameterSlider> sensitivitySlider;
    std::unique_ptr<juce::Label> detectionLabel;
    std::unique_ptr<ProcessorParameterSlider> harmonicsSlider;
    std::unique_ptr<juce::Label> reductionLabel;
    std::unique_ptr<juce::ToggleButton> oddHarmonicsToggle;
    std::unique_ptr<ProcessorParameterSlider> adaptivitySlider;
    std::unique_ptr<juce::Label> adaptivityLabel;
    std::unique_ptr<juce::ToggleButton> aggressiveToggle;
    std::unique_ptr<ProcessorHeaderComponent> header;

private:
    double getSampleRate() const;

    SilvaneProcessor& silvane;
    std::vector<float> frequencyGrid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SilvaneUI)
};
} // namespace kelm::audio
