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
class CalmiraLightProcessor;

/** The editor of "Calmira Light": the display of CalmiraUI (input spectrum, threshold, emphasis bands) with three
    knobs, a "Learn" button that switches between learning (mode 2) and the frozen profile (mode 1), and the
    emphasis and residual switches. The header menu loads and saves noise profiles. Message thread only. */
class CalmiraLightUI : public ProcessorUI,
                       public juce::Timer,
                       public ui::EqualizerCurveEditor::Listener,
                       public ui::CurveEditor::Listener,
                       public ProcessorHeaderComponent::Listener,
                       public juce::Slider::Listener,
                       public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 720;
    static constexpr int editorHeight = 440;
    static constexpr int timerPeriodMs = 40;
    /** The rate the spectrum bins are mapped at while the processor has no format. */
    static constexpr double fallbackSampleRate = 48000.0;

    explicit CalmiraLightUI(CalmiraLightProcessor& processor);
    ~CalmiraLightUI() override;

    static const ui::ChildTable<CalmiraLightUI>& table();

    void updateEmphasisDisplay();
    void loadNoiseProfile();
    void saveNoiseProfile();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateControls() override;
    void timerCallback() override;

    void buttonClicked(juce::Button* button) override;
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

    std::unique_ptr<ProcessorParameterSlider> reductionSlider;
    std::unique_ptr<juce::Label> reductionLabel;
    std::unique_ptr<juce::ToggleButton> residualToggle;
    std::unique_ptr<ui::Axis> spectrumAxis;
    std::unique_ptr<ui::Axis> horizontalAxis;
    std::unique_ptr<ProcessorParameterSlider> maximumAttenuationSlider;
    std::unique_ptr<juce::Label> maximumAttenuationLabel;
    std::unique_ptr<ui::EqualizerCurveEditor> spectrumCurveEditor;
    std::unique_ptr<ui::Axis> emphasisAxis;
    std::unique_ptr<juce::ToggleButton> toggleEmphasis;
    std::unique_ptr<ProcessorParameterSlider> softKneeSlider;
    std::unique_ptr<juce::Label> softKneeLabel;
    std::unique_ptr<ProcessorHeaderComponent> header;
    std::unique_ptr<juce::TextButton> learnButton;

private:
    double getSampleRate() const;

    CalmiraLightProcessor& calmira;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalmiraLightUI)
};
} // namespace kelm::audio
