#pragma once

#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <functional>
#include <memory>
#include <vector>

namespace kelm::audio
{
class PristelProcessor;

/** The editor of "Pristel": three detector columns (crackle, click, plosive and thump), each an enable toggle, a
    sensitivity fader and a shape or frequency knob; a switch to hear the removed signal; and a meter of clicks and
    crackles per second over the last ten seconds, one entry per 100 ms tick, newest at the right, full scale 300
    events per second. Message thread only. */
class PristelUI : public ProcessorUI, public juce::Timer, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 800;
    static constexpr int editorHeight = 376;
    static constexpr int timerPeriodMs = 100;
    static constexpr int historyLength = 100;

    /** Clicks and crackles per second since the last read, which clears the counts. */
    using RateReader = std::function<void(float& clicksPerSecond, float& cracklesPerSecond)>;

    explicit PristelUI(PristelProcessor& processor);
    ~PristelUI() override;

    static const ui::ChildTable<PristelUI>& table();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateControls() override;
    /** Reads the rates and, once the processor has a sample rate, scrolls both histories by one entry and redraws
        the meter. */
    void timerCallback() override;

    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;
    void parameterChanged(int index, float value, const void* source) override;

    const std::vector<float>& getClickHistory() const noexcept { return clickHistory; }
    const std::vector<float>& getCrackleHistory() const noexcept { return crackleHistory; }

    /** The processor's getDetectionRates unless a test replaces it. */
    RateReader readDetectionRates;

    std::unique_ptr<ProcessorParameterSlider> clickSensitivitySlider;
    std::unique_ptr<ui::Axis> verticalAxis;
    std::unique_ptr<ui::Axis> horizontalAxis;
    std::unique_ptr<juce::Label> clickSensitivityLabel;
    std::unique_ptr<ProcessorParameterSlider> clickExpandSlider;
    std::unique_ptr<juce::Label> clickExpandLabel;
    std::unique_ptr<ProcessorParameterSlider> crackleSensitivitySlider;
    std::unique_ptr<juce::Label> crackeSensitivityLabel;
    std::unique_ptr<juce::ToggleButton> residualToggle;
    std::unique_ptr<ui::CurveEditor> reductionMeter;
    std::unique_ptr<juce::ToggleButton> declickerToggle;
    std::unique_ptr<juce::ToggleButton> decracklerToggle;
    std::unique_ptr<ProcessorParameterSlider> thumpSensitivitySlider;
    std::unique_ptr<juce::Label> thumpSensitivityLabel;
    std::unique_ptr<juce::ToggleButton> dethumpToggle;
    std::unique_ptr<ProcessorParameterSlider> clickTimeSkewSlider;
    std::unique_ptr<juce::Label> clickTimeSkewLabel;
    std::unique_ptr<juce::Label> clickLegendLabel;
    std::unique_ptr<juce::Label> crackleLegendLabel;
    std::unique_ptr<ProcessorParameterSlider> thumpCutOffSlider;
    std::unique_ptr<juce::Label> thumpCutOffLabel;
    std::unique_ptr<ProcessorHeaderComponent> header;

private:
    PristelProcessor& pristel;
    std::vector<float> crackleHistory;
    std::vector<float> clickHistory;
    int fullScale = 300;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PristelUI)
};
} // namespace kelm::audio
