/*
 * Seeds the two channel maps with default routes, lays saved values over them, and later writes
 * both maps back out beside the device manager's state. Each map is found again by its element
 * name, so the names used for reading and writing must stay the same.
 */
#include "audio_io/AudioSettingsStore.h"

#include "dsp/signals/AudioFormat.h"
#include "ui/PropertyContainerXml.h"

using kelm::audio::ChannelType;

AudioSettingsStore::AudioSettingsStore(const juce::XmlElement* savedState)
{
    const auto addDefault = [](kelm::PropertyContainer& map, ChannelType type, int deviceChannel)
    {
        if (!map.hasProperty(static_cast<int>(type)))
            map.setInt(static_cast<int>(type), deviceChannel, false);
    };
    // The defaults go in before anything is read, because a saved value is taken only for an id
    // the map already holds.
    addDefault(inputChannelMap, ChannelType::Mono, 0);
    addDefault(inputChannelMap, ChannelType::Left, 0);
    addDefault(inputChannelMap, ChannelType::Right, 1);
    addDefault(outputChannelMap, ChannelType::Left, 0);
    addDefault(outputChannelMap, ChannelType::Right, 1);
    if (savedState != nullptr)
    {
        kelm::ui::readPropertyList(savedState->getChildByName("INPUT-CHANNELMAP"), inputChannelMap);
        kelm::ui::readPropertyList(savedState->getChildByName("OUTPUT-CHANNELMAP"), outputChannelMap);
    }
}

// The result still belongs to savedState and is valid only as long as that element lives.
const juce::XmlElement* AudioSettingsStore::findDeviceSetup(const juce::XmlElement* savedState)
{
    return savedState != nullptr ? savedState->getChildByName("DEVICESETUP") : nullptr;
}

std::unique_ptr<juce::XmlElement>
AudioSettingsStore::createStateXml(const juce::AudioDeviceManager& deviceManager) const
{
    auto element = std::make_unique<juce::XmlElement>("AUDIO-IO");
    // addChildElement takes ownership of the raw pointer, hence the release.
    element->addChildElement(kelm::ui::writePropertyList("INPUT-CHANNELMAP", inputChannelMap).release());
    element->addChildElement(kelm::ui::writePropertyList("OUTPUT-CHANNELMAP", outputChannelMap).release());
    if (auto setup = deviceManager.createStateXml())
        element->addChildElement(setup.release());
    return element;
}
