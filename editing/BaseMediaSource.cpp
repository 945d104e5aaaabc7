/*
 * Supplies the defaults for sources with no audio or peaks to offer, so code holding any source
 * must check a reader before use.
 */
#include "editing/BaseMediaSource.h"

#include "dsp/io/BaseAudioReader.h"
#include "editing/BaseEnvelopeReader.h"

namespace kelm::editing
{
std::shared_ptr<audio::BaseAudioReader> BaseMediaSource::createAudioReader()
{
    return {};
}

std::shared_ptr<BaseEnvelopeReader> BaseMediaSource::createEnvelopeReader()
{
    return {};
}

audio::AudioFormat BaseMediaSource::getFormat() const
{
    return {};
}
} // namespace kelm::editing
