#pragma once

#include "dsp/maths/ItuLoudness.h"
#include "dsp/processors/SampleRateConversion.h"
#include "editing/BaseAnalysisTask.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::editing
{
/** Measures a range of a clip per channel: sample peaks and their positions, true peaks on a copy oversampled F
    times, DC offset (mean), RMS, zero crossings, and the gated integrated loudness (-70 LUFS, -10 LU) and loudness
    range of the whole range. Blocks of the base's default size, every sample once.

    Peaks start at 0 and keep the position of their first occurrence (strict comparisons); positions count from
    the range's start, true-peak positions in oversampled frames. Zero crossings count changes of sign, the stored
    sign starting non-negative. finish flushes the resampler, so the last frames' true peaks count.

    Runs once on the clip's worker; the getters are read after completion, on any thread, without a lock (a
    cancelled run leaves partial values). Each vector has one entry per channel. */
class StatisticsTask : public BaseAnalysisTask
{
public:
    /** oversampling F >= 1 (values below count as 1). */
    StatisticsTask(std::shared_ptr<audio::AudioClip> source, const Selection& selection, int oversampling,
                   BaseTask::Listener* listener = nullptr);
    ~StatisticsTask() override;

    void prepare(const audio::AudioFormat& format) override;
    void analyzeBlock(const audio::Signal32& block) override;
    void finish() override;

    const std::vector<float>& getMinimumTruePeak() const noexcept { return minimumTruePeak; }
    const std::vector<std::int64_t>& getMinimumTruePeakPosition() const noexcept { return minimumTruePeakPosition; }
    const std::vector<float>& getMaximumTruePeak() const noexcept { return maximumTruePeak; }
    const std::vector<std::int64_t>& getMaximumTruePeakPosition() const noexcept { return maximumTruePeakPosition; }
    const std::vector<float>& getMinimumSample() const noexcept { return minimumSample; }
    const std::vector<std::int64_t>& getMinimumSamplePosition() const noexcept { return minimumSamplePosition; }
    const std::vector<float>& getMaximumSample() const noexcept { return maximumSample; }
    const std::vector<std::int64_t>& getMaximumSamplePosition() const noexcept { return maximumSamplePosition; }
    const std::vector<double>& getRms() const noexcept { return rms; }
    const std::vector<double>& getMean() const noexcept { return mean; }
    const std::vector<std::uint64_t>& getZeroCrossings() const noexcept { return zeroCrossings; }
    /** LUFS; minus infinity when no block passes the gates. */
    float getIntegratedLoudness() const noexcept { return integratedLoudness; }
    float getLoudnessRange() const noexcept { return loudnessRange; }
    std::int64_t getSamplesSeen() const noexcept { return samplesSeen; }
    int getOversampling() const noexcept { return oversampling; }

private:
    void scanTruePeaks(const audio::Signal32& oversampled);

    std::vector<float> minimumTruePeak;
    std::vector<std::int64_t> minimumTruePeakPosition;
    std::vector<float> maximumTruePeak;
    std::vector<std::int64_t> maximumTruePeakPosition;
    std::vector<float> minimumSample;
    std::vector<std::int64_t> minimumSamplePosition;
    std::vector<float> maximumSample;
    std::vector<std::int64_t> maximumSamplePosition;
    std::vector<double> rms;
    std::vector<double> mean;
    std::vector<std::uint64_t> zeroCrossings;
    float integratedLoudness = 0.0f;
    float loudnessRange = 0.0f;
    std::int64_t samplesSeen = 0;
    int oversampling;
    audio::ItuLoudness loudness;
    audio::SampleRateConversion resampler;
    std::vector<double> meanSquare;
    std::vector<bool> nonNegative;
    /** Oversampled frames delivered so far: the resampler returns fewer than F per input frame at first. */
    std::int64_t oversampledSeen = 0;
};
} // namespace kelm::editing
