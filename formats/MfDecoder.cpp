#include "formats/MfDecoder.h"

#include "core/FileStream.h"
#include "core/Paths.h"
#include "formats/AudioFileProperty.h"
#include "formats/AudioFrameHeaders.h"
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
/** One seek-index entry per this many frames of raw MPEG audio whose Info tag states its length (about 0.2 s). */
constexpr std::int64_t framesPerIndexEntry = 8;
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

/** A raw MPEG audio packet that the demuxer's parser made of tags between frames and the frame after them: the
    frame alone, as the walk passes over the tags (the decoder refuses a packet that starts with no header, and the
    frame would be lost). Other packets stay as they are. */
void passOverTagsBefore(AVPacket& packet)
{
    const auto size = static_cast<std::int64_t>(std::max(0, packet.size));
    const auto fits = [size](std::int64_t at) { return size - at >= static_cast<std::int64_t>(frames::headerBytes); };
    if (packet.data == nullptr || !fits(0) || frames::parseHeader(frames::Syntax::mpegAudio, packet.data))
        return;
    const std::uint8_t* data = packet.data;
    frames::FileBytes bytes(size,
                            [data, size](std::int64_t at, std::uint8_t* into, std::size_t count)
                            {
                                if (at < 0 || at > size || static_cast<std::int64_t>(count) > size - at)
                                    return false;
                                std::copy(data + at, data + at + static_cast<std::ptrdiff_t>(count), into);
                                return true;
                            });
    std::int64_t at = 0;
    while (fits(at) && !frames::parseHeader(frames::Syntax::mpegAudio, packet.data + at))
    {
        const std::int64_t tag = frames::tagClaimedAt(bytes, at, size);
        if (tag <= 0)
            return;
        at += tag;
    }
    if (!fits(at))
        return;
    packet.data += at;
    packet.size -= static_cast<int>(at);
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

    /** The walk over the frame headers of a raw MPEG audio or ADTS stream, from its first packet: it finds the
        length of a stream that states none, feeds the decoder there, and feeds the demuxer's index elsewhere. */
    frames::Syntax syntax = frames::Syntax::none;
    std::unique_ptr<frames::FrameWalk> walk;
    bool walkStarted = false;
    std::int64_t firstPacketPosition = -1;
    std::int64_t firstPacketDts = 0;
    std::int64_t unitDuration = 0;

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

    /** ASF cut inside its data: the end of its last whole packet (-1 when the file holds every packet its header
        counts), and the packets' size. */
    std::int64_t wholeDataEnd = -1;
    std::int64_t asfPacketBytes = 0;
    /** WMA 1 and 2 in ASF: every payload is one block of the stated size, which the decoder takes whole. */
    int blockBytes = 0;
    /** The file is cut: the reads report where its audio ends instead of taking that for the length. */
    bool cutShort = false;
    /** What reading to the length reports: where the header walk of a raw stream (which states no length of its
        own) found the frames end otherwise than at the end of the audio, the length is the frames before it. */
    frames::FrameWalk::Ending atLength = frames::FrameWalk::Ending::end;
    /** The length is the demuxer's estimate from the bit rate, for a raw stream the header walk cannot read. */
    bool lengthEstimated = false;
    /** Consecutive packets the demuxer could not read, and where its reading stood at the last of them. */
    int demuxerErrors = 0;
    std::int64_t demuxerErrorAt = -1;

    /** Where the walk found the length, the decoder is fed the walked frames rather than the demuxer's packets:
        the demuxer's resync after a damaged header can latch onto sync words inside the audio data and run frames
        together, and a tag between frames would reach the decoder with the frame after it, which is then lost.
        Damaged stretches are left out, so their units arrive as a gap in the timestamps. */
    bool framesFromWalk = false;
    frames::FrameWalk::Cursor replay;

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
    std::int64_t scannedUpTo() const { return firstPacketDts + ticksToTimeBase(walk ? walk->units() : 0); }

    /** A length in the walk's ticks in the stream's time base (exact in the raw demuxers' time bases). */
    std::int64_t ticksToTimeBase(std::int64_t ticks) const
    {
        return av_rescale_q(ticks, AVRational{1, static_cast<int>(frames::tickRate)}, timeBase);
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
        // After a seek the demuxer's timestamps place the packets again.
        lostDuration = 0;
    }

    /** Replaces the decoder with a fresh one opened as at the start; the old one stays where that fails. */
    void renewDecoder()
    {
        const AVCodecParameters* parameters = demuxer->streams[streamIndex]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext* fresh = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
        if (fresh == nullptr)
            return;
        fresh->pkt_timebase = codec->pkt_timebase;
        if (avcodec_parameters_to_context(fresh, parameters) < 0 || avcodec_open2(fresh, decoder, nullptr) < 0)
        {
            avcodec_free_context(&fresh);
            return;
        }
        avcodec_free_context(&codec);
        codec = fresh;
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
        raw = std::make_unique<RawFrameDecoder>([this](frames::FrameWalk::Ending ending, std::int64_t frame)
                                                { reportWhereTheWalkEnded(ending, frame); });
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
    // ASF states when its last WMA block ends, in whole milliseconds rounded down, and the decoder gives one
    // block fewer than the file holds (the first only primes its overlap): the whole blocks within the stated
    // time are what the whole file gives.
    if (l.blockBytes > 0 && l.gridFrames > 1)
        length = length / l.gridFrames * l.gridFrames;
    const bool estimated = l.demuxer->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (l.walk && (l.syntax == frames::Syntax::adts || estimated))
    {
        // ADTS states no length, nor does MPEG audio without an Info tag (the demuxer estimates one from the first
        // frames' bit rate): the frames the header walk finds are the length, wherever it ends. At a cut or damage
        // that is the frames before it, and reading to there reports it.
        extendIndex(std::numeric_limits<std::int64_t>::max());
        if (l.walk->frames() == 0)
        {
            close();
            return false;
        }
        length = std::max<std::int64_t>(0, av_rescale_q_rnd(l.scannedUpTo() - l.originPts, l.timeBase,
                                                            AVRational{1, l.outputRate},
                                                            static_cast<AVRounding>(AV_ROUND_DOWN)));
        l.atLength = l.walk->ending();
        l.cutShort = l.atLength != frames::FrameWalk::Ending::end;
        l.framesFromWalk = true;
        restartAtTheFirstWalkedFrame();
    }
    else if (l.syntax == frames::Syntax::mpegAudio && l.firstPacketPosition > 0 && !estimated)
        length -= endPaddingBeyondTheDecoderDelay();
    else if (l.rawStream && estimated)
        l.lengthEstimated = true;
    return true;
}

void MfDecoder::restartAtTheFirstWalkedFrame()
{
    Library& l = *library;
    l.restartDecoding();
    // A flush keeps some of the decoder's state (AAC's window shape and noise generator): a fresh decoder gives
    // the first frame as a straight decode does.
    l.renewDecoder();
    pending.clear();
    l.replay = {};
    // The walked frames carry no skip: frame 0 is where the demuxer's first decoded frame began (after the encoder
    // delay its Info tag states), and the samples before it are dropped as the demuxer's skip drops them.
    l.nextFrame = std::min<std::int64_t>(0, l.frameIndexOf(l.firstPacketDts));
    l.nextFrameKnown = true;
    l.discardBefore = 0;
    position = 0;
    // The first frame queued again, as at open.
    decodeMore();
}

bool MfDecoder::readWalkedFrame()
{
    Library& l = *library;
    const auto frame = l.walk->replay(l.replay);
    const std::uint8_t* bytes = frame ? l.walk->bytesOf(*frame) : nullptr;
    if (bytes == nullptr || av_new_packet(l.packet, frame->header.bytes) < 0)
        return false;
    std::copy(bytes, bytes + frame->header.bytes, l.packet->data);
    l.packet->stream_index = l.streamIndex;
    l.packet->pos = frame->position;
    l.packet->pts = l.packet->dts = l.firstPacketDts + l.ticksToTimeBase(frame->unit);
    l.packet->duration = l.ticksToTimeBase(frame->unit + frame->header.ticks) - l.ticksToTimeBase(frame->unit);
    l.packet->flags |= AV_PKT_FLAG_KEY;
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
        {
            if (l.syntax == frames::Syntax::mpegAudio)
                passOverTagsBefore(*l.packet);
            return true;
        }
        av_packet_unref(l.packet);
    }
}

std::int64_t MfDecoder::endPaddingBeyondTheDecoderDelay()
{
    // The stated duration counts the encoder's end padding, which the decoder drops (beyond its own delay);
    // without this the length would promise frames that never come.
    const Library& l = *library;
    const std::int64_t saved = tellWithin(*input);
    const std::int64_t from = std::max<std::int64_t>(0, l.firstPacketPosition - largestMpegFrame);
    std::vector<std::uint8_t> before(static_cast<std::size_t>(l.firstPacketPosition - from));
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
    if (!l.walk || l.unitDuration <= 0)
        return;
    // ADTS, and MPEG audio whose length the walk finds, are fed from the walk and seek by its places.
    const bool indexDemuxer =
        l.syntax == frames::Syntax::mpegAudio && l.demuxer->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    AVStream* stream = l.demuxer->streams[l.streamIndex];
    while (l.scannedUpTo() <= untilPts)
    {
        const auto frame = l.walk->next();
        if (!frame)
            break;
        if (indexDemuxer && (l.walk->frames() - 1) % framesPerIndexEntry == 0)
            av_add_index_entry(stream, frame->position, l.firstPacketDts + l.ticksToTimeBase(frame->unit),
                               frame->header.bytes, 0, AVINDEX_KEYFRAME);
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
    const std::int64_t start =
        audio->start_time != AV_NOPTS_VALUE ? toHundredNs(audio->start_time, audio->time_base, AV_ROUND_DOWN) : 0;
    if (start > 0)
        duration -= start;
    l.lengthFrames = std::max<std::int64_t>(
        0, av_rescale_rnd(duration, l.outputRate, 10000000, static_cast<AVRounding>(AV_ROUND_DOWN)));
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
    // Raw MPEG audio and ADTS streams are indexed by walking their frame headers (the demuxer would read every
    // packet up to a seek target); MPEG-4 has an exact index of its own; ASF stamps whole milliseconds, which
    // the decoder's frame grid makes exact.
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
    else if (pts != AV_NOPTS_VALUE && l.frameIndexOf(pts) > l.nextFrame + heldBack + slack)
    {
        // Packets the decoder refused or the demuxer lost (damage) leave a gap in the timestamps: silence
        // stands in for them, so what follows keeps its own time. (ASF's whole milliseconds, rounded to the
        // decoder's frame grid, tell a lost frame as exactly.)
        const std::int64_t at = l.frameIndexOf(pts) - heldBack;
        // A frame lost within the encoder delay that a restart at the first walked frame drops is told at frame 0.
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

void MfDecoder::countLostFrames(const AVPacket& refused)
{
    // The parser of a raw stream that lost a frame's header hands that frame's bytes on with the frame before,
    // as one packet of one frame's duration; the timestamps after it then miss the frame. Its bytes tell how
    // many frames the refused packet held.
    Library& l = *library;
    if (!l.rawStream || l.framesFromWalk || l.packetBytes <= 0 || refused.duration <= 0)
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
    l.walkStarted = true;
    l.firstPacketPosition = first.pos;
    const auto header = first.data != nullptr && first.size >= static_cast<int>(frames::headerBytes)
                            ? frames::parseHeader(l.syntax, first.data)
                            : std::nullopt;
    // Real frames last well under a second in any time base FFmpeg gives these streams; the bounds keep the
    // running timestamps of a damaged file from overflowing.
    constexpr std::int64_t longestUnit = std::int64_t{1} << 22;
    constexpr std::int64_t farthestStart = std::int64_t{1} << 58;
    const std::int64_t size = sizeOf(*input);
    if (!header || first.pos < 0 || size < 0 || first.dts == AV_NOPTS_VALUE || first.duration <= 0 ||
        first.duration % header->units != 0 || first.duration / header->units > longestUnit ||
        first.dts > farthestStart || first.dts < -farthestStart)
    {
        l.syntax = frames::Syntax::none;
        return;
    }
    l.firstPacketDts = first.dts;
    l.unitDuration = first.duration / header->units;
    // The walk reads where the demuxer does not look, and leaves the stream where the demuxer left it.
    BinaryInputStream* stream = input.get();
    const auto read = [stream](std::int64_t at, std::uint8_t* into, std::size_t count)
    {
        const std::int64_t saved = tellWithin(*stream);
        const bool done = saved >= 0 && seekWithin(*stream, at) && readWithin(*stream, into, count) == count;
        if (saved >= 0)
            seekWithin(*stream, saved);
        return done;
    };
    l.walk = std::make_unique<frames::FrameWalk>(size, read, l.syntax, first.pos, *header);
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
            if (!(l.framesFromWalk ? readWalkedFrame() : readDemuxedPacket()))
            {
                l.inputEnded = true;
                continue;
            }
            if (!l.walkStarted)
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
        if (library->atLength != frames::FrameWalk::Ending::end)
            reportWhereTheWalkEnded(end);
        else if (!library->brokenOff && !library->cutShort && getReadError().empty() &&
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
    // A raw stream cut inside its last frame, or damaged: its whole frames before that are the length, and reading
    // to their end tells of the cut or the damage (the file states no length of its own to name).
    if (delivered > 0 && position >= length && getReadError().empty())
    {
        if (library->atLength != frames::FrameWalk::Ending::end)
            reportWhereTheWalkEnded(position);
        else if (library->lengthEstimated && streamGoesOnPastTheLength())
            reportGoesOnPast(position);
    }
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

void MfDecoder::reportWhereTheWalkEnded(std::int64_t frame)
{
    reportWhereTheWalkEnded(library->atLength, frame);
}

void MfDecoder::reportWhereTheWalkEnded(frames::FrameWalk::Ending ending, std::int64_t frame)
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
    case Ending::bytesAfterLastFrame:
        reportBytesAfterLastFrame(frame);
        break;
    case Ending::paddingAfterLastFrame:
        reportPaddingAfterLastFrame(frame);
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
    // The index reaches a little past the target, so the demuxer seeks straight to a packet before it.
    extendIndex(target < std::numeric_limits<std::int64_t>::max() - preroll ? target + preroll
                                                                            : std::numeric_limits<std::int64_t>::max());
    for (int attempt = 0; attempt < seekAttempts; ++attempt, preroll *= 4)
    {
        const std::int64_t seekTo = target > INT64_MIN / 2 + preroll ? target - preroll : INT64_MIN / 2;
        if (l.framesFromWalk)
        {
            // The last walk place that starts at or before the place; decoding runs on from there.
            l.replay = l.walk->cursorAt(av_rescale_q_rnd(seekTo - l.firstPacketDts, l.timeBase,
                                                         AVRational{1, static_cast<int>(frames::tickRate)},
                                                         static_cast<AVRounding>(AV_ROUND_DOWN)));
        }
        else if (avformat_seek_file(l.demuxer, l.streamIndex, INT64_MIN, seekTo, seekTo, 0) < 0)
            return false;
        l.restartDecoding();
        // The first walked frame has no audio before it to settle a flushed decoder: a fresh one decodes it as the
        // import did.
        if (l.framesFromWalk && l.replay.frame == 0)
            l.renewDecoder();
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

bool MfDecoder::streamGoesOnPastTheLength()
{
    Library& l = *library;
    // Frames decoded past the length are dropped; beyond them, the decoder is asked for one more.
    if (l.nextFrame > length)
        return true;
    const std::int64_t estimate = length;
    length = std::numeric_limits<std::int64_t>::max();
    const bool more = decodeMore();
    length = estimate;
    pending.clear();
    return more;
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
    if (library->framesFromWalk)
    {
        restartAtTheFirstWalkedFrame();
        skipForwardTo(frame);
        return true;
    }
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
