/*
 * Turns falls in band power between two adjacent stretches of a ring of frames into votes for a
 * decay time. prepare sizes the ring, the sums and the histogram and ends in reset; estimate then
 * takes one frame per hop. Each call moves two running sums per channel and bin by one frame,
 * derives a level ratio and a shape distance from them, and votes only if both pass.
 * currentEstimate reads the histogram alone, so a rejected frame leaves the result as it was.
 */
#include "dsp/restoration/ReverbTimeEstimator.h"

#include "dsp/maths/DecibelHelpers.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
namespace
{
// Lower limit for the power sums before their logarithm, which keeps empty bins and tiny negative
// rounding residues finite.
constexpr double logFloor = 1.5848931924611107e-10;  // 10^-9.8
constexpr double silenceRms = 3.1622776601683795e-5; // 10^-4.5
constexpr double shapeTolerance = 0.06;

/** Divides v by its root mean square; a zero rms leaves NaN, which fails every later comparison. */
void normaliseByRms(std::vector<double>& v)
{
    double sum = 0.0;
    for (const double x : v)
        sum += x * x;
    const double norm = std::sqrt(sum / static_cast<double>(v.size()));
    for (double& x : v)
        x /= norm;
}
} // namespace

void ReverbTimeEstimator::prepare(const AudioFormat& format, int bins, int hop)
{
    channelLayout = format.channelTypes;
    sampleRate = format.sampleRate;
    numBins = std::max(bins, 0);
    hopSize = std::max(hop, 0);
    ringLength = 0;
    // At 48 kHz and a hop of 512, 0.1 s is 9.375 hops, rounded to 9, so the ring holds 18 frames.
    // Doubling after rounding keeps the length even, as the length / 2 offsets in estimate need.
    if (hopSize > 0 && sampleRate > 0.0)
        ringLength = 2 * static_cast<int>(roundToInt64(stepTime * sampleRate / hopSize));
    const double top = static_cast<double>(numBins - 1);
    // With 1025 bins at 48 kHz the band is bins 43 to 426 (bandEnd 427). The limit to numBins
    // matters at low rates, where 10 kHz lies above the last bin.
    bandStart = std::min(numBins, static_cast<int>(roundToInt64(2.0 * 1000.0 * top / sampleRate)));
    bandEnd = std::min(numBins, static_cast<int>(roundToInt64(2.0 * 10000.0 * top / sampleRate)));
    bandStart = std::max(bandStart, 0);
    bandEnd = std::max(bandEnd, 0);

    const int channels = static_cast<int>(channelLayout.size());
    ring.clear();
    if (channels > 0 && ringLength >= 2)
        for (int i = 0; i < ringLength; ++i)
            ring.emplace_back(channels, numBins, 0.0f);
    const std::size_t cells = static_cast<std::size_t>(channels) * static_cast<std::size_t>(numBins);
    earlySum.assign(cells, 0.0);
    lateSum.assign(cells, 0.0);
    logLate.assign(cells, 0.0);
    logEarly.assign(cells, 0.0);
    histogram.assign(histogramSize, 0.0f);
    reset();
}

void ReverbTimeEstimator::reset()
{
    if (channelLayout.empty() || !(sampleRate > 0.0))
        return;
    // The sums change only by differences against the ring, so both must be cleared together;
    // otherwise old power would stay in the sums for good.
    std::fill(earlySum.begin(), earlySum.end(), 0.0);
    std::fill(lateSum.begin(), lateSum.end(), 0.0);
    for (Signal32& frame : ring)
        frame.fill(0.0f);
    ringIndex = 0;
    std::fill(histogram.begin(), histogram.end(), 0.0f);
}

float ReverbTimeEstimator::estimate(const Signal32& magnitude)
{
    const int channels = static_cast<int>(channelLayout.size());
    if (ring.empty() || magnitude.getNumChannels() != channels || magnitude.getNumFrames() != numBins || numBins == 0)
        return currentEstimate();

    const int length = ringLength;
    const int i = ringIndex;
    // With length 8 and i = 0, entering is slot 3 and leaving is slot 4: a frame that leaves the
    // late sums joins the early ones one call later.
    const Signal32& entering = ring[static_cast<std::size_t>((length / 2 + i - 1) % length)];
    Signal32& overwritten = ring[static_cast<std::size_t>(i)];
    const Signal32& leaving = ring[static_cast<std::size_t>((length / 2 + i) % length)];

    double power = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = magnitude.getReadPointer(c);
        const float* in = entering.getReadPointer(c);
        float* slot = overwritten.getWritePointer(c);
        double* early = earlySum.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(numBins);
        for (int k = 0; k < numBins; ++k)
        {
            // Must come before the slot is overwritten, since it subtracts the oldest frame still
            // stored there.
            early[k] += static_cast<double>(in[k]) - slot[k];
            // Power for the silence check covers every bin, while the ring keeps only the band.
            power += static_cast<double>(x[k]) * x[k];
            slot[k] = k >= bandStart && k < bandEnd ? x[k] * x[k] : 0.0f;
        }
    }
    double late = 0.0;
    double earlyTotal = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* p = overwritten.getReadPointer(c);
        const float* out = leaving.getReadPointer(c);
        const std::size_t base = static_cast<std::size_t>(c) * static_cast<std::size_t>(numBins);
        for (int k = 0; k < numBins; ++k)
        {
            double& sum = lateSum[base + static_cast<std::size_t>(k)];
            sum += static_cast<double>(p[k]) - out[k];
            late += sum;
            earlyTotal += earlySum[base + static_cast<std::size_t>(k)];
            logLate[base + static_cast<std::size_t>(k)] = std::log(std::max(sum, logFloor));
            logEarly[base + static_cast<std::size_t>(k)] =
                std::log(std::max(earlySum[base + static_cast<std::size_t>(k)], logFloor));
        }
    }
    const double a = earlyTotal > 0.0 ? std::sqrt(late / earlyTotal) : 1.0;

    normaliseByRms(logLate);
    normaliseByRms(logEarly);
    double difference = 0.0;
    for (std::size_t k = 0; k < logLate.size(); ++k)
        difference += (logLate[k] - logEarly[k]) * (logLate[k] - logEarly[k]);
    const double shapeChange = std::sqrt(difference / static_cast<double>(logLate.size()));
    const double level = std::sqrt(power / (static_cast<double>(channels) * numBins));

    if (a < 1.0 && shapeChange < shapeTolerance && level > silenceRms)
    {
        // A 60 dB decay is a factor of 1000 in amplitude, so this counts the 0.1 s steps to reach
        // it: a = 0.5 gives 9.97, rounded to 10, or 1 s. Ratios just below 1 give counts far
        // beyond int, hence 64 bits.
        const std::int64_t steps = roundToInt64(-3.0 / std::log10(a));
        if (steps < histogramSize)
        {
            // The floors here and on steps keep the vote finite when a is 0, which lands in bin 0.
            // For a = 0.5 the vote is 1 / (10 x 0.5) = 0.2.
            const double weight = a > 0.01 ? a : 0.01;
            histogram[static_cast<std::size_t>(steps)] +=
                static_cast<float>(1.0 / (static_cast<double>(std::max<std::int64_t>(steps, 1)) * weight));
        }
    }
    ringIndex = (i + 1) % length;
    return currentEstimate();
}

float ReverbTimeEstimator::currentEstimate() const
{
    if (histogram.empty())
        return stepTime;
    const float peak = *std::max_element(histogram.begin(), histogram.end());
    double num = 0.0;
    double den = 0.0;
    for (int j = 0; j < histogramSize; ++j)
    {
        const float h = histogram[static_cast<std::size_t>(j)];
        // The strict comparison leaves den at 0 for an all-zero histogram, which selects the
        // stepTime fallback.
        if (h > 0.2f * peak)
        {
            num += j * static_cast<double>(h) * stepTime;
            den += h;
        }
    }
    return den > 0.0 ? static_cast<float>(num / den) : stepTime;
}
} // namespace kelm::audio
