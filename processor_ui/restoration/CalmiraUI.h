#pragma once

#include "processor_ui/restoration/CalmiraEditorBase.h"
#include "processors/ProcessorParameterSlider.h"
#include "ui/layout/ChildTable.h"

#include <memory>

namespace kelm::audio
{
class CalmiraProcessor;

/** The editor of "Calmira": over a logarithmic frequency axis from 20 Hz to half the sample rate, the smoothed
    input spectrum (curve 0) and the noise threshold (curve 1), with the four emphasis bands as draggable
    equaliser bands; six knobs, the profile modes as radio switches (adaptive, freeze, learn), the estimation
    mode, the emphasis and residual switches. The header menu loads and saves noise profiles. Message thread
    only. */
class CalmiraUI : public CalmiraEditorBase, public juce::ComboBox::Listener
{
public:
    explicit CalmiraUI(CalmiraProcessor& processor);

    static const ui::ChildTable<CalmiraUI>& table();

    void resized() override;
    void updateControls() override;
    /** Redraws the input spectrum and the threshold, each once it exists. */
    void timerCallback() override;

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
    void parameterChanged(int index, float value, const void* source) override;

    std::unique_ptr<juce::GroupComponent> noiseProfileGroup;
    std::unique_ptr<ProcessorParameterSlider> adaptationTimeSlider;
    std::unique_ptr<juce::Label> adaptionTimeLabel;
    std::unique_ptr<ProcessorParameterSlider> m_reductionSlider;
    std::unique_ptr<ProcessorParameterSlider> attackTimeSlider;
    std::unique_ptr<juce::Label> attackLabel;
    std::unique_ptr<ProcessorParameterSlider> releaseTimeSlider;
    std::unique_ptr<juce::Label> releaseLabel;
    std::unique_ptr<juce::ToggleButton> toggleFreeze;
    std::unique_ptr<juce::ToggleButton> toggleAdaptive;
    std::unique_ptr<juce::ToggleButton> toggleLearn;
    std::unique_ptr<juce::ComboBox> estimationModeCombo;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalmiraUI)
};
} // namespace kelm::audio
