/*
 * Feeds positions, sizes and colours straight into a TimeDisplay and reads back its text, font and
 * painted pixels. Positions go in as frame counts through enqueueBlock and come out as text for
 * the prepared sample rate, so prepare comes before the first block. The remaining tests set a
 * size, then look at the mouse cursor, the font height or a pixel of the background.
 */
#include "audio_io/analyzers/TimeDisplay.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

namespace kelm::test::timedisplaytest
{
namespace
{
using audio::Signal32;

TEST(TimeDisplayTest, ShowsTheLatestPositionInItsTimeFormat)
{
    TimeDisplay display;
    // Stopped so that timerCallback runs just where the test calls it.
    display.stopTimer();
    EXPECT_EQ(display.dockName, "Time Display");
    EXPECT_EQ(display.getName(), "Time Display");
    EXPECT_FALSE(display.hasSettings());
    EXPECT_TRUE(display.isIdle()) << "idle like every analyzer until sound arrives";
    display.prepare(stereoFormat(48000.0));
    EXPECT_EQ(display.getText(), ui::formatTimePosition(0, 48000.0));

    // 96000 frames at 48000 Hz are 2 s. The text is read with no timerCallback in between, so it
    // must not wait for the timer.
    display.enqueueBlock(Signal32(2, 960, 0.0f), true, 96000);
    EXPECT_EQ(display.getText(), "00:00:02:000") << "a silent block still moves the position";
    // 48000 * 75 + 24000 frames are 75.5 s, hence 1 min 15 s 500 ms.
    display.enqueueBlock(Signal32(2, 2000, 0.25f), false, 48000 * 75 + 24000);
    display.timerCallback();
    EXPECT_FALSE(display.isIdle()) << "never idle once started";
    EXPECT_EQ(display.getText(), ui::formatTimePosition(48000 * 75 + 24000, 48000.0));
    EXPECT_EQ(display.getText(), "00:01:15:500");

    const ui::TimeFormatSettings formats[] = {
        {ui::TimeFormat::Samples, 120.0, 4}, {ui::TimeFormat::BarsBeats, 60.0, 3}, {ui::TimeFormat::Smpte25, 120.0, 4}};
    for (const auto& format : formats)
    {
        // The new format applies to the position already held; no further block is sent.
        display.setTimeFormat(format);
        EXPECT_EQ(display.getText(), ui::formatTimePosition(48000 * 75 + 24000, 48000.0, format));
    }
    EXPECT_TRUE(display.processQueuedBlock(Signal32(2, 960, 0.0f), 0));
}

TEST(TimeDisplayTest, HasNoSettingsDialog)
{
    TimeDisplay display;
    display.setSize(600, 60);
    ScriptedModals modals;
    display.mouseUp(mouseUpOver(display));
    EXPECT_TRUE(display.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

// A low display takes 0.9 times its height whatever its width; a narrow one fills 90 % of its width.
TEST(TimeDisplayTest, TheTextFitsHeightOrWidth)
{
    TimeDisplay display;
    display.prepare(stereoFormat(48000.0));
    for (const int width : {600, 1200})
    {
        // 0.9 * 60 = 54, and doubling the width must not change it.
        display.setSize(width, 60);
        EXPECT_FLOAT_EQ(display.getTextFont().getHeight(), 54.0f) << width;
    }
    for (const int width : {100, 200})
    {
        display.setSize(width, 60);
        const auto font = display.getTextFont();
        EXPECT_LT(font.getHeight(), 54.0f) << width;
        EXPECT_NEAR(font.getStringWidthFloat(display.getText()), 0.9 * width, 1.0) << width;
    }
}
TEST(TimeDisplayTest, TheBackgroundFollowsTheMeterColour)
{
    TimeDisplay display;
    display.setSize(300, 60);
    const auto paintedCorner = [&display]
    {
        // Cleared to transparent, so the corner pixel gets its colour from paint alone.
        juce::Image image(juce::Image::ARGB, 300, 60, true);
        juce::Graphics g(image);
        display.paint(g);
        return image.getPixelAt(1, 1);
    };
    EXPECT_EQ(paintedCorner(), display.findColour(ui::BaseTheme::meterBackgroundColourId));
    // Changed on the same display, so paint has to look the colour up afresh.
    display.setColour(ui::BaseTheme::meterBackgroundColourId, juce::Colour(0xff204060));
    EXPECT_EQ(paintedCorner(), juce::Colour(0xff204060));
}
} // namespace
} // namespace kelm::test::timedisplaytest
