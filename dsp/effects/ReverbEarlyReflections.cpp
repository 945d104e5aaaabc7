/*
 * Turns small tables of reflections into impulse responses, one signal per output channel with one
 * row per input channel. build first has buildRaw add up shaped noise bursts at their delays, then
 * derives one smoothing kernel from the equaliser's magnitude, filters every response with it and
 * applies the level. getEarlyResponseLength sizes the responses with the same room formulas that
 * buildRaw uses for placement, so the two must change together. The noise generator lives only for
 * one buildRaw call, while the smoothing filter is kept by the builder and reset before each use.
 */
#include "dsp/effects/ReverbEarlyReflections.h"

#include "dsp/maths/RealFft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
using R = ReflectionRecord;

// Rows are {timeMs, levelDb, pan, spread}. The second row has an extra role: three times its time
// becomes the front-to-back delay h, here 3 * 6 = 18 ms, so inserting or reordering rows at the
// top of a table shifts every path between channels of different depth.
constexpr std::array<R, 12> room1{{{3, 0, 0.9f, 1},
                                   {6, 0, -0.9f, 1},
                                   {7.5f, 0, 0, 1.3f},
                                   {9, 9, 0.9f, 1.7f},
                                   {12, 5, -0.9f, 1.7f},
                                   {15, 6, 0.6f, 2},
                                   {18, 0, -0.8f, 2.7f},
                                   {21, 0, 0.8f, 3.1f},
                                   {22.5f, -1, 0, 3.1f},
                                   {24, 0, -0.7f, 4.3f},
                                   {27, 0, 0.7f, 4.9f},
                                   {30, 0, -0.2f, 4.9f}}};
constexpr std::array<R, 14> room2{{{3, -3, 1, 1},
                                   {4, -3, 0, 1},
                                   {6, -3, -1, 1.3f},
                                   {9, 9, 1, 1.5f},
                                   {10, 3, 0, 1.5f},
                                   {12, 2, -1, 2},
                                   {15, 3, 0.8f, 2.7f},
                                   {16, -1, 0, 2.7f},
                                   {18, 1, -0.8f, 2.7f},
                                   {21, 0, 0.7f, 3.1f},
                                   {22, -2, 0, 3.1f},
                                   {24, 0, -0.7f, 3.1f},
                                   {27, 0, 0.5f, 4.9f},
                                   {30, -1, -0.1f, 4.9f}}};
constexpr std::array<R, 7> hall1{{{5, 0, 1, 2.5f},
                                  {10, -3, -1, 2.5f},
                                  {13, 0, 0, 2.5f},
                                  {15, 9, 0.8f, 3.5f},
                                  {20, 0, -0.8f, 3.5f},
                                  {25, 0, 0.7f, 5},
                                  {30, -3, -0.7f, 5}}};
constexpr std::array<R, 6> hall2{{{5, 0, 0.9f, 2.5f},
                                  {10, -3, -0.9f, 2.5f},
                                  {15, 9, 0.8f, 3.5f},
                                  {20, 0, -0.8f, 3.5f},
                                  {25, 0, 0.7f, 5},
                                  {30, -3, -0.7f, 5}}};
constexpr std::array<R, 8> chamber{{{2.5f, -3, 0.9f, 1.5f},
                                    {5, 9, 0.9f, 2.7f},
                                    {7.5f, -8, -0.9f, 1.5f},
                                    {10, 2, -0.9f, 2.7f},
                                    {15, 0, 0.8f, 3.5f},
                                    {20, 0, -0.8f, 3.5f},
                                    {25, 0, 0.7f, 5},
                                    {30, -3, -0.7f, 5}}};
// Pan 0 throughout makes the burst weight 0.5 for every output, wherever the input sits.
constexpr std::array<R, 11> monoPlate{{{0, 3, 0, 4},
                                       {3, -3, 0, 8},
                                       {6, -3, 0, 8},
                                       {9, -3, 0, 8},
                                       {12, -3, 0, 8},
                                       {15, -3, 0, 8},
                                       {18, -3, 0, 8},
                                       {21, -4, 0, 8},
                                       {24, -4, 0, 8},
                                       {27, -6, 0, 8},
                                       {30, -6, 0, 8}}};
// Pan alternates between full same side and full opposite side. At +1 an output at distance 2 gets
// weight 0, at -1 the input's own position does, so successive bursts jump from side to side.
constexpr std::array<R, 11> stereoPlate{{{0, 6, 1, 4},
                                         {3, 0, -1, 8},
                                         {6, 0, 1, 8},
                                         {9, 0, -1, 8},
                                         {12, 0, 1, 8},
                                         {15, 0, -1, 8},
                                         {18, 0, 1, 8},
                                         {21, -1, -1, 8},
                                         {24, -1, 1, 8},
                                         {27, -3, -1, 8},
                                         {30, -3, 1, 8}}};
constexpr std::array<R, 8> outdoor{{{3, -6, 0.3f, 2},
                                    {4.8f, -6, -0.2f, 2},
                                    {8.1f, -3, 0.6f, 3.3f},
                                    {12.2f, -6, -0.4f, 3.3f},
                                    {17.7f, 0, 0.3f, 4.7f},
                                    {24, -3, -0.2f, 4.7f},
                                    {30, -6, -0.4f, 6.9f},
                                    {42, -4, 0.1f, 6.9f}}};
constexpr std::array<R, 12> digital1{{{2.5f, -15, 1, 2.5f},
                                      {5, 3, 1, 2.5f},
                                      {7.5f, -18, -1, 2.5f},
                                      {10, 0, -1, 2.5f},
                                      {12.5f, -6, 1, 2.5f},
                                      {15, 12, 1, 2.5f},
                                      {17.5f, -15, -1, 2.5f},
                                      {20, 3, -1, 2.5f},
                                      {22.5f, -15, 1, 2.5f},
                                      {25, 3, 1, 2.5f},
                                      {27.5f, -18, -1, 2.5f},
                                      {30, 0, -1, 2.5f}}};
constexpr std::array<R, 20> digital2{
    {{2.5f, -15, 1, 2.5f},  {5, 3, 1, 2.5f},   {7.5f, -18, -1, 2.5f},  {10, 0, -1, 2.5f},
     {12.5f, -6, 1, 2.5f},  {15, 12, 1, 2.5f}, {17.5f, -9, -1, 2.5f},  {20, 9, -1, 2.5f},
     {22.5f, -9, 1, 2.5f},  {25, 9, 1, 2.5f},  {27.5f, -12, -1, 2.5f}, {30, 6, -1, 2.5f},
     {32.5f, -15, 1, 2.5f}, {35, 3, 1, 2.5f},  {37.5f, -15, -1, 2.5f}, {40, 3, -1, 2.5f},
     {42.5f, -15, 1, 2.5f}, {45, -3, 1, 2.5f}, {47.5f, -12, -1, 2.5f}, {50, -6, -1, 2.5f}}};
constexpr std::array<R, 12> tiles{{{5, 3, 1, 3},
                                   {10, 0, -1, 3},
                                   {15, 6, 1, 3.3f},
                                   {20, 3, -1, 3.3f},
                                   {25, 3, 1, 3.6f},
                                   {30, 0, -1, 3.6f},
                                   {35, 0, 1, 3.9f},
                                   {40, -3, -1, 3.9f},
                                   {45, -3, 1, 4.1f},
                                   {50, -6, -1, 4.1f},
                                   {55, -6, 1, 4.4f},
                                   {60, -9, -1, 4.4f}}};

// The position in this list is the type number, so the order is part of the meaning of saved or
// passed types. A list shorter than reflectionPatternCount would still compile and leave empty
// spans at its end, which the builder treats like an unknown type.
constexpr std::array<std::span<const R>, reflectionPatternCount> patterns{
    room1, room2, hall1, hall2, chamber, monoPlate, stereoPlate, outdoor, digital1, digital2, tiles};
} // namespace

std::span<const ReflectionRecord> getReflectionPattern(int type) noexcept
{
    // The test on the signed value comes first, since a negative type would turn into a huge index
    // in the cast.
    if (type < 0 || type >= reflectionPatternCount)
        return {};
    return patterns[static_cast<std::size_t>(type)];
}

std::vector<ReverbChannelPosition> getReverbChannelPositions(const AudioFormat& format)
{
    std::vector<ReverbChannelPosition> positions;
    positions.reserve(format.channelTypes.size());
    for (ChannelType type : format.channelTypes)
    {
        const ChannelDescription d = makeChannelDescription(type);
        positions.push_back({d.x, d.y, d.bandLimit > 0.0f});
    }
    return positions;
}

Signal32 makeReflectionBurst(const ReverbChannelPosition& input, const std::vector<ReverbChannelPosition>& outputs,
                             double attackSeconds, double decaySeconds, float pan, double sampleRate,
                             NoiseGenerator& generator)
{
    // With spread 1 and room size 0 the caller passes 0.3 ms and 3 ms, which at 48 kHz truncate to
    // 14 and 144 samples.
    const int attack = std::max(0, static_cast<int>(attackSeconds * sampleRate));
    const int decay = std::max(0, static_cast<int>(decaySeconds * sampleRate));
    // Each call moves the generator on by attack + decay frames, so the length of one burst
    // influences the noise of all later ones.
    Signal32 burst = generator.generate(attack + decay);
    // 10^(-1.2) is -24 dB, so the per-sample steps spread 24 dB over each section: a decay of 144
    // samples falls by 1/6 dB per sample. An empty section gets step 1, which avoids dividing by
    // zero.
    const double attackStep = attack > 0 ? std::pow(10.0, 1.2 / attack) : 1.0;
    const double decayStep = decay > 0 ? std::pow(10.0, -1.2 / decay) : 1.0;
    for (int o = 0; o < burst.getNumChannels() && o < static_cast<int>(outputs.size()); ++o)
    {
        const ReverbChannelPosition& out = outputs[static_cast<std::size_t>(o)];
        // The larger of the two axis distances, from 0 to 2 for positions within -1 to 1. Front
        // left to back left therefore counts as just as far apart as front left to front right.
        // With pan 0.9 the weight is about 0.69 at distance 0 and 0.16 at distance 2.
        const float dmax = std::max(std::abs(input.x - out.x), std::abs(input.y - out.y));
        // Seen from the same channel 0.5 sqrt(1 + pan), from the opposite side 0.5 sqrt(1 - pan).
        const double weight = 0.5 * std::sqrt(std::max(0.0, static_cast<double>((1.0f - dmax) * pan + 1.0f)));
        float* row = burst.getWritePointer(o);
        double envelope = std::pow(10.0, -1.2);
        for (int k = 0; k < attack; ++k, envelope *= attackStep)
            row[k] *= static_cast<float>(envelope * weight);
        // Set to exactly 1 rather than carried over, so rounding gathered in the attack does not
        // reach the decay. The peak is at sample index attack.
        envelope = 1.0;
        for (int k = 0; k < decay; ++k, envelope *= decayStep)
            row[attack + k] *= static_cast<float>(envelope * weight);
    }
    return burst;
}

int getSmoothingKernelLength(double sampleRate)
{
    const int g = static_cast<int>(sampleRate / 25.0);
    int h = 1;
    while (h < g)
        h *= 2;
    // h is now the first power of two not below g, and h / 2 the one before it. At 32 kHz g is
    // 1280, which is 768 away from 2048 but 256 away from 1024, so 1024 wins. A g of 0 would make
    // h / 2 zero, hence the lower limit of 1.
    return std::abs(h - g) < std::abs(h / 2 - g) ? h : std::max(h / 2, 1);
}

Signal32 makeSmoothingKernel(const Signal32& magnitude, int n, int rows)
{
    const int bins = n / 2 + 1;
    // build asks its magnitude function for n / 2 + 1 bins, so a function that answers with
    // another number of frames ends the build with this exception.
    if (n < 2 || magnitude.getNumChannels() < 1 || magnitude.getNumFrames() != bins)
        throw std::invalid_argument("makeSmoothingKernel: the magnitude needs n / 2 + 1 bins");
    ComplexSignal32 spectrum(1, bins);
    const float* m = magnitude.getReadPointer(0);
    std::complex<float>* s = spectrum.getWritePointer(0);
    // The 1 / n of the inverse transform is put into the bins up front. The zero imaginary parts
    // set below are what make the response zero-phase, that is, symmetric around sample 0.
    const float scale = 1.0f / static_cast<float>(n);
    for (int k = 0; k < bins; ++k)
        s[k] = {m[k] * scale, 0.0f};
    RealFft fft;
    fft.setSize(n);
    Signal32 zeroPhase(1, n);
    fft.inverse(s, zeroPhase.getWritePointer(0));
    // A zero-phase response rotated by n / 2 is the linear-phase kernel centred on sample n / 2.
    Signal32 kernel(rows, n);
    const float* z = zeroPhase.getReadPointer(0);
    for (int r = 0; r < rows; ++r)
    {
        float* k = kernel.getWritePointer(r);
        // The two halves change places: for n = 2048, z[0] lands on k[1024] and z[1024] on k[0].
        // Both copies take n / 2 samples, so only an even n fills the whole row.
        std::copy_n(z, n / 2, k + n / 2);
        std::copy_n(z + n / 2, n / 2, k);
    }
    return kernel;
}

Signal32 smoothImpulseResponse(const Signal32& response, const Signal32& kernel, FirFilter& filter)
{
    const int rows = response.getNumChannels();
    const int width = response.getNumFrames();
    const int n = kernel.getNumFrames();
    // The n - 1 extra zero frames push the tail of the convolution out within the same call. The
    // copy at the end starts (n - 1) / 2 frames in, 1023 for n = 2048, and still finds width
    // frames to read.
    Signal32 padded(rows, width + n - 1, 0.0f);
    padded.copyFrom(0, response);
    filter.setImpulseResponse(kernel);
    // The same filter serves one output's response after another; without the reset the end of the
    // previous response would ring into this one.
    filter.reset();
    const Signal32& filtered = filter.processToOutputs(padded).front();
    Signal32 result(rows, width);
    for (int r = 0; r < rows; ++r)
        std::copy_n(filtered.getReadPointer(r) + (n - 1) / 2, width, result.getWritePointer(r));
    return result;
}

// Upper bound for where a burst can end: the latest start at full front-to-back distance plus
// attack and decay, which together last 1.1 q spread. Type 2 at 30 % has b = 2.2, q = 0.0066 and h
// = 30, so its last record gives (0.060 + 0.0363) * 2.2 = 0.212 s, or 10170 frames at 48 kHz.
int getEarlyResponseLength(int type, float roomSizePercent, double sampleRate) noexcept
{
    const std::span<const ReflectionRecord> pattern = getReflectionPattern(type);
    const float b = 1.0f + 4.0f * roomSizePercent / 100.0f;
    const float q = 0.003f * b;
    // The size test also covers the empty pattern of an unknown type, for which the loop below
    // does not run and the width stays 0.
    const float h = 3.0f * (pattern.size() > 1 ? pattern[1].timeMs : 0.0f);
    int width = 0;
    for (const ReflectionRecord& r : pattern)
    {
        const float bracket = ((r.timeMs + h) / 1000.0f + 1.1f * q * r.spread) * b;
        width = std::max(width, static_cast<int>(static_cast<double>(bracket) * sampleRate) + 1);
    }
    return width;
}

int getLongestEarlyResponseLength(double sampleRate) noexcept
{
    int longest = 0;
    // Every type has to be tried, because the latest reflection does not decide the length. At 100
    // % the last pattern, with a record at 60 ms, needs about 0.813 s, while the plates, ending at
    // 30 ms but with spread 8, need about 0.855 s.
    for (int type = 0; type < reflectionPatternCount; ++type)
        longest = std::max(longest, getEarlyResponseLength(type, 100.0f, sampleRate));
    return longest;
}

std::vector<Signal32> EarlyReflectionsBuilder::buildRaw(const EarlyReflectionSettings& settings,
                                                        const AudioFormat& input, const AudioFormat& output) const
{
    const std::span<const ReflectionRecord> pattern = getReflectionPattern(settings.type);
    // All times are computed at the input's rate; the output format contributes only its channel
    // positions.
    if (pattern.empty() || !isUsableRate(input.sampleRate))
        return {};
    const double fs = input.sampleRate;
    const std::vector<ReverbChannelPosition> inputs = getReverbChannelPositions(input);
    const std::vector<ReverbChannelPosition> outputs = getReverbChannelPositions(output);

    const float b = 1.0f + 4.0f * settings.roomSizePercent / 100.0f;
    const float q = 0.003f * b;
    const float h = 3.0f * (pattern.size() > 1 ? pattern[1].timeMs : 0.0f);
    float m = 0.0f;
    for (const ReflectionRecord& r : pattern)
        m = std::max(m, r.timeMs);
    const int width = getEarlyResponseLength(settings.type, settings.roomSizePercent, fs);

    // The lower limit of 1 ms keeps the division below finite. x is the decay per millisecond:
    // raised to 1000 times the reverberation time it gives 10^(-3), or -60 dB.
    const double reverbTime = std::max(static_cast<double>(settings.reverbTimeSeconds), 1e-3);
    const double x = std::pow(10.0, -3.0 / (1000.0 * reverbTime));
    // y undoes the level gain and is spread over the pattern through the exponent 1 / mb. After
    // build multiplies by the level, -12 dB acts in full at time 0, as -6 dB halfway and not at
    // all at the last reflection. The tilt stops at 24 dB, so a level of -30 dB still lowers the
    // last reflection by 6 dB.
    const double y = std::pow(10.0, -std::max(static_cast<double>(settings.levelDb), -24.0) / 20.0);
    const double mb = static_cast<double>(m) * b;
    // mb is 0 when all times are 0; the tilt then has no length to spread over and is left out.
    const double e = (mb > 0.0 ? std::pow(y, 1.0 / mb) : 1.0) * x;

    std::vector<Signal32> responses;
    responses.reserve(outputs.size());
    for (std::size_t o = 0; o < outputs.size(); ++o)
        responses.emplace_back(static_cast<int>(inputs.size()), width, 0.0f);

    NoiseGenerator generator(static_cast<int>(outputs.size()), gaussianDistribution, 1.0f, 0.0f, 0);
    // The loop order decides which stretch of noise each pair and record receives. Swapping the
    // loops, or skipping a record, would change the responses even with the same seed.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        for (const ReflectionRecord& r : pattern)
        {
            // Drawn for every channel pair, LFE or not, so the noise of the others does not depend on it.
            const Signal32 burst =
                makeReflectionBurst(inputs[i], outputs, r.spread * q / 10.0f, r.spread * q, r.pan, fs, generator);
            for (std::size_t o = 0; o < outputs.size(); ++o)
            {
                if (inputs[i].lfe || outputs[o].lfe)
                    continue;
                // 0 for channels at the same depth, 1 from front to back. A full distance costs 6
                // dB and, with h = 30 and b = 2.2, adds 66 ms of delay.
                const float distance = std::abs(outputs[o].y - inputs[i].y) / 2.0f;
                const int position =
                    static_cast<int>(static_cast<double>((distance * h * b + b * r.timeMs) * 0.001f) * fs);
                const double amplitude = std::pow(e, static_cast<double>(b * r.timeMs)) * 0.01 *
                                         std::pow(10.0, r.levelDb / 20.0) * std::pow(10.0, -6.0 * distance / 20.0);
                const float gain = static_cast<float>(amplitude);
                const float* source = burst.getReadPointer(static_cast<int>(o));
                float* dest = responses[o].getWritePointer(static_cast<int>(i));
                // Cuts the burst at the end of the row; if it starts beyond the end, count is
                // negative and nothing is written.
                const int count = std::min(burst.getNumFrames(), width - position);
                // Added, not assigned, because bursts of neighbouring records can overlap.
                for (int t = 0; t < count; ++t)
                    dest[position + t] += source[t] * gain;
            }
        }
    return responses;
}

std::vector<Signal32> EarlyReflectionsBuilder::build(const EarlyReflectionSettings& settings, const AudioFormat& input,
                                                     const AudioFormat& output, const MagnitudeFunction& eqMagnitude)
{
    std::vector<Signal32> responses = buildRaw(settings, input, output);
    // Leaves before eqMagnitude is called, so the function is not asked for a magnitude at an
    // unusable rate.
    if (responses.empty())
        return responses;
    const int n = getSmoothingKernelLength(input.sampleRate);
    // One kernel serves all outputs. It gets a row per input channel because every response has
    // one row per input.
    const Signal32 kernel = makeSmoothingKernel(eqMagnitude(n / 2 + 1), n, input.getNumChannels());
    // Takes the level as given, without the -24 dB limit that buildRaw applies to the tilt.
    const float level = std::pow(10.0f, settings.levelDb / 20.0f);
    for (Signal32& response : responses)
    {
        response = smoothImpulseResponse(response, kernel, smoothing);
        response.multiplyByConstantInPlace(level);
    }
    return responses;
}
} // namespace kelm::audio
