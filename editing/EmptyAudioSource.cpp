/*
 * Answers every read with zeros and reports it as fully delivered, whatever the position or the
 * source's length, so callers must limit how much they read.
 */
#include "editing/EmptyAudioSource.h"

#include "editing/PeakEnvelope.h"

namespace kelm::audio
{
bool EmptyAudioSource::AudioReader::setPosition(std::int64_t)
{
    return true;
}

int EmptyAudioSource::AudioReader::read(Signal32& block)
{
    block.clear();
    return block.getNumFrames();
}

bool EmptyAudioSource::EnvelopeReader::read(Signal32& minima, Signal32& maxima)
{
    minima.clear();
    maxima.clear();
    return true;
}

EmptyAudioSource::EmptyAudioSource(std::int64_t sourceLength, const AudioFormat& sourceFormat)
    : format(sourceFormat), length(sourceLength)
{
}

std::shared_ptr<BaseAudioReader> EmptyAudioSource::createAudioReader()
{
    // The reader keeps no link to this source and may outlive it.
    return std::make_shared<AudioReader>();
}

std::shared_ptr<BaseEnvelopeReader> EmptyAudioSource::createEnvelopeReader()
{
    return std::make_shared<EnvelopeReader>(framesPerEnvelopeValue(format.sampleRate));
}
} // namespace kelm::audio
