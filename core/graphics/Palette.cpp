/*
 * Defines colour ramps as a few stops and expands them into lookup tables of packed pixels.
 * makePaletteTable fetches the ordered stops from getPaletteStops, finds for each entry the first
 * stop at or beyond its position and blends linearly from the stop before it. An unknown palette
 * has no stops, so its entries keep the transparent black they start with.
 */
#include "core/graphics/Palette.h"

#include <cmath>

namespace kelm::graphics
{
const std::array<std::string, 5>& getStockPaletteNames()
{
    static const std::array<std::string, 5> names{"Standard", "Black to green", "Fire", "Traffic light",
                                                  "Color spectrum"};
    return names;
}

ColourStops getPaletteStops(StockPalette palette)
{
    // Fractions of 255 are the floats nearest n / 255; n times the float of 1 / 255 misses some by an ulp,
    // enough to move a packed channel down by one.
    constexpr auto n = [](int value) { return static_cast<float>(value) / 255.0f; };
    auto stop = [](float position, float red, float green, float blue) -> ColourStop {
        return {{1.0f, red, green, blue}, position};
    };
    switch (palette)
    {
    case StockPalette::standard:
        return {stop(0.0f, 0, 0, 0), stop(0.33f, 0.25f, 0.25f, 0.25f), stop(0.66f, n(238), n(172), n(24)),
                stop(1.0f, 1, 1, 1)};
    case StockPalette::blackToGreen:
        return {stop(0.0f, 0, 0, 0), stop(0.8f, 0, 1, 0), stop(1.0f, 1, 1, 1)};
    case StockPalette::fire:
        return {stop(0.0f, 0, 0, 0), stop(0.6f, 1, 0, 0), stop(0.9f, 1, 1, 0), stop(1.0f, 1, 1, 1)};
    case StockPalette::trafficLight:
        return {stop(0.0f, 0, 0, 0), stop(0.33f, 0, 0.5f, 0), stop(0.67f, 0.8f, 0.8f, 0), stop(1.0f, 1, 0, 0)};
    case StockPalette::colorSpectrum:
        return {stop(0.0f, n(64), n(62), n(124)), stop(0.2f, n(140), n(154), n(47)), stop(0.4f, n(224), n(210), n(2)),
                stop(0.6f, n(250), n(156), 0),    stop(0.8f, n(193), n(63), 0),      stop(1.0f, n(103), n(14), 0)};
    }
    return {};
}

std::vector<std::uint32_t> makePaletteTable(StockPalette palette)
{
    const ColourStops stops = getPaletteStops(palette);
    std::vector<std::uint32_t> table(paletteTableSize, 0u);
    // Truncates, so 0.5 gives 127 and only a full 1.0 gives 255. Channels must stay within 0 to 1,
    // or the packing below would carry into the neighbouring channel.
    auto channel = [](float value) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(value * 255.0f)); };
    for (int i = 0; i < paletteTableSize; ++i)
    {
        const float x = static_cast<float>(i) * (1.0f / 1024.0f);
        Colour previous{0.0f, 0.0f, 0.0f, 0.0f};
        float previousPosition = 0.0f;
        bool first = true;
        Colour colour{0.0f, 0.0f, 0.0f, 0.0f};
        for (const auto& stop : stops)
        {
            if (stop.position >= x)
            {
                // No stop lies before this one, so its colour is taken as it is. With a first stop
                // at 0 this happens for entry 0, where the blend would divide 0 by 0.
                if (first)
                {
                    colour = stop.colour;
                }
                else
                {
                    // For fire, entry 512 has x = 0.5 between the stops 0 and 0.6: t is about
                    // 0.833, red becomes 212 after truncation, and the packed entry is 0xFFD40000.
                    const float t = (x - previousPosition) / (stop.position - previousPosition);
                    auto mix = [t](float a, float b) { return a * (1.0f - t) + b * t; };
                    colour = {mix(previous.alpha, stop.colour.alpha), mix(previous.red, stop.colour.red),
                              mix(previous.green, stop.colour.green), mix(previous.blue, stop.colour.blue)};
                }
                break;
            }
            previous = stop.colour;
            previousPosition = stop.position;
            first = false;
        }
        table[static_cast<std::size_t>(i)] =
            ((channel(colour.alpha) * 256u + channel(colour.red)) * 256u + channel(colour.green)) * 256u +
            channel(colour.blue);
    }
    return table;
}
} // namespace kelm::graphics
