#pragma once

#include "dsp/effects/FadeFunction.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "editors/TimeRuler.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace kelm::audio
{
/** "Fade": fades the processing range (property 3) in or out with one of five gain curves. Without a range (or
    with a property 3 of another type, or of no length) the processor is transparent. Created by the factory with
    {68852215-191B-4DAD-B1F2-889F56039401}; its editor is a FadeUI.

    Threads: process, reset and setPosition on the thread that pulls audio, allocation-free after setFormats and
    setIntSetting (the output buffer is sized there); parameters are atomic. The processing range is copied under
    the processor's lock when property 3 is set, so the audio thread never reads the property map, which the
    message thread changes. */
class FadeProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    using FadeFunction = kelm::audio::FadeFunction;
    enum class FadeDirection : int
    {
        fadeIn = 0,
        fadeOut = 1,
    };

    static constexpr int fadeFunctionIndex = 0;
    static constexpr int fadeDirectionIndex = 1;
    static constexpr int rangeIndex = 2;

    static Guid classId();

    FadeProcessor();
    ~FadeProcessor() override;

    std::string getName() const override { return "Fade"; }
    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new FadeUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int blockSize) override;
    /** Back to the start of the processing range (0 without one). */
    void reset() override;
    void setPosition(std::int64_t frame) override;
    Signal32 process(const Signal32& input, bool bypass) override;

    /** The fade gain applied in place to every channel of block; forwards to the library's applyFadeCurve
        (direction 0 fade in, anything else fade out). */
    static void applyFadeCurve(int function, int direction, float rangeDb, std::int64_t offset, std::int64_t length,
                               Signal32& block);

    /** The processing range, when property 3 holds one. */
    bool readProcessingRange(types::Range<long long>& range) const;
    /** Keeps the processing range for the audio thread. */
    void propertyChanged(int id, const Variant& value) override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;

private:
    void reserveOutput(int frames);

    mutable std::recursive_mutex lock;
    /** Property 3 as the audio thread sees it; under lock. */
    bool hasRange = false;
    types::Range<long long> processingRange;
    TypedProcessorParameter<FadeFunction> function;
    TypedProcessorParameter<FadeDirection> direction;
    TypedProcessorParameter<float> range;
    std::int64_t position = 0;
    int blockFrames = 0;
    Signal32 output;
    /** The output of a block longer than the prepared size; kept, so that it grows once instead of the prepared
        buffer growing (and freeing its old memory) at every such block. */
    Signal32 longOutput;
};
} // namespace kelm::audio

/** The Fade editor: curve, direction and range, with the resulting gain curve under a ruler of the processing
    range. Message thread only. */
class FadeUI final : public kelm::audio::ProcessorUI,
                     public juce::ComboBox::Listener,
                     public juce::Button::Listener,
                     public juce::Slider::Listener
{
public:
    static constexpr int designWidth = 680;
    static constexpr int designHeight = 400;

    explicit FadeUI(kelm::audio::FadeProcessor& processor);
    ~FadeUI() override;

    static const kelm::ui::ChildTable<FadeUI>& table();

    void updateControls() override;
    void updateFadeCurve();
    void resized() override;
    void paint(juce::Graphics& g) override;

    void comboBoxChanged(juce::ComboBox* combo) override;
    void buttonClicked(juce::Button* button) override;
    /** Nothing: the parameter slider records the drag's undo step itself. */
    void sliderDragStarted(juce::Slider*) override {}
    void sliderValueChanged(juce::Slider* slider) override;

private:
    kelm::audio::FadeProcessor& fade;
    std::unique_ptr<kelm::ui::CurveEditor> fadeCurve;
    std::unique_ptr<juce::Label> fadeFunctionLabel;
    std::unique_ptr<juce::ComboBox> fadeFunctionCombo;
    std::unique_ptr<juce::ToggleButton> fadeInToggle;
    std::unique_ptr<juce::ToggleButton> fadeOutToggle;
    std::unique_ptr<kelm::ui::TimeRuler> timeRuler;
    std::unique_ptr<kelm::ui::Axis> levelAxis;
    std::unique_ptr<juce::Label> rangeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> rangeSlider;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FadeUI)
};
