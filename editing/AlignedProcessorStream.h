#pragma once

#include "core/BaseTask.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

namespace kelm::editing
{
/** Turns a reader and the processors it is read through into one aligned, trimmed stream. It is the one place
    that pulls blocks through a processor, drops the processor's output delay and cuts the result to the length
    wanted: the tasks that apply a processor to a clip or convert and encode a file render through it, and the
    processing reader skips its processor's delay with it.

    Each pull reads one block of blockFrames from the source (frames the source does not deliver read as
    silence, so past a decoder's end the processors' tails come out), runs it through the stages in order and
    hands on what comes out, minus the frames still to skip since the last restart, cut to the output length
    still missing. Spectral processors return fewer frames than they get at first, so a pull may hand on
    nothing; a stage that returns nothing ends that pull (the later stages are not called). Nothing assumes
    equal block lengths.

    Aligned: after restart(getOutputDelay(), n) with the source positioned at p, the stream hands on exactly n
    frames, the first being the processed frame of p, reading the source on past the end of the range for
    the tail.

    Not synchronised: one thread at a time, under its owner's lock. The source and the stages are not owned and
    must outlive the stream. The input blocks are allocated at construction (reserveInputBlocks); a pull
    allocates nothing itself except a copy of a block that must be cut (skipping, trimming), beside whatever
    the stages allocate. Errors of the source and the stages pass through. */
class AlignedProcessorStream
{
public:
    static constexpr std::int64_t unboundedLength = std::numeric_limits<std::int64_t>::max();

    /** What a pull feeds into the stages. */
    enum class Input
    {
        /** A block read from the source. */
        source,
        /** A block of silence, the source left alone (a playback reader while idle lets tails ring out). */
        silence,
    };

    /** What one pull gave. */
    struct Pull
    {
        /** The frames handed on: aligned and cut to the output length. Empty while the stages hold frames back
            or everything they returned was skipped. Shares the stage's result (or the input block without
            stages) when nothing was cut; a copy otherwise. */
        audio::Signal32 output;
        /** Frames the last stage returned, before skipping and cutting. */
        int processedFrames = 0;
        /** Of those, frames dropped as output delay. */
        int skippedFrames = 0;
        /** Frames the source delivered (0 for silence input). */
        int sourceFrames = 0;

        /** The pull returned frames, all of them dropped as output delay. */
        bool droppedWhole() const noexcept { return skippedFrames > 0 && output.isEmpty(); }
    };

    /** source: read in blocks of channels x blockFrames (at least 1 frame). stages: applied in order; null
        entries are left out, no stage at all passes the input through. Starts unbounded, skipping nothing.
        Allocates one input block. */
    AlignedProcessorStream(audio::BaseAudioReader& source, int channels, int blockFrames,
                           std::initializer_list<audio::BaseAudioProcessor*> stages);
    AlignedProcessorStream(const AlignedProcessorStream&) = delete;
    AlignedProcessorStream& operator=(const AlignedProcessorStream&) = delete;

    /** Keeps count input blocks (at least 1) and takes them in turn, so that a consumer that queues the
        output of a pass-through stage (which is the input block itself) is not written over by the next pull.
        Allocates them now. */
    void reserveInputBlocks(int count);

    /** Starts a new stretch of output: the next skipFrames processed frames (negative counts as 0) are dropped,
        then at most outputLength frames are handed on. Touches neither the source nor the stages: position the
        source and reset or flush the stages as the caller needs. */
    void restart(std::int64_t skipFrames, std::int64_t outputLength = unboundedLength) noexcept;

    /** The stages' output delays summed (negative ones count as 0), as they report them now: what makes the
        stream start with the frame read first. */
    std::int64_t getOutputDelay() const;

    /** Reads one block (or takes silence) and runs it through the stages; processFlag goes to every process
        call unchanged. Reads even when the output length is reached: callers stop at isComplete. */
    Pull pull(Input input = Input::source, bool processFlag = false);

    /** The output length has been handed on (at once for a length below 1). */
    bool isComplete() const noexcept { return handedOn >= outputLength; }
    std::int64_t getFramesHandedOn() const noexcept { return handedOn; }
    std::int64_t getFramesToSkip() const noexcept { return framesToSkip; }
    std::int64_t getOutputLength() const noexcept { return outputLength; }
    int getBlockFrames() const noexcept { return blockFrames; }

    /** What rendering does with a pull whose frames were all dropped as output delay. */
    enum class SkippedBlockProgress
    {
        /** Nothing: progress moves only with written frames. */
        silent,
        /** The task's progress is set again at the unchanged count, so listeners see the skip going on. */
        report,
    };

    struct RenderOptions
    {
        SkippedBlockProgress skippedBlocks = SkippedBlockProgress::silent;
        /** The task's percent for frames handed on of the output length; empty: handedOn x 100 / length. */
        std::function<float(std::int64_t handedOn, std::int64_t outputLength)> percent;
    };

    enum class RenderEnd
    {
        completed,
        /** The writer took another frame count than it was given; no further block was read. */
        writeFailed,
        /** The task's cancel flag was seen after a pull; nothing more was read. */
        cancelled,
    };

    /** Pulls from the source until the output length is handed on (nothing for a length below 1), writing
        every non-empty piece to writer, then setting the task's progress; after every pull, written or not,
        looks at the task's cancel flag. Never notifies the task's end: the caller does, after its own clean-up.
        Worker thread. */
    RenderEnd renderInto(audio::BaseAudioWriter& writer, BaseTask& task, const RenderOptions& options);

private:
    /** An input block nobody else holds (the first one when all are held), shaped channels x blockFrames. */
    audio::Signal32& freeInputBlock();

    audio::BaseAudioReader& source;
    std::vector<audio::BaseAudioProcessor*> stages;
    std::vector<audio::Signal32> inputBlocks;
    int channels;
    int blockFrames;
    std::int64_t framesToSkip = 0;
    std::int64_t outputLength = unboundedLength;
    std::int64_t handedOn = 0;
};
} // namespace kelm::editing
