/*
 * Checks that the channel maps of a settings store come through XML unchanged and that saved XML
 * cannot add ids to them. The first test writes a store to XML and builds another from it; the
 * second starts from a hand-written element. Both also ask findDeviceSetup for the device element,
 * which is null when the XML has none.
 */
#include "audio_io/AudioSettingsStore.h"

#include "dsp/signals/AudioFormat.h"

#include <gtest/gtest.h>

namespace audiosettingsstoretest
{

namespace
{
using kelm::audio::ChannelType;

int id(ChannelType type)
{
    return static_cast<int>(type);
}

TEST(AudioSettingsStoreTest, MapsSurviveARoundTripAndAManagerWithoutSettingsAddsNoDevice)
{
    AudioSettingsStore first(nullptr);
    first.getInputChannelMap().setInt(id(ChannelType::Mono), 3, false);
    first.getOutputChannelMap().setInt(id(ChannelType::Right), -1, false);
    juce::AudioDeviceManager manager;
    const auto saved = first.createStateXml(manager);
    // These two checks assert rather than expect, because the look-ups below dereference the
    // children at index 0 and 1.
    ASSERT_EQ(saved->getTagName(), "AUDIO-IO");
    ASSERT_EQ(saved->getNumChildElements(), 2);
    EXPECT_EQ(saved->getChildElement(0)->getTagName(), "INPUT-CHANNELMAP");
    EXPECT_EQ(saved->getChildElement(1)->getTagName(), "OUTPUT-CHANNELMAP");
    EXPECT_EQ(AudioSettingsStore::findDeviceSetup(saved.get()), nullptr);

    // Besides the two values set above, the untouched ids must come back with their defaults:
    // input Left 0, input Right 1 and output Left 0.
    const AudioSettingsStore restored(saved.get());
    EXPECT_EQ(restored.getInputChannelMap().getInt(id(ChannelType::Mono)), 3);
    EXPECT_EQ(restored.getInputChannelMap().getInt(id(ChannelType::Left)), 0);
    EXPECT_EQ(restored.getInputChannelMap().getInt(id(ChannelType::Right)), 1);
    EXPECT_EQ(restored.getOutputChannelMap().getInt(id(ChannelType::Left)), 0);
    EXPECT_EQ(restored.getOutputChannelMap().getInt(id(ChannelType::Right)), -1);
}

// Only the positions the engine routes are read back: a stray id in a saved map adds nothing.
TEST(AudioSettingsStoreTest, ASavedElementSetsOnlyTheIdsTheMapsHold)
{
    // Id 2 is read back below as Left with the value 5, while id 40 stands for a position the
    // input map does not hold.
    const auto saved = juce::parseXML("<AUDIO-IO><INPUT-CHANNELMAP><PROPERTY ID=\"2\" VALUE=\"5\"/>"
                                      "<PROPERTY ID=\"40\" VALUE=\"1\"/></INPUT-CHANNELMAP>"
                                      "<OUTPUT-CHANNELMAP><PROPERTY ID=\"1\" VALUE=\"4\"/></OUTPUT-CHANNELMAP>"
                                      "<DEVICESETUP deviceType=\"Virtual\"/></AUDIO-IO>");
    ASSERT_NE(saved, nullptr);
    const AudioSettingsStore store(saved.get());
    EXPECT_EQ(store.getInputChannelMap().getInt(id(ChannelType::Left)), 5);
    EXPECT_FALSE(store.getInputChannelMap().hasProperty(40));
    EXPECT_FALSE(store.getOutputChannelMap().hasProperty(id(ChannelType::Mono)));
    const juce::XmlElement* setup = AudioSettingsStore::findDeviceSetup(saved.get());
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->getStringAttribute("deviceType"), "Virtual");
    EXPECT_EQ(AudioSettingsStore::findDeviceSetup(nullptr), nullptr);
}
} // namespace
} // namespace audiosettingsstoretest
