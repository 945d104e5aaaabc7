#include "formats/MfDecoder.h"

#include "core/FileStream.h"
#include "core/Paths.h"
#include "formats/AudioFileProperty.h"
#include "formats/CodecStreams.h"
#include "formats/ContainerScan.h"
#include "formats/FfmpegStreams.h"
#include "formats/FrameWalk.h"
#include "formats/ID3TagReader.h"
#include "formats/RawFrameDecoder.h"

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
#include <limits>
#include <optional>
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
/** Landing after the target (an index or estimate that was off) retries this many times, each from four times
    further back, before decoding restarts from the beginning. */
constexpr int seekAttempts = 4;
/** A timestamp gap longer than this is no run of lost packets but a stream beyond repair. */
constexpr std::int64_t largestGapFrames = std::int64_t{1} << 22;

/** The layout itself, or the default order for its count when it names no speakers (the resampler needs
    speakers to convert between layouts). */
void copyUsableLayout(AVChannelLayout& target, const AVChannelLayout& source)
{
    av_channel_layout_uninit(&target);
    if (source.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&target, &source) < 0)
        av_channel_layout_default(&target, source.nb_channels);
}

/** What an ASF file's header states about its data: the play time less the preroll, and the data packets (all
    of one size in the files audio encoders write) with where they start. */
struct AsfLayout
{
    /** -1 when the header states none (a broadcast file). */
    std::int64_t durationHundredNs = -1;
    std::int64_t packetBytes = 0;
    std::int64_t dataStart = -1;
    std::int64_t packets = 0;
};

std::uint64_t littleEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

/** The layout from the header object's file properties and the data object after it, read from the stream's
    start (its position is kept); nothing when the stream holds no such header. */
std::optional<AsfLayout> readAsfLayout(BinaryInputStream& stream)
{
    static constexpr std::uint8_t headerGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static constexpr std::uint8_t filePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static constexpr std::uint8_t dataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const std::int64_t saved = tellWithin(stream);
    const std::int64_t size = sizeOf(stream);
    if (saved < 0 || size < 0)
        return std::nullopt;
    const auto readAt = [&stream](std::int64_t at, std::uint8_t* into, std::size_t count)
    { return seekWithin(stream, at) && readWithin(stream, into, count) == count; };
    const auto is = [](const std::uint8_t* bytes, const std::uint8_t(&guid)[16])
    { return std::equal(std::begin(guid), std::end(guid), bytes); };

    std::optional<AsfLayout> found;
    std::uint8_t object[104];
    if (readAt(0, object, 30) && is(object, headerGuid))
    {
        const auto headerEnd =
            static_cast<std::int64_t>(std::min<std::uint64_t>(littleEndian(object + 16, 8), 1u << 30));
        AsfLayout layout;
        bool properties = false;
        // The header's objects, each a GUID and its own size, up to the data object that follows them.
        for (std::int64_t at = 30; at + 24 <= headerEnd && readAt(at, object, 24);)
        {
            const std::uint64_t objectBytes = littleEndian(object + 16, 8);
            if (objectBytes < 24 || objectBytes > static_cast<std::uint64_t>(headerEnd - at))
                break;
            if (is(object, filePropertiesGuid) && objectBytes >= 104 && readAt(at, object, 104))
            {
                properties = true;
                const std::uint64_t playTime = littleEndian(object + 64, 8);
                const std::uint64_t prerollMs = littleEndian(object + 80, 8);
                const bool broadcast = (littleEndian(object + 88, 4) & 1) != 0;
                const std::uint64_t smallest = littleEndian(object + 92, 4);
                const std::uint64_t largest = littleEndian(object + 96, 4);
                constexpr std::uint64_t longest = std::uint64_t{1} << 50;
                if (!broadcast && playTime < longest && prerollMs < longest / 10000 && playTime > prerollMs * 10000)
                    layout.durationHundredNs = static_cast<std::int64_t>(playTime - prerollMs * 10000);
                if (smallest == largest && smallest > 0 && smallest < (1u << 29))
                    layout.packetBytes = static_cast<std::int64_t>(smallest);
            }
            at += static_cast<std::int64_t>(objectBytes);
        }
        if (properties && readAt(headerEnd, object, 50) && is(object, dataGuid))
        {
            layout.dataStart = headerEnd + 50;
            layout.packets = static_cast<std::int64_t>(std::min<std::uint64_t>(littleEndian(object + 40, 8), 1u << 31));
        }
        if (properties)
            found = layout;
    }
    seekWithin(stream, saved);
    return found;
}

/** Where the stream's last frame ends, in its time base: the greatest timestamp plus duration of its frames (as
    the parser splits the packets) from a second before the end the demuxer estimated to the end of the data; 0
    when none there has both, or the reading stopped before the end. The demuxer is then put back at the data's
    first byte, as it was opened; nothing when it cannot be. */
std::optional<std::int64_t> lastFrameEnd(AVFormatContext& demuxer, int streamIndex, AVPacket& packet)
{
    const AVStream& stream = *demuxer.streams[streamIndex];
    std::int64_t end = 0;
    if (stream.start_time != AV_NOPTS_VALUE && stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    {
        const std::int64_t from =
            stream.start_time + stream.duration - av_rescale_q(1, AVRational{1, 1}, stream.time_base);
        if (avformat_seek_file(&demuxer, streamIndex, INT64_MIN, from, from, 0) >= 0)
        {
            int status = 0;
            while ((status = av_read_frame(&demuxer, &packet)) >= 0)
            {
                if (packet.stream_index == streamIndex && packet.pts != AV_NOPTS_VALUE && packet.duration > 0)
                    end = std::max(end, packet.pts + packet.duration);
                av_packet_unref(&packet);
            }
            if (status != AVERROR_EOF)
                end = 0;
        }
    }
    if (av_seek_frame(&demuxer, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        return std::nullopt;
    return end;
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
    /** The timestamp of frame 0: the first decoded frame's (the stream's start time until it is known). */
    std::int64_t originPts = 0;
    bool originKnown = false;
    /** Where timestamps are coarser than a sample (ASF's milliseconds), a frame's index is rounded to this grid
        of the decoder's frame length; 1 elsewhere. */
    std::int64_t gridFrames = 1;
    /** The index of the first frame decoded after a seek; -1 until one arrives. */
    std::int64_t landedAt = -1;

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
    /** The most frames one decoded packet gave: how far an estimated length may miss the end. */
    int largestFrame = 0;
    /** Set where the timestamps jump too far to be lost packets: the stream cannot be read on. */
    bool brokenOff = false;

    /** ASF cut inside its data: the end of its last whole packet (-1 when the file holds every packet its header
        counts), and the packets' size. */
    std::int64_t wholeDataEnd = -1;
    std::int64_t asfPacketBytes = 0;
    /** WMA 1 and 2 in ASF: every payload is one block of the stated size, which the decoder takes whole. */
    int blockBytes = 0;
    /** The file is cut: the reads report where its audio ends instead of taking that for the length. */
    bool cutShort = false;
    /** Consecutive packets the demuxer could not read, and where its reading stood at the last of them. */
    int demuxerErrors = 0;
    std::int64_t demuxerErrorAt = -1;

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

    /** The frame index of a decoded frame's timestamp. */
    std::int64_t frameIndexOf(std::int64_t pts) const
    {
        const std::int64_t index = av_rescale_q_rnd(pts - originPts, timeBase, AVRational{1, outputRate},
                                                    static_cast<AVRounding>(AV_ROUND_NEAR_INF));
        if (gridFrames <= 1)
            return index;
        const std::int64_t half = gridFrames / 2;
        return (index >= 0 ? (index + half) / gridFrames : -((-index + half) / gridFrames)) * gridFrames;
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

    /** Whether the resampler takes the frame's layout, format and rate. */
    bool resamplerFits(const AVFrame& decoded) const
    {
        return resampler != nullptr && decoded.format == inputFormat && decoded.sample_rate == inputRate &&
               av_channel_layout_compare(&decoded.ch_layout, &inputLayout) == 0;
    }

    /** Points the resampler at the frame's layout, format and rate; the output side never changes. */
    bool configureResampler(const AVFrame& decoded)
    {
        if (resamplerFits(decoded))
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
    clearReadError();
    openError.clear();
    limitError.clear();
    position = 0;
    length = 0;
    format = {};
    if (!stream)
        return false;
    // Raw MPEG audio and ADTS are framed by the walk and decoded without a demuxer; a file that starts with an ID3v2
    // tag and holds no such frames is no file FFmpeg opens for us, and its reader never sees the tag.
    if (const auto start = RawFrameDecoder::find(*stream))
    {
        raw = std::make_unique<RawFrameDecoder>(
            [this](frames::FrameWalk::Ending ending, std::int64_t frame, std::int64_t bytes)
            { reportWhereTheWalkEnded(ending, frame, bytes); });
        if (!raw->open(stream, *start))
        {
            raw.reset();
            return false;
        }
        input = std::move(stream);
        format = audio::makeChannelLayout(raw->getChannels(), static_cast<double>(raw->getRate()));
        setNumberFormat(*this, audio::NumberFormat::pcm16, true);
        length = raw->getLength();
        return true;
    }
    if (RawFrameDecoder::startsWithTag(*stream))
        return false;
    // What goes to a demuxer is read first by the worker, which bounds what the library may do with it.
    if (!passesOpenCheck(openCheck::Decoder::media, stream))
        return false;
    library = openLibrary(stream);
    if (!library)
        return false;
    input = std::move(stream);
    format = audio::makeChannelLayout(library->outputLayout.nb_channels, static_cast<double>(library->outputRate));
    setNumberFormat(*this, library->numberFormat, true);
    // The first frame fixes frame 0's timestamp; it stays queued for the first read.
    length = std::numeric_limits<std::int64_t>::max();
    decodeMore();
    Library& l = *library;
    length = l.lengthFrames;
    // ASF states when its last WMA block ends, in whole milliseconds rounded down, and the decoder gives one
    // block fewer than the file holds (the first only primes its overlap): the whole blocks within the stated
    // time are what the whole file gives.
    if (l.blockBytes > 0 && l.gridFrames > 1)
        length = length / l.gridFrames * l.gridFrames;
    return true;
}

bool MfDecoder::readDemuxedPacket()
{
    Library& l = *library;
    for (;;)
    {
        const int status = av_read_frame(l.demuxer, l.packet);
        if (status < 0)
        {
            // A damaged ASF packet fails its read and the demuxer goes on with the next one; the payloads lost
            // show as a gap in the timestamps. Reads that keep failing where the demuxer stands end the stream.
            constexpr int attemptsInPlace = 16;
            const std::int64_t at = avio_tell(l.demuxer->pb);
            if (status == AVERROR_EOF || avio_feof(l.demuxer->pb) || at < 0 ||
                (at == l.demuxerErrorAt && ++l.demuxerErrors >= attemptsInPlace))
                return false;
            if (at != l.demuxerErrorAt)
                l.demuxerErrors = 0;
            l.demuxerErrorAt = at;
            continue;
        }
        if (l.packet->stream_index != l.streamIndex)
        {
            av_packet_unref(l.packet);
            continue;
        }
        // A payload the demuxer could not read whole (it passes on what a cut left of it) is no audio to
        // decode: WMA's blocks are all of the stated size; of other codecs, the payloads of a cut packet.
        const bool whole =
            l.blockBytes > 0
                ? l.packet->size > 0 && l.packet->size % l.blockBytes == 0
                : l.wholeDataEnd < 0 || (l.packet->pos >= 0 && l.packet->pos + l.asfPacketBytes <= l.wholeDataEnd);
        if (whole)
            return true;
        av_packet_unref(l.packet);
    }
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
    // MPEG-4 and ASF reach their demuxers only once the counts their headers state fit what the file holds.
    const containers::Scan scan = containers::scanContainer(*stream);
    if (scan.excess != containers::Excess::none)
    {
        // Holding too much is told to the user, unlike a file that cannot be parsed.
        openError = limitError = containers::describeExcess(scan.excess, path);
        return nullptr;
    }
    l.demuxer->format_whitelist = av_strdup(containers::demuxersFor(scan.kind));
    if (l.demuxer->format_whitelist == nullptr)
        return nullptr;
    // On failure FFmpeg frees the context (not our stream context) and clears the pointer.
    if (avformat_open_input(&l.demuxer, nullptr, nullptr, nullptr) < 0)
        return nullptr;
    if (ffmpeg::findAudioStreamInfo(*l.demuxer) < 0)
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
    const std::string_view demuxerName = l.demuxer->iformat->name;
    const bool isMpeg4 = demuxerName.find("mp4") != std::string_view::npos;
    // The demuxer ignores an ASF header's play time when the file's size is off the size it states (a cut
    // file), and estimates one; the length is the stated one all the same, so a cut reads short.
    std::optional<AsfLayout> asf;
    if (demuxerName == "asf")
        asf = readAsfLayout(*stream);
    if (asf && asf->durationHundredNs > 0)
        duration = asf->durationHundredNs;
    else if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
        duration = toHundredNs(audio->duration, audio->time_base, AV_ROUND_UP);
    else if (l.demuxer->duration != AV_NOPTS_VALUE && l.demuxer->duration > 0)
        duration = toHundredNs(l.demuxer->duration, AV_TIME_BASE_Q, AV_ROUND_UP);
    std::int64_t lastEnd = 0;
    if (l.demuxer->duration_estimation_method == AVFMT_DURATION_FROM_PTS)
    {
        // A program stream's duration is measured from its first timestamp, so it holds no start time; and it ends
        // at the first frame of the last packet. Its length runs to where its last frame ends, as it decodes.
        const auto end = lastFrameEnd(*l.demuxer, l.streamIndex, *l.packet);
        if (!end)
            return nullptr;
        lastEnd = audio->start_time != AV_NOPTS_VALUE ? *end : 0;
    }
    else if (!isMpeg4 && audio->start_time != AV_NOPTS_VALUE && audio->start_time > 0)
        // ASF's stream duration runs from time 0 and so holds the start; the MPEG-4 demuxer's is the track's own.
        duration -= toHundredNs(audio->start_time, audio->time_base, AV_ROUND_DOWN);
    // Timestamps of 90 kHz place a frame within half a sample at the rates audio has: the nearest frame is the
    // end's.
    l.lengthFrames = std::max<std::int64_t>(
        0, lastEnd > 0 ? av_rescale_q_rnd(lastEnd - audio->start_time, audio->time_base, AVRational{1, l.outputRate},
                                          static_cast<AVRounding>(AV_ROUND_NEAR_INF))
                       : av_rescale_rnd(duration, l.outputRate, 10000000, static_cast<AVRounding>(AV_ROUND_DOWN)));
    if (asf && (parameters->codec_id == AV_CODEC_ID_WMAV1 || parameters->codec_id == AV_CODEC_ID_WMAV2))
        l.blockBytes = std::max(0, parameters->block_align);
    if (asf && asf->packetBytes > 0 && asf->dataStart > 0 && asf->packets > 0)
    {
        const std::int64_t size = sizeOf(*stream);
        const std::int64_t statedEnd = asf->dataStart + asf->packets * asf->packetBytes;
        if (size >= asf->dataStart && size < statedEnd)
        {
            l.asfPacketBytes = asf->packetBytes;
            l.wholeDataEnd = asf->dataStart + (size - asf->dataStart) / asf->packetBytes * asf->packetBytes;
            l.cutShort = true;
        }
    }
    return state;
}

void MfDecoder::queueDecodedFrame()
{
    Library& l = *library;
    const AVFrame& decoded = *l.frame;
    if (decoded.nb_samples <= 0)
        return;
    // A change of format: what the resampler holds of the frames before it comes first.
    if (l.resampler != nullptr && l.nextFrameKnown && !l.resamplerFits(decoded))
        queueResamplerTail();
    if (!l.configureResampler(decoded))
        return;
    const int capacity = swr_get_out_samples(l.resampler, decoded.nb_samples);
    if (capacity <= 0)
        return;
    // Converting another rate, the resampler holds back part of what it was given: this frame's audio starts
    // that much after what it gives now.
    const std::int64_t heldBack = swr_get_delay(l.resampler, l.outputRate);
    const std::int64_t slack = decoded.sample_rate != l.outputRate ? 1 : 0;
    l.bytes.resize(static_cast<std::size_t>(capacity) * bytesPerFrame);
    std::uint8_t* out[] = {l.bytes.data()};
    const int got = swr_convert(l.resampler, out, capacity, const_cast<const std::uint8_t**>(decoded.extended_data),
                                decoded.nb_samples);
    if (got <= 0)
        return;

    const std::int64_t pts = decoded.best_effort_timestamp;
    if (!l.originKnown)
    {
        l.originKnown = true;
        if (pts != AV_NOPTS_VALUE)
            l.originPts = pts;
        const AVRational tick = l.timeBase;
        if (static_cast<std::int64_t>(tick.num) * l.outputRate > tick.den)
            l.gridFrames = std::max(1, decoded.nb_samples);
    }
    if (!l.nextFrameKnown)
    {
        l.nextFrame = pts != AV_NOPTS_VALUE ? l.frameIndexOf(pts) : l.discardBefore;
        l.nextFrameKnown = true;
        l.landedAt = l.nextFrame;
    }
    else if (pts != AV_NOPTS_VALUE && l.frameIndexOf(pts) > l.nextFrame + heldBack + slack)
    {
        // Packets the decoder refused or the demuxer lost (damage) leave a gap in the timestamps: silence
        // stands in for them, so what follows keeps its own time. (ASF's whole milliseconds, rounded to the
        // decoder's frame grid, tell a lost frame as exactly.)
        const std::int64_t at = l.frameIndexOf(pts) - heldBack;
        // A gap that opens before frame 0 (a seek that landed before it) is told at frame 0.
        if (l.nextFrame < length)
            reportDamageAt(std::max<std::int64_t>(0, l.nextFrame));
        if (at - l.nextFrame > largestGapFrames)
        {
            l.brokenOff = true;
            return;
        }
        queueSilence(at - l.nextFrame);
    }
    l.largestFrame = std::max(l.largestFrame, got);
    queueConverted(got);
}

void MfDecoder::queueResamplerTail()
{
    Library& l = *library;
    const int capacity = l.resampler != nullptr ? swr_get_out_samples(l.resampler, 0) : 0;
    if (capacity <= 0)
        return;
    l.bytes.resize(static_cast<std::size_t>(capacity) * bytesPerFrame);
    std::uint8_t* out[] = {l.bytes.data()};
    const int got = swr_convert(l.resampler, out, capacity, nullptr, 0);
    if (got > 0)
        queueConverted(got);
}

void MfDecoder::queueConverted(int got)
{
    Library& l = *library;
    // Frames past the length are not delivered: the length is what the file states and reads stop there.
    const std::int64_t limit = std::max<std::int64_t>(0, length - l.nextFrame);
    const int usable = static_cast<int>(std::min<std::int64_t>(got, limit));
    const int skip = static_cast<int>(std::clamp<std::int64_t>(l.discardBefore - l.nextFrame, 0, usable));
    l.nextFrame += got;
    if (skip == usable)
        return;
    sampleBlock = audio::Signal32(format.getNumChannels(), usable - skip);
    converter.convertToFloat(l.bytes.data() + static_cast<std::size_t>(skip) * bytesPerFrame,
                             static_cast<std::size_t>(usable - skip) * bytesPerFrame, sampleBlock);
    pending.push(sampleBlock);
}

void MfDecoder::queueSilence(std::int64_t frames)
{
    Library& l = *library;
    const std::int64_t end = std::min(l.nextFrame + frames, length);
    const std::int64_t from = std::max(l.nextFrame, l.discardBefore);
    constexpr std::int64_t chunk = 65536;
    for (std::int64_t at = from; at < end; at += chunk)
    {
        sampleBlock = audio::Signal32(format.getNumChannels(), static_cast<int>(std::min(chunk, end - at)));
        sampleBlock.clear();
        pending.push(sampleBlock);
    }
    l.nextFrame += frames;
}

bool MfDecoder::decodeMore()
{
    Library& l = *library;
    const std::int64_t before = pending.size();
    while (pending.size() == before)
    {
        if (l.brokenOff)
            return false;
        const int received = avcodec_receive_frame(l.codec, l.frame);
        if (received == 0)
        {
            queueDecodedFrame();
            av_frame_unref(l.frame);
            continue;
        }
        if (received == AVERROR_EOF)
        {
            // What the resampler still holds of a converted rate ends the audio.
            if (l.resampler == nullptr)
                return false;
            queueResamplerTail();
            swr_free(&l.resampler);
            l.inputFormat = -1;
            continue;
        }
        // The decoder wants input (or refused the last packet's data, which is then skipped).
        if (!l.holdingPacket)
        {
            if (l.inputEnded)
            {
                // At a cut the decoder's held-back overlap has no next frame to meet: what a drain gives
                // there is no audio the file holds.
                if (l.flushSent || l.cutShort)
                    return false;
                avcodec_send_packet(l.codec, nullptr);
                l.flushSent = true;
                continue;
            }
            if (!readDemuxedPacket())
            {
                l.inputEnded = true;
                continue;
            }
            l.holdingPacket = true;
        }
        const int sent = avcodec_send_packet(l.codec, l.packet);
        if (sent == AVERROR(EAGAIN))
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
    if ((!library && !raw) || block.getNumChannels() != format.getNumChannels())
    {
        block.clear();
        return 0;
    }
    const int wanted = static_cast<int>(std::clamp<std::int64_t>(length - position, 0, frames));
    if (raw)
        return readRaw(block, wanted);
    while (pending.size() < wanted && decodeMore())
    {
    }
    const int delivered = static_cast<int>(std::min<std::int64_t>(pending.size(), wanted));
    if (delivered < wanted)
    {
        // An MP3's or AAC's last packet may end short of a length the container only estimated; within one
        // packet that is the end of the audio, not a loss, and the length becomes what was decoded.
        const std::int64_t end = position + delivered;
        if (!library->brokenOff && !library->cutShort && getReadError().empty() &&
            (length - end < library->largestFrame ||
             (library->blockBytes > 0 && length - end <= library->largestFrame)))
            length = end;
        else
            reportEndBefore(end);
    }
    if (delivered == frames)
        pending.popInto(block);
    else
    {
        pending.peekInto(block);
        pending.skip(delivered);
        block.fill(0.0f, delivered, frames);
    }
    position += delivered;
    return delivered;
}

int MfDecoder::readRaw(audio::Signal32& block, int wanted)
{
    while (pending.size() < wanted && raw->decodeInto(pending))
    {
    }
    const int delivered = static_cast<int>(std::min<std::int64_t>(pending.size(), wanted));
    // A last frame the file cuts short may decode to less than its time, or not at all: the audio ends there.
    if (const std::int64_t end = position + delivered; delivered < wanted)
    {
        if (getReadError().empty() && length - end <= raw->getLargestFrame())
            length = end;
        else
            reportEndBefore(end);
    }
    pending.peekInto(block);
    pending.skip(delivered);
    block.fill(0.0f, delivered, block.getNumFrames());
    position += delivered;
    // At the length, what ended the frames is told: decoding on to their end reports it.
    if (delivered > 0 && position >= length)
    {
        while (raw->decodeInto(pending))
            pending.clear();
        pending.clear();
    }
    return delivered;
}

void MfDecoder::reportWhereTheWalkEnded(frames::FrameWalk::Ending ending, std::int64_t frame, std::int64_t bytes)
{
    using Ending = frames::FrameWalk::Ending;
    switch (ending)
    {
    case Ending::walking:
    case Ending::end:
        break;
    case Ending::cut:
    case Ending::tooManyBreaks:
        reportBreaksOffAt(frame);
        break;
    case Ending::damage:
        reportDamageAt(frame);
        break;
    case Ending::bytesBetweenFrames:
        reportBytesBetweenFrames(frame);
        break;
    case Ending::notAudioAfterLastFrame:
        reportNotAudioAfter(frame, bytes);
        break;
    case Ending::otherKindOfFrames:
        reportOtherKindOfFramesAt(frame);
        break;
    }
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
    const std::int64_t target = l.originPts + av_rescale_q(frame, AVRational{1, l.outputRate}, l.timeBase);
    std::int64_t preroll = av_rescale_q(seekPrerollHundredNs, hundredNanoseconds, l.timeBase);
    for (int attempt = 0; attempt < seekAttempts; ++attempt, preroll *= 4)
    {
        const std::int64_t seekTo = target > INT64_MIN / 2 + preroll ? target - preroll : INT64_MIN / 2;
        if (avformat_seek_file(l.demuxer, l.streamIndex, INT64_MIN, seekTo, seekTo, 0) < 0)
            return false;
        l.restartDecoding();
        pending.clear();
        l.nextFrameKnown = false;
        l.discardBefore = frame;
        l.landedAt = -1;
        position = frame;
        // Decoding on to the frame shows where the seek landed; past the frame it cannot be exact.
        decodeMore();
        if (l.landedAt >= 0 && l.landedAt <= frame)
            return true;
    }
    return false;
}

bool MfDecoder::setPosition(std::int64_t frame)
{
    if ((!library && !raw) || frame < 0 || frame > length)
        return false;
    if (frame == position)
        return true;
    if (raw)
    {
        // Within a second ahead, decoding on costs less than a restart with its preroll.
        if (frame > position && frame - position <= raw->getRate())
        {
            pending.skip(static_cast<int>(std::min<std::int64_t>(pending.size(), frame - position)));
            raw->dropBefore(frame);
        }
        else
        {
            pending.clear();
            raw->seek(frame);
        }
        position = frame;
        return true;
    }
    if (frame == length)
    {
        // Reads give nothing from here; the next seek back finds its own place.
        pending.clear();
        library->discardBefore = length;
        position = frame;
        return true;
    }
    // Within a second ahead, decoding on costs less than a seek with its preroll.
    if (frame > position && frame - position <= library->outputRate)
    {
        skipForwardTo(frame);
        return true;
    }
    if (seekByTimestamp(frame))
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
    raw.reset();
    library.reset();
    input.reset();
    pending.clear();
}
} // namespace kelm::files
