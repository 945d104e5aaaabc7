#pragma once

#include "audio_io/analyzers/BaseAnalyzer.h"
#include "dsp/maths/MapScale.h"
#include "dsp/maths/RealFft.h"
#include "ui/graphs/Axis.h"

#include <memory>
#include <utility>
#include <vector>

/** What the spectrum analyzer plots: the left and right channel of a stereo signal side by side, or the unscaled
    sum of all channels in one plot. */
enum class SpectrumChannelMode : int
{
    Stereo = 0,
    SumChannels = 1
};

/** The magnitude spectrum of the played signal as a filled curve on a logarithmic frequency axis and a decibel
    amplitude axis: one plot for the sum of all channels, or one each for left and right of a stereo signal.

    Each window of N frames (the power of two nearest to a 25th of a second) is weighted with a 100 dB
    Dolph-Chebyshev window scaled so that a sine of amplitude A peaks at A, zero-padded to 4N and transformed; the
    magnitudes rise at once and fall at the drop rate, then are averaged onto one band per pixel column of the plot
    on a logarithmic frequency scale. Windows overlap by half.

    Everything runs on the message thread: the analysis inside the analyzer lock (the producer never waits for it),
    settings and layout from property changes, prepare and resizing. The audio engine prepares its analyzers while
    its device callback waits, so prepare only allocates; the analysis window, which takes milliseconds to compute,
    is built by the first analysis after N changed. Non-finite samples are analysed as 0, so that one broken sample
    cannot stay in the falling display for good. */
class SpectrumAnalyzer : public BaseAnalyzer
{
public:
    /** Property ids of the analyzer's container. */
    enum PropertyIds
    {
        channelModeId = 0,
        minimumFrequencyId = 1,
        minimumAmplitudeId = 2,
        maximumAmplitudeId = 3,
        dropRateId = 4
    };

    static constexpr int zeroPaddingFactor = 4;
    /** The main-lobe to side-lobe amplitude ratio of the analysis window (100 dB). */
    static constexpr double windowSideLobeRatio = 1.0e5;

    SpectrumAnalyzer();
    ~SpectrumAnalyzer() override;

    /** The base's prepare, then N from the rate (256 at 8 kHz, 2,048 at 44.1 and 48 kHz, 4,096 at 96 kHz), the hop
        N / 2, and the settings applied (which reallocates the buffers). */
    void prepare(const kelm::audio::AudioFormat& newFormat) override;
    /** The base's reset, then the FFT input and the display spectrum zeroed; repaints. */
    void reset() override;
    /** One window of N frames: updates the display spectrum, the bands and the paths; true while the display
        spectrum still rises above the minimum amplitude. A block that is not N frames, no channels, or N or the
        plot count 0 analyse nothing (false). */
    bool processQueuedBlock(const kelm::audio::Signal32& block, std::int64_t position) override;
    bool hasSettings() const override { return true; }
    PropertyRepresentations getPropertyRepresentations() override;
    /** Plot count from the format and channel mode, axes and their ranges, buffers, layout. */
    void applySettings() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Plot rectangles, axes, and the frequency scale for as many bands as plot 0 is wide. */
    void layoutPlots();

    /** (minimum frequency, rate / 2) as drawn: a minimum frequency that is not positive and below rate / 2 draws
        from 20 Hz, while the property keeps what was entered. */
    std::pair<double, double> getFrequencyRange() const;
    /** (minimum amplitude, maximum amplitude) in dB as drawn: equal limits get a span of 0.001 dB. */
    std::pair<double, double> getAmplitudeRange() const;

    /** The power of two nearest to rate / 25 (a tie picks the smaller one); 0 for no usable rate. */
    static int windowLengthForRate(double sampleRate);

    int getPlotCount() const noexcept { return plotCount; }
    int getBinCount() const noexcept { return binCount; }
    /** Plot count x bin count: the smoothed linear magnitudes. */
    const kelm::audio::Signal32& getDisplaySpectrum() const noexcept { return displaySpectrum; }
    /** Plot count x band count: the bands of the last window, 0 at the minimum amplitude, 1 at the maximum. */
    const kelm::audio::Signal32& getBandLevels() const noexcept { return bandLevels; }
    const kelm::MapScale& getFrequencyScale() const noexcept { return frequencyScale; }
    const std::vector<juce::Rectangle<int>>& getPlotRects() const noexcept { return plotRects; }
    const std::vector<int>& getStereoChannelMap() const noexcept { return stereoChannelMap; }
    const std::vector<juce::Path>& getPaths() const noexcept { return paths; }
    kelm::ui::Axis& getFrequencyAxis(int plot) { return *frequencyAxes[static_cast<size_t>(plot)]; }
    kelm::ui::Axis& getAmplitudeAxis(int plot) { return *amplitudeAxes[static_cast<size_t>(plot)]; }
    int getAxisCount() const noexcept { return static_cast<int>(frequencyAxes.size()); }

private:
    void allocateBuffers();
    /** The analysis window for the current N, built once per N (it takes milliseconds). */
    void updateAnalysisWindow();

    int plotCount = 0;
    int binCount = 0;
    kelm::audio::RealFft fft;
    kelm::MapScale frequencyScale;
    std::vector<juce::Path> paths;
    std::vector<juce::Rectangle<int>> plotRects;
    std::vector<std::unique_ptr<kelm::ui::Axis>> amplitudeAxes, frequencyAxes;
    std::vector<int> stereoChannelMap{-1, -1};
    kelm::audio::Signal32 fftInput;
    kelm::audio::ComplexSignal32 fftOutput;
    /** One row of N weights, shared by the plots. */
    kelm::audio::Signal32 analysisWindow;
    kelm::audio::Signal32 displaySpectrum;
    kelm::audio::Signal32 bandLevels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SpectrumAnalyzer)
};
