#include "core/TranslationHook.h"

#include <gtest/gtest.h>

using namespace kelm;

TEST(TranslationHookTest, NoHookPassesTextThroughAndAHookTranslates)
{
    EXPECT_EQ(translateText("16 bit PCM"), "16 bit PCM");
    kelm::setTranslationFunction([](const std::string& text) { return "[" + text + "]"; });
    EXPECT_EQ(translateText("Left"), "[Left]");
    kelm::setTranslationFunction({});
    EXPECT_EQ(translateText("Left"), "Left");
}

TEST(TranslationHookTest, ReplacePlaceholderFillsEveryOccurrenceOnce)
{
    struct Row
    {
        std::string text, placeholder, value, expected;
    };
    const Row rows[] = {
        {"The file #FILE# does not exist.", "#FILE#", "x.wav", "The file x.wav does not exist."},
        {"#FILE# and #FILE#", "#FILE#", "a", "a and a"},
        {"#FILE#", "#FILE#", "#FILE##FILE#", "#FILE##FILE#"},
        {"No placeholder", "#FILE#", "x", "No placeholder"},
        {"#FORMAT#", "#FILE#", "x", "#FORMAT#"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(replacePlaceholder(row.text, row.placeholder, row.value), row.expected) << row.text;
}
