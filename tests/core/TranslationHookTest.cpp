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

TEST(TranslationHookTest, TemplateIsTranslatedBeforeItsPlaceholderIsFilledWithTheUntranslatedValue)
{
    kelm::setTranslationFunction([](const std::string& text)
                                 { return text == "Add #ANCHORTYPE#" ? "#ANCHORTYPE# einfügen" : "?"; });
    EXPECT_EQ(translateTemplate("Add #ANCHORTYPE#", "#ANCHORTYPE#", "Track split"), "Track split einfügen");
    kelm::setTranslationFunction({});
    // Every occurrence is filled, and a value holding the token is not filled again.
    EXPECT_EQ(translateTemplate("#A# and #A#", "#A#", "<#A#>"), "<#A#> and <#A#>");
}
