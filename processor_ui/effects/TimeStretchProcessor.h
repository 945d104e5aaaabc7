#pragma once

#include "dsp/effects/TimeScaleModification.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/layout/ChildTable.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kelm::audio
{
/** "Time Stretch": time-scale modification with undo, A/B settings and presets. Created by the factory with
    {60E4A2DE-8906-47B3-B8D6-047D6043B9DD}; its editor is a TimeStretchUI. Threads as TimeScaleModification's. */
class TimeStretchProcessor : public TimeScaleModification, public ProcessorSettingsManager
{
public:
    static Guid classId();

    TimeStretchProcessor();
    ~TimeStretchProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new TimeStretchUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Time Stretch editor: the new duration in percent, set by the slider, by a typed duration (from the
    processing range) or by a typed tempo (from the tempo property); each keeps the others in step. No state of its
    own. Message thread only. */
class TimeStretchUI final : public kelm::audio::ProcessorUI,
                            public juce::TextEditor::Listener,
                            public juce::Slider::Listener
{
public:
    static constexpr int designWidth = 600;
    static constexpr int designHeight = 180;

    explicit TimeStretchUI(kelm::audio::TimeStretchProcessor& processor);
    ~TimeStretchUI() override;

    static const kelm::ui::ChildTable<TimeStretchUI>& table();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** Nothing: the parameter slider records the drag's undo step itself. */
    void sliderDragStarted(juce::Slider*) override {}
    void sliderValueChanged(juce::Slider* slider) override;
    /** A typed duration or tempo becomes the percentage; no undo step. */
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

private:
    /** The tempo property; 120 when absent, not positive or not finite. */
    float tempo() const;
    /** Frames of the processing range, when there is one and an input rate to show it at. */
    std::optional<std::int64_t> rangeLength() const;

    kelm::audio::TimeStretchProcessor& stretch;
    std::unique_ptr<juce::Label> durationScaleLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> durationScaleSlider;
    std::unique_ptr<juce::Label> originalDurationLabel;
    std::unique_ptr<juce::TextEditor> originalDurationEditor;
    std::unique_ptr<juce::Label> toDurationLabel;
    std::unique_ptr<juce::TextEditor> newDurationEditor;
    std::unique_ptr<juce::Label> originalTempoLabel;
    std::unique_ptr<juce::TextEditor> originalTempoEditor;
    std::unique_ptr<juce::Label> toTempoLabel;
    std::unique_ptr<juce::TextEditor> newTempoEditor;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TimeStretchUI)
};
