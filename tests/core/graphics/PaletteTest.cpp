/*
 * Compares stock colour ramps with values worked out separately. Each palette is described twice
 * by the library, as a short list of stops from position 0 to 1 and as a table of 1024 packed
 * colours; the parameterised test samples the tables and the plain tests check the stops, the
 * names and an unknown palette. Palettes are identified by their number, so the order of the
 * expected counts and names has to follow the values of StockPalette.
 */
#include "core/graphics/Palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace palettetest
{

using kelm::graphics::StockPalette;

namespace
{
// One sample: which palette, which of the 1024 entries, and the expected colour packed as alpha,
// red, green, blue from the top byte down.
struct PaletteEntry
{
    StockPalette palette;
    int index;
    std::uint32_t packed;
};

// Entries computed apart from the implementation, in single precision, from the ramps' stops.
class PaletteTableTest : public testing::TestWithParam<PaletteEntry>
{
};
} // namespace

TEST_P(PaletteTableTest, EntryMatchesTheRamp)
{
    // The size is asserted before indexing, so a table that is too short stops the test and is not
    // read past its end. A mismatch prints the actual entry in hex, ready to compare with the list
    // below.
    const auto& entry = GetParam();
    const auto table = kelm::graphics::makePaletteTable(entry.palette);
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_EQ(table[static_cast<std::size_t>(entry.index)], entry.packed)
        << std::hex << table[static_cast<std::size_t>(entry.index)];
}

// In the fire ramp red grows from 0 to full at position 0.6. Entry 512 is at 512 / 1024 = 0.5, so
// red is 0.5 / 0.6 x 255 = 212.5, stored as 212 or 0xD4. Entry 1023 is just short of position 1,
// which is why the standard ramp ends in 0xFE and not 0xFF.
INSTANTIATE_TEST_SUITE_P(Entries, PaletteTableTest,
                         testing::Values(PaletteEntry{StockPalette::standard, 0, 0xFF000000u},
                                         PaletteEntry{StockPalette::standard, 338, 0xFF3F3F3Fu},
                                         PaletteEntry{StockPalette::standard, 614, 0xFFCE981Fu},
                                         PaletteEntry{StockPalette::standard, 1023, 0xFFFEFEFEu},
                                         PaletteEntry{StockPalette::blackToGreen, 0, 0xFF000000u},
                                         PaletteEntry{StockPalette::blackToGreen, 512, 0xFF009F00u},
                                         PaletteEntry{StockPalette::blackToGreen, 921, 0xFF7EFF7Eu},
                                         PaletteEntry{StockPalette::blackToGreen, 1023, 0xFFFDFFFDu},
                                         PaletteEntry{StockPalette::fire, 0, 0xFF000000u},
                                         PaletteEntry{StockPalette::fire, 512, 0xFFD40000u},
                                         PaletteEntry{StockPalette::fire, 819, 0xFFFFA900u},
                                         PaletteEntry{StockPalette::fire, 1023, 0xFFFFFFFCu},
                                         PaletteEntry{StockPalette::trafficLight, 0, 0xFF000000u},
                                         PaletteEntry{StockPalette::trafficLight, 512, 0xFF65A500u},
                                         PaletteEntry{StockPalette::trafficLight, 819, 0xFFE07B00u},
                                         PaletteEntry{StockPalette::trafficLight, 1023, 0xFFFE0000u},
                                         PaletteEntry{StockPalette::colorSpectrum, 0, 0xFF403E7Cu},
                                         // Green 154/255 taken as 154 x (1/255f) read 0xA8 here.
                                         PaletteEntry{StockPalette::colorSpectrum, 256, 0xFFA1A723u},
                                         PaletteEntry{StockPalette::colorSpectrum, 614, 0xFFF99C00u},
                                         PaletteEntry{StockPalette::colorSpectrum, 1023, 0xFF670E00u}));

TEST(PaletteTest, StopsFollowTheRampsInPositionOrder)
{
    // Number of stops by palette value, 0 to 4. A palette added or moved in the enumeration needs
    // this list and the loop bound changed with it.
    const std::vector<std::size_t> counts{4, 3, 4, 4, 6};
    for (int value = 0; value < 5; ++value)
    {
        const auto stops = kelm::graphics::getPaletteStops(static_cast<StockPalette>(value));
        ASSERT_EQ(stops.size(), counts[static_cast<std::size_t>(value)]) << value;
        // The first stop at 0 and the last at 1 mean that the stops span the whole table and no
        // entry lies outside them.
        EXPECT_EQ(stops.begin()->position, 0.0f);
        EXPECT_EQ(stops.rbegin()->position, 1.0f);
    }
    const auto fire = kelm::graphics::getPaletteStops(StockPalette::fire);
    EXPECT_EQ(std::next(fire.begin())->position, 0.6f);
    EXPECT_EQ(std::next(fire.begin())->colour, (kelm::graphics::Colour{1.0f, 1.0f, 0.0f, 0.0f}));
}

TEST(PaletteTest, UnknownPaletteGivesNoStopsAndTransparentBlack)
{
    // 7 is beyond the five palettes checked above. The table must keep its full length of 1024
    // even so, with zero in each entry including the alpha byte, so indexing it works as for a
    // known palette.
    const auto unknown = static_cast<StockPalette>(7);
    EXPECT_TRUE(kelm::graphics::getPaletteStops(unknown).empty());
    const auto table = kelm::graphics::makePaletteTable(unknown);
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](std::uint32_t c) { return c == 0; }));
}

TEST(PaletteTest, NamesInValueOrder)
{
    // The index into the list is the palette's value, so reordering either one alone would label
    // palettes wrongly.
    const auto& names = kelm::graphics::getStockPaletteNames();
    EXPECT_EQ(names[0], "Standard");
    EXPECT_EQ(names[1], "Black to green");
    EXPECT_EQ(names[2], "Fire");
    EXPECT_EQ(names[3], "Traffic light");
    EXPECT_EQ(names[4], "Color spectrum");
}
} // namespace palettetest
