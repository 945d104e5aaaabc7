#pragma once

#include "dsp/effects/PhonoFilter.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <memory>

namespace kelm::audio
{
/** "Phono Filter": record equalisation (emphasis or de-emphasis) with undo, A/B settings and presets. Created by
    the factory with {BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}; its editor is a PhonoFilterUI. Threads as
    PhonoFilter's. */
class PhonoFilterProcessor : public PhonoFilter, public ProcessorSettingsManager
{
public:
    static Guid classId();

    PhonoFilterProcessor();
    ~PhonoFilterProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Phono Filter editor: mode, output level, the three time constants and the filter's magnitude response
    (normalised to 0 dB at 1 kHz, without the output level) from 20 Hz to 20 kHz, −24 to +24 dB. Message thread
    only. */
class PhonoFilterUI final : public kelm::audio::ProcessorUI,
                            public juce::ComboBox::Listener,
                            public juce::Slider::Listener
{
public:
    static constexpr int designWidth = 600;
    static constexpr int designHeight = 400;
    static constexpr float minimumFrequency = 20.0f;
    static constexpr float maximumFrequency = 20000.0f;
    static constexpr float minimumGain = -24.0f;
    static constexpr float maximumGain = 24.0f;
    static constexpr juce::uint32 curveColour = 0xffeeac18;

    explicit PhonoFilterUI(kelm::audio::PhonoFilterProcessor& processor);
    ~PhonoFilterUI() override;

    static const kelm::ui::ChildTable<PhonoFilterUI>& table();

    void updateControls() override;
    /** Redraws the response under key 0, one point per pixel on a logarithmic grid from 20 Hz to 20 kHz. */
    void updateResponseCurve();

    /** A magnitude (1 = 0 dB) as a height of the display, 0 (−24 dB) to 1 (+24 dB), clamped; 0 and NaN go to 0. */
    static float magnitudeToPosition(float magnitude);

    void resized() override;
    void paint(juce::Graphics& g) override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    kelm::audio::PhonoFilterProcessor& phono;

    std::unique_ptr<juce::Label> filterModeLabel;
    std::unique_ptr<kelm::ui::CurveEditor> gainCurveEditor;
    std::unique_ptr<kelm::ui::Axis> frequencyAxis;
    std::unique_ptr<kelm::ui::Axis> gainAxis;
    std::unique_ptr<juce::ComboBox> filterModeCombo;
    std::unique_ptr<juce::GroupComponent> advancedGroup;
    std::unique_ptr<juce::Label> timeConstant1Label;
    std::unique_ptr<juce::Label> timeConstant2Label;
    std::unique_ptr<juce::Label> timeConstant3Label;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> timeConstant1Slider;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> timeConstant2Slider;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> timeConstant3Slider;
    std::unique_ptr<juce::Label> frequencyResponseLabel;
    std::unique_ptr<juce::Label> outputLevelLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> outputLevelSlider;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhonoFilterUI)
};
