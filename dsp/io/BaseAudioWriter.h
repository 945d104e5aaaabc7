#pragma once

#include "dsp/signals/Signal.h"

namespace kelm::audio
{
/** The push interface for blocks of audio: file encoders, meters, analyzers, the temporary-audio writer and
    fan-out writers all take blocks through it.

    `write` consumes a block (channels × frames as the caller shaped it) and returns the number of frames it
    took; fewer than the block holds means the sink could not take the rest (for an encoder: a write error),
    and the caller decides what to do. Which thread may call, and whether a sink allocates, is each
    implementation's own contract. */
class BaseAudioWriter
{
public:
    BaseAudioWriter() = default;
    BaseAudioWriter(const BaseAudioWriter&) = delete;
    BaseAudioWriter& operator=(const BaseAudioWriter&) = delete;
    virtual ~BaseAudioWriter() = default;

    /** Consumes the block; returns the frames written (0 .. block frames). */
    virtual int write(const Signal32& block) = 0;
};
} // namespace kelm::audio
