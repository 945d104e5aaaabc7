#pragma once

#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/restoration/RegionMask.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/signals/Signal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

/** The dynamic filter ("Dynamic Filter"): splits audio along a spectral selection.

    Through the short-time Fourier transform (frames of N = the power of two nearest to fs / 25, hop N / 4) it
    extracts the part of the signal inside a time-frequency region, optionally sends that part through another
    processor (the mask source), and mixes:

        output = inside part (processed when a mask source is set) x insideGain + (input - inside part) x outsideGain

    The defaults (outside 0, inside 1) keep only the region; outside 1, inside 0 cuts it; a mask source with
    outside 1, inside 1 applies a processor to the region alone.

    Timing: the output is aligned with the input and lags it by the spectral framing (at most N + N / 4 samples)
    plus what the mask source holds back; the first frames of the inside part are primed with silence, so it fades
    in at the start of a stream. setPosition gives the source time of the next input block; every frame reads the
    mask column centred on its own analysis window, so a region is applied at its own time.

    The two gains are values 0 (outsideGain) and 1 (insideGain) of getParameterValue / setParameterValue; they are
    not entries of the parameter table (getNumParameters is 0) and are not saved with the state.

    Threads: setMaskSource, setGeometry, setFormats, reset and flush take the processor's recursive lock (so does
    each frame of process); process keeps its sample queues outside the lock, so the owner calls process, reset,
    flush, setFormats and setPosition from one thread at a time. The gains are atomic and lock-free.
    Allocation: setFormats, reset and setIntSetting size the queues for blocks of up to max(block size, 4096)
    frames; without a mask source, process then allocates nothing (the returned block shares an output buffer: a
    caller that keeps it past the next call makes that call copy it). Not copyable. */
namespace kelm::audio
{
class FilteringProcessor : public BaseSpectralProcessor
{
public:
    /** Indices of the two gains for getParameterValue / setParameterValue. */
    enum ValueIndex
    {
        outsideGainIndex = 0,
        insideGainIndex = 1,
    };

    /** Gains outside 0 and inside 1, no source, empty region, no mask, position 0; silent priming. */
    FilteringProcessor();
    ~FilteringProcessor() override;

    /** Stores the source (null removes it) and, when both formats have a channel and a sample rate above 0,
        gives it this processor's formats. Takes effect for the next block; call reset to re-read its output
        delay. Locks. */
    void setMaskSource(std::shared_ptr<BaseAudioProcessor> source);
    std::shared_ptr<BaseAudioProcessor> getMaskSource() const;

    /** Copies the region and, when the input format has a channel and a sample rate above 0, builds its mask for
        the current framing. Allocates; locks; errors of the graphics layer propagate (the old region and mask
        then stay). */
    void setGeometry(const TimeFrequencyGeometry& geometry);
    TimeFrequencyGeometry getGeometry() const;

    /** Refuses (false, nothing changed, not even the stored formats) input and output formats of different
        channel counts or sample rates, and sample rates below 100 Hz (no hop would fit). Otherwise stores them,
        passes them to the mask source, frames at N = nearest power of two to floor(fs / 25) with hop N / 4,
        rebuilds the mask and resets. Allocates; locks. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** Both gains range over 0 ... the largest float. Any other index throws std::out_of_range "Parameter
        index". */
    void getParameterRange(int index, float* minimum, float* maximum) const override;
    /** The gain; other indices throw std::out_of_range "Parameter index". Lock-free. */
    float getParameterValue(int index) const override;
    /** Stores the gain as given (no clamping, no notification; a NaN is ignored); other indices throw
        std::out_of_range "Parameter index". Lock-free. */
    void setParameterValue(int index, float value, const void* source, bool notify) override;

    /** Empties the spectral pipeline and the three queues, resets the mask source and re-reads its output delay,
        which is then dropped from the front of its output. No allocation once sized. Locks. */
    void reset() override;
    /** As reset, but flushes the mask source instead of resetting it: the queued audio goes, adaptive state
        stays. */
    void flush() override;

    /** Sizes the queues (and the base's buffers) for blocks of up to blockSize frames, and tells the mask source
        the largest block it will get (blockSize plus a hop). Allocates. */
    void setIntSetting(int blockSize) override;

    /** The source time, in samples, of the next input block; passed on to the mask source. Neither reset nor
        flush changes it. Lock-free. */
    void setPosition(std::int64_t position) override;
    std::int64_t getPosition() const noexcept { return position.load(); }

    /** See the class note. An empty block returns what the framing has completed (possibly nothing). Errors of
        the mask source propagate. */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** The spectral base's (latency N + N / 4), plus the mask source's latency when one is set: the processed
        part lags by both. The source's output delay is dropped inside and not reported. */
    LatencyInfo getLatencyInfo() override;

    /** "Dynamic Filter". */
    std::string getName() const override;

    /** Multiplies every bin by the mask's gain for the frame; without a mask (no formats yet) the inside part is
        empty. The bypass flag and the frame are not used. Under the lock, from process. */
    ComplexSignal32 processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass) override;

private:
    /** A first-in first-out queue of copied samples with a fixed channel count (rows missing from a pushed block
        count as silence), sized once and grown only when a longer backlog than ever before arrives. */
    class SampleQueue
    {
    public:
        /** Empties the queue and makes room for capacity frames of channels rows. Allocates when larger. */
        void prepare(int channels, int capacity);
        void clear() noexcept { start = count = 0; }
        /** Appends a copy of the block. A queue without channels takes the block's count first. */
        void push(const Signal32& block);
        /** Drops up to n frames from the front. */
        void skip(int n) noexcept;
        int size() const noexcept { return count; }
        int getNumChannels() const noexcept { return channels; }
        /** Start of the queued samples of a row; null for a row the queue does not have. */
        const float* front(int channel) const noexcept;

    private:
        Signal32 buffer;
        int channels = 0;
        int start = 0;
        int count = 0;
    };

    void prepareQueues();
    void clearQueues(bool resetSource);
    /** Samples from a frame's first mask column to the column centred on its analysis window. */
    std::int64_t getColumnOffset() const;

    std::atomic<float> outsideGain{0.0f};
    std::atomic<float> insideGain{1.0f};
    std::shared_ptr<BaseAudioProcessor> maskSource;
    RegionMask region;
    /** Time of the next frame's first mask column (the frame's first hop). */
    std::atomic<std::int64_t> position{0};
    int sourceDelayToSkip = 0;
    SampleQueue dryFifo;
    SampleQueue filteredFifo;
    SampleQueue processedFifo;
    Signal32 output;
};
} // namespace kelm::audio
