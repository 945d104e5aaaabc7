/*
 * Carries values both ways between a control and one processor parameter. A click or a choice goes
 * through writeFromGesture to the processor; the processor's notifications request a refresh,
 * which ends in updateFromProcessor and sets the control without notifying, so the value isn't
 * written back. attach must come first, and isBound guards access to the processor, which can be
 * destroyed while the control lives on.
 */
#include "processors/ParameterBinding.h"

#include "ui/Strings.h"

#include <cmath>

namespace kelm::audio
{
ParameterBinding::ParameterBinding(std::function<void()> onRefresh) : refresh(std::move(onRefresh)) {}

ParameterBinding::~ParameterBinding()
{
    detach();
}

void ParameterBinding::attach(BaseAudioProcessor& newProcessor, int newIndex)
{
    detach();
    if (!newProcessor.isParameterValid(newIndex))
        return;
    processor = &newProcessor;
    index = newIndex;
    manager = dynamic_cast<ProcessorSettingsManager*>(&newProcessor);
    // Kept apart from the token, since an empty weak_ptr counts as expired: without the flag, a
    // processor that has no manager would never look bound.
    watchesLifetime = manager != nullptr;
    if (watchesLifetime)
        processorLifetime = manager->getLifetimeToken();
    processor->addListener(this);
    refresh.request();
}

bool ParameterBinding::isBound() const noexcept
{
    return processor != nullptr && !(watchesLifetime && processorLifetime.expired());
}

void ParameterBinding::detach()
{
    // A destroyed processor took its listener list with it.
    if (isBound())
        processor->removeListener(this);
    // A refresh still pending after this finds the binding unbound, and the controls then leave
    // their display alone.
    processor = nullptr;
    processorLifetime.reset();
    watchesLifetime = false;
    manager = nullptr;
    index = -1;
}

ParameterInfo ParameterBinding::getInfo() const
{
    return isBound() ? processor->getParameterInfo(index) : ParameterInfo{};
}

float ParameterBinding::getValue() const
{
    return isBound() ? processor->getParameterValue(index) : 0.0f;
}

void ParameterBinding::writeFromGesture(float value)
{
    // An unchanged value stops here, so it leaves no empty undo step behind.
    if (!isBound() || !std::isfinite(value) || value == processor->getParameterValue(index))
        return;
    beginGesture();
    write(value);
    endGesture();
}

void ParameterBinding::beginGesture()
{
    if (!isBound())
        return;
    processor->notifyGestureStarted(index);
    // The undo state must be taken before the first write, or it would hold the new value.
    if (manager != nullptr)
        manager->pushUndoState();
}

void ParameterBinding::write(float value)
{
    if (isBound() && std::isfinite(value))
        processor->setParameterValue(index, value, this, true);
}

void ParameterBinding::endGesture()
{
    if (isBound())
        processor->notifyGestureEnded(index);
}

void ParameterBinding::parameterChanged(int changedIndex, float, const void* source)
{
    // The binding's own writes already show.
    if (changedIndex == index && source != this)
        refresh.request();
}

void ParameterBinding::stateLoaded()
{
    refresh.request();
}

ParameterToggleButton::ParameterToggleButton() : binding([this] { updateFromProcessor(); }) {}

void ParameterToggleButton::attachToParameter(BaseAudioProcessor& processor, int index)
{
    binding.attach(processor, index);
    if (binding.isBound() && getButtonText().isEmpty())
        setButtonText(ui::translate(ui::toJuceString(binding.getInfo().name)));
    updateFromProcessor();
}

void ParameterToggleButton::updateFromProcessor()
{
    if (!binding.isBound())
        return;
    const auto info = binding.getInfo();
    // On means above the middle of the range: for 0 to 1, 0.6 shows on and exactly 0.5 shows off.
    setToggleState(binding.getValue() > 0.5f * (info.minimum + info.maximum), juce::dontSendNotification);
}

void ParameterToggleButton::clicked()
{
    if (!binding.isBound())
        return;
    const auto info = binding.getInfo();
    binding.writeFromGesture(getToggleState() ? info.maximum : info.minimum);
    // Own writes request no refresh, so the value is read back here to show what the processor
    // holds.
    updateFromProcessor();
}

ParameterComboBox::ParameterComboBox() : binding([this] { updateFromProcessor(); })
{
    addListener(this);
}

ParameterComboBox::~ParameterComboBox()
{
    removeListener(this);
}

void ParameterComboBox::attachToParameter(BaseAudioProcessor& processor, int index, const juce::StringArray& choices)
{
    binding.attach(processor, index);
    clear(juce::dontSendNotification);
    if (!binding.isBound())
        return;
    const auto info = binding.getInfo();
    // Only whole values inside the range get items: 0.5 to 3.2 gives a minimum of 1 and a count of
    // 3, for the values 1, 2 and 3.
    minimum = std::ceil(info.minimum);
    const int count = static_cast<int>(std::floor(info.maximum) - minimum) + 1;
    const auto unit = ui::toJuceString(info.unit);
    for (int i = 0; i < count; ++i)
    {
        const auto text = i < choices.size() ? ui::translate(choices[i])
                                             : (juce::String(static_cast<int>(minimum) + i) + " " + unit).trimEnd();
        // Ids start at 1 because JUCE keeps 0 for no selection.
        addItem(text, i + 1);
    }
    updateFromProcessor();
}

void ParameterComboBox::updateFromProcessor()
{
    if (!binding.isBound())
        return;
    setSelectedId(static_cast<int>(std::lround(binding.getValue() - minimum)) + 1, juce::dontSendNotification);
}

void ParameterComboBox::comboBoxChanged(juce::ComboBox*)
{
    const int id = getSelectedId();
    // Undoes the id numbering: with a minimum of 1, id 3 writes 1 + 2 = 3. Without a selection
    // nothing is written.
    if (id > 0)
        binding.writeFromGesture(minimum + static_cast<float>(id - 1));
}
} // namespace kelm::audio
