#pragma once

#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"

#include <cstdint>
#include <memory>

namespace kelm::audio
{
class Denoiser;

/** The Denoiser's input spectrum (curve 0, white fill) and threshold (curve 1, orange outline) on the editor
    over minFrequency ... maxFrequency and -100 ... 0 dB, bins mapped at binSampleRate; a spectrum that does not
    exist yet leaves its curve as it was. */
void drawDenoiserCurves(ui::EqualizerCurveEditor& editor, const Denoiser& denoiser, double binSampleRate,
                        float minFrequency, float maxFrequency);

/** What the two noise reducer editors share: the spectrum display over a logarithmic frequency axis (input
    spectrum, threshold and the four emphasis bands as draggable equaliser bands), the residual, emphasis,
    maximum attenuation and soft knee controls, and the header whose menu loads and saves noise profiles. The
    editions differ in their other controls, their layout and how they show the profile mode. Message thread
    only. */
class CalmiraEditorBase : public ProcessorUI,
                          public juce::Timer,
                          public ui::EqualizerCurveEditor::Listener,
                          public ui::CurveEditor::Listener,
                          public ProcessorHeaderComponent::Listener,
                          public juce::Slider::Listener,
                          public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 720;
    static constexpr int editorHeight = 440;
    static constexpr int timerPeriodMs = 40;
    static constexpr float minLevel = -100.0f;
    static constexpr float maxLevel = 0.0f;
    static constexpr int inputSpectrumCurve = 0;
    static constexpr int thresholdCurve = 1;

    ~CalmiraEditorBase() override;

    /** The four bands from parameters 7 to 18 while the emphasis filter is on, none otherwise. */
    void updateEmphasisDisplay();
    void loadNoiseProfile();
    void saveNoiseProfile();

    void paint(juce::Graphics& g) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void handleDragStarted(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void bandChanged(ui::EqualizerCurveEditor* editor, int index, ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(ui::EqualizerCurveEditor* editor, int index) override;
    void headerMenuItemSelected(int itemId) override;

    float peakBandSlope = 12.0f;
    float minFrequency = 20.0f;
    float maxFrequency = 0.0f;
    std::uint64_t noiseProfileMagic = 0;
    std::int32_t noiseProfileVersion = 0;

    // The horizontal axis is declared before the curve editor that keeps a pointer to it, so it outlives it.
    std::unique_ptr<juce::Label> reductionLabel;
    std::unique_ptr<juce::ToggleButton> residualToggle;
    std::unique_ptr<ui::Axis> spectrumAxis;
    std::unique_ptr<ui::Axis> horizontalAxis;
    std::unique_ptr<ProcessorParameterSlider> maximumAttenuationSlider;
    std::unique_ptr<juce::Label> maximumAttenuationLabel;
    std::unique_ptr<ui::EqualizerCurveEditor> spectrumCurveEditor;
    std::unique_ptr<ui::Axis> emphasisAxis;
    std::unique_ptr<juce::ToggleButton> toggleEmphasis;
    std::unique_ptr<ProcessorParameterSlider> softKneeSlider;
    std::unique_ptr<juce::Label> softKneeLabel;
    std::unique_ptr<ProcessorHeaderComponent> header;

protected:
    explicit CalmiraEditorBase(Denoiser& processor);

    /** A child the base holds, as a row of an edition's child table takes it. */
    template <typename Edition, typename T>
    static constexpr std::unique_ptr<T> Edition::*sharedChild(std::unique_ptr<T> CalmiraEditorBase::*member)
    {
        return member;
    }

    /** The display and header set-up after the edition has built and configured its children: size, axes, curve
        editor, the controls from the parameters, the noise profile menu and the redraw timer. */
    void setUpDisplay();
    /** The residual and emphasis switches, the frequency range of the current sample rate and the emphasis bands
        from the parameters. */
    void updateSharedControls();
    double getSampleRate() const;

    Denoiser& denoiser;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalmiraEditorBase)
};
} // namespace kelm::audio
