/*
 * Renders two visualizers into bitmaps and tiles the results into one picture for a screenshot
 * comparison. Two synthesized signals feed the visualizers, the first the waveform at three zoom
 * ranges and the second the spectrogram at three frequency scales. Each rendered bitmap is copied
 * into a JUCE image and handed with a caption to a gallery component. The gallery lays out its
 * tiles in the order they were added, so the order of the test's loops decides the picture. It
 * must be sized after the tile constants, because it doesn't measure its contents.
 */
#include "tests/editing/VisualizerTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"

#include "core/graphics/BitmapImage.h"
#include "editing/visualizers/FrequencyScale.h"
#include "editing/visualizers/SpectrogramVisualizer.h"
#include "editing/visualizers/WaveformVisualizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace kelm::test::visualizersscreenshottest
{
namespace
{
using audio::Signal32;

constexpr double rate = 44100.0;
constexpr int tileWidth = 300;
constexpr int tileHeight = 150;
constexpr int captionHeight = 20;
constexpr int gap = 8;

/** The bitmap's pixels in a JUCE image (both premultiplied 32-bit, rows top to bottom). */
juce::Image toJuceImage(graphics::BitmapImage& bitmap)
{
    juce::Image image(juce::Image::ARGB, bitmap.getWidth(), bitmap.getHeight(), true);
    // The two images may pad their rows differently, so the copy goes row by row, with each side
    // finding its own line start. Each row carries width times 4 bytes, and padding is left out.
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    const std::uint8_t* source = bitmap.lock();
    for (int y = 0; y < bitmap.getHeight(); ++y)
        std::memcpy(pixels.getLinePointer(y), source + static_cast<std::ptrdiff_t>(y) * bitmap.getStrideBytes(),
                    static_cast<std::size_t>(bitmap.getWidth()) * 4);
    bitmap.unlock();
    return image;
}

/** Tiles of rendered bitmaps with captions, three to a row. */
class VisualizerGallery : public juce::Component
{
public:
    void add(const juce::String& caption, juce::Image image) { tiles.push_back({caption, std::move(image)}); }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff1c1f24));
        for (std::size_t i = 0; i < tiles.size(); ++i)
        {
            // Tile 4, for example, is column 1 of row 1: x = 8 + 308 = 316 and y = 8 + 178 = 186.
            const int x = gap + static_cast<int>(i % 3) * (tileWidth + gap);
            const int y = gap + static_cast<int>(i / 3) * (tileHeight + captionHeight + gap);
            g.setColour(juce::Colour(0xffd0d4da));
            g.setFont(13.0f);
            g.drawText(tiles[i].caption, x, y, tileWidth, captionHeight, juce::Justification::centredLeft);
            g.setColour(juce::Colour(0xff0c0d10));
            g.fillRect(x, y + captionHeight, tileWidth, tileHeight);
            // The waveform bitmap is a white mask; the editor tints it, here it is drawn as it is.
            g.drawImageAt(tiles[i].image, x, y + captionHeight);
        }
    }

private:
    struct Tile
    {
        juce::String caption;
        juce::Image image;
    };
    std::vector<Tile> tiles;
};

/** A test signal: a rising tone under a slow swell, with a little noise and a burst in the middle. */
Signal32 makeTestSignal(int frames)
{
    Signal32 signal(1, frames);
    // The constant seed gives the same noise on each run, which a picture comparison depends on.
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / frames;
        // The phase is summed step by step because the frequency moves from 200 to 600 Hz.
        // Multiplying the current frequency by the elapsed time instead would make the tone rise
        // too fast.
        phase += 2.0 * std::numbers::pi * (200.0 + 400.0 * t) / rate;
        const double swell = 0.3 + 0.5 * std::sin(std::numbers::pi * t);
        // The burst is a constant offset over the middle 4 % of the signal. With the swell at its
        // peak of 0.8 there, samples reach about 1.1, beyond full scale.
        const double burst = std::abs(t - 0.5) < 0.02 ? 0.3 : 0.0;
        signal.getWritePointer(0)[i] = static_cast<float>(swell * std::sin(phase) + burst) + noise(random);
    }
    return signal;
}

/** Two seconds of a chirp from 100 Hz to 16 kHz over two steady tones and a little noise. */
Signal32 makeChirpWithTones(int frames)
{
    Signal32 signal(1, frames);
    std::mt19937 random(13);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    const double duration = static_cast<double>(frames) / rate;
    // The frequency at time t is 100 * 160^(t / T), so halfway through it's about 1265 Hz, not the
    // 8050 Hz a linear sweep would have.
    const double ratio = 16000.0 / 100.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        // Exponential chirp: phase = 2 pi f0 T / ln(k) (k^(t / T) - 1).
        const double chirp =
            2.0 * std::numbers::pi * 100.0 * duration / std::log(ratio) * (std::pow(ratio, t / duration) - 1.0);
        signal.getWritePointer(0)[i] =
            static_cast<float>(0.3 * std::sin(chirp) + 0.1 * std::sin(2.0 * std::numbers::pi * 1000.0 * t) +
                               0.05 * std::sin(2.0 * std::numbers::pi * 5000.0 * t)) +
            noise(random);
    }
    return signal;
}

TEST(VisualizersScreenshotTest, WaveformZoomsAndSpectrogramScales)
{
    VisualizerGallery gallery;

    auto wave = std::make_shared<SignalSource>(makeTestSignal(44100), rate);
    audio::WaveformVisualizer waveform;
    waveform.setSource(wave);
    struct Zoom
    {
        const char* caption;
        std::int64_t start;
        std::int64_t end;
    };
    // Across 300 pixels the three ranges give 7.5 pixels per sample, 1.2 pixels per sample and 147
    // samples per pixel. The two short ones lie inside the burst around sample 22050.
    for (const auto& zoom :
         {Zoom{"Waveform: 40 samples (squares)", 22000, 22040}, Zoom{"Waveform: 250 samples (line)", 21900, 22150},
          Zoom{"Waveform: 1 second (outline)", 0, 44100}})
    {
        graphics::BitmapImage bitmap(tileWidth, tileHeight, graphics::pixelFormatPremultipliedBgra32);
        waveform.render(bitmap, {zoom.start, zoom.end});
        gallery.add(zoom.caption, toJuceImage(bitmap));
    }

    auto chirp = std::make_shared<SignalSource>(makeChirpWithTones(88200), rate);
    struct Scale
    {
        const char* caption;
        FrequencyScale scale;
    };
    for (const auto& scale : {Scale{"Spectrogram: Mel", FrequencyScale::mel},
                              Scale{"Spectrogram: logarithmic", FrequencyScale::logarithmic},
                              Scale{"Spectrogram: linear", FrequencyScale::linear}})
    {
        // A new visualizer for each scale keeps anything computed for the previous scale out of
        // this tile. The range passed to render() covers all 88200 frames of the chirp.
        audio::SpectrogramVisualizer spectrogram;
        spectrogram.setEnum(0, scale.scale);
        spectrogram.setSource(chirp);
        graphics::BitmapImage bitmap(tileWidth, tileHeight, graphics::pixelFormatPremultipliedBgra32);
        spectrogram.render(bitmap, {0, 88200});
        gallery.add(scale.caption, toJuceImage(bitmap));
    }

    // Three columns with four gaps make 932 pixels, two rows with three gaps make 364. A seventh
    // tile would need a third row here.
    gallery.setSize(3 * tileWidth + 4 * gap, 2 * (tileHeight + captionHeight) + 3 * gap);
    KELM_EXPECT_SCREENSHOT(gallery, "visualizers");
}
} // namespace
} // namespace kelm::test::visualizersscreenshottest
