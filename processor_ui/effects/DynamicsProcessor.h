#pragma once

#include "audio_io/analyzers/LevelMeter.h"
#include "dsp/effects/Dynamics.h"
#include "processor_ui/effects/DynamicsEditorSupport.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/MessageThread.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <memory>
#include <optional>

namespace kelm::audio
{
/** "Dynamics": the compressor and expander of Dynamics with undo, A/B settings and presets. Created by the factory
    with {A1E5BAFE-B0EE-4AC0-9405-09BFFF86AB90}; its editor is a DynamicsUI. Threads as Dynamics'. */
class DynamicsProcessor : public Dynamics, public ProcessorSettingsManager
{
public:
    static Guid classId();

    DynamicsProcessor();
    ~DynamicsProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new DynamicsUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Dynamics editor: the transfer curve with threshold and ratio markers over a five-second history of the
    processed level and of the gain change, read from two compact meters the processor feeds; knobs for the other
    parameters, "A" for automatic make-up gain and the oversampling factor. Message thread, except formatChanged. */
class DynamicsUI final : public kelm::audio::ProcessorUI,
                         public juce::Timer,
                         public kelm::ui::CurveEditor::Listener,
                         public juce::Slider::Listener,
                         public juce::ComboBox::Listener,
                         public juce::Button::Listener
{
public:
    static constexpr int designWidth = 654;
    static constexpr int designHeight = 600;
    static constexpr int levelHistoryKey = 0;
    static constexpr int gainChangeHistoryKey = 1;
    static constexpr int transferCurveKey = 2;

    explicit DynamicsUI(kelm::audio::DynamicsProcessor& processor);
    ~DynamicsUI() override;

    static const kelm::ui::ChildTable<DynamicsUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    /** Reads both meters' histories into curves 0 and 1 and repaints the graph. */
    void timerCallback() override;

    /** Any thread: only posts the meters' re-preparation to the message thread; the controls do not change. */
    void formatChanged(const kelm::audio::AudioFormat& input, const kelm::audio::AudioFormat& output) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    void buttonClicked(juce::Button* button) override;
    void handleDragStarted(kelm::ui::CurveEditor* editor, int key, kelm::ui::CurveEditor::Handle& handle) override;
    void handleMoved(kelm::ui::CurveEditor* editor, int key, kelm::ui::CurveEditor::Handle& handle) override;

private:
    void updateTransferCurve();
    void updateHandles();

    kelm::audio::DynamicsProcessor& dynamics;
    std::unique_ptr<juce::Label> makeUpLevelLabel;
    std::unique_ptr<kelm::ui::CurveEditor> gainCurveComponent;
    std::unique_ptr<LevelMeter> levelMeter;
    std::unique_ptr<LevelMeter> changeMeter;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> attackTimeSlider;
    std::unique_ptr<juce::Label> attackTimeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> releaseTimeSlider;
    std::unique_ptr<juce::Label> releaseTimeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> latencySlider;
    std::unique_ptr<juce::Label> latencyLabel;
    std::unique_ptr<kelm::ui::Axis> timeAxis;
    std::unique_ptr<juce::Label> oversamplingLabel;
    std::unique_ptr<juce::ComboBox> oversamplingCombo;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> makeUpLevelSlider;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> channelLinkingSlider;
    std::unique_ptr<juce::Label> longTermLabel;
    std::unique_ptr<kelm::ui::Axis> outputLevelAxis;
    std::unique_ptr<kelm::ui::Axis> inputLevelAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> thresholdSlider;
    std::unique_ptr<juce::Label> thresholdLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> ratioSlider;
    std::unique_ptr<juce::Label> ratioLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> softKneeSlider;
    std::unique_ptr<juce::Label> softKneeLabel;
    std::unique_ptr<juce::Label> ratioUnit;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> holdTimeSlider;
    std::unique_ptr<juce::Label> holdTimeLabel;
    std::unique_ptr<juce::TextButton> autoMakeupButton;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> lowCutSlider;
    std::unique_ptr<juce::Label> lowCutLabel;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;
    std::optional<kelm::effects::EmbeddedMeters> meters;
    /** Last member: a format change posted from another thread is dropped once the editor is going. */
    kelm::ui::MessageThreadRelay relay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DynamicsUI)
};
