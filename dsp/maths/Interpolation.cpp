/*
 * Evaluates smooth curves through a list of points, either as a cubic spline or as joined cosine
 * pieces. The spline does its work at construction, solving a linear system for the polynomial of
 * each interval, so evaluation is a binary search and one polynomial. The cosine curve keeps only
 * the points and derives its angles on each call. The base class samples either kind evenly
 * through the virtual interpolate.
 */
#include "dsp/maths/Interpolation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
BaseInterpolation::BaseInterpolation(std::vector<Point> pointList) : points(std::move(pointList)) {}

BaseInterpolation::~BaseInterpolation() = default;

Signal32 BaseInterpolation::sample(int count, float x0, float x1) const
{
    if (count <= 0)
        return {};
    Signal32 result(1, count);
    float* out = result.getWritePointer(0);
    const float step = count > 1 ? (x1 - x0) / static_cast<float>(count - 1) : 0.0f;
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<float>(interpolate(static_cast<double>(x0 + static_cast<float>(i) * step)));
    return result;
}

SplineInterpolation::SplineInterpolation(std::vector<Point> pointList) : BaseInterpolation(std::move(pointList))
{
    const int n = static_cast<int>(points.size()) - 1;
    if (n < 1)
        return;
    const auto x = [this](int j) { return points[static_cast<std::size_t>(j)].first; };
    const auto y = [this](int j) { return points[static_cast<std::size_t>(j)].second; };
    std::vector<double> h(static_cast<std::size_t>(n));
    // The widths are divisors below, so x has to increase strictly.
    for (int j = 0; j < n; ++j)
        h[static_cast<std::size_t>(j)] = x(j + 1) - x(j);

    // The tridiagonal system of the natural spline, solved forwards (l, mu, z) and backwards (c).
    const auto at = [](std::vector<double>& v, int j) -> double& { return v[static_cast<std::size_t>(j)]; };
    // Entry 0 keeps these starting values, which makes c zero at the first point; cNext starting
    // at 0 does the same at the last.
    std::vector<double> l(static_cast<std::size_t>(n + 1), 1.0);
    std::vector<double> mu(static_cast<std::size_t>(n + 1), 0.0);
    std::vector<double> z(static_cast<std::size_t>(n + 1), 0.0);
    // For (0, 0), (1, 1), (2, 0) the one inner point gives alpha = -6, l = 4 and z = -1.5, so c is
    // 0, -1.5, 0 at the three points.
    for (int j = 1; j < n; ++j)
    {
        const double alpha = 3.0 * (y(j + 1) - y(j)) / at(h, j) - 3.0 * (y(j) - y(j - 1)) / at(h, j - 1);
        at(l, j) = 2.0 * (x(j + 1) - x(j - 1)) - at(h, j - 1) * at(mu, j - 1);
        at(mu, j) = at(h, j) / at(l, j);
        at(z, j) = (alpha - at(h, j - 1) * at(z, j - 1)) / at(l, j);
    }
    segments.resize(static_cast<std::size_t>(n));
    double cNext = 0.0;
    // Runs from the right because b, c and d of a segment need the c of the one after it.
    for (int j = n - 1; j >= 0; --j)
    {
        Segment& s = segments[static_cast<std::size_t>(j)];
        const double hj = at(h, j);
        s.a = y(j);
        s.c = at(z, j) - at(mu, j) * cNext;
        s.b = (y(j + 1) - y(j)) / hj - hj * (cNext + 2.0 * s.c) / 3.0;
        s.d = (cNext - s.c) / (3.0 * hj);
        s.x = x(j);
        cNext = s.c;
    }
}

double SplineInterpolation::interpolate(double x) const
{
    if (segments.empty())
        return points.empty() ? 0.0 : points.front().second;
    // Takes the segment before the first one that starts right of x, so a position exactly on an
    // inner point uses the segment beginning there.
    const auto next = std::upper_bound(segments.begin(), segments.end(), x,
                                       [](double value, const Segment& s) { return value < s.x; });
    const Segment& s = next == segments.begin() ? segments.front() : *(next - 1);
    const double t = x - s.x;
    return s.a + t * (s.b + t * (s.c + t * s.d));
}

TrigonometricInterpolation::TrigonometricInterpolation(std::vector<Point> pointList)
    : BaseInterpolation(std::move(pointList))
{
}

double TrigonometricInterpolation::interpolate(double x) const
{
    return interpolateTrigonometric(points, x);
}

double interpolateTrigonometric(const std::vector<BaseInterpolation::Point>& points, double x)
{
    if (points.empty())
        return 0.0;
    const std::size_t count = points.size();
    std::size_t i = 0;
    // The negated test lets a NaN x pass every point and end at the last y.
    while (i < count && !(x < points[i].first))
        ++i;
    if (i == count)
        return points.back().second;
    if (i == 0)
        return points.front().second;

    const auto [xa, ya] = points[i - 1];
    const auto [xb, yb] = points[i];
    const double dy = yb - ya;
    const double dx = xb - xa;
    double h = 0.0;
    double g = std::numbers::pi;
    const double l = dx != 0.0 ? (x - xa) / dx : 0.0;
    // Each angle compares a neighbour's rise and run with this interval's: an equal slope gives pi
    // / 4, and an opposite direction gives a negative angle that max turns into 0.
    if (dy != 0.0 && dx != 0.0)
    {
        // Where a neighbouring interval continues in the same direction, the segment starts or ends with a slope.
        if (i >= 2)
            h = std::max(0.0, std::atan2((ya - points[i - 2].second) / dy, (xa - points[i - 2].first) / dx));
        if (i + 1 < count)
            g = std::numbers::pi -
                std::max(0.0, std::atan2((points[i + 1].second - yb) / dy, (points[i + 1].first - xb) / dx));
    }
    // Only points sharing an x can make the two angles meet; the plain step then avoids dividing by zero.
    if (!(std::cos(h) - std::cos(g) > 1e-12))
    {
        h = 0.0;
        g = std::numbers::pi;
    }
    // Maps the cosine between the angles h and g onto ya to yb. With h = 0 and g = pi, a quarter
    // of the way across covers about 0.146 of dy.
    return ya - dy / (std::cos(h) - std::cos(g)) * (std::cos(h + (g - h) * l) - std::cos(h));
}
} // namespace kelm::audio
