#pragma once

#include "dsp/effects/Modulation.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/layout/ChildTable.h"

#include <memory>

namespace kelm::audio
{
/** "Modulate": the flanger and phaser of Modulation with undo, A/B settings and presets. Created by the factory
    with {AB385C2D-42A3-430C-8B31-0C953C12F418}; its editor is a ModulateUI. Threads as Modulation's. */
class ModulateProcessor : public Modulation, public ProcessorSettingsManager
{
public:
    static Guid classId();

    ModulateProcessor();
    ~ModulateProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new ModulateUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Modulate editor: two level faders, the effect type and modulation shape, three knobs for depth, frequency
    and delay. No display and no state of its own. Message thread only. */
class ModulateUI final : public kelm::audio::ProcessorUI, public juce::Slider::Listener, public juce::ComboBox::Listener
{
public:
    static constexpr int designWidth = 600;
    static constexpr int designHeight = 272;

    explicit ModulateUI(kelm::audio::ModulateProcessor& processor);
    ~ModulateUI() override;

    static const kelm::ui::ChildTable<ModulateUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    void comboBoxChanged(juce::ComboBox* combo) override;
    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    kelm::audio::ModulateProcessor& modulate;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> dryLevelSlider;
    std::unique_ptr<juce::Label> dryLevelLabel;
    std::unique_ptr<juce::Label> effectLevelLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> effectLevelSlider;
    std::unique_ptr<juce::Label> delayLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> delaySlider;
    std::unique_ptr<juce::Label> modulationDepthLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> modulationDepthSlider;
    std::unique_ptr<juce::ComboBox> effectModeCombo;
    std::unique_ptr<juce::Label> effectModeLabel;
    std::unique_ptr<juce::Label> modulationShapeLabel;
    std::unique_ptr<juce::ComboBox> modulationShapeCombo;
    std::unique_ptr<juce::Label> modulationFrequencyLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> modulationFrequencySlider;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModulateUI)
};
