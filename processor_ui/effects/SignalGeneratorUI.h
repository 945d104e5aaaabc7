#pragma once

#include "processors/ParameterBinding.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "processors/SignalGeneratorProcessor.h"
#include "ui/layout/ChildTable.h"

#include <memory>

/** The Signal Generator editor: signal type, amplitude, duration and the frequencies the chosen type uses (the
    others disabled, their values kept). Message thread only. */
class SignalGeneratorUI final : public kelm::audio::ProcessorUI, public juce::Slider::Listener
{
public:
    static constexpr int designWidth = 800;
    static constexpr int designHeight = 256;

    explicit SignalGeneratorUI(kelm::audio::SignalGeneratorProcessor& processor);
    ~SignalGeneratorUI() override;

    static const kelm::ui::ChildTable<SignalGeneratorUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    kelm::audio::SignalGeneratorProcessor& generator;
    std::unique_ptr<juce::Label> signalTypeLabel;
    /** Bound: a choice is one undo step and the write; the refresh comes through the processor. */
    std::unique_ptr<kelm::audio::ParameterComboBox> signalTypeCombo;
    std::unique_ptr<juce::Label> amplitudeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> amplitudeSlider;
    std::unique_ptr<juce::Label> startFrequencyLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> startFrequencySlider;
    std::unique_ptr<juce::Label> endFrequencyLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> endFrequencySlider;
    std::unique_ptr<juce::Label> durationLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> durationSlider;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SignalGeneratorUI)
};
