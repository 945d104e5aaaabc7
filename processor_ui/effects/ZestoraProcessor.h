#pragma once

#include "dsp/effects/HighFrequencySynthesis.h"
#include "processor_ui/effects/FixedBands.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <array>
#include <memory>

namespace kelm::audio
{
/** "Zestora": the harmonic exciter of HighFrequencySynthesis with undo, A/B settings and presets. Created by the
    factory with {8ABE7F99-1772-45C5-A626-4E90F27C6AC2}; its editor is a ZestoraUI. Threads as the algorithm's. */
class ZestoraProcessor : public HighFrequencySynthesis, public ProcessorSettingsManager
{
public:
    static Guid classId();

    ZestoraProcessor();
    ~ZestoraProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new ZestoraUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};
} // namespace kelm::audio

/** The Zestora editor: dry and effect faders and the effect equaliser from 4 kHz up as four draggable bands (low
    cut, two shelves without slope handles, high cut). The curve editor's grid is the axes' ticks. Message thread
    only. */
class ZestoraUI final : public kelm::audio::ProcessorUI,
                        public kelm::ui::EqualizerCurveEditor::Listener,
                        public kelm::ui::CurveEditor::Listener,
                        public juce::Slider::Listener
{
public:
    static constexpr int designWidth = 680;
    static constexpr int designHeight = 320;
    static constexpr float minimumFrequency = 4000.0f;

    explicit ZestoraUI(kelm::audio::ZestoraProcessor& processor);
    ~ZestoraUI() override;

    static const kelm::ui::ChildTable<ZestoraUI>& table();
    static const std::array<kelm::effects::FixedBand, 4>& bands();

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** Nothing: the slider's own gesture records the undo step. */
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;

    void bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index,
                     kelm::ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void handleDragStarted(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;

private:
    void updateBands();
    /** The axes' ticks as the curve editor's grid (they depend on the axes' sizes and ranges). */
    void copyGrid();

    kelm::audio::ZestoraProcessor& zestora;

    std::unique_ptr<kelm::audio::ProcessorParameterSlider> dryLevelSlider;
    std::unique_ptr<juce::Label> dryLevelLabel;
    std::unique_ptr<juce::Label> zestoraLevelLabel;
    std::unique_ptr<kelm::ui::EqualizerCurveEditor> equalizerCurve;
    std::unique_ptr<kelm::ui::Axis> frequencyAxis;
    std::unique_ptr<kelm::ui::Axis> m_levelAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> zestoraLevelSlider;
    std::unique_ptr<kelm::ui::Axis> gainAxis;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZestoraUI)
};
