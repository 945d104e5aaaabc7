/*
 * Turns blocks of audio into three kinds of frequency result: a mean spectrum, a count of levels
 * per frequency, and a grid of levels over time. In each task, prepare reads and checks the
 * numbered settings, sizes the buffers and sets up the task's own chain; analyzeBlock sends a
 * block through mapMagnitudes and folds the display points into the task's state; getResult labels
 * that state and attaches a readout. Prepare therefore has to run before the blocks, and the
 * blocks before getResult. Magnitudes stay linear until levelOf, which the two grids call per
 * block and the mean spectrum calls once at the end.
 */
#include "editing/SpectralAnalysisTasks.h"

#include "core/Range.h"
#include "core/TranslationHook.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/SignalOperations.h"
#include "editing/visualizers/FrequencyScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kelm::editing
{
namespace
{
// These numbers are the ids under which prepare looks up the settings, so they must agree with the
// code that fills them in. Renumbering one would read a different setting.
enum SpectrumSetting
{
    spectrumFftLength = 0,
    spectrumPoints = 1,
    spectrumAttenuation = 2,
    spectrumScale = 3,
    spectrumLowFrequency = 4,
    spectrumHighFrequency = 5,
    spectrumLowLevel = 6,
    spectrumHighLevel = 7,
};

// The order differs from the spectrum's: here id 0 is the point count and the FFT length is id 2,
// so settings filled in for one task do not fit another.
enum HistogramSetting
{
    histogramPoints = 0,
    histogramClasses = 1,
    histogramFftLength = 2,
    histogramAttenuation = 3,
    histogramResultScale = 4,
    histogramScale = 5,
    histogramLowFrequency = 6,
    histogramHighFrequency = 7,
    histogramLowLevel = 8,
    histogramHighLevel = 9,
    histogramPalette = 10,
};

enum SpectrogramSetting
{
    spectrogramFftLength = 0,
    spectrogramPoints = 1,
    spectrogramColumns = 2,
    spectrogramAttenuation = 3,
    spectrogramScale = 4,
    spectrogramLowFrequency = 5,
    spectrogramHighFrequency = 6,
    spectrogramLevelAtZero = 7,
    spectrogramLevelAtOne = 8,
    spectrogramPalette = 9,
};

// Ids on the AnalysisResult, not on the task: a separate numbering that overlaps the setting ids
// above.
enum ResultProperty
{
    verticalLabel = 0,
    verticalRange = 1,
    verticalMapping = 2,
    verticalIsTime = 3,
    horizontalLabel = 4,
    horizontalRange = 5,
    horizontalMapping = 6,
    horizontalIsTime = 7,
    timeRange = 8,
};

// n & (n - 1) clears the lowest set bit, which leaves 0 for a power of two: 1024 & 1023 is 0,
// while 1000 & 999 is 992. Zero would pass that test too, so the lower limit has to exclude it.
bool isValidFftLength(int n)
{
    return n >= 16 && n <= 65536 && (n & (n - 1)) == 0;
}

// Decibels relative to magnitude 1: 1 gives 0 dB, 0.5 about -6 dB, and 0 is raised to the floor
// and gives -400 dB instead of minus infinity.
float levelOf(float magnitude)
{
    return 20.0f * std::log10(std::max(magnitude, SpectralLevelChain::magnitudeFloor));
}
} // namespace

namespace analysis_settings
{
// The tasks call this in prepare before they size a buffer or divide by a setting, so the code
// after it may rely on the condition.
void check(bool valid)
{
    if (!valid)
        throw std::invalid_argument(translateText("Invalid analysis settings."));
}

std::shared_ptr<const BaseValueMapping> makeFrequencyMapping(int scale, double lowHz)
{
    auto mapping = makeValueMapping(scale);
    check(mapping != nullptr);
    // A logarithm has no finite value at 0 Hz. Testing the low end is enough because the callers
    // have already checked that the high end lies above it.
    check(scale != static_cast<int>(FrequencyScale::logarithmic) || lowHz > 0.0);
    return mapping;
}

std::string formatOneDecimal(double value)
{
    // snprintf follows the C locale's "." unless the program changed it; the text must not depend on that.
    char text[64];
    // "%.1f" writes no thousands separators, so a comma in the text can only be the decimal point:
    // "1234,5" becomes "1234.5".
    std::snprintf(text, sizeof(text), "%.1f", value);
    std::string result(text);
    std::replace(result.begin(), result.end(), ',', '.');
    return result;
}
} // namespace analysis_settings

// The axis members are assigned first because the bin setup below reads them through frequencyAt.
// Everything mapMagnitudes writes to is sized here, so that a block needs no new buffers.
void SpectralLevelChain::prepare(int channels, int length, float attenuationDb,
                                 std::shared_ptr<const BaseValueMapping> axis, double lowHz, double highHz,
                                 int pointCount, double sampleRate)
{
    fftLength = length;
    mapping = std::move(axis);
    low = lowHz;
    high = highHz;
    // The plan depends on nothing but the length, so it is kept when the chain is prepared again
    // with the same one.
    if (!fft.hasPlan() || fft.getSize() != length)
        fft.setSize(length);
    // The window maker takes the side-lobe attenuation as an amplitude ratio: 60 dB becomes 1000.
    window = audio::makeChebyshevWindow(channels, length, std::pow(10.0, attenuationDb / 20.0));
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += window.getReadPointer(0)[i];
    // A real sine splits its amplitude evenly between a positive and a negative frequency, so a
    // window sum of 2 brings the half that is seen back to full size: 0.5 x 2 = 1. The factor
    // comes from channel 0 and scales the whole window, which relies on the channels having the
    // same window. A zero sum is left alone to avoid the division.
    if (sum != 0.0)
        window.multiplyByConstantInPlace(static_cast<float>(2.0 / sum));
    // A real FFT yields the bins from 0 Hz up to and including Nyquist: 513 for a length of 1024.
    const int binCount = length / 2 + 1;
    const double nyquist = sampleRate / 2.0;
    // The bin mapping wants positions as a fraction of Nyquist: at 48,000 Hz, a display point at
    // 12,000 Hz maps to 0.5.
    bins.setup(binCount, pointCount, [this, nyquist](double p) { return frequencyAt(p) / nyquist; });
    windowed = audio::Signal32(channels, length);
    spectrum = audio::ComplexSignal32(channels, binCount);
    magnitudes = audio::Signal32(channels, binCount);
    points = audio::Signal32(channels, pointCount);
}

// Interpolates between the mapped ends, not between the frequencies, so equal steps in position
// are equal steps on the chosen scale. On a logarithmic axis from 20 to 20,000 Hz, position 0.5 is
// about 632 Hz, not 10,010. The readouts below repeat this formula and must change together with
// it.
double SpectralLevelChain::frequencyAt(double position) const
{
    const double m0 = mapping->map(low);
    return mapping->unmap(m0 + position * (mapping->map(high) - m0));
}

// The block must hold at least fftLength frames, because that many are read whatever its size; the
// tasks turn away other lengths before calling. Taking the smaller channel count keeps both the
// block and the buffers within bounds.
const audio::Signal32& SpectralLevelChain::mapMagnitudes(const audio::Signal32& block)
{
    const int channels = std::min(block.getNumChannels(), windowed.getNumChannels());
    const int binCount = fftLength / 2 + 1;
    for (int c = 0; c < channels; ++c)
    {
        // The windowed samples go to a buffer of the chain, so the caller's block stays unchanged.
        audio::multiplyRows(block.getReadPointer(c), window.getReadPointer(c), windowed.getWritePointer(c), fftLength);
        fft.forward(windowed.getReadPointer(c), spectrum.getWritePointer(c));
        float* row = magnitudes.getWritePointer(c);
        audio::getMagnitudes(spectrum.getReadPointer(c), row, binCount);
        for (int k = 0; k < binCount; ++k)
            row[k] = std::max(row[k], magnitudeFloor);
    }
    // Runs once after the loop because it maps the rows of the channels together, and works on
    // linear magnitudes; decibels are taken from the mapped points.
    bins.map(magnitudes, points);
    return points;
}

std::vector<graphics::Colour> makeAnalysisColourTable(graphics::StockPalette palette)
{
    const auto packed = graphics::makePaletteTable(palette);
    std::vector<graphics::Colour> colours;
    colours.reserve(packed.size());
    for (const std::uint32_t argb : packed)
    {
        // Moves the wanted byte to the bottom, masks off those above it and scales 0 ... 255 to 0
        // ... 1, so 0x80 becomes about 0.502. The calls below go from the top byte to the lowest.
        const auto channel = [argb](int shift) { return static_cast<float>((argb >> shift) & 0xffu) / 255.0f; };
        colours.push_back({channel(24), channel(16), channel(8), channel(0)});
    }
    return colours;
}

// ---------------------------------------------------------------------------------------------------------------

SpectrumAnalysisTask::SpectrumAnalysisTask(std::shared_ptr<audio::AudioClip> clip, const Selection& analysed,
                                           BaseTask::Listener* listener)
    : BaseAnalysisTask(translateText("Calculating spectrum"), std::move(clip), analysed, listener)
{
}

SpectrumAnalysisTask::~SpectrumAnalysisTask() = default;

// Reads and checks the settings before changing the block layout or allocating, so bad settings
// throw before the chain is touched.
void SpectrumAnalysisTask::prepare(const audio::AudioFormat& format)
{
    using analysis_settings::check;
    using analysis_settings::require;
    const int n = require<int>(*this, spectrumFftLength);
    const int pointTotal = require<int>(*this, spectrumPoints);
    const float attenuation = require<float>(*this, spectrumAttenuation);
    const auto scale = getEnum<FrequencyScale>(spectrumScale, FrequencyScale::mel);
    lowestFrequency = require<float>(*this, spectrumLowFrequency);
    highestFrequency = require<float>(*this, spectrumHighFrequency);
    lowestLevel = require<float>(*this, spectrumLowLevel);
    highestLevel = require<float>(*this, spectrumHighLevel);
    // The levels need only differ, since getResult divides by their difference. A reversed pair
    // turns the scale round: from 0 to -100 dB, a level of -25 dB lands at 0.25.
    check(isValidFftLength(n) && pointTotal >= 1 && lowestLevel != highestLevel && lowestFrequency < highestFrequency);
    mapping = analysis_settings::makeFrequencyMapping(static_cast<int>(scale), lowestFrequency);

    // Successive blocks overlap by half: for N = 4096 a new one starts 2048 frames later.
    blockSize = n;
    hopSize = n / 2;
    centred = true;
    count = 0;
    const int channels = format.getNumChannels();
    accumulator = audio::Signal32(channels, pointTotal);
    accumulator.fill(0.0f);
    chain.prepare(channels, n, attenuation, mapping, lowestFrequency, highestFrequency, pointTotal, format.sampleRate);
}

// Adds up linear magnitudes, so the result is the level of the mean and not the mean of the
// levels. Blocks reading 1 and 0.01 average to 0.505, about -5.9 dB, where averaging their
// decibels would give -20 dB.
void SpectrumAnalysisTask::analyzeBlock(const audio::Signal32& block)
{
    // Returns before the count goes up, so a block of another length affects neither the sum nor
    // the divisor.
    if (block.getNumFrames() != chain.getFftLength())
        return;
    const audio::Signal32& points = chain.mapMagnitudes(block);
    const int pointTotal = accumulator.getNumFrames();
    for (int c = 0; c < accumulator.getNumChannels(); ++c)
    {
        const float* in = points.getReadPointer(c);
        float* sum = accumulator.getWritePointer(c);
        for (int j = 0; j < pointTotal; ++j)
            sum[j] += in[j];
    }
    ++count;
}

// Nothing to close: the sums and the count are complete after the last block, and getResult does
// the division.
void SpectrumAnalysisTask::finish() {}

// Reads the sums without changing them, so a repeated call gives an equal, separate result.
std::shared_ptr<AnalysisResult> SpectrumAnalysisTask::getResult()
{
    const int channels = accumulator.getNumChannels();
    const int pointTotal = accumulator.getNumFrames();
    // Keeps the levels before clamping. The readout shares ownership of them, so it can still show
    // a level beyond the limits after the task is gone.
    auto levels = std::make_shared<audio::Signal32>(channels, pointTotal);
    audio::Signal32 normalised(channels, pointTotal);
    const float span = highestLevel - lowestLevel;
    for (int c = 0; c < channels; ++c)
    {
        const float* sum = accumulator.getReadPointer(c);
        float* level = levels->getWritePointer(c);
        float* shown = normalised.getWritePointer(c);
        for (int j = 0; j < pointTotal; ++j)
        {
            // With no analysed block there is no mean: every point sits at the bottom.
            level[j] = count > 0 ? levelOf(sum[j] / static_cast<float>(count)) : lowestLevel;
            // With limits of -100 and 0 dB, -25 dB is shown at 0.75 and +6 dB is held at 1.
            shown[j] = count > 0 ? std::clamp((level[j] - lowestLevel) / span, 0.0f, 1.0f) : 0.0f;
        }
    }

    auto result = std::make_shared<AnalysisResult>(std::move(normalised));
    result->setString(verticalLabel, translateText("Spectral level (dB)"), false);
    result->setValue(verticalRange, types::Range<double>(lowestLevel, highestLevel), false);
    result->setString(horizontalLabel, translateText("Frequency (Hz)"), false);
    result->setValue(horizontalRange, types::Range<double>(lowestFrequency, highestFrequency), false);
    // Stored as a pointer to non-const, which is the type a reader has to ask for. The object is
    // still the one the chain uses, so it must not be modified.
    result->setValue(horizontalMapping, std::const_pointer_cast<BaseValueMapping>(mapping), false);
    result->setFormatter(
        [levels, axis = mapping, low = lowestFrequency, high = highestFrequency](int channel, float x, float)
        {
            // The frequency follows the exact position, while the level comes from the cell that
            // position falls in. With 1000 points, x = 0.5 reads cell 500, and x = 1 is held at
            // cell 999.
            const double m0 = axis->map(low);
            const double frequency = axis->unmap(m0 + x * (axis->map(high) - m0));
            const int c = std::clamp(channel, 0, std::max(levels->getNumChannels() - 1, 0));
            const float level =
                levels->getNumFrames() > 0 ? levels->getReadPointer(c)[cellAt(x, levels->getNumFrames())] : 0.0f;
            return analysis_settings::formatOneDecimal(frequency) + " Hz, " +
                   analysis_settings::formatOneDecimal(level) + " dB";
        });
    return result;
}

// ---------------------------------------------------------------------------------------------------------------

SpectralHistogramAnalysisTask::SpectralHistogramAnalysisTask(std::shared_ptr<audio::AudioClip> clip,
                                                             const Selection& analysed, BaseTask::Listener* listener)
    : BaseAnalysisTask(translateText("Calculating spectral histogram"), std::move(clip), analysed, listener)
{
}

SpectralHistogramAnalysisTask::~SpectralHistogramAnalysisTask() = default;

void SpectralHistogramAnalysisTask::prepare(const audio::AudioFormat& format)
{
    using analysis_settings::check;
    using analysis_settings::require;
    const int pointTotal = require<int>(*this, histogramPoints);
    classes = require<int>(*this, histogramClasses);
    const int n = require<int>(*this, histogramFftLength);
    const float attenuation = require<float>(*this, histogramAttenuation);
    // The value is dropped on purpose: reading it here makes a missing or mistyped scale fail
    // before the analysis, although getResult is what uses it.
    require<float>(*this, histogramResultScale);
    // Uses require where the other two tasks fall back to mel, so a histogram without a scale
    // setting fails.
    const auto scale = require<FrequencyScale>(*this, histogramScale);
    lowestFrequency = require<float>(*this, histogramLowFrequency);
    highestFrequency = require<float>(*this, histogramHighFrequency);
    lowestLevel = require<float>(*this, histogramLowLevel);
    highestLevel = require<float>(*this, histogramHighLevel);
    check(isValidFftLength(n) && pointTotal >= 1 && classes >= 1 && lowestLevel != highestLevel &&
          lowestFrequency < highestFrequency);
    mapping = analysis_settings::makeFrequencyMapping(static_cast<int>(scale), lowestFrequency);

    blockSize = n;
    // Blocks overlap by three quarters: for N = 4096 a new one starts every 1024 frames.
    hopSize = n / 4;
    centred = false;
    const int channels = format.getNumChannels();
    // Laid out as channel, frequency point, level class. The scaled flag is reset along with the
    // new grid, as it records whether this grid still holds raw counts.
    result = std::make_shared<AnalysisResult>(channels, pointTotal, classes);
    count = 0;
    scaled = false;
    chain.prepare(channels, n, attenuation, mapping, lowestFrequency, highestFrequency, pointTotal, format.sampleRate);
}

void SpectralHistogramAnalysisTask::analyzeBlock(const audio::Signal32& block)
{
    // The window has N samples: the range's shorter tail blocks cannot be windowed and are not counted.
    if (block.getNumFrames() != chain.getFftLength())
        return;
    const audio::Signal32& points = chain.mapMagnitudes(block);
    const int pointTotal = result->getDimension(1);
    const double span = static_cast<double>(highestLevel) - lowestLevel;
    for (int c = 0; c < result->getDimension(0); ++c)
    {
        const float* magnitude = points.getReadPointer(c);
        for (int j = 0; j < pointTotal; ++j)
        {
            // Truncation toward zero: a level less than one class below the bottom still counts in class 0.
            const double position = (levelOf(magnitude[j]) - lowestLevel) / span * classes;
            // With 50 classes from -100 to 0 dB, -50 dB gives position 25 and lands in class 25,
            // while 0 dB gives 50 and is not counted. Silence at -400 dB gives -150 and is dropped
            // as well. The test must precede the cast, which would otherwise produce an index
            // outside the grid.
            if (position > -1.0 && position < classes)
                result->at(c, j, static_cast<int>(position)) += 1.0f;
        }
    }
    // Counts blocks and not hits, so where levels fell outside the limits the classes of a point
    // add up to less than the full share.
    ++count;
}

// The counts stay raw here; the first getResult turns them into shares.
void SpectralHistogramAnalysisTask::finish() {}

std::shared_ptr<AnalysisResult> SpectralHistogramAnalysisTask::getResult()
{
    // There is no grid until prepare has got past its checks.
    if (result == nullptr)
        return nullptr;
    // The scaling is done in place on the shared grid, so a second pass would divide by the count
    // again. With a scale of 1 and 200 blocks, a class hit 50 times becomes 0.25 and reads as 25.0
    // %. With no blocks the factor is 0, which avoids dividing by zero.
    if (!scaled)
    {
        scaled = true;
        const float factor = count > 0 ? getFloat(histogramResultScale) / static_cast<float>(count) : 0.0f;
        for (float& value : result->getValues())
            value *= factor;
    }
    result->setString(verticalLabel, translateText("Spectral level (dB)"), false);
    result->setValue(verticalRange, types::Range<double>(lowestLevel, highestLevel), false);
    result->setString(horizontalLabel, translateText("Frequency (Hz)"), false);
    result->setValue(horizontalRange, types::Range<double>(lowestFrequency, highestFrequency), false);
    result->setValue(horizontalMapping, std::const_pointer_cast<BaseValueMapping>(mapping), false);
    // The formatter holds the grid weakly: the result owns the formatter.
    std::weak_ptr<AnalysisResult> grid = result;
    result->setFormatter(
        [grid, axis = mapping, lowF = lowestFrequency, highF = highestFrequency, lowL = lowestLevel,
         highL = highestLevel](int channel, float x, float y)
        {
            const double m0 = axis->map(lowF);
            const double frequency = axis->unmap(m0 + x * (axis->map(highF) - m0));
            const double level = lowL + y * (static_cast<double>(highL) - lowL);
            float value = 0.0f;
            // Once the grid is gone the lock yields null and the share reads 0.0 %. While it is
            // held, the channel and both positions are clamped to cells that exist.
            if (const auto held = grid.lock(); held != nullptr && held->getDimension(0) > 0)
                value = held->at(std::clamp(channel, 0, held->getDimension(0) - 1), cellAt(x, held->getDimension(1)),
                                 cellAt(y, held->getDimension(2)));
            return analysis_settings::formatOneDecimal(frequency) + " Hz, " +
                   analysis_settings::formatOneDecimal(level) + " dB, " +
                   analysis_settings::formatOneDecimal(value * 100.0) + " %";
        });
    return result;
}

std::vector<graphics::Colour> SpectralHistogramAnalysisTask::getColourTable()
{
    return makeAnalysisColourTable(getEnum<graphics::StockPalette>(histogramPalette, graphics::StockPalette::standard));
}

// ---------------------------------------------------------------------------------------------------------------

SpectrogramAnalysisTask::SpectrogramAnalysisTask(std::shared_ptr<audio::AudioClip> clip, const Selection& analysed,
                                                 BaseTask::Listener* listener)
    : BaseAnalysisTask(translateText("Calculating spectrogram"), std::move(clip), analysed, listener)
{
}

SpectrogramAnalysisTask::~SpectrogramAnalysisTask() = default;

void SpectrogramAnalysisTask::prepare(const audio::AudioFormat& format)
{
    using analysis_settings::check;
    using analysis_settings::require;
    const int n = require<int>(*this, spectrogramFftLength);
    const int pointTotal = require<int>(*this, spectrogramPoints);
    columns = require<int>(*this, spectrogramColumns);
    const float attenuation = require<float>(*this, spectrogramAttenuation);
    const auto scale = getEnum<FrequencyScale>(spectrogramScale, FrequencyScale::mel);
    lowestFrequency = require<float>(*this, spectrogramLowFrequency);
    highestFrequency = require<float>(*this, spectrogramHighFrequency);
    lowLevel = require<float>(*this, spectrogramLevelAtZero);
    highLevel = require<float>(*this, spectrogramLevelAtOne);
    check(isValidFftLength(n) && pointTotal >= 1 && columns >= 2 && lowLevel != highLevel &&
          lowestFrequency < highestFrequency);
    mapping = analysis_settings::makeFrequencyMapping(static_cast<int>(scale), lowestFrequency);

    blockSize = n;
    // The inherited pointCount is the number of block positions in time, not the number of display
    // points, which is pointTotal. No hop is set here, because the blocks are spread evenly over
    // the range.
    pointCount = columns;
    const int channels = format.getNumChannels();
    // Time comes before frequency in this grid, so x selects the second index and y the third; in
    // the histogram, frequency is the second.
    result = std::make_shared<AnalysisResult>(channels, columns, pointTotal);
    count = 0;
    chain.prepare(channels, n, attenuation, mapping, lowestFrequency, highestFrequency, pointTotal, format.sampleRate);
}

void SpectrogramAnalysisTask::analyzeBlock(const audio::Signal32& block)
{
    // The count is also the column to write next, so blocks have to arrive in time order, and the
    // first test keeps the index inside the grid.
    if (count >= columns || block.getNumFrames() != chain.getFftLength())
        return;
    const audio::Signal32& points = chain.mapMagnitudes(block);
    const int pointTotal = result->getDimension(2);
    const float span = highLevel - lowLevel;
    for (int c = 0; c < result->getDimension(0); ++c)
    {
        const float* magnitude = points.getReadPointer(c);
        for (int j = 0; j < pointTotal; ++j)
            result->at(c, count, j) = (levelOf(magnitude[j]) - lowLevel) / span;
    }
    ++count;
}

// The columns are normalised as they are written, so no closing step is needed.
void SpectrogramAnalysisTask::finish() {}

std::shared_ptr<AnalysisResult> SpectrogramAnalysisTask::getResult()
{
    if (result == nullptr)
        return nullptr;
    const auto [start, end] = getSelection().getTimeRange();
    result->setString(verticalLabel, translateText("Frequency (Hz)"), false);
    result->setValue(verticalRange, types::Range<double>(lowestFrequency, highestFrequency), false);
    result->setValue(verticalMapping, std::const_pointer_cast<BaseValueMapping>(mapping), false);
    result->setBool(verticalIsTime, false, false);
    result->setBool(horizontalIsTime, true, false);
    result->setValue(timeRange, types::Range<long long>(start, end), false);
    std::weak_ptr<AnalysisResult> grid = result;
    // Captures copies of the limits and the range and a weak pointer to the grid. A strong pointer
    // would make the result own itself through its formatter and keep it from being freed.
    result->setFormatter(
        [grid, axis = mapping, lowF = lowestFrequency, highF = highestFrequency, lowL = lowLevel, highL = highLevel,
         start = static_cast<std::int64_t>(start), end = static_cast<std::int64_t>(end)](int channel, float x, float y)
        {
            const double m0 = axis->map(lowF);
            const double frequency = axis->unmap(m0 + y * (axis->map(highF) - m0));
            // The product is formed in double because a float cannot hold large sample numbers
            // exactly. For a range from 48,000 to 96,000, x = 0.5 gives sample 72,000.
            const auto sample = start + static_cast<std::int64_t>(static_cast<double>(end - start) * x);
            float value = 0.0f;
            if (const auto held = grid.lock(); held != nullptr && held->getDimension(0) > 0)
                value = held->at(std::clamp(channel, 0, held->getDimension(0) - 1), cellAt(x, held->getDimension(1)),
                                 cellAt(y, held->getDimension(2)));
            return "#" + std::to_string(sample) + "#, " + analysis_settings::formatOneDecimal(frequency) + " Hz, " +
                   analysis_settings::formatOneDecimal(lowL + value * (highL - lowL)) + " dB";
        });
    return result;
}

std::vector<graphics::Colour> SpectrogramAnalysisTask::getColourTable()
{
    return makeAnalysisColourTable(
        getEnum<graphics::StockPalette>(spectrogramPalette, graphics::StockPalette::standard));
}
} // namespace kelm::editing
