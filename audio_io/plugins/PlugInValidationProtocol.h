#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The messages between the plug-in scanner and its validation process: one juce::ValueTree per message, in
    JUCE's binary value-tree format. The scanner sends "COMMAND" trees; the validator answers each
    "scanIdentfier" command with "STARTINGSCAN" (before it loads the plug-in) and one "SCANRESULT". Both sides
    compile this file, so the names cannot drift apart. Any thread; no locks. */
namespace plugin_validation
{
/** The command-line identifier of the validation process ("--validate:<pipe>"). */
inline constexpr const char* processIdentifier = "validate";

inline const juce::Identifier commandType{"COMMAND"};
inline const juce::Identifier commandProperty{"command"};
/** Command: the time limit for the next plug-in, "timeInSeconds" (double). */
inline constexpr const char* setMaximumValidationTime = "setMaximumValidationTime";
inline const juce::Identifier timeInSecondsProperty{"timeInSeconds"};
/** Command: load and describe one plug-in, "format" and "identifier" (text). Spelled so on both sides. */
inline constexpr const char* scanIdentifierCommand = "scanIdentfier";
inline const juce::Identifier formatProperty{"format"};
inline const juce::Identifier identifierProperty{"identifier"};

inline const juce::Identifier startingScanType{"STARTINGSCAN"};
inline const juce::Identifier friendlyNameProperty{"friendlyName"};
inline const juce::Identifier scanResultType{"SCANRESULT"};
inline const juce::Identifier successProperty{"success"};
/** The type of a description child of "SCANRESULT"; the scanner does not look at it. */
inline const juce::Identifier descriptionType{"PLUGIN"};

/** The tree written with ValueTree::writeToStream into a block (a memory stream that starts at 256 bytes). */
juce::MemoryBlock valueTreeToMemoryBlock(const juce::ValueTree& tree);
/** The tree read back; an invalid tree for an empty block. */
juce::ValueTree memoryBlockToValueTree(const juce::MemoryBlock& block);

/** One "SCANRESULT" child: name, descriptiveName, pluginFormatName, category, manufacturerName, version,
    fileOrIdentifier, lastFileModTime and lastInfoUpdateTime (ISO 8601 text), uid (the uniqueId), deprecatedUid,
    isInstrument, numInputChannels, numOutputChannels, hasSharedContainer. */
juce::ValueTree descriptionToTree(const juce::PluginDescription& description);
/** The description a child holds; a missing property gives empty text, 0 or false. */
juce::PluginDescription treeToDescription(const juce::ValueTree& tree);
} // namespace plugin_validation
