#pragma once

#include "core/ThreadPool.h"
#include "core/ValueMapping.h"
#include "core/graphics/Palette.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/signals/Signal.h"
#include "editing/visualizers/BaseAudioVisualizer.h"
#include "editing/visualizers/FrequencyScale.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace kelm::audio
{
/** The block size selectSimilarRegion uses when the settings lack one: the power of two nearest rateHz / 12.5,
    the smaller one on a tie (at least 8). */
int defaultSimilarityBlockSize(double rateHz);

/** Draws a source as a spectrogram: one windowed short-time spectrum per pixel column, each channel in a
    horizontal band of its own (channel 0 at the top, low frequencies at the bottom of each band), frequencies on
    a Mel, logarithmic or linear axis, levels coloured through a 1024-entry palette. Its vertical view units are
    frequencies through the frequency mapping, so the vertical range holds the mapped edges of the visible band.

    While a column is transformed, the next column's audio is read on the visualizer's own one-thread pool, one
    read in flight, in column order. It also grows a region of similar level from a clicked point
    (selectSimilarRegion).

    Threads: settings, source and vertical range change on the message thread; render copies them (the mapping
    as a shared pointer) at its start under the base's mutex, so it draws one consistent state however they
    change meanwhile. The analysis window is cached between renders under a mutex of its own. */
class SpectrogramVisualizer : public BaseAudioVisualizer
{
public:
    static constexpr int frequencyScaleProperty = 0;
    static constexpr int blockSizeProperty = 1;
    static constexpr int paletteProperty = 2;
    static constexpr int maximumLevelProperty = 3;
    static constexpr int minimumLevelProperty = 4;
    static constexpr int windowAttenuationProperty = 5;

    /** Properties: Mel scale, block size 2048, palette 0, levels -20 and -120 dB, window attenuation 120 dB;
        vertical range (map(0), map(20000)). Starts the reader thread. */
    SpectrogramVisualizer();
    /** Stops the reader thread first (it finishes the read under way). */
    ~SpectrogramVisualizer() override;

    /** For every property: keeps the visible band in hertz across a change of the frequency mapping (at least
        10 Hz on the logarithmic scale), replaces the mapping and drops the cached window. An unknown scale value
        maps as Mel. Message thread. */
    void propertyChanged(int id, const Variant& value) override;

    /** A new source gets the default vertical range; the same source keeps the current one. Message thread. */
    void setSource(std::shared_ptr<editing::BaseMediaSource> newSource) override;

    /** Without a source (0, 0); else (map(10) on the logarithmic scale, map(0) on the others; map(rate / 2)). */
    VerticalRange getVerticalLimits() override;
    /** (map(100) on the logarithmic scale, map(0) on the others; map(rate / 2), or map(20000) without a
        source). */
    VerticalRange getDefaultVerticalRange() override;

    /** Writes every column of a 32-bit bitmap (pixels of the top H - C x (H / C) rows stay as they were).
        Draws nothing for a bitmap under 2 pixels wide, without a source, or for a source without channels.
        Throws std::invalid_argument for a bitmap without 32-bit pixels, "IPP exception: " errors for a block
        size that is not a power of two, and whatever the source's reader throws (the render is abandoned, the
        visualizer stays usable). */
    void render(graphics::BitmapImage& image, SampleRange range) override;

    /** The vertical range unmapped to hertz. */
    std::pair<float, float> getVisibleFrequencyRange() const;
    /** The vertical range := the mapped edges. Message thread. */
    void setVisibleFrequencyRange(float lowerHz, float upperHz);

    float mapFrequency(float hertz) const;
    float unmapFrequency(float position) const;
    std::pair<float, float> mapFrequencyRange(std::pair<float, float> hertz) const;
    std::pair<float, float> unmapFrequencyRange(std::pair<float, float> positions) const;

    /** Grows a region of the time-frequency plane from the click (frame time, frequency in hertz) over the
        cells whose smoothed magnitude lies within a factor of tolerance of the peak nearest the click, within
        frames [first, last] of the channel, and adds its outline to geometry as one closed polygon (x = frame,
        y = hertz). The region visits at most maximumSimilarColumns columns. Message thread: it makes its own
        reader, window and FFT. Throws std::invalid_argument for a channel the source lacks or a source without
        a usable rate, and what the reader throws. Without a source nothing is added. */
    void selectSimilarRegion(int channel, std::int64_t time, float frequency,
                             std::pair<std::int64_t, std::int64_t> range, float tolerance,
                             TimeFrequencyGeometry& geometry);

    static constexpr int maximumSimilarColumns = 8192;

    /** How many times the analysis window was built (for tests of the cache). */
    int getWindowBuildCount() const { return windowBuilds.load(); }

private:
    /** Everything a render reads of the message thread's state. */
    struct Snapshot
    {
        std::shared_ptr<editing::BaseMediaSource> source;
        std::shared_ptr<const BaseValueMapping> mapping;
        VerticalRange range;
        int blockSize = 2048;
        graphics::StockPalette palette = graphics::StockPalette::standard;
        float maximumLevel = -20.0f;
        float minimumLevel = -120.0f;
        float attenuation = 120.0f;
    };
    Snapshot takeSnapshot() const;
    /** The default range for a source under the mapping; the caller holds stateMutex. */
    VerticalRange defaultRangeLocked(const editing::BaseMediaSource* forSource) const;
    std::shared_ptr<const BaseValueMapping> getMapping() const;
    Signal32 getWindow(int channels, int blockSize, float attenuation);

    std::shared_ptr<const BaseValueMapping> frequencyMapping;
    FrequencyScale scale = FrequencyScale::mel;
    int blockSize = 2048;
    graphics::StockPalette palette = graphics::StockPalette::standard;
    float maximumLevel = -20.0f;
    float minimumLevel = -120.0f;
    float attenuation = 120.0f;

    std::mutex windowMutex;
    Signal32 windowCache;
    /** The attenuation windowCache was built for, so that a render that began before a change never leaves a
        stale window behind. */
    float windowCacheAttenuation = 0.0f;
    std::atomic<int> windowBuilds{0};

    std::unique_ptr<ThreadPool> readerPool;
};
} // namespace kelm::audio
