/*
 * Translates byte counts and offsets into frames of a track reader. The stream keeps no position
 * of its own: Read advances the reader and Seek moves it, so both work on the same place. Samples
 * pass from the reader as floats into a block, are padded with silence and leave as 16-bit PCM.
 * Operations that a read-only track has no use for just return an error status.
 */
#include "cd/AudioStream.h"

#include "dsp/signals/Signal.h"

#include <algorithm>

namespace kelm::cd
{
AudioStream::AudioStream(std::int32_t sectors, std::shared_ptr<audio::BaseAudioReader> trackReader)
    : sectorCount(sectors), reader(std::move(trackReader))
{
    converter.setFormat(audio::NumberFormat::pcm16, false);
}

Status AudioStream::Read(void* buffer, std::uint32_t count, std::uint32_t* countRead)
{
    if (!reader || count % bytesPerFrame != 0)
        return E_FAIL;
    // One sector of 2,352 bytes makes 588 frames.
    const auto frames = static_cast<int>(count / bytesPerFrame);
    audio::Signal32 block(2, frames);
    // A count of 0 succeeds without touching the reader.
    const int delivered = frames > 0 ? reader->read(block) : 0;
    // A reader past its end may leave the rest of the block as it was; the disc gets silence there.
    if (delivered < frames)
        block.fill(0.0f, std::max(0, delivered), frames);
    if (frames > 0)
        converter.convertFromFloat(block, buffer, count);
    // Reports the full count even when the reader fell short, because the silence that fills the
    // gap belongs to the stream.
    if (countRead != nullptr)
        *countRead = count;
    return S_OK;
}

Status AudioStream::Write(const void*, std::uint32_t, std::uint32_t*)
{
    return E_FAIL;
}

Status AudioStream::Seek(std::int64_t offset, int origin, std::uint64_t* newPosition)
{
    if (!reader)
        return E_FAIL;
    // An offset of 10 bytes becomes 2 frames, and from the start the new position is reported as
    // byte 8.
    const std::int64_t frames = offset / bytesPerFrame;
    std::int64_t position = 0;
    switch (origin)
    {
    case STREAM_SEEK_SET:
        position = frames;
        break;
    case STREAM_SEEK_CUR:
        position = reader->getPosition() + frames;
        break;
    case STREAM_SEEK_END:
        // Widened to 64 bits before multiplying, so a large sector count cannot overflow. One
        // sector with an offset of -4 bytes gives frame 587.
        position = std::int64_t{sectorCount} * framesPerSector + frames;
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    reader->setPosition(position);
    if (newPosition != nullptr)
        *newPosition = static_cast<std::uint64_t>(position * bytesPerFrame);
    return S_OK;
}

Status AudioStream::SetSize(std::uint64_t)
{
    return E_NOTIMPL;
}

Status AudioStream::CopyTo(AudioStream*, std::uint64_t, std::uint64_t*, std::uint64_t*)
{
    return E_NOTIMPL;
}

Status AudioStream::Commit(std::uint32_t)
{
    return E_NOTIMPL;
}

Status AudioStream::Revert()
{
    return E_NOTIMPL;
}

Status AudioStream::LockRegion(std::uint64_t, std::uint64_t, std::uint32_t)
{
    return E_NOTIMPL;
}

Status AudioStream::UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t)
{
    return E_NOTIMPL;
}

Status AudioStream::Stat(StreamStatistics* statistics, std::uint32_t)
{
    if (!reader)
        return E_FAIL;
    if (statistics != nullptr)
        statistics->size = getByteSize();
    return S_OK;
}

Status AudioStream::Clone(std::shared_ptr<AudioStream>*)
{
    return E_NOTIMPL;
}
} // namespace kelm::cd
