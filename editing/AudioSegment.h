#pragma once

#include "editing/BaseMediaSource.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace kelm::audio
{
/** A stretch [start, end) of one channel of a media source. A clip's content is one list of segments per
    channel; every list that holds a segment keeps its source alive. A small value: copies share the source. */
class AudioSegment
{
public:
    AudioSegment() = default;
    AudioSegment(std::int64_t startFrame, std::int64_t endFrame, int sourceChannel,
                 std::shared_ptr<editing::BaseMediaSource> mediaSource)
        : start(startFrame), end(endFrame), channel(sourceChannel), source(std::move(mediaSource))
    {
    }
    AudioSegment(const AudioSegment&) = default;
    AudioSegment(AudioSegment&&) noexcept = default;
    AudioSegment& operator=(const AudioSegment&) = default;
    AudioSegment& operator=(AudioSegment&&) noexcept = default;
    virtual ~AudioSegment() = default;

    std::int64_t getLength() const noexcept { return end - start; }

    /** First frame of the stretch in the source. */
    std::int64_t start = 0;
    /** The frame after the last one. */
    std::int64_t end = 0;
    /** The channel of the source that the segment plays. */
    std::int32_t channel = 0;
    std::shared_ptr<editing::BaseMediaSource> source;
};
} // namespace kelm::audio
