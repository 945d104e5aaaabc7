#include "formats/MfDecoder.h"

#include "core/FileStream.h"
#include "core/Paths.h"
#include "formats/AudioFileProperty.h"
#include "formats/CodecStreams.h"
#include "formats/FfmpegStreams.h"
#include "formats/ID3TagReader.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <vector>

namespace kelm::files
{
namespace
{
constexpr AVRational hundredNanoseconds{1, 10000000};
/** How far before a seek target decoding starts, so that decoders that need earlier data (MP3's bit
    reservoir, AAC's overlap) deliver clean frames at the target. */
constexpr std::int64_t seekPrerollHundredNs = 5000000;

/** The layout itself, or the default order for its count when it names no speakers (the resampler needs
    speakers to convert between layouts). */
void copyUsableLayout(AVChannelLayout& target, const AVChannelLayout& source)
{
    av_channel_layout_uninit(&target);
    if (source.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&target, &source) < 0)
        av_channel_layout_default(&target, source.nb_channels);
}

bool hasExtension(const std::string& path, const char* extension)
{
    const std::string actual = getFileExtension(path);
    return std::equal(actual.begin(), actual.end(), extension, extension + std::char_traits<char>::length(extension),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}
} // namespace

struct MfDecoder::Library
{
    std::unique_ptr<ffmpeg::StreamContext> io;
    AVFormatContext* demuxer = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    /** The timestamp of frame 0: the stream's start time. */
    std::int64_t originPts = 0;

    AVChannelLayout inputLayout{};
    int inputFormat = -1;
    int inputRate = 0;
    AVChannelLayout outputLayout{};
    AVSampleFormat outputFormat = AV_SAMPLE_FMT_S16;
    int outputRate = 0;
    std::vector<std::uint8_t> bytes;

    bool holdingPacket = false;
    bool inputEnded = false;
    bool flushSent = false;
    /** The frame index of the next converted frame; unknown after a seek until a timestamp arrives. */
    std::int64_t nextFrame = 0;
    bool nextFrameKnown = true;
    /** Frames before this index are dropped (the way to a seek target). */
    std::int64_t discardBefore = 0;

    audio::NumberFormat numberFormat = audio::NumberFormat::pcm16;
    std::int64_t lengthFrames = 0;
    bool exactSeeking = false;

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library()
    {
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&demuxer);
        av_channel_layout_uninit(&inputLayout);
        av_channel_layout_uninit(&outputLayout);
    }

    /** After a seek or at open: nothing buffered, decoder and resampler fresh. */
    void restartDecoding()
    {
        avcodec_flush_buffers(codec);
        swr_free(&resampler);
        inputFormat = -1;
        if (holdingPacket)
            av_packet_unref(packet);
        holdingPacket = false;
        inputEnded = false;
        flushSent = false;
    }

    /** Points the resampler at the frame's layout, format and rate; the output side never changes. */
    bool configureResampler(const AVFrame& decoded)
    {
        const bool same = resampler != nullptr && decoded.format == inputFormat && decoded.sample_rate == inputRate &&
                          av_channel_layout_compare(&decoded.ch_layout, &inputLayout) == 0;
        if (same)
            return true;
        swr_free(&resampler);
        if (decoded.sample_rate <= 0 || decoded.ch_layout.nb_channels <= 0)
            return false;
        AVChannelLayout layout{};
        copyUsableLayout(layout, decoded.ch_layout);
        const int status =
            swr_alloc_set_opts2(&resampler, &outputLayout, outputFormat, outputRate, &layout,
                                static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (status < 0 || swr_init(resampler) < 0)
        {
            swr_free(&resampler);
            return false;
        }
        inputFormat = decoded.format;
        inputRate = decoded.sample_rate;
        av_channel_layout_uninit(&inputLayout);
        av_channel_layout_copy(&inputLayout, &decoded.ch_layout);
        return true;
    }
};

MfDecoder::MfDecoder() = default;

MfDecoder::~MfDecoder()
{
    close();
}

bool MfDecoder::openFile(const std::string& filePath)
{
    close();
    path = filePath;
    if (hasExtension(filePath, "mp3"))
    {
        auto tagFile = std::make_shared<FileStream>();
        if (tagFile->open(filePath, FileStream::accessRead, FileStream::openExisting))
        {
            ID3TagReader tags;
            if (tags.read(std::shared_ptr<BinaryInputStream>(tagFile, static_cast<InputStream*>(tagFile.get()))))
                copyPropertiesFrom(tags, false);
        }
    }
    auto file = std::make_shared<FileStream>();
    if (!file->open(filePath, FileStream::accessRead, FileStream::openExisting))
        return false;
    return openMediaStream(std::shared_ptr<BinaryInputStream>(file, static_cast<InputStream*>(file.get())));
}

bool MfDecoder::openMediaStream(std::shared_ptr<BinaryInputStream> stream)
{
    close();
    position = 0;
    length = 0;
    format = {};
    if (!stream)
        return false;
    library = openLibrary(stream);
    if (!library)
        return false;
    input = std::move(stream);
    format = audio::makeChannelLayout(library->outputLayout.nb_channels, static_cast<double>(library->outputRate));
    length = library->lengthFrames;
    setNumberFormat(*this, library->numberFormat, true);
    return true;
}

std::unique_ptr<MfDecoder::Library> MfDecoder::openLibrary(const std::shared_ptr<BinaryInputStream>& stream)
{
    ffmpeg::quietLogging();
    auto state = std::make_unique<Library>();
    Library& l = *state;

    l.io = std::make_unique<ffmpeg::StreamContext>(stream);
    l.demuxer = avformat_alloc_context();
    if (l.io->get() == nullptr || l.demuxer == nullptr)
        return nullptr;
    l.demuxer->pb = l.io->get();
    l.demuxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    l.demuxer->io_open = &ffmpeg::refuseNestedOpen;
    l.demuxer->format_whitelist = av_strdup(ffmpeg::allowedDemuxers);
    if (l.demuxer->format_whitelist == nullptr)
        return nullptr;
    // On failure FFmpeg frees the context (not our stream context) and clears the pointer.
    if (avformat_open_input(&l.demuxer, nullptr, nullptr, nullptr) < 0)
        return nullptr;
    if (avformat_find_stream_info(l.demuxer, nullptr) < 0)
        return nullptr;

    for (unsigned i = 0; i < l.demuxer->nb_streams; ++i)
    {
        AVStream* candidate = l.demuxer->streams[i];
        if (l.streamIndex < 0 && candidate->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            l.streamIndex = static_cast<int>(i);
        else
            candidate->discard = AVDISCARD_ALL;
    }
    if (l.streamIndex < 0)
        return nullptr;
    const AVStream* audio = l.demuxer->streams[l.streamIndex];
    const AVCodecParameters* parameters = audio->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr || (l.codec = avcodec_alloc_context3(decoder)) == nullptr ||
        avcodec_parameters_to_context(l.codec, parameters) < 0)
        return nullptr;
    l.codec->pkt_timebase = audio->time_base;
    if (avcodec_open2(l.codec, decoder, nullptr) < 0)
        return nullptr;
    l.packet = av_packet_alloc();
    l.frame = av_frame_alloc();
    if (l.packet == nullptr || l.frame == nullptr)
        return nullptr;

    const int channels = l.codec->ch_layout.nb_channels;
    l.outputRate = l.codec->sample_rate;
    if (channels <= 0 || l.outputRate <= 0 || audio->time_base.num <= 0 || audio->time_base.den <= 0)
        return nullptr;
    copyUsableLayout(l.outputLayout, l.codec->ch_layout);

    // Lossy codecs give 16 bits, as a media codec service delivers them; lossless and PCM streams keep the
    // depth they state beyond that.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
                          (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
    const int statedBits =
        parameters->bits_per_raw_sample > 0 ? parameters->bits_per_raw_sample : parameters->bits_per_coded_sample;
    l.numberFormat = audio::NumberFormat::pcm16;
    if (lossless && statedBits > 16)
        l.numberFormat = statedBits <= 24 ? audio::NumberFormat::pcm24 : audio::NumberFormat::pcm32;
    l.outputFormat = l.numberFormat == audio::NumberFormat::pcm16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    // 24-bit samples arrive in the top bits of 32-bit words, which the 32-bit conversion maps to the same floats.
    converter.setFormat(
        l.numberFormat == audio::NumberFormat::pcm16 ? audio::NumberFormat::pcm16 : audio::NumberFormat::pcm32, false);
    bytesPerFrame = static_cast<std::uint32_t>(converter.getBytesPerSample() * channels);

    l.timeBase = audio->time_base;
    l.originPts = audio->start_time != AV_NOPTS_VALUE ? audio->start_time : 0;
    // The stream's own duration is in its own time base (exact in MPEG-4); the file's is rounded to
    // microseconds and in MPEG-4 comes from the movie clock. Counted in 100-ns units; rounding the duration
    // up and the start down there keeps a length of whole frames from losing its last frame to the second
    // truncation below.
    const auto toHundredNs = [](std::int64_t value, AVRational base, int rounding)
    { return av_rescale_q_rnd(value, base, hundredNanoseconds, static_cast<AVRounding>(rounding)); };
    std::int64_t duration = 0;
    if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
        duration = toHundredNs(audio->duration, audio->time_base, AV_ROUND_UP);
    else if (l.demuxer->duration != AV_NOPTS_VALUE && l.demuxer->duration > 0)
        duration = toHundredNs(l.demuxer->duration, AV_TIME_BASE_Q, AV_ROUND_UP);
    const std::int64_t start =
        audio->start_time != AV_NOPTS_VALUE ? toHundredNs(audio->start_time, audio->time_base, AV_ROUND_DOWN) : 0;
    if (start > 0)
        duration -= start;
    l.lengthFrames = std::max<std::int64_t>(
        0, av_rescale_rnd(duration, l.outputRate, 10000000, static_cast<AVRounding>(AV_ROUND_DOWN)));
    // Only the MPEG-4 demuxer seeks by an index of exact packet times; MP3 seeks estimate a byte position
    // and ASF times are whole milliseconds.
    l.exactSeeking = std::string_view(l.demuxer->iformat->name).substr(0, 3) == "mov";
    return state;
}

void MfDecoder::queueDecodedFrame()
{
    Library& l = *library;
    const AVFrame& decoded = *l.frame;
    if (decoded.nb_samples <= 0 || !l.configureResampler(decoded))
        return;
    const int capacity = swr_get_out_samples(l.resampler, decoded.nb_samples);
    if (capacity <= 0)
        return;
    l.bytes.resize(static_cast<std::size_t>(capacity) * bytesPerFrame);
    std::uint8_t* out[] = {l.bytes.data()};
    const int got = swr_convert(l.resampler, out, capacity, const_cast<const std::uint8_t**>(decoded.extended_data),
                                decoded.nb_samples);
    if (got <= 0)
        return;

    if (!l.nextFrameKnown)
    {
        const std::int64_t pts = decoded.best_effort_timestamp;
        l.nextFrame = pts != AV_NOPTS_VALUE
                          ? av_rescale_q_rnd(pts - l.originPts, l.timeBase, AVRational{1, l.outputRate},
                                             static_cast<AVRounding>(AV_ROUND_NEAR_INF))
                          : l.discardBefore;
        l.nextFrameKnown = true;
    }
    const int skip = static_cast<int>(std::clamp<std::int64_t>(l.discardBefore - l.nextFrame, 0, got));
    l.nextFrame += got;
    if (skip == got)
        return;
    sampleBlock = audio::Signal32(format.getNumChannels(), got - skip);
    converter.convertToFloat(l.bytes.data() + static_cast<std::size_t>(skip) * bytesPerFrame,
                             static_cast<std::size_t>(got - skip) * bytesPerFrame, sampleBlock);
    pending.push(sampleBlock);
}

bool MfDecoder::decodeMore()
{
    Library& l = *library;
    const std::int64_t before = pending.size();
    while (pending.size() == before)
    {
        const int received = avcodec_receive_frame(l.codec, l.frame);
        if (received == 0)
        {
            queueDecodedFrame();
            av_frame_unref(l.frame);
            continue;
        }
        if (received == AVERROR_EOF)
            return false;
        // The decoder wants input (or refused the last packet's data, which is then skipped).
        if (!l.holdingPacket)
        {
            if (l.inputEnded)
            {
                if (l.flushSent)
                    return false;
                avcodec_send_packet(l.codec, nullptr);
                l.flushSent = true;
                continue;
            }
            if (av_read_frame(l.demuxer, l.packet) < 0)
            {
                l.inputEnded = true;
                continue;
            }
            if (l.packet->stream_index != l.streamIndex)
            {
                av_packet_unref(l.packet);
                continue;
            }
            l.holdingPacket = true;
        }
        if (avcodec_send_packet(l.codec, l.packet) == AVERROR(EAGAIN))
            continue;
        av_packet_unref(l.packet);
        l.holdingPacket = false;
    }
    return true;
}

int MfDecoder::read(audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (frames <= 0)
        return 0;
    if (!library || block.getNumChannels() != format.getNumChannels())
    {
        block.clear();
        return 0;
    }
    while (pending.size() < frames && decodeMore())
    {
    }
    const int delivered = static_cast<int>(std::min<std::int64_t>(pending.size(), frames));
    pending.popInto(block);
    position += delivered;
    return delivered;
}

void MfDecoder::skipForwardTo(std::int64_t frame)
{
    const std::int64_t queued = std::min<std::int64_t>(pending.size(), frame - position);
    pending.skip(static_cast<int>(queued));
    library->discardBefore = std::max(library->discardBefore, frame);
    position = frame;
}

bool MfDecoder::seekByTimestamp(std::int64_t frame)
{
    Library& l = *library;
    const auto time = static_cast<std::int64_t>(std::llround(static_cast<double>(frame) / l.outputRate * 1e7));
    const std::int64_t target = l.originPts + av_rescale_q(time, hundredNanoseconds, l.timeBase);
    const std::int64_t preroll = av_rescale_q(seekPrerollHundredNs, hundredNanoseconds, l.timeBase);
    const std::int64_t seekTo = target > INT64_MIN / 2 + preroll ? target - preroll : INT64_MIN / 2;
    if (avformat_seek_file(l.demuxer, l.streamIndex, INT64_MIN, seekTo, seekTo, 0) < 0)
        return false;
    l.restartDecoding();
    pending.clear();
    l.nextFrameKnown = false;
    l.discardBefore = frame;
    position = frame;
    return true;
}

bool MfDecoder::setPosition(std::int64_t frame)
{
    if (!library || frame < 0)
        return false;
    if (frame == position)
        return true;
    const std::int64_t nearAhead = 10 * static_cast<std::int64_t>(library->outputRate);
    if (frame > position && (frame - position <= nearAhead || !library->exactSeeking))
    {
        skipForwardTo(frame);
        return true;
    }
    if (library->exactSeeking && seekByTimestamp(frame))
        return true;
    // Back to the start: a fresh demuxer and decoder on the same stream, exactly as opened.
    library.reset();
    pending.clear();
    position = 0;
    if (!seekWithin(*input, 0) || !(library = openLibrary(input)))
    {
        input.reset();
        return false;
    }
    skipForwardTo(frame);
    return true;
}

void MfDecoder::close()
{
    library.reset();
    input.reset();
    pending.clear();
}
} // namespace kelm::files
