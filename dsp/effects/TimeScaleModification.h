#pragma once

#include "dsp/effects/TimePitchSupport.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/SignalFifo.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** Changes the duration of audio by "TimeScaleFactor" percent (25 ... 400) without changing its pitch.

    A phase vocoder with equal analysis and synthesis hops: each analysis frame is synthesized zero, one or several
    times (a fractional position decides how many), the output phase of every bin advancing by the increment
    measured over one hop. Bins around spectral peaks are locked to the peak's phase offset, every channel takes
    the offset of the loudest channel, and a per-bin onset detector (a rise of the smoothed energy just after the
    frame's centre) keeps onsets from being repeated or smeared and carries the onsets of dropped frames into the
    next synthesized frame.

    Frames of N = the power of two nearest fs / 12.5 (4,096 at 44.1 kHz), overlap 4; the analysis window is a
    power-complementary window of two hops centred in the frame. The output is time-aligned with the input from
    its first sample: at factor 100 it equals the input, and the first hop comes out once more than N + N/4 input
    frames have arrived (before that process returns a signal without channels). Latency N + N/4; the rate ratio
    is the factor / 100, and each call returns as many whole hops as the factor gives, so callers loop.

    Threads: process, reset and setFormats hold the processor's recursive lock; the factor is atomic and may move
    on any thread (it takes effect at the next frame). process allocates nothing after setFormats/reset for
    blocks up to the size given to setIntSetting (4,096 otherwise), also while the factor moves, nor does reset
    (the overlap-add buffer is sized by setFormats and setIntSetting and only emptied there), so neither holds the
    lock for long. */
namespace kelm::audio
{
class TimeScaleModification : public BaseAudioProcessor
{
public:
    static constexpr int timeScaleFactorIndex = 0;

    /** The overlap-add of the synthesized frames: a ring of the newest frames and a queue of finished hops. */
    class OverlapAddBuffer
    {
    public:
        /** Sized for the owner's current frame size, overlap, channels and block size. Allocates. */
        explicit OverlapAddBuffer(const TimeScaleModification& owner);
        OverlapAddBuffer(const OverlapAddBuffer&) = delete;
        OverlapAddBuffer& operator=(const OverlapAddBuffer&) = delete;

        /** Appends a frame (channels x N); while more than overlap frames are held, sums the oldest one's last hop
            with the matching hops of the others into one finished hop and drops the oldest. */
        void push(const Signal32& frame);

        /** Appends overlap - 1 stand-ins for the frames before the stream's start, built from the first analysis
            frame, so that the first finished hop is the first input hop. */
        void prime(const Signal32& firstFrame);

        /** Every finished hop so far: no channels before the first hop exists, afterwards channels x (whole hops,
            possibly none). The result shares one of two buffers used in turn. */
        Signal32 popAll();

        /** Back to the state after construction: no frames held, no hops finished. No allocation. */
        void clear();

    private:
        const TimeScaleModification& owner;
        std::vector<Signal32> frames;
        int oldest = 0;
        int held = 0;
        Signal32 hop;
        BoundedSignalFifo output;
        Signal32 outputs[2];
        int nextOutput = 0;
        bool producedAny = false;
    };

    TimeScaleModification();
    ~TimeScaleModification() override;

    /** Refuses (false, state untouched) input and output formats that differ in rate or channel count and what
        describeUnsupportedFormat refuses; otherwise frame size, windows, smoothing kernel and reset. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int blockSize) override;
    /** Latency N + N/4, no output delay, rate ratio factor / 100. Lock-free. */
    LatencyInfo getLatencyInfo() override;
    /** Empties the input and the overlap-add buffer and restarts the analysis. No allocation. */
    void reset() override;
    /** See the class note; bypass is ignored (the stretch is the processor's whole job). Non-finite samples enter as
        0; a block of another channel count is taken with missing rows silent and extra rows dropped. Without
        formats returns an empty signal. Audio thread. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** "Time Stretch". */
    std::string getName() const override;

    int getFrameSize() const noexcept { return frameSize; }
    int getOverlap() const noexcept { return overlap; }
    int getHopSize() const noexcept { return frameSize.load() / std::max(overlap.load(), 1); }
    int getSmoothingLength() const noexcept { return smoothing.getLength(); }

    /** Frames the analysis synthesized (for tests of the repetition law): their count since the reset. */
    long long getSynthesizedFrameCount() const noexcept { return synthesizedFrames; }

    /** N for a rate: the power of two nearest fs / 12.5 (0 below 12.5 Hz). */
    static int frameSizeFor(double sampleRate) noexcept;

private:
    void configure();
    void updateWindows();
    void processFrame(const Signal32& x);
    void analyse(const Signal32& x, Signal32& magnitude, Signal32& phase);
    void onsetSpectrum(const Signal32& x, Signal32& onset);
    void findPeaks();
    void linkChannelPhases(const Signal32& magnitude, Signal32& theta);
    void synthesize(const Signal32& magnitude, const Signal32& phase, bool useMask, Signal32& frame);

    mutable std::recursive_mutex lock;
    TypedProcessorParameter<float> timeScaleFactor;

    float position = 0.0f;
    Signal32 currentPhase;
    Signal32 currentMagnitude;
    Signal32 previousMagnitude;
    Signal32 outputPhase;
    Signal32 currentOnset;
    Signal32 previousOnset;
    FirFilter smoothing;
    Signal32 transientAccumulator;
    Signal32 binMask;
    bool firstFrame = true;
    std::atomic<int> frameSize{0};
    std::atomic<int> overlap{1};
    int channels = 0;
    int maxBlockFrames = 4096;
    std::vector<int> transientCounters;
    Signal32 analysisWindow;
    Signal32 synthesisWindow;
    Signal32 onsetGate;
    RealFft fft;
    BoundedSignalFifo inputFifo;
    std::unique_ptr<OverlapAddBuffer> overlapAdd;
    FiniteInputGuard inputGuard;
    long long synthesizedFrames = 0;

    // Working storage, sized by configure.
    Signal32 analysisFrame;
    Signal32 advancedFrame;
    Signal32 windowed;
    ComplexSignal32 spectrum;
    Signal32 advancedMagnitude;
    Signal32 advancedPhase;
    Signal32 advancedOnset;
    Signal32 onsetSum;
    Signal32 scratchMagnitude;
    Signal32 phaseIncrement;
    Signal32 magnitude;
    Signal32 psi;
    Signal32 theta;
    Signal32 synthesized;
    Signal32 channelSumCurrent;
    Signal32 channelSumAdvanced;
    std::vector<int> peaks;
};
} // namespace kelm::audio
