#include "formats/OggVorbisDecoder.h"

#include "formats/AudioFileProperty.h"
#include "formats/CodecStreams.h"
#include "formats/VorbisChannelOrder.h"
#include "formats/VorbisComments.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>

namespace kelm::files
{
struct OggVorbisDecoder::Library
{
    OggVorbis_File file{};
    ov_callbacks callbacks{};
};

struct OggVorbisDecoder::Callbacks
{
    static BinaryInputStream* input(void* source) { return static_cast<OggVorbisDecoder*>(source)->stream.get(); }

    static size_t read(void* buffer, size_t size, size_t count, void* source)
    {
        // The library tells an error from the end by errno after a read of 0.
        errno = 0;
        BinaryInputStream* in = input(source);
        if (in == nullptr || size == 0)
            return 0;
        const std::size_t wanted = size * std::min<std::size_t>(count, SIZE_MAX / size);
        return readWithin(*in, buffer, wanted) / size;
    }

    static int seek(void* source, ogg_int64_t offset, int whence)
    {
        BinaryInputStream* in = input(source);
        if (in == nullptr || !in->isSeekable())
            return -1;
        std::int64_t base = 0;
        switch (whence)
        {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = tellWithin(*in);
            break;
        case SEEK_END:
            base = sizeOf(*in);
            break;
        default:
            return -1;
        }
        if (base < 0 || (offset > 0 && base > INT64_MAX - offset))
            return -1;
        return seekWithin(*in, base + offset) ? 0 : -1;
    }

    static int close(void* source)
    {
        BinaryInputStream* in = input(source);
        if (in != nullptr)
        {
            try
            {
                in->close();
            }
            catch (...)
            {
            }
        }
        return 0;
    }

    static long tell(void* source)
    {
        BinaryInputStream* in = input(source);
        if (in == nullptr || !in->isSeekable())
            return -1;
        const std::int64_t position = tellWithin(*in);
        return position <= LONG_MAX ? static_cast<long>(position) : -1;
    }
};

OggVorbisDecoder::OggVorbisDecoder() : library(std::make_unique<Library>())
{
    library->callbacks = {&Callbacks::read, &Callbacks::seek, &Callbacks::close, &Callbacks::tell};
}

OggVorbisDecoder::~OggVorbisDecoder()
{
    close();
}

bool OggVorbisDecoder::openStream(std::shared_ptr<BinaryInputStream> input)
{
    close();
    stream = std::move(input);
    position = 0;
    decodedUpTo = 0;
    resynchronising = false;
    pending.clear();
    length = 0;
    format = {};
    clearReadError();
    if (!stream)
        return false;

    OggVorbis_File* file = &library->file;
    if (ov_test_callbacks(this, file, nullptr, 0, library->callbacks) != 0)
    {
        // A failed test leaves the stream to the caller; nothing of the library's remains to clear.
        stream.reset();
        return false;
    }
    isOpen = true;
    const auto fail = [this]
    {
        close();
        format = {};
        length = 0;
        return false;
    };
    if (ov_test_open(file) != 0)
        return fail();

    const vorbis_info* info = ov_info(file, 0);
    if (info == nullptr || info->channels < 1 || info->rate < 1)
        return fail();
    // One format for the whole file: reading links of another layout would run past the block's channels.
    for (long link = 1; link < ov_streams(file); ++link)
    {
        const vorbis_info* other = ov_info(file, static_cast<int>(link));
        if (other == nullptr || other->channels != info->channels || other->rate != info->rate)
            return fail();
    }
    format = audio::makeChannelLayout(info->channels, static_cast<double>(info->rate));
    length = std::max<ogg_int64_t>(0, ov_pcm_total(file, -1));
    // After mapping a chain the library would start decoding at its last link.
    if (ov_streams(file) > 1 && ov_pcm_seek(file, 0) != 0)
        return fail();

    if (const vorbis_comment* comments = ov_comment(file, 0); comments != nullptr)
        for (int i = 0; i < comments->comments; ++i)
            if (comments->user_comments[i] != nullptr && comments->comment_lengths[i] > 0)
                readVorbisComment(std::string_view(comments->user_comments[i],
                                                   static_cast<std::size_t>(comments->comment_lengths[i])),
                                  *this);
    setNumberFormat(*this, audio::NumberFormat::pcm16, true);
    return true;
}

int OggVorbisDecoder::read(audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (frames <= 0)
        return 0;
    const int channels = format.getNumChannels();
    if (!isOpen || block.getNumChannels() != channels)
    {
        block.clear();
        return 0;
    }

    const int wanted = static_cast<int>(std::clamp<std::int64_t>(length - position, 0, frames));
    while (pending.size() < wanted && decodeMore())
    {
    }
    const int delivered = static_cast<int>(std::min<std::int64_t>(pending.size(), wanted));
    pending.peekInto(block);
    pending.skip(delivered);
    if (delivered < frames)
        block.fill(0.0f, delivered, frames);
    position += delivered;
    if (delivered < wanted)
        reportEndBefore(position);
    return delivered;
}

bool OggVorbisDecoder::decodeMore()
{
    OggVorbis_File* file = &library->file;
    const int channels = format.getNumChannels();
    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        const ogg_int64_t before = ov_pcm_tell(file);
        const long got = ov_read_float(file, &pcm, 1 << 16, &link);
        if (got == OV_HOLE)
        {
            // Pages were lost (a damaged page fails its check sum and is dropped whole).
            if (!resynchronising)
                reportDamageAt(decodedUpTo);
            resynchronising = true;
            continue;
        }
        if (got <= 0)
            return false;
        const vorbis_info* info = ov_info(file, link);
        if (info == nullptr || info->channels != channels)
            return false;
        std::int64_t at = decodedUpTo;
        if (resynchronising)
        {
            // After a hole the library counts on from where it was until a page's granule position tells where
            // its audio belongs; until then the audio cannot be placed and is dropped (silence stands in).
            const ogg_int64_t after = ov_pcm_tell(file);
            if (after - got == before)
                continue;
            resynchronising = false;
            at = after - got;
            if (at > decodedUpTo && !fillGapTo(at))
                return false;
        }
        const long skip = std::clamp<std::int64_t>(decodedUpTo - at, 0, got);
        if (skip == got)
            continue;
        const int count = static_cast<int>(got - skip);
        sampleBlock = audio::Signal32(channels, count);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = pcm[vorbisChannelFor(channels, c)] + skip;
            std::copy(in, in + count, sampleBlock.getWritePointer(c));
        }
        pending.push(sampleBlock);
        decodedUpTo += count;
        return true;
    }
}

bool OggVorbisDecoder::fillGapTo(std::int64_t frame)
{
    // A gap beyond the length or of minutes is no lost page but a stream beyond repair: the reads end there.
    constexpr std::int64_t largestGap = std::int64_t{1} << 22;
    if (frame > length || frame - decodedUpTo > largestGap)
        return false;
    constexpr std::int64_t chunk = 65536;
    while (decodedUpTo < frame)
    {
        const auto frames = static_cast<int>(std::min(chunk, frame - decodedUpTo));
        sampleBlock = audio::Signal32(format.getNumChannels(), frames);
        sampleBlock.clear();
        pending.push(sampleBlock);
        decodedUpTo += frames;
    }
    return true;
}

bool OggVorbisDecoder::setPosition(std::int64_t frame)
{
    if (frame == position)
        return true;
    position = frame;
    pending.clear();
    decodedUpTo = frame;
    resynchronising = false;
    return isOpen && ov_pcm_seek(&library->file, frame) == 0;
}

void OggVorbisDecoder::close()
{
    if (isOpen)
    {
        // Also closes the stream through the close callback.
        ov_clear(&library->file);
        isOpen = false;
    }
    pending.clear();
    stream.reset();
}
} // namespace kelm::files
