#pragma once

#include "dsp/signals/Signal.h"

#include <cstdint>

namespace kelm
{
/** The reading side of a peak envelope: per channel the minimum and the maximum of every run of
    getSamplesPerPeak() consecutive frames. Waveform views draw from it instead of from the samples.

    `read` fills the next N peaks, N being the frame count the caller gave both blocks (each shaped channels × N),
    minima into the first and maxima into the second, and advances the position by N. Readers own scratch
    state: one thread at a time, not copyable; handed out as std::shared_ptr by media sources. */
class BaseEnvelopeReader
{
public:
    BaseEnvelopeReader() = default;
    BaseEnvelopeReader(const BaseEnvelopeReader&) = delete;
    BaseEnvelopeReader& operator=(const BaseEnvelopeReader&) = delete;
    virtual ~BaseEnvelopeReader() = default;

    /** Fills both caller-shaped blocks from the position on; false when the blocks cannot be filled (their
        channel counts differ, or a source failed). */
    virtual bool read(audio::Signal32& minima, audio::Signal32& maxima) = 0;

    /** Moves to a peak index; returns the index it was given. */
    virtual std::int64_t setPosition(std::int64_t value) = 0;

    /** Frames per peak (round(0.01 × sample rate) for the editing model's envelopes). */
    virtual int getSamplesPerPeak() const = 0;

    /** The editing library's name for getSamplesPerPeak. */
    int getFramesPerValue() const { return getSamplesPerPeak(); }
};
} // namespace kelm
