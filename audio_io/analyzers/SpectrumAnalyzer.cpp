/*
 * Turns queued blocks of samples into smoothed spectrum curves and draws them with their axes. A
 * new format sets the window and hop lengths, then applies the settings, which fix the plot count,
 * axes and buffers before the layout sizes the bands. Each analysed window is weighted,
 * transformed, merged into the falling display spectrum, averaged onto bands and written as paths
 * in a unit square. Painting only scales those paths into the plot rectangles, so it does no
 * analysis. The buffers must exist before the layout runs, because the layout reads the bin count
 * and reserves space in the paths.
 */
#include "audio_io/analyzers/SpectrumAnalyzer.h"

#include "audio_io/analyzers/AnalyzerSettingValue.h"
#include "core/ValueMapping.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/SignalOperations.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

using kelm::analyzers::finiteOrZero;
using kelm::analyzers::readSetting;
using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::Signal32;
using kelm::ui::translate;

namespace
{
// The defaults are used twice: as initial property values in the constructor and as the fallbacks
// handed to readSetting.
constexpr float defaultMinimumFrequency = 20.0f;
constexpr float defaultMinimumAmplitude = -96.0f;
constexpr float defaultDropRate = 48.0f;
/** Room for the axes: the amplitude axis left of a plot, the frequency axis below it. */
constexpr int axisStrip = 24;
// Space kept free on all four sides of a plot; the axes reach into it by this amount at both ends.
constexpr int plotMargin = 16;

// Position of a channel type within the format, or -1 if the format lacks it. The analysis checks
// for the -1 and feeds silence to that plot instead of reading a channel.
int indexOfChannel(const AudioFormat& format, ChannelType type)
{
    const auto& types = format.channelTypes;
    const auto found = std::find(types.begin(), types.end(), type);
    return found == types.end() ? -1 : static_cast<int>(found - types.begin());
}
} // namespace

SpectrumAnalyzer::SpectrumAnalyzer()
{
    dockName = "Spectrum Analyzer";
    setName(translate("Spectrum Analyzer"));
    properties.setValue(channelModeId, SpectrumChannelMode::SumChannels, false);
    // The limits are the smallest and largest value of SpectrumChannelMode, so they have to grow
    // with the enum.
    properties.setValueLimits(channelModeId, {0, 1, {}});
    properties.setValue(minimumFrequencyId, defaultMinimumFrequency);
    properties.setValue(minimumAmplitudeId, defaultMinimumAmplitude);
    // Negative zero, as the settings file has always held it.
    properties.setValue(maximumAmplitudeId, -0.0f);
    properties.setValue(dropRateId, defaultDropRate);
    // Each id appears three times in this class: with a default above, with a text key here, and
    // with an editor row in getPropertyRepresentations. A new property needs all three.
    propertyKeys.emplace_back("CHANNEL-MODE", channelModeId);
    propertyKeys.emplace_back("MINIMUM-FREQUENCY", minimumFrequencyId);
    propertyKeys.emplace_back("MINIMUM-AMPLITUDE", minimumAmplitudeId);
    propertyKeys.emplace_back("MAXIMUM-AMPLITUDE", maximumAmplitudeId);
    propertyKeys.emplace_back("DROPRATE", dropRateId);
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    // The timer could otherwise analyse into members that are already gone.
    stopTimer();
}

int SpectrumAnalyzer::windowLengthForRate(double sampleRate)
{
    if (!kelm::audio::isUsableRate(sampleRate))
        return 0;
    // Far beyond any device rate; keeps the conversion defined.
    const int a = static_cast<int>(std::min(sampleRate / 25.0, 1.0e8));
    // b becomes the first power of two not below a, so the candidates are b and b / 2 and the
    // nearer one wins. At 48 kHz a is 1920 and b 2048: 128 below against 896 above 1024 gives
    // 2048. At 8 kHz a is 320 and b 512: 192 is not less than 64, so 256. The strict comparison
    // sends a tie to the smaller one.
    int b = 1;
    while (b < a)
        b *= 2;
    return b - a < a - b / 2 ? b : b / 2;
}

void SpectrumAnalyzer::prepare(const AudioFormat& newFormat)
{
    // The base goes first because applySettings reads the format back through getFormat().
    BaseAnalyzer::prepare(newFormat);
    {
        // The analysis reads both lengths under this lock, so they change together. The scope ends
        // before applySettings, which needs the new window length for its buffers.
        std::lock_guard analysis(analyzerMutex);
        windowLength = windowLengthForRate(newFormat.sampleRate);
        hopLength = windowLength / 2;
    }
    applySettings();
}

void SpectrumAnalyzer::reset()
{
    BaseAnalyzer::reset();
    fftInput.clear();
    // This is what carries levels from one window to the next; once zeroed, the next window rises
    // from nothing instead of falling from the old signal.
    displaySpectrum.clear();
    repaint();
}

// Both the axes and the band scale take their limits from here, which keeps the labels in line
// with the curve.
std::pair<double, double> SpectrumAnalyzer::getFrequencyRange() const
{
    const double nyquist = getFormat().sampleRate / 2.0;
    const double minimum = readSetting<float>(properties, minimumFrequencyId, defaultMinimumFrequency);
    // The logarithmic scale needs a start above 0 and below the top.
    return {minimum > 0.0 && minimum < nyquist ? minimum : static_cast<double>(defaultMinimumFrequency), nyquist};
}

// Read again for every window as well as for the axes, so the curve and its scale use the same
// limits. With -60 entered for both, the range is -60 to -59.999.
std::pair<double, double> SpectrumAnalyzer::getAmplitudeRange() const
{
    const double minimum = readSetting<float>(properties, minimumAmplitudeId, defaultMinimumAmplitude);
    const double maximum = readSetting<float>(properties, maximumAmplitudeId, 0.0f);
    // Equal limits would divide by zero when the bands are scaled.
    return {minimum, maximum == minimum ? minimum + 0.001 : maximum};
}

void SpectrumAnalyzer::applySettings()
{
    const AudioFormat current = getFormat();
    const auto mode = properties.hasValueOfType<SpectrumChannelMode>(channelModeId)
                          ? properties.getEnum<SpectrumChannelMode>(channelModeId)
                          : SpectrumChannelMode::Stereo;
    // Two plots need exactly two channels as well as stereo mode; a six-channel format in stereo
    // mode still gets the single summed plot.
    plotCount = current.getNumChannels() == 2 && mode == SpectrumChannelMode::Stereo ? 2 : 1;
    plotRects.resize(static_cast<size_t>(plotCount));

    // Axes are created only for plots that lack them, always as a pair, so both vectors keep the
    // same length and existing axes survive a settings change.
    while (static_cast<int>(frequencyAxes.size()) < plotCount)
    {
        auto frequencyAxis = std::make_unique<kelm::ui::Axis>();
        frequencyAxis->setComponentID("frequencyAxis");
        frequencyAxis->setOrientation(kelm::ui::Axis::Below);
        frequencyAxis->setValueMapping(std::make_shared<kelm::LogarithmicValueMapping>());
        addAndMakeVisible(*frequencyAxis);
        frequencyAxes.push_back(std::move(frequencyAxis));
        auto amplitudeAxis = std::make_unique<kelm::ui::Axis>();
        amplitudeAxis->setComponentID("amplitudeAxis");
        addAndMakeVisible(*amplitudeAxis);
        amplitudeAxes.push_back(std::move(amplitudeAxis));
    }
    // Going from two plots to one destroys the surplus axes here, and a destroyed JUCE component
    // removes itself from its parent.
    frequencyAxes.resize(static_cast<size_t>(plotCount));
    amplitudeAxes.resize(static_cast<size_t>(plotCount));

    const auto [minimumFrequency, nyquist] = getFrequencyRange();
    const auto [minimumAmplitude, maximumAmplitude] = getAmplitudeRange();
    for (int p = 0; p < plotCount; ++p)
    {
        auto& frequencyAxis = *frequencyAxes[static_cast<size_t>(p)];
        frequencyAxis.setRange(minimumFrequency, nyquist);
        frequencyAxis.repaint();
        auto& amplitudeAxis = *amplitudeAxes[static_cast<size_t>(p)];
        amplitudeAxis.setRange(minimumAmplitude, maximumAmplitude);
        amplitudeAxis.repaint();
    }
    // Must precede layoutPlots, which passes the bin count to the frequency scale and preallocates
    // the paths created here.
    allocateBuffers();
    layoutPlots();
    repaint();
}

void SpectrumAnalyzer::allocateBuffers()
{
    const int n = windowLength;
    if (plotCount <= 0 || n <= 0)
    {
        // Nothing to analyse: no stale spectrum of an earlier format either.
        binCount = 0;
        displaySpectrum = {};
        paths.clear();
        return;
    }
    const int paddedLength = zeroPaddingFactor * n;
    fftInput = Signal32(plotCount, paddedLength, 0.0f);
    // A real transform of even length L has L / 2 + 1 distinct bins: a window of 2048 is padded to
    // 8192 and gives 4097.
    binCount = paddedLength / 2 + 1;
    fftOutput = kelm::audio::ComplexSignal32(plotCount, binCount);
    displaySpectrum = Signal32(plotCount, binCount, 0.0f);
    fft.setSize(paddedLength);

    // Both entries stay -1 with a single plot, where the analysis sums the channels and never
    // looks at the map.
    stereoChannelMap.assign(2, -1);
    if (plotCount == 2)
    {
        const AudioFormat current = getFormat();
        stereoChannelMap[0] = indexOfChannel(current, ChannelType::Left);
        stereoChannelMap[1] = indexOfChannel(current, ChannelType::Right);
    }
    paths.assign(static_cast<size_t>(plotCount), juce::Path());
}

void SpectrumAnalyzer::layoutPlots()
{
    // The divisor is at least 1 because resized() can run before the first prepare, while there
    // are no plots.
    const int plotWidth = getWidth() / std::max(plotCount, 1);
    const int height = getHeight();
    for (int i = 0; i < plotCount; ++i)
    {
        const int x = plotMargin + i * plotWidth;
        const int y = plotMargin;
        const int w = std::max(plotWidth - 2 * plotMargin, 0);
        const int h = std::max(height - 2 * plotMargin, 0);
        // The axis strips shrink with a tiny component, so that no width or height turns negative.
        // One plot in 400 x 300 pixels gives w = 368 and h = 268, and a plot rectangle of 344 x
        // 244 at (40, 16).
        const int l = std::min(w, axisStrip);
        const int b = std::min(h, axisStrip);
        plotRects[static_cast<size_t>(i)] = {x + l, y, w - l, h - b};
        if (static_cast<size_t>(i) < frequencyAxes.size())
        {
            frequencyAxes[static_cast<size_t>(i)]->setBounds(x + l - plotMargin, y + h - b, w - l + 2 * plotMargin, b);
            amplitudeAxes[static_cast<size_t>(i)]->setBounds(x, y - plotMargin, l, h - b + 2 * plotMargin);
        }
    }
    if (plotCount < 1)
        return;
    // Named copies, not a structured binding: a lambda below captures one, which clang does not take.
    const auto range = getFrequencyRange();
    const double minimumFrequency = range.first;
    const double nyquist = range.second;
    const double logMinimum = std::log10(minimumFrequency);
    const double logSpan = std::log10(nyquist) - logMinimum;
    const int bands = plotRects.front().getWidth();
    // Maps a position p from 0 to 1 across the plot to a fraction of the Nyquist frequency, in
    // equal steps of the logarithm. From 20 Hz to 24 kHz, p = 0 gives 20 Hz, p = 0.5 about 693 Hz
    // and p = 1 the Nyquist frequency itself.
    frequencyScale.setup(binCount, bands,
                         [logMinimum, logSpan, nyquist](double p)
                         { return std::pow(10.0, logMinimum + logSpan * p) / nyquist; });
    bandLevels = Signal32(plotCount, bands, 0.0f);
    // A line takes three floats in a JUCE path, a marker and two coordinates; the outline has one
    // point per band plus its two bottom corners and the closing marker.
    for (auto& path : paths)
        path.preallocateSpace(3 * (bands + 3));
}

// The length of the cached window tells whether it is still valid. The sum is 2 because a real
// sine splits its amplitude between a positive and a negative frequency, and each half arrives as
// A / 2 times the sum of the weights.
void SpectrumAnalyzer::updateAnalysisWindow()
{
    const int n = windowLength;
    if (analysisWindow.getNumFrames() == n)
        return;
    // The window sums to 2, so that a sine of amplitude A peaks at A. Every plot uses the same one.
    analysisWindow = kelm::audio::makeChebyshevWindow(1, n, windowSideLobeRatio);
    const double sum = kelm::audio::getSum(analysisWindow);
    analysisWindow.multiplyByConstantInPlace(static_cast<float>(2.0 / sum));
}

bool SpectrumAnalyzer::processQueuedBlock(const Signal32& block, std::int64_t)
{
    const int n = windowLength;
    const int channels = block.getNumChannels();
    // Besides unusable blocks this turns away buffers that do not match the current plot and bin
    // counts, since the loops below index by those counts without further checks.
    if (plotCount <= 0 || n <= 0 || channels <= 0 || block.getNumFrames() != n ||
        fftInput.getNumChannels() != plotCount || displaySpectrum.getNumFrames() != binCount)
        return false;
    // Built here rather than in prepare, which the audio engine runs while its callback waits.
    updateAnalysisWindow();

    for (int p = 0; p < plotCount; ++p)
    {
        float* input = fftInput.getWritePointer(p);
        const float* weights = analysisWindow.getReadPointer(0);
        if (plotCount == 1)
        {
            for (int i = 0; i < n; ++i)
            {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c)
                    sum += finiteOrZero(block.getReadPointer(c)[i]);
                // The sum is checked again because finite samples can still add up to infinity in
                // a float. Only the first n of the 4n input frames are written; the rest is the
                // zero padding from allocateBuffers.
                input[i] = finiteOrZero(sum) * weights[i];
            }
        }
        else
        {
            const int channel = stereoChannelMap[static_cast<size_t>(p)];
            if (channel < 0 || channel >= channels)
                std::fill_n(input, n, 0.0f);
            else
            {
                const float* samples = block.getReadPointer(channel);
                for (int i = 0; i < n; ++i)
                    input[i] = finiteOrZero(samples[i]) * weights[i];
            }
        }
    }
    fft.forward(fftInput, fftOutput);

    const double rate = getFormat().sampleRate;
    // A negative drop rate would make the display grow without bound: it is held instead, as at 0.
    const double dropRate = std::max(0.0f, readSetting<float>(properties, dropRateId, defaultDropRate));
    // The factor by which the display falls per hop. At 48 dB/s, a hop of 1024 and 48 kHz that is
    // 1.024 dB, a factor of about 0.889; a drop rate of 0 gives 1 and holds the peaks.
    const auto fall = static_cast<float>(kelm::audio::decibelsToGain(-dropRate * hopLength / rate));
    float largest = 0.0f;
    for (int p = 0; p < plotCount; ++p)
    {
        const std::complex<float>* bins = fftOutput.getReadPointer(p);
        float* display = displaySpectrum.getWritePointer(p);
        for (int k = 0; k < binCount; ++k)
        {
            const float difference = std::abs(bins[k]) - display[k];
            // A louder bin is taken over at once; a quieter one closes only the share 1 - fall of
            // the gap. With fall = 0.889, a display of 1 goes to 0.889 over silence, but to about
            // 0.944 over a magnitude of 0.5, so it never drops below the current magnitude.
            display[k] += std::max(difference, 0.0f) + (1.0f - fall) * std::min(difference, 0.0f);
            largest = std::max(largest, display[k]);
        }
    }

    const auto [minimumAmplitude, maximumAmplitude] = getAmplitudeRange();
    const int bands = frequencyScale.getBandCount();
    // The curve is redrawn only when scale, bands and bins agree in size; the display spectrum has
    // been updated either way, so the result below still holds.
    if (frequencyScale.getInputCount() == binCount && bandLevels.getNumChannels() == plotCount &&
        bandLevels.getNumFrames() == bands)
    {
        frequencyScale.map(displaySpectrum, bandLevels);
        const double span = maximumAmplitude - minimumAmplitude;
        for (int p = 0; p < plotCount; ++p)
        {
            float* levels = bandLevels.getWritePointer(p);
            auto& path = paths[static_cast<size_t>(p)];
            path.clear();
            // The path lives in a unit square with y pointing down: 1 is the bottom edge, hence 1
            // minus the level. Between -96 and 0 dB a magnitude of 0.5 is about -6 dB, giving a
            // level of 0.937 and y = 0.063.
            path.startNewSubPath(0.0f, 1.0f);
            for (int j = 0; j < bands; ++j)
            {
                const double relative =
                    (kelm::audio::gainToDecibels(static_cast<double>(levels[j])) - minimumAmplitude) / span;
                // Silence (minus infinity) lies on the bottom edge.
                levels[j] = relative > 0.0 ? static_cast<float>(std::min(relative, 1.0)) : 0.0f;
                // The first band sits at 0 and the last at 1; a single band would otherwise divide
                // by zero.
                const float x = bands > 1 ? static_cast<float>(j) / static_cast<float>(bands - 1) : 0.0f;
                path.lineTo(x, 1.0f - levels[j]);
            }
            path.lineTo(1.0f, 1.0f);
            path.closeSubPath();
        }
    }
    // Judged by the falling display rather than the block, so it stays true for a while after the
    // sound ends: from full scale to -96 dB at 48 dB/s takes about two seconds.
    return static_cast<double>(largest) > kelm::audio::decibelsToGain(static_cast<double>(minimumAmplitude));
}

void SpectrumAnalyzer::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff16161c));
    g.setColour(juce::Colour(0xff212126));
    for (const auto& plot : plotRects)
        g.fillRect(plot);
    // With nothing to analyse, allocateBuffers empties the paths while the rectangles remain; then
    // only the empty plots are drawn.
    if (paths.size() != plotRects.size())
        return;
    g.setColour(juce::Colour(0xffffde6f));
    for (size_t p = 0; p < paths.size(); ++p)
    {
        const auto& plot = plotRects[p];
        // Scaling comes before the translation, so the offset counts in pixels and is not scaled
        // itself.
        g.fillPath(paths[p], juce::AffineTransform::scale(static_cast<float>(plot.getWidth()),
                                                          static_cast<float>(plot.getHeight()))
                                 .translated(static_cast<float>(plot.getX()), static_cast<float>(plot.getY())));
    }
}

void SpectrumAnalyzer::resized()
{
    layoutPlots();
}

BaseAnalyzer::PropertyRepresentations SpectrumAnalyzer::getPropertyRepresentations()
{
    const auto label = [](const char* text) { return translate(text).toStdString(); };
    PropertyRepresentations rows;
    // Each choice carries its enum value, so the order of the rows is free: the sum is listed
    // first although its value is 1.
    rows.push_back(std::make_shared<kelm::MultipleChoiceRepresentation<SpectrumChannelMode>>(
        channelModeId, label("Channel mode"),
        std::vector<std::pair<std::string, SpectrumChannelMode>>{
            {label("Sum channels"), SpectrumChannelMode::SumChannels},
            {label("Stereo"), SpectrumChannelMode::Stereo}}));
    rows.push_back(
        std::make_shared<kelm::TextEditorRepresentation>(minimumFrequencyId, label("Minimum frequency (Hz)")));
    rows.push_back(
        std::make_shared<kelm::TextEditorRepresentation>(minimumAmplitudeId, label("Minimum amplitude (dB)")));
    rows.push_back(
        std::make_shared<kelm::TextEditorRepresentation>(maximumAmplitudeId, label("Maximum amplitude (dB)")));
    rows.push_back(std::make_shared<kelm::TextEditorRepresentation>(dropRateId, label("Drop rate (dB/s)")));
    return rows;
}
