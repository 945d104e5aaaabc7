#include "dsp/restoration/TimeFrequencyGeometry.h"

// Boost.Geometry stays inside this one file: its headers are heavy and the header of
// the geometry is included all over the editing code.
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelm::audio
{
namespace
{
namespace bg = boost::geometry;
using BgPoint = bg::model::d2::point_xy<double>;
using BgPolygon = bg::model::polygon<BgPoint>;
using BgRing = BgPolygon::ring_type;
using BgMultiPolygon = bg::model::multi_polygon<BgPolygon>;

using Point = TimeFrequencyGeometry::Point;
using Ring = TimeFrequencyGeometry::Ring;

BgRing toBoost(const Ring& ring)
{
    BgRing out;
    out.reserve(ring.size());
    for (const auto& p : ring)
        out.push_back(BgPoint(p.x, p.y));
    return out;
}

BgPolygon toBoost(const TimeFrequencyGeometry::Polygon& polygon)
{
    BgPolygon out;
    out.outer() = toBoost(polygon.outer);
    for (const auto& inner : polygon.inners)
        out.inners().push_back(toBoost(inner));
    return out;
}

BgMultiPolygon toBoost(const TimeFrequencyGeometry::MultiPolygon& polygons)
{
    BgMultiPolygon out;
    out.reserve(polygons.size());
    for (const auto& polygon : polygons)
        out.push_back(toBoost(polygon));
    return out;
}

Ring fromBoost(const BgRing& ring)
{
    Ring out;
    out.reserve(ring.size());
    for (const auto& p : ring)
        out.push_back({p.x(), p.y()});
    return out;
}

TimeFrequencyGeometry::Polygon fromBoost(const BgPolygon& polygon)
{
    TimeFrequencyGeometry::Polygon out;
    out.outer = fromBoost(polygon.outer());
    for (const auto& inner : polygon.inners())
        out.inners.push_back(fromBoost(inner));
    return out;
}

TimeFrequencyGeometry::MultiPolygon fromBoost(const BgMultiPolygon& polygons)
{
    TimeFrequencyGeometry::MultiPolygon out;
    out.reserve(polygons.size());
    for (const auto& polygon : polygons)
        out.push_back(fromBoost(polygon));
    return out;
}

// Saturating, so that times near the int64 limits (INT64_MAX as a double is 2^63) and
// NaN never reach an undefined conversion.
std::int64_t saturateToInt64(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::isnan(value))
        return 0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t roundHalfAwayFromZero(double x)
{
    return saturateToInt64(x > 0.0 ? x + 0.5 : x - 0.5);
}

// Lowest and highest frequency of the ring's edges at time t, starting from y0.
std::pair<double, double> verticalExtent(const Ring& ring, double t, double y0)
{
    double lo = y0;
    double hi = y0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    {
        const Point& a = ring[i];
        const Point& b = ring[i + 1];
        if (a.x == t && b.x == t)
        {
            lo = std::min({lo, a.y, b.y});
            hi = std::max({hi, a.y, b.y});
        }
        else if (std::min(a.x, b.x) <= t && t <= std::max(a.x, b.x))
        {
            const double y = a.y + (b.y - a.y) * (t - a.x) / (b.x - a.x);
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
    }
    return {lo, hi};
}

struct PointLess
{
    bool operator()(const Point& a, const Point& b) const { return a.x < b.x || (a.x == b.x && a.y < b.y); }
};

double cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

// One crossing met by three or more edges, or by edges that overlap, is computed once per
// pair of edges, with results that differ in the last bits. Points closer than a
// billionth of the ring's extent become the first of them, so the walk below meets them
// as one vertex.
void snapTogether(Ring& points, const Ring& extentOf)
{
    double minX = std::numeric_limits<double>::max();
    double maxX = std::numeric_limits<double>::lowest();
    double minY = minX;
    double maxY = maxX;
    for (const auto& p : extentOf)
    {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const double tolerance = 1e-9 * std::max({maxX - minX, maxY - minY, 1.0});
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Point>> cells;
    for (auto& p : points)
    {
        const auto cx = static_cast<std::int64_t>(std::floor((p.x - minX) / tolerance));
        const auto cy = static_cast<std::int64_t>(std::floor((p.y - minY) / tolerance));
        const Point* match = nullptr;
        for (std::int64_t dx = -1; dx <= 1 && match == nullptr; ++dx)
            for (std::int64_t dy = -1; dy <= 1 && match == nullptr; ++dy)
            {
                const auto cell = cells.find({cx + dx, cy + dy});
                if (cell == cells.end())
                    continue;
                for (const auto& q : cell->second)
                    if (std::abs(q.x - p.x) <= tolerance && std::abs(q.y - p.y) <= tolerance)
                    {
                        match = &q;
                        break;
                    }
            }
        if (match != nullptr)
            p = *match;
        else
            cells[{cx, cy}].push_back(p);
    }
}

// Splits a ring that may cross or touch itself into loops that do not: every crossing
// becomes a vertex of both edges (the same double values, so they meet exactly), then a
// walk along the ring cuts off a loop whenever it returns to a vertex it has passed.
std::vector<Ring> splitIntoSimpleLoops(const Ring& input)
{
    Ring points;
    points.reserve(input.size());
    for (const auto& p : input)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        else if (points.empty() || !(points.back() == p))
            points.push_back(p);
    while (points.size() > 1 && points.front() == points.back())
        points.pop_back();
    const std::size_t n = points.size();
    if (n < 3)
        return {};

    struct Split
    {
        double t;
        Point point;
    };
    std::vector<std::vector<Split>> splits(n);
    auto edgeStart = [&](std::size_t i) { return points[i]; };
    auto edgeEnd = [&](std::size_t i) { return points[(i + 1) % n]; };
    // Parameter of point q along edge i, snapped to the ends so that a crossing at a
    // vertex reuses that vertex.
    auto addSplit = [&](std::size_t edge, double t, const Point& q)
    {
        constexpr double endTolerance = 1e-12;
        if (t > endTolerance && t < 1.0 - endTolerance)
            splits[edge].push_back({t, q});
    };
    auto parameterOn = [&](std::size_t edge, const Point& q)
    {
        const Point a = edgeStart(edge);
        const Point b = edgeEnd(edge);
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        return len2 > 0.0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2 : 0.0;
    };

    // Edges sorted by their left end; a pair is tested only while their x ranges overlap.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    auto minX = [&](std::size_t i) { return std::min(edgeStart(i).x, edgeEnd(i).x); };
    auto maxX = [&](std::size_t i) { return std::max(edgeStart(i).x, edgeEnd(i).x); };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return minX(a) < minX(b); });

    for (std::size_t oi = 0; oi < n; ++oi)
    {
        const std::size_t i = order[oi];
        const Point p = edgeStart(i);
        const Point pEnd = edgeEnd(i);
        const double rx = pEnd.x - p.x;
        const double ry = pEnd.y - p.y;
        for (std::size_t oj = oi + 1; oj < n && minX(order[oj]) <= maxX(i); ++oj)
        {
            const std::size_t j = order[oj];
            const Point q = edgeStart(j);
            const Point qEnd = edgeEnd(j);
            if (std::max(q.y, qEnd.y) < std::min(p.y, pEnd.y) || std::min(q.y, qEnd.y) > std::max(p.y, pEnd.y))
                continue;
            const double sx = qEnd.x - q.x;
            const double sy = qEnd.y - q.y;
            const double denominator = cross(rx, ry, sx, sy);
            const double qpx = q.x - p.x;
            const double qpy = q.y - p.y;
            if (denominator == 0.0)
            {
                if (cross(qpx, qpy, rx, ry) != 0.0)
                    continue; // parallel, apart
                // Collinear: each end of one edge that lies inside the other splits it.
                for (const Point& e : {q, qEnd})
                    addSplit(i, parameterOn(i, e), e);
                for (const Point& e : {p, pEnd})
                    addSplit(j, parameterOn(j, e), e);
                continue;
            }
            const double t = cross(qpx, qpy, sx, sy) / denominator;
            const double u = cross(qpx, qpy, rx, ry) / denominator;
            constexpr double tolerance = 1e-12;
            if (t < -tolerance || t > 1.0 + tolerance || u < -tolerance || u > 1.0 + tolerance)
                continue;
            const bool atEndOfI = t <= tolerance || t >= 1.0 - tolerance;
            const bool atEndOfJ = u <= tolerance || u >= 1.0 - tolerance;
            if (atEndOfI && atEndOfJ)
                continue; // shared or touching vertices already meet exactly
            if (atEndOfI)
            {
                const Point v = t <= tolerance ? p : pEnd;
                addSplit(j, parameterOn(j, v), v);
            }
            else if (atEndOfJ)
            {
                const Point v = u <= tolerance ? q : qEnd;
                addSplit(i, parameterOn(i, v), v);
            }
            else
            {
                const Point x{p.x + t * rx, p.y + t * ry};
                addSplit(i, t, x);
                addSplit(j, u, x);
            }
        }
    }

    Ring noded;
    for (std::size_t i = 0; i < n; ++i)
    {
        auto& list = splits[i];
        std::sort(list.begin(), list.end(), [](const Split& a, const Split& b) { return a.t < b.t; });
        if (noded.empty() || !(noded.back() == points[i]))
            noded.push_back(points[i]);
        for (const auto& s : list)
            if (!(noded.back() == s.point))
                noded.push_back(s.point);
    }
    snapTogether(noded, input);
    Ring deduplicated;
    deduplicated.reserve(noded.size());
    for (const auto& p : noded)
        if (deduplicated.empty() || !(deduplicated.back() == p))
            deduplicated.push_back(p);
    noded = std::move(deduplicated);
    while (noded.size() > 1 && noded.front() == noded.back())
        noded.pop_back();

    std::vector<Ring> loops;
    Ring stack;
    std::map<Point, std::size_t, PointLess> position;
    auto visit = [&](const Point& v)
    {
        const auto found = position.find(v);
        if (found == position.end())
        {
            position.emplace(v, stack.size());
            stack.push_back(v);
            return;
        }
        const std::size_t k = found->second;
        if (stack.size() - k >= 3)
        {
            Ring loop(stack.begin() + static_cast<std::ptrdiff_t>(k), stack.end());
            loop.push_back(v);
            loops.push_back(std::move(loop));
        }
        for (std::size_t m = k + 1; m < stack.size(); ++m)
            position.erase(stack[m]);
        stack.resize(k + 1);
    };
    for (const auto& v : noded)
        visit(v);
    if (!noded.empty())
        visit(noded.front());
    return loops;
}

// Valid, or valid but for holes that touch so that they split the interior: the library's
// own unions produce such polygons, they fill and trace correctly, and later unions take
// them as they are.
template <typename Geometry>
bool isUsable(const Geometry& geometry)
{
    bg::validity_failure_type failure = bg::no_failure;
    bg::is_valid(geometry, failure);
    return failure == bg::no_failure || failure == bg::failure_disconnected_interior;
}

BgMultiPolygon unionOf(const BgMultiPolygon& a, const BgMultiPolygon& b)
{
    BgMultiPolygon out;
    bg::union_(a, b, out);
    return out;
}

// Pairwise rather than one by one, so that many pieces cost log-many rounds.
BgMultiPolygon unionOfAll(std::vector<BgMultiPolygon> pieces)
{
    if (pieces.empty())
        return {};
    while (pieces.size() > 1)
    {
        std::vector<BgMultiPolygon> next;
        next.reserve((pieces.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < pieces.size(); i += 2)
            next.push_back(unionOf(pieces[i], pieces[i + 1]));
        if (pieces.size() % 2 != 0)
            next.push_back(std::move(pieces.back()));
        pieces = std::move(next);
    }
    return std::move(pieces.front());
}

// The region a ring encloses, as valid polygons: the union of its simple loops, each
// oriented as an outer ring. Loops that enclose no area are dropped.
// A loop that is still not valid (a spike, or a crossing that rounding hid from the first
// pass) gets its spikes removed and is split again, a few times at most.
void addEnclosedPieces(const Ring& ring, int depth, std::vector<BgMultiPolygon>& pieces)
{
    constexpr int maximumDepth = 4;
    for (auto& loop : splitIntoSimpleLoops(ring))
    {
        BgPolygon polygon;
        polygon.outer() = toBoost(loop);
        bg::correct(polygon);
        if (!(bg::area(polygon) > 0.0))
            continue;
        if (!isUsable(polygon))
        {
            bg::remove_spikes(polygon);
            bg::correct(polygon);
            if (!(bg::area(polygon) > 0.0))
                continue;
        }
        if (isUsable(polygon))
            pieces.push_back(BgMultiPolygon{std::move(polygon)});
        else if (depth < maximumDepth)
            addEnclosedPieces(fromBoost(polygon.outer()), depth + 1, pieces);
        else
            throw std::runtime_error("TimeFrequencyGeometry::unite: a ring could not be split into valid loops.");
    }
}

std::vector<BgMultiPolygon> enclosedPieces(const Ring& ring)
{
    std::vector<BgMultiPolygon> pieces;
    addEnclosedPieces(ring, 0, pieces);
    return pieces;
}

// Valid pieces whose union is the region of the polygon. A valid polygon is its own
// piece; an invalid one is rebuilt from the loops of its outer ring minus those of its
// holes.
std::vector<BgMultiPolygon> validPieces(const TimeFrequencyGeometry::Polygon& polygon)
{
    BgPolygon converted = toBoost(polygon);
    bg::correct(converted);
    if (isUsable(converted))
        return {BgMultiPolygon{std::move(converted)}};
    BgMultiPolygon region = unionOfAll(enclosedPieces(polygon.outer));
    std::vector<BgMultiPolygon> holePieces;
    for (const auto& inner : polygon.inners)
        for (auto& piece : enclosedPieces(inner))
            holePieces.push_back(std::move(piece));
    if (!holePieces.empty())
    {
        BgMultiPolygon holes = unionOfAll(std::move(holePieces));
        BgMultiPolygon difference;
        bg::difference(region, holes, difference);
        region = std::move(difference);
    }
    if (region.empty())
        return {};
    return {std::move(region)};
}

struct Box
{
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();

    void add(const Point& p)
    {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }

    // Closed boxes: touching counts, so polygons that might share a vertex or an edge are
    // united rather than left side by side.
    bool meets(const Box& other) const
    {
        return minX <= other.maxX && other.minX <= maxX && minY <= other.maxY && other.minY <= maxY;
    }
};

// Holes lie inside their outer ring, so the outer ring bounds the polygon.
Box boxOf(const TimeFrequencyGeometry::Polygon& polygon)
{
    Box box;
    for (const auto& p : polygon.outer)
        box.add(p);
    return box;
}

// The box of every vertex of the polygons, widened by a few billionths of its coordinates
// so that crossings the union computes on its edges (exact but for rounding) stay inside.
// None when a vertex is not finite: no box can be trusted then.
std::optional<Box> reachOf(const TimeFrequencyGeometry::MultiPolygon& polygons)
{
    Box box;
    for (const auto& polygon : polygons)
        for (const auto& p : polygon.outer)
        {
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return std::nullopt;
            box.add(p);
        }
    if (polygons.empty())
        return box;
    const double marginX = 1e-9 * std::max({std::abs(box.minX), std::abs(box.maxX), 1.0});
    const double marginY = 1e-9 * std::max({std::abs(box.minY), std::abs(box.maxY), 1.0});
    box.minX -= marginX;
    box.maxX += marginX;
    box.minY -= marginY;
    box.maxY += marginY;
    return box;
}

BgMultiPolygon robustUnion(const TimeFrequencyGeometry::MultiPolygon& a, const TimeFrequencyGeometry::MultiPolygon& b)
{
    std::vector<BgMultiPolygon> pieces;
    for (const auto* set : {&a, &b})
        for (const auto& polygon : *set)
            for (auto& piece : validPieces(polygon))
                pieces.push_back(std::move(piece));
    return unionOfAll(std::move(pieces));
}
} // namespace

TimeFrequencyGeometry::TimeFrequencyGeometry()
    : minFrequency(std::numeric_limits<float>::max()), maxFrequency(std::numeric_limits<float>::lowest()),
      minTime(std::numeric_limits<std::int64_t>::max()), maxTime(std::numeric_limits<std::int64_t>::min())
{
}

void TimeFrequencyGeometry::extendBounds(std::int64_t time, float frequency)
{
    minFrequency = std::min(minFrequency, frequency);
    maxFrequency = std::max(maxFrequency, frequency);
    minTime = std::min(minTime, time);
    maxTime = std::max(maxTime, time);
}

void TimeFrequencyGeometry::beginPolygon(std::int64_t time, float frequency)
{
    closed = false;
    settled = false;
    Polygon polygon;
    polygon.outer.push_back({static_cast<double>(time), static_cast<double>(frequency)});
    polygons.push_back(std::move(polygon));
    extendBounds(time, frequency);
}

void TimeFrequencyGeometry::addVertex(std::int64_t time, float frequency)
{
    if (polygons.empty())
        throw std::logic_error("TimeFrequencyGeometry::addVertex: no polygon has been begun.");
    settled = false;
    Ring& ring = polygons.back().outer;
    const Point point{static_cast<double>(time), static_cast<double>(frequency)};
    // A NaN coordinate compares unequal, so such a point is always appended.
    if (ring.empty() || !(ring.back().x == point.x && ring.back().y == point.y))
        ring.push_back(point);
    extendBounds(time, frequency);
}

void TimeFrequencyGeometry::correctOrientation()
{
    closed = true;
    for (auto& polygon : polygons)
    {
        BgPolygon converted = toBoost(polygon);
        bg::correct(converted);
        polygon = fromBoost(converted);
    }
}

void TimeFrequencyGeometry::unite(const TimeFrequencyGeometry& other)
{
    // A settled geometry's polygons do not overlap one another, so those clear of other
    // come through the union unchanged: only the rest need the polygon library.
    std::vector<std::size_t> kept;
    MultiPolygon involved;
    bool localised = false;
    if (settled && closed && &other != this)
    {
        if (const auto reach = reachOf(other.polygons))
        {
            localised = true;
            for (std::size_t i = 0; i < polygons.size(); ++i)
                if (boxOf(polygons[i]).meets(*reach))
                    involved.push_back(polygons[i]);
                else
                    kept.push_back(i);
        }
    }
    const MultiPolygon& mine = localised ? involved : polygons;

    // Built aside, so that a failure leaves this geometry as it was.
    BgMultiPolygon result;
    try
    {
        BgMultiPolygon a = toBoost(mine);
        BgMultiPolygon b = toBoost(other.polygons);
        bool done = false;
        if ((settled || isUsable(a)) && (other.settled || isUsable(b)))
        {
            bg::union_(a, b, result);
            done = isUsable(result);
        }
        // The library drops what a self-crossing ring encloses (a bowtie united with itself
        // is empty), so anything invalid goes through the loop splitting.
        if (!done)
            result = robustUnion(mine, other.polygons);
        // Rounding in the union itself can leave a ring touching across itself; one more
        // pass over the result's own rings resolves most of those.
        if (!isUsable(result))
            result = robustUnion(fromBoost(result), {});
        if (!isUsable(result))
            throw std::runtime_error("TimeFrequencyGeometry::unite: the union is not a valid polygon set.");
    }
    catch (const bg::exception& e)
    {
        throw std::runtime_error(std::string("TimeFrequencyGeometry::unite: ") + e.what());
    }

    MultiPolygon united = fromBoost(result);
    if (localised)
    {
        MultiPolygon next;
        next.reserve(kept.size() + united.size());
        for (const std::size_t i : kept)
            next.push_back(std::move(polygons[i]));
        for (auto& polygon : united)
            next.push_back(std::move(polygon));
        united = std::move(next);
    }

    const float otherMinFrequency = other.minFrequency;
    const float otherMaxFrequency = other.maxFrequency;
    const std::int64_t otherMinTime = other.minTime;
    const std::int64_t otherMaxTime = other.maxTime;
    polygons = std::move(united);
    settled = true;
    minFrequency = std::min(minFrequency, otherMinFrequency);
    maxFrequency = std::max(maxFrequency, otherMaxFrequency);
    minTime = std::min(minTime, otherMinTime);
    maxTime = std::max(maxTime, otherMaxTime);
}

TimeFrequencyGeometry TimeFrequencyGeometry::makeHarmonic(float factor) const
{
    TimeFrequencyGeometry result;
    result.polygons = polygons;
    // The shift bends each polygon differently along its length: validity is not kept.
    result.settled = false;
    const double shiftFactor = static_cast<double>(factor - 1.0f);
    for (auto& polygon : result.polygons)
    {
        std::map<double, std::pair<double, double>> extents;
        auto record = [&](const Ring& ring)
        {
            for (const auto& v : ring)
                extents[v.x] = verticalExtent(polygon.outer, v.x, v.y);
        };
        record(polygon.outer);
        for (const auto& inner : polygon.inners)
            record(inner);

        auto shift = [&](Ring& ring)
        {
            for (auto& v : ring)
            {
                const auto [lo, hi] = extents[v.x];
                v.y = v.y + (lo + hi) / 2.0 * shiftFactor;
                result.extendBounds(saturateToInt64(v.x), static_cast<float>(v.y));
            }
        };
        shift(polygon.outer);
        for (auto& inner : polygon.inners)
            shift(inner);
    }
    return result;
}

std::vector<TimeFrequencyGeometry::PathCommand> TimeFrequencyGeometry::makePath() const
{
    std::vector<PathCommand> path;
    auto addRing = [&](const Ring& ring)
    {
        for (std::size_t i = 0; i < ring.size(); ++i)
            path.push_back({i == 0 ? PathCommand::moveTo : PathCommand::lineTo, roundHalfAwayFromZero(ring[i].x),
                            static_cast<float>(ring[i].y)});
    };
    for (std::size_t i = 0; i < polygons.size(); ++i)
    {
        addRing(polygons[i].outer);
        if (i + 1 == polygons.size() && !closed)
            break;
        path.push_back({PathCommand::closeFigure, 0, 0.0f});
        for (const auto& inner : polygons[i].inners)
        {
            addRing(inner);
            path.push_back({PathCommand::closeFigure, 0, 0.0f});
        }
    }
    return path;
}
} // namespace kelm::audio
