#include "formats/MfDecoder.h"

#include "core/FileStream.h"
#include "core/Paths.h"
#include "formats/AudioFileProperty.h"
#include "formats/AudioFrameHeaders.h"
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
/** One seek-index entry per this many frames of a raw MPEG audio or ADTS stream (about 0.2 s). */
constexpr std::int64_t framesPerIndexEntry = 8;
/** Bytes of the file read at a time while the frame headers are walked. */
constexpr std::size_t scanChunkBytes = 1 << 20;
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

/** The decoder's own delay that an MP3 Info tag's padding figures include (as FFmpeg counts it). */
constexpr int mp3DecoderDelay = 529;
/** The largest MPEG audio frame, so the Info frame lies within this many bytes before the first packet. */
constexpr std::int64_t largestMpegFrame = 2881;

/** The end padding that an encoder's Info tag ("Xing" or "Info" with a frame count, then a "LAME", "Lavf" or
    "Lavc" extension) states, searched in the bytes before the first audio frame; -1 when there is none. */
int findStatedEndPadding(const std::vector<std::uint8_t>& bytes)
{
    const auto be32 = [&bytes](std::size_t at)
    {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
               (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    };
    const auto is = [&bytes](std::size_t at, std::string_view text)
    {
        return at + text.size() <= bytes.size() &&
               std::equal(text.begin(), text.end(), bytes.begin() + at,
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    for (std::size_t marker = bytes.size(); marker-- > 0;)
    {
        if (!is(marker, "Xing") && !is(marker, "Info"))
            continue;
        std::size_t at = marker + 4;
        if (at + 4 > bytes.size())
            continue;
        const std::uint32_t flags = be32(at);
        if ((flags & 1) == 0)
            return -1;
        at += 4 + 4 + ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);
        if (at + 24 > bytes.size() || !(is(at, "LAME") || is(at, "Lavf") || is(at, "Lavc")))
            return -1;
        return static_cast<int>(((std::uint32_t{bytes[at + 22]} << 8) | bytes[at + 23]) & 0xFFF);
    }
    return -1;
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

    /** The walk over the frame headers of a raw MPEG audio or ADTS stream that feeds the demuxer's index. */
    frames::Syntax syntax = frames::Syntax::none;
    std::uint32_t streamBits = 0;
    std::int64_t scanPosition = -1;
    std::int64_t scanUnits = 0;
    std::int64_t firstPacketDts = 0;
    std::int64_t unitDuration = 0;
    bool scanEnded = false;
    bool scanReachedEnd = false;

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
    /** Raw MPEG audio or ADTS: timestamps are counted from the packets the parser finds, not stored. */
    bool rawStream = false;
    /** The size of the last packet the decoder took, and the duration of frames lost inside refused packets,
        which the counted timestamps after them lack (time-base units). */
    int packetBytes = 0;
    std::int64_t lostDuration = 0;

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

    /** The timestamp scanned so far: the start of the next unscanned frame. */
    std::int64_t scannedUpTo() const { return firstPacketDts + scanUnits * unitDuration; }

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
        // After a seek the demuxer's timestamps place the packets again.
        lostDuration = 0;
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
    clearReadError();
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
    setNumberFormat(*this, library->numberFormat, true);
    // The first frame fixes frame 0's timestamp (and the first packet that the index walk starts from); it
    // stays queued for the first read.
    length = std::numeric_limits<std::int64_t>::max();
    decodeMore();
    Library& l = *library;
    length = l.lengthFrames;
    // A duration estimated from the bit rate is replaced by the frames counted from the headers when the walk
    // gets through the whole stream.
    if (l.syntax == frames::Syntax::mpegAudio && l.scanPosition > 0 &&
        l.demuxer->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        length -= endPaddingBeyondTheDecoderDelay();
    else if (l.demuxer->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE && l.syntax != frames::Syntax::none)
    {
        extendIndex(std::numeric_limits<std::int64_t>::max());
        if (l.scanReachedEnd)
            length = std::max<std::int64_t>(0, av_rescale_q_rnd(l.scannedUpTo() - l.originPts, l.timeBase,
                                                                AVRational{1, l.outputRate},
                                                                static_cast<AVRounding>(AV_ROUND_DOWN)));
    }
    else if (l.gridFrames > 1 && length > 0 && tellWithin(*input) >= 0 && sizeOf(*input) >= 0)
        return trimLengthToTheDecodedEnd();
    return true;
}

bool MfDecoder::trimLengthToTheDecodedEnd()
{
    // ASF states its duration in whole milliseconds and counts frames the decoder never gives (the one it
    // drops, the encoder's padding): the last second, decoded, shows where the frames end.
    const std::int64_t stated = length;
    const std::int64_t from = std::max<std::int64_t>(0, stated - library->outputRate);
    if (seekByTimestamp(from))
    {
        while (decodeMore())
            pending.clear();
        if (library->nextFrameKnown)
            length = std::clamp<std::int64_t>(library->nextFrame, 0, stated);
    }
    // Back to the start, as opened.
    pending.clear();
    position = 0;
    library.reset();
    if (!seekWithin(*input, 0) || !(library = openLibrary(input)))
    {
        input.reset();
        return false;
    }
    const std::int64_t measured = length;
    length = std::numeric_limits<std::int64_t>::max();
    decodeMore();
    length = measured;
    return true;
}

std::int64_t MfDecoder::endPaddingBeyondTheDecoderDelay()
{
    // The stated duration counts the encoder's end padding, which the decoder drops (beyond its own delay);
    // without this the length would promise frames that never come.
    const Library& l = *library;
    const std::int64_t saved = tellWithin(*input);
    const std::int64_t from = std::max<std::int64_t>(0, l.scanPosition - largestMpegFrame);
    std::vector<std::uint8_t> before(static_cast<std::size_t>(l.scanPosition - from));
    const bool read =
        saved >= 0 && seekWithin(*input, from) && readWithin(*input, before.data(), before.size()) == before.size();
    if (saved >= 0)
        seekWithin(*input, saved);
    const int padding = read ? findStatedEndPadding(before) : -1;
    return std::clamp<std::int64_t>(padding - mp3DecoderDelay, 0, length);
}

void MfDecoder::extendIndex(std::int64_t untilPts)
{
    Library& l = *library;
    if (l.syntax == frames::Syntax::none || l.scanEnded || l.scanPosition < 0 || l.unitDuration <= 0)
        return;
    const std::int64_t size = sizeOf(*input);
    const std::int64_t saved = tellWithin(*input);
    if (size < 0 || saved < 0)
    {
        l.scanEnded = true;
        return;
    }
    AVStream* stream = l.demuxer->streams[l.streamIndex];
    std::vector<std::uint8_t> chunk;
    std::int64_t chunkStart = 0;
    std::int64_t framesSeen = 0;
    while (l.scannedUpTo() <= untilPts)
    {
        const std::int64_t at = l.scanPosition;
        if (at + static_cast<std::int64_t>(frames::headerBytes) > size)
        {
            l.scanEnded = true;
            l.scanReachedEnd = at >= size;
            break;
        }
        if (at < chunkStart ||
            at + static_cast<std::int64_t>(frames::headerBytes) > chunkStart + static_cast<std::int64_t>(chunk.size()))
        {
            chunk.resize(static_cast<std::size_t>(std::min<std::int64_t>(scanChunkBytes, size - at)));
            if (!seekWithin(*input, at) || readWithin(*input, chunk.data(), chunk.size()) != chunk.size())
            {
                l.scanEnded = true;
                break;
            }
            chunkStart = at;
        }
        const std::uint8_t* bytes = chunk.data() + (at - chunkStart);
        const auto header = frames::parseHeader(l.syntax, bytes);
        if (!header || header->streamBits != l.streamBits || at + header->bytes > size)
        {
            // What follows the last frame: a tag, or nothing that could hold another frame.
            const std::int64_t left = size - at;
            const auto startsWith = [&](std::string_view text)
            {
                return left >= static_cast<std::int64_t>(text.size()) &&
                       std::equal(text.begin(), text.end(), bytes,
                                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
            };
            l.scanEnded = true;
            l.scanReachedEnd = header.has_value() ? false : startsWith("TAG") || startsWith("APETAGEX");
            break;
        }
        if (framesSeen++ % framesPerIndexEntry == 0)
            av_add_index_entry(stream, at, l.scannedUpTo(), header->bytes, 0, AVINDEX_KEYFRAME);
        l.scanPosition = at + header->bytes;
        l.scanUnits += header->units;
    }
    seekWithin(*input, saved);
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
    // Raw MPEG audio and ADTS streams are indexed by walking their frame headers (the demuxer would read every
    // packet up to a seek target); MPEG-4 has an exact index of its own; ASF stamps whole milliseconds, which
    // the decoder's frame grid makes exact.
    const std::string_view demuxerName = l.demuxer->iformat->name;
    if (demuxerName == "mp3")
        l.syntax = frames::Syntax::mpegAudio;
    else if (demuxerName == "aac")
        l.syntax = frames::Syntax::adts;
    l.rawStream = l.syntax != frames::Syntax::none;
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

    const std::int64_t pts = decoded.best_effort_timestamp == AV_NOPTS_VALUE
                                 ? AV_NOPTS_VALUE
                                 : decoded.best_effort_timestamp + l.lostDuration;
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
    else if (pts != AV_NOPTS_VALUE && l.gridFrames <= 1 && l.frameIndexOf(pts) > l.nextFrame)
    {
        // Packets the decoder refused (damage) leave a gap in the timestamps: silence stands in for them, so
        // what follows keeps its own time. (ASF's whole milliseconds are too coarse to tell.)
        const std::int64_t at = l.frameIndexOf(pts);
        if (l.nextFrame < length)
            reportDamageAt(l.nextFrame);
        if (at - l.nextFrame > largestGapFrames)
        {
            l.brokenOff = true;
            return;
        }
        queueSilence(at - l.nextFrame);
    }
    l.largestFrame = std::max(l.largestFrame, got);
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

void MfDecoder::countLostFrames(const AVPacket& refused)
{
    // The parser of a raw stream that lost a frame's header hands that frame's bytes on with the frame before,
    // as one packet of one frame's duration; the timestamps after it then miss the frame. Its bytes tell how
    // many frames the refused packet held.
    Library& l = *library;
    if (!l.rawStream || l.packetBytes <= 0 || refused.duration <= 0)
        return;
    const std::int64_t held = (refused.size + l.packetBytes / 2) / l.packetBytes;
    if (held > 1 && held < largestGapFrames)
        l.lostDuration += (held - 1) * refused.duration;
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

void MfDecoder::startIndexAt(const AVPacket& first)
{
    Library& l = *library;
    l.scanPosition = first.pos;
    const auto header = first.data != nullptr && first.size >= static_cast<int>(frames::headerBytes)
                            ? frames::parseHeader(l.syntax, first.data)
                            : std::nullopt;
    // Real frames last well under a second in any time base FFmpeg gives these streams; the bounds keep the
    // running timestamps of a damaged file from overflowing.
    constexpr std::int64_t longestUnit = std::int64_t{1} << 22;
    constexpr std::int64_t farthestStart = std::int64_t{1} << 58;
    if (!header || first.pos < 0 || first.dts == AV_NOPTS_VALUE || first.duration <= 0 ||
        first.duration % header->units != 0 || first.duration / header->units > longestUnit ||
        first.dts > farthestStart || first.dts < -farthestStart)
    {
        l.syntax = frames::Syntax::none;
        return;
    }
    l.streamBits = header->streamBits;
    l.firstPacketDts = first.dts;
    l.unitDuration = first.duration / header->units;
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
            if (l.scanPosition < 0)
                startIndexAt(*l.packet);
            l.holdingPacket = true;
        }
        const int sent = avcodec_send_packet(l.codec, l.packet);
        if (sent == AVERROR(EAGAIN))
            continue;
        if (sent < 0)
            countLostFrames(*l.packet);
        else
            l.packetBytes = l.packet->size;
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
    const int wanted = static_cast<int>(std::clamp<std::int64_t>(length - position, 0, frames));
    while (pending.size() < wanted && decodeMore())
    {
    }
    const int delivered = static_cast<int>(std::min<std::int64_t>(pending.size(), wanted));
    if (delivered < wanted)
    {
        // An MP3's or AAC's last packet may end short of a length the container only estimated; within one
        // packet that is the end of the audio, not a loss, and the length becomes what was decoded.
        const std::int64_t end = position + delivered;
        if (!library->brokenOff && length - end < library->largestFrame && getReadError().empty())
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
    // The index reaches a little past the target, so the demuxer seeks straight to a packet before it.
    extendIndex(target < std::numeric_limits<std::int64_t>::max() - preroll ? target + preroll
                                                                            : std::numeric_limits<std::int64_t>::max());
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
    if (!library || frame < 0 || frame > length)
        return false;
    if (frame == position)
        return true;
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
    library.reset();
    input.reset();
    pending.clear();
}
} // namespace kelm::files
