#pragma once

#include "dsp/signals/Signal.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kelm::audio
{
/** The blocks a processor returns (two, alternating, so that a caller may keep the previous one through the next
    call) and the input of one slice of a long block, sized for the announced block. */
struct AnnouncedBlockBuffers
{
    std::array<Signal32, 2> outputs;
    Signal32 sliceInput;

    /** Sized for channels x frames with their row tables made, off the audio thread. Allocates. */
    void prepare(int channels, int frames)
    {
        for (Signal32& out : outputs)
            out = Signal32(channels, frames);
        sliceInput = Signal32(channels, frames);
        sliceInput.getWritePointers();
    }
};

/** Runs a block longer than a processor's buffers through processSlice in slices of at most sliceFrames, into
    output, so that the processor's state (delay lines, histories, modulation) runs on exactly as if the frames had
    come in blocks of the prepared size: a processor that grew its buffers instead would start them empty.

    processSlice(slice) returns the output of one slice; the handle must be let go before the next slice (it is,
    inside the loop). An oversampling processor may return a slice a frame shorter or longer than it came: the
    slices' outputs are laid end to end, up to the input's length. slice is the processor's own buffer for slice
    input, sized to sliceFrames beforehand; output takes the whole result. Allocates only to grow output to a length
    it never had. */
template <typename ProcessSlice>
Signal32 processInSlices(const Signal32& input, int sliceFrames, Signal32& slice, Signal32& output,
                         ProcessSlice&& processSlice)
{
    const int frames = input.getNumFrames();
    const int channels = input.getNumChannels();
    int written = 0;
    for (int start = 0; start < frames; start += sliceFrames)
    {
        const int count = std::min(sliceFrames, frames - start);
        slice.makeWritable(channels, count, sliceFrames);
        slice.copyRangeFrom(0, input, start, start + count);
        const Signal32 piece = processSlice(static_cast<const Signal32&>(slice));
        if (start == 0)
            output.makeWritable(piece.getNumChannels(), frames);
        const int laid = std::min(piece.getNumFrames(), frames - written);
        output.copyRangeFrom(written, piece, 0, laid);
        written += laid;
    }
    output.setSize(output.getNumChannels(), written);
    return output;
}

/** As processInSlices, for a processor whose output does not follow its input frame for frame (a spectral
    processor releases whole hops and holds back up to a frame from one call to the next; a resampler or a time
    stretch changes the length): every slice's output is kept, end to end, in output, which is sized once for
    mostFrames (the longest output the caller expects of the whole input). Allocates only to grow output to a size
    it never had. */
template <typename ProcessSlice>
Signal32 processInSlicesKeepingAll(const Signal32& input, int sliceFrames, int mostFrames, Signal32& slice,
                                   Signal32& output, ProcessSlice&& processSlice)
{
    const int frames = input.getNumFrames();
    const int channels = input.getNumChannels();
    int written = 0;
    bool sized = false;
    // Sized before the first slice: the first long block grows it, even while the processor still holds back
    // everything (its latency); a later one finds it large enough.
    output.makeWritable(std::max(channels, 1), mostFrames);
    // While the processor holds everything back, its own empty block is the answer.
    Signal32 nothingYet;
    for (int start = 0; start < frames; start += sliceFrames)
    {
        const int count = std::min(sliceFrames, frames - start);
        slice.makeWritable(channels, count, sliceFrames);
        slice.copyRangeFrom(0, input, start, start + count);
        Signal32 piece = processSlice(static_cast<const Signal32&>(slice));
        const int pieceFrames = piece.getNumFrames();
        if (pieceFrames == 0)
        {
            if (!sized)
                nothingYet = std::move(piece);
            continue;
        }
        // Shaped by the first slice that gives audio: an empty one may come without rows.
        if (!sized)
        {
            nothingYet = Signal32();
            output.makeWritable(piece.getNumChannels(), std::max(mostFrames, pieceFrames));
            sized = true;
        }
        if (written + pieceFrames > output.getNumFrames())
        {
            output.reserve(output.getNumChannels(), written + pieceFrames);
            output.setSize(output.getNumChannels(), written + pieceFrames);
        }
        output.copyRangeFrom(written, piece, 0, pieceFrames);
        written += pieceFrames;
    }
    if (!sized)
        return nothingYet;
    output.setSize(output.getNumChannels(), written);
    return output;
}
} // namespace kelm::audio
