#pragma once

#include "dsp/signals/Signal.h"

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

/** A breakpoint curve: points with a position, a value and a bend at each end, giving a value for every position.
    Between two points the value moves from the first's value to the second's; before the first point it holds the
    first value, after the last the last value, and a curve without points gives its default value. Positions are
    in the owner's unit (seconds everywhere in this program).

    Bends: a shape s > 0 at either end of a segment bends it by the factor 10^(-3 s); shapes of 0 or below leave
    that end straight.

    A value type, not synchronised: one thread edits it at a time. Owners that render it on the audio thread while
    an editor changes it publish immutable copies (see VolumeCurveProcessor). */
namespace kelm::audio
{
class AutomationCurve
{
public:
    /** One breakpoint. shapeIn bends the segment ending here, shapeOut the one starting here. */
    struct Point
    {
        double position = 0.0;
        float value = 0.0f;
        float shapeIn = 0.0f;
        float shapeOut = 0.0f;
    };

    /** No points, default value 0. */
    AutomationCurve() = default;
    virtual ~AutomationCurve() = default;
    AutomationCurve(const AutomationCurve&) = default;
    AutomationCurve& operator=(const AutomationCurve&) = default;

    int getNumPoints() const noexcept { return static_cast<int>(points.size()); }
    float getDefaultValue() const noexcept { return defaultValue; }
    /** The value of a curve without points. */
    void setDefaultValue(float value) noexcept { defaultValue = value; }

    /** Removes every point; the default value stays. */
    void clear() noexcept { points.clear(); }

    /** Inserts the point in position order; a point at a position that already has points goes after them.
        Allocates. */
    void addPoint(const Point& point);
    /** The same curve as addPoint of each point in turn, in one sort: n log n comparisons for n points, so a long
        list read from a file costs in proportion to its size. Allocates. */
    void addPoints(const std::vector<Point>& added);
    /** Replaces the point at index (0 .. getNumPoints() - 1), then re-sorts by position, points at one position
        keeping their order. Another index throws std::out_of_range. */
    void setPoint(int index, const Point& point);
    /** A copy of the point at index; another index throws std::out_of_range. */
    Point getPoint(int index) const;
    /** Removes the point at index; another index throws std::out_of_range. */
    void removePoint(int index);

    /** Every point with range.first <= position < range.second moves by offset; every other point inside the
        destination [first + offset, second + offset) is removed. The points stay in position order. */
    void movePoints(std::pair<double, double> range, double offset);

    /** The curve's value at x. No allocation. */
    float getValueAt(double x) const noexcept;

    /** A new channels x frames signal holding the curve over [t0, t1) in every channel. Allocates the result. */
    Signal32 render(int channels, int frames, double t0, double t1) const;

    /** The curve over [t0, t1) into out, shaped channels x frames, the same values in every channel. out keeps its
        storage when it is the sole owner of a block of at least that shape, so with storage sized beforehand this
        allocates nothing (the audio thread's form). t1 <= t0 fills with getValueAt(t0). Negative counts count as 0. */
    void render(int channels, int frames, double t0, double t1, Signal32& out) const;

    /** The points in position order. */
    const std::list<Point>& getPoints() const noexcept { return points; }

    /** The bend factor of a shape: 10^(-60 s / 20) in single precision. */
    static float shapeFactor(float shape) noexcept;
    /** The shaping function S(t; A, B) of a segment, A the later point's shapeIn factor, B the earlier point's
        shapeOut factor: 0 at t = 0, 1 at t = 1, t itself for A = B = 1. */
    static float shape(float t, float laterFactor, float earlierFactor) noexcept;

    /** Position comparisons made on this thread to keep curves in order, since the thread started: the work a
        load costs, which tests hold against the number of points. */
    static std::uint64_t orderingComparisons() noexcept;

private:
    void sortPoints();
    std::list<Point>::iterator iteratorAt(int index);

    std::list<Point> points;
    float defaultValue = 0.0f;
};
} // namespace kelm::audio
