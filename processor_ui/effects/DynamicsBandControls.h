#pragma once

#include "audio_io/analyzers/LevelMeter.h"
#include "processor_ui/effects/DynamicsEditorSupport.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <memory>
#include <optional>

namespace kelm::audio
{
class MultibandDynamicsProcessor;
}

/** The strip of one band of the multiband dynamics editor: the band's transfer curve with threshold and ratio
    markers over a five-second history of its level and gain change, read from two compact meters that only this
    band's blocks reach, and six sliders. A plain component driven by its owner's refreshes and timer. Message
    thread only. */
class DynamicsBandControls final : public juce::Component,
                                   public kelm::ui::CurveEditor::Listener,
                                   public juce::Slider::Listener
{
public:
    static constexpr int designWidth = 240;
    static constexpr int designHeight = 440;
    static constexpr int levelHistoryKey = 0;
    static constexpr int gainChangeHistoryKey = 1;
    static constexpr int transferCurveKey = 2;

    /** Builds the strip for band 0 ... 3 and registers its meters with the band's writer lists. */
    DynamicsBandControls(kelm::audio::ProcessorUI& owner, kelm::audio::MultibandDynamicsProcessor& processor, int band);
    ~DynamicsBandControls() override;

    static const kelm::ui::ChildTable<DynamicsBandControls>& table();

    int getBand() const noexcept { return band; }
    void updateControls();
    /** Reads both meters' histories into curves 0 and 1 and repaints the graph. */
    void updateHistoryCurves();
    /** Takes the meters out of the band's lists, prepares them for format and puts them back. */
    void prepareMeters(const kelm::audio::AudioFormat& format);

    void resized() override;
    void paint(juce::Graphics& g) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void handleDragStarted(kelm::ui::CurveEditor* editor, int key, kelm::ui::CurveEditor::Handle& handle) override;
    void handleMoved(kelm::ui::CurveEditor* editor, int key, kelm::ui::CurveEditor::Handle& handle) override;

private:
    int thresholdIndex() const noexcept { return 4 + band; }
    int ratioIndex() const noexcept { return 8 + band; }
    int kneeIndex() const noexcept { return 12 + band; }
    void updateTransferCurve();
    void updateHandles();

    kelm::audio::ProcessorUI& owner;
    kelm::audio::MultibandDynamicsProcessor& multiband;
    int band;
    std::unique_ptr<juce::Label> ratioUnit;
    std::unique_ptr<LevelMeter> levelMeter;
    std::unique_ptr<LevelMeter> changeMeter;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> attackTimeSlider;
    std::unique_ptr<juce::Label> attackTimeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> releaseTimeSlider;
    std::unique_ptr<juce::Label> releaseTimeLabel;
    std::unique_ptr<kelm::ui::Axis> outputLevelAxis;
    std::unique_ptr<kelm::ui::Axis> inputLevelAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> thresholdSlider;
    std::unique_ptr<juce::Label> thresholdLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> ratioSlider;
    std::unique_ptr<juce::Label> ratioLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> softKneeSlider;
    std::unique_ptr<juce::Label> softKneeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> gainSlider;
    std::unique_ptr<juce::Label> gainLabel;
    std::unique_ptr<kelm::ui::CurveEditor> gainCurveComponent;
    std::optional<kelm::effects::EmbeddedMeters> meters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DynamicsBandControls)
};
