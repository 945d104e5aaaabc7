/*
 * Checks fonts through what they measure and report. Expected widths are worked out from glyph
 * advances in font units, so they do not depend on the code under test. Fonts come from getFont on
 * a Graphics, for which a 1 x 1 bitmap is enough because measuring does not look at pixels; a font
 * file has to be registered with addFont before its family name is asked for. Failures are matched
 * by message prefix and trailing status code, and a last case does all of this on several threads.
 */
#include "core/graphics/BitmapImage.h"
#include "core/graphics/Direct2DGraphics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace directwritefonttest
{

using namespace kelm::graphics;

namespace
{
// Installed by the project's setup with the Liberation fonts.
const char* const monospaceFontFile = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";

// Liberation Sans, which serves "Arial", has 2048 units to the em.
float arialAdvances(std::initializer_list<int> units, float size)
{
    // The sum stays in whole font units and is scaled once at the end. For "Hello" it is 4667, and
    // 4667 / 2048 x 12 gives about 27.35.
    int sum = 0;
    for (int u : units)
        sum += u;
    return static_cast<float>(sum) / 2048.0f * size;
}

// Returns the message so that the caller can check the status code at its end. When nothing is
// thrown the test is marked as failed and an empty string comes back.
std::string expectStatusError(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), testing::StartsWith("COM exception: "));
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return {};
}
} // namespace

TEST(DirectWriteFontTest, WeightAndStyleCodesReachTheTextFormat)
{
    BitmapImage bitmap(1, 1, pixelFormatAlpha8);
    Graphics g(bitmap);
    // Pairs of the code passed in and the weight expected. Codes outside the known ones, here 9
    // and -1, must fall back to 400, the same as code 2.
    const std::vector<std::pair<int, int>> weights{{0, 300}, {1, 350}, {2, 400}, {3, 600},
                                                   {4, 700}, {9, 400}, {-1, 400}};
    for (auto [code, weight] : weights)
    {
        auto font = std::dynamic_pointer_cast<DirectWriteFont>(g.getFont("Arial", {12.0f, code, 0}));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->getWeight(), weight) << "code " << code;
    }
    // The unknown style code 5 falls back to normal.
    const std::vector<std::pair<int, FontStyle>> styles{
        {0, FontStyle::normal}, {1, FontStyle::italic}, {2, FontStyle::oblique}, {5, FontStyle::normal}};
    for (auto [code, style] : styles)
    {
        auto font = std::dynamic_pointer_cast<DirectWriteFont>(g.getFont("Arial", {12.0f, 2, code}));
        EXPECT_EQ(font->getStyle(), style) << "code " << code;
    }
}

TEST(DirectWriteFontTest, MeasuredWidthIsTheAdvanceWidthPlusOneWithoutTrailingSpace)
{
    BitmapImage bitmap(1, 1, pixelFormatAlpha8);
    Graphics g(bitmap);
    auto font = g.getFont("Arial", {12.0f, 2, 0});
    // H e l l o
    const float hello = arialAdvances({1479, 1139, 455, 455, 1139}, 12.0f);
    const Size size = font->measureText("Hello");
    // 27.35 for the advances plus 1 gives 28.35. The same 1 is all that remains for the empty
    // string below.
    EXPECT_NEAR(size.width, hello + 1.0f, 0.01f);
    EXPECT_GT(size.height, 12.0f);
    EXPECT_LT(size.height, 15.0f);
    EXPECT_NEAR(font->measureText("Hello   ").width, size.width, 0.01f);
    EXPECT_NEAR(font->measureText("").width, 1.0f, 0.01f);

    // The second line is the longer one and sets the width. Its inner space counts, unlike a
    // trailing one: 4667 + 569 + 4667 = 9903 units, about 58.03, plus 1. Two lines are twice as
    // high as one.
    const Size twoLines = font->measureText("Hello\nHello Hello");
    EXPECT_NEAR(twoLines.width, arialAdvances({1479, 1139, 455, 455, 1139, 569}, 12.0f) + hello + 1.0f, 0.01f);
    EXPECT_NEAR(twoLines.height, 2.0f * size.height, 0.01f);

    EXPECT_GT(g.getFont("Arial", {12.0f, 4, 0})->measureText("Hello").width, size.width + 1.0f) << "bold is wider";
    // The byte C3 opens a two-byte UTF-8 sequence that the string ends before completing, so the
    // conversion must fail and not measure a substitute.
    EXPECT_THROW(font->measureText("bad \xC3"), std::range_error);
}

TEST(DirectWriteFontTest, RegisteredFontFileServesItsFamilyName)
{
    // scripts/setup installs the font: without it the test fails rather than passing untested.
    ASSERT_TRUE(std::filesystem::exists(monospaceFontFile)) << monospaceFontFile << " is missing (fonts-liberation2)";
    BitmapImage bitmap(1, 1, pixelFormatAlpha8);
    Graphics g(bitmap);
    // The family name is the caller's choice and need not match the name in the font file; later
    // lookups use the name given here.
    EXPECT_TRUE(g.addFont("Kelm Mono", monospaceFontFile));
    auto mono = std::dynamic_pointer_cast<DirectWriteFont>(g.getFont("Kelm Mono", {12.0f, 2, 0}));
    ASSERT_NE(mono, nullptr);
    EXPECT_TRUE(mono->hasFontCollection());
    // Every glyph of Liberation Mono advances 1229 units.
    EXPECT_NEAR(mono->measureText("iiii").width, 4 * 1229 / 2048.0f * 12.0f + 1.0f, 0.01f);
    EXPECT_NEAR(mono->measureText("WWWW").width, mono->measureText("iiii").width, 0.01f);

    // Registering a font must not affect other families: Arial still comes without a collection of
    // its own, and its narrow letters measure well below the fixed pitch.
    auto system = std::dynamic_pointer_cast<DirectWriteFont>(g.getFont("Arial", {12.0f, 2, 0}));
    EXPECT_FALSE(system->hasFontCollection());
    EXPECT_LT(system->measureText("iiii").width, mono->measureText("iiii").width - 10.0f);

    g.setFont(mono);
    g.beginDraw();
    g.clear({0, 0, 0, 0});
    g.drawText({0, 0, 100, 20}, "Kelm", 0, 0);
    EXPECT_EQ(g.endDraw(), 0);
}

TEST(DirectWriteFontTest, MissingOrUnreadableFontFilesAndBadSizesAreStatusErrors)
{
    BitmapImage bitmap(1, 1, pixelFormatAlpha8);
    Graphics g(bitmap);
    // TMPDIR must be set, because getenv returns null otherwise and a path cannot be built from
    // that.
    const auto missing = std::filesystem::path(std::getenv("TMPDIR")) / "no-such-font.ttf";
    EXPECT_THAT(expectStatusError([&] { g.addFont("X", missing.string()); }), testing::EndsWith("(0x80070002)"));

    const auto notAFont = std::filesystem::path(std::getenv("TMPDIR")) / "not-a-font.ttf";
    // The stream is a temporary, so it is closed and its text written out by the end of this
    // statement, before addFont opens the file.
    std::ofstream(notAFont) << "plain text, not a font";
    EXPECT_THAT(expectStatusError([&] { g.addFont("X", notAFont.string()); }), testing::EndsWith("(0x88985000)"));

    // NaN is listed separately because it compares false with everything, so a plain test for
    // sizes of zero or below would let it through.
    for (float size : {0.0f, -3.0f, std::nanf("")})
        expectStatusError([&] { g.getFont("Arial", {size, 2, 0}); });
}

TEST(DirectWriteFontTest, ContextsOnSeparateThreadsRegisterAndDrawAtTheSameTime)
{
    // scripts/setup installs the font: without it the test fails rather than passing untested.
    ASSERT_TRUE(std::filesystem::exists(monospaceFontFile)) << monospaceFontFile << " is missing (fonts-liberation2)";
    // Each round has its own bitmap and graphics, so threads can only meet in state the library
    // shares between contexts. Registering the same name and file in each round makes them meet
    // often.
    auto work = []
    {
        for (int i = 0; i < 10; ++i)
        {
            BitmapImage bitmap(64, 16, pixelFormatAlpha8);
            Graphics g(bitmap);
            g.addFont("Kelm Mono", monospaceFontFile);
            g.setFont(g.getFont("Kelm Mono", {10.0f, 2, 0}));
            g.beginDraw();
            g.clear({0, 0, 0, 0});
            g.setColour({1, 1, 1, 1});
            g.drawText({0, 0, 64, 16}, "Kelm 123", 1, 1);
            if (g.endDraw() != 0)
                return false;
        }
        return true;
    };
    // A plain array gives each thread a bool of its own to write to; std::vector<bool> packs its
    // values into shared bytes and could not be bound to bool&. The values are read only after the
    // joins.
    bool results[3] = {};
    std::vector<std::thread> threads;
    for (bool& result : results)
        threads.emplace_back([&result, &work] { result = work(); });
    for (auto& t : threads)
        t.join();
    for (bool result : results)
        EXPECT_TRUE(result);
}
} // namespace directwritefonttest
