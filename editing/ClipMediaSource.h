#pragma once

#include "editing/BaseMediaSource.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kelm::editing
{
/** The media source of a recorded timeline clip: a wave file with its peak file beside it. Readers deliver the
    wave file's audio, envelope readers the peak file's envelope. No lock: the paths and the format are fixed at
    construction, and the length is atomic, so a recording may grow it (setLength on the message thread) while
    the audio thread reads it. */
class ClipMediaSource : public BaseMediaSource
{
public:
    ClipMediaSource(std::string wavePath, std::string peaksPath, const audio::AudioFormat& format, std::int64_t length);

    /** A wave decoder opened on the wave file; an empty pointer when it does not open (missing, unreadable, not
        a wave file). Never throws for the file; allocates. */
    std::shared_ptr<audio::BaseAudioReader> createAudioReader() override;

    /** An envelope decoder over the peak file (opened for reading while a recording may still append to it)
        with the source's format; an empty pointer when the file cannot be opened. Allocates. */
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;

    audio::AudioFormat getFormat() const override { return format; }
    std::int64_t getLength() const override { return length.load(); }
    /** Any thread. */
    void setLength(std::int64_t frames) { length.store(frames); }

    const std::string& getWavePath() const noexcept { return wavePath; }
    const std::string& getPeaksPath() const noexcept { return peaksPath; }

private:
    const std::string wavePath;
    const std::string peaksPath;
    const audio::AudioFormat format;
    std::atomic<std::int64_t> length;
};
} // namespace kelm::editing
