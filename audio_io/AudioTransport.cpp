/*
 * Keeps the play position, start position, range and state in step with a source that is handed in
 * per call, and fills audio blocks from it. Starting or seeking sets both positions; read then
 * advances the play position alone, so a stop can go back to the start. At the range's end, read
 * either wraps the source and the position together or pads with silence and tells its caller to
 * stop.
 */
#include "audio_io/AudioTransport.h"

#include <algorithm>

using kelm::audio::Signal32;

void AudioTransport::prepare(int channels, int frames)
{
    scratchBlock = Signal32(channels, frames, 0.0f);
}

void AudioTransport::start(kelm::audio::BaseAudioReader& source, std::int64_t position, PlayRange range, bool loop)
{
    source.setPosition(position);
    source.setIdle(false);
    startFrom(position, range, loop);
}

void AudioTransport::startFrom(std::int64_t position, PlayRange range, bool loop)
{
    startPosition = playPosition = position;
    playRange = range;
    looping = loop;
    // Stored last: getState takes no lock, so whoever sees Playing from here finds the positions
    // and range already set.
    state.store(Playing);
}

bool AudioTransport::changeState(kelm::audio::BaseAudioReader& source, State newState)
{
    // Tested before the source is touched, so a repeated request does not set it idle again.
    if (state.load() == newState)
        return false;
    source.setIdle(true);
    return setState(newState);
}

bool AudioTransport::setState(State newState)
{
    if (state.load() == newState)
        return false;
    // A pause keeps the play position; only a stop rewinds it.
    if (newState == Stopped)
        playPosition = startPosition;
    state.store(newState);
    return true;
}

void AudioTransport::setPosition(kelm::audio::BaseAudioReader* source, std::int64_t position)
{
    position = placeInRange(position);
    if (source != nullptr)
        source->setPosition(position);
    moveTo(position);
}

std::int64_t AudioTransport::placeInRange(std::int64_t position) const noexcept
{
    // The end is exclusive: looping over 100 to 200, position 200 goes to 100 while 199 stays.
    if (looping && (position < playRange.begin || position >= playRange.end))
        return playRange.begin;
    return position;
}

void AudioTransport::moveTo(std::int64_t position) noexcept
{
    playPosition = startPosition = position;
}

void AudioTransport::setRange(PlayRange range)
{
    playRange = range;
    if (playPosition < range.begin || playPosition >= range.end)
        playPosition = range.begin;
}

void AudioTransport::readFromSource(kelm::audio::BaseAudioReader& source, Signal32& block)
{
    const int got = source.read(block);
    // A reader at the end of its audio delivers fewer frames; the rest is silence, not stale samples.
    if (got < block.getNumFrames())
        kelm::audio::zeroRows(block, 0, std::max(got, 0), block.getNumFrames() - std::max(got, 0));
}

bool AudioTransport::read(kelm::audio::BaseAudioReader& source, Signal32& block)
{
    const int frames = block.getNumFrames();
    const bool playing = state.load() == Playing;
    // Without a range the result is false even when the source runs short, and the position
    // advances by the full block.
    if (playRange.end - playRange.begin <= 0)
    {
        readFromSource(source, block);
        if (playing)
            playPosition += frames;
        return false;
    }
    if (playPosition >= playRange.end)
    {
        kelm::audio::zeroRows(block, 0, 0, frames);
        return true;
    }
    for (int filled = 0; filled < frames;)
    {
        // Looping over 0 to 100 from position 90, a block of 32 takes 10 frames, wraps, then takes
        // 22 from the beginning.
        const int piece = static_cast<int>(std::min<std::int64_t>(frames - filled, playRange.end - playPosition));
        if (piece == frames)
            readFromSource(source, block);
        else
        {
            // Sized to the piece so that the source is not read past the range's end.
            scratchBlock.setSize(block.getNumChannels(), piece);
            readFromSource(source, scratchBlock);
            block.copyFrom(filled, scratchBlock);
        }
        filled += piece;
        // Capping at the end lets the equality test below catch an overshoot too.
        if (state.load() == Playing)
            playPosition = std::min(playRange.end, source.getPosition());
        if (playPosition == playRange.end)
        {
            if (looping)
            {
                playPosition = playRange.begin;
                // The next piece is read from wherever the source stands, so it must wrap along
                // with the play position.
                source.setPosition(playRange.begin);
            }
            else
            {
                // When the range ends exactly with the block, no frames are zeroed but the result
                // is still true.
                kelm::audio::zeroRows(block, 0, filled, frames - filled);
                return true;
            }
        }
    }
    return false;
}
