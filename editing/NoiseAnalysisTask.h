#pragma once

#include "dsp/maths/RealFft.h"
#include "dsp/restoration/NoiseEstimator.h"
#include "dsp/signals/Signal.h"
#include "editing/BaseAnalysisTask.h"

#include <memory>

namespace kelm::editing
{
/** Learns a noise profile from the selected range of a clip (the whole clip when nothing is selected): the range
    is cut into frames of the noise reducer's own length N (the power of two nearest to rate / 25; 2048 at 44.1
    kHz) every N / 4 samples, windowed with that processor's analysis window and fed to a NoiseEstimator. The
    result is one row per channel of N / 2 + 1 linear magnitudes, in the units of Denoiser::setNoiseProfile.

    useQuietestFrames non-zero: the mean of the 16 quietest frames with stationary tones cleared and smoothed
    across frequency (history mode), as the cleaning wizard wants; zero: the mean of every frame (learn mode).

    A range shorter than N analyses no frame, and the result's signal is then empty: callers must treat that as
    "no profile" (a noise reducer given it would reduce nothing). Runs once on the clip's worker; getResult after
    completion, on any thread. A rate the noise reducer refuses (below 100 Hz) fails the task. */
class NoiseAnalysisTask : public BaseAnalysisTask
{
public:
    NoiseAnalysisTask(std::shared_ptr<audio::AudioClip> source, const Selection& selection, int useQuietestFrames,
                      BaseTask::Listener* listener = nullptr);
    ~NoiseAnalysisTask() override;

    void prepare(const audio::AudioFormat& format) override;
    void analyzeBlock(const audio::Signal32& block) override;
    void finish() override;
    /** A new result (kind signal) holding the estimator's current estimate. */
    std::shared_ptr<AnalysisResult> getResult() override;

    /** The frame length for a sample rate (the noise reducer's rule); 0 for rates it refuses. */
    static int frameSizeForRate(double sampleRate);

private:
    int useQuietestFrames;
    audio::RealFft fft;
    audio::Signal32 window;
    audio::NoiseEstimator estimator;

    // Per-frame scratch, sized in prepare.
    audio::Signal32 windowed;
    audio::ComplexSignal32 spectrum;
    audio::Signal32 magnitude;
    audio::Signal32 phase;
};
} // namespace kelm::editing
