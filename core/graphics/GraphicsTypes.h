#pragma once

#include <array>

/** Value types of the off-screen graphics layer. Coordinates are device-independent
    pixels: one unit per bitmap pixel, x to the right and y downwards. */
namespace kelm::graphics
{
/** Each channel 0 ... 1, not premultiplied. */
struct Colour
{
    float alpha = 1.0f;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    friend bool operator==(const Colour&, const Colour&) = default;
};

struct Point
{
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rectangle
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

/** Width and height of a measured text. */
struct Size
{
    float width = 0.0f;
    float height = 0.0f;
};

/** Affine map m11, m12, m21, m22, dx, dy:
    x' = x m11 + y m21 + dx, y' = x m12 + y m22 + dy. */
using Transform = std::array<float, 6>;

inline constexpr Transform identityTransform{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
} // namespace kelm::graphics
