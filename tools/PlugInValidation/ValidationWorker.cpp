/*
 * Commands arrive as memory blocks, are decoded and then handed to the message thread, where a
 * time limit is stored or a plug-in is scanned. A scan sends a starting notice, loads the plug-in
 * with the watchdog armed, and sends one result whose children describe the types found. The
 * stored limit stays in force for later scans until another command replaces it.
 */
#include "tools/PlugInValidation/ValidationWorker.h"

#include "audio_io/plugins/PlugInValidationProtocol.h"

#include <unistd.h>

ValidationWorker::ValidationWorker()
{
    formats.addFormat(new juce::VSTPluginFormat());
    formats.addFormat(new juce::VST3PluginFormat());
}

void ValidationWorker::handleMessageFromCoordinator(const juce::MemoryBlock& block)
{
    auto command = plugin_validation::memoryBlockToValueTree(block);
    // The tree is captured by value, because the lambda runs after this function has returned and
    // must not depend on the block.
    juce::MessageManager::callAsync([this, command] { handleCommand(command); });
}

void ValidationWorker::handleConnectionLost()
{
    _exit(0);
}

void ValidationWorker::handleCommand(const juce::ValueTree& command)
{
    if (!command.hasType(plugin_validation::commandType))
        return;
    const auto name = command[plugin_validation::commandProperty].toString();
    // A missing time property reads as 0, which arm() turns into 10 s.
    if (name == plugin_validation::setMaximumValidationTime)
        maximumValidationTimeSeconds = static_cast<double>(command[plugin_validation::timeInSecondsProperty]);
    else if (name == plugin_validation::scanIdentifierCommand)
        validate(command[plugin_validation::formatProperty].toString(),
                 command[plugin_validation::identifierProperty].toString());
}

void ValidationWorker::validate(const juce::String& formatName, const juce::String& identifier)
{
    // Sent before loading: if the plug-in takes the process down, the scanner knows whom to charge.
    juce::ValueTree starting(plugin_validation::startingScanType);
    starting.setProperty(plugin_validation::identifierProperty, identifier, nullptr);
    starting.setProperty(plugin_validation::friendlyNameProperty, identifier, nullptr);
    send(starting);

    juce::OwnedArray<juce::PluginDescription> found;
    watchdog.arm(maximumValidationTimeSeconds);
    for (auto* format : formats.getFormats())
    {
        if (format->getName() != formatName)
            continue;
        try
        {
            format->findAllTypesForFile(found, identifier);
        }
        catch (...)
        {
            // A throw halfway through may leave some types in the list; clearing it makes the scan
            // report failure instead of a partial success.
            found.clear();
        }
        break;
    }
    watchdog.disarm();

    juce::ValueTree result(plugin_validation::scanResultType);
    result.setProperty(plugin_validation::successProperty, !found.isEmpty(), nullptr);
    // With no descriptions to carry the identity, the result itself names the plug-in. An unknown
    // format name also ends here, since no format was tried.
    if (found.isEmpty())
    {
        result.setProperty(plugin_validation::identifierProperty, identifier, nullptr);
        result.setProperty(plugin_validation::friendlyNameProperty, identifier, nullptr);
    }
    for (const auto* description : found)
        result.appendChild(plugin_validation::descriptionToTree(*description), nullptr);
    send(result);
}

void ValidationWorker::send(const juce::ValueTree& tree)
{
    sendMessageToCoordinator(plugin_validation::valueTreeToMemoryBlock(tree));
}
