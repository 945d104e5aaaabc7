/*
 * Turns messages into bytes and back, and plug-in descriptions into value trees and back, for the
 * pipe between scanner and validator. On the way out a description becomes a child of its message
 * and the whole message is written to a block; on the way in the block is parsed first and a child
 * is then read into a description. The two description functions mirror each other property by
 * property, so a new field needs a name here and a line in both. Nothing is kept between calls.
 */
#include "audio_io/plugins/PlugInValidationProtocol.h"

namespace plugin_validation
{
namespace
{
// These texts travel inside each serialised description, so renaming one changes the message
// format: a process built with the old name would leave that field at its default, without an
// error.
const juce::Identifier nameProperty{"name"};
const juce::Identifier descriptiveNameProperty{"descriptiveName"};
const juce::Identifier pluginFormatNameProperty{"pluginFormatName"};
const juce::Identifier categoryProperty{"category"};
const juce::Identifier manufacturerNameProperty{"manufacturerName"};
const juce::Identifier versionProperty{"version"};
const juce::Identifier fileOrIdentifierProperty{"fileOrIdentifier"};
const juce::Identifier lastFileModTimeProperty{"lastFileModTime"};
const juce::Identifier lastInfoUpdateTimeProperty{"lastInfoUpdateTime"};
const juce::Identifier uidProperty{"uid"};
const juce::Identifier deprecatedUidProperty{"deprecatedUid"};
const juce::Identifier isInstrumentProperty{"isInstrument"};
const juce::Identifier numInputChannelsProperty{"numInputChannels"};
const juce::Identifier numOutputChannelsProperty{"numOutputChannels"};
const juce::Identifier hasSharedContainerProperty{"hasSharedContainer"};

// A missing property arrives as a void var, whose text is empty; it becomes the default time, the
// epoch, without going through the parser.
juce::Time timeFromText(const juce::var& text)
{
    const auto iso = text.toString();
    return iso.isEmpty() ? juce::Time() : juce::Time::fromISO8601(iso);
}
} // namespace

juce::MemoryBlock valueTreeToMemoryBlock(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream(256);
    tree.writeToStream(stream);
    // The block is a copy cut to the bytes written, not to the stream's allocation, so its size is
    // the message length.
    return stream.getMemoryBlock();
}

juce::ValueTree memoryBlockToValueTree(const juce::MemoryBlock& block)
{
    if (block.isEmpty())
        return {};
    return juce::ValueTree::readFromData(block.getData(), block.getSize());
}

juce::ValueTree descriptionToTree(const juce::PluginDescription& description)
{
    juce::ValueTree tree(descriptionType);
    tree.setProperty(nameProperty, description.name, nullptr);
    tree.setProperty(descriptiveNameProperty, description.descriptiveName, nullptr);
    tree.setProperty(pluginFormatNameProperty, description.pluginFormatName, nullptr);
    tree.setProperty(categoryProperty, description.category, nullptr);
    tree.setProperty(manufacturerNameProperty, description.manufacturerName, nullptr);
    tree.setProperty(versionProperty, description.version, nullptr);
    tree.setProperty(fileOrIdentifierProperty, description.fileOrIdentifier, nullptr);
    // The text keeps milliseconds and the UTC offset, so the other process reads back the same
    // instant. A lost fraction would matter: JUCE compares this time with the file's to decide
    // whether a known plug-in must be scanned again.
    tree.setProperty(lastFileModTimeProperty, description.lastFileModTime.toISO8601(true), nullptr);
    tree.setProperty(lastInfoUpdateTimeProperty, description.lastInfoUpdateTime.toISO8601(true), nullptr);
    tree.setProperty(uidProperty, description.uniqueId, nullptr);
    tree.setProperty(deprecatedUidProperty, description.deprecatedUid, nullptr);
    tree.setProperty(isInstrumentProperty, description.isInstrument, nullptr);
    tree.setProperty(numInputChannelsProperty, description.numInputChannels, nullptr);
    tree.setProperty(numOutputChannelsProperty, description.numOutputChannels, nullptr);
    tree.setProperty(hasSharedContainerProperty, description.hasSharedContainer, nullptr);
    return tree;
}

// The tree's type is not checked, so the caller chooses which children to pass.
juce::PluginDescription treeToDescription(const juce::ValueTree& tree)
{
    juce::PluginDescription description;
    description.name = tree[nameProperty].toString();
    description.descriptiveName = tree[descriptiveNameProperty].toString();
    description.pluginFormatName = tree[pluginFormatNameProperty].toString();
    description.category = tree[categoryProperty].toString();
    description.manufacturerName = tree[manufacturerNameProperty].toString();
    description.version = tree[versionProperty].toString();
    description.fileOrIdentifier = tree[fileOrIdentifierProperty].toString();
    description.lastFileModTime = timeFromText(tree[lastFileModTimeProperty]);
    description.lastInfoUpdateTime = timeFromText(tree[lastInfoUpdateTimeProperty]);
    description.uniqueId = static_cast<int>(tree[uidProperty]);
    description.deprecatedUid = static_cast<int>(tree[deprecatedUidProperty]);
    description.isInstrument = static_cast<bool>(tree[isInstrumentProperty]);
    description.numInputChannels = static_cast<int>(tree[numInputChannelsProperty]);
    description.numOutputChannels = static_cast<int>(tree[numOutputChannelsProperty]);
    description.hasSharedContainer = static_cast<bool>(tree[hasSharedContainerProperty]);
    return description;
}
} // namespace plugin_validation
