/*
 * Checks how a Selection combines a time range, a frequency band, a free geometry, a harmonic
 * count and a channel selection. A table of cases covers emptiness and the spectral property.
 * Later tests expand harmonics into polygons and compare their frequency bands, using rectangle to
 * build input and bandsOf to reduce the result to comparable pairs. The remaining ones cover
 * reduction to a time selection, type errors, listener calls and copying.
 */
#include "editing/Selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace selectiontest
{

using kelm::ChannelSelection;
using kelm::Selection;
using kelm::audio::TimeFrequencyGeometry;

namespace
{
using TimeRange = std::pair<std::int64_t, std::int64_t>;
using FrequencyRange = std::pair<float, float>;

// Goes around the corners in order, since consecutive vertices form the edges and swapping the
// last two would make the outline cross itself. The orientation is corrected only once the four
// corners are in.
TimeFrequencyGeometry rectangle(std::int64_t t0, std::int64_t t1, float f0, float f1)
{
    TimeFrequencyGeometry geometry;
    geometry.beginPolygon(t0, f0);
    geometry.addVertex(t1, f0);
    geometry.addVertex(t1, f1);
    geometry.addVertex(t0, f1);
    geometry.correctOrientation();
    return geometry;
}

/** (lowest, highest) frequency of each polygon's outer ring, in polygon order. */
std::vector<FrequencyRange> bandsOf(const TimeFrequencyGeometry& geometry)
{
    std::vector<FrequencyRange> bands;
    for (const auto& polygon : geometry.getPolygons())
    {
        // Vertices are compared by y, which holds the frequency. The results are narrowed to float
        // so that they can be tested for equality with the float bounds given to the setters.
        const auto [low, high] = std::minmax_element(polygon.outer.begin(), polygon.outer.end(),
                                                     [](const auto& a, const auto& b) { return a.y < b.y; });
        bands.emplace_back(static_cast<float>(low->y), static_cast<float>(high->y));
    }
    return bands;
}

// One selection and its expected answers. The two has flags decide whether a setter is called at
// all, because a range that was never set differs from one of zero width.
struct EmptinessCase
{
    const char* what;
    bool hasTime;
    TimeRange time;
    bool hasFrequency;
    FrequencyRange frequency;
    bool withGeometry;
    int harmonics;
    bool empty;
    bool spectral;
};

std::ostream& operator<<(std::ostream& out, const EmptinessCase& row)
{
    return out << row.what;
}

class SelectionEmptinessTest : public testing::TestWithParam<EmptinessCase>
{
};

TEST_P(SelectionEmptinessTest, EmptyAndSpectralFollowTheRanges)
{
    const auto& row = GetParam();
    Selection selection;
    if (row.hasTime)
        selection.setTimeRange(row.time);
    if (row.hasFrequency)
        selection.setFrequencyRange(row.frequency);
    if (row.withGeometry)
        selection.setTimeFrequencyGeometry(rectangle(0, 100, 100.0f, 200.0f));
    // Leaves the count unset at 1, so those rows also test the default of a new selection.
    if (row.harmonics != 1)
        selection.setHarmonics(row.harmonics);
    EXPECT_EQ(selection.isEmpty(), row.empty);
    EXPECT_EQ(selection.isSpectral(), row.spectral);
}

// Having a frequency range or a geometry makes a selection spectral, even when it is empty. A
// zero-length time range still counts as filled if the band has width, and a zero band at 500 Hz
// does so once three harmonics are asked for. A geometry without a time range is spectral and
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionEmptinessTest,
    testing::Values(
        EmptinessCase{"default", false, {}, false, {}, false, 1, true, false},
        EmptinessCase{"time range", true, {0, 10}, false, {}, false, 1, false, false},
        EmptinessCase{"zero time, zero band", true, {100, 100}, true, {500.0f, 500.0f}, false, 1, true, true},
        EmptinessCase{"zero time, band", true, {100, 100}, true, {500.0f, 600.0f}, false, 1, false, true},
        EmptinessCase{"geometry alone", false, {}, false, {}, true, 1, true, true},
        EmptinessCase{"zero band repeated by harmonics", true, {7, 7}, true, {500.0f, 500.0f}, false, 3, false, true}));

TEST(SelectionTest, HarmonicsOfABandBecomeSeparateRectangles)
{
    Selection selection(TimeRange{0, 1000});
    selection.setFrequencyRange({100.0f, 300.0f});
    selection.setHarmonics(3);
    const Selection expanded = selection.expandHarmonics(5000);

    ASSERT_TRUE(expanded.hasProperty(Selection::geometryProperty));
    const auto& geometry = expanded.getTimeFrequencyGeometry();
    // The centre is multiplied and the width kept: 100 to 300 Hz has its centre at 200, so the
    // next copies lie around 400 and 600, each 200 Hz wide. They touch at 300 and 500 but stay
    // three polygons, unlike the copies of a geometry.
    EXPECT_EQ(bandsOf(geometry), (std::vector<FrequencyRange>{{100.0f, 300.0f}, {300.0f, 500.0f}, {500.0f, 700.0f}}));
    for (const auto& polygon : geometry.getPolygons())
    {
        // Four corners plus the first one repeated to close the ring.
        ASSERT_EQ(polygon.outer.size(), 5u) << "closed rectangle";
        EXPECT_EQ(polygon.outer.front(), polygon.outer.back());
    }
    EXPECT_EQ(expanded.getFrequencyRange(), (FrequencyRange{100.0f, 700.0f}));
    EXPECT_TRUE(expanded.hasFrequencyRange());
    EXPECT_EQ(expanded.getHarmonics(), 1);
    EXPECT_EQ(expanded.getTimeRange(), (TimeRange{0, 1000}));
    // The bounds of the unexpanded selection already take its three harmonics into account and
    // match the range of the expanded one.
    EXPECT_EQ(selection.getFrequencyBounds(), (FrequencyRange{100.0f, 700.0f}));
    EXPECT_EQ(selection.getHarmonics(), 3) << "the original is unchanged";
}

TEST(SelectionTest, BandWithoutTimeRangeSpansTheLength)
{
    Selection selection;
    selection.setFrequencyRange({1000.0f, 2000.0f});
    const Selection expanded = selection.expandHarmonics(44100);
    // The length passed in fills the missing time range for the result, but the result still
    // reports that no range was set. Callers have to ask hasTimeRange() to tell the two apart.
    EXPECT_FALSE(expanded.hasTimeRange());
    EXPECT_EQ(expanded.getTimeRange(), (TimeRange{0, 44100}));
    EXPECT_EQ(expanded.getTimeFrequencyGeometry().getTimeRange(), (TimeRange{0, 44100}));
    EXPECT_EQ(bandsOf(expanded.getTimeFrequencyGeometry()), (std::vector<FrequencyRange>{{1000.0f, 2000.0f}}));
}

TEST(SelectionTest, NoHarmonicsLeaveAnEmptyGeometry)
{
    Selection selection(TimeRange{0, 100});
    selection.setFrequencyRange({100.0f, 300.0f});
    selection.setHarmonics(0);
    const Selection expanded = selection.expandHarmonics(100);
    // With zero harmonics the geometry is present but holds nothing, so hasProperty alone does not
    // show that something is selected.
    ASSERT_TRUE(expanded.hasProperty(Selection::geometryProperty));
    EXPECT_TRUE(expanded.getTimeFrequencyGeometry().isEmpty());
}

TEST(SelectionTest, HarmonicsOfAGeometryAreUnited)
{
    Selection selection;
    selection.setTimeFrequencyGeometry(rectangle(0, 1000, 100.0f, 300.0f));
    selection.setHarmonics(2);
    const Selection expanded = selection.expandHarmonics(1000);
    // The second harmonic (centre 400 Hz, 200 Hz wide) touches the first: one region 100 to 500 Hz.
    EXPECT_EQ(bandsOf(expanded.getTimeFrequencyGeometry()), (std::vector<FrequencyRange>{{100.0f, 500.0f}}));
    EXPECT_EQ(expanded.getFrequencyRange(), (FrequencyRange{100.0f, 500.0f}));
    EXPECT_EQ(expanded.getHarmonics(), 1);

    selection.setHarmonics(1);
    const Selection single = selection.expandHarmonics(1000);
    EXPECT_FALSE(single.hasFrequencyRange()) << "a geometry with one harmonic stays as it is";
    EXPECT_EQ(bandsOf(single.getTimeFrequencyGeometry()), (std::vector<FrequencyRange>{{100.0f, 300.0f}}));
}

TEST(SelectionTest, TimeSelectionOfASpectralSelectionDropsEverythingElse)
{
    Selection selection(TimeRange{10, 20});
    selection.setFrequencyRange({100.0f, 200.0f});
    selection.setChannelSelection(ChannelSelection{true, false});
    const Selection time = selection.getTimeSelection(1000);
    EXPECT_TRUE(time.hasTimeRange());
    EXPECT_EQ(time.getTimeRange(), (TimeRange{10, 20}));
    EXPECT_FALSE(time.isSpectral());
    // The channel selection is a property and is dropped with the others here, whereas the plain
    // time selection at the end of this test keeps its own.
    EXPECT_TRUE(time.getProperties().empty()) << "no channel selection either";

    Selection spectralOnly;
    spectralOnly.setTimeFrequencyGeometry(rectangle(0, 10, 1.0f, 2.0f));
    // The geometry covers only 0 to 10, yet the result spans the given length of 777: without a
    // time range of its own, the selection becomes the whole audio.
    EXPECT_EQ(spectralOnly.getTimeSelection(777).getTimeRange(), (TimeRange{0, 777}));

    Selection plain(TimeRange{5, 6});
    plain.setChannelSelection(ChannelSelection{false, true});
    EXPECT_EQ(plain.getTimeSelection(1000).getChannelSelection(), (ChannelSelection{false, true}));
}

TEST(SelectionTest, ChannelSelectionDefaultsAndTypeErrors)
{
    Selection selection;
    EXPECT_EQ(selection.getChannelSelection(ChannelSelection{true}), (ChannelSelection{true}));
    // Stores an int under the id where the getter expects a ChannelSelection. The default serves
    // only when the property is absent, so a value of another type throws.
    selection.setInt(Selection::channelSelectionProperty, 3);
    try
    {
        selection.getChannelSelection();
        FAIL() << "another type must throw";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), "Variant::get: Invalid type exception.");
    }
}

// Keeps the ids in the order the calls arrive, so a test can check both which properties were
// reported and how often.
struct Recorder : kelm::PropertyContainer::Listener
{
    void propertyChanged(int id, const kelm::Variant&) override { ids.push_back(id); }
    std::vector<int> ids;
};

TEST(SelectionTest, SettingTheGeometryNotifiesAndCopiesKeepTheRanges)
{
    Recorder recorder;
    Selection selection(TimeRange{1, 2});
    selection.setFrequencyRange({3.0f, 4.0f});
    // Registered after the ranges are set, so the single id 1 expected below comes from the
    // geometry alone.
    selection.addListener(&recorder);
    selection.setTimeFrequencyGeometry(rectangle(0, 10, 1.0f, 2.0f));
    EXPECT_EQ(recorder.ids, std::vector<int>{1});
    selection.removeListener(&recorder);

    Selection copy(selection);
    EXPECT_EQ(copy.getTimeRange(), (TimeRange{1, 2}));
    EXPECT_EQ(copy.getFrequencyRange(), (FrequencyRange{3.0f, 4.0f}));
    EXPECT_TRUE(copy.hasProperty(Selection::geometryProperty));
    Selection assigned;
    assigned = selection;
    EXPECT_TRUE(assigned.hasFrequencyRange());
    // Sends the selection through a Variant and back, which must keep the time range although it
    // is not among the properties.
    EXPECT_EQ(kelm::Variant(selection).get<Selection>().getTimeRange(), (TimeRange{1, 2}));
}
} // namespace
} // namespace selectiontest
