/*
 * Builds one window holding two axes, a curve graph, a row of handle shapes, two gauges and a
 * status bar, and passes its picture to the screenshot check under the name "curves". The
 * gallery's constructor fills in the ranges, curves, handles and values, then sets its own size,
 * which runs resized() and places the children. The test next fakes a mouse move over one handle
 * and lets the message loop run before taking the picture. The numbers are fixed, so the drawing
 * changes only when the drawing code or its timing does.
 */
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/widgets/GaugeComponent.h"
#include "ui/widgets/ProgressStatusBar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::ui::curvesscreenshottest
{
namespace
{
// Turns a relative graph position into text on the same scales as the two axes: x runs
// logarithmically from 20 Hz to 20 kHz and y linearly from -60 to 0 dB. The point (0.2, 0.72)
// gives 20 * 1000^0.2, so "80 Hz, -16.8 dB". If an axis range changes, this must change with it.
struct FrequencyLabel : CurveEditor::Listener
{
    void getLabelText(CurveEditor*, juce::Point<float> value, juce::String& text) override
    {
        const double hertz = 20.0 * std::pow(1000.0, value.x);
        text = juce::String(juce::roundToInt(hertz)) + " Hz, " + juce::String(value.y * 60.0f - 60.0f, 1) + " dB";
    }
};

/** A graph with two axes, curves and handles, a row of handle shapes, two gauges and a
    status bar: every picture the curve editor, gauge and status bar draw. */
class CurvesGallery : public juce::Component
{
public:
    CurvesGallery()
    {
        level.setOrientation(Axis::Left);
        level.setRange(-60.0, 0.0);
        level.setTitle("Level (dB)");
        frequency.setOrientation(Axis::Below);
        frequency.setValueMapping(std::make_shared<kelm::LogarithmicValueMapping>());
        frequency.setRange(20.0, 20000.0);
        frequency.setTitle("Frequency (Hz)");
        graph.setHorizontalAxis(&frequency);
        graph.setVerticalAxis(&level);
        graph.crosshairEnabled = true;
        graph.addListener(&label);

        std::vector<float> spectrum(200);
        std::vector<float> response(200);
        for (size_t i = 0; i < spectrum.size(); ++i)
        {
            // Dividing by 199, the last index, makes x run from exactly 0 to exactly 1 over the
            // 200 points.
            const float x = static_cast<float>(i) / 199.0f;
            spectrum[i] = 0.55f - 0.35f * x + 0.08f * std::sin(40.0f * x) * std::cos(7.0f * x);
            response[i] = 0.7f + 0.15f * std::exp(-std::pow((x - 0.45f) / 0.08f, 2.0f)) - 0.3f * x * x * x;
        }
        Curve filled(spectrum, juce::Colour(0xffeeac18), juce::Colour(0x55eeac18));
        graph.setCurve(0, filled);
        graph.setCurve(1, Curve(response, juce::Colour(0xff6fb3ff), {}, 2.0f));

        CurveEditor::Handle band(0.45f, 0.85f, 14.0f, 1, 0, CurveEditor::Handle::VerticalGuide,
                                 juce::Colour(0xff3c78d8), "1");
        band.selected = true;
        graph.setHandle(1, band);
        graph.setHandle(2, CurveEditor::Handle(0.2f, 0.72f, 14.0f, 1, 0, 0, juce::Colour(0xff3c78d8), "2"));
        graph.setHandle(3, CurveEditor::Handle(0.8f, 0.45f, 14.0f, 2, 0, CurveEditor::Handle::HorizontalGuide,
                                               juce::Colour(0xff6aa84f), "3"));

        shapes.setSize(420, 64);
        for (int shape = 1; shape <= 4; ++shape)
            for (int rotation = 0; rotation <= 3; ++rotation)
            {
                // Numbers the shape and rotation pairs 0 to 15 without gaps. Shape 2 with rotation
                // 3 gets id 7 and x = 7.5 / 16, the middle of the eighth of sixteen equal cells.
                const int id = (shape - 1) * 4 + rotation;
                shapes.setHandle(id, CurveEditor::Handle((static_cast<float>(id) + 0.5f) / 16.0f, 0.5f, 16.0f, shape,
                                                         rotation, 0, juce::Colour(0xffc3c6cc), {}));
            }

        for (auto* gauge : {&momentary, &shortTerm})
            gauge->setRange(-60.0, 0.0);
        momentary.setValue(-18.0);
        momentary.setMarkerValue(-23.0);
        shortTerm.setValue(-30.0);
        shortTerm.setMarkerValue(-23.0);

        status.setStatusText("Analysing noise...");
        status.setProgress(0.4);

        // The children have different types, so the list must name juce::Component* itself; the
        // compiler could not deduce a common type.
        for (juce::Component* child : std::initializer_list<juce::Component*>{&level, &frequency, &graph, &shapes,
                                                                              &momentary, &shortTerm, &status})
            addAndMakeVisible(child);
        // Comes last because setSize() calls resized() at once, which replaces the temporary size
        // given to the shapes row above.
        setSize(620, 480);
    }

    void resized() override
    {
        graph.setBounds(60, 16, 440, 260);
        // The axis reaches 17 pixels past both ends of the graph, leaving out the graph's first
        // pixel row. With the graph at y 16 and 260 high, it covers 0 to 293 around 17 to 276. The
        // frequency axis below does the same sideways.
        level.setBounds(0, graph.getY() + 1 - 17, 60, graph.getHeight() - 1 + 34);
        frequency.setBounds(graph.getX() + 1 - 17, graph.getBottom(), graph.getWidth() - 1 + 34, 44);
        shapes.setBounds(60, 340, 440, 64);
        momentary.setBounds(530, 16, 30, 260);
        shortTerm.setBounds(570, 16, 30, 260);
        status.setBounds(0, 430, getWidth(), 32);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2b2e35)); }

    Axis level, frequency;
    CurveEditor graph, shapes;
    GaugeComponent momentary, shortTerm;
    ProgressStatusBar status;
    FrequencyLabel label;
};

TEST(CurvesScreenshot, CurvesHandlesGaugesAndStatusBar)
{
    CurvesGallery gallery;
    gallery.setVisible(true);
    // Hover handle 2 with Alt held: the lightened handle and the crosshair with its label.
    const auto at = juce::Point<float>(gallery.graph.xToPixel(0.2f), gallery.graph.yToPixel(0.72f));
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    gallery.graph.mouseMove(juce::MouseEvent(source, at, juce::ModifierKeys(juce::ModifierKeys::altModifier), 0.0f,
                                             0.0f, 0.0f, 0.0f, 0.0f, &gallery.graph, &gallery.graph, now, at, now, 1,
                                             false));
    // Stops before the picture is taken if the faked move missed the handle, so a hover failure is
    // not reported as a drawing difference.
    ASSERT_EQ(gallery.graph.getHoveredHandle(), 2);
    // The progress bar moves towards its value on its own timer.
    test::pumpMessages(1200);
    KELM_EXPECT_SCREENSHOT(gallery, "curves");
}
} // namespace
} // namespace kelm::ui::curvesscreenshottest
