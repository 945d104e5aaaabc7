#pragma once

#include "dsp/signals/Signal.h"

#include <functional>
#include <vector>

/** Resamples a vector of values on one axis onto bands of another: typically the bins of a linear-frequency
    spectrum onto bands equally spaced on a warped scale (mel, logarithmic) and back, or a curve learned at one
    sample rate onto the bins of another. setup precomputes, per output band, which inputs it reads and with what
    weights; map is then one short dot product per band and channel.

    Band rules (N inputs, B bands, w = N - 1; s and t the warp of the band's edges times N, v and u truncated):
    a band reaching below 0 or starting at or past N is empty (output 0); a band spanning two or more inputs
    averages inputs [clamp(v, 0, w), min(u, w)); a narrow band at or past the last input reads it alone, one
    below the first input reads input 0 alone; any other narrow band interpolates linearly at its lower edge.

    setup and map must not run at the same time on one object (owners rebuild under their own lock). */
namespace kelm
{
class MapScale
{
public:
    /** Warp: relative output position (0 ... 1) to relative input position (0 ... 1, where 1 stands for
        inputCount). */
    using Warp = std::function<double(double)>;

    /** No bands: maps every input to zero outputs. */
    MapScale() = default;
    virtual ~MapScale() = default;

    /** Builds bandCount bands over inputCount inputs; the warp is called twice per band and not kept.
        Negative counts count as 0. Allocates only where a band needs more room than it already has (see
        reserve). */
    void setup(int inputCount, int bandCount, const Warp& warp);

    /** Room for bandCount bands of up to weightsPerBand weights each, so that setup allocates nothing for maps
        within it (a processor that rebuilds its map on the audio thread). Allocates. */
    void reserve(int bandCount, int weightsPerBand);

    /** A new (in's channels, bandCount) signal: per channel and band the weighted sum of its inputs. Throws
        std::invalid_argument when in has fewer than getInputCount() frames. Allocates the result only. */
    audio::Signal32 map(const audio::Signal32& in) const;

    /** As map, into out's first min(in, out channels) rows. Throws std::invalid_argument when in has fewer than
        getInputCount() frames or out fewer than bandCount. No allocation unless out is shared. */
    void map(const audio::Signal32& in, audio::Signal32& out) const;

    int getInputCount() const noexcept { return inputCount; }
    int getBandCount() const noexcept { return static_cast<int>(bands.size()); }

    /** The inputs [start, end) a band reads and their weights (weights.size() == end - start). */
    struct Band
    {
        int start = 0;
        int end = 0;
        std::vector<float> weights;
    };
    const std::vector<Band>& getBands() const noexcept { return bands; }

private:
    int inputCount = 0;
    std::vector<Band> bands;
};
} // namespace kelm
