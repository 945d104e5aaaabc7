#pragma once

#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::graphics
{
class BitmapImage;
class Graphics;
class Geometry;
} // namespace kelm::graphics

/** Per-frame, per-bin gains (0 to 1) of a spectral selection, made by drawing.

    The selection's outline is built once as a filled path (non-zero winding, so holes stay empty and touching
    polygons fill as one region) in units of hops (x) and FFT bins (y): a point at time t samples and frequency f Hz
    lies at x = t / hopSize, y = N x f / fs with N = 2 x numBins - 2. For every frame the path is shifted to the
    frame's column and filled, antialiased, into a bitmap one pixel wide and numBins pixels high; the coverage read
    back is the gain. Bin j is the pixel row y in [j, j + 1), the column of time t covers x in
    [t / hopSize, t / hopSize + 1): a bin that the region covers for the whole hop gets 1, one it misses gets 0,
    and bins at the region's edges, in time or frequency, get the covered fraction.

    The dynamic filter and the retouch processor own one mask each, call getGains once per frame under their
    processor lock and replace the mask when the formats or the selection change. No lock of its own: one thread
    at a time. Not copyable. */
namespace kelm::audio
{
/** Frame size of the processors that apply a selection (dynamic filter, retouch): the power of two nearest to
    floor(sampleRate / 25), ties to the smaller (2048 at 44,100 and 48,000 Hz, 4096 at 96,000 Hz). 0 for sample
    rates below 100 Hz (a quarter-frame hop would be 0), above 26,214,400 Hz, or not finite: the processors refuse
    those formats. */
int getSelectionFrameSize(double sampleRate);

/** The selection frame size for a processor's formats: 0 (refused) when the channel counts or sample rates of
    input and output differ, else getSelectionFrameSize(input.sampleRate). */
int getSelectionFrameSize(const AudioFormat& input, const AudioFormat& output);

/** Samples to add to the start of a frame's first hop to get the start of the mask column centred on the frame's
    analysis window, for frames of frameSize samples at the given overlap. The spectral base's k-th frame after a
    reset (primers included) starts (k - overlap + 1) hops into the stream and its window is centred half a frame
    further on; the column starting at k hops would apply a selection 1.5 hops early at overlap 4 (about 17 ms at
    N = 2048, 44.1 kHz). -1.5 hops at overlap 4. */
std::int64_t getCentredColumnOffset(int frameSize, int overlap);

class TimeFrequencyMask
{
public:
    /** Builds the outline of geometry for frames of 2 x numBins - 2 samples at a hop of hopSize samples, with
        the channel count and sample rate of format. An outline whose last polygon is still open is filled as if
        it were closed. Throws std::invalid_argument for numBins < 2, hopSize < 1, a sample rate that is not
        finite and above 0, or no channels; errors of the graphics layer propagate. Allocates; not for the audio
        thread. */
    TimeFrequencyMask(const TimeFrequencyGeometry& geometry, const AudioFormat& format, int numBins, int hopSize);
    virtual ~TimeFrequencyMask();
    TimeFrequencyMask(const TimeFrequencyMask&) = delete;
    TimeFrequencyMask& operator=(const TimeFrequencyMask&) = delete;

    /** Gains (channels x numBins, in [0, 1], every channel the same) of the frame whose mask column starts at
        `time` samples and is one hop long. The result shares the mask's storage copy-on-write: a later call
        writes into fresh storage when a result is still held, so a returned row never changes. Columns outside
        the selection's time range, and an empty selection, give zeros without drawing. No allocation while no
        earlier result is held (the rasteriser may use malloc internally); errors of the graphics layer
        propagate. */
    Signal32 getGains(std::int64_t time);

    int getNumBins() const noexcept { return numBins; }
    int getHopSize() const noexcept { return hopSize; }
    int getNumChannels() const noexcept { return format.getNumChannels(); }

private:
    void buildOutline();
    /** Writes the gain row into every channel of gains from row. */
    void fillGainsFromRow();

    AudioFormat format;
    TimeFrequencyGeometry geometry;
    int numBins = 0;
    int hopSize = 0;
    /** Time the outline's x = 0 stands for: the selection's start, so that hop coordinates stay small and float
        keeps sub-sample precision however late in a long clip the selection lies. */
    std::int64_t originTime = 0;
    /** Declared before graphics, which draws into it and must go first. */
    std::unique_ptr<graphics::BitmapImage> bitmap;
    std::unique_ptr<graphics::Graphics> graphics;
    std::shared_ptr<graphics::Geometry> outline;
    std::vector<std::uint8_t> row;
    Signal32 gains;
};
} // namespace kelm::audio
