#include "audio_io/AudioIO.h"

#include "tests/audio_io/AudioIOTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test
{
namespace
{
using audio::ChannelType;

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
    EXPECT_EQ(audio.createStateXml()->toString(oneLine),
              "<AUDIO-IO><INPUT-CHANNELMAP><PROPERTY ID=\"1\" VALUE=\"0\"/><PROPERTY ID=\"2\" VALUE=\"0\"/>"
              "<PROPERTY ID=\"3\" VALUE=\"1\"/></INPUT-CHANNELMAP><OUTPUT-CHANNELMAP><PROPERTY ID=\"2\" VALUE=\"0\"/>"
              "<PROPERTY ID=\"3\" VALUE=\"1\"/></OUTPUT-CHANNELMAP></AUDIO-IO>");
    auto setup = manager.getAudioDeviceSetup();
    setup.bufferSize = 512; // an unchanged setup is not stored as chosen
    ASSERT_TRUE(manager.setAudioDeviceSetup(setup, true).isEmpty());
    const auto state = audio.createStateXml();
    ASSERT_EQ(state->getNumChildElements(), 3);
    EXPECT_EQ(state->getChildElement(2)->getTagName(), "DEVICESETUP");
}

// Each row: a "PROPERTY" child read into the output map (Left 0, Right 1) and the map afterwards.
TEST(PropertyListTest, ReadsOnlyWhatTheContainerHoldsAndKeepsTheOldValueOnBadText)
{
    const struct
    {
        const char* child;
        int left;
        int right;
    } rows[] = {
        {R"(<PROPERTY ID="2" VALUE="-1"/>)", -1, 1},
        {R"(<PROPERTY ID="2abc" VALUE="5"/>)", 5, 1},
        {R"(<PROPERTY ID=" +3" VALUE="4"/>)", 0, 4},
        {R"(<PROPERTY ID="x" VALUE="5"/>)", 0, 1},
        {R"(<PROPERTY ID="99999999999" VALUE="5"/>)", 0, 1},
        {R"(<PROPERTY ID="4294967298" VALUE="5"/>)", 0, 1},
        {R"(<PROPERTY ID="-2" VALUE="5"/>)", 0, 1},
        {R"(<PROPERTY ID="2" ID="3" VALUE="5"/>)", 5, 1},
        {R"(<PROPERTY ID="4" VALUE="5"/>)", 0, 1},
        {R"(<PROPERTY ID="2" VALUE="abc"/>)", 0, 1},
        {R"(<PROPERTY ID="2"/>)", 0, 1},
        {R"(<OTHER ID="2" VALUE="5"/>)", 0, 1},
    };
    for (const auto& row : rows)
    {
        PropertyContainer map;
        map.setInt(id(ChannelType::Left), 0, false);
        map.setInt(id(ChannelType::Right), 1, false);
        struct Counter : PropertyContainer::Listener
        {
            void propertyChanged(int, const Variant&) override { ++count; }
            int count = 0;
        } listener;
        map.addListener(&listener);
        const auto list = juce::parseXML(juce::String("<OUTPUT-CHANNELMAP>") + row.child + "</OUTPUT-CHANNELMAP>");
        ASSERT_NE(list, nullptr) << row.child;
        readPropertyList(list.get(), map);
        EXPECT_EQ(map.getInt(id(ChannelType::Left)), row.left) << row.child;
        EXPECT_EQ(map.getInt(id(ChannelType::Right)), row.right) << row.child;
        EXPECT_EQ(map.getProperties().size(), 2u) << row.child;
        EXPECT_EQ(listener.count, 0) << row.child;
        map.removeListener(&listener);
    }
    PropertyContainer untouched;
    readPropertyList(nullptr, untouched);
    EXPECT_TRUE(untouched.getProperties().empty());
}

TEST(PropertyListTest, MinusOneRoundTrips)
{
    PropertyContainer map;
    map.setInt(id(ChannelType::Left), -1, false);
    map.setInt(id(ChannelType::Right), 1, false);
    const auto list = writePropertyList("OUTPUT-CHANNELMAP", map);
    EXPECT_EQ(list->toString(oneLine),
              R"(<OUTPUT-CHANNELMAP><PROPERTY ID="2" VALUE="-1"/><PROPERTY ID="3" VALUE="1"/></OUTPUT-CHANNELMAP>)");
    PropertyContainer read;
    read.setInt(id(ChannelType::Left), 0, false);
    read.setInt(id(ChannelType::Right), 0, false);
    readPropertyList(list.get(), read);
    EXPECT_EQ(read.getInt(id(ChannelType::Left)), -1);
    EXPECT_EQ(read.getInt(id(ChannelType::Right)), 1);
}

// A saved device that is gone opens nothing (no fallback), keeps two channels each and the saved maps.
TEST_F(AudioIOStateTest, ASavedStateRestoresTheMapsEvenWhenItsDeviceIsGone)
{
    AudioIO& first = createAudioIO();
    first.getOutputChannelMap().setInt(id(ChannelType::Left), 1, false);
    first.getOutputChannelMap().setInt(id(ChannelType::Right), -1, false);
    first.getInputChannelMap().setInt(id(ChannelType::Mono), 1, false);
    auto saved = first.createStateXml();
    auto* setup = saved->createNewChildElement("DEVICESETUP");
    setup->setAttribute("deviceType", "Virtual");
    setup->setAttribute("audioOutputDeviceName", "Gone");
    io.reset();
    manager.closeAudioDevice();
    AudioIO& audio = createAudioIO(saved.get());
    EXPECT_EQ(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(audio.getDeviceInputChannelCount(), 2);
    EXPECT_EQ(audio.getDeviceOutputChannelCount(), 2);
    EXPECT_EQ(audio.getOutputChannelMap().getInt(id(ChannelType::Left)), 1);
    EXPECT_EQ(audio.getOutputChannelMap().getInt(id(ChannelType::Right)), -1);
    EXPECT_EQ(audio.getInputChannelMap().getInt(id(ChannelType::Mono)), 1);
    EXPECT_EQ(audio.getInputChannelMap().getInt(id(ChannelType::Left)), 0);
}
} // namespace
} // namespace kelm::test
