/*
 * Gives the restoration editors one common setup for captions and sliders, binds sliders to
 * parameters and recognises the sliders' own writes.
 */
#include "processor_ui/restoration/EditorSupport.h"

namespace kelm::audio::restoration
{
void configureCaption(juce::Label& label)
{
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
}

void configureSlider(ProcessorParameterSlider& slider, juce::Slider::SliderStyle style, int textBoxWidth)
{
    slider.setSliderStyle(style);
    const bool horizontal = style == juce::Slider::LinearHorizontal;
    slider.setTextBoxStyle(horizontal ? juce::Slider::TextBoxRight : juce::Slider::TextBoxBelow, false, textBoxWidth,
                           20);
    slider.setRange(0.0, 200.0, 1.0);
}

void bindSlider(ProcessorParameterSlider& slider, BaseAudioProcessor& processor, int index)
{
    // Both processor and index must match; a slider bound to another parameter is attached anew.
    if (slider.getProcessor() == &processor && slider.getParameterIndex() == index)
        slider.updateFromProcessor();
    else
        slider.attachToParameter(processor, index);
}

bool isOwnSliderWrite(std::initializer_list<const ProcessorParameterSlider*> sliders, const void* source)
{
    // Button and handle writes carry a null source, so they never count as a slider's own.
    if (source == nullptr)
        return false;
    for (const auto* slider : sliders)
        if (slider != nullptr && slider->isWriteSource(source))
            return true;
    return false;
}
} // namespace kelm::audio::restoration
