#pragma once

#include "dsp/effects/Reverberation.h"
#include "processor_ui/effects/FixedBands.h"
#include "processor_ui/effects/ReverbProcessor.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <array>
#include <memory>
#include <optional>

namespace kelm::audio
{
/** "Roomcast": Reverberation with all 26 parameters, undo, A/B settings and presets. Created by the factory with
    {F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}; its editor is a RoomcastUI. Threads as Reverberation's. */
class RoomcastProcessor : public Reverberation, public ProcessorSettingsManager
{
public:
    static Guid classId();

    RoomcastProcessor();
    ~RoomcastProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new RoomcastUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Roomcast editor: the Reverb editor's faders, toggles, lock, level switch and output equaliser, plus the
    modulation and spread dials, the early-reflection model list and a decay editor: the decay time across
    frequency as a share of the reverb time (top = the largest low boost), with a handle for the low boost and its
    crossover and one for the high cut-off. Writes tell no listener, as in the Reverb editor. The decay curve comes
    from the processor under its lock, so a redraw waits for at most the block being processed. Message thread
    only. */
class RoomcastUI final : public kelm::audio::ProcessorUI,
                         public kelm::ui::CurveEditor::Listener,
                         public kelm::ui::EqualizerCurveEditor::Listener,
                         public juce::Slider::Listener,
                         public juce::ComboBox::Listener,
                         public juce::Button::Listener
{
public:
    static constexpr int designWidth = 800;
    static constexpr int designHeight = 560;
    /** Handle ids of the decay editor. */
    enum DecayHandle
    {
        lowBoostHandle = 0,
        cutOffHandle = 1
    };

    explicit RoomcastUI(kelm::audio::RoomcastProcessor& processor);
    ~RoomcastUI() override;

    static const kelm::ui::ChildTable<RoomcastUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    void buttonClicked(juce::Button* button) override;

    void bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index,
                     kelm::ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void handleDragStarted(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;
    void handleMoved(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;
    void handleDoubleClicked(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;

    /** The decay editor's logarithmic frequency axis: x 0 is minimumFrequency, 1 maximumFrequency. */
    float positionToFrequency(float x) const;
    float frequencyToPosition(float frequency) const;
    float getMaximumFrequency() const { return maximumFrequency; }
    float getLevelOffset() const { return levelLock->getOffset(); }

    /** Rebuilds the decay curve from the processor's current decay times. */
    void updateDecayCurve();

private:
    void updateFrequencyRange();
    void updateBands();
    void updateDecayEditor();
    kelm::effects::ReverbSwitches switches() const;
    /** Clamps value to the parameter's range. */
    float clampToParameter(int index, float value) const;

    kelm::audio::RoomcastProcessor& roomcast;
    float minimumFrequency = 10.0f;
    float maximumFrequency = 24000.0f;
    float lowBoostMaximum = 200.0f;

    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;
    std::unique_ptr<juce::Component> lowerPanel;
    std::unique_ptr<juce::Component> upperPanel;
    std::unique_ptr<kelm::ui::Axis> timeAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> earlyReflectionsLevelSlider;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> reverbLevelSlider;
    std::unique_ptr<juce::Label> reverbLevelLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> roomSizeSlider;
    std::unique_ptr<juce::Label> roomSizeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> modulationRateSlider;
    std::unique_ptr<juce::Label> modulationRateLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> modulationDepthSlider;
    std::unique_ptr<juce::Label> modulationDepthLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> preDelaySlider;
    std::unique_ptr<juce::Label> preDelayLabel;
    std::unique_ptr<juce::ComboBox> earlyReflectionsModeList;
    std::unique_ptr<juce::Label> earlyReflectionsModeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> stereoSpreadSlider;
    std::unique_ptr<juce::Label> stereoSpreadLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> dryLevelSlider;
    std::unique_ptr<juce::Label> dryLevelLabel;
    std::unique_ptr<kelm::ui::Axis> rtFrequencyAxis;
    std::unique_ptr<kelm::ui::CurveEditor> reverbTimeEditor;
    std::unique_ptr<kelm::ui::Axis> gainAxis;
    std::unique_ptr<kelm::ui::Axis> eqFrequencyAxis;
    std::unique_ptr<kelm::ui::EqualizerCurveEditor> equalizerEditor;
    std::unique_ptr<juce::Label> reverbTimeEditorLabel;
    std::unique_ptr<juce::Label> equalizerLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> reverbTimeSlider;
    std::unique_ptr<juce::Label> reverbTimeLabel;
    std::unique_ptr<juce::Label> erLevelLabel;
    std::unique_ptr<juce::ToggleButton> dryToggle;
    std::unique_ptr<juce::ToggleButton> reverbToggle;
    std::unique_ptr<juce::ToggleButton> earlyReflectionsToggle;
    std::unique_ptr<kelm::ui::IconButton> ignoreLevelsButton;
    std::unique_ptr<kelm::ui::IconButton> lockLevelsButton;
    std::optional<kelm::effects::LevelLock> levelLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoomcastUI)
};
