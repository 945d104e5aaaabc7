#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <memory>

namespace kelm::audio
{
class ChannelFormatConversion;
}

namespace kelm::editing
{
class TimelineClip;

/** Reads a timeline clip in the timeline's format: timeline positions (frames from the clip's start) map into
    the clip's source range, which plays as an endless loop starting at the clip's source offset, and a source
    of another channel layout passes a mixing matrix from the speakers' horizontal positions (gain
    1 - |x(source) - x(output)| / 2). Sample rates are never converted: a source at another rate is delivered at
    the output's.

    The clip is held by plain pointer and must outlive the reader. No lock: one thread at a time (a track
    reader's job, or whoever draws the clip). */
class ClipAudioReader : public audio::BaseAudioReader
{
public:
    /** Asks the clip's media source for a reader (none when its file does not open) and its format. Allocates. */
    ClipAudioReader(TimelineClip& clip, const audio::AudioFormat& outputFormat);
    ~ClipAudioReader() override;

    audio::AudioFormat getFormat() const override { return outputFormat; }
    bool isSeekable() const override { return true; }

    /** Position = s + ((p + o) modulo (e - s)) for the source range [s, e) and offset o; a negative p wraps the
        same way. An empty range leaves the position at s. Always true. */
    bool setPosition(std::int64_t frame) override;
    /** The source reader's position and length; 0 without a source reader. */
    std::int64_t getPosition() const override;
    std::int64_t getLength() const override;

    /** Fills the block's frames from the loop and returns their count. Without a source reader, with an empty
        source range, or when the source cannot be positioned: silence and 0. Frames the source does not deliver
        (its file is shorter than the range) read as silence; block rows beyond the output format's channels are
        zeroed. No allocation once the first block of the largest length has been read; errors of the source
        pass through. */
    int read(audio::Signal32& block) override;

private:
    /** The channel mixing matrix for the two layouts (rows outputs, columns sources). */
    static audio::Signal32 makeMixMatrix(const audio::AudioFormat& source, const audio::AudioFormat& output);

    std::int64_t position = 0;
    std::unique_ptr<audio::ChannelFormatConversion> conversion;
    TimelineClip* clip;
    std::shared_ptr<audio::BaseAudioReader> source;
    audio::AudioFormat outputFormat;
    audio::AudioFormat sourceFormat;
    audio::Signal32 buffer;
};
} // namespace kelm::editing
