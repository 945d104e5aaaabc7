#pragma once

#include "dsp/signals/Signal.h"

#include <utility>
#include <vector>

/** Smooth curves through points (x, y) given in increasing x: a natural cubic spline (the noise-shaping curve of
    dithering) and cosine segments with matched slopes (the target and emphasis curves of filter correction).

    Both copy their points at construction and are immutable afterwards, so one object may be evaluated from
    several threads. All arithmetic is double precision. Curves are meant for at least two points; with fewer,
    interpolate returns the single y (or 0 without points). */
namespace kelm::audio
{
class BaseInterpolation
{
public:
    using Point = std::pair<double, double>;

    explicit BaseInterpolation(std::vector<Point> points);
    virtual ~BaseInterpolation();

    /** One channel of count samples; sample i = interpolate(x0 + i (x1 - x0) / (count - 1)), the position
        computed in single precision (count 1 evaluates at x0). count <= 0 gives an empty signal. Allocates. */
    Signal32 sample(int count, float x0, float x1) const;

    /** The curve's value at x. */
    virtual double interpolate(double x) const = 0;

    const std::vector<Point>& getPoints() const noexcept { return points; }

protected:
    std::vector<Point> points;
};

/** Natural cubic spline: second derivative 0 at both end points; beyond them the end polynomials continue. */
class SplineInterpolation : public BaseInterpolation
{
public:
    /** a + b t + c t^2 + d t^3 with t = x - this segment's x. */
    struct Segment
    {
        double a = 0.0;
        double b = 0.0;
        double c = 0.0;
        double d = 0.0;
        double x = 0.0;
    };

    /** Computes one segment per interval between consecutive points. */
    explicit SplineInterpolation(std::vector<Point> points);

    double interpolate(double x) const override;

    const std::vector<Segment>& getSegments() const noexcept { return segments; }

private:
    std::vector<Segment> segments;
};

/** The value of TrigonometricInterpolation's curve through the points at x, without copying them (for callers
    that must not allocate). */
double interpolateTrigonometric(const std::vector<BaseInterpolation::Point>& points, double x);

/** Cosine segments between consecutive points: a plain half-cosine step (flat at both ends) where the curve turns,
    a segment whose end slopes open up to meet its neighbours where they continue in the same direction. Left of the
    first point the first y, right of the last point the last y. */
class TrigonometricInterpolation : public BaseInterpolation
{
public:
    explicit TrigonometricInterpolation(std::vector<Point> points);

    double interpolate(double x) const override;
};
} // namespace kelm::audio
