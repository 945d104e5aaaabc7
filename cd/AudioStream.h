#pragma once

#include "cd/CdStatus.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/SampleFormatConverter.h"

#include <cstdint>
#include <memory>

namespace kelm::cd
{
/** One CD track as a byte stream of 16-bit little-endian stereo PCM (4 bytes a frame, 2,352 bytes = 588 frames a
    sector), pulled from the track's reader ([Left, Right] at 44,100 Hz). The stream spans sectorCount whole
    sectors; the byte position is the reader's frame position times 4. Frames the reader does not deliver (past
    its end: the rounding to the sector and the pause after the track) read as silence.

    Held by std::shared_ptr. One thread at a time (the burning library's writer thread while a disc is written).
    Read allocates one block and lets the reader's exceptions pass. */
class AudioStream
{
public:
    enum SeekOrigin
    {
        STREAM_SEEK_SET = 0,
        STREAM_SEEK_CUR = 1,
        STREAM_SEEK_END = 2,
    };

    /** What Stat reports: only the size is written. */
    struct StreamStatistics
    {
        std::uint64_t size = 0;
    };

    static constexpr int bytesPerFrame = 4;
    static constexpr int framesPerSector = 588;
    static constexpr int bytesPerSector = 2352;

    AudioStream(std::int32_t sectorCount, std::shared_ptr<audio::BaseAudioReader> reader);
    virtual ~AudioStream() = default;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    /** count / 4 frames from the reader into buffer as interleaved 16-bit PCM; countRead (when given) = count.
        E_FAIL without a reader or for a count that is not a multiple of 4 (nothing read). */
    virtual Status Read(void* buffer, std::uint32_t count, std::uint32_t* countRead);
    /** E_FAIL: the stream is read-only. */
    virtual Status Write(const void* buffer, std::uint32_t count, std::uint32_t* countWritten);
    /** Moves to offset bytes (divided by 4, truncated toward zero) from the start, the current position or the
        end (sectorCount x 588 frames); newPosition (when given) receives the new byte position. E_FAIL without
        a reader, STG_E_INVALIDFUNCTION (not moved) for any other origin. */
    virtual Status Seek(std::int64_t offset, int origin, std::uint64_t* newPosition);
    virtual Status SetSize(std::uint64_t newSize);
    virtual Status CopyTo(AudioStream* target, std::uint64_t count, std::uint64_t* countRead,
                          std::uint64_t* countWritten);
    virtual Status Commit(std::uint32_t flags);
    virtual Status Revert();
    virtual Status LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t lockType);
    virtual Status UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t lockType);
    /** Writes only statistics->size (sectorCount x 2,352 bytes); E_FAIL without a reader. */
    virtual Status Stat(StreamStatistics* statistics, std::uint32_t flags);
    virtual Status Clone(std::shared_ptr<AudioStream>* clone);

    std::int32_t getSectorCount() const noexcept { return sectorCount; }
    std::uint64_t getByteSize() const noexcept { return std::uint64_t(sectorCount) * bytesPerSector; }

private:
    std::int32_t sectorCount;
    std::shared_ptr<audio::BaseAudioReader> reader;
    audio::SampleFormatConverter converter;
};
} // namespace kelm::cd
