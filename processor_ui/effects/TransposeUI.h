#pragma once

#include "processors/ParameterBinding.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "processors/TransposeProcessor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <memory>

/** The Transpose editor: the interval by name, up and down, fine tuning, keeping duration and timbre, and the
    timbre smoothing (enabled only while the timbre is kept). Message thread only. */
class TransposeUI final : public kelm::audio::ProcessorUI,
                          public juce::Slider::Listener,
                          public juce::ComboBox::Listener,
                          public juce::Button::Listener
{
public:
    static constexpr int designWidth = 640;
    static constexpr int designHeight = 180;

    explicit TransposeUI(kelm::audio::TransposeProcessor& processor);
    ~TransposeUI() override;

    static const kelm::ui::ChildTable<TransposeUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    void buttonClicked(juce::Button* button) override;
    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    kelm::audio::TransposeProcessor& transpose;
    std::unique_ptr<juce::Label> intervalLabel;
    std::unique_ptr<juce::Label> fineTuneLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> fineTuneSlider;
    std::unique_ptr<juce::ComboBox> intervalCombo;
    std::unique_ptr<kelm::ui::IconButton> upButton;
    std::unique_ptr<kelm::ui::IconButton> downButton;
    /** Exactly one undo step and then the write: the binding does both; the refresh comes through the processor. */
    std::unique_ptr<kelm::audio::ParameterToggleButton> maintainDurationToggle;
    std::unique_ptr<juce::ToggleButton> maintainTimbreToggle;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> smoothingSlider;
    std::unique_ptr<juce::Label> smoothingLabel;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransposeUI)
};
