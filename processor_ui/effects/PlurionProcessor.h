#pragma once

#include "dsp/effects/Chorus.h"
#include "processor_ui/effects/FixedBands.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <memory>
#include <optional>

namespace kelm::audio
{
/** "Plurion": the ensemble effect of Chorus with undo, A/B settings and presets. Created by the factory with
    {4E700D22-2228-41EB-AAD0-16886AF6025C}; its editor is a PlurionUI. Threads as Chorus's. */
class PlurionProcessor : public Chorus, public ProcessorSettingsManager
{
public:
    static Guid classId();

    PlurionProcessor();
    ~PlurionProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new PlurionUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Plurion editor: dry and effect faders with a level lock and on/off toggles, the post-equaliser as four
    draggable bands, and the modulation, voice, spread and pre-delay knobs. The lock lives in the editor only (a
    new editor starts unlocked). Message thread only. */
class PlurionUI final : public kelm::audio::ProcessorUI,
                        public kelm::ui::EqualizerCurveEditor::Listener,
                        public kelm::ui::CurveEditor::Listener,
                        public juce::Slider::Listener,
                        public juce::Button::Listener
{
public:
    static constexpr int designWidth = 720;
    static constexpr int designHeight = 440;

    explicit PlurionUI(kelm::audio::PlurionProcessor& processor);
    ~PlurionUI() override;

    static const kelm::ui::ChildTable<PlurionUI>& table();
    /** The four post-equaliser bands: high-pass, low shelf, high shelf, low-pass. */
    static const std::array<kelm::effects::FixedBand, 4>& bands();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    void bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index,
                     kelm::ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void handleDragStarted(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;

    /** The lock's current offset, dry minus effect in dB. */
    float getLevelOffset() const { return levelLock->getOffset(); }

private:
    void updateFrequencyRange();
    void updateBands();

    kelm::audio::PlurionProcessor& plurion;
    float minimumFrequency = 10.0f;
    float maximumFrequency = 22050.0f;

    std::unique_ptr<juce::GroupComponent> frequencyModulationGroup;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> effectLevelSlider;
    std::unique_ptr<juce::Label> reverbLevelLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> frequencyModulationRateSlider;
    std::unique_ptr<juce::Label> frequencyModulationRateLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> frequencyModulationDepthSlider;
    std::unique_ptr<juce::Label> frequencyModulationDepthLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> preDelaySlider;
    std::unique_ptr<juce::Label> preDelayLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> stereoSpreadSlider;
    std::unique_ptr<juce::Label> stereoSpreadLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> dryLevelSlider;
    std::unique_ptr<juce::Label> dryLevelLabel;
    std::unique_ptr<kelm::ui::Axis> gainAxis;
    std::unique_ptr<kelm::ui::Axis> eqFrequencyAxis;
    std::unique_ptr<kelm::ui::EqualizerCurveEditor> equalizerEditor;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> voiceCountSlider;
    std::unique_ptr<juce::Label> voiceCountLabel;
    std::unique_ptr<juce::ToggleButton> dryToggle;
    std::unique_ptr<juce::ToggleButton> effectToggle;
    std::unique_ptr<juce::GroupComponent> amplitudeModulationGroup;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> amplitudeModulationRateSlider;
    std::unique_ptr<juce::Label> amplitudeModulationRateLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> amplitudeModulationDepthSlider;
    std::unique_ptr<juce::Label> amplitudeModulationDepthLabel;
    std::unique_ptr<juce::ToggleButton> equalizerToggle;
    std::unique_ptr<kelm::ui::IconButton> lockLevelsButton;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;
    std::optional<kelm::effects::LevelLock> levelLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlurionUI)
};
