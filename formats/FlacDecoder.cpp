#include "formats/FlacDecoder.h"

#include "formats/AudioFileProperty.h"
#include "formats/CodecStreams.h"
#include "formats/VorbisComments.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kelm::files
{
struct FlacDecoder::Library
{
    FLAC__StreamDecoder* decoder = nullptr;
    bool initialised = false;
};

struct FlacDecoder::Callbacks
{
    static FlacDecoder& self(void* client) { return *static_cast<FlacDecoder*>(client); }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* client)
    {
        auto& decoder = self(client);
        *bytes = decoder.stream ? readWithin(*decoder.stream, buffer, *bytes) : 0;
        // Without this a cut file would have the library wait for bytes that never come.
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        auto& decoder = self(client);
        if (!decoder.stream || !decoder.stream->isSeekable())
            return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
        if (offset > static_cast<FLAC__uint64>(INT64_MAX) ||
            !seekWithin(*decoder.stream, static_cast<std::int64_t>(offset)))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        auto& decoder = self(client);
        const std::int64_t position = decoder.stream ? tellWithin(*decoder.stream) : -1;
        if (position < 0)
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(position);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        auto& decoder = self(client);
        const std::int64_t size = decoder.stream ? sizeOf(*decoder.stream) : -1;
        if (size < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        *bytes = static_cast<FLAC__uint64>(size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool endOfStream(const FLAC__StreamDecoder*, void* client)
    {
        auto& decoder = self(client);
        if (!decoder.stream)
            return true;
        const std::int64_t size = sizeOf(*decoder.stream);
        return size >= 0 && tellWithin(*decoder.stream) >= size;
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client)
    {
        auto& decoder = self(client);
        const int frames = static_cast<int>(frame->header.blocksize);
        if (decoder.damageAt >= 0 && decoder.damageAt < decoder.length)
        {
            try
            {
                decoder.reportDamageAt(decoder.damageAt);
            }
            catch (...)
            {
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
        }
        decoder.damageAt = -1;
        if (decoder.counting)
        {
            decoder.countedFrames += frames;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const int channels = decoder.format.getNumChannels();
        // A frame may carry fewer channels than STREAMINFO states; the missing ones are silent.
        const int present = std::min(channels, static_cast<int>(frame->header.channels));
        int skip = 0;
        if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER &&
            frame->header.number.sample_number <= static_cast<FLAC__uint64>(INT64_MAX))
        {
            const auto at = static_cast<std::int64_t>(frame->header.number.sample_number);
            if (decoder.nextSampleKnown && at > decoder.nextSample)
            {
                // Frames were lost before this one: silence stands in their place so that what follows keeps
                // its own time.
                if (!decoder.fillGapTo(at))
                    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
            else if (decoder.nextSampleKnown && at < decoder.nextSample)
                skip = static_cast<int>(std::min<std::int64_t>(decoder.nextSample - at, frames));
            decoder.nextSample = std::max(decoder.nextSample, at + frames);
            decoder.nextSampleKnown = true;
        }
        else
            decoder.nextSample += frames;
        if (skip == frames)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        try
        {
            decoder.frameBlock = audio::Signal32(channels, frames - skip);
            for (int c = 0; c < channels; ++c)
            {
                float* out = decoder.frameBlock.getWritePointer(c);
                if (c >= present)
                {
                    std::fill(out, out + frames - skip, 0.0f);
                    continue;
                }
                const FLAC__int32* in = buffer[c] + skip;
                for (int i = 0; i < frames - skip; ++i)
                    out[i] = static_cast<float>(in[i]) * decoder.sampleScale;
            }
            decoder.pending.push(decoder.frameBlock);
        }
        catch (...)
        {
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        auto& decoder = self(client);
        try
        {
            if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
            {
                const auto& info = block->data.stream_info;
                decoder.sawStreamInfo = true;
                decoder.length = static_cast<std::int64_t>(std::min<FLAC__uint64>(info.total_samples, INT64_MAX));
                decoder.format = audio::makeChannelLayout(static_cast<int>(info.channels), info.sample_rate);
                decoder.sampleScale = 1.0f / static_cast<float>(std::int64_t{1} << (info.bits_per_sample - 1));
                switch (info.bits_per_sample)
                {
                case 8:
                    setNumberFormat(decoder, audio::NumberFormat::pcm8, true);
                    break;
                case 16:
                    setNumberFormat(decoder, audio::NumberFormat::pcm16, true);
                    break;
                case 24:
                    setNumberFormat(decoder, audio::NumberFormat::pcm24, true);
                    break;
                default:
                    break;
                }
            }
            else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            {
                const auto& comments = block->data.vorbis_comment;
                for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
                {
                    const auto& entry = comments.comments[i];
                    if (entry.entry != nullptr)
                        readVorbisComment(std::string_view(reinterpret_cast<const char*>(entry.entry), entry.length),
                                          decoder);
                }
            }
        }
        catch (...)
        {
            // A listener's failure must not unwind through the library; the metadata pass goes on.
        }
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        // The library skips what it cannot decode (a lost sync, a bad header, a frame whose check sum fails)
        // and goes on at the next frame it finds. Only a frame that follows shows it was damage: at a cut the
        // stream simply ends, which the short read reports as what it is, and bytes after the last frame (a
        // tag some tools append) are no damage.
        auto& decoder = self(client);
        if (decoder.damageAt < 0)
            decoder.damageAt = decoder.counting ? decoder.countedFrames : decoder.nextSample;
    }
};

bool FlacDecoder::fillGapTo(std::int64_t frame)
{
    // A frame number far ahead is a damaged header that passed its check, or a stream beyond repair.
    constexpr std::int64_t largestGap = std::int64_t{1} << 20;
    const std::int64_t gap = std::min(frame, length) - nextSample;
    try
    {
        reportDamageAt(nextSample);
        if (gap > largestGap || frame > length)
            return false;
        constexpr std::int64_t chunk = 65536;
        for (std::int64_t done = 0; done < gap; done += chunk)
        {
            const auto frames = static_cast<int>(std::min(chunk, gap - done));
            frameBlock = audio::Signal32(format.getNumChannels(), frames);
            frameBlock.clear();
            pending.push(frameBlock);
        }
    }
    catch (...)
    {
        return false;
    }
    nextSample = frame;
    return true;
}

FlacDecoder::FlacDecoder() : library(std::make_unique<Library>())
{
    library->decoder = FLAC__stream_decoder_new();
    if (library->decoder == nullptr)
        throw std::bad_alloc();
}

FlacDecoder::~FlacDecoder()
{
    close();
    FLAC__stream_decoder_delete(library->decoder);
}

bool FlacDecoder::openStream(std::shared_ptr<BinaryInputStream> input)
{
    close();
    stream = std::move(input);
    position = 0;
    length = 0;
    format = {};
    pending.clear();
    sawStreamInfo = false;
    counting = false;
    nextSample = 0;
    nextSampleKnown = true;
    damageAt = -1;
    clearReadError();
    if (!stream)
        return false;

    FLAC__StreamDecoder* decoder = library->decoder;
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    FLAC__stream_decoder_set_metadata_respond_all(decoder);
    if (FLAC__stream_decoder_init_stream(
            decoder, &Callbacks::read, &Callbacks::seek, &Callbacks::tell, &Callbacks::length, &Callbacks::endOfStream,
            &Callbacks::write, &Callbacks::metadata, &Callbacks::error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_finish(decoder);
        stream.reset();
        return false;
    }
    library->initialised = true;

    const auto fail = [this]
    {
        close();
        format = {};
        length = 0;
        return false;
    };
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder) || !sawStreamInfo || format.getNumChannels() == 0)
        return fail();

    if (length == 0 && stream->isSeekable())
    {
        // Piped encoders cannot go back to write the total; without a count the file would import empty.
        counting = true;
        countedFrames = 0;
        const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder);
        counting = false;
        if (!decoded || !FLAC__stream_decoder_reset(decoder) ||
            !FLAC__stream_decoder_process_until_end_of_metadata(decoder))
            return fail();
        length = countedFrames;
    }
    nextSample = 0;
    return true;
}

int FlacDecoder::read(audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (frames <= 0)
        return 0;
    if (!library->initialised || block.getNumChannels() != format.getNumChannels())
    {
        block.clear();
        return 0;
    }

    const std::int64_t target = std::clamp<std::int64_t>(length - position, 0, frames);
    while (pending.size() < target)
    {
        if (!FLAC__stream_decoder_process_single(library->decoder))
            break;
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(library->decoder);
        // A damaged frame gives no samples but the library goes on with the next one; only the end of the
        // stream or an error state ends the read, so a bad frame never shortens the audio after it.
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state >= FLAC__STREAM_DECODER_OGG_ERROR)
            break;
    }

    const int delivered = static_cast<int>(std::min<std::int64_t>(pending.size(), frames));
    pending.popInto(block);
    position += delivered;
    if (delivered < target)
        reportEndBefore(position);
    return delivered;
}

bool FlacDecoder::setPosition(std::int64_t frame)
{
    pending.clear();
    position = frame;
    if (!library->initialised || frame < 0)
        return false;
    // The library hands over the frame it lands on while it seeks, starting at the target.
    damageAt = -1;
    nextSample = frame;
    nextSampleKnown = true;
    if (FLAC__stream_decoder_seek_absolute(library->decoder, static_cast<FLAC__uint64>(frame)))
        return true;
    // Where the library goes on is unknown until its next frame says so.
    nextSampleKnown = false;
    // A failed seek leaves the library in its seek-error state, from which only a flush recovers.
    if (FLAC__stream_decoder_get_state(library->decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(library->decoder);
    pending.clear();
    return false;
}

void FlacDecoder::close()
{
    if (library->initialised)
    {
        FLAC__stream_decoder_finish(library->decoder);
        library->initialised = false;
    }
    pending.clear();
    if (stream)
    {
        try
        {
            stream->close();
        }
        catch (...)
        {
        }
        stream.reset();
    }
}
} // namespace kelm::files
