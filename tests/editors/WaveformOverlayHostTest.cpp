/*
 * Exercises the overlay host by calling it directly: its default colours, what it paints with and
 * without a source, the waveform mask it renders, and how it hands mouse events to overlays. A
 * synthetic sine clip serves as the source, and a recording overlay writes the calls it receives
 * into a log shared with the test. Most tests work off screen through snapshots or handmade mouse
 * events. One puts the host on the desktop, since it counts real repaints. Overlays are registered
 * by raw pointer and taken out again before they go out of scope.
 */
#include "editors/WaveformOverlayHost.h"
#include "editors/AutomationCurveOverlay.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kelm::test::waveformoverlayhosttest
{
namespace
{
/** One second of a 3 Hz stereo sine at 0.8, left and right in opposite phase. */
std::shared_ptr<audio::AudioClip> makeSineClip(int frames = 48000)
{
    // With 0 frames the loop doesn't run, so nothing divides by zero and the clip is empty. Other
    // lengths still hold three cycles: at 48000 frames the first peak of 0.8 is at frame 4000.
    audio::Signal32 sine(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto v = 0.8f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 3.0 * i / frames));
        sine.getWritePointer(0)[i] = v;
        sine.getWritePointer(1)[i] = -v;
    }
    return makeClipOf(sine, 48000.0);
}

/** Records presses, releases and double-clicks; takes what it is told to. */
class RecordingOverlay final : public OverlayComponent
{
public:
    // The log is held by reference and shared between overlays, so it records the order of calls
    // across them. It has to outlive them.
    RecordingOverlay(juce::Component* hostComponent, std::vector<std::string>& sharedLog, std::string overlayName)
        : OverlayComponent(hostComponent), log(sharedLog), name(std::move(overlayName))
    {
    }
    // Tests change these two flags between events to steer which overlay is hit and whether it
    // takes a double-click.
    bool hits = true;
    bool takesDoubleClick = false;
    int paints = 0;
    void paint(juce::Graphics&) override { ++paints; }
    bool hitTest(int, int) override { return hits; }
    // The comma operator logs first and then gives the return value: a press is taken, while the
    // release below reports false.
    bool mouseDown(const juce::MouseEvent&) override { return log.push_back(name + " down"), true; }
    bool mouseUp(const juce::MouseEvent&) override { return log.push_back(name + " up"), false; }
    bool mouseDoubleClick(const juce::MouseEvent&) override
    {
        return log.push_back(name + " double"), takesDoubleClick;
    }

private:
    std::vector<std::string>& log;
    std::string name;
};

// Builds a left-button event with a click count of 2 and no drag. The component is both target and
// originator, so the coordinates are relative to it.
juce::MouseEvent eventAt(juce::Component& c, float x, float y)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time(), {x, y}, juce::Time(), 2, false);
}

juce::Image snapshot(juce::Component& c)
{
    // At scale 1 a pixel of the image matches a coordinate of the component, which the pixel
    // checks rely on.
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
}

TEST(WaveformOverlayHostTest, SetsItsColoursAndKeepsTheRange)
{
    WaveformOverlayHost host(nullptr, {100, 900});
    EXPECT_EQ(host.findColour(WaveformOverlayHost::hostBackgroundColourId), juce::Colour(0xff232429));
    EXPECT_EQ(host.findColour(WaveformOverlayHost::hostFrameColourId), juce::Colour(0xff4c4c4c));
    EXPECT_EQ(host.findColour(WaveformOverlayHost::hostWaveformColourId), juce::Colour(0xffffde6f));
    EXPECT_EQ(host.getRange(), (SampleRange{100, 900}));
}

/** No source: background, the theme's shadow strips, the overlays and the frame. */
TEST(WaveformOverlayHostTest, WithoutSourcePaintsBackgroundShadowsAndFrame)
{
    // Declared before the host, so it's destroyed after it; the host refers to the theme without
    // owning it.
    ui::DarkTheme theme;
    WaveformOverlayHost host(nullptr, {0, 1000});
    host.setLookAndFeel(&theme);
    host.setBounds(0, 0, 200, 100);
    // With a transparent shadow the strips would look like plain background, and the inequality
    // checks below would say nothing about the host.
    ASSERT_FALSE(theme.getShadowColour().isTransparent());
    const auto image = snapshot(host);
    // The centre is clear of both strips and frame. The frame is then probed on the last column
    // (199 of 200) and the last row (99 of 100).
    EXPECT_EQ(image.getPixelAt(100, 50), juce::Colour(0xff232429));
    EXPECT_EQ(image.getPixelAt(199, 50), juce::Colour(0xff4c4c4c));
    EXPECT_EQ(image.getPixelAt(100, 99), juce::Colour(0xff4c4c4c));
    // The shadow darkens (or tints) the strip's inner edge and is gone past 6 px.
    EXPECT_NE(image.getPixelAt(1, 50), juce::Colour(0xff232429));
    EXPECT_NE(image.getPixelAt(100, 1), juce::Colour(0xff232429));
    EXPECT_EQ(image.getPixelAt(7, 50), juce::Colour(0xff232429));
    host.setLookAndFeel(nullptr);
}

/** The mask is rendered at the display's scale; an empty source gives a cleared mask of that size. */
TEST(WaveformOverlayHostTest, RendersTheMaskAtTheDisplayScale)
{
    struct Row
    {
        int frames;
        float scale;
    };
    for (const Row row : {Row{48000, 1.0f}, Row{48000, 2.0f}, Row{0, 1.0f}, Row{0, 2.0f}})
    {
        SCOPED_TRACE(std::to_string(row.frames) + " frames at scale " + std::to_string(row.scale));
        // The range stays at 48000 samples even for the clip without frames, so the view is wider
        // than the source there.
        WaveformOverlayHost host(makeSineClip(row.frames), {0, 48000});
        // The scale is copied into the lambda, which therefore doesn't depend on the loop
        // variable.
        host.setDisplayScaleSource([s = row.scale] { return s; });
        host.setBounds(0, 0, 300, 80);
        const auto mask = host.renderWaveform();
        ASSERT_TRUE(mask.isValid());
        EXPECT_EQ(mask.getWidth(), static_cast<int>(300 * row.scale));
        EXPECT_EQ(mask.getHeight(), static_cast<int>(80 * row.scale));
        // Counts the pixels with some alpha. At scale 1 the sine must cover more than 600 of the
        // 24000 pixels, at scale 2 more than 1200 of 96000.
        int covered = 0;
        for (int y = 0; y < mask.getHeight(); ++y)
            for (int x = 0; x < mask.getWidth(); ++x)
                covered += mask.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        if (row.frames == 0)
            EXPECT_EQ(covered, 0);
        else
            EXPECT_GT(covered, 2 * mask.getWidth()); // both lanes drawn across the view
    }
    // No source at all gives an invalid image, unlike an empty clip, which gives a valid but blank
    // one.
    WaveformOverlayHost none(nullptr, {0, 10});
    none.setBounds(0, 0, 300, 80);
    EXPECT_FALSE(none.renderWaveform().isValid());
}

/** Presses go to the hit overlay, the release only to that owner; double-clicks to the hit one. */
TEST(WaveformOverlayHostTest, RoutesTheMouseToItsOverlays)
{
    std::vector<std::string> log;
    WaveformOverlayHost host(nullptr, {0, 1000});
    RecordingOverlay first(&host, log, "first");
    RecordingOverlay second(&host, log, "second");
    host.addOverlay(&first);
    host.addOverlay(&second);
    // Resizing the host after the overlays were added also resizes them to its full area.
    host.setBounds(0, 0, 200, 100);
    EXPECT_EQ(first.getBounds(), juce::Rectangle<int>(0, 0, 200, 100));

    // The first overlay declines, so the press falls through to the second.
    first.hits = false;
    host.mouseDown(eventAt(host, 10, 10));
    first.hits = true; // the owner stays the one hit by the press
    host.mouseUp(eventAt(host, 10, 10));
    // A double-click is hit-tested afresh. Both overlays accept now and the one added first gets
    // it, although the second owned the press before.
    host.mouseDoubleClick(eventAt(host, 10, 10));
    EXPECT_EQ(log, (std::vector<std::string>{"second down", "second up", "first double"}));

    log.clear();
    // With no overlay hit, the press finds no owner, so the release has nowhere to go either and
    // the log stays empty.
    first.hits = second.hits = false;
    host.mouseDown(eventAt(host, 10, 10));
    host.mouseUp(eventAt(host, 10, 10));
    host.mouseDoubleClick(eventAt(host, 10, 10));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    // The overlays are destroyed before the host, being declared after it, so they're taken out
    // while all of them still exist.
    host.removeOverlay(&first);
    host.removeOverlay(&second);
}

/** On screen, a double-click repaints the host only when an overlay takes it. */
TEST(WaveformOverlayHostTest, OnlyATakenDoubleClickRepaints)
{
    std::vector<std::string> log;
    WaveformOverlayHost host(nullptr, {0, 1000});
    RecordingOverlay overlay(&host, log, "overlay");
    host.addOverlay(&overlay);
    host.setBounds(0, 0, 200, 100);
    host.addToDesktop(0);
    host.setVisible(true);
    // Waits for the first paint, then pumps a little longer so that paints still pending from
    // showing the window aren't counted in the loop.
    ASSERT_TRUE(pumpMessagesUntil([&] { return overlay.paints > 0; }));
    pumpMessages(100);
    for (const bool takes : {false, true})
    {
        overlay.takesDoubleClick = takes;
        // Cleared for each round, so the count tells just whether this double-click led to a
        // paint. The untaken case has no event to wait for and needs the fixed pumping time.
        overlay.paints = 0;
        host.mouseDoubleClick(eventAt(host, 10, 10));
        pumpMessages(200);
        EXPECT_EQ(overlay.paints > 0, takes) << takes;
    }
    host.removeOverlay(&overlay);
}

TEST(WaveformOverlayHostScreenshotTest, SineUnderTheDarkTheme)
{
    ui::DarkTheme theme;
    WaveformOverlayHost host(makeSineClip(), {0, 48000});
    host.setLookAndFeel(&theme);
    host.setBounds(0, 0, 480, 140);
    KELM_EXPECT_SCREENSHOT(host, "overlay-host");
    host.setLookAndFeel(nullptr);
}
} // namespace
} // namespace kelm::test::waveformoverlayhosttest
