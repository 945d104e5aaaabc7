/*
 * Converts audio blocks between two formats in up to two stages, a channel mix and a resampler.
 * makeChannelMixMatrix derives gains from channel positions, ChannelFormatConversion applies them,
 * and AudioFormatConversion picks the order of the stages in setFormats and follows the same
 * choice in process. In both classes setFormats and process hold the object's lock, so a block
 * does not run against half-changed formats. Parameter calls go on to the resampler after an index
 * check.
 */
#include "dsp/processors/AudioFormatConversion.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelm::audio
{
Signal32 makeChannelMixMatrix(const AudioFormat& input, const AudioFormat& output)
{
    const int inputs = input.getNumChannels();
    const int outputs = output.getNumChannels();
    std::vector<ChannelDescription> in(static_cast<std::size_t>(inputs));
    std::vector<ChannelDescription> out(static_cast<std::size_t>(outputs));
    for (int i = 0; i < inputs; ++i)
        in[static_cast<std::size_t>(i)] = makeChannelDescription(input.channelTypes[static_cast<std::size_t>(i)]);
    float minY = 1.0f;
    float maxY = -1.0f;
    for (int j = 0; j < outputs; ++j)
    {
        out[static_cast<std::size_t>(j)] = makeChannelDescription(output.channelTypes[static_cast<std::size_t>(j)]);
        minY = std::min(minY, out[static_cast<std::size_t>(j)].y);
        maxY = std::max(maxY, out[static_cast<std::size_t>(j)].y);
    }
    // Depth counts when the outputs differ in y; for outputs in one line it would weaken an input
    // equally in each of them.
    const bool useDepth = std::fabs(maxY - minY) > 0.01f;

    Signal32 matrix(outputs, inputs, 0.0f);
    for (int j = 0; j < outputs; ++j)
    {
        float* row = matrix.getWritePointer(j);
        const ChannelDescription& o = out[static_cast<std::size_t>(j)];
        for (int i = 0; i < inputs; ++i)
        {
            const ChannelDescription& s = in[static_cast<std::size_t>(i)];
            // The gain falls linearly with distance: the same x gives 1, a distance of 1 gives 0.5
            // and 2 gives 0. Rows are not normalised, so their gains can add up to more than 1.
            float gain = 1.0f - std::fabs(s.x - o.x) / 2.0f;
            if (useDepth)
                gain *= 1.0f - std::fabs(s.y - o.y) / 2.0f;
            row[i] = gain;
        }
    }
    return matrix;
}

ChannelFormatConversion::~ChannelFormatConversion() = default;

bool ChannelFormatConversion::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard guard(lock);
    // Unchanged formats return early, which keeps a matrix installed through setMixMatrix; changed
    // ones replace it.
    if (input == inputFormat && outFormat == outputFormat)
        return input.sampleRate == outFormat.sampleRate;
    BaseAudioProcessor::setFormats(input, outFormat);
    prepareOutput();
    if (input.sampleRate != outFormat.sampleRate)
    {
        // An empty matrix makes process hand its input back, as this class does not change the
        // rate.
        mixMatrix = Signal32();
        return false;
    }
    mixMatrix = makeChannelMixMatrix(input, outFormat);
    return true;
}

void ChannelFormatConversion::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    prepareOutput();
}

void ChannelFormatConversion::prepareOutput()
{
    // Sized ahead of time for the expected block; process turns to longOutput for one that does
    // not fit.
    const int frames = blockSize > 0 ? blockSize : 4096;
    output.makeWritable(outputFormat.getNumChannels(), frames, frames);
    output.getWritePointers();
}

void ChannelFormatConversion::setMixMatrix(const Signal32& matrix)
{
    // Under the lock: the audio thread reads the matrix in process.
    std::lock_guard guard(lock);
    mixMatrix = matrix;
}

Signal32 ChannelFormatConversion::getMixMatrix() const
{
    std::lock_guard guard(lock);
    return mixMatrix;
}

Signal32 ChannelFormatConversion::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    // The block goes back as it came, with the input's channel count rather than the output's.
    if (bypass || input.isEmpty() || mixMatrix.isEmpty())
        return input;
    const int frames = input.getNumFrames();
    const int outputs = outputFormat.getNumChannels();
    // The smallest of the three counts, so a narrow block or matrix is not read past its last
    // channel.
    const int inputs = std::min({input.getNumChannels(), inputFormat.getNumChannels(), mixMatrix.getNumFrames()});
    const int mixedRows = std::min(outputs, mixMatrix.getNumChannels());

    Signal32& target = output.hasCapacity(outputs, frames) ? output : longOutput;
    target.makeWritable(outputs, frames);
    float* const* rows = target.getWritePointers();
    for (int i = 0; i < outputs; ++i)
    {
        float* out = rows[i];
        // Cleared before the test because the mix adds into the row, and because outputs without a
        // matrix row must be silent.
        zeroSamples(out, frames);
        if (i >= mixedRows)
            continue;
        const float* gains = mixMatrix.getReadPointer(i);
        for (int j = 0; j < inputs; ++j)
        {
            const float gain = gains[j];
            // Besides saving work, this keeps a NaN or infinity in an unused input out of the mix,
            // as 0 times either is NaN.
            if (gain == 0.0f)
                continue;
            const float* in = input.getReadPointer(j);
            for (int t = 0; t < frames; ++t)
                out[t] += gain * in[t];
        }
    }
    return target;
}

AudioFormatConversion::~AudioFormatConversion() = default;

bool AudioFormatConversion::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard guard(lock);
    // Tested before anything changes, so a refused call leaves the previous formats in place.
    if (!isUsableRate(input.sampleRate) || !isUsableRate(output.sampleRate))
        return false;
    BaseAudioProcessor::setFormats(input, output);
    // Channels are mixed first when their number grows and last otherwise; process must keep this
    // order, since the stages are set up for it. The resampler thus runs on the larger count: 6
    // channels both from 2 to 6 and from 6 to 2.
    if (input.getNumChannels() < output.getNumChannels())
    {
        const AudioFormat intermediate = makeChannelLayout(output.getNumChannels(), input.sampleRate);
        channelConverter.setFormats(input, intermediate);
        resampler.setFormats(intermediate, output);
    }
    else
    {
        AudioFormat intermediate = input;
        intermediate.sampleRate = output.sampleRate;
        resampler.setFormats(input, intermediate);
        channelConverter.setFormats(intermediate, output);
    }
    // reset takes the lock again while it is held here, so lock has to be recursive.
    reset();
    return true;
}

LatencyInfo AudioFormatConversion::getLatencyInfo()
{
    std::lock_guard guard(lock);
    // process leaves the resampler out when the rates match, and the channel mix adds no delay of
    // its own.
    if (inputFormat.sampleRate != outputFormat.sampleRate)
        return resampler.getLatencyInfo();
    return {};
}

void AudioFormatConversion::reset()
{
    std::lock_guard guard(lock);
    resampler.reset();
    channelConverter.reset();
}

Signal32 AudioFormatConversion::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    const bool sameRate = inputFormat.sampleRate == outputFormat.sampleRate;
    const int inputs = inputFormat.getNumChannels();
    const int outputs = outputFormat.getNumChannels();
    // Equal counts at an equal rate are not remapped, so such blocks need no member at all (the resampler's copy
    // path would only delay them).
    if (inputs == outputs)
        return sameRate ? input : resampler.process(input, bypass);
    if (sameRate)
        return channelConverter.process(input, bypass);
    if (inputs < outputs)
        return resampler.process(channelConverter.process(input, bypass), bypass);
    return channelConverter.process(resampler.process(input, bypass), bypass);
}

void AudioFormatConversion::checkForwardedIndex(int index)
{
    if (index < SampleRateConversion::filterLengthIndex || index > SampleRateConversion::linearInterpolationIndex)
        throw std::out_of_range("Parameter index");
}

void AudioFormatConversion::getParameterRange(int index, float* minimum, float* maximum) const
{
    checkForwardedIndex(index);
    resampler.getParameterRange(index, minimum, maximum);
}

float AudioFormatConversion::getParameterValue(int index) const
{
    checkForwardedIndex(index);
    return resampler.getParameterValue(index);
}

void AudioFormatConversion::setParameterValue(int index, float value, const void* source, bool notify)
{
    // The value belongs to the resampler, so it does not affect blocks while the two rates are
    // equal.
    checkForwardedIndex(index);
    resampler.setParameterValue(index, value, source, notify);
}
} // namespace kelm::audio
