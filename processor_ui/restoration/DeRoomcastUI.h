#pragma once

#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <memory>

namespace kelm::audio
{
class DeRoomcastProcessor;

/** The editor of "DeRoomcast": over a logarithmic frequency axis from 20 Hz to half the sample rate, the input
    (curve 0), output (curve 1) and reverberation (curve 2) spectra, the four emphasis bands as equaliser bands
    and, when shown, the early-reflection filter (curve 3) with its gain, low-cut and high-cut handles. While early
    reflections are learned (ER mode 1) the display shows the learned estimate over time instead (curve 2, in ms).
    Below: source reverb (automatic detection, reverb time, input level), output levels with their switches,
    spectral smoothing, difference monitoring, the emphasis switch and the early-reflection buttons.

    Without a format (rate 0) the axes stay empty and no filter handle or curve is computed. Message thread
    only. */
class DeRoomcastUI : public ProcessorUI,
                     public juce::Timer,
                     public ui::CurveEditor::Listener,
                     public ui::EqualizerCurveEditor::Listener,
                     public ProcessorHeaderComponent::Listener,
                     public juce::Slider::Listener,
                     public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 716;
    static constexpr int editorHeight = 448;
    static constexpr int timerPeriodMs = 40;
    static constexpr int inputCurve = 0;
    static constexpr int outputCurve = 1;
    static constexpr int reverbCurve = 2;
    static constexpr int filterCurve = 3;
    static constexpr int gainHandle = 12288;
    static constexpr int lowCutHandle = 12289;
    static constexpr int highCutHandle = 12290;

    explicit DeRoomcastUI(DeRoomcastProcessor& processor);
    ~DeRoomcastUI() override;

    static const ui::ChildTable<DeRoomcastUI>& table();

    /** The level and time axes of the learning display (ER mode 1) or the frequency display. */
    void updateAxes();
    /** The early-reflection handles and curve 3 (when shown and not learning), then the emphasis bands (when on
        and not learning). */
    void updateEmphasisDisplay();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateControls() override;
    void timerCallback() override;

    void buttonClicked(juce::Button* button) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void handleDragStarted(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void handleMoved(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void bandChanged(ui::EqualizerCurveEditor* editor, int index, ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(ui::EqualizerCurveEditor* editor, int index) override;
    void headerMenuItemSelected(int itemId) override;
    void parameterChanged(int index, float value, const void* source) override;

    float peakBandSlope = 12.0f;
    float minFrequency = 20.0f;
    float maxFrequency = 0.0f;
    float minLevel = -80.0f;
    float maxLevel = 0.0f;
    float reflectionLevelRange = 48.0f;
    float emphasisGainMin = -8.0f;
    float emphasisGainMax = 8.0f;

    std::unique_ptr<juce::GroupComponent> outputReverbGroup;
    std::unique_ptr<juce::GroupComponent> sourceReverbGroup;
    std::unique_ptr<ProcessorParameterSlider> outputDryLevelSlider;
    std::unique_ptr<juce::Label> outputDryLevelLabel;
    std::unique_ptr<ui::Axis> spectrumAxis;
    std::unique_ptr<ui::Axis> horizontalAxis;
    std::unique_ptr<ProcessorParameterSlider> reverbTimeSlider;
    std::unique_ptr<juce::Label> reverbTimeLabel;
    std::unique_ptr<ui::EqualizerCurveEditor> spectrumCurveEditor;
    std::unique_ptr<ui::Axis> emphasisAxis;
    std::unique_ptr<juce::ToggleButton> emphasisToggle;
    std::unique_ptr<ProcessorParameterSlider> inputReverbLevelSlider;
    std::unique_ptr<juce::Label> reverbLevelLabel;
    std::unique_ptr<ProcessorParameterSlider> outputReverbLevelSlider;
    std::unique_ptr<juce::Label> outputReverbLevelLabel;
    std::unique_ptr<ProcessorParameterSlider> smoothingSlider;
    std::unique_ptr<juce::Label> smoothingLabel;
    std::unique_ptr<juce::ToggleButton> dryToggle;
    std::unique_ptr<juce::ToggleButton> reverbToggle;
    std::unique_ptr<juce::ToggleButton> residualToggle;
    std::unique_ptr<juce::Label> inputLegendLabel;
    std::unique_ptr<juce::Label> outputLegendLabel;
    std::unique_ptr<juce::Label> reverbLegendLabel;
    std::unique_ptr<juce::TextButton> detectButton;
    std::unique_ptr<ui::IconButton> erLearnButton;
    std::unique_ptr<ui::IconButton> erEnableButton;
    std::unique_ptr<ProcessorHeaderComponent> header;
    std::unique_ptr<juce::Label> erLabel;
    std::unique_ptr<ui::IconButton> erCurveButton;

private:
    double getSampleRate() const;
    int getMode() const;
    int curveColumns() const;

    DeRoomcastProcessor& deroomcast;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeRoomcastUI)
};
} // namespace kelm::audio
