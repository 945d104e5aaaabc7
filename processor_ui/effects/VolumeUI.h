#pragma once

#include "processors/ParameterBinding.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "processors/VolumeProcessor.h"
#include "ui/layout/ChildTable.h"

#include <memory>

/** The Volume editor: the level slider and the polarity switch. Message thread only. */
class VolumeUI final : public kelm::audio::ProcessorUI, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    static constexpr int designWidth = 680;
    static constexpr int designHeight = 148;

    explicit VolumeUI(kelm::audio::VolumeProcessor& processor);
    ~VolumeUI() override;

    static const kelm::ui::ChildTable<VolumeUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    /** Nothing: the toggle records its undo step and writes Invert itself. */
    void buttonClicked(juce::Button* button) override;
    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> volumeSlider;
    std::unique_ptr<juce::Label> volumeLevelLabel;
    std::unique_ptr<kelm::audio::ParameterToggleButton> invertToggle;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VolumeUI)
};
