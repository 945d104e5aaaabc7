#pragma once

#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"

#include <atomic>
#include <cstdint>
#include <mutex>

/** The short-time Fourier transform engine of every processor that works on spectra.

    The input stream is cut into frames of N samples at a hop of H = N / overlap; each frame is multiplied by the
    analysis window, transformed (N/2 + 1 bins), handed to processSpectrum, transformed back, multiplied by the
    synthesis window and overlap-added into the output. The default windows are a square-root Hann window of two
    hops centred in the frame, scaled so that an identity processSpectrum reproduces the input exactly and a
    sinusoid of amplitude A on a bin shows magnitude A in that bin.

    Timing: output sample j is input sample j counted from the last reset (no leading silence). After T input
    samples since the reset, H x floor((T - N - 1) / H) samples have come out when T > N, none before; the
    reported latency N + H is the most the output lags. Callers loop until they have the length they need and
    push latency frames of silence after the end of a stream to get its tail. The first frames after a reset are
    preceded by overlap - 1 primer frames (the frames that would have covered the signal over silence), so the
    output is complete from its first sample; with zero priming the primers are silent and the start fades in.

    A subclass chooses the frame size and hop with setFrameSize (normally from setFormats, after the base has
    stored the formats), implements processSpectrum and may replace updateWindows.

    Threads and locking: process, reset, flush, setFrameSize and setIntSetting take the processor's recursive
    mutex, and processSpectrum and updateWindows run under it; subclasses lock the same mutex in their own
    operations. getLatencyInfo reads without the lock.

    Allocation: setFrameSize, reset and setIntSetting size every buffer for the input format's channel count and
    blocks of up to max(block size, 4096) frames; process then allocates nothing (a longer block grows the
    buffers once). The returned block shares one of the processor's two output buffers, used in turn: a caller
    that keeps the last block while calling again (out = p.process(in)) costs nothing; one that keeps two makes
    the next call copy (copy-on-write) instead of writing over them. */
namespace kelm::audio
{
class BaseSpectralProcessor : public BaseAudioProcessor
{
public:
    BaseSpectralProcessor() = default;
    ~BaseSpectralProcessor() override = default;

    /** Sets N = frameSize and overlap = frameSize / hop, rebuilds the windows (updateWindows) for the input
        format's channel count, plans the FFT and resets. frameSize 0 makes the processor pass audio through.
        Otherwise frameSize must be a power of two, hop must divide it and give an overlap of at least 2, else
        std::invalid_argument and nothing changes. Allocates; not on the audio thread. */
    void setFrameSize(int frameSize, int hop);

    int getFrameSize() const noexcept { return frameSize.load(); }
    int getOverlap() const noexcept { return overlap.load(); }
    int getHopSize() const noexcept { return getFrameSize() / getOverlap(); }

    /** Rebuilds both windows (channels x N) for the current frame size, overlap and input-format channel count.
        Runs under the lock, from setFrameSize. A replacement must leave windows of at least that many channels
        and exactly N frames. */
    virtual void updateWindows();

    /** The spectrum of one analysis-windowed frame (channels x (N/2 + 1) bins) and the frame itself
        (channels x N); bypass is the flag given to process. Returns the spectrum to resynthesise, of the same
        shape: the spectrum itself may be modified in place and returned (no allocation), or a new one returned.
        Subclasses that honour bypass return the spectrum unchanged. Called under the lock once per hop in time
        order, primer frames included. Audio thread. */
    virtual ComplexSignal32 processSpectrum(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) = 0;

    /** Pushes the block and returns every output sample that is complete (see the timing above); with frame size
        0 returns the block itself. Rows missing from a block with fewer channels than the input format read as
        silence; extra rows are ignored. The output has the input format's channel count. Audio thread: no
        allocation once sized; a processSpectrum result of the wrong shape throws std::runtime_error
        "IPP exception: ...". */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** Both empty the queued input and the pending frames and re-arm priming; windows and FFT stay. */
    void reset() override;
    void flush() override;

    /** Stores the block size and sizes the buffers for it. */
    void setIntSetting(int blockSize) override;

    /** Streaming, latency N + N / overlap (2N for overlap 1), no output delay, rate 1. No lock. */
    LatencyInfo getLatencyInfo() override;

    /** The analysis and synthesis windows (sharing their samples). */
    Signal32 getAnalysisWindow() const;
    Signal32 getSynthesisWindow() const;

protected:
    /** Silent primers: the start of the output fades in (the dynamic filter sets it in its constructor). */
    void setZeroPriming(bool zeroPriming);

    /** The processor's lock. */
    mutable std::recursive_mutex mutex;

    /** Installed by updateWindows; a replacement of updateWindows writes its own. */
    Signal32 analysisWindow;
    Signal32 synthesisWindow;

    /** The most frames a block may have for the buffers sized at the last reset; a longer one runs in slices of
        this size (processInSlicesKeepingAll with the two buffers below), so that nothing grows (and frees its old
        memory) on the audio thread. A subclass with buffers of its own before the transform slices in its own
        process. */
    int getLongBlockSliceFrames() const;
    /** A slice's input, sized at each reset. */
    Signal32 longBlockSlice;
    /** The output of a long block; kept across resets, so that it grows once. */
    Signal32 longBlockOutput;

private:
    void prepareBuffers(int blockFrames);
    void ensureInputCapacity(int frames);
    /** Analyses, processes and resynthesises the N samples of source from offset, and adds them to the sum,
        first moving a finished hop to the output. */
    void processFrame(const Signal32& source, int offset, bool bypass, int& outputPosition);

    bool primePending = true;
    bool zeroPriming = false;
    std::atomic<int> frameSize{0};
    std::atomic<int> overlap{1};
    RealFft fft;

    /** Channel count the buffers are sized for (the input format's at the last sizing). */
    int channels = 0;
    /** Queued input: inputFrames samples per row from inputStart. */
    Signal32 inputBuffer;
    int inputStart = 0;
    int inputFrames = 0;
    /** Overlap-add sum of the resynthesised frames; covers the N samples from the newest frame's start. */
    Signal32 accumulator;
    /** Frames processed since the reset, primers included. */
    std::int64_t framesProcessed = 0;
    Signal32 primer;
    Signal32 windowedFrame;
    ComplexSignal32 spectrum;
    Signal32 timeFrame;
    Signal32 output;
    Signal32 spareOutput;
};
} // namespace kelm::audio
