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
