/*
 * Keeps a JUCE slider and one processor parameter in step through a binding. attachToParameter
 * sets range, step, default and value; updateFromProcessor repeats range and value without
 * notification, so a refresh never comes back as a write. User changes arrive in valueChanged,
 * which writes them according to whether startedDragging has opened a gesture. The mouse handlers
 * turn to fine steps while a modifier is held, sharing one last position and one last step time.
 */
#include "processors/ProcessorParameterSlider.h"

#include <cmath>

namespace kelm::audio
{
ProcessorParameterSlider::ProcessorParameterSlider(const juce::String& name) : juce::Slider(name) {}

void ProcessorParameterSlider::attachToParameter(BaseAudioProcessor& processor, int index)
{
    binding.attach(processor, index);
    parameterIndex = index;
    const ParameterInfo info = processor.getParameterInfo(index);
    defaultValue = info.defaultValue;
    step = std::pow(0.1f, static_cast<float>(info.precision));
    precision = info.precision;
    // The range has to be set before the value, since the slider clamps and snaps a value to
    // whatever range it has at that moment.
    setRangeFromParameter(info.minimum, info.maximum);
    setValue(processor.getParameterValue(index), juce::dontSendNotification);
    // No single-click modifier: Alt is the fine-adjustment key, not a reset.
    setDoubleClickReturnValue(true, defaultValue, juce::ModifierKeys());
}

void ProcessorParameterSlider::updateFromProcessor()
{
    auto* processor = binding.getProcessor();
    if (processor == nullptr)
        return;
    float minimum = 0.0f;
    float maximum = 0.0f;
    processor->getParameterRange(parameterIndex, &minimum, &maximum);
    setRangeFromParameter(minimum, maximum);
    setValue(processor->getParameterValue(parameterIndex), juce::dontSendNotification);
}

// A precision of 2 gives an interval of 0.01, and a parameter fixed at 0.5 gets the range 0.5 to
// 0.51.
void ProcessorParameterSlider::setRangeFromParameter(double minimum, double maximum)
{
    // JUCE refuses an empty range; a parameter fixed at one value still shows it.
    if (maximum <= minimum)
        maximum = minimum + std::pow(10.0, -precision);
    // The interval is the decimal step in double: the float step (0.01f is 0.0099999998) would snap typed and
    // dragged values just off the decimals they show.
    setRange(minimum, maximum, std::pow(10.0, -precision));
}

void ProcessorParameterSlider::followValue(double value)
{
    setValue(value, juce::dontSendNotification);
    // Reads the value back from the slider, so the parameter gets it clamped and snapped as shown.
    if (sendsToProcessor)
        binding.write(static_cast<float>(getValue()));
}

void ProcessorParameterSlider::valueChanged()
{
    if (!sendsToProcessor)
        return;
    const auto value = static_cast<float>(getValue());
    // A fine wheel step calls setValue without startedDragging, so outside a drag it takes the
    // other branch.
    if (gestureInProgress)
        binding.write(value);
    else
        binding.writeFromGesture(value);
}

void ProcessorParameterSlider::startedDragging()
{
    gestureInProgress = true;
    if (sendsToProcessor)
        binding.beginGesture();
}

void ProcessorParameterSlider::stoppedDragging()
{
    if (sendsToProcessor && gestureInProgress)
        binding.endGesture();
    gestureInProgress = false;
}

void ProcessorParameterSlider::mouseDown(const juce::MouseEvent& e)
{
    juce::Slider::mouseDown(e);
    lastX = e.getPosition().x;
    lastY = e.getPosition().y;
    lastStepTime = now();
}

bool ProcessorParameterSlider::isHorizontalDrag() const noexcept
{
    switch (getSliderStyle())
    {
    case LinearHorizontal:
    case LinearBar:
    case RotaryHorizontalDrag:
    case TwoValueHorizontal:
    case ThreeValueHorizontal:
        return true;
    default:
        return false;
    }
}

void ProcessorParameterSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (!isFineModifier(e.mods))
    {
        if (isEnabled())
            juce::Slider::mouseDrag(e);
        return;
    }
    const double time = now();
    // Returning before lastX and lastY are updated lets the movement add up for the next step.
    if (time - lastStepTime <= fineStepIntervalMs)
        return;
    // Screen y grows downwards, hence the swapped operands for vertical styles. With a step of
    // 0.01, 8 pixels give 8 × 0.01 × 0.25 = 0.02.
    const double delta =
        isHorizontalDrag() ? static_cast<double>(e.position.x) - lastX : lastY - static_cast<double>(e.position.y);
    setValue(getValue() + delta * static_cast<double>(step) * 0.25, juce::sendNotificationSync);
    lastX = e.getPosition().x;
    lastY = e.getPosition().y;
    lastStepTime = time;
}

void ProcessorParameterSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (isFineModifier(e.mods))
    {
        fineWheelActive = true;
        const double time = now();
        if (time - lastStepTime > fineStepIntervalMs)
        {
            if (!wheel.isInertial)
            {
                const double direction = wheel.isReversed ? -1.0 : 1.0;
                const double sign = wheel.deltaY >= 0.0f ? 1.0 : -1.0;
                setValue(getValue() + direction * sign * static_cast<double>(step), juce::sendNotificationSync);
            }
            // Momentum events restart the interval too, though they leave the value alone.
            lastStepTime = time;
        }
        return;
    }
    if (!wheel.isInertial)
        fineWheelActive = false;
    else if (fineWheelActive)
        return;
    // The slider's own handling passes the event to the parent when disabled or not using it.
    juce::Slider::mouseWheelMove(e, wheel);
}

double ProcessorParameterSlider::getValueFromText(const juce::String& text)
{
    const double typed = juce::Slider::getValueFromText(text);
    // NaN fails every comparison, so jlimit would pass it through; the current value is kept
    // instead.
    if (std::isnan(typed))
        return getValue();
    return juce::jlimit(getMinimum(), getMaximum(), typed);
}
} // namespace kelm::audio
