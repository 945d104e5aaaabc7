#pragma once

#include "processors/NormalizeProcessor.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/layout/ChildTable.h"

#include <memory>

/** The Normalize editor: the measurement method, the target level and, for loudness only, the absolute and
    relative gates (disabled with their values kept for the other methods). Message thread only. */
class NormalizeUI final : public kelm::audio::ProcessorUI,
                          public juce::Slider::Listener,
                          public juce::ComboBox::Listener,
                          public juce::Button::Listener
{
public:
    static constexpr int designWidth = 800;
    static constexpr int designHeight = 184;

    explicit NormalizeUI(kelm::audio::NormalizeProcessor& processor);
    ~NormalizeUI() override;

    static const kelm::ui::ChildTable<NormalizeUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    /** Writes the gate switch and refreshes; a gate switch is no undo step of its own. */
    void buttonClicked(juce::Button* button) override;
    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    kelm::audio::NormalizeProcessor& normalize;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> targetLevelSlider;
    std::unique_ptr<juce::Label> targetLevelLabel;
    std::unique_ptr<juce::Label> methodLabel;
    std::unique_ptr<juce::ComboBox> methodCombo;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> absoluteGateSlider;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> relativeGateSlider;
    std::unique_ptr<juce::ToggleButton> absoluteGateToggle;
    std::unique_ptr<juce::ToggleButton> relativeGateToggle;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NormalizeUI)
};
