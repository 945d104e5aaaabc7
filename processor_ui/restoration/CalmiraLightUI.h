#pragma once

#include "processor_ui/restoration/CalmiraEditorBase.h"
#include "processors/ProcessorParameterSlider.h"
#include "ui/layout/ChildTable.h"

#include <memory>

namespace kelm::audio
{
class CalmiraLightProcessor;

/** The editor of "Calmira Light": the display of CalmiraUI (input spectrum, threshold, emphasis bands) with three
    knobs, a "Learn" button that switches between learning (mode 2) and the frozen profile (mode 1), and the
    emphasis and residual switches. The header menu loads and saves noise profiles. Message thread only. */
class CalmiraLightUI : public CalmiraEditorBase
{
public:
    /** The rate the spectrum bins are mapped at while the processor has no format. */
    static constexpr double fallbackSampleRate = 48000.0;

    explicit CalmiraLightUI(CalmiraLightProcessor& processor);

    static const ui::ChildTable<CalmiraLightUI>& table();

    void resized() override;
    void updateControls() override;
    void timerCallback() override;

    void buttonClicked(juce::Button* button) override;
    void parameterChanged(int index, float value, const void* source) override;

    std::unique_ptr<ProcessorParameterSlider> reductionSlider;
    std::unique_ptr<juce::TextButton> learnButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalmiraLightUI)
};
} // namespace kelm::audio
