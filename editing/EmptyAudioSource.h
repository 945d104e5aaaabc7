#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/BaseEnvelopeReader.h"
#include "editing/BaseMediaSource.h"

#include <cstdint>

namespace kelm::audio
{
/** A stretch of silence of a given length and format. Segmented audio pads reads before frame 0 and past a
    channel's end with it. Its readers are positioned only by the segmented-audio reader, which knows their
    positions itself: they cannot tell a position and keep the base's empty format and zero length. */
class EmptyAudioSource : public editing::BaseMediaSource
{
public:
    /** Silence reader: every read clears the block. No allocation, no exception. */
    class AudioReader : public BaseAudioReader
    {
    public:
        /** True; nothing moves. */
        bool setPosition(std::int64_t frame) override;
        /** Clears every channel of the block; returns its frame count. */
        int read(Signal32& block) override;
    };

    /** Silent envelope reader: every read clears both blocks. */
    class EnvelopeReader : public BaseEnvelopeReader
    {
    public:
        explicit EnvelopeReader(int valueFrames) : framesPerValue(valueFrames) {}
        bool read(Signal32& minima, Signal32& maxima) override;
        std::int64_t setPosition(std::int64_t value) override { return value; }
        int getSamplesPerPeak() const override { return framesPerValue; }

    private:
        int framesPerValue;
    };

    EmptyAudioSource(std::int64_t length, const AudioFormat& format);

    std::shared_ptr<BaseAudioReader> createAudioReader() override;
    /** A silent envelope reader whose F comes from the format's rate. */
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;
    AudioFormat getFormat() const override { return format; }
    std::int64_t getLength() const override { return length; }

private:
    AudioFormat format;
    std::int64_t length;
};
} // namespace kelm::audio
