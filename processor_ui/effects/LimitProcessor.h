#pragma once

#include "audio_io/analyzers/LevelMeter.h"
#include "dsp/effects/Limiter.h"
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
/** "Limit": the look-ahead peak limiter of Limiter with undo, A/B settings and presets. Created by the factory
    with {328E1182-BA46-447D-8EBE-2C5F209AAEE6}; its editor is a LimitUI. Threads as Limiter's. */
class LimitProcessor : public Limiter, public ProcessorSettingsManager
{
public:
    static Guid classId();

    LimitProcessor();
    ~LimitProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new LimitUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Limit editor: input and output faders, the pre-compressor's and the peak stage's knobs, the oversampling
    factor and a five-second history of the output level and of the gain change from two compact meters the
    limiter feeds. Message thread, except formatChanged. */
class LimitUI final : public kelm::audio::ProcessorUI,
                      public juce::Timer,
                      public juce::Slider::Listener,
                      public juce::ComboBox::Listener
{
public:
    static constexpr int designWidth = 680;
    static constexpr int designHeight = 400;

    explicit LimitUI(kelm::audio::LimitProcessor& processor);
    ~LimitUI() override;

    static const kelm::ui::ChildTable<LimitUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    /** Reads both meters' histories into curves 0 and 1 and repaints the graph. */
    void timerCallback() override;
    /** Any thread: only posts the meters' re-preparation to the message thread, then the usual refresh. */
    void formatChanged(const kelm::audio::AudioFormat& input, const kelm::audio::AudioFormat& output) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* combo) override;

private:
    kelm::audio::LimitProcessor& limiter;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> inputLevelSlider;
    std::unique_ptr<juce::Label> inputLabel;
    std::unique_ptr<juce::Label> outputLabel;
    std::unique_ptr<kelm::ui::CurveEditor> gainCurveComponent;
    std::unique_ptr<LevelMeter> levelMeter;
    std::unique_ptr<LevelMeter> changeMeter;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> attackTimeSlider;
    std::unique_ptr<juce::Label> attackTimeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> releaseTimeSlider;
    std::unique_ptr<juce::Label> releaseTimeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> lookAheadTimeSlider;
    std::unique_ptr<juce::Label> lookAheadTimeLabel;
    std::unique_ptr<kelm::ui::Axis> timeAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> shortTermChannelLinkingSlider;
    std::unique_ptr<juce::Label> transientsLabel;
    std::unique_ptr<juce::Label> oversamplingLabel;
    std::unique_ptr<juce::ComboBox> oversamplingCombo;
    std::unique_ptr<kelm::ui::Axis> levelAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> outputLevelSlider;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> longTermChannelLinkingSlider;
    std::unique_ptr<juce::Label> longTermLabel;
    std::unique_ptr<juce::Label> preCompressorLabel;
    std::unique_ptr<juce::Label> peakSuppressionLabel;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;
    std::optional<kelm::effects::EmbeddedMeters> meters;
    /** Last member: a format change posted from another thread is dropped once the editor is going. */
    kelm::ui::MessageThreadRelay relay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LimitUI)
};
