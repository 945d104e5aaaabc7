/*
 * Checks the arithmetic of kelm::BaseViewRange through a subclass that records change notices and
 * can confine the range to a limit. A test places a view with storeRange, which sends no notice,
 * and then converts, moves, scrolls or zooms it.
 */
#include "editors/BaseViewRange.h"

#include <gtest/gtest.h>

#include <vector>

namespace baseviewrangetest
{

namespace
{
/** Records the notices; optionally keeps every range inside [0, limit). */
class RecordingViewRange final : public kelm::BaseViewRange
{
public:
    using BaseViewRange::storeRange;

    // Negative switches the constraint off.
    std::int64_t limit = -1;
    std::vector<std::pair<kelm::SampleRange, kelm::SampleRange>> changes;

protected:
    // Shifts the range without changing its width: with limit 1000, {-50, 50} becomes {0, 100} and
    // {950, 1050} becomes {900, 1000}.
    kelm::SampleRange constrainRange(kelm::SampleRange r) override
    {
        if (limit < 0)
            return r;
        if (r.begin < 0)
            return {0, r.end - r.begin};
        if (r.end > limit)
            return {r.begin - (r.end - limit), limit};
        return r;
    }
    void rangeChanged(kelm::SampleRange oldRange, kelm::SampleRange newRange) override
    {
        changes.emplace_back(oldRange, newRange);
    }
};

struct ConversionRow
{
    juce::Rectangle<int> area;
    kelm::SampleRange range;
    std::int64_t position;
    int expectedPixel;
    int pixel;
    std::int64_t expectedSample;
};

TEST(BaseViewRangeTest, ConvertsBetweenPixelsAndSamples)
{
    // The fourth row pins the rounding: 995 is half a pixel left of begin and is cut towards zero
    // to pixel 10, where rounding down would give 9. Pixel 9 still converts back to 990, outside
    // the range.
    const std::vector<ConversionRow> rows = {
        {{10, 0, 100, 20}, {0, 1000}, 500, 60, 60, 500},
        {{10, 0, 0, 20}, {200, 1000}, 500, 10, 99, 200},   // zero-width area: every pixel is begin
        {{10, 0, 100, 20}, {300, 300}, 999, 10, 50, 300},  // empty range: every position at area.x
        {{10, 0, 100, 20}, {1000, 2000}, 995, 10, 9, 990}, // a fraction of a pixel left of begin: area.x
        {{10, 0, 100, 20}, {1000, 2000}, 980, 8, 10, 1000},
    };
    for (const auto& row : rows)
    {
        RecordingViewRange view;
        view.setArea(row.area);
        view.storeRange(row.range);
        EXPECT_EQ(view.sampleToPixel(row.position), row.expectedPixel) << row.position;
        EXPECT_EQ(view.pixelToSample(row.pixel), row.expectedSample) << row.pixel;
        EXPECT_EQ(view.pixelToSample(static_cast<double>(row.pixel)), row.expectedSample) << row.pixel;
    }
}

TEST(BaseViewRangeTest, SetRangeNotifiesOnlyRealChanges)
{
    RecordingViewRange view;
    view.limit = 1000;
    view.storeRange({0, 100});
    view.setRange({0, 100});
    // The comparison follows the constraint, so a request that differs but lands on the current
    // range sends no notice.
    view.setRange({-50, 50}); // constrained back onto the current range
    EXPECT_TRUE(view.changes.empty());
    view.setRange({10, 110});
    ASSERT_EQ(view.changes.size(), 1u);
    EXPECT_EQ(view.changes[0].first, (kelm::SampleRange{0, 100}));
    EXPECT_EQ(view.changes[0].second, (kelm::SampleRange{10, 110}));
}

TEST(BaseViewRangeTest, ScrollThatTheConstraintCancelsChangesNothing)
{
    RecordingViewRange view;
    view.limit = 1000;
    view.storeRange({0, 100});
    EXPECT_EQ(view.scrollBy(-30), 0);
    EXPECT_TRUE(view.changes.empty());
    // The result is the distance really moved: {950, 1050} is pushed back to {900, 1000}, hence
    // 900.
    EXPECT_EQ(view.scrollBy(950), 900);
    EXPECT_EQ(view.getRange(), (kelm::SampleRange{900, 1000}));
    EXPECT_EQ(view.changes.size(), 1u);
}

TEST(BaseViewRangeTest, ZoomAroundAlwaysChangesTheHalfWidth)
{
    struct Row
    {
        float factor;
        kelm::SampleRange expected;
    };
    // The half-width starts at 50 and the new centre is 500. Factor 1 gives 49, 0.5 gives 25 and 2
    // gives 100. Factor 1.001 gives 50.05, which would stay 50, so it becomes 51.
    const std::vector<Row> rows = {
        {1.0f, {451, 549}}, // exactly 1 narrows
        {0.5f, {475, 525}},
        {2.0f, {400, 600}},
        {1.001f, {449, 551}}, // too small to change the half-width: widened by one
    };
    for (const auto& row : rows)
    {
        RecordingViewRange view;
        view.storeRange({0, 100});
        view.zoomAround(500, row.factor);
        EXPECT_EQ(view.getRange(), row.expected) << row.factor;
    }
}
} // namespace
} // namespace baseviewrangetest
