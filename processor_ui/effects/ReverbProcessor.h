#pragma once

#include "dsp/effects/Reverberation.h"
#include "processor_ui/effects/FixedBands.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <array>
#include <memory>
#include <optional>
#include <set>

namespace kelm::audio
{
/** "Reverb": Reverberation with its modulation off, the "Digital 1 (short)" reflections and a short parameter
    list (the seven slots of low boost, crossover, cut-off, spread, modulation and reflection type are empty:
    not valid, read 0, ignore writes and are left out of presets and skipped on load), with undo, A/B settings and
    presets. Created by the factory with {C296CE0F-E228-4A79-8D5A-3AD552D7D99B}; its editor is a ReverbUI.
    Threads as Reverberation's. */
class ReverbProcessor : public Reverberation, public ProcessorSettingsManager
{
public:
    static Guid classId();
    /** The slots this processor leaves empty. */
    static constexpr std::array<int, 7> removedParameters{
        lowBoostIndex,       crossOverFrequencyIndex, cutOffFrequencyIndex,     stereoSpreadIndex,
        modulationRateIndex, modulationDepthIndex,    earlyReflectionsTypeIndex};

    ReverbProcessor();
    ~ReverbProcessor() override;

    std::string getName() const override { return "Reverb"; }
    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new ReverbUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** What the Reverb and Roomcast editors share. Message thread only. */
namespace kelm::effects
{
/** The output equaliser of Reverberation: high-pass, low shelf, high shelf, low-pass. */
const std::array<FixedBand, 4>& reverbEqualizerBands();
/** The levels a "keep my levels" switch holds out of preset loading: dry, reverb and the dry bypass; none when
    off. */
std::set<int> reverbLevelExclusion(bool on);
/** Places the switch 32 pixels left of the header's previous-preset button (at 264, 8 until the header has one). */
void placeBesidePresetControls(const juce::Component& header, juce::Component& button);
/** The padlock glyph of the icon font: a symbol, never translated. */
juce::String padlockGlyph();

/** The switches of the Reverb and Roomcast editors: dry, reverb and early reflections (on = not bypassed), the
    switch that keeps the levels out of preset loading and the level lock's button. */
struct ReverbSwitches
{
    juce::Button* dry = nullptr;
    juce::Button* reverb = nullptr;
    juce::Button* earlyReflections = nullptr;
    juce::Button* ignoreLevels = nullptr;
    juce::Button* lockLevels = nullptr;
};

/** The three on switches from the bypass parameters, without notification. */
void showReverbSwitches(const audio::Reverberation& processor, const ReverbSwitches& switches);

/** A click on one of the switches (the caller records the undo step): an on switch writes its bypass parameter
    silently, as the switch already shows the new state; the level switch flips and sets the preset exclusion;
    the lock's button goes to lock. Other buttons do nothing. */
void clickReverbSwitch(audio::Reverberation& processor, ProcessorSettingsManager& settings, juce::Button& button,
                       const ReverbSwitches& switches, LevelLock& lock);

/** The preset exclusion the level switch's state asks for. */
void applyLevelExclusion(ProcessorSettingsManager& settings, const ReverbSwitches& switches);
} // namespace kelm::effects

/** The Reverb editor: dry, reverb and early-reflection faders with enable toggles, three dials, the output
    equaliser as four draggable bands, a level lock and a switch that keeps the dry and reverb levels out of
    preset loading. Its toggle and band writes tell no listener (the editor already shows them). The lock and the
    switch live in the editor only; opening an editor empties the exclusion. Message thread only. */
class ReverbUI final : public kelm::audio::ProcessorUI,
                       public kelm::ui::CurveEditor::Listener,
                       public kelm::ui::EqualizerCurveEditor::Listener,
                       public juce::Slider::Listener,
                       public juce::Button::Listener
{
public:
    static constexpr int designWidth = 800;
    static constexpr int designHeight = 360;

    explicit ReverbUI(kelm::audio::ReverbProcessor& processor);
    ~ReverbUI() override;

    static const kelm::ui::ChildTable<ReverbUI>& table();
    /** The output equaliser: high-pass, low shelf, high shelf, low-pass. */
    static const std::array<kelm::effects::FixedBand, 4>& bands();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** A drag on the dry or reverb fader re-captures the lock's offset; the slider records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    void bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index,
                     kelm::ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void handleDragStarted(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;

    float getLevelOffset() const { return levelLock->getOffset(); }

private:
    void updateFrequencyRange();
    void updateBands();
    kelm::effects::ReverbSwitches switches() const;

    kelm::audio::ReverbProcessor& reverb;
    float minimumFrequency = 10.0f;
    float maximumFrequency = 24000.0f;

    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;
    std::unique_ptr<juce::Component> lowerPanel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> earlyReflectionsLevelSlider;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> reverbLevelSlider;
    std::unique_ptr<juce::Label> reverbLevelLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> roomSizeSlider;
    std::unique_ptr<juce::Label> roomSizeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> preDelaySlider;
    std::unique_ptr<juce::Label> preDelayLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> dryLevelSlider;
    std::unique_ptr<juce::Label> dryLevelLabel;
    std::unique_ptr<kelm::ui::Axis> gainAxis;
    std::unique_ptr<kelm::ui::Axis> eqFrequencyAxis;
    std::unique_ptr<kelm::ui::EqualizerCurveEditor> equalizerEditor;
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReverbUI)
};
