/*
 * Installs a translation function, sends plain texts and templates through it, and fills
 * placeholders. The installed function is shared by the whole process, so each test that sets one
 * later sets an empty function, which brings back untranslated text for whatever runs next.
 */
#include "core/TranslationHook.h"

#include <gtest/gtest.h>

namespace translationhooktest
{

using namespace kelm;

TEST(TranslationHookTest, NoHookPassesTextThroughAndAHookTranslates)
{
    EXPECT_EQ(translateText("16 bit PCM"), "16 bit PCM");
    kelm::setTranslationFunction([](const std::string& text) { return "[" + text + "]"; });
    EXPECT_EQ(translateText("Left"), "[Left]");
    kelm::setTranslationFunction({});
    EXPECT_EQ(translateText("Left"), "Left");
}

TEST(TranslationHookTest, TemplateIsTranslatedBeforeItsPlaceholderIsFilledWithTheUntranslatedValue)
{
    // The hook knows the raw template alone and answers "?" to all else, so filling the
    // placeholder before translating, or translating the value as well, would put a "?" in the
    // result.
    kelm::setTranslationFunction([](const std::string& text)
                                 { return text == "Add #ANCHORTYPE#" ? "#ANCHORTYPE# einfügen" : "?"; });
    EXPECT_EQ(translateTemplate("Add #ANCHORTYPE#", "#ANCHORTYPE#", "Track split"), "Track split einfügen");
    kelm::setTranslationFunction({});
    // Every occurrence is filled, and a value holding the token is not filled again.
    EXPECT_EQ(translateTemplate("#A# and #A#", "#A#", "<#A#>"), "<#A#> and <#A#>");
}

TEST(TranslationHookTest, ReplacePlaceholderFillsEveryOccurrenceOnce)
{
    struct Row
    {
        std::string text, placeholder, value, expected;
    };
    // The third row's value holds the placeholder twice: inserted text must not be searched again.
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
} // namespace translationhooktest
