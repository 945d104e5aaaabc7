#include "ui/PropertyContainerXml.h"

#include <gtest/gtest.h>

namespace kelm::ui::propertycontainerxmltest
{
namespace
{
const auto oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();

/** The ids of a left and a right channel in a channel map, as the engine's maps hold them. */
constexpr int leftId = 2;
constexpr int rightId = 3;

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
        map.setInt(leftId, 0, false);
        map.setInt(rightId, 1, false);
        struct Counter : PropertyContainer::Listener
        {
            void propertyChanged(int, const Variant&) override { ++count; }
            int count = 0;
        } listener;
        map.addListener(&listener);
        const auto list = juce::parseXML(juce::String("<OUTPUT-CHANNELMAP>") + row.child + "</OUTPUT-CHANNELMAP>");
        ASSERT_NE(list, nullptr) << row.child;
        readPropertyList(list.get(), map);
        EXPECT_EQ(map.getInt(leftId), row.left) << row.child;
        EXPECT_EQ(map.getInt(rightId), row.right) << row.child;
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
    map.setInt(leftId, -1, false);
    map.setInt(rightId, 1, false);
    const auto list = writePropertyList("OUTPUT-CHANNELMAP", map);
    EXPECT_EQ(list->toString(oneLine),
              R"(<OUTPUT-CHANNELMAP><PROPERTY ID="2" VALUE="-1"/><PROPERTY ID="3" VALUE="1"/></OUTPUT-CHANNELMAP>)");
    PropertyContainer read;
    read.setInt(leftId, 0, false);
    read.setInt(rightId, 0, false);
    readPropertyList(list.get(), read);
    EXPECT_EQ(read.getInt(leftId), -1);
    EXPECT_EQ(read.getInt(rightId), 1);
}

// A "PROPERTY" of many attributes was read by walking from the list's head to each attribute's index: quadratic (one
// of 50,000 under the settings file's audio set-up took 14 s at every start). Each look-up, the "ID" and then the
// "VALUE", now passes the attributes before its match once; a count worked out from the list's length instead of
// counted in the walk let the walk by index pass here.
TEST(PropertyListTest, EachLookUpPassesTheAttributesBeforeItsMatchOnce)
{
    for (const int attributes : {1000, 4000})
    {
        PropertyContainer map;
        map.setInt(leftId, 0, false);
        const auto list =
            juce::parseXML("<INPUT-CHANNELMAP><PROPERTY " + juce::String::repeatedString("X=\"0\" ", attributes) +
                           "ID=\"2\" VALUE=\"5\"/></INPUT-CHANNELMAP>");
        ASSERT_NE(list, nullptr);
        std::size_t visits = 0;
        readPropertyList(list.get(), map, &visits);
        EXPECT_EQ(map.getInt(leftId), 5) << attributes;
        const auto each = static_cast<std::size_t>(attributes);
        EXPECT_EQ(visits, (each + 1) + (each + 2)) << attributes;
    }
}

// The settings file's tests check the written text; here what is written reads back, through the listed names only.
TEST(PropertyGroupTest, WhatIsWrittenReadsBack)
{
    PropertyContainer container;
    container.setFloat(0, 0.5f, false);
    container.setBool(1, true, false);
    container.setString(2, "text", false);
    const PropertyKeyList keys{{"BOOL", 1}, {"ABSENT", 9}, {"FLOAT", 0}, {"TEXT", 2}};
    const auto group = writePropertyGroup("GROUP", container, keys);
    EXPECT_EQ(group->getNumChildElements(), 3);

    PropertyContainer read;
    read.setFloat(0, 0.0f, false);
    read.setBool(1, false, false);
    read.setString(2, "", false);
    readPropertyGroup(*group, read, keys);
    EXPECT_EQ(read.getFloat(0), 0.5f);
    EXPECT_TRUE(read.getBool(1));
    EXPECT_EQ(read.getString(2), "text");
}

// Both forms refuse text the property cannot hold: a float keeps its value against a value that is not finite.
TEST(PropertyGroupTest, BothFormsKeepAFloatAgainstNonFiniteText)
{
    PropertyContainer container;
    container.setFloat(0, 0.25f, false);
    const auto list = juce::parseXML(R"(<MAP><PROPERTY ID="0" VALUE="nan"/></MAP>)");
    readPropertyList(list.get(), container);
    EXPECT_EQ(container.getFloat(0), 0.25f);
    const auto group = juce::parseXML(R"(<GROUP><FLOAT Value="inf"/></GROUP>)");
    readPropertyGroup(*group, container, {{"FLOAT", 0}});
    EXPECT_EQ(container.getFloat(0), 0.25f);
}
} // namespace
} // namespace kelm::ui::propertycontainerxmltest
