/*
 * Produces the reverb tail with a feedback delay network. process cuts a block into chunks, and
 * processChunk reads all delay lines, applies decay gain and loop filters, mixes the lines with
 * each other and writes the result back together with the input. setFormat has to run first, as it
 * sizes everything and then calls updateDelayLines, which empties the lines and in turn calls
 * updateLoopFilters. Calling updateLoopFilters alone changes decay and tone while the contents of
 * the lines stay.
 */
#include "dsp/effects/ReverbLateNetwork.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/signals/WrittenCapacity.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace kelm::audio
{
// Both lists must already hold three values, as nothing is resized here. The gain is 1 at 0 Hz and
// linearGain at half the sample rate, and a linearGain of 1 makes numerator and denominator equal.
// d[0] is not scaled to 1.
void setReverbShelfCoefficients(FilterCoefficients& coefficients, double frequencyHz, double linearGain,
                                double sampleRate) noexcept
{
    // The same formulas as designHighShelfFilter, written into existing lists.
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double cosW = std::cos(w);
    const double a = std::sqrt(linearGain);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(a) * std::sin(w) / std::numbers::sqrt2;
    double* b = coefficients.numerator.data();
    double* d = coefficients.denominator.data();
    b[0] = a * ((a + 1.0) + (a - 1.0) * cosW + twoSqrtAAlpha);
    b[1] = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW);
    b[2] = a * ((a + 1.0) + (a - 1.0) * cosW - twoSqrtAAlpha);
    d[0] = (a + 1.0) - (a - 1.0) * cosW + twoSqrtAAlpha;
    d[1] = 2.0 * ((a - 1.0) - (a + 1.0) * cosW);
    d[2] = (a + 1.0) - (a - 1.0) * cosW - twoSqrtAAlpha;
}

const std::array<float, ReverbLateNetwork::lineCount>& ReverbLateNetwork::getBaseDelays() noexcept
{
    // Reciprocals stepping evenly down from 30 per second keep the line lengths mutually incommensurate.
    static const std::array<float, lineCount> delays = []
    {
        std::array<float, lineCount> d{};
        for (int j = 0; j < lineCount; ++j)
            d[static_cast<std::size_t>(j)] = 1.0f / (30.0f - static_cast<float>(j) * 16.75f * 0.0625f);
        return d;
    }();
    return delays;
}

float ReverbLateNetwork::roomScale(float roomSizePercent) noexcept
{
    return 1.0f + 4.0f * roomSizePercent / 100.0f;
}

// Gives 0, 1 for two channels and 0, 2, 1, 3 for four, so each channel has its own exponent and
// with it its own line lengths.
int ReverbLateNetwork::channelExponent(int channel, int channelCount) noexcept
{
    if (channelCount == 2)
        return channel;
    return channel / 2 + 2 * (channel % 2);
}

void ReverbLateNetwork::setFormat(int channelCount, double rate, const LateReverbSettings& settings)
{
    channels = std::clamp(channelCount, 1, maxChannels);
    sampleRate = rate;
    // Pass-through filters that already have the final list lengths: updateLoopFilters writes
    // coefficients into these elements by index and relies on them being there.
    shelfCoefficients.assign(static_cast<std::size_t>(channels), FilterCoefficients{{1.0, 0.0, 0.0}, {1.0, 0.0, 0.0}});
    dampingCoefficients.assign(static_cast<std::size_t>(channels), FilterCoefficients{{1.0, 0.0}, {1.0, 0.0}});
    lineZeroShelf = shelfCoefficients.front();
    lineZeroDamping = dampingCoefficients.front();
    for (int j = 0; j < lineCount; ++j)
    {
        shelves[static_cast<std::size_t>(j)].setCoefficients(shelfCoefficients);
        dampers[static_cast<std::size_t>(j)].setCoefficients(dampingCoefficients);
    }
    // Room for the largest room, written here, so that a room-size change on the audio thread neither allocates nor
    // maps a page.
    constexpr float largestRoom = 100.0f;
    for (int i = 0; i < channels; ++i)
        for (int j = 0; j < lineCount; ++j)
            reserveWritten(line(i, j).ring, static_cast<std::size_t>(lineLength(i, j, largestRoom)));
    for (Signal32& s : lineSignals)
        if (!s.hasCapacity(channels, lineLength(0, 0, largestRoom)))
            s = Signal32(channels, lineLength(0, 0, largestRoom));
    updateDelayLines(settings);
}

int ReverbLateNetwork::lineLength(int channel, int index, float roomSizePercent) const noexcept
{
    const auto& base = getBaseDelays();
    const float r = roomScale(roomSizePercent);
    const float a = std::pow(base[1] / base[0], 1.0f / static_cast<float>(channels));
    const int e = channelExponent(channel, channels);
    const float factor = e == 2 ? a * a : std::pow(a, static_cast<float>(e));
    const double seconds = static_cast<double>(r * base[static_cast<std::size_t>(index)]);
    // At least one sample: a length of 0 would make shortestLine 0, and the loop in process would
    // then stop advancing.
    return std::max(1, static_cast<int>(seconds * sampleRate * static_cast<double>(factor)));
}

void ReverbLateNetwork::updateDelayLines(const LateReverbSettings& settings)
{
    for (int i = 0; i < maxChannels; ++i)
        for (int j = 0; j < lineCount; ++j)
        {
            Line& l = line(i, j);
            l.position = 0;
            if (i >= channels)
            {
                // Channels outside the current format get empty rings, which getDelayLineLength
                // reports as 0 and setDelayLineSample ignores.
                l.ring.clear();
                continue;
            }
            l.ring.assign(static_cast<std::size_t>(lineLength(i, j, settings.roomSizePercent)), 0.0f);
        }
    // The loop filters' memory belongs to the old tail: kept, it would leak into the emptied lines and ring on.
    clearLoopFilters();
    shortestLine = static_cast<int>(line(0, 0).ring.size());
    for (Signal32& s : lineSignals)
        if (!s.hasCapacity(channels, shortestLine))
            s = Signal32(channels, shortestLine);
    updateLoopFilters(settings);
}

void ReverbLateNetwork::updateLoopFilters(const LateReverbSettings& settings)
{
    const auto& base = getBaseDelays();
    const float r = roomScale(settings.roomSizePercent);
    const float reverbTime = std::max(settings.reverbTimeSeconds, 1e-3f);
    const float lowTime = settings.lowBoostPercent / 100.0f * reverbTime;
    // At half the sample rate s and h become 1, and the damping filter then passes everything.
    const double cutOff = std::min(static_cast<double>(settings.cutOffHz), sampleRate / 2.0);
    const double s = std::sin(std::numbers::pi * cutOff / sampleRate);
    // Kept below half the sample rate, where sin(w) would be 0 and the shelf's poles would reach
    // the unit circle.
    const double crossOver = std::min(static_cast<double>(settings.crossOverHz), 0.9 * sampleRate / 2.0);
    shelfActive = std::abs(settings.lowBoostPercent - 100.0f) > 1.0f;
    for (int j = 0; j < lineCount; ++j)
    {
        const auto index = static_cast<std::size_t>(j);
        const float d = r * base[index];
        // 10^(-3 d / T) decays 60 dB in T seconds; the division by 4 normalises the Hadamard matrix.
        lineGains[index] = std::pow(1000.0f, -d / lowTime) / 4.0f;
        // gMid / gLow from the exponents, so that a low gain that underflows in float gives no infinite ratio.
        const double shelfGain =
            std::pow(1000.0, static_cast<double>(d) * (1.0 / static_cast<double>(lowTime) - 1.0 / reverbTime));
        // s is at most 1, so the larger exponent of a longer line gives a smaller h and more
        // damping per pass, making up for its fewer passes per second.
        const double h = std::pow(s, std::pow(static_cast<double>(base[index] / base[0]), std::sqrt(s)));
        dampingH[index] = h;
        for (int c = 0; c < channels; ++c)
        {
            FilterCoefficients& damping = dampingCoefficients[static_cast<std::size_t>(c)];
            // A one-pole low-pass with gain h / (1 - (1 - h)) = 1 at 0 Hz, so the damping leaves
            // the low-frequency decay to lineGains.
            damping.numerator[0] = h;
            damping.numerator[1] = 0.0;
            damping.denominator[0] = 1.0;
            damping.denominator[1] = -(1.0 - h);
            // The shelf turns the low decay into the mid decay above the crossover. With times of
            // 3 s and 2 s and d = 1/30 s, the low gain is 0.926 and the shelf 0.962; their product
            // 0.891 is the decay for 2 s.
            setReverbShelfCoefficients(shelfCoefficients[static_cast<std::size_t>(c)], crossOver, shelfGain,
                                       sampleRate);
        }
        shelves[index].setCoefficients(shelfCoefficients);
        dampers[index].setCoefficients(dampingCoefficients);
        if (j == 0)
        {
            lineZeroShelf = shelfCoefficients.front();
            lineZeroDamping = dampingCoefficients.front();
            lineZeroSeconds = d;
            // Stored without the division by 4, because getReverbTimeResponse needs the loss per
            // pass and not the scaling of the mix.
            lineZeroGain = static_cast<float>(std::pow(10.0, -3.0 * static_cast<double>(d) / lowTime));
        }
    }
}

void ReverbLateNetwork::clearLoopFilters() noexcept
{
    for (int j = 0; j < lineCount; ++j)
    {
        shelves[static_cast<std::size_t>(j)].reset();
        dampers[static_cast<std::size_t>(j)].reset();
    }
}

void ReverbLateNetwork::process(const Signal32& input, Signal32& output)
{
    const int frames = input.getNumFrames();
    output.makeWritable(channels, frames);
    if (frames == 0)
        return;
    for (int done = 0; done < frames;)
    {
        // A chunk reads all its frames before it writes any feedback, so it must not exceed the
        // shortest line, or it would read slots this chunk still has to fill. With 1600 samples
        // there, 2000 frames become chunks of 1600 and 400.
        const int n = std::min(frames - done, shortestLine);
        for (int c = 0; c < channels; ++c)
        {
            inputRows[static_cast<std::size_t>(c)] = input.getReadPointer(c) + done;
            outputRows[static_cast<std::size_t>(c)] = output.getWritePointer(c) + done;
        }
        processChunk(inputRows.data(), outputRows.data(), n);
        done += n;
    }
}

// The order of the stages matters: the read leaves l.position alone, the feed then overwrites
// exactly the slots just read, and only after that does the position move on.
void ReverbLateNetwork::processChunk(const float* const* x, float* const* out, int frames)
{
    // Read: the oldest samples of every line, scaled and filtered.
    for (int j = 0; j < lineCount; ++j)
    {
        Signal32& y = lineSignals[static_cast<std::size_t>(j)];
        y.setSize(channels, frames);
        const float gain = lineGains[static_cast<std::size_t>(j)];
        for (int c = 0; c < channels; ++c)
        {
            const Line& l = line(c, j);
            const int length = static_cast<int>(l.ring.size());
            // Splits the read where the ring wraps. With length 1600, position 1500 and 400
            // frames, 100 come from the end and 300 from the start.
            const int first = std::min(frames, length - l.position);
            float* dest = y.getWritePointer(c);
            const float* ring = l.ring.data();
            for (int t = 0; t < first; ++t)
                dest[t] = ring[l.position + t] * gain;
            for (int t = first; t < frames; ++t)
                dest[t] = ring[t - first] * gain;
        }
        if (shelfActive)
            shelves[static_cast<std::size_t>(j)].process(y, y);
        dampers[static_cast<std::size_t>(j)].process(y, y);
    }

    // Mix: the unnormalised fast Walsh-Hadamard transform across the lines.
    for (int d = 1; d < lineCount; d *= 2)
        for (int k0 = 0; k0 < lineCount; k0 += 2 * d)
            for (int k = k0; k < k0 + d; ++k)
                for (int c = 0; c < channels; ++c)
                {
                    float* p = lineSignals[static_cast<std::size_t>(k)].getWritePointer(c);
                    float* q = lineSignals[static_cast<std::size_t>(k + d)].getWritePointer(c);
                    for (int t = 0; t < frames; ++t)
                    {
                        // Kept aside because q[t] still needs the old p[t].
                        const float sum = p[t] + q[t];
                        q[t] = p[t] - q[t];
                        p[t] = sum;
                    }
                }

    // Feed: 0.35 x (permuted with the line signal) + 0.65 x enters every line.
    for (int k = 0; k < lineCount; ++k)
    {
        const Signal32& y = lineSignals[static_cast<std::size_t>(k)];
        for (int c = 0; c < channels; ++c)
        {
            int source = c;
            if (channels > 1)
                source = (k % 2 == 1 || channels < 4) ? (c ^ 1) : (c + 2) % 4;
            const float* ys = y.getReadPointer(source);
            const float* xs = x[source];
            const float* xc = x[c];
            Line& l = line(c, k);
            const int length = static_cast<int>(l.ring.size());
            float* ring = l.ring.data();
            int at = l.position;
            for (int t = 0; t < frames; ++t)
            {
                ring[at] = (0.35f * xs[t] + ys[t]) + 0.65f * xc[t];
                if (++at == length)
                    at = 0;
            }
            l.position = at;
        }
    }

    // Output: the last Hadamard row, sum of (-1)^popcount(j) times line j.
    const Signal32& last = lineSignals[lineCount - 1];
    // Taken from the mixed line signals, which do not contain this chunk's input, so a sound is
    // first heard after it has passed through a line.
    for (int c = 0; c < channels; ++c)
        std::copy_n(last.getReadPointer(c), frames, out[c]);
}

Signal32 ReverbLateNetwork::getReverbTimeResponse(const std::vector<float>& frequencies) const
{
    Signal32 result(1, static_cast<int>(frequencies.size()));
    float* t = result.getWritePointer(0);
    for (std::size_t i = 0; i < frequencies.size(); ++i)
    {
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * frequencies[i] / sampleRate);
        const double h =
            std::abs(evaluateTransferFunction(lineZeroShelf, z) * evaluateTransferFunction(lineZeroDamping, z));
        t[i] = static_cast<float>(-3.0 * static_cast<double>(lineZeroSeconds) /
                                  std::log10(h * static_cast<double>(lineZeroGain)));
    }
    return result;
}

int ReverbLateNetwork::getDelayLineLength(int channel, int index) const
{
    return static_cast<int>(lines[static_cast<std::size_t>(channel * lineCount + index)].ring.size());
}

// Sample 0 is the oldest value and the next to be read; sample k comes out k frames after it. The
// test for an empty ring also keeps the modulo from dividing by zero.
void ReverbLateNetwork::setDelayLineSample(int channel, int index, int sample, float value)
{
    Line& l = line(channel, index);
    const int length = static_cast<int>(l.ring.size());
    if (length == 0)
        return;
    l.ring[static_cast<std::size_t>((l.position + sample) % length)] = value;
}
} // namespace kelm::audio
