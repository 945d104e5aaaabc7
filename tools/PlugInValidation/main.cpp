// The plug-in validation process. The scanner starts it with "--validate:<pipe>"; it loads the plug-ins it is
// sent, one at a time, so that a plug-in that crashes or hangs takes only this process down.
#include "audio_io/plugins/PlugInValidationProtocol.h"
#include "tools/PlugInValidation/ValidationWorker.h"

int main(int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));

    const juce::ScopedJuceInitialiser_GUI juce;
    ValidationWorker worker;
    if (!worker.initialiseFromCommandLine(arguments.joinIntoString(" "), plugin_validation::processIdentifier))
        return 1;
    // Runs until the connection is lost, which ends the process.
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
