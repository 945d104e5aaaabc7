/*
 * Checks how a host routes mouse events, cursor queries and painting to a list of overlays. Two
 * overlapping logging overlays write into one shared log, so its order shows who was called, when
 * and with which local coordinates. A press picks an owner by hit test, and the drags and release
 * that follow go to that owner until it declines a drag. Moves reach overlays that are not hit,
 * and painting follows list order, so a later overlay covers an earlier one.
 */
#include "editors/OverlayHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace overlayhosttest
{

namespace
{
/** Logs every call with its overlay name and point; answers as configured. */
class LoggingOverlay final : public OverlayComponent
{
public:
    // The log is held by reference and shared, which keeps the order of calls across overlays; it
    // must outlive them.
    LoggingOverlay(juce::Component* hostComponent, std::string overlayName, std::vector<std::string>& sharedLog)
        : OverlayComponent(hostComponent), name(std::move(overlayName)), log(sharedLog)
    {
    }

    bool hits = true;
    bool handlesDown = true;
    int dragsToAccept = 1000;
    bool setsCursor = false;
    juce::Colour fill = juce::Colours::red;

    // Coordinates are relative to the overlay, so a negative one lies left of or above it. There
    // is no upper limit here.
    bool hitTest(int x, int y) override { return hits && x >= 0 && y >= 0; }
    // The comma operator logs first and then yields the configured answer, so a declined call
    // still appears in the log.
    bool mouseDown(const juce::MouseEvent& e) override { return record("down", e), handlesDown; }
    // The count drops on every drag. With 1, the first drag is accepted (1 > 0) and the second
    // declined (0 > 0).
    bool mouseDrag(const juce::MouseEvent& e) override { return record("drag", e), dragsToAccept-- > 0; }
    bool mouseUp(const juce::MouseEvent& e) override { return record("up", e), true; }
    void mouseMove(const juce::MouseEvent& e) override { record("move", e); }
    bool mouseDoubleClick(const juce::MouseEvent& e) override { return record("double", e), true; }
    bool getMouseCursor(juce::Point<int> p, juce::MouseCursor& cursor) override
    {
        log.push_back(name + " cursor " + std::to_string(p.x) + "," + std::to_string(p.y));
        if (setsCursor)
            cursor = juce::MouseCursor::PointingHandCursor;
        return setsCursor;
    }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(fill);
        log.push_back(name + " paint");
    }

private:
    void record(const char* what, const juce::MouseEvent& e)
    {
        log.push_back(name + " " + what + " " + std::to_string(e.x) + "," + std::to_string(e.y) + " from " +
                      std::to_string(e.getMouseDownX()) + "," + std::to_string(e.getMouseDownY()));
    }

    std::string name;
    std::vector<std::string>& log;
};

juce::MouseEvent eventAt(juce::Component& c, juce::Point<float> p, juce::Point<float> down)
{
    // The current point and the press point are separate arguments, so a test can check that both
    // are translated.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time(), down, juce::Time(), 1, false);
}

class OverlayHostTest : public ::testing::Test
{
protected:
    juce::Component hostComponent;
    OverlayHost host;
    // Declared before the overlays because they bind a reference to it during construction.
    std::vector<std::string> log;
    LoggingOverlay first{&hostComponent, "A", log};
    LoggingOverlay second{&hostComponent, "B", log};

    void SetUp() override
    {
        hostComponent.setBounds(0, 0, 200, 100);
        // The overlays share x 50..109 and y 20..69; the points around (60, 30) used below lie in
        // both.
        first.setBounds({10, 20, 100, 50});
        second.setBounds({50, 0, 150, 100});
        host.addOverlay(&first);
        host.addOverlay(&second);
    }
    // The press point stays fixed whatever x and y are, so the "from" part of a log entry depends
    // just on the overlay. The fractions expose rounding.
    juce::MouseEvent at(float x, float y) { return eventAt(hostComponent, {x, y}, {60.4f, 30.6f}); }
};

TEST_F(OverlayHostTest, EventsArriveInTheOverlaysCoordinatesAndOnlyTheFirstHitIsAsked)
{
    EXPECT_TRUE(host.overlayMouseDown(at(60.4f, 30.6f)));
    EXPECT_TRUE(host.overlayMouseDoubleClick(at(60.4f, 30.6f)));
    // Subtracting the origin (10, 20) gives 50.4 and 10.6, which round to 50 and 11; truncation
    // would give 10. B is under the point too but is not asked.
    EXPECT_EQ(log, (std::vector<std::string>{"A down 50,11 from 50,11", "A double 50,11 from 50,11"}));
}

TEST_F(OverlayHostTest, DefaultHitTestNeverOwnsButGetsMovesAndCursorQueries)
{
    // With no hit the press finds no owner, so the drag and release below answer false and leave
    // no log entry.
    first.hits = second.hits = false;
    EXPECT_FALSE(host.overlayMouseDown(at(60, 30)));
    EXPECT_FALSE(host.overlayMouseDrag(at(61, 30)));
    EXPECT_FALSE(host.overlayMouseUp(at(61, 30)));
    host.overlayMouseMove(at(5, 5)); // outside both: still told
    juce::MouseCursor cursor;
    second.setsCursor = true;
    // A declines the query, so B is asked next; its point is (60 - 50, 30 - 0) = (10, 30).
    EXPECT_TRUE(host.overlayMouseCursor({60, 30}, cursor));
    EXPECT_EQ(log, (std::vector<std::string>{"A move -5,-15 from 50,11", "B move -45,5 from 10,31", "A cursor 50,10",
                                             "B cursor 10,30"}));
}

TEST_F(OverlayHostTest, DeclinedDragEndsOwnershipForTheRestOfTheGesture)
{
    first.dragsToAccept = 1;
    host.overlayMouseDown(at(60, 30));
    EXPECT_TRUE(host.overlayMouseDrag(at(62, 30)));
    EXPECT_FALSE(host.overlayMouseDrag(at(64, 30)));
    EXPECT_FALSE(host.overlayMouseDrag(at(66, 30)));
    // The overlay would accept a release, so false shows that the host no longer forwards to it.
    EXPECT_FALSE(host.overlayMouseUp(at(66, 30)));
    EXPECT_EQ(log.size(), 3u); // down and two drags
}

TEST_F(OverlayHostTest, UnhandledPressStillGetsDragsAndTheMouseUp)
{
    // Ownership comes from the hit test, not from the answer to the press: A declines the press
    // yet receives what follows.
    first.handlesDown = false;
    EXPECT_FALSE(host.overlayMouseDown(at(60, 30)));
    EXPECT_TRUE(host.overlayMouseDrag(at(62, 30)));
    EXPECT_TRUE(host.overlayMouseUp(at(62, 30)));
    EXPECT_EQ(log.back(), "A up 52,10 from 50,11");
}

TEST(OverlayHostEmptyTest, AnswersFalseEverywhere)
{
    juce::Component c;
    OverlayHost host;
    const auto e = eventAt(c, {1, 1}, {1, 1});
    juce::MouseCursor cursor;
    // Without overlays there is nothing to hit, and the calls below must cope with the missing
    // owner.
    EXPECT_EQ(host.hitTestOverlays(1, 1), nullptr);
    EXPECT_FALSE(host.overlayMouseDown(e));
    EXPECT_FALSE(host.overlayMouseDrag(e));
    EXPECT_FALSE(host.overlayMouseUp(e));
    EXPECT_FALSE(host.overlayMouseDoubleClick(e));
    EXPECT_FALSE(host.overlayMouseCursor({1, 1}, cursor));
}

TEST_F(OverlayHostTest, PaintsInListOrderClippedToBoundsWithTheOriginMoved)
{
    first.fill = juce::Colours::red;
    second.fill = juce::Colours::blue;
    // Cleared on creation, so a pixel that no overlay touched reads as 0.
    juce::Image image(juce::Image::ARGB, 200, 100, true);
    {
        // The inner scope ends the Graphics object before the pixels are read, so pending drawing
        // is finished.
        juce::Graphics g(image);
        host.paintOverlays(g);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"A paint", "B paint"}));
    EXPECT_EQ(image.getPixelAt(5, 5).getARGB(), 0u);          // outside both
    EXPECT_EQ(image.getPixelAt(20, 30), juce::Colours::red);  // first only
    EXPECT_EQ(image.getPixelAt(60, 30), juce::Colours::blue); // later on top
    // The first overlay ends at y = 20 + 50 = 70. Since its paint() fills the whole clip region,
    // colour at y = 75 would mean the clipping failed.
    EXPECT_EQ(image.getPixelAt(20, 75).getARGB(), 0u);        // below the first's bounds
}
} // namespace
} // namespace overlayhosttest
