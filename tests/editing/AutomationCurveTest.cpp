/*
 * Checks AutomationCurve, a list of points sorted by position with a shape value on either side of
 * each, and its stored form as a custom data segment. Single lookups are tested first, then the
 * order of points while they are added, changed, removed and moved. Rendering is compared with the
 * lookups and with its second form, which writes into storage given by the caller. The segment
 * tests pin the byte layout and the mapping of positions to a range, and show that a damaged
 * payload yields no points at all.
 */
#include "editing/AutomationCurve.h"
#include "editing/AutomationCurveSegment.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm::audio::automationcurvetest
{
namespace
{
using Point = AutomationCurve::Point;

// A point is given as position, value, shapeIn, shapeOut. Only the shape leaving the first point
// varies, so it alone bends the ramp from 0 to 1.
AutomationCurve rampCurve(float firstShapeOut = 0.0f)
{
    AutomationCurve curve;
    curve.addPoint({0.0, 0.0f, 0.0f, firstShapeOut});
    curve.addPoint({1.0, 1.0f, 0.0f, 0.0f});
    return curve;
}

TEST(AutomationCurveTest, WithoutPointsGivesTheDefaultValueEverywhere)
{
    AutomationCurve curve;
    curve.setDefaultValue(0.75f);
    EXPECT_EQ(curve.getValueAt(-5.0), 0.75f);
    EXPECT_EQ(curve.getValueAt(12.0), 0.75f);
    const Signal32 rendered = curve.render(2, 64, 0.0, 1.0);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 64; ++t)
            ASSERT_EQ(rendered.getReadPointer(c)[t], 0.75f);
}

TEST(AutomationCurveTest, ValuesOfAStraightAndABentRamp)
{
    struct Row
    {
        float firstShapeOut;
        double x;
        float expected;
        float tolerance;
    };
    // Outside the points the nearest end value holds exactly, hence the tolerance of 0 at -1 and
    // 2. A shapeOut of 0.5 pulls the middle down from 0.5 to about 0.3255, but leaves both ends in
    // place.
    for (const Row row : {Row{0.0f, 0.25, 0.25f, 1e-6f}, Row{0.0f, -1.0, 0.0f, 0.0f}, Row{0.0f, 2.0, 1.0f, 0.0f},
                          Row{0.5f, 0.5, 0.3255f, 1e-4f}, Row{0.5f, 0.0, 0.0f, 1e-6f}, Row{0.5f, 1.0, 1.0f, 1e-6f}})
    {
        SCOPED_TRACE("shapeOut " + std::to_string(row.firstShapeOut) + " at " + std::to_string(row.x));
        EXPECT_NEAR(rampCurve(row.firstShapeOut).getValueAt(row.x), row.expected, row.tolerance);
    }
}

TEST(AutomationCurveTest, PointsAtOnePositionKeepTheOrderTheyWereAddedIn)
{
    AutomationCurve curve;
    curve.addPoint({2.0, 0.5f});
    curve.addPoint({1.0, 0.2f});
    curve.addPoint({1.0, 0.9f});
    // Two points share position 1.0, and a lookup exactly there takes the value of the one added
    // first.
    EXPECT_EQ(curve.getValueAt(1.0), 0.2f);
    EXPECT_EQ(curve.getPoint(0).value, 0.2f);
    EXPECT_EQ(curve.getPoint(1).value, 0.9f);
    EXPECT_EQ(curve.getPoint(2).position, 2.0);

    // The changed position moves the point: index 2 at 2.0 becomes index 0 at 0.5, so an index is
    // not valid across setPoint.
    curve.setPoint(2, {0.5, 0.1f});
    EXPECT_EQ(curve.getPoint(0).position, 0.5);
    curve.removePoint(0);
    EXPECT_EQ(curve.getNumPoints(), 2);
}

// A list added at once lands where adding its points one by one puts them: after the points already at their
// position, and in list order among themselves.
TEST(AutomationCurveTest, PointsAddedAtOnceLandWhereAddingThemOneByOnePutsThem)
{
    std::vector<Point> added;
    // Position (7i) mod 5 runs 0, 2, 4, 1, 3 and repeats, so each of the five positions occurs
    // eight times. The value i is unique and reveals the order among equal positions.
    for (int i = 0; i < 40; ++i)
        added.push_back({static_cast<double>((i * 7) % 5), static_cast<float>(i)});
    AutomationCurve oneByOne;
    AutomationCurve atOnce;
    for (AutomationCurve* curve : {&oneByOne, &atOnce})
    {
        // Points already in the curves at 2.0 and 0.0, which must stay ahead of the added ones at
        // the same positions.
        curve->addPoint({2.0, -1.0f});
        curve->addPoint({0.0, -2.0f});
    }
    for (const Point& point : added)
        oneByOne.addPoint(point);
    // Split into 15 and 25 points, so the second list also has to land behind points of the first
    // at equal positions.
    atOnce.addPoints(std::vector<Point>(added.begin(), added.begin() + 15));
    atOnce.addPoints(std::vector<Point>(added.begin() + 15, added.end()));
    ASSERT_EQ(atOnce.getNumPoints(), oneByOne.getNumPoints());
    for (int i = 0; i < atOnce.getNumPoints(); ++i)
    {
        EXPECT_EQ(atOnce.getPoint(i).position, oneByOne.getPoint(i).position) << i;
        EXPECT_EQ(atOnce.getPoint(i).value, oneByOne.getPoint(i).value) << i;
    }
}

TEST(AutomationCurveTest, AnIndexOutsideTheListThrows)
{
    AutomationCurve curve;
    curve.addPoint({0.0, 1.0f});
    // With one point only index 0 exists: -1 lies below the range, and 1 is the first index past
    // the end. None of the refused calls may change the list.
    for (const int index : {-1, 1, 100})
    {
        EXPECT_THROW(curve.getPoint(index), std::out_of_range);
        EXPECT_THROW(curve.setPoint(index, {}), std::out_of_range);
        EXPECT_THROW(curve.removePoint(index), std::out_of_range);
    }
    EXPECT_EQ(curve.getNumPoints(), 1);
}

TEST(AutomationCurveTest, MovingPointsClearsTheDestinationAndKeepsTheOrder)
{
    AutomationCurve curve;
    for (const double position : {0.5, 1.8, 2.2, 2.4, 3.0})
        curve.addPoint({position, static_cast<float>(position)});
    // The range 1.0 to 2.0 lands on 1.5 to 2.5. The points at 2.2 and 2.4 are cleared from there,
    // and 1.8 moves to 2.3 with its value unchanged.
    curve.movePoints({1.0, 2.0}, 0.5);
    ASSERT_EQ(curve.getNumPoints(), 3);
    EXPECT_EQ(curve.getPoint(0).position, 0.5);
    EXPECT_DOUBLE_EQ(curve.getPoint(1).position, 2.3);
    EXPECT_EQ(curve.getPoint(1).value, 1.8f);
    EXPECT_EQ(curve.getPoint(2).position, 3.0);

    // A move past untouched points: the list is re-sorted so lookups still walk it in order.
    curve.movePoints({0.0, 1.0}, 2.8);
    ASSERT_EQ(curve.getNumPoints(), 2);
    EXPECT_DOUBLE_EQ(curve.getPoint(0).position, 2.3);
    EXPECT_DOUBLE_EQ(curve.getPoint(1).position, 3.3);
}

TEST(AutomationCurveTest, RenderOfASinglePointFillsEveryFrame)
{
    AutomationCurve curve;
    curve.addPoint({0.5, 0.42f});
    // The window reaches to both sides of the point at 0.5, so its value must hold before it as
    // well as after it.
    const Signal32 rendered = curve.render(1, 100, 0.0, 1.0);
    for (int t = 0; t < 100; ++t)
        ASSERT_EQ(rendered.getReadPointer(0)[t], 0.42f) << t;
}

TEST(AutomationCurveTest, RenderFollowsTheValuesAndBothFormsAgreeBitForBit)
{
    AutomationCurve curve;
    curve.addPoint({0.2, 0.1f, 0.0f, 0.3f});
    // Two points at 0.5 make a step from 0.9 to 0.4.
    curve.addPoint({0.5, 0.9f, 0.7f, 0.0f});
    curve.addPoint({0.5, 0.4f});
    curve.addPoint({0.9, 0.6f, 0.2f, 0.0f});
    struct Window
    {
        double t0;
        double t1;
    };
    // The windows cover the whole curve, the inside of one bent stretch, a part before the first
    // point and a part after the last.
    for (const Window window : {Window{0.0, 1.0}, Window{0.3, 0.45}, Window{-1.0, 0.1}, Window{0.95, 2.0}})
    {
        SCOPED_TRACE(std::to_string(window.t0) + " .. " + std::to_string(window.t1));
        const int frames = 500;
        const Signal32 allocated = curve.render(3, frames, window.t0, window.t1);
        // Larger than needed on purpose: the render must bring it down to the requested 500
        // frames.
        Signal32 reused(3, 4096);
        curve.render(3, frames, window.t0, window.t1, reused);
        ASSERT_EQ(reused.getNumFrames(), frames);
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(std::memcmp(allocated.getReadPointer(c), reused.getReadPointer(c), sizeof(float) * frames), 0);
        for (int t = 0; t < frames; ++t)
        {
            // Frame t stands for the start of its share of the window, so t1 itself is not
            // rendered. In the window from 0 to 1, frame 250 falls exactly on the step at 0.5.
            const double x = window.t0 + (window.t1 - window.t0) * t / frames;
            // At the step itself a render holds the value after it, a lookup the value before.
            if (x == 0.5)
                continue;
            ASSERT_NEAR(allocated.getReadPointer(2)[t], curve.getValueAt(x), 1e-5) << t;
        }
    }
}

TEST(AutomationCurveTest, RenderIntoSizedStorageAllocatesNothing)
{
    AutomationCurve curve = rampCurve(0.4f);
    curve.addPoint({3.0, 0.2f});
    Signal32 out(2, 2048);
    // Called before the counter exists, so that whatever this first call does stays out of the
    // count.
    out.getWritePointers();
    test::AllocationCounter counter;
    // Eight windows of 0.5 run from 0 to 4, across the points at 1.0 and 3.0 and beyond the last
    // one.
    for (int block = 0; block < 8; ++block)
        curve.render(2, 2048, block * 0.5, block * 0.5 + 0.5, out);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(AutomationCurveTest, AnEmptyWindowFillsWithTheValueAtItsStart)
{
    const AutomationCurve curve = rampCurve();
    // With t0 equal to t1 every frame stands for 0.25, where the straight ramp has the value 0.25.
    const Signal32 rendered = curve.render(1, 10, 0.25, 0.25);
    for (int t = 0; t < 10; ++t)
        ASSERT_FLOAT_EQ(rendered.getReadPointer(0)[t], 0.25f);
}

TEST(AutomationCurveSegmentTest, StoresPositionsRelativeToTheRange)
{
    AutomationCurve curve;
    curve.addPoint({15.0, 0.5f, 0.25f, 0.75f});
    const CustomDataSegment segment = makeAutomationCurveSegment(curve, 10.0, 20.0);
    EXPECT_EQ(segment.name, "AutomationCurve");
    // A count of 4 bytes, then 20 bytes for each point: a double position and three floats.
    ASSERT_EQ(segment.stream->getSize(), 4 + 20);
    double relative = 0.0;
    std::memcpy(&relative, segment.stream->getData() + 4, sizeof relative);
    // 15 lies halfway between 10 and 20, so 0.5 is stored.
    EXPECT_EQ(relative, 0.5);

    // Read back into 0 to 4, the stored 0.5 becomes 2.0. Value and shapes are not scaled.
    const auto points = readAutomationCurveSegment(segment, 0.0, 4.0);
    ASSERT_TRUE(points.has_value());
    ASSERT_EQ(points->size(), 1u);
    EXPECT_EQ(points->front().position, 2.0);
    EXPECT_EQ(points->front().value, 0.5f);
    EXPECT_EQ(points->front().shapeIn, 0.25f);
    EXPECT_EQ(points->front().shapeOut, 0.75f);

    // An empty range stands for the length 1.
    const auto unmapped = readAutomationCurveSegment(segment, 0.0, 0.0);
    ASSERT_TRUE(unmapped.has_value());
    EXPECT_EQ(unmapped->front().position, 0.5);
}

// Builds one 20-byte point. The 8 bytes after position and value stay zero, so both shapes are 0.
std::string pointBytes(double position, float value)
{
    std::string bytes(20, '\0');
    std::memcpy(bytes.data(), &position, 8);
    std::memcpy(bytes.data() + 8, &value, 4);
    return bytes;
}

std::string countBytes(std::int32_t count)
{
    return std::string(reinterpret_cast<const char*>(&count), 4);
}

TEST(AutomationCurveSegmentTest, MalformedPayloadsAreRefusedWhole)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row
    {
        const char* what;
        std::string bytes;
    };
    // Each row breaks one rule. Three points would need 60 bytes where 40 follow, and 0x7FFFFFFF
    // times 20 does not fit in 32 bits, so the size check must not overflow. In the "not finite"
    // row the first point is good, yet the whole payload is refused. The short header gives its
    // length explicitly because it contains a zero byte.
    const Row rows[] = {
        {"negative count", countBytes(-1)},
        {"count beyond the bytes", countBytes(3) + pointBytes(0.1, 1.0f) + pointBytes(0.2, 1.0f)},
        {"huge count", countBytes(0x7FFFFFFF) + pointBytes(0.1, 1.0f)},
        {"not finite", countBytes(2) + pointBytes(0.1, 1.0f) + pointBytes(nan, 1.0f)},
        {"infinite value", countBytes(1) + pointBytes(0.1, std::numeric_limits<float>::infinity())},
        {"short header", std::string("\x01\x00", 2)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The size is passed along with the data, since the payloads contain zero bytes and cannot
        // be measured as text.
        const CustomDataSegment segment("AutomationCurve", row.bytes.data(), static_cast<int>(row.bytes.size()));
        EXPECT_FALSE(readAutomationCurveSegment(segment, 0.0, 1.0).has_value());
    }
}
} // namespace
} // namespace kelm::audio::automationcurvetest
