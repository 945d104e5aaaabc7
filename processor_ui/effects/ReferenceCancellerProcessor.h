#pragma once

#include "dsp/processors/CustomData.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "processor_ui/effects/FixedBands.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/Curve.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <array>
#include <memory>
#include <vector>

namespace kelm::audio
{
/** "Reference Canceller": ReferenceCancelling with its learnt filter response kept in saved state and presets
    (the "FilterResponse" segment), undo, A/B settings and presets. Created by the factory with
    {286C2565-051D-4F7E-8B0D-7DABA1D796CB}; its editor is a ReferenceCancellerUI. Threads as the algorithm's; the
    custom data goes through its locked getter and setter. */
class ReferenceCancellerProcessor : public ReferenceCancelling, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static Guid classId();

    ReferenceCancellerProcessor();
    ~ReferenceCancellerProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new ReferenceCancellerUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    /** One "FilterResponse" segment: the learnt response without emphasis. */
    void getCustomData(std::vector<CustomDataSegment>& segments) override;
    /** Takes the response from every readable "FilterResponse" segment; a malformed one is skipped. */
    void setCustomData(const std::vector<CustomDataSegment>& segments) override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Reference Canceller editor: the combined signal's spectrum and the learnt transfer function on a
    logarithmic frequency axis, redrawn every 40 ms from copies the processor hands out under its lock, the
    emphasis filter as four draggable bands on the same display, and the knobs, toggles, reset button and
    reference channel choice below. Message thread only. */
class ReferenceCancellerUI final : public kelm::audio::ProcessorUI,
                                   public juce::Timer,
                                   public kelm::ui::EqualizerCurveEditor::Listener,
                                   public kelm::ui::CurveEditor::Listener,
                                   public kelm::audio::ProcessorHeaderComponent::Listener,
                                   public juce::Slider::Listener,
                                   public juce::Button::Listener,
                                   public juce::ComboBox::Listener
{
public:
    static constexpr int designWidth = 736;
    static constexpr int designHeight = 480;
    static constexpr int spectrumCurveKey = 0;
    static constexpr int transferCurveKey = 2;
    static constexpr float peakBandSlope = 12.0f;
    static constexpr float minimumLevel = -100.0f;
    static constexpr float maximumLevel = 0.0f;

    explicit ReferenceCancellerUI(kelm::audio::ReferenceCancellerProcessor& processor);
    ~ReferenceCancellerUI() override;

    static const kelm::ui::ChildTable<ReferenceCancellerUI>& table();
    static const std::array<kelm::effects::FixedBand, 4>& bands();

    void updateControls() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Both curves from the processor's copies; an empty copy keeps the curve shown. */
    void timerCallback() override;

    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* combo) override;

    void bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index,
                     kelm::ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void handleDragStarted(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;
    void headerMenuItemSelected(int itemId) override;

    /** One point per column of width n on the logarithmic axis from minimumFrequency to maximumFrequency, read
        from the nearest bin of spectrum (bins evenly from 0 Hz to fs / 2, channels averaged); columns on the bin
        of the previous one add nothing. Levels in dB from lower (also for 0 and anything quieter) to upper map to
        y 0 ... 1 (louder is not limited). */
    kelm::ui::Curve makeSpectrumCurve(const kelm::audio::Signal32& spectrum, juce::Colour line, juce::Colour fill,
                                      float fs, int n, float lower, float upper) const;

    float getMinimumFrequency() const { return minimumFrequency; }
    float getMaximumFrequency() const { return maximumFrequency; }

private:
    void updateEmphasisBands();
    /** The input rate, or 44.1 kHz while the processor has none. */
    float sampleRate() const;

    kelm::audio::ReferenceCancellerProcessor& canceller;
    float minimumFrequency = 20.0f;
    float maximumFrequency = 22050.0f;
    float minimumTransferGain = -10.0f;
    float maximumTransferGain = 10.0f;

    std::unique_ptr<kelm::audio::ProcessorParameterSlider> reductionSlider;
    std::unique_ptr<juce::Label> reductionLabel;
    std::unique_ptr<kelm::ui::Axis> levelAxis;
    std::unique_ptr<kelm::ui::Axis> frequencyAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> reverbTimeSlider;
    std::unique_ptr<juce::Label> reverbTimeLabel;
    std::unique_ptr<kelm::ui::EqualizerCurveEditor> spectrumCurveEditor;
    std::unique_ptr<kelm::ui::Axis> transferAxis;
    std::unique_ptr<juce::ToggleButton> emphasisToggle;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> ambienceSlider;
    std::unique_ptr<juce::Label> ambienceLabel;
    std::unique_ptr<juce::ToggleButton> differenceToggle;
    std::unique_ptr<juce::ToggleButton> analysisToggle;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> timeAlignSlider;
    std::unique_ptr<juce::Label> timeAlignLabel;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<juce::ComboBox> referenceChannelComboBox;
    std::unique_ptr<juce::Label> referenceChannelLabel;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReferenceCancellerUI)
};
