/*
 * Turns audio into a spectrogram bitmap, one FFT per pixel column, and traces regions of similar
 * level around a clicked point. Property changes are copied into plain fields under stateMutex,
 * and a render copies those fields once more at its start, then draws without holding that lock.
 * In a render the samples pass through window, FFT, decibel levels and frequency bands to palette
 * colours, while a pool thread reads the next column. The region search has its own reader, window
 * and FFT and takes just the source and the block size from the shared state.
 */
#include "editing/visualizers/SpectrogramVisualizer.h"

#include "dsp/filters/FirFilter.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/MapScale.h"
#include "dsp/maths/RealFft.h"
#include "dsp/maths/WindowFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace kelm::audio
{
namespace
{
// Smallest span in decibels that render divides by. With a maximum of -130 and a minimum of -120,
// the maximum is taken as -119.999, so the span is neither zero nor negative.
constexpr float minimumLevelSpan = 0.001f;

std::shared_ptr<const BaseValueMapping> makeMapping(FrequencyScale scale)
{
    if (auto mapping = makeValueMapping(static_cast<int>(scale)))
        return mapping;
    // Reached when the factory returns null for the number; the fallback lets the callers use the
    // mapping without a null test.
    return makeValueMapping(static_cast<int>(FrequencyScale::mel));
}

/** Reads count frames of every channel from position (passed to the reader as it is); what the reader does not
    deliver reads as silence. */
Signal32 readBlock(BaseAudioReader& reader, int channels, int count, std::int64_t position)
{
    Signal32 block(channels, count);
    reader.setPosition(position);
    // A negative result counts as nothing delivered and a result above count as count, so the fill
    // below stays inside the block.
    const int got = std::clamp(reader.read(block), 0, count);
    if (got < count)
        block.fill(0.0f, got, count);
    return block;
}

/** Waits for a read still in flight when a render ends early, so the next render's reads never overlap it. */
struct PendingRead
{
    std::future<Signal32> future;
    ~PendingRead()
    {
        // get() leaves the future invalid, so this waits just for a read nobody has collected.
        // wait() does not rethrow an exception the read stored, which a destructor could not let
        // out.
        if (future.valid())
            future.wait();
    }
};

/** Releases the bitmap's pixels however the render ends. */
struct PixelLock
{
    graphics::BitmapImage& image;
    std::uint8_t* pixels;
    explicit PixelLock(graphics::BitmapImage& bitmap) : image(bitmap), pixels(bitmap.lock()) {}
    ~PixelLock() { image.unlock(); }
    // A copy would unlock the same bitmap a second time.
    PixelLock(const PixelLock&) = delete;
    PixelLock& operator=(const PixelLock&) = delete;
};
} // namespace

// Brackets the target between two neighbouring powers of two and takes the nearer. At 44100 Hz the
// target is 3528, between 2048 (1480 away) and 4096 (568 away), so the result is 4096.
int defaultSimilarityBlockSize(double rateHz)
{
    const double target = rateHz / 12.5;
    int lower = 8;
    // The second condition stops lower at 2^29, so that twice its value still fits an int.
    while (static_cast<double>(lower) * 2.0 <= target && lower < (1 << 29))
        lower *= 2;
    const int upper = lower * 2;
    return target - lower <= upper - target ? lower : upper;
}

SpectrogramVisualizer::SpectrogramVisualizer()
{
    settingsName = "SPECTRAL-VIEW-SETTINGS";
    // What text from a settings file may set: the enumerations' values and the block sizes offered.
    setValueLimits(frequencyScaleProperty, {0.0, 2.0, {0.0, 1.0, 2.0}});
    setValueLimits(blockSizeProperty, {1024.0, 16384.0, {1024.0, 2048.0, 4096.0, 8192.0, 16384.0}});
    setValueLimits(paletteProperty, {0.0, 4.0, {0.0, 1.0, 2.0, 3.0, 4.0}});
    setEnum(frequencyScaleProperty, FrequencyScale::mel, false);
    setInt(blockSizeProperty, 2048, false);
    setEnum(paletteProperty, graphics::StockPalette::standard, false);
    setFloat(maximumLevelProperty, -20.0f, false);
    setFloat(minimumLevelProperty, -120.0f, false);
    setFloat(windowAttenuationProperty, 120.0f, true);
    settingKeys = {{"FREQUENCY-SCALE", frequencyScaleProperty},
                   {"BLOCKSIZE", blockSizeProperty},
                   {"PALETTE", paletteProperty},
                   {"MAXIMUMLEVE", maximumLevelProperty},
                   {"MINIMUMLEVEL", minimumLevelProperty},
                   {"WINDOWATTENUATION", windowAttenuationProperty}};
    // With a single thread, the seek and the read of one task cannot interleave with those of
    // another on the same reader.
    readerPool = std::make_unique<ThreadPool>(1);
    std::lock_guard guard(stateMutex);
    // frequencyMapping is assigned in propertyChanged alone, which must therefore have run by now.
    // With no earlier mapping to convert from, it began the range at 100 Hz; this sets the range
    // to start at 0 Hz.
    verticalRange = {static_cast<float>(frequencyMapping->map(0.0)),
                     static_cast<float>(frequencyMapping->map(20000.0))};
}

SpectrogramVisualizer::~SpectrogramVisualizer()
{
    readerPool.reset();
}

void SpectrogramVisualizer::propertyChanged(int, const Variant&)
{
    // The property map is written on this (the message) thread only; renders read the copies made here.
    const auto newScale = getEnum<FrequencyScale>(frequencyScaleProperty, FrequencyScale::mel);
    // Made before the lock is taken, so a render waiting for its snapshot is not held up by it.
    const auto newMapping = makeMapping(newScale);
    {
        std::lock_guard guard(stateMutex);
        // Band used by the first call, when there is no old mapping to read the visible edges
        // from.
        double lower = 100.0;
        double upper = 20000.0;
        if (frequencyMapping != nullptr)
        {
            // The range holds mapped units, which mean other frequencies under another mapping.
            // The edges must go back to hertz through the old mapping before it is replaced below.
            lower = frequencyMapping->unmap(verticalRange.first);
            upper = frequencyMapping->unmap(verticalRange.second);
        }
        // Zero has no logarithm, so a band starting at 0 Hz on another scale starts at 10 Hz here.
        // The negated comparison catches NaN as well.
        if (newScale == FrequencyScale::logarithmic && !(lower > 10.0))
            lower = 10.0;
        frequencyMapping = newMapping;
        scale = newScale;
        verticalRange = {static_cast<float>(newMapping->map(lower)), static_cast<float>(newMapping->map(upper))};
        blockSize = getInt(blockSizeProperty, 2048);
        palette = getEnum<graphics::StockPalette>(paletteProperty, graphics::StockPalette::standard);
        maximumLevel = getFloat(maximumLevelProperty, -20.0f);
        minimumLevel = getFloat(minimumLevelProperty, -120.0f);
        attenuation = getFloat(windowAttenuationProperty, 120.0f);
    }
    // stateMutex has been released by now: the two mutexes are never held together here, so they
    // need no locking order.
    std::lock_guard windowGuard(windowMutex);
    windowCache = Signal32();
}

// Reads scale and frequencyMapping as a pair, which is why the lock must already be held. For a
// 48000 Hz source on the linear scale the edges are the mapped values of 0 and 24000 Hz.
BaseAudioVisualizer::VerticalRange
SpectrogramVisualizer::defaultRangeLocked(const editing::BaseMediaSource* forSource) const
{
    const double lower = scale == FrequencyScale::logarithmic ? 100.0 : 0.0;
    const double upper = forSource != nullptr ? forSource->getFormat().sampleRate / 2.0 : 20000.0;
    return {static_cast<float>(frequencyMapping->map(lower)), static_cast<float>(frequencyMapping->map(upper))};
}

void SpectrogramVisualizer::setSource(std::shared_ptr<editing::BaseMediaSource> newSource)
{
    std::lock_guard guard(stateMutex);
    // The new source is passed as an argument because the member still holds the old one until the
    // move below.
    if (newSource != source)
        verticalRange = defaultRangeLocked(newSource.get());
    source = std::move(newSource);
}

BaseAudioVisualizer::VerticalRange SpectrogramVisualizer::getVerticalLimits()
{
    std::lock_guard guard(stateMutex);
    if (source == nullptr)
        return {0.0f, 0.0f};
    // On the logarithmic scale this lies below the 100 Hz of the default range, which leaves room
    // to extend the view downwards.
    const double lower = scale == FrequencyScale::logarithmic ? 10.0 : 0.0;
    return {static_cast<float>(frequencyMapping->map(lower)),
            static_cast<float>(frequencyMapping->map(source->getFormat().sampleRate / 2.0))};
}

BaseAudioVisualizer::VerticalRange SpectrogramVisualizer::getDefaultVerticalRange()
{
    std::lock_guard guard(stateMutex);
    return defaultRangeLocked(source.get());
}

// Callers get a share of the mapping and go on using it outside the lock, even when
// propertyChanged replaces the member meanwhile.
std::shared_ptr<const BaseValueMapping> SpectrogramVisualizer::getMapping() const
{
    std::lock_guard guard(stateMutex);
    return frequencyMapping;
}

std::pair<float, float> SpectrogramVisualizer::getVisibleFrequencyRange() const
{
    std::lock_guard guard(stateMutex);
    return {static_cast<float>(frequencyMapping->unmap(verticalRange.first)),
            static_cast<float>(frequencyMapping->unmap(verticalRange.second))};
}

void SpectrogramVisualizer::setVisibleFrequencyRange(float lowerHz, float upperHz)
{
    std::lock_guard guard(stateMutex);
    verticalRange = {static_cast<float>(frequencyMapping->map(lowerHz)),
                     static_cast<float>(frequencyMapping->map(upperHz))};
}

float SpectrogramVisualizer::mapFrequency(float hertz) const
{
    return static_cast<float>(getMapping()->map(hertz));
}

float SpectrogramVisualizer::unmapFrequency(float position) const
{
    return static_cast<float>(getMapping()->unmap(position));
}

std::pair<float, float> SpectrogramVisualizer::mapFrequencyRange(std::pair<float, float> hertz) const
{
    // Fetched once for both edges: two separate lookups could straddle a scale change and give
    // edges in different units.
    const auto mapping = getMapping();
    return {static_cast<float>(mapping->map(hertz.first)), static_cast<float>(mapping->map(hertz.second))};
}

std::pair<float, float> SpectrogramVisualizer::unmapFrequencyRange(std::pair<float, float> positions) const
{
    const auto mapping = getMapping();
    return {static_cast<float>(mapping->unmap(positions.first)), static_cast<float>(mapping->unmap(positions.second))};
}

SpectrogramVisualizer::Snapshot SpectrogramVisualizer::takeSnapshot() const
{
    // One lock for all fields: taken singly, a new mapping could be paired with a range still in
    // the units of the old one.
    std::lock_guard guard(stateMutex);
    Snapshot snapshot;
    snapshot.source = source;
    snapshot.mapping = frequencyMapping;
    snapshot.range = verticalRange;
    snapshot.blockSize = blockSize;
    snapshot.palette = palette;
    snapshot.maximumLevel = maximumLevel;
    snapshot.minimumLevel = minimumLevel;
    snapshot.attenuation = attenuation;
    return snapshot;
}

Signal32 SpectrogramVisualizer::getWindow(int channels, int size, float sideLobeAttenuation)
{
    // Held during the build too, so a second render that needs the same window waits and then
    // finds it cached instead of building it again.
    std::lock_guard guard(windowMutex);
    if (windowCache.getNumChannels() == channels && windowCache.getNumFrames() == size &&
        windowCacheAttenuation == sideLobeAttenuation)
        return windowCache;
    // The attenuation in decibels becomes an amplitude ratio: 120 dB gives 10^(120 / 20) =
    // 1000000.
    Signal32 window = makeChebyshevWindow(channels, size, std::pow(10.0, sideLobeAttenuation / 20.0));
    // A sine of amplitude A centred on a bin comes out of the windowed FFT with magnitude A times
    // sum / 2, so the factor below cancels sum / 2. Channel 0 is summed for all channels.
    double sum = 0.0;
    for (int i = 0; i < size; ++i)
        sum += window.getReadPointer(0)[i];
    // Scaled so that a sine of amplitude A centred on a bin shows a magnitude of A.
    window.multiplyByConstantInPlace(static_cast<float>(2.0 / sum));
    windowCache = window;
    windowCacheAttenuation = sideLobeAttenuation;
    ++windowBuilds;
    return window;
}

void SpectrogramVisualizer::render(graphics::BitmapImage& image, SampleRange range)
{
    const int width = image.getWidth();
    const int height = image.getHeight();
    const Snapshot state = takeSnapshot();
    // The width test also protects columnPosition, which divides by width - 1.
    if (width < 2 || state.source == nullptr)
        return;
    const AudioFormat format = state.source->getFormat();
    const int channels = format.getNumChannels();
    const double rate = format.sampleRate;
    if (channels < 1 || !isUsableRate(rate))
        return;
    if (image.getBytesPerPixel() != 4)
        throw std::invalid_argument("SpectrogramVisualizer::render: the bitmap needs 32-bit pixels.");
    // With more channels than rows the division gives 0, and nothing is drawn.
    const int bandHeight = height / channels;
    if (bandHeight < 1)
        return;

    const std::vector<std::uint32_t> paletteTable = graphics::makePaletteTable(state.palette);
    const int paletteSize = static_cast<int>(paletteTable.size());
    const int size = state.blockSize;
    RealFft fft;
    fft.setSize(size);
    // A real transform of 2048 samples has 1025 distinct bins, from 0 Hz up to and including half
    // the sample rate.
    const int bins = size / 2 + 1;
    const float minLevel = state.minimumLevel;
    const float maxLevel = std::max(state.maximumLevel, minLevel + minimumLevelSpan);
    const float levelSpan = maxLevel - minLevel;
    const Signal32 window = getWindow(channels, size, state.attenuation);

    MapScale bands;
    const double lower = state.range.first;
    const double upper = state.range.second;
    const double nyquist = rate / 2.0;
    // x from 0 to 1 runs evenly between the mapped edges, then goes back to hertz and on to a
    // fraction of half the rate. On a linear scale showing 0 to 12000 Hz of a 48000 Hz source, x =
    // 0.5 means 6000 Hz, or 0.25.
    bands.setup(bins, bandHeight,
                [&](double x) { return state.mapping->unmap(lower + (upper - lower) * x) / nyquist; });

    auto reader = state.source->createAudioReader();
    if (reader == nullptr)
        return;
    const std::int64_t start = range.first;
    const std::int64_t span = range.second - range.first;
    // The first column is centred on range.first and the last on range.second. For a range of 0 to
    // 10000, 101 columns and a block of 2048, column 50 is centred on 5000 and read from 3976;
    // column 0 is read from -1024.
    const auto columnPosition = [&](int column)
    { return start + span * column / (width - 1) - static_cast<std::int64_t>(size / 2); };
    const auto submitRead = [&](int column)
    {
        // Everything is captured by value and the position is worked out before the task is
        // queued, so the task refers to no local variable of this call.
        return readerPool->submit([reader, channels, size, position = columnPosition(column)]
                                  { return readBlock(*reader, channels, size, position); });
    };

    ComplexSignal32 spectrum(channels, bins);
    Signal32 levels(channels, bins);
    Signal32 bandValues(channels, bandHeight);
    // 20 log10 |X| = (10 / ln 10) ln |X|^2: the power spares the square root (and hypot's care) per bin.
    const float decibelsPerPowerNeper = 10.0f / std::log(10.0f);

    PixelLock lock(image);
    const int stride = image.getStrideBytes();
    PendingRead pending;
    pending.future = submitRead(0);
    for (int column = 0; column < width; ++column)
    {
        // Waits for the read and rethrows here whatever the reader threw. The future is invalid
        // afterwards, so an early exit before the next submit leaves nothing to wait for.
        Signal32 block = pending.future.get();
        for (int c = 0; c < channels; ++c)
        {
            float* samples = block.getWritePointer(c);
            const float* weights = window.getReadPointer(c);
            for (int i = 0; i < size; ++i)
                samples[i] *= weights[i];
        }
        fft.forward(block, spectrum);
        // Submitted after get() has collected the previous read, so two reads never share the
        // reader. It runs while this column is turned into colours.
        if (column + 1 < width)
            pending.future = submitRead(column + 1);

        for (int c = 0; c < channels; ++c)
        {
            const std::complex<float>* bin = spectrum.getReadPointer(c);
            float* level = levels.getWritePointer(c);
            // Scales the level so that the minimum becomes 0 and the maximum 1. A magnitude of
            // 0.001 has a power of 0.000001, which is -60 dB; between -120 and -20 dB that gives
            // 0.6.
            for (int k = 0; k < bins; ++k)
                level[k] = (std::log(std::norm(bin[k])) * decibelsPerPowerNeper - minLevel) / levelSpan;
        }
        bands.map(levels, bandValues);
        for (int c = 0; c < channels; ++c)
        {
            // With a height of 101 and two channels a band has 50 rows: channel 1 fills rows 51 to
            // 100, channel 0 rows 1 to 50, and row 0 is left over.
            const float* value = bandValues.getReadPointer(c);
            // Channel C - 1 at the bottom, each band 0 on its lowest row.
            const int bottomRow = height - 1 - (channels - 1 - c) * bandHeight;
            for (int j = 0; j < bandHeight; ++j)
            {
                // In floating point and clamped before the conversion: a silent bin is -inf, a mixed band NaN.
                double index = static_cast<double>(paletteSize) * static_cast<double>(value[j]);
                // Written as a negation because every comparison with NaN is false: index < 0.0
                // would let NaN through to the integer conversion.
                if (!(index >= 0.0))
                    index = 0.0;
                // A level at the maximum gives exactly paletteSize, one past the end of the table,
                // and must fall back to the last entry.
                index = std::min(index, static_cast<double>(paletteSize - 1));
                const std::uint32_t colour = paletteTable[static_cast<std::size_t>(index)];
                // The factors are widened before multiplying, so the byte offset of a large bitmap
                // does not overflow an int. memcpy asks for no particular alignment of the pixel
                // address.
                std::memcpy(lock.pixels + static_cast<std::ptrdiff_t>(bottomRow - j) * stride +
                                static_cast<std::ptrdiff_t>(column) * 4,
                            &colour, sizeof colour);
            }
        }
    }
}

// A flood fill on a grid whose rows are FFT bins and whose columns lie a quarter block apart,
// counted from the click as column 0. It starts at the strongest bin near the click and spreads to
// the four neighbours of each accepted cell. A column keeps just its lowest and highest accepted
// edge, so the outline also encloses rejected cells between them.
void SpectrogramVisualizer::selectSimilarRegion(int channel, std::int64_t time, float frequency,
                                                std::pair<std::int64_t, std::int64_t> range, float tolerance,
                                                TimeFrequencyGeometry& geometry)
{
    const auto regionSource = getSource();
    if (regionSource == nullptr)
        return;
    const auto reader = regionSource->createAudioReader();
    if (reader == nullptr)
        return;
    const AudioFormat format = reader->getFormat();
    const double rate = format.sampleRate;
    const int channels = format.getNumChannels();
    if (channel < 0 || channel >= channels)
        throw std::invalid_argument("SpectrogramVisualizer::selectSimilarRegion: the source has no channel " +
                                    std::to_string(channel) + ".");
    if (!isUsableRate(rate))
        throw std::invalid_argument("SpectrogramVisualizer::selectSimilarRegion: the source has no sample rate.");

    const int size = getValue<int>(blockSizeProperty, defaultSimilarityBlockSize(rate));
    if (size < 8 || !isPowerOfTwo(size))
        throw std::invalid_argument("SpectrogramVisualizer::selectSimilarRegion: invalid block size " +
                                    std::to_string(size) + ".");
    // A block of 2048 gives columns 512 frames apart and 1025 bins, each about 23.4 Hz wide at a
    // rate of 48000 Hz.
    const int hop = size / 4;
    const int half = size / 2;
    const int bins = half + 1;
    const double binWidth = rate / size;

    // The exponent 7.5 is 150 / 20, for side lobes 150 dB down. Unlike in getWindow no scaling
    // follows, since the magnitudes are compared just with a peak measured through the same
    // window.
    const Signal32 window = makeChebyshevWindow(1, size, std::pow(10.0, 7.5));
    // The smoothing widens with the block: 2 taps up to a block of 1024, 4 for 2048, 16 for 8192.
    const Signal32 kernel = makeHannWindow(1, std::max(size / 512, 2));
    const int taps = kernel.getNumFrames();
    RealFft fft;
    fft.setSize(size);

    // The region never reaches further than the column limit from the click, so columns fit an int.
    const auto allowedColumn = [&](std::int64_t frame)
    {
        // The division truncates towards the click: with a hop of 512, a frame 1300 after it
        // allows column 2 and a frame 1300 before it column -2. Clamping happens in 64 bits,
        // before the cast.
        return static_cast<int>(
            std::clamp<std::int64_t>((frame - time) / hop, -maximumSimilarColumns, maximumSimilarColumns));
    };
    const int firstColumn = allowedColumn(range.first);
    const int lastColumn = allowedColumn(range.second);

    // Per column touched: the smoothed spectrum (made when its first cell is taken) and a state per bin.
    enum CellState : std::uint8_t
    {
        untouched = 0,
        queued = 1,
        visited = 2
    };
    // Once a cell is accepted, lowBin and highBin lie at least one bin outside the accepted cells.
    // They widen as the fill proceeds and are all that the outline uses of a column.
    struct Column
    {
        std::vector<float> smoothed;
        std::vector<std::uint8_t> state;
        int lowBin = 0;
        int highBin = 0;
    };
    // References to elements of an unordered_map survive insertions, which seedColumn and the
    // loop's record rely on while push adds columns.
    std::unordered_map<int, Column> columns;
    Signal32 block(1, size);
    ComplexSignal32 spectrum(1, bins);
    std::vector<float> magnitude(static_cast<std::size_t>(bins));
    const auto analyse = [&](int k, Column& record, int bin)
    {
        const Signal32 frames = readBlock(*reader, channels, size, time + static_cast<std::int64_t>(hop) * k - half);
        float* samples = block.getWritePointer(0);
        const float* weights = window.getReadPointer(0);
        const float* input = frames.getReadPointer(channel);
        for (int i = 0; i < size; ++i)
            samples[i] = input[i] * weights[i];
        fft.forward(block, spectrum);
        for (int u = 0; u < bins; ++u)
            magnitude[static_cast<std::size_t>(u)] = std::abs(spectrum.getReadPointer(0)[u]);
        // Smoothed by the centred convolution: the full one, read from its first value, would shift the region
        // (taps - 1) / 2 bins above the energy it follows.
        record.smoothed.resize(static_cast<std::size_t>(bins));
        convolveCentredRow(kernel.getReadPointer(0), taps, magnitude.data(), record.smoothed.data(), bins);
        // Starts both edges at the cell that caused the analysis, not at the 0 they were
        // constructed with, which would stretch the column down to bin 0.
        record.lowBin = bin;
        record.highBin = bin;
    };
    const auto touch = [&](int k) -> Column*
    {
        if (const auto it = columns.find(k); it != columns.end())
            return &it->second;
        // A loose tolerance over a long range would otherwise keep a spectrum for every column of it.
        if (static_cast<int>(columns.size()) >= maximumSimilarColumns)
            return nullptr;
        Column& record = columns[k];
        record.state.assign(static_cast<std::size_t>(bins), untouched);
        return &record;
    };

    // 1000 Hz at a rate of 48000 and a block of 2048 is 42.67, so bin 42. A frequency that is not
    // finite counts as bin 0, and the clamp comes before the cast because an out-of-range double
    // has no defined int value.
    const double clickedBin = std::isfinite(frequency) ? std::trunc(size * static_cast<double>(frequency) / rate) : 0.0;
    const int seedBin = static_cast<int>(std::clamp(clickedBin, 0.0, static_cast<double>(half)));
    // The map is still empty, so touch cannot run into the column limit and return null here.
    Column& seedColumn = *touch(0);
    analyse(0, seedColumn, seedBin);
    // The search for the peak reaches half a percent of the bins to each side, with searchTo
    // exclusive: 1025 bins and a click on 42 search bins 37 to 46. Below 200 bins the reach is 0
    // and the clicked bin itself is the peak.
    const int reach = bins / 200;
    const int searchFrom = std::max(0, seedBin - reach);
    const int searchTo = std::max(std::min(seedBin + reach, bins), searchFrom + 1);
    int peakBin = searchFrom;
    for (int u = searchFrom; u < searchTo; ++u)
        if (seedColumn.smoothed[static_cast<std::size_t>(u)] > seedColumn.smoothed[static_cast<std::size_t>(peakBin)])
            peakBin = u;
    seedColumn.lowBin = peakBin;
    seedColumn.highBin = peakBin;
    const float peak = seedColumn.smoothed[static_cast<std::size_t>(peakBin)];
    // The limits are ratios, so the same distance in decibels on both sides: a peak of 0.5 and a
    // tolerance of 2 accept 0.25 to 1.0.
    const float acceptLow = peak / tolerance;
    const float acceptHigh = peak * tolerance;

    // Last in, first out; a cell is queued at most once (marked when queued), so the list stays within the cells
    // of the columns touched. A deque, since a vector's doubling would hold twice that.
    std::deque<std::pair<int, int>> work;
    // A cell in a column that touch refuses is dropped silently, so at the column limit the region
    // just stops growing sideways.
    const auto push = [&](int u, int k)
    {
        Column* record = touch(k);
        if (record == nullptr || record->state[static_cast<std::size_t>(u)] != untouched)
            return;
        record->state[static_cast<std::size_t>(u)] = queued;
        work.emplace_back(u, k);
    };
    push(peakBin, 0);
    int minColumn = 0;
    int maxColumn = 0;
    while (!work.empty())
    {
        const auto [u, k] = work.back();
        work.pop_back();
        Column& record = columns.at(k);
        if (record.smoothed.empty())
            analyse(k, record, u);
        record.state[static_cast<std::size_t>(u)] = visited;
        const float value = record.smoothed[static_cast<std::size_t>(u)];
        // Negated so that NaN is rejected too. A rejected cell stays marked as visited, so it is
        // tested once and does not spread.
        if (!(value >= acceptLow && value <= acceptHigh))
            continue;
        record.lowBin = std::min(record.lowBin, u - 1);
        record.highBin = std::max(record.highBin, u + 1);
        minColumn = std::min(minColumn, k);
        maxColumn = std::max(maxColumn, k);
        // Bin 0 is never entered from bin 1.
        if (u > 1)
            push(u - 1, k);
        // half is the last bin, so u + 1 stays within the state and spectrum vectors.
        if (u < half)
            push(u + 1, k);
        // Both bounds are tested for each step because column 0, where the fill starts, need not
        // lie within the allowed range itself.
        if (k - 1 >= firstColumn && k - 1 <= lastColumn)
            push(u, k - 1);
        if (k + 1 >= firstColumn && k + 1 <= lastColumn)
            push(u, k + 1);
    }

    // at() finds every column from minColumn to maxColumn, because the fill starts in column 0 and
    // moves sideways one column at a time.
    const auto at = [&](int k) -> const Column& { return columns.at(k); };
    const auto t = [&](int k) { return time + static_cast<std::int64_t>(hop) * k; };
    const auto hertz = [&](double bin) { return static_cast<float>(bin * binWidth); };
    // The outline runs along the upper edge in time order and back along the lower one, with half
    // a hop added at both ends, so even a single column has width. Accepted bins 40 to 44 give
    // edges 39 and 45; the vertices at the column's centre lie one bin further out, at 38 and 46.
    geometry.beginPolygon(t(minColumn) - hop / 2, hertz(at(minColumn).highBin));
    for (int k = minColumn; k <= maxColumn; ++k)
        geometry.addVertex(t(k), hertz(at(k).highBin + 1.0));
    geometry.addVertex(t(maxColumn) + hop / 2, hertz(at(maxColumn).highBin));
    geometry.addVertex(t(maxColumn) + hop / 2, hertz(at(maxColumn).lowBin));
    for (int k = maxColumn; k >= minColumn; --k)
        geometry.addVertex(t(k), hertz(at(k).lowBin - 1.0));
    geometry.addVertex(t(minColumn) - hop / 2, hertz(at(minColumn).lowBin));
    geometry.correctOrientation();
}
} // namespace kelm::audio
