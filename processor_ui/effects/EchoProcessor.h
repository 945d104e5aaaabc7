#pragma once

#include "dsp/effects/Echo.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <memory>

namespace kelm::audio
{
/** "Echo": the eight-tap echo with undo, A/B settings and presets. Created by the factory with
    {5D628F9F-F20B-4764-AAAD-E791BD7423D6}; its editor is an EchoUI. Threads as Echo's. */
class EchoProcessor : public Echo, public ProcessorSettingsManager
{
public:
    static Guid classId();

    EchoProcessor();
    ~EchoProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new EchoUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Echo editor: level faders, a delay display whose handles are the enabled taps over a sketch of the echo
    pattern, the selected tap's controls and the time settings (unit, tempo, snap grid, visible range). The selected
    tap, range and snap live only here. Message thread only. */
class EchoUI final : public kelm::audio::ProcessorUI,
                     public kelm::ui::CurveEditor::Listener,
                     public juce::TextEditor::Listener,
                     public juce::Slider::Listener,
                     public juce::Button::Listener,
                     public juce::ComboBox::Listener
{
public:
    static constexpr int designWidth = 720;
    static constexpr int designHeight = 480;
    static constexpr int tapCount = 8;

    explicit EchoUI(kelm::audio::EchoProcessor& processor);
    ~EchoUI() override;

    static const kelm::ui::ChildTable<EchoUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    void sliderDragStarted(juce::Slider*) override {}
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    /** Takes a tempo strictly between 20 and 400 BPM; anything else stays as typed. No undo step. */
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

    void handleMoved(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;
    /** A press on no handle (-1) or any key that is no tap keeps the selected tap. */
    void handleSelected(kelm::ui::CurveEditor* editor, int id) override;
    void handleDoubleClicked(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;
    void backgroundDoubleClicked(kelm::ui::CurveEditor* editor, juce::Point<float> value) override;

    void updateTapHandles();
    void updateEchoCurves();
    /** Ids 1000-1005 set the visible range for the current unit; anything else keeps it. */
    void rangeMenuItemChosen(int itemId);

    int getSelectedTap() const noexcept { return selectedTap; }
    float getVisibleRange() const noexcept { return visibleRange; }
    const juce::PopupMenu& getRangeMenu() const noexcept { return rangeMenu; }

private:
    bool inBeats() const;
    float tapValue(int base, int tap) const;
    void setTapValue(int base, int tap, float value);
    void selectNeighbour(int step);

    kelm::audio::EchoProcessor& echo;
    int selectedTap = 0;
    float visibleRange = 1.0f;
    float snapLength = 0.0f;
    juce::PopupMenu rangeMenu;

    std::unique_ptr<kelm::audio::ProcessorParameterSlider> dryLevelSlider;
    std::unique_ptr<juce::Label> dryLevelLabel;
    std::unique_ptr<juce::Label> echoLevelLabel;
    std::unique_ptr<kelm::ui::Axis> timeAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> echoLevelSlider;
    std::unique_ptr<kelm::ui::CurveEditor> delayEditor;
    std::unique_ptr<juce::GroupComponent> delayGroup;
    std::unique_ptr<juce::Label> timeModeLabel;
    std::unique_ptr<juce::Label> delayLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> delaySlider;
    std::unique_ptr<juce::Label> gainLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> gainSlider;
    std::unique_ptr<juce::Label> feedbackLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> feedbackSlider;
    std::unique_ptr<juce::Label> highCutLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> highCutSlider;
    std::unique_ptr<juce::ToggleButton> channelBounceToggle;
    std::unique_ptr<juce::ToggleButton> highCutToggle;
    std::unique_ptr<juce::ComboBox> timeModeCombo;
    std::unique_ptr<juce::Label> snapLabel;
    std::unique_ptr<juce::ComboBox> snapModeCombo;
    std::unique_ptr<kelm::ui::Axis> gainAxis;
    std::unique_ptr<juce::Label> bpmLabel;
    std::unique_ptr<juce::TextEditor> bpmTextEditor;
    std::unique_ptr<kelm::ui::IconButton> previousTapButton;
    std::unique_ptr<kelm::ui::IconButton> nextTapButton;
    std::unique_ptr<juce::TextButton> rangeButton;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EchoUI)
};
