#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/Signal.h"

namespace kelm::editing
{
/** Reads the caller-shaped block from the reader and clears the frames it did not deliver, so that a short read
    (a decoder at the end of its file) leaves silence rather than the previous block's samples in the tail.
    Returns the frames the reader delivered, clamped to [0, block frames]. Allocates nothing of its own; the
    reader's errors pass through. */
int readPaddedBlock(audio::BaseAudioReader& reader, audio::Signal32& block);
} // namespace kelm::editing
