/*
 * Measures how alike the first two channels are and shows it as a fading dot cloud above a bar
 * that runs from -1 to 1. The base class's timer hands each window to processQueuedBlock, which
 * plots the samples as a mask, blends that mask into a lasting picture and smooths one correlation
 * value; paint only copies the picture and draws the bar. The picture exists only once resized has
 * found room for it, so every drawing step checks for it first, while the correlation is updated
 * without it too.
 */
#include "audio_io/analyzers/CorrelationMeter.h"

#include "audio_io/analyzers/AnalyzerSettingValue.h"

#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

using kelm::analyzers::finiteOrZero;
using kelm::audio::Signal32;

namespace
{
constexpr float margin = 15.0f;
/** The fade of earlier windows: the alpha with which every window paints the background over the picture. */
constexpr juce::uint8 fadeAlpha = 0x26;

/** The pixel of a relative position, rounded half to even and limited to the image. */
int toPixel(double relative, int size)
{
    // A relative position of 1.0 in 200 pixels gives 200 and is limited to 199. The size must be
    // at least 1, or the limits would cross.
    const double pixel = std::nearbyint(relative * size);
    return static_cast<int>(std::clamp(pixel, 0.0, static_cast<double>(size - 1)));
}
} // namespace

CorrelationMeter::CorrelationMeter() : axis(std::make_unique<kelm::ui::Axis>())
{
    using kelm::ui::BaseTheme;
    dockName = "Correlation Meter";
    setName(kelm::ui::translate("Correlation Meter"));
    // Active from the start: the bar shows the correlation of whatever arrives first, sound or silence.
    reset();
    axis->setComponentID("correlationAxis");
    axis->setRange(-1.0, 1.0);
    axis->setOrientation(kelm::ui::Axis::Below);
    // The same 15 as margin, which places the bar, so the two change together.
    axis->setInset(15);
    addAndMakeVisible(*axis);
    backgroundColour = findColour(BaseTheme::meterBackgroundColourId);
    gridColour = backgroundColour.brighter(0.2f);
    dotColour = findColour(BaseTheme::meterWarningColourId);
    negativeColour = findColour(BaseTheme::meterOverColourId);
    positiveColour = findColour(BaseTheme::meterNormalColourId);
}

CorrelationMeter::~CorrelationMeter()
{
    // The timer could otherwise draw into images that are already gone.
    stopTimer();
}

void CorrelationMeter::reset()
{
    BaseAnalyzer::reset();
    // The constructor's call finds no picture yet, and the colours are not set at that point
    // either.
    if (scopeImage.isValid())
        drawScopeBackground(backgroundColour);
    correlation = 0.0f;
    repaint();
}

// An opaque colour wipes the picture, a translucent one only dims it. The grid is redrawn at full
// strength either way. Needs a valid scopeImage.
void CorrelationMeter::drawScopeBackground(juce::Colour colour)
{
    juce::Graphics g(scopeImage);
    const auto w = static_cast<float>(scopeImage.getWidth());
    const auto h = static_cast<float>(scopeImage.getHeight());
    g.setColour(colour);
    g.fillAll();
    g.setColour(gridColour);
    g.drawLine(w / 2.0f, 0.0f, w / 2.0f, h);
    g.drawLine(0.0f, h / 2.0f, w, h / 2.0f);
    g.drawLine(0.0f, h, w, 0.0f);
    g.drawLine(0.0f, 0.0f, w, h);
}

bool CorrelationMeter::processQueuedBlock(const Signal32& block, std::int64_t)
{
    const int channels = block.getNumChannels();
    const int frames = block.getNumFrames();
    double angleSum = 0.0;
    if (channels > 0)
    {
        const float* left = block.getReadPointer(0);
        // With one channel, 1 % 1 is 0: both pointers read the same data and the signal counts as
        // fully correlated.
        const float* right = block.getReadPointer(1 % channels);
        if (dotImage.isValid())
        {
            // The window is scaled to its own peak, so the cloud shows shape, not level. The tiny
            // floor keeps silence from dividing by zero and puts its dots in the centre.
            double largest = std::pow(10.0, -9.6);
            for (int i = 0; i < frames; ++i)
            {
                const double l = finiteOrZero(left[i]);
                const double r = finiteOrZero(right[i]);
                largest = std::max({largest, std::abs(r - l), std::abs(r + l)});
            }
            const int w = dotImage.getWidth();
            const int h = dotImage.getHeight();
            const juce::Image::BitmapData dots(dotImage, juce::Image::BitmapData::readWrite);
            for (int y = 0; y < h; ++y)
                std::memset(dots.getLinePointer(y), 0, static_cast<size_t>(w * dots.pixelStride));
            for (int i = 0; i < frames; ++i)
            {
                const double l = finiteOrZero(left[i]);
                const double r = finiteOrZero(right[i]);
                // Equal channels fall on the vertical line and opposite ones on the horizontal.
                // Left alone at 1.0 gives x = -1 / 2 + 0.5 = 0 and y = 0.5 - 1 / 2 = 0, the top
                // left corner.
                const int x = toPixel((r - l) / (2.0 * largest) + 0.5, w);
                const int y = toPixel(0.5 - (r + l) / (2.0 * largest), h);
                *dots.getPixelPointer(x, y) = 0xff;
            }
        }
        for (int i = 0; i < frames; ++i)
        {
            const double side = finiteOrZero(right[i]) - static_cast<double>(finiteOrZero(left[i]));
            const double mid = finiteOrZero(right[i]) + static_cast<double>(finiteOrZero(left[i]));
            // Equal channels give pi/2, opposite ones 0, a single sounding channel pi/4; through
            // -cos(2 * mean) these become 1, -1 and 0. Two zero samples are set to pi/2, since
            // atan2(0, 0) is 0 and would read as opposite phase. From 0, equal channels move the
            // value to 0.1, then 0.19.
            angleSum += side == 0.0 && mid == 0.0 ? std::numbers::pi / 2.0 : std::atan2(std::abs(mid), std::abs(side));
        }
        // Both are checked because resized can drop scopeImage while dotImage remains.
        if (scopeImage.isValid() && dotImage.isValid())
        {
            // An alpha of 38 of 255 leaves older dots about 85 % of their strength per window,
            // some 20 % after ten.
            drawScopeBackground(backgroundColour.withAlpha(fadeAlpha));
            juce::Graphics g(scopeImage);
            g.setColour(dotColour);
            // The last argument makes the dot image a mask filled with the current colour.
            g.drawImageAt(dotImage, 0, 0, true);
        }
    }
    // An empty block has no mean angle; the correlation stays where it is.
    if (frames > 0)
        correlation = static_cast<float>(0.9 * correlation - 0.1 * std::cos(2.0 * angleSum / frames));
    // A silent run of one second lets the analyzer go idle.
    return getSilentFrameCount() < static_cast<int>(getFormat().sampleRate);
}

void CorrelationMeter::resized()
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    // At 300 × 200 the scope is 270 × 150 at (15, 15), the bar spans y 172 to 179 and the axis
    // starts at 180.
    scopeRect = {margin, margin + std::min(h - 20.0f, 0.0f), std::max(w - 2.0f * margin, 0.0f),
                 std::max(std::max(h - 20.0f, 0.0f) - 2.0f * margin, 0.0f)};
    barRect = {margin, h - 28.0f, std::max(w - 2.0f * margin, 0.0f), 7.0f};
    axis->setBounds(0, getHeight() - 20, getWidth(), 20);
    const int imageWidth = juce::roundToInt(scopeRect.getWidth());
    const int imageHeight = juce::roundToInt(scopeRect.getHeight());
    if (imageWidth > 0 && imageHeight > 0)
    {
        // Created uncleared, so the opaque background must follow at once; resizing discards the
        // earlier dots.
        scopeImage = juce::Image(juce::Image::RGB, imageWidth, imageHeight, false, juce::SoftwareImageType());
        drawScopeBackground(backgroundColour);
        dotImage = juce::Image(juce::Image::SingleChannel, imageWidth, imageHeight, true, juce::SoftwareImageType());
    }
    else
        scopeImage = {};
}

void CorrelationMeter::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    if (scopeImage.isValid())
        g.drawImageAt(scopeImage, juce::roundToInt(scopeRect.getX()), juce::roundToInt(scopeRect.getY()));
    g.setColour(gridColour);
    g.fillRect(barRect.getX() - 1.0f, barRect.getY() - 1.0f, std::max(barRect.getWidth() + 2.0f, 0.0f),
               std::max(barRect.getHeight() + 2.0f, 0.0f));
    // Signed length from the bar's centre: 0.5 on a 270 pixel bar gives 67.5 to the right. A
    // negative one moves the left edge instead, keeping the width positive.
    const float d = correlation * 0.5f * barRect.getWidth();
    g.setColour(correlation > 0.0f ? positiveColour : negativeColour);
    g.fillRect(barRect.getX() + barRect.getWidth() / 2.0f + std::min(0.0f, d), barRect.getY(), std::abs(d),
               barRect.getHeight());
}
