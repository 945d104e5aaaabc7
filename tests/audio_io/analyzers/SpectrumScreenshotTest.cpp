#include "audio_io/analyzers/CorrelationMeter.h"
#include "audio_io/analyzers/SpectrumAnalyzer.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test
{
namespace
{
using audio::Signal32;

constexpr double rate = 48000.0;

/** The stereo spectrum of two tones over a faint noise floor, and the phase scope of a stereo mix, as a user sees
    them docked. */
class SpectrumGallery final : public juce::Component
{
public:
    SpectrumGallery()
    {
        spectrum.stopTimer();
        correlation.stopTimer();
        spectrum.getProperties().setValue(SpectrumAnalyzer::channelModeId, SpectrumChannelMode::Stereo);
        spectrum.prepare(stereoFormat(rate));
        correlation.prepare(stereoFormat(rate));
        addAndMakeVisible(spectrum);
        addAndMakeVisible(correlation);
        spectrum.setBounds(0, 0, 800, 300);
        correlation.setBounds(808, 0, 300, 300);
        setSize(1108, 300);

        // Left 1 kHz at -6 dBFS, right 5 kHz at -12 dBFS.
        Signal32 tones = makeSine(2, 8 * spectrum.getWindowLength(), 1000.0, rate, {.amplitude = 0.5});
        const Signal32 right = makeSine(1, tones.getNumFrames(), 5000.0, rate, {.amplitude = 0.25});
        tones.setChannelsFrom(1, right);
        addGaussianNoise(tones, 0.001, 7);
        for (int start = 0; start + spectrum.getWindowLength() <= tones.getNumFrames();
             start += spectrum.getHopLength())
            spectrum.processQueuedBlock(tones.getRegion(start, spectrum.getWindowLength()), 0);

        // A wide mix: one tone a little out of phase between the channels, and some of each channel's own noise.
        const int window = correlation.getWindowLength();
        for (int i = 0; i < 12; ++i)
        {
            Signal32 mix = makeSine(2, window, 220.0, rate,
                                    {.amplitude = 0.4, .channelPhase = 0.7, .startFrame = std::int64_t{i} * window});
            addGaussianNoise(mix, 0.08, static_cast<unsigned>(100 + i));
            correlation.processQueuedBlock(mix, 0);
        }
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    SpectrumAnalyzer spectrum;
    CorrelationMeter correlation;
};

TEST(SpectrumPaintTest, SpectrumAndScopeAsTheUserSeesThem)
{
    SpectrumGallery gallery;
    KELM_EXPECT_SCREENSHOT(gallery, "analyzers-spectrum");
}
} // namespace
} // namespace kelm::test
