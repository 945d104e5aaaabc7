/*
 * Adapts byte streams to the callback interface of an AVIOContext and limits FFmpeg's stream probe
 * to audio. FFmpeg calls the static callbacks with the StreamContext as opaque pointer; they turn
 * its requests into stream calls and every failure into a negative AVERROR code. A failed write or
 * seek on the output side also leaves a flag in the object, since the code returned goes only to
 * FFmpeg. The probe edits a demuxer's stream descriptions before FFmpeg analyses them, then adds
 * what was learned to process-wide counters.
 */
#include "formats/FfmpegStreams.h"

#include "formats/CodecStreams.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace kelm::files::ffmpeg
{
namespace
{
constexpr int bufferSize = 1 << 16;

// Atomic because the counters are shared by every probe in the process, whichever thread it runs
// on.
std::atomic<std::int64_t> streamsDecoded{0};
std::atomic<std::int64_t> picturesDecoded{0};

/** The names of every audio decoder FFmpeg has, separated by commas, as a whitelist of decoders takes them. */
const std::string& audioDecoderNames()
{
    static const std::string names = []
    {
        std::string list;
        // The iterator's cursor must start null; each call advances it until the list ends with a
        // null codec.
        void* state = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&state))
            if (av_codec_is_decoder(codec) != 0 && codec->type == AVMEDIA_TYPE_AUDIO)
                list += (list.empty() ? "" : ",") + std::string(codec->name);
        return list;
    }();
    return names;
}

/** The seek target for (offset, whence), or -1 when it cannot be formed. */
std::int64_t seekTarget(std::int64_t offset, int whence, std::int64_t position, std::int64_t size)
{
    std::int64_t base = 0;
    switch (whence)
    {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = position;
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return -1;
    }
    // An unknown size or position arrives as -1 and is refused here. Only a positive offset can
    // overflow, as base is not negative by then. A target before the start, such as base 100 with
    // offset -150, comes out as -50, which callers reject as negative.
    if (base < 0 || (offset > 0 && base > INT64_MAX - offset))
        return -1;
    return base + offset;
}
} // namespace

StreamContext::StreamContext(std::shared_ptr<BinaryInputStream> in) : input(std::move(in))
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (buffer == nullptr)
        return;
    const bool seekable = input && input->isSeekable();
    // The context keeps this pointer for its callbacks, so the object must stay at one address. A
    // null seek callback tells FFmpeg that the input cannot seek.
    context = avio_alloc_context(buffer, bufferSize, 0, this, &StreamContext::readPacket, nullptr,
                                 seekable ? &StreamContext::seekInput : nullptr);
    // The context takes over the buffer only when its allocation succeeds; until then it must be
    // freed here.
    if (context == nullptr)
        av_free(buffer);
}

StreamContext::StreamContext(std::shared_ptr<BinaryOutputStream> out) : output(std::move(out))
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (buffer == nullptr)
        return;
    const bool seekable = output && output->isSeekable();
    context = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &StreamContext::writePacket,
                                 seekable ? &StreamContext::seekOutput : nullptr);
    if (context == nullptr)
        av_free(buffer);
}

StreamContext::~StreamContext()
{
    if (context != nullptr)
    {
        // FFmpeg may have replaced the buffer since construction, so the context's current pointer
        // is freed, not the original one. It goes first because freeing the context does not free
        // its buffer.
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
}

int StreamContext::readPacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto& self = *static_cast<StreamContext*>(opaque);
    if (!self.input || size <= 0)
        return AVERROR_EOF;
    const std::size_t got = readWithin(*self.input, buffer, static_cast<std::size_t>(size));
    // A read callback must signal the end with AVERROR_EOF, not 0. A short read is passed on as
    // its own count.
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int StreamContext::writePacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto& self = *static_cast<StreamContext*>(opaque);
    if (!self.output || size < 0 || !writeAll(*self.output, buffer, static_cast<std::size_t>(size)))
    {
        self.writeHealthy = false;
        return AVERROR(EIO);
    }
    return size;
}

std::int64_t StreamContext::seekInput(void* opaque, std::int64_t offset, int whence)
{
    auto& self = *static_cast<StreamContext*>(opaque);
    if (!self.input)
        return AVERROR(EINVAL);
    const std::int64_t size = sizeOf(*self.input);
    // AVSEEK_FORCE is a flag combined with whence, so it is removed before any comparison.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return size >= 0 ? size : AVERROR(ENOSYS);
    const std::int64_t target = seekTarget(offset, whence, tellWithin(*self.input), size);
    if (target < 0 || !seekWithin(*self.input, target))
        return AVERROR(EINVAL);
    return target;
}

std::int64_t StreamContext::seekOutput(void* opaque, std::int64_t offset, int whence)
{
    auto& self = *static_cast<StreamContext*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (!self.output || whence == AVSEEK_SIZE)
        return AVERROR(ENOSYS);
    try
    {
        // Passing -1 as size makes a seek relative to the end fail, which marks the output
        // unhealthy; a size query above is declined without that mark.
        const std::int64_t target = seekTarget(offset, whence, self.output->getPosition(), -1);
        if (target >= 0 && self.output->setPosition(target))
            return target;
    }
    catch (...)
    {
    }
    self.writeHealthy = false;
    return AVERROR(EIO);
}

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

int findAudioStreamInfo(AVFormatContext& demuxer)
{
    // A demuxer that finds its streams as it reads them (an MPEG program stream) has none yet: they appear while
    // the probe reads, too late to be set aside below, and it would decode each video among them to learn its
    // pixel format. There the probe may open audio decoders alone.
    if ((demuxer.ctx_flags & AVFMTCTX_NOHEADER) != 0 && demuxer.codec_whitelist == nullptr)
    {
        // The demuxer frees its whitelist itself, so it needs a copy from FFmpeg's allocator. A
        // whitelist already set is kept.
        demuxer.codec_whitelist = av_strdup(audioDecoderNames().c_str());
        if (demuxer.codec_whitelist == nullptr)
            return AVERROR(ENOMEM);
    }
    bool audioKept = false;
    // With streams video, audio, audio, the second is kept and the other two become data.
    for (unsigned i = 0; i < demuxer.nb_streams; ++i)
    {
        AVStream& stream = *demuxer.streams[i];
        if (!audioKept && stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        {
            audioKept = true;
            continue;
        }
        // Discarding alone keeps a picture the open has queued in the probe, which decodes it whole; a data
        // stream of no codec has nothing to learn.
        stream.discard = AVDISCARD_ALL;
        stream.codecpar->codec_type = AVMEDIA_TYPE_DATA;
        stream.codecpar->codec_id = AV_CODEC_ID_NONE;
    }
    const int status = avformat_find_stream_info(&demuxer, nullptr);
    // The count is read afresh because the probe may have added streams.
    for (unsigned i = 0; i < demuxer.nb_streams; ++i)
    {
        const AVCodecParameters& parameters = *demuxer.streams[i]->codecpar;
        // The format stays -1 until known; the field holds a sample format for audio and a pixel
        // format for video.
        if (parameters.format < 0)
            continue;
        ++streamsDecoded;
        if (parameters.codec_type == AVMEDIA_TYPE_VIDEO)
            ++picturesDecoded;
    }
    return status;
}

ProbeWork probeWork()
{
    return {streamsDecoded.load(), picturesDecoded.load()};
}

void quietLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}
} // namespace kelm::files::ffmpeg
