#pragma once

#include "core/graphics/GraphicsTypes.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kelm::graphics
{
/** The spectrogram colour ramps. Stored as a 32-bit integer (settings keep the decimal
    number). */
enum class StockPalette : std::int32_t
{
    standard = 0,
    blackToGreen = 1,
    fire = 2,
    trafficLight = 3,
    colorSpectrum = 4
};

/** "Standard", "Black to green", "Fire", "Traffic light", "Color spectrum", in value order. */
const std::array<std::string, 5>& getStockPaletteNames();

/** A colour at a position 0 ... 1 of a ramp. */
struct ColourStop
{
    Colour colour;
    float position = 0.0f;
};

/** Orders stops by position; a second stop at a position already present is not inserted. */
struct ColourStopOrder
{
    bool operator()(const ColourStop& a, const ColourStop& b) const { return a.position < b.position; }
};

using ColourStops = std::set<ColourStop, ColourStopOrder>;

/** The stops of a palette; a value outside 0 ... 4 gives none. */
ColourStops getPaletteStops(StockPalette palette);

/** Number of entries of a palette table. */
inline constexpr int paletteTableSize = 1024;

/** 1024 packed colours 0xAARRGGBB: entry i samples the ramp at i / 1024 (channels x 255
    truncated), so a level l in 0 ... 1 is coloured by entry 1024 l truncated and limited to
    1023. A value outside 0 ... 4 gives 1024 zeros. Allocates. */
std::vector<std::uint32_t> makePaletteTable(StockPalette palette);
} // namespace kelm::graphics
