#pragma once

#include "dsp/effects/MultibandDynamics.h"
#include "processor_ui/effects/DynamicsBandControls.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/MessageThread.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <array>
#include <memory>

namespace kelm::audio
{
/** "Multiband Dynamics": the four-band compressor of MultibandDynamics with undo, A/B settings and presets.
    Created by the factory with {6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}; its editor is a MultibandDynamicsUI. Threads
    as MultibandDynamics'. */
class MultibandDynamicsProcessor : public MultibandDynamics, public ProcessorSettingsManager
{
public:
    static Guid classId();

    MultibandDynamicsProcessor();
    ~MultibandDynamicsProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new MultibandDynamicsUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Multiband Dynamics editor: the crossover display (output spectrum, the four band responses, draggable
    crossovers and the slope arrows of the selected one) over four band strips, with input and output faders.
    Message thread, except formatChanged. */
class MultibandDynamicsUI final : public kelm::audio::ProcessorUI,
                                  public juce::Timer,
                                  public kelm::ui::CurveEditor::Listener,
                                  public juce::Slider::Listener
{
public:
    static constexpr int designWidth = 1024;
    static constexpr int designHeight = 656;
    static constexpr int spectrumKey = 0;
    static constexpr int upperSlopeKey = 4096;
    static constexpr int lowerSlopeKey = 4097;
    static constexpr float responseRange = 15.0f;
    static constexpr float spectrumFloor = -100.0f;

    explicit MultibandDynamicsUI(kelm::audio::MultibandDynamicsProcessor& processor);
    ~MultibandDynamicsUI() override;

    static const kelm::ui::ChildTable<MultibandDynamicsUI>& table();
    /** Hue b / 4, saturation 0.5, brightness 0.8. */
    static juce::Colour bandColour(int band);
    /** 20 Hz at 0, the input Nyquist frequency (20 kHz without a rate) at 1, logarithmic. */
    float positionToFrequency(float x) const;
    /** The inverse; frequencies at or below 20 Hz (a crossover may be set to 0) are at 0. */
    float frequencyToPosition(float frequency) const;
    int getSelectedCrossover() const noexcept { return selectedCrossover; }

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    /** The strips' histories, then the output spectrum as curve 0 when the processor has one. */
    void timerCallback() override;
    /** Any thread: posts the strips' meter preparation and the frequency axis's new range to the message thread. */
    void formatChanged(const kelm::audio::AudioFormat& input, const kelm::audio::AudioFormat& output) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void handleDragStarted(kelm::ui::CurveEditor* editor, int key, kelm::ui::CurveEditor::Handle& handle) override;
    void handleSelected(kelm::ui::CurveEditor* editor, int key) override;
    void handleMoved(kelm::ui::CurveEditor* editor, int key, kelm::ui::CurveEditor::Handle& handle) override;

private:
    void updateBandResponseCurves();
    void updateCrossoverHandles();
    void followOutputFormat();

    kelm::audio::MultibandDynamicsProcessor& multiband;
    int selectedCrossover = 0;
    std::unique_ptr<kelm::ui::Axis> levelAxis;
    std::unique_ptr<kelm::ui::Axis> frequencyAxis;
    std::unique_ptr<juce::GroupComponent> highBandGroup;
    std::unique_ptr<juce::GroupComponent> highMidBandGroup;
    std::unique_ptr<juce::GroupComponent> lowMidBandGroup;
    std::unique_ptr<juce::GroupComponent> lowBandGroup;
    std::unique_ptr<juce::Label> outputLevelLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> outputLevelSlider;
    std::unique_ptr<kelm::ui::CurveEditor> filterEditor;
    std::unique_ptr<kelm::ui::Axis> filterGainAxis;
    std::unique_ptr<DynamicsBandControls> bandStrip0;
    std::unique_ptr<DynamicsBandControls> bandStrip1;
    std::unique_ptr<DynamicsBandControls> bandStrip2;
    std::unique_ptr<DynamicsBandControls> bandStrip3;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;
    std::unique_ptr<juce::Label> inputLevelLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> inputLevelSlider;
    /** Last member: a format change posted from another thread is dropped once the editor is going. */
    kelm::ui::MessageThreadRelay relay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MultibandDynamicsUI)
};
