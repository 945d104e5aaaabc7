/*
 * Correlates blocks of audio with a bank of windowed cosine and sine pairs, one pair per frequency
 * row, and stores the power in dB as a grid. prepare checks the settings, builds the bank and
 * allocates the grid; each accepted block then fills one column in analyzeBlock, so columns follow
 * the order in which blocks arrive. getResult adds the axis ranges and a text formatter to that
 * same grid and hands out the shared object, not a copy.
 */
#include "editing/WaveletAnalysisTask.h"

#include "core/Range.h"
#include "core/TranslationHook.h"
#include "core/graphics/Palette.h"
#include "editing/SpectralAnalysisTasks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace kelm::editing
{
namespace
{
enum WaveletSetting
{
    waveletColumns = 0,
    waveletRows = 1,
    waveletCycles = 2,
    waveletLowFrequency = 3,
    waveletHighFrequency = 4,
    waveletLevelAtZero = 5,
    waveletLevelAtOne = 6,
    waveletPalette = 7,
};

/** |z|^2 floor: the square of the spectral tasks' magnitude floor. */
constexpr double powerFloor = 1.0e-40;
} // namespace

WaveletAnalysisTask::WaveletAnalysisTask(std::shared_ptr<audio::AudioClip> clip, const Selection& analysed,
                                         BaseTask::Listener* listener)
    : BaseAnalysisTask(translateText("Calculating wavelet"), std::move(clip), analysed, listener)
{
}

WaveletAnalysisTask::~WaveletAnalysisTask() = default;

void WaveletAnalysisTask::prepare(const audio::AudioFormat& format)
{
    using analysis_settings::check;
    using analysis_settings::require;
    columns = require<int>(*this, waveletColumns);
    const int rows = require<int>(*this, waveletRows);
    const double cycles = require<float>(*this, waveletCycles);
    lowestFrequency = require<float>(*this, waveletLowFrequency);
    highestFrequency = require<float>(*this, waveletHighFrequency);
    lowLevel = require<float>(*this, waveletLevelAtZero);
    highLevel = require<float>(*this, waveletLevelAtOne);
    const double fs = format.sampleRate;
    // These limits protect the arithmetic that follows: unequal levels keep the divisor in
    // analyzeBlock from being zero, and positive frequencies keep the divisions and the power
    // below defined.
    check(columns >= 2 && rows >= 1 && cycles > 0.0 && lowestFrequency > 0.0 && lowestFrequency < highestFrequency &&
          lowLevel != highLevel && fs > 0.0);
    const double longest = std::round(cycles * fs / lowestFrequency);
    // Checked while still a double, since converting a value beyond INT_MAX to int is undefined.
    // 10 cycles of 100 Hz at 48000 Hz give 4800 samples.
    check(longest >= 1.0 && longest <= INT_MAX);

    channels = format.getNumChannels();
    count = 0;
    pointCount = columns;
    blockSize = static_cast<int>(longest);
    result = std::make_shared<AnalysisResult>(channels, columns, rows);

    // The ratio is below 1, so wavelets get shorter as the frequency rises. For 100 to 1600 Hz in
    // 4 rows it is 0.5: rows at 100, 200, 400 and 800 Hz with, for a block of 4800, lengths of
    // 4800, 2400, 1200 and 600.
    const double ratio = std::pow(lowestFrequency / highestFrequency, 1.0 / rows);
    rowFrequencies.assign(static_cast<std::size_t>(rows), 0.0);
    realParts.assign(static_cast<std::size_t>(rows), audio::Signal32());
    imaginaryParts.assign(static_cast<std::size_t>(rows), audio::Signal32());
    for (int i = 0; i < rows; ++i)
    {
        const double o = std::pow(ratio, i);
        const int n = static_cast<int>(std::round(blockSize * o));
        const double f = lowestFrequency / o;
        const double w = 2.0 * std::numbers::pi * f / fs;
        rowFrequencies[static_cast<std::size_t>(i)] = f;
        audio::Signal32 re(1, n);
        audio::Signal32 im(1, n);
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
        {
            // The integer division puts the window's peak on a sample: 4 samples run from -2 to 1,
            // 5 samples from -2 to 2.
            const double a = k - n / 2;
            // Near the ends a is about n / 2 and the factor has fallen to about exp(-9), or
            // 0.0001, so cutting the wavelet off there leaves hardly a step.
            const double g = std::exp(-std::pow(6.0 * a / n, 2.0));
            re.getWritePointer(0)[k] = static_cast<float>(std::cos(a * w) * g);
            im.getWritePointer(0)[k] = static_cast<float>(std::sin(a * w) * g);
            sum += g;
        }
        // A length below half a sample rounds to 0; sum is then 0 too and must not be divided by.
        if (n > 0)
        {
            // Dividing by the window's sum makes rows of different lengths comparable: a sine of
            // amplitude 1 at the row's frequency gives a magnitude near 0.25, about -12 dB, once
            // the window spans enough cycles.
            re.multiplyByConstantInPlace(static_cast<float>(0.5 / sum));
            im.multiplyByConstantInPlace(static_cast<float>(0.5 / sum));
        }
        realParts[static_cast<std::size_t>(i)] = std::move(re);
        imaginaryParts[static_cast<std::size_t>(i)] = std::move(im);
    }
}

void WaveletAnalysisTask::analyzeBlock(const audio::Signal32& block)
{
    // A block of another length is skipped without using up a column, because the offsets below
    // count on blockSize frames; the count test keeps writes inside the grid.
    if (count >= columns || block.getNumFrames() != blockSize)
        return;
    const int rows = result->getDimension(2);
    const double span = static_cast<double>(highLevel) - lowLevel;
    for (int c = 0; c < std::min(channels, block.getNumChannels()); ++c)
        for (int i = 0; i < rows; ++i)
        {
            const audio::Signal32& re = realParts[static_cast<std::size_t>(i)];
            const audio::Signal32& im = imaginaryParts[static_cast<std::size_t>(i)];
            const int n = re.getNumFrames();
            // Lays each wavelet's middle on the block's middle so that the rows line up in time:
            // for 4800 and 1200 the offset is 1800, and 1800 + 600 = 2400. n never exceeds
            // blockSize, so the offset is not negative.
            const float* x = block.getReadPointer(c) + (blockSize - n) / 2;
            double real = 0.0;
            double imaginary = 0.0;
            for (int k = 0; k < n; ++k)
            {
                real += static_cast<double>(x[k]) * re.getReadPointer(0)[k];
                imaginary += static_cast<double>(x[k]) * im.getReadPointer(0)[k];
            }
            const double level = 10.0 * std::log10(std::max(real * real + imaginary * imaginary, powerFloor));
            // With levels of -100 and 0, -60 dB is stored as 0.4.
            result->at(c, count, i) = static_cast<float>((level - lowLevel) / span);
        }
    ++count;
}

// Nothing is left to do, as each accepted block has already written its finished column.
void WaveletAnalysisTask::finish() {}

std::shared_ptr<AnalysisResult> WaveletAnalysisTask::getResult()
{
    if (result == nullptr)
        return nullptr;
    const auto [start, end] = getSelection().getTimeRange();
    const auto mapping = makeLogarithmicValueMapping();
    result->setString(0, translateText("Frequency (Hz)"), false);
    result->setValue(1, types::Range<double>(lowestFrequency, highestFrequency), false);
    result->setValue(2, std::shared_ptr<BaseValueMapping>(mapping), false);
    result->setBool(3, false, false);
    result->setBool(7, true, false);
    result->setValue(8, types::Range<long long>(start, end), false);
    // The grid holds the formatter, so a shared pointer to the grid inside it would form a cycle
    // and keep the grid alive for good. The other captures are copies, so the formatter does not
    // need the task.
    std::weak_ptr<AnalysisResult> grid = result;
    result->setFormatter(
        [grid, mapping, lowF = lowestFrequency, highF = highestFrequency, lowL = lowLevel, highL = highLevel,
         first = static_cast<std::int64_t>(start), last = static_cast<std::int64_t>(end)](int channel, float x, float y)
        {
            const double m0 = mapping->map(lowF);
            // Interpolates between the mapped ends, not in Hz: on a logarithmic scale from 100 to
            // 1600 Hz, y = 0.5 reads 400 Hz.
            const double frequency = mapping->unmap(m0 + y * (mapping->map(highF) - m0));
            const auto sample = first + static_cast<std::int64_t>(static_cast<double>(last - first) * x);
            float value = 0.0f;
            if (const auto held = grid.lock(); held != nullptr && held->getDimension(0) > 0)
                value = held->at(std::clamp(channel, 0, held->getDimension(0) - 1), cellAt(x, held->getDimension(1)),
                                 cellAt(y, held->getDimension(2)));
            // Undoes the scaling of analyzeBlock: 0.4 with levels of -100 and 0 reads -60 dB. If
            // the grid is gone, value is still 0 and the low level is shown.
            return "#" + std::to_string(sample) + "#, " + analysis_settings::formatOneDecimal(frequency) + " Hz, " +
                   analysis_settings::formatOneDecimal(lowL + value * (highL - lowL)) + " dB";
        });
    return result;
}

std::vector<graphics::Colour> WaveletAnalysisTask::getColourTable()
{
    // The palette is read at each call, not in prepare, so a changed setting needs no new
    // analysis.
    return makeAnalysisColourTable(getEnum<graphics::StockPalette>(waveletPalette, graphics::StockPalette::standard));
}

double WaveletAnalysisTask::getRowFrequency(int row) const
{
    // Before prepare the list is empty, so any row counts as out of range.
    return row >= 0 && row < static_cast<int>(rowFrequencies.size()) ? rowFrequencies[static_cast<std::size_t>(row)]
                                                                     : 0.0;
}

int WaveletAnalysisTask::getWaveletLength(int row) const
{
    return row >= 0 && row < static_cast<int>(realParts.size())
               ? realParts[static_cast<std::size_t>(row)].getNumFrames()
               : 0;
}
} // namespace kelm::editing
