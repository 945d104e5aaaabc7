#pragma once

#include "dsp/signals/AudioFormat.h"

#include <memory>

namespace kelm::audio
{
class BaseAudioWriter;

/** Something a writer is made into (the temporary-store region is the one implementation). setFormat comes
    first; the writer takes the format the target has when it is made, and blocks written to it must have that
    format's channel count. */
class BaseAudioTarget
{
public:
    BaseAudioTarget() = default;
    BaseAudioTarget(const BaseAudioTarget&) = default;
    BaseAudioTarget& operator=(const BaseAudioTarget&) = default;
    virtual ~BaseAudioTarget() = default;

    /** A new writer; an empty pointer when the target cannot take one. */
    virtual std::shared_ptr<BaseAudioWriter> createAudioWriter() = 0;

    virtual void setFormat(const AudioFormat& format) = 0;
};
} // namespace kelm::audio
