#include "editing/AutomationCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
constexpr const char* pointIndexError = "AutomationCurve point index";

/** Frames a position may fall short of a whole frame by rounding alone (block starts summed from frame counts and
    divided by the rate) and still count as that frame, so a breakpoint on a frame lands there. */
constexpr double frameRoundingSlack = 1e-6;

/** The frame of position p in a render of n frames over [t0, t1), truncated toward zero and kept inside
    [-1, n + 1] so far-away points cannot overflow the conversion. */
long long frameOf(double p, double t0, double t1, int n) noexcept
{
    const double frame = (p - t0) / (t1 - t0) * static_cast<double>(n) + frameRoundingSlack;
    if (!(frame > -1.0))
        return -1;
    if (frame > static_cast<double>(n) + 1.0)
        return static_cast<long long>(n) + 1;
    return static_cast<long long>(frame);
}

int clampFrame(long long frame, int n) noexcept
{
    return static_cast<int>(std::clamp<long long>(frame, 0, n));
}

thread_local std::uint64_t comparisons = 0;

bool earlier(const AutomationCurve::Point& a, const AutomationCurve::Point& b) noexcept
{
    ++comparisons;
    return a.position < b.position;
}
} // namespace

std::uint64_t AutomationCurve::orderingComparisons() noexcept
{
    return comparisons;
}

float AutomationCurve::shapeFactor(float shapeValue) noexcept
{
    return std::pow(10.0f, -60.0f * shapeValue / 20.0f);
}

float AutomationCurve::shape(float t, float laterFactor, float earlierFactor) noexcept
{
    const float b = earlierFactor;
    const float a = laterFactor;
    const float v = b < 1.0f ? (std::pow(b, 1.0f - t) - b) / (1.0f - b) : t;
    const float u = a < 1.0f ? (std::pow(a, t) - a) / (1.0f - a) : 1.0f - t;
    return t * (1.0f - u) + (1.0f - t) * v;
}

void AutomationCurve::sortPoints()
{
    // std::list::sort is a stable merge sort: a point only moves ahead of one with a larger position.
    points.sort(earlier);
}

std::list<AutomationCurve::Point>::iterator AutomationCurve::iteratorAt(int index)
{
    if (index < 0 || index >= getNumPoints())
        throw std::out_of_range(pointIndexError);
    return std::next(points.begin(), index);
}

void AutomationCurve::addPoint(const Point& point)
{
    // The list is in order: the point goes after the last one not later than it, found from the end, where an
    // editor's or a file's next point mostly belongs.
    auto at = points.end();
    while (at != points.begin() && earlier(point, *std::prev(at)))
        --at;
    points.insert(at, point);
}

void AutomationCurve::addPoints(const std::vector<Point>& added)
{
    // Both sorts are stable and a merge puts the points already there before equal new ones: the order addPoint
    // gives one point at a time.
    std::list<Point> sorted(added.begin(), added.end());
    sorted.sort(earlier);
    points.merge(sorted, earlier);
}

void AutomationCurve::setPoint(int index, const Point& point)
{
    *iteratorAt(index) = point;
    sortPoints();
}

AutomationCurve::Point AutomationCurve::getPoint(int index) const
{
    if (index < 0 || index >= getNumPoints())
        throw std::out_of_range(pointIndexError);
    return *std::next(points.begin(), index);
}

void AutomationCurve::removePoint(int index)
{
    points.erase(iteratorAt(index));
}

void AutomationCurve::movePoints(std::pair<double, double> range, double offset)
{
    const auto [start, end] = range;
    for (auto it = points.begin(); it != points.end();)
    {
        if (it->position >= start && it->position < end)
        {
            it->position += offset;
            ++it;
        }
        else if (it->position >= start + offset && it->position < end + offset)
            it = points.erase(it);
        else
            ++it;
    }
    // A move past untouched points would leave the list out of order, and every lookup walks it in order.
    sortPoints();
}

float AutomationCurve::getValueAt(double x) const noexcept
{
    if (points.empty())
        return defaultValue;
    auto previous = points.begin();
    for (auto it = std::next(points.begin()); it != points.end() && it->position < x; ++it)
        previous = it;
    const auto next = std::next(previous);
    if (!(x > points.front().position) || next == points.end() || next->position == previous->position)
        return previous->value;
    const float t =
        static_cast<float>(std::clamp((x - previous->position) / (next->position - previous->position), 0.0, 1.0));
    return shape(t, shapeFactor(next->shapeIn), shapeFactor(previous->shapeOut)) * (next->value - previous->value) +
           previous->value;
}

Signal32 AutomationCurve::render(int channels, int frames, double t0, double t1) const
{
    Signal32 out;
    render(channels, frames, t0, t1, out);
    return out;
}

void AutomationCurve::render(int channels, int frames, double t0, double t1, Signal32& out) const
{
    const int c = std::max(channels, 0);
    const int n = std::max(frames, 0);
    out.makeWritable(c, n);
    if (c == 0 || n == 0)
        return;
    float* first = out.getWritePointer(0);
    const auto fillRun = [first](int from, int to, float value) { std::fill(first + from, first + to, value); };

    if (points.empty() || !(t1 > t0))
        fillRun(0, n, points.empty() ? defaultValue : getValueAt(t0));
    else
    {
        int k = 0;
        auto p = points.begin();
        while (k < n)
        {
            const long long g = frameOf(p->position, t0, t1, n);
            if (k < g)
            {
                const int to = static_cast<int>(std::min<long long>(n, g));
                fillRun(k, to, p->value);
                k = to;
            }
            const auto next = std::next(p);
            if (next == points.end())
            {
                fillRun(k, n, p->value);
                break;
            }
            const bool touches = (p->position >= t0 && p->position < t1) ||
                                 (next->position >= t0 && next->position < t1) ||
                                 (p->position < t0 && next->position > t1);
            if (touches)
            {
                const int from = std::max(k, clampFrame(frameOf(p->position, t0, t1, n), n));
                const int to = clampFrame(frameOf(next->position, t0, t1, n), n);
                const float a = shapeFactor(next->shapeIn);
                const float b = shapeFactor(p->shapeOut);
                const float difference = next->value - p->value;
                const double length = next->position - p->position;
                const double span = t1 - t0;
                for (int i = from; i < to; ++i)
                {
                    const double position = span * i / n + t0;
                    const auto t = static_cast<float>(std::clamp((position - p->position) / length, 0.0, 1.0));
                    first[i] = shape(t, a, b) * difference + p->value;
                }
                k = std::max(k, to);
            }
            p = next;
        }
    }
    for (int channel = 1; channel < c; ++channel)
        std::memcpy(out.getWritePointer(channel), first, sizeof(float) * static_cast<std::size_t>(n));
}
} // namespace kelm::audio
