#pragma once

#include "processors/ParameterBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kelm::audio
{
/** The slider processor editors bind to one parameter: range, step (0.1 ^ precision) and double-click default
    from the parameter's description, every user change written straight into the processor (one undo state per
    gesture, listeners told), gestures reported to the processor's listeners.

    With Ctrl or Alt held, dragging and the wheel move the value in fine steps instead: a drag by Δ pixels along
    the style's axis (rightwards or upwards positive) moves it by Δ × step × 0.25, a wheel notch by one step, each
    at most once every 50 ms (movement in between joins the next step). Momentum events that follow a fine scroll
    without the modifier are swallowed. Typed text that is no number or out of range is clamped to the range.
    Message thread only. */
class ProcessorParameterSlider : public juce::Slider
{
public:
    /** Milliseconds of a steady clock (the high-resolution counter unless a test injects one). */
    using Clock = std::function<double()>;

    static constexpr double fineStepIntervalMs = 50.0;

    explicit ProcessorParameterSlider(const juce::String& name = {});

    /** Binds to parameter index of processor, takes range, step and default from its description and shows its
        value without notification. A skew set before survives. */
    void attachToParameter(BaseAudioProcessor& processor, int index);
    /** Range and value from the processor again, without notification; never writes. */
    void updateFromProcessor();
    /** Shows the value without telling the slider's listeners and writes it to the parameter (its listeners told)
        without an undo step of its own: for a slider that follows another's gesture, whose step holds both. */
    void followValue(double value);
    /** The slider only shows and edits its value; the owning editor decides what to write. */
    void setDisplayOnly() noexcept { sendsToProcessor = false; }
    bool isDisplayOnly() const noexcept { return !sendsToProcessor; }

    BaseAudioProcessor* getProcessor() const noexcept { return binding.getProcessor(); }
    int getParameterIndex() const noexcept { return parameterIndex; }
    /** True when source is what this slider passes as the source of its parameter writes, so that its editor can
        tell its own changes from others'. */
    bool isWriteSource(const void* source) const noexcept { return source == &binding; }
    float getStep() const noexcept { return step; }
    float getDefaultValue() const noexcept { return defaultValue; }

    void setClock(Clock newClock) { clock = std::move(newClock); }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    double getValueFromText(const juce::String& text) override;

protected:
    void startedDragging() override;
    void stoppedDragging() override;
    void valueChanged() override;

private:
    static bool isFineModifier(const juce::ModifierKeys& mods) noexcept
    {
        return mods.isCtrlDown() || mods.isAltDown();
    }
    bool isHorizontalDrag() const noexcept;
    double now() const { return clock(); }
    void setRangeFromParameter(double minimum, double maximum);

    ParameterBinding binding{[this] { updateFromProcessor(); }};
    int parameterIndex = -1;
    float step = 1.0f;
    int precision = 0;
    float defaultValue = 0.0f;
    int lastX = 0;
    int lastY = 0;
    double lastStepTime = 0.0;
    bool sendsToProcessor = true;
    bool fineWheelActive = false;
    bool gestureInProgress = false;
    Clock clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProcessorParameterSlider)
};
} // namespace kelm::audio
