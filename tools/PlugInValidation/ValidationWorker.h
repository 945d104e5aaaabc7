#pragma once

#include "tools/PlugInValidation/ValidationWatchdog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The validation process's side of the scanner's connection: loads one plug-in per "scanIdentfier" command with
    the VST or VST3 format on the message thread and answers "STARTINGSCAN" before loading and "SCANRESULT"
    after it. A lost connection ends the process at once. */
class ValidationWorker : public juce::ChildProcessWorker
{
public:
    ValidationWorker();

    /** Connection thread: the command goes to the message thread, in order. */
    void handleMessageFromCoordinator(const juce::MemoryBlock& block) override;
    /** Any thread: the scanner is gone, or it ended this process; plug-in code is not unloaded. */
    void handleConnectionLost() override;

private:
    void handleCommand(const juce::ValueTree& command);
    void validate(const juce::String& formatName, const juce::String& identifier);
    void send(const juce::ValueTree& tree);

    juce::AudioPluginFormatManager formats;
    double maximumValidationTimeSeconds = 10.0;
    ValidationWatchdog watchdog;
};
