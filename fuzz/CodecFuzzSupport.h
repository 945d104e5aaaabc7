#pragma once

#include "fuzz/FuzzSupport.h"

#include "dsp/signals/Signal.h"
#include "formats/AudioFileProperty.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/MetaPicture.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

/** The checks the compressed-audio decoder targets share. */
namespace kelm::fuzz
{
/** Decoded frames per pass at most: a few kilobytes can state hours of silence, which proves nothing more. */
inline constexpr std::int64_t maxFramesPerPass = std::int64_t{1} << 17;

/** Reads blocks until the decoder ends (or the cap), checking the read contract on every block, and that reads
    which end before the length the decoder states are reported (no caller may take the silence for audio). */
inline std::int64_t readAllChecked(audio::BaseAudioReader& reader, int channels, int blockFrames)
{
    audio::Signal32 block(channels, blockFrames);
    std::int64_t total = 0;
    bool ended = false;
    while (total < maxFramesPerPass)
    {
        block.fill(3.0f);
        const int got = reader.read(block);
        check(got >= 0 && got <= blockFrames, "read returns at most the block's frames");
        for (int c = 0; c < channels; ++c)
            for (int i = got; i < blockFrames; ++i)
                check(block.getReadPointer(c)[i] == 0.0f, "frames past a short read are silent");
        if (got == 0)
        {
            ended = true;
            break;
        }
        total += got;
    }
    if (ended && reader.isSeekable() && reader.getPosition() < reader.getLength())
        check(!reader.getReadError().empty(), "reads that end before the length are reported");
    return total;
}

/** Every metadata value an opened decoder holds must read as its type. */
inline void touchMetadata(const files::BaseAudioDecoder& decoder)
{
    for (const auto& [id, value] : decoder.getProperties())
    {
        if (id >= files::AudioFileProperty::Picture)
            (void)decoder.getValue<files::MetaPicture>(id, {});
        else if (value.is<std::string>())
            (void)decoder.getString(id);
    }
    (void)files::getNumberFormat(decoder, audio::NumberFormat::pcm16);
}

/** Reads, seeks about and reads again, then checks a block of the wrong shape and the closed decoder. */
inline void exerciseOpenedDecoder(files::BaseAudioDecoder& decoder)
{
    const int channels = decoder.getFormat().getNumChannels();
    const std::int64_t length = decoder.getLength();
    check(channels > 0 && length >= 0, "an opened file has channels and a length");
    touchMetadata(decoder);

    readAllChecked(decoder, channels, 4096);
    decoder.setPosition(std::min<std::int64_t>(length / 2, maxFramesPerPass));
    readAllChecked(decoder, channels, 777);
    decoder.setPosition(0);
    readAllChecked(decoder, channels, 8192);

    audio::Signal32 wrongShape(channels + 1, 16, 1.0f);
    check(decoder.read(wrongShape) == 0, "a block of another channel count reads nothing");

    decoder.close();
    audio::Signal32 afterClose(channels, 16);
    check(decoder.read(afterClose) == 0, "a closed decoder reads nothing");
}

/** A whole file of an uncompressed format from a memory stream, opened with an anchor target: a refused file
    adds no anchors; an opened one has a length the stream backs and anchors on the time axis, and is read,
    sought and closed as exerciseOpenedDecoder does. */
template <typename Decoder>
void exercisePcmFile(const std::uint8_t* data, std::size_t size)
{
    auto anchors = std::make_shared<AnchorSupport>();
    Decoder decoder;
    decoder.setAnchorTarget(anchors);
    if (!decoder.openStream(memoryStreamOf(data, size)))
    {
        check(anchors->anchors.empty(), "a refused file adds no anchors");
        return;
    }
    check(decoder.getLength() <= static_cast<std::int64_t>(size), "the length is backed by the stream");
    for (const auto& anchor : anchors->anchors)
    {
        (void)anchor->getName();
        check(anchor->getPosition() >= 0 && anchor->getLength() >= 0, "anchors lie on the time axis");
    }
    exerciseOpenedDecoder(decoder);
}
} // namespace kelm::fuzz
