/*
 * Checks a vertical gauge by its pixels and by its number of paints. The table test renders a
 * fresh gauge 100 pixels high for each case and compares the rows showing the bar colour with the
 * expected list, which covers bar and marker alike. The repaint test puts a gauge on the desktop
 * and runs the message loop, because repaints arrive there and not inside the setters.
 */
#include "ui/widgets/GaugeComponent.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::ui::gaugecomponenttest
{
namespace
{
/** The rows (from the top) whose middle pixel is the bar colour, over the background. */
std::vector<int> barRows(GaugeComponent& gauge)
{
    // The bar colour 0xff4682b4 is opaque with blue 180 and passes the test below; the background
    // 0x19ffffff has alpha 25 and fails it.
    const auto image = gauge.createComponentSnapshot(gauge.getLocalBounds(), true, 1.0f);
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (const auto c = image.getPixelAt(image.getWidth() / 2, y); c.getAlpha() == 255 && c.getBlue() > 150)
            rows.push_back(y);
    return rows;
}

// Both ends are included: rowsFrom(50, 99) has 50 rows.
std::vector<int> rowsFrom(int first, int last)
{
    std::vector<int> rows;
    for (int y = first; y <= last; ++y)
        rows.push_back(y);
    return rows;
}

TEST(GaugeComponentTest, ColoursAreSetOnTheGaugeItself)
{
    GaugeComponent gauge;
    // True for a colour set on the component itself, not for one found through the look-and-feel.
    EXPECT_TRUE(gauge.isColourSpecified(GaugeComponent::barColourId));
    EXPECT_EQ(gauge.findColour(GaugeComponent::barColourId), juce::Colour(0xff4682b4));
    EXPECT_EQ(gauge.findColour(GaugeComponent::backgroundColourId), juce::Colour(0x19ffffff));
    EXPECT_EQ(gauge.getMinimum(), 0.0);
    EXPECT_EQ(gauge.getMaximum(), 0.0);
}

TEST(GaugeComponentTest, BarAndMarkerRows)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A value's row is (maximum - value) / (maximum - minimum) * 100. For -60 to 0, the value -30
    // gives 50, so the bar fills rows 50 to 99, and the marker -15 gives 25. The marker 5 is above
    // the maximum and draws nothing, which leaves the bar alone in the result.
    const struct
    {
        const char* name;
        double minimum;
        double maximum;
        double value;
        double marker;
        std::vector<int> rows;
    } cases[] = {
        {"half bar, marker outside", -60.0, 0.0, -30.0, 5.0, rowsFrom(50, 99)},
        {"below the minimum", -60.0, 0.0, -70.0, 5.0, {}},
        {"above the maximum", -60.0, 0.0, 10.0, 5.0, rowsFrom(0, 99)},
        {"marker above the bar", -60.0, 0.0, -70.0, -15.0, {25}},
        // Regression: the mapping put a marker at the minimum on row h, outside the gauge.
        {"marker at the minimum", -60.0, 0.0, -70.0, -60.0, {99}},
        {"marker at the maximum", -60.0, 0.0, -70.0, 0.0, {0}},
        {"value not a number", -60.0, 0.0, nan, -60.0, {99}},
        // Regression: an empty or reversed range divided by zero; it draws the background only.
        {"empty range", 0.0, 0.0, 1.0, 0.0, {}},
        {"reversed range", 0.0, -60.0, -30.0, -30.0, {}},
    };
    for (const auto& row : cases)
    {
        GaugeComponent gauge;
        gauge.setSize(20, 100);
        gauge.setRange(row.minimum, row.maximum);
        gauge.setValue(row.value);
        gauge.setMarkerValue(row.marker);
        EXPECT_EQ(barRows(gauge), row.rows) << row.name;
    }
}

class CountingGauge : public GaugeComponent
{
public:
    void paint(juce::Graphics& g) override
    {
        ++paints;
        GaugeComponent::paint(g);
    }
    int paints = 0;
};

TEST(GaugeComponentTest, SameValueTwiceRepaintsOnce)
{
    CountingGauge gauge;
    gauge.setBounds(0, 0, 20, 100);
    gauge.setRange(0.0, 1.0);
    gauge.addToDesktop(0);
    gauge.setVisible(true);
    // The first paint and whatever else showing the window queues must be over before paints are
    // counted.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return gauge.paints > 0; }));
    test::pumpMessages(100);
    for (const auto& change :
         std::vector<std::function<void()>>{[&] { gauge.setValue(0.5); }, [&] { gauge.setMarkerValue(0.25); }})
    {
        change();
        // Reading the count after the change is sound because the setter just queues a repaint;
        // the paint comes while messages are pumped.
        const int before = gauge.paints;
        ASSERT_TRUE(test::pumpMessagesUntil([&] { return gauge.paints > before; }));
        test::pumpMessages(100);
        const int after = gauge.paints;
        change();
        // Gives an unwanted repaint time to arrive; without the wait the count would match even if
        // one were queued.
        test::pumpMessages(200);
        EXPECT_EQ(gauge.paints, after);
    }
    gauge.removeFromDesktop();
}
} // namespace
} // namespace kelm::ui::gaugecomponenttest
