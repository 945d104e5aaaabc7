#pragma once

#include "dsp/effects/Dithering.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <memory>
#include <vector>

namespace kelm::audio
{
/** "Dither": requantisation with dither and noise shaping, with undo, A/B settings and presets. Created by the
    factory with {DFD9F56B-2195-4476-9001-832CFD7BD2F8}; its editor is a DitherUI. Threads as Dithering's. */
class DitherProcessor : public Dithering, public ProcessorSettingsManager
{
public:
    /** The int property where the editor also keeps the chosen target resolution. */
    static constexpr int chosenResolutionPropertyId = 5;

    static Guid classId();

    DitherProcessor();
    ~DitherProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Dither editor: target resolution, dither level, noise-shaping filter length and maximum gain, and the
    magnitude response of the current noise-shaping filter from 20 Hz to half the sample rate on a logarithmic
    axis, −20 to +20 dB. Without a format (or with f_s / 2 ≤ 20 Hz) it draws no curve and no frequency grid.
    Message thread only. */
class DitherUI final : public kelm::audio::ProcessorUI, public juce::ComboBox::Listener, public juce::Slider::Listener
{
public:
    static constexpr int designWidth = 600;
    static constexpr int designHeight = 400;
    static constexpr float minimumLevelDb = -20.0f;
    static constexpr float maximumLevelDb = 20.0f;
    static constexpr float minimumFrequency = 20.0f;
    static constexpr juce::uint32 curveColour = 0xffeeac18;

    explicit DitherUI(kelm::audio::DitherProcessor& processor);
    ~DitherUI() override;

    static const kelm::ui::ChildTable<DitherUI>& table();

    void updateControls() override;
    /** Redraws the response of the current filter under key 0, one point per pixel of the display's width. */
    void updateNoiseShapingCurve();
    /** log10(f / 20) / log10(maximum / 20); only meaningful while the maximum is above 20 Hz. */
    float frequencyToPosition(float frequency) const;
    /** A level in dB as a height of the display, 0 (−20 dB) to 1 (+20 dB), clamped; not finite goes to 0. */
    static float levelToPosition(float levelDb);
    /** The frequencies of the vertical grid lines below maximumFrequency: 20, 30 ... 90, 100, 200 ... */
    static std::vector<float> gridFrequencies(float maximumFrequency);

    void resized() override;
    void paint(juce::Graphics& g) override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    bool hasFrequencyRange() const noexcept { return maximumFrequency > minimumFrequency; }

    kelm::audio::DitherProcessor& dither;
    float maximumFrequency = 0.0f;

    std::unique_ptr<kelm::ui::Axis> spectralLevelAxis;
    std::unique_ptr<kelm::ui::Axis> frequencyAxis;
    std::unique_ptr<kelm::ui::CurveEditor> noiseShapingEditor;
    std::unique_ptr<juce::Label> resolutionLabel;
    std::unique_ptr<juce::ComboBox> resolutionComboBox;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> filterLengthSlider;
    std::unique_ptr<juce::Label> filterLengthLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> ditherLevelSlider;
    std::unique_ptr<juce::Label> ditherLevelLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> maxFilterGainSlider;
    std::unique_ptr<juce::Label> maxFilterGainLabel;
    std::unique_ptr<juce::Label> noiseCurveLabel;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DitherUI)
};
