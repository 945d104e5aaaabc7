/*
 * Checks what the audio engine writes as its saved state and what it takes back from it. One test
 * compares the XML of a fresh engine with a literal, then makes a device choice explicit and looks
 * for the extra element. The other carries changed channel maps from one engine to a second
 * through that XML.
 */
#include "audio_io/AudioIO.h"

#include "tests/audio_io/AudioIOTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test::audioiostatetest
{
namespace
{
using audio::ChannelType;

// One line without the XML declaration, so the result can be compared with a plain string literal.
const auto oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();

int id(ChannelType type)
{
    return static_cast<int>(type);
}

class AudioIOStateTest : public VirtualDeviceTest
{
};

TEST_F(AudioIOStateTest, TheDefaultMapsAreWrittenInIdOrderAndTheDeviceOnlyAfterExplicitSettings)
{
    AudioIO& audio = createAudioIO();
    // Mono is 1, Left 2 and Right 3, so the output map, which has no Mono entry, starts at 2.
    EXPECT_EQ(audio.createStateXml()->toString(oneLine),
              "<AUDIO-IO><INPUT-CHANNELMAP><PROPERTY ID=\"1\" VALUE=\"0\"/><PROPERTY ID=\"2\" VALUE=\"0\"/>"
              "<PROPERTY ID=\"3\" VALUE=\"1\"/></INPUT-CHANNELMAP><OUTPUT-CHANNELMAP><PROPERTY ID=\"2\" VALUE=\"0\"/>"
              "<PROPERTY ID=\"3\" VALUE=\"1\"/></OUTPUT-CHANNELMAP></AUDIO-IO>");
    auto setup = manager.getAudioDeviceSetup();
    setup.bufferSize = 512; // an unchanged setup is not stored as chosen
    ASSERT_TRUE(manager.setAudioDeviceSetup(setup, true).isEmpty());
    const auto state = audio.createStateXml();
    // Asserted because getChildElement(2) returns null when there are fewer children.
    ASSERT_EQ(state->getNumChildElements(), 3);
    EXPECT_EQ(state->getChildElement(2)->getTagName(), "DEVICESETUP");
}

// A saved device that is gone opens nothing (no fallback), keeps two channels each and the saved maps.
TEST_F(AudioIOStateTest, ASavedStateRestoresTheMapsEvenWhenItsDeviceIsGone)
{
    AudioIO& first = createAudioIO();
    first.getOutputChannelMap().setInt(id(ChannelType::Left), 1, false);
    first.getOutputChannelMap().setInt(id(ChannelType::Right), -1, false);
    first.getInputChannelMap().setInt(id(ChannelType::Mono), 1, false);
    auto saved = first.createStateXml();
    // No device was chosen explicitly here, so the state has no such element yet.
    auto* setup = saved->createNewChildElement("DEVICESETUP");
    setup->setAttribute("deviceType", "Virtual");
    setup->setAttribute("audioOutputDeviceName", "Gone");
    // Ends the first engine; its reference must not be used from here on.
    io.reset();
    manager.closeAudioDevice();
    AudioIO& audio = createAudioIO(saved.get());
    EXPECT_EQ(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(audio.getDeviceInputChannelCount(), 2);
    EXPECT_EQ(audio.getDeviceOutputChannelCount(), 2);
    // The default is 0, so 1 can only come from the saved state.
    EXPECT_EQ(audio.getOutputChannelMap().getInt(id(ChannelType::Left)), 1);
    EXPECT_EQ(audio.getOutputChannelMap().getInt(id(ChannelType::Right)), -1);
    EXPECT_EQ(audio.getInputChannelMap().getInt(id(ChannelType::Mono)), 1);
    EXPECT_EQ(audio.getInputChannelMap().getInt(id(ChannelType::Left)), 0);
}
} // namespace
} // namespace kelm::test::audioiostatetest
