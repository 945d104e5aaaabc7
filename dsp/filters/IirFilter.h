#pragma once

#include "dsp/signals/Signal.h"

#include <vector>

/** Multichannel recursive (IIR) filters of any order, run per channel in direct form I with double-precision
    coefficients and state. Both keep their state when coefficients of the same order arrive, so parameters can
    move while audio runs without clicks; a change of order or channel count restarts from a zero state.

    Per channel: y[n] = (b0 x[n] + ... + bN x[n-N] - a1 y[n-1] - ... - aN y[n-N]) / a0.

    Not thread-safe: the owning processor serialises calls. setCoefficients allocates only when the order or the
    channel count changes; process allocates nothing except when it must detach a shared output. */
namespace kelm::audio
{
/** Coefficients of one recursive filter, lowest power first: numerator b0 ... bN and denominator a0 ... aN, not
    normalised (a0 need not be 1). When the two lists differ in length the shorter is padded with zeros. */
struct FilterCoefficients
{
    std::vector<double> numerator;
    std::vector<double> denominator;
};

/** Validates coefficients: throws std::invalid_argument when the denominator is empty, a0 is zero or any
    coefficient is not finite. */
void checkFilterCoefficients(const FilterCoefficients& coefficients);

namespace detail
{
/** One channel of direct form I: normalised taps and the last `order` inputs and outputs, newest first. */
struct DirectFormChannel
{
    int order = 0;
    std::vector<double> b;
    std::vector<double> a;
    std::vector<double> inputHistory;
    std::vector<double> outputHistory;

    /** Replaces the taps; keeps the history when the order is unchanged, otherwise zeroes it. */
    void setTaps(const FilterCoefficients& coefficients);
    void clearHistory();
    /** History of a constant input `value` that has run for ever: inputs value, outputs value x the DC gain
        (zero when the filter has no finite DC gain). */
    void setConstantHistory(double value);
    template <typename In, typename Out>
    void run(const In* input, Out* output, int count) noexcept;
};
} // namespace detail

/** Single-precision samples, one coefficient set per channel. A default-constructed filter has no channels and
    filters nothing. */
class IirFilter
{
public:
    IirFilter() = default;
    IirFilter(const IirFilter&) = delete;
    IirFilter& operator=(const IirFilter&) = delete;
    IirFilter(IirFilter&&) noexcept = default;
    IirFilter& operator=(IirFilter&&) noexcept = default;

    /** One coefficient set per channel (pass copies for a common set). When the channel count and every
        channel's order are unchanged the state carries over; otherwise every channel restarts from zero.
        Throws std::invalid_argument (filter unchanged) for coefficients checkFilterCoefficients refuses. */
    void setCoefficients(const std::vector<FilterCoefficients>& perChannel);

    /** Zeroes every channel's state. */
    void reset() noexcept;

    /** Sets every channel's state to that of a constant input `value` that has always run, so the next block
        continues from the steady state instead of rising from zero (no start-up transient for inputs near the
        value). No allocation. */
    void resetToConstant(float value) noexcept;

    /** Filters channel c of in into channel c of out over in's frames, for c below the smallest of the filter's,
        in's and out's channel counts. out must hold at least in's frames; in and out may be the same signal.
        Detaches out when it is shared (the only allocation, and the only possible exception: std::bad_alloc). */
    void process(const Signal32& in, Signal32& out);

    /** A new (channels, in's frames) signal filled by process. Allocates the result. */
    Signal32 processToNew(const Signal32& in);

    int getNumChannels() const noexcept { return static_cast<int>(channels.size()); }
    /** The highest order over the channels. */
    int getMaxOrder() const noexcept { return maxOrder; }
    const std::vector<FilterCoefficients>& getCoefficients() const noexcept { return coefficients; }

private:
    std::vector<FilterCoefficients> coefficients;
    std::vector<detail::DirectFormChannel> channels;
    int maxOrder = 0;
};

/** Double-precision samples, one coefficient set for all channels. A default-constructed filter has no channels
    and filters nothing. */
class IirFilter64
{
public:
    IirFilter64() = default;
    IirFilter64(const IirFilter64&) = delete;
    IirFilter64& operator=(const IirFilter64&) = delete;
    IirFilter64(IirFilter64&&) noexcept = default;
    IirFilter64& operator=(IirFilter64&&) noexcept = default;

    /** When the order and the channel count are unchanged the state carries over; otherwise every channel
        restarts from zero. Throws std::invalid_argument (filter unchanged) for a negative channel count or
        coefficients checkFilterCoefficients refuses. */
    void setCoefficients(int channelCount, const FilterCoefficients& coefficients);

    /** Zeroes every channel's state. */
    void reset() noexcept;

    /** Takes over other's coefficients and state. Allocates nothing when the channel count and order are equal. */
    void copyStateFrom(const IirFilter64& other);

    /** As IirFilter::process, in double precision. */
    void process(const Signal64& in, Signal64& out);

    /** A new (channels, in's frames) signal, each channel filtered from in's channel of the same index. */
    Signal64 processToNew(const Signal64& in);

    int getNumChannels() const noexcept { return static_cast<int>(channels.size()); }
    int getOrder() const noexcept { return order; }
    const FilterCoefficients& getCoefficients() const noexcept { return coefficients; }

private:
    FilterCoefficients coefficients;
    std::vector<detail::DirectFormChannel> channels;
    int order = 0;
};
} // namespace kelm::audio
