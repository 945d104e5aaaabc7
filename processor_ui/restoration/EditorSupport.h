#pragma once

#include "processors/ProcessorParameterSlider.h"
#include "ui/layout/ChildTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>

/** The control settings the restoration editors share. Message thread only. */
namespace kelm::audio::restoration
{
/** Table options of a knob's or fader's caption: plain font of height 13, centred. */
constexpr ui::ChildOptions captionOptions{13.0f, juce::Font::plain, juce::Justification::centred};

/** A caption: not editable, black text and a transparent background in the (never shown) in-place editor. */
void configureCaption(juce::Label& label);

/** A knob or fader: the style, an editable text box of width x 20 (below, or right for a horizontal slider) and a
    placeholder range until it is bound to its parameter. */
void configureSlider(ProcessorParameterSlider& slider, juce::Slider::SliderStyle style, int textBoxWidth);

/** Binds the slider to the parameter, or, when it is bound to it already, takes range and value from it again
    (without notification). Re-binding would change the processor's listener list, which a format change may be
    walking while it refreshes the editor. */
void bindSlider(ProcessorParameterSlider& slider, BaseAudioProcessor& processor, int index);

/** True when source is the write source of one of the sliders: the editor's own change, which needs no refresh. */
bool isOwnSliderWrite(std::initializer_list<const ProcessorParameterSlider*> sliders, const void* source);
} // namespace kelm::audio::restoration
