/*
 * Checks the embedded icon font and the Roboto faces. The icon font is read twice: FreeType opens
 * its raw bytes to prove that each listed code point maps to a glyph, and the shared JUCE typeface
 * must then give a non-empty outline for it. The other tests pin down that repeated calls return
 * one typeface object and that the text faces carry the expected names and styles.
 */
#include "ui/themes/EmbeddedFonts.h"

#include <KelmFontData.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

namespace kelm::ui::embeddedfontstest
{
namespace
{
// Every icon the toolkit's screens draw, by code point.
constexpr juce::juce_wchar iconCodePoints[] = {
    0xf00d, 0xf00e, 0xf010, 0xf017, 0xf024, 0xf025, 0xf02b, 0xf04b, 0xf04c, 0xf04d, 0xf062, 0xf067, 0xf068, 0xf077,
    0xf078, 0xf07b, 0xf085, 0xf096, 0xf0d7, 0xf0d8, 0xf0d9, 0xf0da, 0xf0f4, 0xf128, 0xf137, 0xf138, 0xf1c7, 0xf1ce};

TEST(EmbeddedFontsTest, EveryIconCodePointHasARealGlyph)
{
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    // ASSERT leaves the test at once, so the loop below never runs with a null face.
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(KelmFontData::fontawesomewebfont_ttf),
                                 KelmFontData::fontawesomewebfont_ttfSize, 0, &face),
              0);
    for (const auto codePoint : iconCodePoints)
    {
        // Glyph 0 is .notdef: what a font draws for a character it lacks.
        EXPECT_NE(FT_Get_Char_Index(face, codePoint), 0u) << std::hex << static_cast<int>(codePoint);
        // The code point itself serves as the glyph number here, which fits a typeface that
        // numbers its glyphs by character.
        juce::Path outline;
        EXPECT_TRUE(getIconTypeface()->getOutlineForGlyph(static_cast<int>(codePoint), outline));
        EXPECT_FALSE(outline.isEmpty()) << std::hex << static_cast<int>(codePoint);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(EmbeddedFontsTest, EachTypefaceIsMadeOnce)
{
    // Raw pointers are compared because an equal name would not prove that it is the same object.
    EXPECT_EQ(getIconTypeface().get(), getIconTypeface().get());
    EXPECT_EQ(makeIconFont(20.0f).getTypefacePtr().get(), getIconTypeface().get());
    EXPECT_EQ(getRobotoRegularTypeface().get(), getRobotoRegularTypeface().get());
}

TEST(EmbeddedFontsTest, TextFacesAreRobotoRegularAndBold)
{
    EXPECT_EQ(getRobotoRegularTypeface()->getName(), "Roboto");
    EXPECT_EQ(getRobotoRegularTypeface()->getStyle(), "Regular");
    EXPECT_EQ(getRobotoBoldTypeface()->getName(), "Roboto");
    EXPECT_EQ(getRobotoBoldTypeface()->getStyle(), "Bold");
}
} // namespace
} // namespace kelm::ui::embeddedfontstest
