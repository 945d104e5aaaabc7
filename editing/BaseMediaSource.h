#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/BaseEnvelopeReader.h"

#include <cstdint>
#include <memory>

namespace kelm::editing
{
/** Something readers and peak-envelope readers are made from, which knows its format and length: a clip's
    segmented audio, a region of the temporary store, a stretch of silence, a recorded file.

    A reader made here refers to the source without owning it: whoever reads keeps the source alive while the
    reader is in use. Each call returns a new, independent reader at position 0 over the content at the time of
    reading. */
class BaseMediaSource
{
public:
    BaseMediaSource() = default;
    BaseMediaSource(const BaseMediaSource&) = default;
    BaseMediaSource& operator=(const BaseMediaSource&) = default;
    virtual ~BaseMediaSource() = default;

    /** A new reader at frame 0. Base: an empty pointer. Allocates. */
    virtual std::shared_ptr<audio::BaseAudioReader> createAudioReader();

    /** A new envelope reader at peak 0. Base: an empty pointer. Allocates. */
    virtual std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader();

    /** The format now. Base: no channels, rate 0. */
    virtual audio::AudioFormat getFormat() const;

    /** The length now, in frames. */
    virtual std::int64_t getLength() const = 0;
};
} // namespace kelm::editing
