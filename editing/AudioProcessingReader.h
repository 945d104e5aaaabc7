#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "dsp/signals/SignalFifo.h"
#include "editing/AlignedProcessorStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kelm::audio
{
/** A reader that reads another reader through a processor (a processing chain, a format converter): the clip
    editor plays through the restoration chain with it, the wizard imports through a converter and exports
    through the chain, the CD layout converts tracks to the CD format.

    It pulls fixed blocks of 1,024 frames from its source, runs each through the processor and queues the output,
    so it hands out exactly as many frames as asked for whatever the processor's block lengths (spectral
    processors return fewer frames at first). While idle it leaves its source alone and feeds silence into the
    processor so that tails ring out. Frames a source does not deliver (a decoder at the end of its file) go into
    the processor as silence, so the tail of the processed stream comes out at the end.

    By default the first output frames are whatever the processor delivers first, as playback wants. With
    DelayHandling::SkipOutputDelay the processor's output delay (LatencyInfo::outputDelay, in output frames) is
    dropped after every repositioning, so output frame k lines up with source frame k (times the rate ratio);
    the export task turns this on for its source. Pulling and skipping are done by an
    editing::AlignedProcessorStream, the component the offline tasks render through.

    Threads: read runs on the reading thread (the audio device or a task's worker), setPosition and setIdle may
    come from another; each holds the reader's mutex for its queue work, and the processor guards itself with its
    own lock, taken after the reader's by read. setPosition and setIdle reset or flush the processor outside the
    mutex (a reset may wait for a member's busy lock, which the reading thread must not wait behind); reads
    meanwhile deliver silence and leave the processor alone. */
class AudioProcessingReader : public BaseAudioReader
{
public:
    enum class DelayHandling
    {
        /** The output starts with the processor's first frames (playback). */
        KeepOutputDelay,
        /** The processor's output delay is dropped after every repositioning (offline export). */
        SkipOutputDelay,
    };

    static constexpr int defaultBlockSize = 1024;

    /** Takes the source's format. A processor whose input or output format has no channels or no rate is given
        the source's format as both (setFormats), and the reader's format is the source's; a processor with valid
        formats decides the reader's format by its output format; without a processor the source's format holds.
        A null source throws std::invalid_argument. Allocates; not on the audio thread. */
    AudioProcessingReader(std::shared_ptr<BaseAudioReader> source, std::shared_ptr<BaseAudioProcessor> processor);
    ~AudioProcessingReader() override = default;

    /** Fills the caller-shaped block (c channels, n frames) and returns n. Pulls 1,024-frame blocks (silence
        while idle) through the processor until n frames are queued. Rows beyond the processor's output channels
        read as silence. A processor that keeps returning nothing (far longer than its reported latency) gets
        the rest of the block filled with silence rather than hanging the caller. Allocation-free once sized for
        reads of up to a block, apart from what the processor itself allocates. Errors of the source and the
        processor pass through with the mutex released. */
    int read(Signal32& block) override;

    /** Tells the processor the position and flushes it (resets it when setAlwaysReset was called), then empties
        the queue, sets both positions to frame, positions the source and returns its answer. */
    bool setPosition(std::int64_t frame) override;

    /** outputPosition (source frames) rounded half away from zero. */
    std::int64_t getPosition() const override;

    /** The source's length, times the processor's rate ratio rounded half away from zero with a processor. */
    std::int64_t getLength() const override;

    /** The source's report: the padding of a short source read hides it from the reads here. */
    std::string getReadError() const override { return source->getReadError(); }

    /** The source's answer. */
    bool isSeekable() const override;

    /** Stores the flag, empties the queue, then (outside the reader's mutex) flushes the processor when going
        idle without alwaysReset, and resets it otherwise. */
    void setIdle(bool isIdle) override;

    /** Passed unchanged to every process call. */
    void setProcessFlag(bool flag);

    /** From now on repositioning and going idle reset the processor instead of flushing it. */
    void setAlwaysReset();

    /** Chooses whether the processor's output delay is dropped after repositioning. Choosing SkipOutputDelay
        also drops it from the frames processed next; frames already queued are handed out first, so choose it
        before the first read or repositioning. */
    void setDelayHandling(DelayHandling handling);
    DelayHandling getDelayHandling() const;

    std::shared_ptr<BaseAudioReader> getSource() const { return source; }
    std::shared_ptr<BaseAudioProcessor> getProcessor() const { return processor; }

    /** Frames of the source consumed (or stood in for by silence while idle). */
    std::int64_t getInputPosition() const;

private:
    /** Pulls one block (silence while idle) through the processor into the queue; false when the processor
        returned no frames. Under the mutex. */
    bool pullBlock();
    /** The frames to skip when the stream starts afresh: the processor's output delay when handling asks for it.
        Outside the mutex: asking a chain for its delay may wait for a member's lock. */
    std::int64_t framesToSkip(DelayHandling handling) const;
    double currentRateRatio() const;

    /** Counts a repositioning of the processor for as long as it lives. Taking the mutex once after counting lets a
        read under way end; every later read sees the count. */
    class Repositioning
    {
    public:
        explicit Repositioning(std::atomic<int>& counter) : count(counter) { count.fetch_add(1); }
        ~Repositioning() { count.fetch_sub(1); }
        Repositioning(const Repositioning&) = delete;
        Repositioning& operator=(const Repositioning&) = delete;

    private:
        std::atomic<int>& count;
    };

    AudioFormat sourceFormat;
    mutable std::mutex mutex;
    /** Repositionings of the processor under way outside the mutex. */
    std::atomic<int> repositioning{0};
    std::int64_t inputPosition = 0;
    int blockSize = defaultBlockSize;
    double outputPosition = 0.0;
    BoundedSignalFifo outputFifo;
    std::shared_ptr<BaseAudioReader> source;
    std::shared_ptr<BaseAudioProcessor> processor;
    /** Reads the source through the processor and drops its output delay when skipping is on. */
    editing::AlignedProcessorStream stream;
    bool processFlag = false;
    bool alwaysReset = false;
    DelayHandling delayHandling = DelayHandling::KeepOutputDelay;
};
} // namespace kelm::audio
