#pragma once

#include "dsp/signals/Signal.h"

#include <algorithm>

namespace kelm::audio
{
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
} // namespace kelm::audio
