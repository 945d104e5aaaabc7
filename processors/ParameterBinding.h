#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "processors/ProcessorSettingsManager.h"
#include "ui/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kelm::audio
{
/** What every control bound to a processor parameter shares: the parameter's description and value, one undo
    state per user gesture taken before the change (through the processor's settings manager, none without one),
    and a refresh on the message thread after the processor's notifications from any thread but the audio thread,
    coalesced so a burst refreshes once with the final value. The binding watches the settings manager's lifetime
    token and stops reaching the processor once it is destroyed; a processor without a manager must outlive the
    binding. Message thread only, apart from the notifications. */
class ParameterBinding : private BaseAudioProcessor::Listener
{
public:
    /** refresh runs on the message thread after the bound parameter or the whole state changed. */
    explicit ParameterBinding(std::function<void()> refresh);
    ~ParameterBinding() override;

    /** Binds to parameter index of processor and refreshes at once; an index the processor does not have leaves
        the binding unbound. Replaces an earlier binding. */
    void attach(BaseAudioProcessor& processor, int index);
    /** Lets go of the processor; the control writes nothing afterwards. */
    void detach();

    /** False once the processor's settings manager is gone. */
    bool isBound() const noexcept;
    /** The processor while bound, else null. */
    BaseAudioProcessor* getProcessor() const noexcept { return isBound() ? processor : nullptr; }
    int getIndex() const noexcept { return index; }
    /** The bound parameter's description (invalid when unbound). */
    ParameterInfo getInfo() const;
    /** The current value; 0 when unbound. */
    float getValue() const;

    /** One user gesture that writes value: listeners hear the gesture start, the manager records an undo state,
        the value is written with this binding as source and listeners told, then the gesture ends. Nothing when
        unbound, when value is not finite, or when it equals the current value. */
    void writeFromGesture(float value);

    /** A gesture of many writes (a drag): beginGesture tells the listeners and records the gesture's one undo
        state, write sets the value (listeners told, no undo state of its own; a value that is not finite is
        dropped), endGesture tells the listeners. Nothing when unbound. */
    void beginGesture();
    void write(float value);
    void endGesture();

private:
    void parameterChanged(int changedIndex, float value, const void* source) override;
    void stateLoaded() override;

    BaseAudioProcessor* processor = nullptr;
    ProcessorSettingsManager* manager = nullptr;
    /** The manager's lifetime token; empty for a processor without a manager. */
    std::weak_ptr<const void> processorLifetime;
    bool watchesLifetime = false;
    int index = -1;
    ui::CoalescedCall refresh;

    JUCE_DECLARE_NON_COPYABLE(ParameterBinding)
};

/** A toggle button bound to a bool-like parameter: on is the range's maximum, off its minimum. Its text is the
    table's, or the parameter's translated name when it has none. */
class ParameterToggleButton : public juce::ToggleButton
{
public:
    ParameterToggleButton();

    void attachToParameter(BaseAudioProcessor& processor, int index);
    void detach() { binding.detach(); }
    /** Shows the parameter's value (no notification). */
    void updateFromProcessor();
    ParameterBinding& getBinding() noexcept { return binding; }

protected:
    void clicked() override;

private:
    ParameterBinding binding;
};

/** A combo box bound to an integer-valued parameter: one item per whole value of the range, item id = value −
    minimum + 1, texts the given choices (translated) or, without them, each value with the parameter's unit. */
class ParameterComboBox : public juce::ComboBox, private juce::ComboBox::Listener
{
public:
    ParameterComboBox();
    ~ParameterComboBox() override;

    void attachToParameter(BaseAudioProcessor& processor, int index, const juce::StringArray& choices = {});
    void detach() { binding.detach(); }
    /** Selects the parameter's value (no notification). */
    void updateFromProcessor();
    ParameterBinding& getBinding() noexcept { return binding; }

private:
    void comboBoxChanged(juce::ComboBox*) override;

    ParameterBinding binding;
    float minimum = 0.0f;
};
} // namespace kelm::audio
