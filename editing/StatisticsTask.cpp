/*
 * Gathers level figures for each channel in one pass over a stream of blocks. prepare sizes and
 * clears the state, analyzeBlock folds in one block at a time, and finish drains the resampler and
 * derives the final values. A block takes three paths: the loudness meter, a loop over the raw
 * samples, and the resampler, whose output goes to scanTruePeaks. Two running counters, for input
 * and oversampled frames, turn indices within a block into positions, so blocks must arrive in
 * order.
 */
#include "editing/StatisticsTask.h"

#include "core/TranslationHook.h"

#include <algorithm>
#include <cmath>

namespace kelm::editing
{
StatisticsTask::StatisticsTask(std::shared_ptr<audio::AudioClip> clip, const Selection& analysed, int factor,
                               BaseTask::Listener* listener)
    : BaseAnalysisTask(translateText("Statistics"), std::move(clip), analysed, listener),
      oversampling(std::max(factor, 1))
{
}

StatisticsTask::~StatisticsTask() = default;

void StatisticsTask::prepare(const audio::AudioFormat& format)
{
    loudness.prepare(format);
    loudness.reset();
    const auto channels = static_cast<std::size_t>(format.getNumChannels());
    // Because peaks start at 0, a channel that never goes below 0 reports a minimum of 0 at
    // position 0.
    minimumTruePeak.assign(channels, 0.0f);
    minimumTruePeakPosition.assign(channels, 0);
    maximumTruePeak.assign(channels, 0.0f);
    maximumTruePeakPosition.assign(channels, 0);
    minimumSample.assign(channels, 0.0f);
    minimumSamplePosition.assign(channels, 0);
    maximumSample.assign(channels, 0.0f);
    maximumSamplePosition.assign(channels, 0);
    rms.assign(channels, 0.0);
    mean.assign(channels, 0.0);
    zeroCrossings.assign(channels, 0);
    meanSquare.assign(channels, 0.0);
    nonNegative.assign(channels, true);
    integratedLoudness = 0.0f;
    loudnessRange = 0.0f;

    // Only the rate differs from the input format: 48,000 Hz with a factor of 4 gives 192,000 Hz.
    audio::AudioFormat oversampled = format;
    oversampled.sampleRate = format.sampleRate * oversampling;
    resampler.setFormats(format, oversampled);
    resampler.setParameterValue(audio::SampleRateConversion::cutOffScalingIndex, 100.0f, nullptr, false);
    resampler.setParameterValue(audio::SampleRateConversion::linearInterpolationIndex, 0.0f, nullptr, false);
    resampler.reset();
    samplesSeen = 0;
    oversampledSeen = 0;
}

void StatisticsTask::analyzeBlock(const audio::Signal32& block)
{
    loudness.process(block);
    const int n = block.getNumFrames();
    const int channels = std::min(block.getNumChannels(), static_cast<int>(mean.size()));
    const auto seen = static_cast<double>(samplesSeen);
    for (int c = 0; c < channels; ++c)
    {
        const auto index = static_cast<std::size_t>(c);
        const float* x = block.getReadPointer(c);
        double sum = 0.0;
        double sumOfSquares = 0.0;
        float maximum = maximumSample[index];
        float minimum = minimumSample[index];
        bool sign = nonNegative[index];
        for (int j = 0; j < n; ++j)
        {
            const double value = x[j];
            sum += value;
            sumOfSquares += value * value;
            if (x[j] > maximum)
            {
                maximum = x[j];
                maximumSamplePosition[index] = samplesSeen + j;
            }
            if (x[j] < minimum)
            {
                minimum = x[j];
                minimumSamplePosition[index] = samplesSeen + j;
            }
            // Zero counts as non-negative, so 0.2, 0, -0.1, -0.3, 0.1 gives two crossings: at -0.1
            // and at the final 0.1. A channel whose first sample is negative counts one there.
            if ((x[j] >= 0.0f) != sign)
            {
                sign = !sign;
                ++zeroCrossings[index];
            }
        }
        maximumSample[index] = maximum;
        minimumSample[index] = minimum;
        nonNegative[index] = sign;
        // The old average is weighted by the frames behind it. For the mean below, 100 frames at
        // 0.5 followed by 100 frames summing to 10 give (50 + 10) / 200 = 0.3.
        meanSquare[index] = (seen * meanSquare[index] + sumOfSquares) / (seen + n);
        mean[index] = (seen * mean[index] + sum) / (seen + n);
    }
    scanTruePeaks(resampler.process(block, false));
    // Advanced last, because the positions and weights above need the count before this block.
    samplesSeen += n;
}

void StatisticsTask::scanTruePeaks(const audio::Signal32& oversampled)
{
    const int channels = std::min(oversampled.getNumChannels(), static_cast<int>(maximumTruePeak.size()));
    const int frames = oversampled.getNumFrames();
    for (int c = 0; c < channels; ++c)
    {
        const auto index = static_cast<std::size_t>(c);
        const float* y = oversampled.getReadPointer(c);
        for (int j = 0; j < frames; ++j)
        {
            if (y[j] > maximumTruePeak[index])
            {
                maximumTruePeak[index] = y[j];
                maximumTruePeakPosition[index] = oversampledSeen + j;
            }
            if (y[j] < minimumTruePeak[index])
            {
                minimumTruePeak[index] = y[j];
                minimumTruePeakPosition[index] = oversampledSeen + j;
            }
        }
    }
    oversampledSeen += frames;
}

void StatisticsTask::finish()
{
    // Zeros push the resampler's held-back tail out; frames beyond F x samplesSeen stand for no input.
    const std::int64_t expected = samplesSeen * oversampling;
    const int channels = static_cast<int>(mean.size());
    const int tailFrames = std::max(resampler.getLatencyInfo().latency, 1) + 1;
    audio::Signal32 silence(channels, tailFrames);
    silence.fill(0.0f);
    // The silence goes to the resampler alone, so the means, sample peaks and loudness stay as
    // they were. The round limit ends the loop even if the expected count is not reached.
    for (int round = 0; round < 4 && oversampledSeen < expected; ++round)
    {
        audio::Signal32 out = resampler.process(silence, false);
        // With 1,000 input frames and a factor of 4, expected is 4,000; if 3,900 were seen and a
        // round returns 200, only 100 are kept.
        const int keep = static_cast<int>(std::min<std::int64_t>(out.getNumFrames(), expected - oversampledSeen));
        if (keep < out.getNumFrames())
            out.setSize(out.getNumChannels(), keep);
        scanTruePeaks(out);
    }

    integratedLoudness = loudness.getIntegratedLoudness(-70.0f, -10.0f);
    loudnessRange = loudness.getLoudnessRange();
    // The root waits until here because the running average in analyzeBlock needs the mean of the
    // squares.
    for (std::size_t c = 0; c < rms.size(); ++c)
        rms[c] = std::sqrt(meanSquare[c]);
}
} // namespace kelm::editing
