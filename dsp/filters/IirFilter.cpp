/*
 * Runs multichannel recursive filters. setCoefficients validates its input, then loads normalised
 * taps into one DirectFormChannel per channel; process hands each channel's samples to that
 * channel's run, which carries the last inputs and outputs from block to block. Both filter
 * classes share runChannels and the channel type, and differ in sample type and in having one
 * coefficient set per channel or one for all. New taps of the same shape keep the histories, while
 * a change of shape replaces all channels. Before the first setCoefficients there are no channels,
 * so process writes nothing.
 */
#include "dsp/filters/IirFilter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
// State this small is inaudible in float output; clearing it keeps a decaying recursion out of the
// slow denormal range.
constexpr double kStateFlushLevel = 1e-30;

// Called at the end of run, once per block, so the sample loops carry no extra branch.
void flushTiny(std::vector<double>& values) noexcept
{
    for (double& v : values)
        if (std::abs(v) < kStateFlushLevel)
            v = 0.0;
}

// The longer list sets the order: three numerator and two denominator values give max(3, 2) - 1 =
// 2. Two empty lists would give -1, which checkFilterCoefficients rules out beforehand.
int orderOf(const FilterCoefficients& c)
{
    return static_cast<int>(std::max(c.numerator.size(), c.denominator.size())) - 1;
}

/** Runs each channel's recursion over the channels that the filter, the input and the output all have. */
template <typename SignalType>
void runChannels(std::vector<detail::DirectFormChannel>& channels, const SignalType& in, SignalType& out)
{
    const int count = std::min({static_cast<int>(channels.size()), in.getNumChannels(), out.getNumChannels()});
    const int frames = in.getNumFrames();
    if (count <= 0 || frames <= 0)
        return;
    // Detaching comes before the sample pointers are taken, so when in and out are the same object
    // both pointers refer to the detached samples.
    out.makeUnique();
    for (int c = 0; c < count; ++c)
        channels[static_cast<std::size_t>(c)].run(in.getReadPointer(c), out.getWritePointer(c), frames);
}
} // namespace

void checkFilterCoefficients(const FilterCoefficients& coefficients)
{
    // The empty test must come first, since an empty list has no denominator[0] to read.
    if (coefficients.denominator.empty() || coefficients.denominator[0] == 0.0)
        throw std::invalid_argument("Filter coefficients need a non-zero first denominator coefficient");
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(coefficients.numerator.begin(), coefficients.numerator.end(), finite) ||
        !std::all_of(coefficients.denominator.begin(), coefficients.denominator.end(), finite))
        throw std::invalid_argument("Filter coefficients must be finite");
}

namespace detail
{
void DirectFormChannel::setTaps(const FilterCoefficients& coefficients)
{
    const int newOrder = orderOf(coefficients);
    // A new channel already has order 0 but no taps, so the size test is what gives a plain gain
    // its single b and a entry.
    if (newOrder != order || static_cast<int>(b.size()) != newOrder + 1)
    {
        order = newOrder;
        b.assign(static_cast<std::size_t>(order) + 1, 0.0);
        a.assign(static_cast<std::size_t>(order) + 1, 0.0);
        inputHistory.assign(static_cast<std::size_t>(order), 0.0);
        outputHistory.assign(static_cast<std::size_t>(order), 0.0);
    }
    // Dividing by a0 here spares run a division per sample: numerator {4} with denominator {2, 1}
    // becomes b = {2, 0} and a = {1, 0.5}.
    const double a0 = coefficients.denominator[0];
    for (int k = 0; k <= order; ++k)
    {
        const auto i = static_cast<std::size_t>(k);
        b[i] = i < coefficients.numerator.size() ? coefficients.numerator[i] / a0 : 0.0;
        a[i] = i < coefficients.denominator.size() ? coefficients.denominator[i] / a0 : 0.0;
    }
}

void DirectFormChannel::clearHistory()
{
    std::fill(inputHistory.begin(), inputHistory.end(), 0.0);
    std::fill(outputHistory.begin(), outputHistory.end(), 0.0);
}

void DirectFormChannel::setConstantHistory(double value)
{
    // In the steady state every term of the recursion is constant, so the gain is sum(b) / sum(a).
    // For b = {0.5, 0} and a = {1, -0.5} that is 0.5 / 0.5 = 1, and a value of 0.8 fills both
    // histories with 0.8.
    double numerator = 0.0;
    double denominator = 0.0;
    for (int k = 0; k <= order && k < static_cast<int>(b.size()); ++k)
    {
        numerator += b[static_cast<std::size_t>(k)];
        denominator += a[static_cast<std::size_t>(k)];
    }
    double output = value * numerator / denominator;
    // A denominator sum of zero, as with a = {1, -1}, or a channel without taps gives infinity or
    // NaN, which the feedback would then carry into later outputs.
    if (!std::isfinite(output))
        output = 0.0;
    std::fill(inputHistory.begin(), inputHistory.end(), value);
    std::fill(outputHistory.begin(), outputHistory.end(), output);
}

template <typename In, typename Out>
void DirectFormChannel::run(const In* input, Out* output, int count) noexcept
{
    if (count <= 0 || b.empty())
        return;
    switch (order)
    {
    // Order 0 has no history, so this case returns before the flush.
    case 0:
    {
        const double b0 = b[0];
        for (int i = 0; i < count; ++i)
            output[i] = static_cast<Out>(b0 * static_cast<double>(input[i]));
        return;
    }
    case 1:
    {
        const double b0 = b[0], b1 = b[1], a1 = a[1];
        double x1 = inputHistory[0], y1 = outputHistory[0];
        for (int i = 0; i < count; ++i)
        {
            const double x = static_cast<double>(input[i]);
            // With b = {0.5, 0}, a = {1, -0.5} and zero history, inputs 1, 1 give 0.5, then 0.5 +
            // 0.5 * 0.5 = 0.75. The feedback keeps y in double; only the stored sample is
            // converted to Out.
            const double y = b0 * x + b1 * x1 - a1 * y1;
            x1 = x;
            y1 = y;
            output[i] = static_cast<Out>(y);
        }
        inputHistory[0] = x1;
        outputHistory[0] = y1;
        break;
    }
    case 2:
    {
        const double b0 = b[0], b1 = b[1], b2 = b[2], a1 = a[1], a2 = a[2];
        double x1 = inputHistory[0], x2 = inputHistory[1];
        double y1 = outputHistory[0], y2 = outputHistory[1];
        for (int i = 0; i < count; ++i)
        {
            const double x = static_cast<double>(input[i]);
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older value moves first; setting x1 before x2 would lose the previous input.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            output[i] = static_cast<Out>(y);
        }
        inputHistory[0] = x1;
        inputHistory[1] = x2;
        outputHistory[0] = y1;
        outputHistory[1] = y2;
        break;
    }
    default:
    {
        double* xh = inputHistory.data();
        double* yh = outputHistory.data();
        const auto shift = static_cast<std::size_t>(order - 1);
        for (int i = 0; i < count; ++i)
        {
            const double x = static_cast<double>(input[i]);
            double y = b[0] * x;
            for (int k = 1; k <= order; ++k)
                y += b[static_cast<std::size_t>(k)] * xh[k - 1] - a[static_cast<std::size_t>(k)] * yh[k - 1];
            // The target overlaps the source one place higher, so the copy must run from the end.
            // At order 3, shift is 2: entries 0 and 1 move to 1 and 2, and the oldest drops out.
            std::copy_backward(xh, xh + shift, xh + shift + 1);
            std::copy_backward(yh, yh + shift, yh + shift + 1);
            xh[0] = x;
            yh[0] = y;
            output[i] = static_cast<Out>(y);
        }
        break;
    }
    }
    flushTiny(inputHistory);
    flushTiny(outputHistory);
}
} // namespace detail

void IirFilter::setCoefficients(const std::vector<FilterCoefficients>& perChannel)
{
    // Checking all sets before the first change keeps a throw from leaving some channels with new
    // taps and others with old ones.
    for (const auto& c : perChannel)
        checkFilterCoefficients(c);

    bool sameShape = perChannel.size() == channels.size();
    for (std::size_t c = 0; sameShape && c < perChannel.size(); ++c)
        sameShape = orderOf(perChannel[c]) == channels[c].order;

    // One differing channel restarts them all, so no channel continues from old history beside
    // others that start at zero.
    if (!sameShape)
        channels.assign(perChannel.size(), detail::DirectFormChannel{});
    maxOrder = 0;
    for (std::size_t c = 0; c < perChannel.size(); ++c)
    {
        channels[c].setTaps(perChannel[c]);
        maxOrder = std::max(maxOrder, channels[c].order);
    }
    coefficients = perChannel;
}

void IirFilter::reset() noexcept
{
    for (auto& channel : channels)
        channel.clearHistory();
}

void IirFilter::process(const Signal32& in, Signal32& out)
{
    runChannels(channels, in, out);
}

void IirFilter::resetToConstant(float value) noexcept
{
    for (auto& channel : channels)
        channel.setConstantHistory(value);
}

Signal32 IirFilter::processToNew(const Signal32& in)
{
    Signal32 out(getNumChannels(), in.getNumFrames());
    // process fills only the channels that in also has, so any further ones are cleared here.
    out.clear();
    process(in, out);
    return out;
}

void IirFilter64::copyStateFrom(const IirFilter64& other)
{
    if (this == &other)
        return;
    coefficients = other.coefficients;
    channels = other.channels;
    order = other.order;
}

void IirFilter64::setCoefficients(int channelCount, const FilterCoefficients& newCoefficients)
{
    if (channelCount < 0)
        throw std::invalid_argument("IirFilter64: negative channel count");
    checkFilterCoefficients(newCoefficients);
    const int newOrder = orderOf(newCoefficients);
    // All channels share one order, so a single comparison covers them.
    if (channelCount != getNumChannels() || newOrder != order)
        channels.assign(static_cast<std::size_t>(channelCount), detail::DirectFormChannel{});
    for (auto& channel : channels)
        channel.setTaps(newCoefficients);
    order = newOrder;
    coefficients = newCoefficients;
}

void IirFilter64::reset() noexcept
{
    for (auto& channel : channels)
        channel.clearHistory();
}

void IirFilter64::process(const Signal64& in, Signal64& out)
{
    runChannels(channels, in, out);
}

Signal64 IirFilter64::processToNew(const Signal64& in)
{
    Signal64 out(getNumChannels(), in.getNumFrames(), 0.0);
    process(in, out);
    return out;
}
} // namespace kelm::audio
