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
    length = 0;
    format = {};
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

    float** out = block.getWritePointers();
    int delivered = 0;
    while (delivered < frames)
    {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float(&library->file, &pcm, frames - delivered, &link);
        if (got == OV_HOLE)
            continue;
        if (got <= 0)
            break;
        const vorbis_info* info = ov_info(&library->file, link);
        if (info == nullptr || info->channels != channels)
            break;
        const int count = static_cast<int>(std::min<long>(got, frames - delivered));
        for (int c = 0; c < channels; ++c)
            std::copy(pcm[vorbisChannelFor(channels, c)], pcm[vorbisChannelFor(channels, c)] + count,
                      out[c] + delivered);
        delivered += count;
    }
    if (delivered < frames)
        block.fill(0.0f, delivered, frames);
    position += delivered;
    return delivered;
}

bool OggVorbisDecoder::setPosition(std::int64_t frame)
{
    if (frame == position)
        return true;
    position = frame;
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
    stream.reset();
}
} // namespace kelm::files
