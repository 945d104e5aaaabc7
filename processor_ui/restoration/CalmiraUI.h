#pragma once

#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <cstdint>
#include <memory>

namespace kelm::audio
{
class CalmiraProcessor;
class Denoiser;

/** The Denoiser's input spectrum (curve 0, white fill) and threshold (curve 1, orange outline) on the editor
    over minFrequency ... maxFrequency and -100 ... 0 dB, bins mapped at binSampleRate; a spectrum that does not
    exist yet leaves its curve as it was. */
void drawDenoiserCurves(ui::EqualizerCurveEditor& editor, const Denoiser& denoiser, double binSampleRate,
                        float minFrequency, float maxFrequency);

/** The editor of "Calmira": over a logarithmic frequency axis from 20 Hz to half the sample rate, the smoothed
    input spectrum (curve 0) and the noise threshold (curve 1), with the four emphasis bands as draggable
    equaliser bands; six knobs, the profile modes as radio switches (adaptive, freeze, learn), the estimation
    mode, the emphasis and residual switches. The header menu loads and saves noise profiles. Message thread
    only. */
class CalmiraUI : public ProcessorUI,
                  public juce::Timer,
                  public ui::EqualizerCurveEditor::Listener,
                  public ui::CurveEditor::Listener,
                  public ProcessorHeaderComponent::Listener,
                  public juce::Slider::Listener,
                  public juce::Button::Listener,
                  public juce::ComboBox::Listener
{
public:
    static constexpr int editorWidth = 720;
    static constexpr int editorHeight = 440;
    static constexpr int timerPeriodMs = 40;
    static constexpr float minLevel = -100.0f;
    static constexpr float maxLevel = 0.0f;
    static constexpr int inputSpectrumCurve = 0;
    static constexpr int thresholdCurve = 1;

    explicit CalmiraUI(CalmiraProcessor& processor);
    ~CalmiraUI() override;

    static const ui::ChildTable<CalmiraUI>& table();

    /** The four bands from parameters 7 to 18 while the emphasis filter is on, none otherwise. */
    void updateEmphasisDisplay();
    void loadNoiseProfile();
    void saveNoiseProfile();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateControls() override;
    /** Redraws the input spectrum and the threshold, each once it exists. */
    void timerCallback() override;

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void handleDragStarted(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void bandChanged(ui::EqualizerCurveEditor* editor, int index, ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(ui::EqualizerCurveEditor* editor, int index) override;
    void headerMenuItemSelected(int itemId) override;
    void parameterChanged(int index, float value, const void* source) override;

    float peakBandSlope = 12.0f;
    float minFrequency = 20.0f;
    float maxFrequency = 0.0f;
    std::uint64_t noiseProfileMagic = 0;
    std::int32_t noiseProfileVersion = 0;

    std::unique_ptr<juce::GroupComponent> noiseProfileGroup;
    std::unique_ptr<ProcessorParameterSlider> adaptationTimeSlider;
    std::unique_ptr<juce::Label> adaptionTimeLabel;
    std::unique_ptr<ProcessorParameterSlider> m_reductionSlider;
    std::unique_ptr<juce::Label> reductionLabel;
    std::unique_ptr<ProcessorParameterSlider> attackTimeSlider;
    std::unique_ptr<juce::Label> attackLabel;
    std::unique_ptr<ProcessorParameterSlider> releaseTimeSlider;
    std::unique_ptr<juce::Label> releaseLabel;
    std::unique_ptr<juce::ToggleButton> toggleFreeze;
    std::unique_ptr<juce::ToggleButton> toggleAdaptive;
    std::unique_ptr<juce::ToggleButton> residualToggle;
    std::unique_ptr<ui::Axis> spectrumAxis;
    std::unique_ptr<ui::Axis> horizontalAxis;
    std::unique_ptr<ProcessorParameterSlider> maximumAttenuationSlider;
    std::unique_ptr<juce::Label> maximumAttenuationLabel;
    std::unique_ptr<juce::ToggleButton> toggleLearn;
    std::unique_ptr<ui::EqualizerCurveEditor> spectrumCurveEditor;
    std::unique_ptr<ui::Axis> emphasisAxis;
    std::unique_ptr<juce::ToggleButton> toggleEmphasis;
    std::unique_ptr<juce::ComboBox> estimationModeCombo;
    std::unique_ptr<ProcessorParameterSlider> softKneeSlider;
    std::unique_ptr<juce::Label> softKneeLabel;
    std::unique_ptr<ProcessorHeaderComponent> header;

private:
    double getSampleRate() const;

    CalmiraProcessor& calmira;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalmiraUI)
};
} // namespace kelm::audio
