#include "audio_io/analyzers/CorrelationMeter.h"
#include "audio_io/analyzers/LoudnessMeter.h"
#include "audio_io/analyzers/SpectrumAnalyzer.h"
#include "audio_io/analyzers/TimeDisplay.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::test::analyzersscreenshottest
{
namespace
{
using audio::Signal32;

constexpr double rate = 48000.0;

/** Hands the signal to the analyzer window by window as its timer does; the position after the signal. */
std::int64_t feedWindows(BaseAnalyzer& analyzer, const Signal32& signal, int window, int hop, std::int64_t position)
{
    for (int start = 0; start + window <= signal.getNumFrames(); start += hop)
    {
        position += hop;
        analyzer.processQueuedBlock(signal.getRegion(start, window), position);
    }
    return position;
}

/** The four output analyzers as a user sees them docked: the loudness meter after ten seconds of a stereo 1 kHz
    tone at -23 dBFS with the time display below it, the stereo spectrum of two tones over a faint noise floor, and
    the phase scope of a wide stereo mix. */
class AnalyzerGallery final : public juce::Component
{
public:
    AnalyzerGallery()
    {
        for (BaseAnalyzer* analyzer : std::initializer_list<BaseAnalyzer*>{&loudness, &time, &spectrum, &correlation})
        {
            analyzer->stopTimer();
            analyzer->prepare(stereoFormat(rate));
            addAndMakeVisible(*analyzer);
        }

        spectrum.getProperties().setValue(SpectrumAnalyzer::channelModeId, SpectrumChannelMode::Stereo);
        spectrum.prepare(stereoFormat(rate));
        // The analyzers size their plots and images to their bounds.
        loudness.setBounds(0, 0, 600, 200);
        time.setBounds(0, 208, 600, 60);
        spectrum.setBounds(608, 0, 800, 300);
        correlation.setBounds(1416, 0, 300, 300);
        setSize(1716, 300);

        loudness.setTransportState(0);
        const Signal32 tone =
            makeSine(2, static_cast<int>(10.0 * rate), 1000.0, rate, {.amplitude = std::pow(10.0, -23.0 / 20.0)});
        const int loudnessWindow = loudness.getWindowLength();
        const auto position = feedWindows(loudness, tone, loudnessWindow, loudnessWindow, 0);
        time.enqueueBlock(tone.getRegion(0, 4800), false, position + 48000 * 75);

        // Left 1 kHz at -6 dBFS, right 5 kHz at -12 dBFS.
        Signal32 tones = makeSine(2, 8 * spectrum.getWindowLength(), 1000.0, rate, {.amplitude = 0.5});
        tones.setChannelsFrom(1, makeSine(1, tones.getNumFrames(), 5000.0, rate, {.amplitude = 0.25}));
        addGaussianNoise(tones, 0.001, 7);
        feedWindows(spectrum, tones, spectrum.getWindowLength(), spectrum.getHopLength(), 0);

        // One tone a little out of phase between the channels, and some of each channel's own noise.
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

    LoudnessMeter loudness;
    TimeDisplay time;
    SpectrumAnalyzer spectrum;
    CorrelationMeter correlation;
};

TEST(AnalyzersPaintTest, TheOutputAnalyzersAsTheUserSeesThem)
{
    AnalyzerGallery gallery;
    EXPECT_EQ(gallery.time.getText(), "00:01:25:000");
    // The pause button follows the transport through a posted call.
    pumpMessages(20);

    const juce::Image image = gallery.createComponentSnapshot(gallery.getLocalBounds(), true, 1.0f);
    const auto spectrumAt = [&](int x, int y) { return image.getPixelAt(608 + x, y).getARGB(); };
    EXPECT_EQ(spectrumAt(4, 4), 0xff16161cu) << "analyzer background";
    EXPECT_EQ(spectrumAt(60, 30), 0xff212126u) << "plot background";
    EXPECT_EQ(spectrumAt(60, 250), 0xffffde6fu) << "noise floor of the left spectrum";
    KELM_EXPECT_SCREENSHOT(gallery, "analyzers");
}
} // namespace
} // namespace kelm::test::analyzersscreenshottest
