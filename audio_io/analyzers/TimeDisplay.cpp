/*
 * Draws the base analyzer's latest position as one line of centred text. Each paint formats the
 * position and measures that same text to choose the font, so the size follows the text as it
 * grows.
 */
#include "audio_io/analyzers/TimeDisplay.h"

#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>

TimeDisplay::TimeDisplay()
{
    dockName = "Time Display";
    setName(kelm::ui::translate("Time Display"));
    backgroundColour = findColour(kelm::ui::BaseTheme::meterBackgroundColourId);
}

TimeDisplay::~TimeDisplay()
{
    stopTimer();
}

bool TimeDisplay::processQueuedBlock(const kelm::audio::Signal32&, std::int64_t)
{
    return true;
}

juce::String TimeDisplay::getText() const
{
    return kelm::ui::formatTimePosition(getPosition(), getFormat().sampleRate, timeFormat);
}

juce::Font TimeDisplay::getTextFont() const
{
    // Measured at height 1, the width scales with the height: a unit width of 5 in 200 by 50
    // pixels gives 200 / 5 = 40, below 50, so the font is 36 high.
    juce::Font font(1.0f);
    const float unitWidth = font.getStringWidthFloat(getText());
    const auto height = static_cast<float>(getHeight());
    // An empty text (a format that shows nothing) is limited by the height alone.
    const float fitting = unitWidth > 0.0f ? static_cast<float>(getWidth()) / unitWidth : height;
    font.setHeight(std::min(height, fitting) * 0.9f);
    return font;
}

void TimeDisplay::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    g.setColour(juce::Colour(0xffffffff));
    g.setFont(getTextFont());
    g.drawFittedText(getText(), getLocalBounds(), juce::Justification::centred, 1);
}

void TimeDisplay::colourChanged()
{
    backgroundColour = findColour(kelm::ui::BaseTheme::meterBackgroundColourId);
    repaint();
}
