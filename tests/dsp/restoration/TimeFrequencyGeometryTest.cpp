/*
 * Checks a geometry of polygons over time and frequency by drawing rings, uniting them and reading
 * back vertices, bounding ranges and path commands. The small builders open a ring, add its
 * vertices and then correct its orientation, which has to come before the ring is united or
 * judged. Results are copied into Boost.Geometry types, whose validity, area and coverage
 * functions measure the region without relying on the order in which the polygons are kept. Where
 * a self-crossing outline has no simple expected area, a winding count over the drawn ring says
 * which points the union has to cover. The stroke tests compare the gradual union with one that
 * Boost.Geometry forms from the same strokes.
 */
#include "dsp/restoration/TimeFrequencyGeometry.h"

// At -O2 GCC takes the box state inside Boost.Geometry's multi-polygon set operations for maybe uninitialised (it
// is set from the first ring before it is read).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace timefrequencygeometrytest
{

using kelm::audio::TimeFrequencyGeometry;
using Command = TimeFrequencyGeometry::PathCommand;

namespace
{
namespace bg = boost::geometry;
using BgPoint = bg::model::d2::point_xy<double>;
using BgMultiPolygon = bg::model::multi_polygon<bg::model::polygon<BgPoint>>;

// Copies each ring point by point and neither closes nor reverses it. Boost's default polygon is
// clockwise and closed, so bg::is_valid on the copy also judges the closing point and the
// direction that the geometry itself produced.
BgMultiPolygon toBoost(const TimeFrequencyGeometry& g)
{
    BgMultiPolygon out;
    for (const auto& polygon : g.getPolygons())
    {
        out.emplace_back();
        for (const auto& p : polygon.outer)
            out.back().outer().push_back(BgPoint(p.x, p.y));
        for (const auto& inner : polygon.inners)
        {
            out.back().inners().emplace_back();
            for (const auto& p : inner)
                out.back().inners().back().push_back(BgPoint(p.x, p.y));
        }
    }
    return out;
}

// The points may run in either direction and need not repeat the first one at the end:
// correctOrientation closes the ring and turns it clockwise.
TimeFrequencyGeometry polygonOf(std::initializer_list<std::pair<std::int64_t, float>> points)
{
    TimeFrequencyGeometry g;
    bool first = true;
    for (const auto& [t, f] : points)
    {
        if (first)
            g.beginPolygon(t, f);
        else
            g.addVertex(t, f);
        first = false;
    }
    g.correctOrientation();
    return g;
}

// With t0 < t1 and f0 < f1 the corners are listed counter-clockwise, so each rectangle built here
// also depends on correctOrientation reversing it.
TimeFrequencyGeometry rectangle(std::int64_t t0, std::int64_t t1, float f0, float f1)
{
    return polygonOf({{t0, f0}, {t1, f0}, {t1, f1}, {t0, f1}});
}

// Winding number of a closed or open ring around (x, y); crossing counts per edge.
int windingNumber(const TimeFrequencyGeometry::Ring& ring, double x, double y)
{
    int w = 0;
    for (std::size_t i = 0; i < ring.size(); ++i)
    {
        const auto& a = ring[i];
        // The index wraps round so that an open ring gets its closing edge. In a closed ring the
        // wrapped edge joins two equal points; its ends have the same y, so neither branch below
        // counts it.
        const auto& b = ring[(i + 1) % ring.size()];
        // Positive when the point lies to the left of the edge from a to b, negative when it lies
        // to the right.
        const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
        // One end of the y test is inclusive and the other strict, so a vertex exactly level with
        // the point is not counted for both of its edges. For the ring (0,0), (10,0), (0,10) and
        // the point (2,2), only the edge from (10,0) to (0,10) counts: it rises past y = 2 and
        // side is -20 + 80 = 60, which gives a winding number of 1.
        if (a.y <= y && b.y > y && side > 0)
            ++w;
        else if (a.y > y && b.y <= y && side < 0)
            --w;
    }
    return w;
}

// Needs a closed ring, as it has no wrapped edge like the one in windingNumber. Neighbouring
// points must differ because the squared edge length is a divisor; addVertex helps by skipping
// exact repeats.
double distanceToRing(const TimeFrequencyGeometry::Ring& ring, double x, double y)
{
    double best = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    {
        const auto& a = ring[i];
        const auto& b = ring[i + 1];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        // Position of the nearest point along the edge, held between its two ends. For the edge
        // (0,0) to (10,0) and the point (13,4), 130 / 100 is cut to 1, so the distance is taken
        // from (10,0) and is 5.
        const double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
    }
    return best;
}
} // namespace

TEST(TimeFrequencyGeometryTest, DefaultIsEmptyWithInvertedBox)
{
    const TimeFrequencyGeometry g;
    EXPECT_TRUE(g.isEmpty());
    // An empty geometry counts as closed because it holds no ring that is still open.
    EXPECT_TRUE(g.isClosed());
    EXPECT_EQ(g.getTimeRange(),
              std::make_pair(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()));
    // The lower end starts at the largest value and the upper end at the smallest, so the first
    // vertex can set both by plain comparison. For float that needs lowest(), since min() is the
    // smallest positive normal number.
    EXPECT_EQ(g.getFrequencyRange(),
              std::make_pair(std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()));
    EXPECT_TRUE(g.makePath().empty());
}

TEST(TimeFrequencyGeometryTest, AddVertexSkipsAnExactRepeatButStillGrowsTheBox)
{
    TimeFrequencyGeometry g;
    g.beginPolygon(10, 100.0f);
    g.addVertex(20, 200.0f);
    g.addVertex(20, 200.0f);
    EXPECT_EQ(g.getPolygons().back().outer.size(), 2u);
    g.addVertex(20, std::nanf(""));
    g.addVertex(20, std::nanf(""));
    EXPECT_EQ(g.getPolygons().back().outer.size(), 4u) << "a NaN coordinate never equals the last point";
    EXPECT_FALSE(g.isClosed());
    EXPECT_EQ(g.getTimeRange(), std::make_pair(std::int64_t{10}, std::int64_t{20}));
    // The NaN vertices were stored, yet neither end of the range may take their value: a NaN in
    // the pair would make this comparison fail.
    EXPECT_EQ(g.getFrequencyRange(), std::make_pair(100.0f, 200.0f));
}

TEST(TimeFrequencyGeometryTest, AddVertexWithoutAPolygonIsRejected)
{
    TimeFrequencyGeometry g;
    EXPECT_THROW(g.addVertex(1, 2.0f), std::logic_error);
    EXPECT_TRUE(g.isEmpty());
}

TEST(TimeFrequencyGeometryTest, PathOfAPolygonBeingDrawnIsOpen)
{
    TimeFrequencyGeometry g;
    g.beginPolygon(0, 10.0f);
    g.addVertex(5, 20.0f);
    g.addVertex(9, 15.0f);
    const std::vector<Command> expected{
        {Command::moveTo, 0, 10.0f}, {Command::lineTo, 5, 20.0f}, {Command::lineTo, 9, 15.0f}};
    EXPECT_EQ(g.makePath(), expected);
}

TEST(TimeFrequencyGeometryTest, PathClosesEarlierPolygonsAndTheirHolesButNotTheOneBeingDrawn)
{
    // Four bars around a square give one polygon with one hole.
    TimeFrequencyGeometry frame = rectangle(0, 40, 0, 10);
    frame.unite(rectangle(0, 40, 30, 40));
    frame.unite(rectangle(0, 10, 0, 40));
    // The first three bars form a C shape with no hole; this last one closes it and leaves the
    // hole from 10 to 30 on both axes.
    frame.unite(rectangle(30, 40, 0, 40));
    ASSERT_EQ(frame.getPolygons().size(), 1u);
    ASSERT_EQ(frame.getPolygons()[0].inners.size(), 1u);
    const std::size_t outerSize = frame.getPolygons()[0].outer.size();
    const std::size_t innerSize = frame.getPolygons()[0].inners[0].size();

    frame.beginPolygon(100, 5.0f);
    frame.addVertex(110, 6.0f);
    const auto path = frame.makePath();
    // A closed ring gives one command for each stored point, the repeated first point included,
    // plus one close. The ring being drawn adds its two points and no close. A ring stored with 5
    // points would thus give a moveTo, four lineTo and a closeFigure, 6 commands in all.
    ASSERT_EQ(path.size(), outerSize + 1 + innerSize + 1 + 2);
    std::vector<std::int32_t> types;
    for (const auto& c : path)
        types.push_back(c.type);
    std::vector<std::int32_t> expected;
    for (std::size_t ring : {outerSize, innerSize})
    {
        expected.push_back(Command::moveTo);
        expected.insert(expected.end(), ring - 1, Command::lineTo);
        expected.push_back(Command::closeFigure);
    }
    expected.push_back(Command::moveTo);
    expected.push_back(Command::lineTo);
    EXPECT_EQ(types, expected);
    EXPECT_EQ(path[outerSize], (Command{Command::closeFigure, 0, 0.0f}));
    EXPECT_EQ(path[outerSize - 1].time, path[0].time) << "a closed ring returns to its start before the close";
}

TEST(TimeFrequencyGeometryTest, PathRoundsTimesHalfAwayFromZero)
{
    // The union puts vertices where the triangles' slopes cross the bar at frequency 5:
    // times -8.5, -3.5, 2.5 and 7.5.
    TimeFrequencyGeometry g = polygonOf({{0, 0.0f}, {5, 10.0f}, {10, 0.0f}});
    g.unite(polygonOf({{-11, 0.0f}, {-6, 10.0f}, {-1, 0.0f}}));
    g.unite(rectangle(-20, 20, 5.0f, 20.0f));
    std::set<double> fractional;
    for (const auto& polygon : g.getPolygons())
        for (const auto& p : polygon.outer)
            if (p.x != std::floor(p.x))
                fractional.insert(p.x);
    ASSERT_EQ(fractional, (std::set<double>{-8.5, -3.5, 2.5, 7.5}));
    std::set<std::int64_t> rounded;
    for (const auto& c : g.makePath())
        if (c.type != Command::closeFigure && c.frequency == 5.0f)
            rounded.insert(c.time);
    // The values tell this rounding from its neighbours: -8.5, -3.5, 2.5 and 7.5 become -9, -4, 3
    // and 8, where half to even would give -8, -4, 2 and 8, and adding a half and flooring would
    // give -8, -3, 3 and 8. The -20 and 20 are the lower corners of the bar.
    EXPECT_EQ(rounded, (std::set<std::int64_t>{-20, -9, -4, 3, 8, 20}));
}

TEST(TimeFrequencyGeometryTest, CorrectOrientationClosesAndReversesACounterClockwiseTriangle)
{
    TimeFrequencyGeometry g = polygonOf({{0, 0.0f}, {10, 0.0f}, {0, 10.0f}});
    // The closed ring read backwards: it still starts and ends at (0,0), with the two other
    // corners exchanged.
    const TimeFrequencyGeometry::Ring expected{{0, 0}, {0, 10}, {10, 0}, {0, 0}};
    EXPECT_EQ(g.getPolygons()[0].outer, expected);
    EXPECT_TRUE(g.isClosed());

    g.correctOrientation();
    EXPECT_EQ(g.getPolygons()[0].outer, expected) << "a clockwise closed ring stays as it is";
}

TEST(TimeFrequencyGeometryTest, UniteOfOverlappingRectanglesGivesOnePolygonAndTheUnionOfTheBoxes)
{
    TimeFrequencyGeometry g = rectangle(0, 100, 100.0f, 200.0f);
    g.unite(rectangle(50, 150, 150.0f, 300.0f));
    ASSERT_EQ(g.getPolygons().size(), 1u);
    EXPECT_TRUE(bg::is_valid(toBoost(g)));
    // Both rectangles less their 50 by 50 overlap: 10,000 + 15,000 - 2,500 = 22,500.
    EXPECT_DOUBLE_EQ(bg::area(toBoost(g)), 100.0 * 100.0 + 100.0 * 150.0 - 50.0 * 50.0);
    EXPECT_EQ(g.getTimeRange(), std::make_pair(std::int64_t{0}, std::int64_t{150}));
    EXPECT_EQ(g.getFrequencyRange(), std::make_pair(100.0f, 300.0f));
}

TEST(TimeFrequencyGeometryTest, UniteOfDisjointRectanglesKeepsBoth)
{
    TimeFrequencyGeometry g = rectangle(0, 10, 0.0f, 10.0f);
    g.unite(rectangle(20, 30, 0.0f, 10.0f));
    EXPECT_EQ(g.getPolygons().size(), 2u);
    EXPECT_DOUBLE_EQ(bg::area(toBoost(g)), 200.0);
}

// The polygon library alone turns a self-crossing ring united with itself into nothing.
TEST(TimeFrequencyGeometryTest, SelfCrossingLassoUnitedWithItselfKeepsItsArea)
{
    TimeFrequencyGeometry bowtie = polygonOf({{0, 0.0f}, {10, 10.0f}, {10, 0.0f}, {0, 10.0f}});
    // The argument is the object being changed, so unite has to cope with its input and its target
    // being the same.
    bowtie.unite(bowtie);
    EXPECT_TRUE(bg::is_valid(toBoost(bowtie)));
    // The outline crosses itself at (5,5) and forms two triangles of 25 each. They wind in
    // opposite directions, so their signed areas would cancel to 0 if the crossing were not split.
    EXPECT_DOUBLE_EQ(bg::area(toBoost(bowtie)), 50.0);

    // A figure eight drawn with a curl that crosses back over the first loop.
    TimeFrequencyGeometry curl =
        polygonOf({{0, 0.0f}, {20, 0.0f}, {20, 20.0f}, {5, 20.0f}, {5, 5.0f}, {30, 5.0f}, {30, 10.0f}, {0, 10.0f}});
    curl.unite(curl);
    EXPECT_TRUE(bg::is_valid(toBoost(curl)));
    // The three terms are the 20 by 10 base, the part of the loop above it and the end sticking
    // out to the right, 400 in all. The patch from 5 to 20 by 5 to 10 is wound twice; an even-odd
    // rule would drop its 75.
    EXPECT_NEAR(bg::area(toBoost(curl)), 20.0 * 10.0 + 15.0 * 10.0 + 10.0 * 5.0, 1e-9);
}

TEST(TimeFrequencyGeometryTest, LassoDrawnOneAndAHalfTimesRoundKeepsTheWholeDisc)
{
    constexpr double radius = 1000.0;
    constexpr int steps = 3000;
    TimeFrequencyGeometry g;
    for (int i = 0; i <= steps; ++i)
    {
        // Runs from 0 to 3 pi, so the upper half of the circle is wound twice and the lower half
        // once. The closing edge then lies along the diameter, and an even-odd rule would keep
        // only the lower half.
        const double angle = 3.0 * M_PI * i / steps;
        const auto t = static_cast<std::int64_t>(std::lround(5000.0 + radius * std::cos(angle)));
        const auto f = static_cast<float>(5000.0 + radius * std::sin(angle));
        if (i == 0)
            g.beginPolygon(t, f);
        else
            g.addVertex(t, f);
    }
    g.correctOrientation();
    g.unite(g);
    EXPECT_TRUE(bg::is_valid(toBoost(g)));
    EXPECT_EQ(g.getPolygons().size(), 1u);
    // The margin of a thousandth leaves room for times rounded to whole samples and for a circle
    // made of straight edges.
    EXPECT_NEAR(bg::area(toBoost(g)), M_PI * radius * radius, 1e-3 * M_PI * radius * radius);
}

TEST(TimeFrequencyGeometryTest, RandomScribblesUnitedWithThemselvesCoverEverythingTheyWindAround)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coordinate(0, 1000);
    int failures = 0;
    for (int trial = 0; trial < 60; ++trial)
    {
        TimeFrequencyGeometry g;
        // Sizes run from 3 to 42 points, so the trials go from plain triangles to outlines with
        // many crossings.
        const int n = 3 + trial % 40;
        g.beginPolygon(coordinate(rng), static_cast<float>(coordinate(rng)));
        for (int i = 1; i < n; ++i)
            g.addVertex(coordinate(rng), static_cast<float>(coordinate(rng)));
        g.correctOrientation();
        // A copy taken before the union, which replaces the drawn ring; both the failure check and
        // the winding count need the original.
        const auto lasso = g.getPolygons()[0].outer;
        try
        {
            g.unite(g);
        }
        catch (const std::runtime_error&)
        {
            // A failed union is counted instead of ending the test at once, so that the unchanged
            // geometry can be checked and the later trials still run. The count must be zero at
            // the end.
            ++failures;
            EXPECT_EQ(g.getPolygons()[0].outer, lasso) << "a failed union leaves the geometry as it was";
            continue;
        }
        const auto result = toBoost(g);
        ASSERT_TRUE(bg::is_valid(result)) << "trial " << trial;
        // Both axes run from 2.5 to 962.5 in steps of 40, which gives 625 points for each
        // scribble.
        for (double y = 2.5; y < 1000; y += 40)
        {
            for (double x = 2.5; x < 1000; x += 40)
            {
                // Points within 0.01 of the outline are skipped, since rounded crossings may move
                // an edge to either side of them. Points with a winding number of 0 are not asked
                // about: the check is that nothing the lasso winds around gets lost.
                if (distanceToRing(lasso, x, y) < 0.01 || windingNumber(lasso, x, y) == 0)
                    continue;
                ASSERT_TRUE(bg::covered_by(BgPoint(x, y), result)) << "trial " << trial << " at " << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(TimeFrequencyGeometryTest, SecondHarmonicOfABandMovesItsCentreAndKeepsItsWidth)
{
    const TimeFrequencyGeometry fundamental = rectangle(1000, 5000, 100.0f, 200.0f);
    const TimeFrequencyGeometry second = fundamental.makeHarmonic(2.0f);
    // The centre of 150 is multiplied to 300, a shift of 150 for both edges, so the width stays at
    // 100. Multiplying the edges themselves would give 200 to 400.
    EXPECT_EQ(second.getFrequencyRange(), std::make_pair(250.0f, 350.0f));
    EXPECT_EQ(second.getTimeRange(), std::make_pair(std::int64_t{1000}, std::int64_t{5000}));
    EXPECT_TRUE(second.isClosed());
    ASSERT_EQ(second.getPolygons().size(), 1u);
    for (std::size_t i = 0; i < fundamental.getPolygons()[0].outer.size(); ++i)
    {
        const auto& before = fundamental.getPolygons()[0].outer[i];
        const auto& after = second.getPolygons()[0].outer[i];
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y + 150.0);
    }

    const TimeFrequencyGeometry first = fundamental.makeHarmonic(1.0f);
    EXPECT_EQ(first.getPolygons()[0].outer, fundamental.getPolygons()[0].outer);
    EXPECT_EQ(first.getFrequencyRange(), std::make_pair(100.0f, 200.0f));
}

TEST(TimeFrequencyGeometryTest, HarmonicsUnitedIntoAnEmptyGeometryGiveOneBandEach)
{
    const TimeFrequencyGeometry fundamental = rectangle(0, 4410, 400.0f, 600.0f);
    TimeFrequencyGeometry all;
    for (int h = 1; h <= 3; ++h)
        all.unite(fundamental.makeHarmonic(static_cast<float>(h)));
    // The centres 500, 1000 and 1500 give the bands 400 to 600, 900 to 1100 and 1400 to 1600. The
    // gaps of 300 between them keep the union from merging any two.
    EXPECT_EQ(all.getPolygons().size(), 3u);
    EXPECT_EQ(all.getFrequencyRange(), std::make_pair(400.0f, 1600.0f));
    EXPECT_DOUBLE_EQ(bg::area(toBoost(all)), 3 * 4410.0 * 200.0);
}

namespace
{
struct StrokeField
{
    const char* name;
    int strokes;
    std::int64_t fieldSamples; // strokes are 4,000 samples by 400 Hz across
    unsigned seed;
};

// Octagons as the brush leaves them, scattered over the field.
std::vector<TimeFrequencyGeometry> scatteredStrokes(const StrokeField& field)
{
    std::mt19937 rng(field.seed);
    std::uniform_int_distribution<std::int64_t> time(0, field.fieldSamples);
    // The lowest centre, 200, less the half height of 200 puts the bottom edge at 0, so no stroke
    // reaches a negative frequency. Times may be negative, as a stroke extends 2,000 samples
    // before its centre.
    std::uniform_int_distribution<int> frequency(200, 4000);
    std::vector<TimeFrequencyGeometry> strokes;
    for (int s = 0; s < field.strokes; ++s)
    {
        const std::int64_t t = time(rng);
        const float f = static_cast<float>(frequency(rng));
        std::initializer_list<std::pair<std::int64_t, float>> octagon = {
            {t - 2000, f - 80.0f}, {t - 800, f - 200.0f}, {t + 800, f - 200.0f}, {t + 2000, f - 80.0f},
            {t + 2000, f + 80.0f}, {t + 800, f + 200.0f}, {t - 800, f + 200.0f}, {t - 2000, f + 80.0f}};
        strokes.push_back(polygonOf(octagon));
    }
    return strokes;
}

class UniteManyStrokesTest : public testing::TestWithParam<StrokeField>
{
};

// The union is formed stroke by stroke, uniting only against the polygons a stroke comes near;
// the region must be the one the polygon library gives when every step unites everything.
TEST_P(UniteManyStrokesTest, RegionEqualsTheUnionOfAllStrokes)
{
    const auto strokes = scatteredStrokes(GetParam());
    TimeFrequencyGeometry g;
    BgMultiPolygon reference;
    for (const auto& stroke : strokes)
    {
        g.unite(stroke);
        BgMultiPolygon next;
        // The result goes into a separate object because reference is still being read as an
        // input. Each octagon is free of self-crossings, so the library can unite it directly.
        bg::union_(reference, toBoost(stroke), next);
        reference = std::move(next);
    }
    const auto result = toBoost(g);
    ASSERT_TRUE(bg::is_valid(result));
    EXPECT_EQ(result.size(), reference.size());
    // Crossings are rounded to a grid that scales with the extent of what the library unites
    // at once, so the two agree to within that rounding, far below any one stroke's area.
    const double area = bg::area(reference);
    EXPECT_NEAR(bg::area(result), area, 1e-7 * area);
    BgMultiPolygon difference;
    // Equal counts and equal areas could still belong to regions in different places. The
    // symmetric difference holds what only one of the two covers, so its area must vanish too.
    bg::sym_difference(result, reference, difference);
    EXPECT_LT(bg::area(difference), 1e-7 * area);

    // Points around every stroke, off the strokes' integer lattice so that none lies on an edge.
    int inside = 0;
    for (const auto& stroke : strokes)
    {
        const auto [t0, t1] = stroke.getTimeRange();
        const auto [f0, f1] = stroke.getFrequencyRange();
        // The samples start outside the stroke and end beyond its far side: from 600.123 before t0
        // to 599.877 after t1 in steps of 650, 9 times by 9 frequencies for each stroke. Both
        // covered and uncovered points are therefore compared.
        for (double t = static_cast<double>(t0) - 600.123; t < static_cast<double>(t1) + 600.0; t += 650.0)
            for (double f = f0 - 60.377; f < f1 + 60.0; f += 65.0)
            {
                const BgPoint point(t, f);
                const bool expected = bg::covered_by(point, reference);
                ASSERT_EQ(bg::covered_by(point, result), expected) << "at " << t << ", " << f;
                inside += expected ? 1 : 0;
            }
    }
    // Without this the comparison could pass with not one sample inside the region.
    EXPECT_GT(inside, 0);
}

// The fields differ in how densely the strokes lie: laid end to end, they would fill the crowded
// field about 24 times over in time, the mixed one 4 times and the sparse one less than a third.
INSTANTIATE_TEST_SUITE_P(Fields, UniteManyStrokesTest,
                         testing::Values(StrokeField{"crowded", 120, 20000, 3}, StrokeField{"mixed", 200, 200000, 5},
                                         StrokeField{"sparse", 150, 2000000, 11}),
                         [](const auto& row) { return std::string(row.param.name); });
} // namespace

TEST(TimeFrequencyGeometryTest, UniteMergesPolygonsThatOnlyTouchTheNewOne)
{
    // Two squares apart, then a bar whose edges just touch both: one polygon, no seams.
    TimeFrequencyGeometry g = rectangle(0, 10, 0.0f, 10.0f);
    g.unite(rectangle(20, 30, 0.0f, 10.0f));
    const auto farAway = rectangle(1000, 1010, 0.0f, 10.0f);
    g.unite(farAway);
    // A copy, because the next unite rewrites the list and the polygon far away has to be compared
    // with its earlier state.
    const auto before = g.getPolygons();
    g.unite(rectangle(10, 20, 2.0f, 8.0f));
    ASSERT_EQ(g.getPolygons().size(), 2u);
    EXPECT_TRUE(bg::is_valid(toBoost(g)));
    // The bar adds 10 by 6 between the two squares, and the square far away adds its own 100.
    EXPECT_DOUBLE_EQ(bg::area(toBoost(g)), 100.0 + 100.0 + 60.0 + 100.0);
    const auto& kept = std::find_if(before.begin(), before.end(), [](const auto& p) { return p.outer[0].x >= 1000; });
    ASSERT_NE(kept, before.end());
    // Index 0 relies on the untouched polygon coming before the merged one in the list.
    EXPECT_EQ(g.getPolygons()[0].outer, kept->outer) << "a polygon clear of the new one stays as it was";
}

// A ring drawn into a geometry that already holds a union must not pass as part of that union.
TEST(TimeFrequencyGeometryTest, RingDrawnAfterAUnionIsStillSplitWhenUnitedWithAnother)
{
    TimeFrequencyGeometry g = rectangle(100, 110, 0.0f, 10.0f);
    g.unite(rectangle(200, 210, 0.0f, 10.0f));
    g.beginPolygon(0, 0.0f);
    for (const auto& [t, f] : {std::pair<std::int64_t, float>{10, 10.0f}, {10, 0.0f}, {0, 10.0f}})
        g.addVertex(t, f);
    g.correctOrientation();
    // This rectangle is far from the crossed ring, so a union that looks only at nearby polygons
    // could carry the ring over as drawn, still crossing itself.
    g.unite(rectangle(300, 310, 0.0f, 10.0f));
    EXPECT_TRUE(bg::is_valid(toBoost(g)));
    // Three squares of 100 and the two triangles of 25 into which the crossed ring is split.
    EXPECT_DOUBLE_EQ(bg::area(toBoost(g)), 3 * 100.0 + 50.0);
}
} // namespace timefrequencygeometrytest
