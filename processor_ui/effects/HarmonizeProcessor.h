/*
 * Declares a pitch-shifting processor with stored settings and the editor window for it. Both
 * bases of the processor bring addListener and removeListener, so the using-declarations merge the
 * overloads into one scope; without them an unqualified call would be ambiguous. The editor keeps
 * each child in a named member and reaches the per-voice ones through pointers to members, which
 * lets its code loop over the voices. It stores only a reference to the processor, so the
 * processor must outlive it.
 */
#pragma once

#include "dsp/effects/PitchScaleModification.h"
#include "processors/ParameterBinding.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <array>
#include <memory>
#include <string>

namespace kelm::audio
{
/** "Harmonize": the four-voice pitch shifter with undo, A/B settings and presets (its presets live under
    "Harmonize", not under the algorithm's own name). Created by the factory with
    {BE2597D0-3B33-425A-8C8B-9701119197BE}; its editor is a HarmonizeUI. Threads as PitchScaleModification's. */
class HarmonizeProcessor : public PitchScaleModification, public ProcessorSettingsManager
{
public:
    static Guid classId();

    // Sets up the settings manager once both bases are complete.
    HarmonizeProcessor();
    ~HarmonizeProcessor() override;

    /** "Harmonize". */
    std::string getName() const override;
    // Forwards to the static id, so an instance and the class report the same one.
    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Harmonize editor: four voice panels in a two-by-two grid (switch, interval, up/down, fine tune, volume,
    pan) and the timbre controls along the bottom. The controls of a voice that is off stay usable. Message thread
    only. */
class HarmonizeUI final : public kelm::audio::ProcessorUI, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    // The right panels end at 352 + 320 = 672, which leaves the same margin of 16 as on the left.
    static constexpr int designWidth = 688;
    // The lower panels end at 272 + 200 = 472; the timbre row starts 35 above the bottom edge, at
    // 485.
    static constexpr int designHeight = 520;
    // Taken from the algorithm, so the editor's loops follow its number of voices; the tables
    // filled in by hand have to be extended with it.
    static constexpr int voiceCount = kelm::audio::PitchScaleModification::voiceCount;
    /** The voice panels: where each stands (320 x 200) and its translucent tint. */
    static constexpr std::array<int, voiceCount> panelX{16, 352, 16, 352};
    // Read together with panelX by voice index: voice 3 (index 2) stands at 16, 272. The child
    // offsets in the source file repeat these distances.
    static constexpr std::array<int, voiceCount> panelY{56, 56, 272, 272};
    // Alpha comes first: 0x40 is 64 of 255, about a quarter opaque, so the background shows
    // through.
    static constexpr std::array<juce::uint32, voiceCount> panelColours{0x40600000, 0x40254000, 0x40006060, 0x40000060};

    explicit HarmonizeUI(kelm::audio::HarmonizeProcessor& processor);
    ~HarmonizeUI() override;

    // One shared list of all children with their bounds, valid for the life of the program.
    static const kelm::ui::ChildTable<HarmonizeUI>& table();

    // Needs all children to exist; the constructor calls it at its end and buttonClicked() after
    // each click.
    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    // Serves the arrows, the voice switches and the timbre switch; each click pushes an undo state
    // before anything is written.
    void buttonClicked(juce::Button* button) override;
    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    // Nothing: the sliders are attached to their parameters. The body is needed because the
    // listener interface declares this method pure virtual.
    void sliderValueChanged(juce::Slider* slider) override;

private:
    template <typename T>
    using Member = std::unique_ptr<T> HarmonizeUI::*;

    /** One voice's children, in creation order. */
    struct VoiceMembers
    {
        // These are pointers to members, not to objects: apply them with this->* to get the
        // unique_ptr, which is empty until the constructor has built the child.
        Member<juce::Label> intervalLabel;
        Member<juce::Label> fineTuneLabel;
        Member<kelm::audio::ProcessorParameterSlider> fineTuneSlider;
        /** Bound: a choice is one undo step and the write, nothing more. */
        Member<kelm::audio::ParameterComboBox> intervalCombo;
        // Lit while the voice's direction parameter is below 0.5; downButton is lit otherwise.
        Member<kelm::ui::IconButton> upButton;
        Member<kelm::ui::IconButton> downButton;
        Member<juce::Label> volumeLabel;
        Member<kelm::audio::ProcessorParameterSlider> volumeSlider;
        Member<juce::Label> panLabel;
        Member<kelm::audio::ProcessorParameterSlider> panSlider;
        Member<juce::ToggleButton> enableVoiceToggle;
    };
    // Indexed from 0, while the member names and captions count from 1: voices()[0] holds the
    // members ending in 1.
    static const std::array<VoiceMembers, voiceCount>& voices();

    // The object also passed to ProcessorUI, kept here under its own type for reading and writing
    // parameters.
    kelm::audio::HarmonizeProcessor& harmonize;

    std::unique_ptr<juce::Label> intervalLabel1;
    std::unique_ptr<juce::Label> fineTuneLabel1;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> fineTuneSlider1;
    std::unique_ptr<kelm::audio::ParameterComboBox> intervalCombo1;
    std::unique_ptr<kelm::ui::IconButton> upButton1;
    std::unique_ptr<kelm::ui::IconButton> downButton1;
    // This and the next two members are shared by all voices; they stand here because table()
    // lists them among voice 1's children.
    std::unique_ptr<juce::ToggleButton> maintainTimbreToggle;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> smoothingSlider;
    std::unique_ptr<juce::Label> smoothingLabel;
    std::unique_ptr<juce::Label> volumeLabel1;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> volumeSlider1;
    std::unique_ptr<juce::Label> panLabel1;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> panSlider1;
    std::unique_ptr<juce::ToggleButton> enableVoiceToggle1;
    std::unique_ptr<juce::Label> intervalLabel2;
    std::unique_ptr<juce::Label> fineTuneLabel2;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> fineTuneSlider2;
    std::unique_ptr<kelm::audio::ParameterComboBox> intervalCombo2;
    std::unique_ptr<kelm::ui::IconButton> upButton2;
    std::unique_ptr<kelm::ui::IconButton> downButton2;
    std::unique_ptr<juce::Label> volumeLabel2;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> volumeSlider2;
    std::unique_ptr<juce::Label> panLabel2;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> panSlider2;
    std::unique_ptr<juce::ToggleButton> enableVoiceToggle2;
    std::unique_ptr<juce::Label> intervalLabel3;
    std::unique_ptr<juce::Label> fineTuneLabel3;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> fineTuneSlider3;
    std::unique_ptr<kelm::audio::ParameterComboBox> intervalCombo3;
    std::unique_ptr<kelm::ui::IconButton> upButton3;
    std::unique_ptr<kelm::ui::IconButton> downButton3;
    std::unique_ptr<juce::Label> volumeLabel3;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> volumeSlider3;
    std::unique_ptr<juce::Label> panLabel3;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> panSlider3;
    std::unique_ptr<juce::ToggleButton> enableVoiceToggle3;
    std::unique_ptr<juce::Label> intervalLabel4;
    std::unique_ptr<juce::Label> fineTuneLabel4;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> fineTuneSlider4;
    std::unique_ptr<kelm::audio::ParameterComboBox> intervalCombo4;
    std::unique_ptr<kelm::ui::IconButton> upButton4;
    std::unique_ptr<kelm::ui::IconButton> downButton4;
    std::unique_ptr<juce::Label> volumeLabel4;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> volumeSlider4;
    std::unique_ptr<juce::Label> panLabel4;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> panSlider4;
    std::unique_ptr<juce::ToggleButton> enableVoiceToggle4;
    // The last row of table(), spanning the full width in the top 48 pixels, above the panels that
    // begin at 56.
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HarmonizeUI)
};
