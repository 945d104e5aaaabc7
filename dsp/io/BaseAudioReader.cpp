#include "dsp/io/BaseAudioReader.h"

#include <stdexcept>

namespace kelm::audio
{
AudioFormat BaseAudioReader::getFormat() const
{
    return format;
}

bool BaseAudioReader::isSeekable() const
{
    return false;
}

bool BaseAudioReader::setPosition(std::int64_t)
{
    return false;
}

std::int64_t BaseAudioReader::getPosition() const
{
    throw std::runtime_error("Call to tell in source that's not seekable");
}

std::int64_t BaseAudioReader::getLength() const
{
    return length;
}

void BaseAudioReader::setIdle(bool isIdle)
{
    idle.store(isIdle, std::memory_order_relaxed);
}
} // namespace kelm::audio
