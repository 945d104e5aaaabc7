/*
 * Turns a warp function into a table of input ranges and weights, then applies that table as dot
 * products. The setup step evaluates the warp at both edges of a band and picks averaging, a
 * single input or interpolation from the truncated edges. Mapping only reads the table, so it
 * follows whichever setup ran last, and its size check is what keeps the stored ranges inside the
 * signals.
 */
#include "dsp/maths/MapScale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelm
{
namespace
{
/** Truncates a band edge to an int. Edges far outside [0, N] behave like the nearest bound, so they are
    clamped first to keep the conversion defined. */
int truncateEdge(double edge, int n)
{
    const double limit = 2.0 * static_cast<double>(n) + 2.0;
    return static_cast<int>(std::clamp(edge, -limit, limit));
}
} // namespace

void MapScale::setup(int newInputCount, int bandCount, const Warp& warp)
{
    inputCount = std::max(newInputCount, 0);
    bandCount = std::max(bandCount, 0);
    // Bands keep their weight storage, so that rebuilding a map of the same shape allocates nothing.
    bands.resize(static_cast<std::size_t>(bandCount));
    for (Band& band : bands)
    {
        band.start = 0;
        band.end = 0;
        band.weights.clear();
    }
    const int n = inputCount;
    const int last = n - 1;
    for (int c = 0; c < bandCount; ++c)
    {
        Band& band = bands[static_cast<std::size_t>(c)];
        const double s = warp(static_cast<double>(c) / bandCount) * n;
        const double t = warp(static_cast<double>(c + 1) / bandCount) * n;
        // A NaN edge passes through clamp, and converting it to int is undefined, so the band
        // stays empty and outputs 0.
        if (std::isnan(s) || std::isnan(t))
            continue;
        const int v = truncateEdge(s, n);
        const int u = truncateEdge(t, n);
        if (u < 0 || v >= n)
            continue;
        // With 8 inputs, edges s = 2.6 and t = 5.2 give v = 2 and u = 5, so inputs 2, 3 and 4
        // weigh 1/3 each. If clamping leaves no input, the weights stay empty.
        if (u - v >= 2)
        {
            band.start = std::clamp(v, 0, last);
            const int count = std::min(u, last) - band.start;
            if (count > 0)
                band.weights.assign(static_cast<std::size_t>(count), 1.0f / static_cast<float>(count));
        }
        else if (u >= last)
        {
            band.start = last;
            band.weights.assign(1, 1.0f);
        }
        else if (v < 0)
        {
            band.start = 0;
            band.weights.assign(1, 1.0f);
        }
        else
        {
            // Edges s = 2.25 and t = 2.75 over 8 inputs give v = 2 and d = 0.25: input 2 weighs
            // 0.75 and input 3 weighs 0.25. Truncation goes toward zero, so s = -0.5 also lands
            // here with v = 0, and the clamp keeps d at 0 instead of -0.5. While the warp does not
            // decrease, v <= u < last, so input v + 1 exists.
            const double p = std::clamp(s, 0.0, static_cast<double>(n));
            const auto d = static_cast<float>(p - v);
            band.start = v;
            band.weights.assign(2, 1.0f - d);
            band.weights[1] = d;
        }
        band.end = band.start + static_cast<int>(band.weights.size());
    }
}

void MapScale::reserve(int bandCount, int weightsPerBand)
{
    if (static_cast<int>(bands.size()) < bandCount)
        bands.resize(static_cast<std::size_t>(bandCount));
    for (Band& band : bands)
        band.weights.reserve(static_cast<std::size_t>(std::max(weightsPerBand, 0)));
}

audio::Signal32 MapScale::map(const audio::Signal32& in) const
{
    audio::Signal32 out(in.getNumChannels(), getBandCount());
    map(in, out);
    return out;
}

void MapScale::map(const audio::Signal32& in, audio::Signal32& out) const
{
    const int channels = std::min(in.getNumChannels(), out.getNumChannels());
    // With no common channel or no bands, out is left as it was and the lengths are not checked.
    if (channels <= 0 || bands.empty())
        return;
    if (in.getNumFrames() < inputCount || out.getNumFrames() < getBandCount())
        throw std::invalid_argument("MapScale::map: the signals are shorter than the map's input or band count");
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* source = in.getReadPointer(ch);
        float* dest = out.getWritePointer(ch);
        for (std::size_t b = 0; b < bands.size(); ++b)
        {
            const Band& band = bands[b];
            const float* x = source + band.start;
            float sum = 0.0f;
            for (std::size_t k = 0; k < band.weights.size(); ++k)
                sum += band.weights[k] * x[k];
            dest[b] = sum;
        }
    }
}
} // namespace kelm
