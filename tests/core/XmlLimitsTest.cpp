#include "core/XmlLimits.h"

#include <gtest/gtest.h>

#include <string>

namespace xmllimitstest
{

namespace
{
std::string nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<HORIZONTAL-SPLIT WIDTH=\"1\">";
    for (int i = 0; i < levels; ++i)
        text += "</HORIZONTAL-SPLIT>";
    return text;
}
} // namespace

TEST(XmlLimitsTest, DepthIsCountedAsAParserDescends)
{
    const struct
    {
        const char* name;
        std::string text;
        int depth;
    } rows[] = {
        {"empty", "", 0},
        {"text only", "no markup", 0},
        {"empty element", "<a/>", 0},
        {"one level", "<a></a>", 1},
        {"siblings", "<a><b/><b></b><b x='1'/></a>", 2},
        {"declaration and comment", "<?xml version=\"1.0\"?><!-- <a><b><c> --><a><b/></a>", 1},
        {"markup in quotes", "<a x=\"<b><c>\" y='/>'><d></d></a>", 2},
        {"CDATA", "<a><![CDATA[<b><c><d>]]></a>", 1},
        {"document type", "<!DOCTYPE a [<!ENTITY e \"<b>\">]><a><b/></a>", 1},
        {"closes without opens", "</a></a></a><a><b></b></a>", 2},
        {"unfinished tag", "<a><b", 2},
        {"unfinished comment", "<a><!-- <b><c>", 1},
        {"deep", nested(40), 40},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kelm::xml::measureNestingDepth(row.text, 100), row.depth) << row.name;
}

// 10,000 nested splits in a settings file overflowed the stack of the recursive parser at every start.
TEST(XmlLimitsTest, DeepNestingStopsAtTheBoundAndLimitsCheckSizeToo)
{
    const auto deep = nested(10000);
    EXPECT_EQ(kelm::xml::measureNestingDepth(deep, 64), 65);
    EXPECT_FALSE(kelm::xml::isWithinLimits(deep, deep.size()));
    EXPECT_TRUE(kelm::xml::isWithinLimits(nested(64), 1 << 20));
    EXPECT_FALSE(kelm::xml::isWithinLimits(nested(65), 1 << 20));
    EXPECT_FALSE(kelm::xml::isWithinLimits(nested(2), 10));
}

// A processing instruction followed by text inside an element (found by fuzzing presets) made JUCE's XML parser loop
// forever: it is refused before the parser sees it, while the declaration before the root stays allowed.
TEST(XmlLimitsTest, ProcessingInstructionsInsideElementsAreRefused)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    EXPECT_TRUE(kelm::xml::isWithinLimits(declaration + "<!-- a --><Preset><Gain value=\"1\"/></Preset>", 1 << 20));
    EXPECT_FALSE(kelm::xml::isWithinLimits(declaration + "<Preset>\n  <a/a<?x)ml v?>z<b/></Preset>", 1 << 20));
    EXPECT_FALSE(kelm::xml::isWithinLimits("<Preset><?unclosed</Preset>", 1 << 20));
    EXPECT_FALSE(kelm::xml::hasProcessingInstructionInContent(declaration + "<?second ?><Preset/>"));
}
// JUCE's parser pools every element and attribute name in one sorted list, inserting each new name in linear time:
// a preset of 100,000 distinct attribute names took seconds in the parser alone.
TEST(XmlLimitsTest, DistinctNamesAreCountedOnceAndStopPastTheBound)
{
    const struct
    {
        const char* name;
        std::string text;
        std::size_t count;
    } rows[] = {
        {"empty", "", 0},
        {"a preset",
         "<?xml version=\"1.0\"?><Preset><ParameterSettings><Parameter id=\"0\" value=\"1\"/>"
         "<Parameter id=\"1\" value=\"2\"/></ParameterSettings></Preset>",
         5},
        {"repeated attribute", "<a n='1' n='2' n=\"3\"/>", 2},
        {"no space between attributes", "<a x=\"1\"y=\"2\"/>", 3},
        {"markup and names in quotes", "<a x=\"<b c='1'>\" y='d=\"2\"'/>", 3},
        {"comments, CDATA and close tags", "<a><!-- <b c='1'> --><![CDATA[<d e='2'>]]></a></f>", 1},
        {"unfinished tag", "<a><b c=\"1", 3},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kelm::xml::countDistinctNames(row.text, 100), row.count) << row.name;

    std::string many = "<a";
    for (int i = 0; i < 5000; ++i)
        many += " n" + std::to_string(i) + "=\"0\"";
    many += "/>";
    EXPECT_EQ(kelm::xml::countDistinctNames(many, kelm::xml::maximumDistinctNames),
              kelm::xml::maximumDistinctNames + 1);
}
} // namespace xmllimitstest
