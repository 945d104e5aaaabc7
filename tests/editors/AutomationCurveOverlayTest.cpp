#include "editors/AutomationCurveOverlay.h"
#include "editors/WaveformOverlayHost.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::automationcurveoverlaytest
{
namespace
{
/** Records step names only: the curve restores nothing here. */
class StepRecorder final : public ChangeManager
{
public:
    Variant getState() override { return {}; }
    void setState(const Variant&, const PropertyContainer&) override {}
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& step : getUndoSteps())
            result.push_back(step.name);
        return result;
    }
};

class LoggingListener final : public AutomationCurveOverlay::Listener
{
public:
    explicit LoggingListener(std::vector<std::string>& sharedLog) : log(sharedLog) {}
    void curveEditStarted(AutomationCurveOverlay*) override { log.push_back("started"); }
    void curveEdited(AutomationCurveOverlay*) override { log.push_back("edited"); }

private:
    std::vector<std::string>& log;
};

/** A 1,000 x 100 overlay over 10,000 samples (10 a pixel), 100 samples a curve unit: a curve position p sits at
    x = 10 p; values 0..1 run from y 100 up to y 0, the default value 0.5 at y 50. */
class AutomationCurveOverlayTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        host.setBounds(0, 0, 1000, 100);
        curve.setDefaultValue(0.5f);
        overlay = std::make_unique<AutomationCurveOverlay>(&host, GetParam() ? &changes : nullptr, &curve, 100.0);
        overlay->setRange({0, 10000});
        overlay->setBounds({0, 0, 1000, 100});
        overlay->addListener(&listener);
    }
    juce::MouseEvent at(float x, float y, juce::Point<float> down, bool alt = false, int clicks = 1) const
    {
        auto mods = juce::ModifierKeys::leftButtonModifier | (alt ? juce::ModifierKeys::altModifier : 0);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, juce::ModifierKeys(mods),
                                0.0f, 0.0f, 0.0f, 0.0f, 0.0f, const_cast<juce::Component*>(&host),
                                const_cast<juce::Component*>(&host), juce::Time(), down, juce::Time(), clicks, true);
    }
    /** Press at from, drag through the points, release at the last. */
    void gesture(juce::Point<float> from, std::vector<juce::Point<float>> through, bool alt = false)
    {
        ASSERT_TRUE(overlay->mouseDown(at(from.x, from.y, from, alt)));
        for (const auto& p : through)
            ASSERT_TRUE(overlay->mouseDrag(at(p.x, p.y, from, alt)));
        const auto last = through.empty() ? from : through.back();
        EXPECT_FALSE(overlay->mouseUp(at(last.x, last.y, from, alt)));
    }
    std::vector<std::string> expectedSteps(std::vector<std::string> names) const
    {
        return GetParam() ? names : std::vector<std::string>{};
    }
    void addPoints(std::initializer_list<audio::AutomationCurve::Point> points)
    {
        for (const auto& p : points)
            curve.addPoint(p);
    }

    juce::Component host;
    audio::AutomationCurve curve;
    StepRecorder changes;
    std::vector<std::string> log;
    LoggingListener listener{log};
    std::unique_ptr<AutomationCurveOverlay> overlay;
};

TEST_P(AutomationCurveOverlayTest, ClickOnEmptySpaceInsertsAndDragsOnePoint)
{
    gesture({300, 20}, {{350, 25}, {400, 30}});
    ASSERT_EQ(curve.getNumPoints(), 1);
    EXPECT_DOUBLE_EQ(curve.getPoint(0).position, 40.0);
    EXPECT_FLOAT_EQ(curve.getPoint(0).value, 0.7f);
    EXPECT_EQ(overlay->getSelectedIndex(), 0);
    EXPECT_EQ(changes.names(), expectedSteps({"Insert curve point"}));
    EXPECT_EQ(changes.getNesting(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"started", "edited"}));
}

TEST_P(AutomationCurveOverlayTest, PointStopsAtItsNeighboursAndTheViewEdges)
{
    addPoints({{20.0, 0.2f}, {50.0, 0.8f}, {80.0, 0.2f}});
    gesture({500, 20}, {{950, 20}});
    EXPECT_DOUBLE_EQ(curve.getPoint(1).position, 80.0);
    gesture({800, 20}, {{100, 20}});
    EXPECT_DOUBLE_EQ(curve.getPoint(1).position, 20.0);
    EXPECT_EQ(curve.getNumPoints(), 3);
    EXPECT_EQ(overlay->getSelectedIndex(), 1);

    curve.clear();
    addPoints({{50.0, 0.8f}});
    gesture({500, 20}, {{-40, 20}});
    EXPECT_DOUBLE_EQ(curve.getPoint(0).position, 0.0);
    gesture({0, 20}, {{1300, 20}});
    EXPECT_DOUBLE_EQ(curve.getPoint(0).position, 100.0);
    EXPECT_EQ(changes.names(), expectedSteps(std::vector<std::string>(4, "Move curve point")));
}

TEST_P(AutomationCurveOverlayTest, SnapsToTheDefaultValueUnlessAlt)
{
    addPoints({{50.0, 0.8f}});
    gesture({500, 20}, {{500, 53}});
    EXPECT_FLOAT_EQ(curve.getPoint(0).value, 0.5f);
    gesture({500, 50}, {{500, 53}}, true);
    EXPECT_FLOAT_EQ(curve.getPoint(0).value, 0.47f);
    gesture({500, 53}, {{500, 56}});
    EXPECT_FLOAT_EQ(curve.getPoint(0).value, 0.44f);
}

/** The handles sit beside the selected point: shape 0 next to it, 1 at 100 px further out, clamped. */
TEST_P(AutomationCurveOverlayTest, HandlesShapeTheSegments)
{
    addPoints({{50.0, 0.8f}});
    gesture({500, 20}, {});
    struct Row
    {
        float pressX, dragX;
        float shapeIn, shapeOut;
    };
    for (const Row row :
         {Row{510, 512.5f, 0, 0}, Row{514, 562.5f, 0, 0.5f}, Row{560, 612.5f, 0, 1}, Row{610, 900, 0, 1},
          Row{490, 487.5f, 0, 1}, Row{490, 437.5f, 0.5f, 1}, Row{435, 200, 1, 1}, Row{390, 520, 0, 1}})
    {
        SCOPED_TRACE(std::to_string(row.pressX) + " -> " + std::to_string(row.dragX));
        gesture({row.pressX, 20}, {{row.dragX, 20}});
        EXPECT_NEAR(curve.getPoint(0).shapeIn, row.shapeIn, 1e-6f);
        EXPECT_NEAR(curve.getPoint(0).shapeOut, row.shapeOut, 1e-6f);
        EXPECT_DOUBLE_EQ(curve.getPoint(0).position, 50.0);
    }
}

TEST_P(AutomationCurveOverlayTest, SecondPressOnTheSelectedPointRecordsItsOwnStep)
{
    addPoints({{50.0, 0.8f}});
    gesture({500, 20}, {{500, 30}});
    gesture({500, 30}, {{500, 40}});
    EXPECT_FLOAT_EQ(curve.getPoint(0).value, 0.6f);
    EXPECT_EQ(changes.names(), expectedSteps({"Move curve point", "Move curve point"}));
    EXPECT_EQ(log, (std::vector<std::string>{"started", "edited", "started", "edited"}));
}

TEST_P(AutomationCurveOverlayTest, ReleaseClosesOnlyItsOwnChange)
{
    if (!GetParam())
        GTEST_SKIP() << "needs a change manager";
    addPoints({{50.0, 0.8f}});
    changes.beginChange(true, "Outer");
    gesture({500, 20}, {{500, 30}});
    EXPECT_EQ(changes.getNesting(), 1);
    overlay->mouseUp(at(500, 30, {500, 30}));
    EXPECT_EQ(changes.getNesting(), 1);
    changes.endChange();
}

TEST_P(AutomationCurveOverlayTest, DoubleClickRemovesAPointButNotAHandle)
{
    addPoints({{20.0, 0.2f}, {50.0, 0.8f}});
    gesture({500, 20}, {});
    log.clear();
    EXPECT_FALSE(overlay->mouseDoubleClick(at(510, 20, {510, 20}, false, 2)));
    EXPECT_FALSE(overlay->mouseDoubleClick(at(700, 90, {700, 90}, false, 2)));
    EXPECT_EQ(curve.getNumPoints(), 2);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(overlay->mouseDoubleClick(at(500, 20, {500, 20}, false, 2)));
    ASSERT_EQ(curve.getNumPoints(), 1);
    EXPECT_DOUBLE_EQ(curve.getPoint(0).position, 20.0);
    EXPECT_EQ(overlay->getSelectedIndex(), -1);
    EXPECT_EQ(log, (std::vector<std::string>{"started", "edited"}));
    EXPECT_EQ(changes.names(), expectedSteps({"Move curve point", "Remove curve point"}));
}

TEST_P(AutomationCurveOverlayTest, HitsTheLineAndPointsAndHighlightsOnHover)
{
    addPoints({{50.0, 0.8f}});
    EXPECT_TRUE(overlay->hitTest(100, 22));
    EXPECT_FALSE(overlay->hitTest(100, 30));
    juce::MouseCursor cursor;
    ASSERT_TRUE(overlay->getMouseCursor({100, 20}, cursor));
    EXPECT_EQ(cursor, juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    gesture({500, 20}, {});
    ASSERT_TRUE(overlay->getMouseCursor({512, 20}, cursor));
    EXPECT_EQ(cursor, juce::MouseCursor(juce::MouseCursor::LeftRightResizeCursor));
    EXPECT_FALSE(overlay->getMouseCursor({700, 60}, cursor));

    overlay->setHighlightOnHover();
    overlay->mouseMove(at(700, 60, {700, 60}));
    EXPECT_FALSE(overlay->isHighlighted());
    overlay->mouseMove(at(700, 21, {700, 21}));
    EXPECT_TRUE(overlay->isHighlighted());
}

TEST_P(AutomationCurveOverlayTest, IgnoresAnEmptyValueRange)
{
    overlay->setValueRange(0.0f, 2.0f);
    EXPECT_FLOAT_EQ(overlay->valueToY(1.0f), 50.0f);
    overlay->setValueRange(1.0f, 1.0f);
    overlay->setValueRange(3.0f, 1.0f);
    EXPECT_FLOAT_EQ(overlay->valueToY(1.0f), 50.0f);
    EXPECT_FLOAT_EQ(overlay->yToValue(-10.0f), 2.0f);
}

INSTANTIATE_TEST_SUITE_P(ChangeManager, AutomationCurveOverlayTest, ::testing::Bool(),
                         [](const auto& paramInfo) { return paramInfo.param ? "WithChanges" : "WithoutChanges"; });

/** Pixels of the curve's colour family in a snapshot of the host. */
int countCurvePixels(juce::Component& c, juce::Colour colour)
{
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            count += p.getBlue() > p.getRed() + 40 && std::abs(p.getBlue() - colour.getBlue()) < 120 ? 1 : 0;
        }
    return count;
}

/** Dimmed: a thin faint line without points, far fewer curve pixels than in full. */
TEST(AutomationCurveOverlayPaintTest, DimmedDrawsAFaintLineWithoutPoints)
{
    WaveformOverlayHost host(nullptr, {0, 10000});
    audio::AutomationCurve curve;
    curve.addPoint({20.0, 0.2f});
    curve.addPoint({80.0, 0.8f});
    AutomationCurveOverlay overlay(&host, nullptr, &curve, 100.0);
    overlay.setRange({0, 10000});
    host.addOverlay(&overlay);
    host.setBounds(0, 0, 400, 100);
    const int full = countCurvePixels(host, juce::Colour(0xff4682b4));
    overlay.setDimmed(true);
    const int dimmed = countCurvePixels(host, juce::Colour(0xff4682b4));
    EXPECT_GT(full, 400);
    EXPECT_LT(dimmed, full / 2);
    host.removeOverlay(&overlay);
}

/** A curve over the waveform with a point being dragged (value label) and the handles of the selected one. */
TEST(AutomationCurveOverlayScreenshotTest, CurveOverWaveformWhileDragging)
{
    audio::Signal32 sine(1, 48000);
    for (int i = 0; i < 48000; ++i)
        sine.getWritePointer(0)[i] = 0.7f * static_cast<float>(std::sin(i * 0.002));
    ui::DarkTheme theme;
    WaveformOverlayHost host(makeClipOf(sine, 48000.0), {0, 48000});
    host.setLookAndFeel(&theme);
    audio::AutomationCurve curve;
    curve.setDefaultValue(1.0f);
    curve.addPoint({0.1, 1.0f, 0.0f, 0.0f});
    curve.addPoint({0.4, 0.4f, 0.0f, 0.5f});
    curve.addPoint({0.7, 1.6f, 0.3f, 0.0f});
    AutomationCurveOverlay overlay(&host, nullptr, &curve, 48000.0);
    overlay.setValueRange(0.0f, 2.0f);
    overlay.setValueTextFunction([](const audio::AutomationCurve::Point& p)
                                 { return juce::String(juce::roundToInt(p.value * 100.0f)) + " %"; });
    overlay.setRange({0, 48000});
    host.addOverlay(&overlay);
    host.setBounds(0, 0, 480, 140);
    // Press the middle point and drag it a little, without releasing.
    const auto pointAt = overlay.getPartBounds(1, 0).getCentre().toFloat();
    const auto event = [&](juce::Point<float> p)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &host, &host, juce::Time(), pointAt, juce::Time(), 1, true);
    };
    host.mouseDown(event(pointAt));
    host.mouseDrag(event(pointAt + juce::Point<float>(0.0f, 8.0f)));
    KELM_EXPECT_SCREENSHOT(host, "curve-overlay");
    host.mouseUp(event(pointAt + juce::Point<float>(0.0f, 8.0f)));
    host.removeOverlay(&overlay);
    host.setLookAndFeel(nullptr);
}
} // namespace
} // namespace kelm::test::automationcurveoverlaytest
