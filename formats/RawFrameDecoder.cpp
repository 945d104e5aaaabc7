#include "formats/RawFrameDecoder.h"

#include "formats/CodecStreams.h"
#include "formats/FfmpegStreams.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>

namespace kelm::files
{
namespace
{
using frames::FrameWalk;
using frames::Syntax;

/** The decoder's own delay that an MP3 Info frame's padding figures include (as FFmpeg counts it). */
constexpr std::int64_t mpegDecoderDelay = 529;
/** Bytes of an ID3v2 header, and the most tags read past at the start. */
constexpr std::int64_t id3v2HeaderBytes = 10;
constexpr int mostLeadingTags = 16;
/** How far before a seek target decoding starts, so that MP3's bit reservoir and AAC's overlap are whole there. */
constexpr std::int64_t prerollTicks = frames::tickRate / 4;
/** Input samples a restarted resampler is given before the target, well past its filter's reach. */
constexpr std::int64_t resamplerSettling = 4096;
/** Frames of rounding a part's conversion may fall short of its end by; the last one given is held there. */
constexpr std::int64_t roundingFrames = 2;

std::uint32_t bigEndian32(const std::uint8_t* b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

/** The size of the ID3v2 tag at the bytes (header, body and footer), or 0 when none is there. */
std::int64_t id3v2Extent(const std::uint8_t* b)
{
    if (std::memcmp(b, "ID3", 3) != 0 || b[3] < 2 || b[3] > 4 || b[4] == 0xFF || ((b[6] | b[7] | b[8] | b[9]) & 0x80))
        return 0;
    const std::int64_t size =
        (std::int64_t{b[6]} << 21) | (std::int64_t{b[7]} << 14) | (std::int64_t{b[8]} << 7) | std::int64_t{b[9]};
    const bool footer = b[3] == 4 && (b[5] & 0x10) != 0;
    return id3v2HeaderBytes * (footer ? 2 : 1) + size;
}

bool readAt(BinaryInputStream& stream, std::int64_t at, std::uint8_t* into, std::size_t count)
{
    return seekWithin(stream, at) && readWithin(stream, into, count) == count;
}

/** Whether the file's first 16 bytes open an MPEG-4 or QuickTime box, an ASF header object or an MPEG program
    stream's pack. */
bool isContainer(const std::uint8_t* head)
{
    static constexpr std::uint8_t asfHeader[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    static constexpr std::uint8_t pack[] = {0x00, 0x00, 0x01, 0xBA};
    for (const char* box : {"ftyp", "moov", "mdat", "free", "skip", "wide"})
        if (std::memcmp(head + 4, box, 4) == 0)
            return true;
    return std::memcmp(head, asfHeader, sizeof asfHeader) == 0 || std::memcmp(head, pack, sizeof pack) == 0;
}

/** Where the frame's Xing or Info marker is (after its side information). */
std::size_t infoMarkerAt(const std::uint8_t* frame)
{
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    return 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

constexpr std::size_t vbriMarkerAt = 36;
constexpr std::size_t infoProbeBytes = 40;

bool holds(const std::uint8_t* bytes, std::size_t size, std::size_t at, const char* text)
{
    const std::size_t length = std::strlen(text);
    return at + length <= size && std::memcmp(bytes + at, text, length) == 0;
}

/** Whether the MPEG audio frame's first bytes (count of them) are an Info, Xing or VBRI header. */
bool isInfoFrame(const std::uint8_t* bytes, std::size_t count)
{
    const std::size_t marker = infoMarkerAt(bytes);
    return holds(bytes, count, marker, "Xing") || holds(bytes, count, marker, "Info") ||
           holds(bytes, count, vbriMarkerAt, "VBRI");
}

/** What an encoder's Info frame states about the part it heads (FFmpeg reads the same fields). */
struct InfoTag
{
    std::int64_t startPadding = -1;
    std::int64_t endPadding = 0;
    std::int64_t frames = 0;
    std::int64_t bytes = 0;
};

InfoTag readInfoTag(const std::uint8_t* frame, std::size_t size)
{
    InfoTag tag;
    std::size_t at = infoMarkerAt(frame);
    if (!(holds(frame, size, at, "Xing") || holds(frame, size, at, "Info")) || at + 8 > size)
        return tag;
    const std::uint32_t flags = bigEndian32(frame + at + 4);
    at += 8;
    if ((flags & 1) != 0 && at + 4 <= size)
        tag.frames = bigEndian32(frame + at);
    at += (flags & 1) != 0 ? 4 : 0;
    if ((flags & 2) != 0 && at + 4 <= size)
        tag.bytes = bigEndian32(frame + at);
    at += ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);
    if (at + 24 > size ||
        !(holds(frame, size, at, "LAME") || holds(frame, size, at, "Lavf") || holds(frame, size, at, "Lavc")))
    {
        tag.frames = 0;
        return tag;
    }
    const std::uint32_t delays =
        (std::uint32_t{frame[at + 21]} << 16) | (std::uint32_t{frame[at + 22]} << 8) | std::uint32_t{frame[at + 23]};
    tag.startPadding = delays >> 12;
    tag.endPadding = delays & 0xFFF;
    return tag;
}

/** The layout itself, or the default order for its count when it names no speakers (the resampler needs speakers
    to convert between layouts). */
void usableLayoutInto(AVChannelLayout& target, const AVChannelLayout& source)
{
    av_channel_layout_uninit(&target);
    if (source.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&target, &source) < 0)
        av_channel_layout_default(&target, source.nb_channels);
}

AVCodecID codecOf(Syntax syntax, int kind)
{
    if (syntax == Syntax::adts)
        return AV_CODEC_ID_AAC;
    // The header's layer field: 1 is layer III, 2 layer II, 3 layer I.
    return kind == 1 ? AV_CODEC_ID_MP3 : kind == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP1;
}

std::int64_t rounded(std::int64_t ticks, int rate)
{
    return av_rescale_rnd(ticks, rate, frames::tickRate, AV_ROUND_NEAR_INF);
}
} // namespace

struct RawFrameDecoder::State
{
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVChannelLayout outputLayout{};
    /** The layout the resampler was built for. */
    AVChannelLayout inputLayout{};
    std::vector<std::int16_t> converted;
    std::vector<std::uint8_t> zeros;
    /** The value of each channel's last frame given, held where a part's conversion falls a frame short. */
    std::vector<float> last;
    audio::Signal32 block;

    FrameWalk::Cursor cursor;
    bool cutFed = false;
    bool finished = false;
    /** The part being decoded (none before the first and between parts). */
    std::size_t part = std::numeric_limits<std::size_t>::max();
    /** The walk's ticks accounted for so far (a later frame means frames lost between), and before which decoded
        samples are not converted (the way to a seek target). */
    std::int64_t nextUnit = 0;
    std::int64_t feedFrom = 0;
    /** The output frame of the part's next converted frame, and where the part ends. */
    std::int64_t outputIndex = 0;
    std::int64_t outputEnd = 0;
    std::int64_t discardBefore = 0;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        av_channel_layout_uninit(&outputLayout);
        av_channel_layout_uninit(&inputLayout);
    }

    /** A fresh decoder of the stream's codec; false when none opens. */
    bool renewDecoder(AVCodecID id)
    {
        avcodec_free_context(&codec);
        const AVCodec* decoder = avcodec_find_decoder(id);
        codec = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
        if (codec == nullptr)
            return false;
        codec->pkt_timebase = AVRational{1, static_cast<int>(frames::tickRate)};
        if (avcodec_open2(codec, decoder, nullptr) < 0)
        {
            avcodec_free_context(&codec);
            return false;
        }
        return true;
    }
};

bool RawFrameDecoder::startsWithTag(BinaryInputStream& stream)
{
    const std::int64_t saved = tellWithin(stream);
    std::array<std::uint8_t, id3v2HeaderBytes> header{};
    const bool tag = readAt(stream, 0, header.data(), header.size()) && id3v2Extent(header.data()) > 0;
    if (saved >= 0)
        seekWithin(stream, saved);
    return tag;
}

std::optional<RawFrameDecoder::Start> RawFrameDecoder::find(BinaryInputStream& stream)
{
    const std::int64_t saved = tellWithin(stream);
    const std::int64_t size = sizeOf(stream);
    if (saved < 0 || size < 0)
        return std::nullopt;
    std::int64_t at = 0;
    std::array<std::uint8_t, id3v2HeaderBytes> header{};
    for (int tags = 0;
         tags < mostLeadingTags && at + id3v2HeaderBytes <= size && readAt(stream, at, header.data(), header.size());
         ++tags)
    {
        const std::int64_t extent = id3v2Extent(header.data());
        if (extent <= 0 || extent > size - at)
            break;
        at += extent;
    }
    // The boxes, objects and packs of the containers FFmpeg opens for us hold frames whole (MPEG audio in MPEG-4,
    // ASF or a program stream): they are no raw stream that starts in junk.
    std::array<std::uint8_t, 16> head{};
    const bool container = at == 0 && size >= static_cast<std::int64_t>(head.size()) &&
                           readAt(stream, 0, head.data(), head.size()) && isContainer(head.data());
    std::optional<frames::FirstFrame> first;
    if (!container)
    {
        const auto read = [&stream](std::int64_t place, std::uint8_t* into, std::size_t count)
        { return readAt(stream, place, into, count); };
        frames::FileBytes file(size, read, frames::firstFrameWithin + frames::FileBytes::smallestChunk);
        first = frames::firstFrameFrom(file, at);
    }
    seekWithin(stream, saved);
    if (!first)
        return std::nullopt;
    return Start{first->syntax, first->position, first->header};
}

RawFrameDecoder::RawFrameDecoder(Report reportTo) : report(std::move(reportTo)), state(std::make_unique<State>()) {}

RawFrameDecoder::~RawFrameDecoder() = default;

bool RawFrameDecoder::open(std::shared_ptr<BinaryInputStream> stream, const Start& first)
{
    ffmpeg::quietLogging();
    input = std::move(stream);
    start = first;
    State& s = *state;
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!input || s.packet == nullptr || s.frame == nullptr)
        return false;
    walkAll();
    if (parts.empty())
        return false;

    // The first frame that decodes fixes the opening rate (an SBR stream gives twice its header's) and channels.
    AVChannelLayout layout{};
    openingRate = parts.front().decodedRate = decodedRateOf(0, &layout);
    if (openingRate <= 0)
    {
        openingRate = parts.front().headerRate;
        av_channel_layout_default(&layout, parts.front().headerChannels);
    }
    channels = layout.nb_channels;
    av_channel_layout_uninit(&s.outputLayout);
    s.outputLayout = layout;
    if (channels <= 0 || openingRate <= 0)
        return false;
    for (Part& part : parts)
        part.outputStart = rounded(part.keptStart, openingRate);
    lengthFrames = rounded(keptAt(std::max(endUnit, statedUnits)), openingRate);
    seek(0);
    return true;
}

int RawFrameDecoder::decodedRateOf(std::size_t index, AVChannelLayout* layout)
{
    State& s = *state;
    const Part& part = parts[index];
    const std::int64_t partEnd = index + 1 < parts.size() ? parts[index + 1].firstFrame : walk->frames();
    FrameWalk::Cursor cursor = walk->cursorAt(part.firstUnit);
    int rate = 0;
    for (int tries = 0; tries < 8 && rate == 0 && cursor.frame < partEnd;)
    {
        const std::int64_t frameIndex = cursor.frame;
        const auto frame = walk->replay(cursor);
        if (!frame)
            break;
        if (frameIndex < part.firstFrame || isHeaderFrame(frameIndex))
            continue;
        ++tries;
        const std::uint8_t* bytes = walk->bytesOf(*frame);
        if (bytes == nullptr || !s.renewDecoder(codecOf(start.syntax, frame->header.kind)) ||
            av_new_packet(s.packet, frame->header.bytes) < 0)
            break;
        std::copy(bytes, bytes + frame->header.bytes, s.packet->data);
        ++framesDecoded;
        const bool decoded =
            avcodec_send_packet(s.codec, s.packet) >= 0 && avcodec_receive_frame(s.codec, s.frame) >= 0;
        av_packet_unref(s.packet);
        if (decoded && s.frame->nb_samples > 0 && s.frame->ch_layout.nb_channels > 0)
        {
            rate = static_cast<int>(
                av_rescale_rnd(s.frame->nb_samples, frames::tickRate, frame->header.ticks, AV_ROUND_NEAR_INF));
            if (layout != nullptr)
                usableLayoutInto(*layout, s.frame->ch_layout);
        }
        av_frame_unref(s.frame);
    }
    return rate > 0 && frames::tickRate % rate == 0 ? rate : 0;
}

void RawFrameDecoder::walkAll()
{
    const std::int64_t size = sizeOf(*input);
    BinaryInputStream* stream = input.get();
    const auto read = [stream](std::int64_t at, std::uint8_t* into, std::size_t count)
    { return readAt(*stream, at, into, count); };
    walk = std::make_unique<FrameWalk>(size, read, start.syntax, start.position, start.header);

    InfoTag info;
    int infoRate = 0;
    std::int64_t firstAudioUnit = -1;
    std::int64_t infoTicks = 0;
    while (const auto frame = walk->next())
    {
        const std::int64_t index = walk->frames() - 1;
        const auto& header = frame->header;
        if (start.syntax == Syntax::mpegAudio)
        {
            const auto probe = static_cast<std::size_t>(header.bytes) < infoProbeBytes
                                   ? static_cast<std::size_t>(header.bytes)
                                   : infoProbeBytes;
            const std::uint8_t* bytes = walk->bytesAt(frame->position, probe);
            if (bytes != nullptr && isInfoFrame(bytes, probe))
            {
                headerFrames.push_back(index);
                removed.push_back({frame->unit, frame->unit + header.ticks, 0});
                if (index == 0)
                    if (const std::uint8_t* whole = walk->bytesOf(*frame))
                    {
                        info = readInfoTag(whole, static_cast<std::size_t>(header.bytes));
                        infoRate = header.rate;
                        infoTicks = header.ticks;
                    }
                continue;
            }
        }
        if (firstAudioUnit < 0)
            firstAudioUnit = frame->unit;
        if (parts.empty() || parts.back().headerRate != header.rate || parts.back().headerChannels != header.channels)
            parts.push_back({index, frame->unit, 0, 0, header.rate, header.channels, 0});
    }
    ending = walk->ending();
    endUnit = walk->units();
    if (ending == FrameWalk::Ending::cut && !parts.empty())
    {
        // The last frame the file cuts short is decoded from what there is of it, as FFmpeg's parser hands it on.
        const std::int64_t at = walk->place();
        const std::int64_t left = walk->endOfAudio() - at;
        const std::uint8_t* bytes =
            left >= static_cast<std::int64_t>(frames::headerBytes) ? walk->bytesAt(at, frames::headerBytes) : nullptr;
        const auto header =
            bytes != nullptr ? frames::Stream::of(start.syntax, start.header).headerOf(bytes) : std::nullopt;
        if (header && header->bytes > left && header->rate == parts.back().headerRate &&
            header->channels == parts.back().headerChannels)
        {
            cutFrame = FrameWalk::Frame{at, endUnit, *header};
            cutBytes = static_cast<int>(left);
            endUnit += header->ticks;
        }
    }
    if (firstAudioUnit >= 0 && info.startPadding >= 0 && infoRate > 0)
    {
        // The encoder delay is skipped; the end padding is dropped after the frames the tag counts, unless the file
        // is much longer than the bytes the tag states (another file joined after it), as FFmpeg's demuxer does.
        const std::int64_t ticksPerSample = frames::tickRate / infoRate;
        const std::int64_t delay = (info.startPadding + mpegDecoderDelay) * ticksPerSample;
        removed.push_back({firstAudioUnit, std::min(endUnit, firstAudioUnit + delay), 0});
        // The frames it counts end within the first part (frames lost to damage keep their time there).
        const std::int64_t statedEnd = firstAudioUnit + info.frames * infoTicks;
        const std::int64_t fileBytes = sizeOf(*input) - start.position;
        const std::int64_t smaller = std::min(fileBytes, info.bytes);
        const bool joined = info.bytes > 0 && fileBytes > info.bytes && fileBytes - info.bytes > smaller / 16;
        const std::int64_t firstPartEnd = parts.size() > 1 ? parts[1].firstUnit : endUnit;
        if (info.frames > 0 && statedEnd <= firstPartEnd && !joined && info.endPadding > mpegDecoderDelay)
            removed.push_back(
                {std::max(firstAudioUnit, statedEnd - (info.endPadding - mpegDecoderDelay) * ticksPerSample), statedEnd,
                 0});
        // Fewer frames than the tag counts, whatever follows them: the file is cut (a download broken off), and
        // reads report where its audio ends against the stated length.
        if (info.frames > 0 && statedEnd > endUnit)
            statedUnits = statedEnd - std::max<std::int64_t>(0, info.endPadding - mpegDecoderDelay) * ticksPerSample;
    }
    // Ranges in order, overlaps merged, with the ticks removed through each.
    std::sort(removed.begin(), removed.end(), [](const Removed& a, const Removed& b) { return a.from < b.from; });
    std::vector<Removed> merged;
    for (const Removed& range : removed)
    {
        if (range.to <= range.from)
            continue;
        if (!merged.empty() && range.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, range.to);
        else
            merged.push_back(range);
    }
    std::int64_t through = 0;
    for (Removed& range : merged)
        range.removedThrough = through += range.to - range.from;
    removed = std::move(merged);
    for (Part& part : parts)
        part.keptStart = keptAt(part.firstUnit);
}

std::int64_t RawFrameDecoder::keptAt(std::int64_t unit) const
{
    const auto after = std::upper_bound(removed.begin(), removed.end(), unit,
                                        [](std::int64_t u, const Removed& range) { return u < range.to; });
    std::int64_t gone = after == removed.begin() ? 0 : std::prev(after)->removedThrough;
    if (after != removed.end() && after->from < unit)
        gone += unit - after->from;
    return unit - gone;
}

std::int64_t RawFrameDecoder::unitOfKept(std::int64_t kept) const
{
    // The first range whose kept place lies past the ticks: the ranges before it are all removed before them.
    const auto past = std::partition_point(removed.begin(), removed.end(),
                                           [this, kept](const Removed& range)
                                           {
                                               const auto index = static_cast<std::size_t>(&range - removed.data());
                                               const std::int64_t before =
                                                   index == 0 ? 0 : removed[index - 1].removedThrough;
                                               return range.from - before <= kept;
                                           });
    return kept + (past == removed.begin() ? 0 : std::prev(past)->removedThrough);
}

std::size_t RawFrameDecoder::partOfFrame(std::int64_t frame) const
{
    const auto after = std::upper_bound(parts.begin(), parts.end(), frame,
                                        [](std::int64_t f, const Part& part) { return f < part.firstFrame; });
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - parts.begin() - 1));
}

bool RawFrameDecoder::isHeaderFrame(std::int64_t frame) const
{
    return std::binary_search(headerFrames.begin(), headerFrames.end(), frame);
}

std::int64_t RawFrameDecoder::outputOfUnit(std::int64_t unit) const
{
    return rounded(keptAt(unit), openingRate);
}

void RawFrameDecoder::startPart(std::size_t part, std::int64_t fromUnit, std::int64_t firstOutput)
{
    State& s = *state;
    swr_free(&s.resampler);
    s.part = part;
    s.nextUnit = fromUnit;
    s.outputIndex = firstOutput;
    s.outputEnd = part + 1 < parts.size() ? parts[part + 1].outputStart : lengthFrames;
    // A fresh decoder a part: each part decodes as that part alone does.
    if (!s.renewDecoder(codecOf(start.syntax, start.header.kind)))
        s.finished = true;
}

bool RawFrameDecoder::ensureResampler(int rate, int inputFormat, const void* layout)
{
    State& s = *state;
    if (s.resampler != nullptr)
        return true;
    AVChannelLayout from{};
    if (layout != nullptr)
        usableLayoutInto(from, *static_cast<const AVChannelLayout*>(layout));
    else
    {
        const int headerChannels = s.part < parts.size() ? parts[s.part].headerChannels : 0;
        av_channel_layout_default(&from, headerChannels > 0 ? headerChannels : channels);
    }
    const int status = swr_alloc_set_opts2(&s.resampler, &s.outputLayout, AV_SAMPLE_FMT_S16P, openingRate, &from,
                                           static_cast<AVSampleFormat>(inputFormat), rate, 0, nullptr);
    av_channel_layout_uninit(&s.inputLayout);
    s.inputLayout = from;
    if (status < 0 || swr_init(s.resampler) < 0)
    {
        swr_free(&s.resampler);
        return false;
    }
    return true;
}

void RawFrameDecoder::deliver(int got, audio::SignalFifo& into)
{
    State& s = *state;
    const std::int64_t first = std::max(s.outputIndex, s.discardBefore);
    const std::int64_t end = std::min(s.outputIndex + got, s.outputEnd);
    if (end > first)
    {
        const auto count = static_cast<int>(end - first);
        const auto skip = static_cast<std::size_t>(first - s.outputIndex);
        s.block.setSize(channels, count);
        const auto stride = s.converted.size() / static_cast<std::size_t>(channels);
        for (int c = 0; c < channels; ++c)
        {
            const std::int16_t* from = s.converted.data() + static_cast<std::size_t>(c) * stride + skip;
            float* to = s.block.getWritePointer(c);
            for (int i = 0; i < count; ++i)
                to[i] = static_cast<float>(from[i]) * (1.0f / 32768.0f);
        }
        into.push(s.block);
    }
    if (got > 0 && s.outputIndex + got <= s.outputEnd)
    {
        const auto stride = s.converted.size() / static_cast<std::size_t>(channels);
        s.last.resize(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c)
            s.last[static_cast<std::size_t>(c)] =
                static_cast<float>(
                    s.converted[static_cast<std::size_t>(c) * stride + static_cast<std::size_t>(got) - 1]) *
                (1.0f / 32768.0f);
    }
    s.outputIndex += got;
}

void RawFrameDecoder::convert(const std::uint8_t* const* planes, int count, audio::SignalFifo& into)
{
    State& s = *state;
    const int capacity = swr_get_out_samples(s.resampler, count);
    if (capacity <= 0)
        return;
    s.converted.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels), 0);
    std::vector<std::uint8_t*> out(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        out[static_cast<std::size_t>(c)] =
            reinterpret_cast<std::uint8_t*>(s.converted.data() + static_cast<std::size_t>(c * capacity));
    const int got = swr_convert(s.resampler, out.data(), capacity, const_cast<const std::uint8_t**>(planes), count);
    if (got > 0)
        deliver(got, into);
}

void RawFrameDecoder::feedSilence(std::int64_t ticks, std::int64_t atUnit, audio::SignalFifo& into)
{
    State& s = *state;
    Part& part = parts[s.part];
    const int rate = part.decodedRate > 0 ? part.decodedRate : part.headerRate;
    if (!ensureResampler(rate, AV_SAMPLE_FMT_FLTP, nullptr))
        return;
    if (outputOfUnit(atUnit) >= s.discardBefore)
        report(FrameWalk::Ending::damage, std::max<std::int64_t>(0, outputOfUnit(atUnit)), 0);
    // Zero bytes are silence in every sample format the decoders give; each plane reads the same zeros.
    constexpr std::int64_t chunk = 4096;
    s.zeros.assign(static_cast<std::size_t>(chunk) * 8 * static_cast<std::size_t>(std::max(1, channels)), 0);
    std::vector<const std::uint8_t*> planes(64, s.zeros.data());
    for (std::int64_t samples = ticks / (frames::tickRate / rate); samples > 0; samples -= chunk)
        convert(planes.data(), static_cast<int>(std::min(samples, chunk)), into);
}

void RawFrameDecoder::feedFrame(const FrameWalk::Frame& frame, const std::uint8_t* bytes, int size,
                                audio::SignalFifo& into)
{
    State& s = *state;
    // Frames lost before this one (ADTS damage the walk passed over) are silence in their time.
    if (const std::int64_t lostFrom = std::max(s.nextUnit, s.feedFrom); frame.unit > lostFrom)
        feedSilence(frame.unit - lostFrom, lostFrom, into);
    s.nextUnit = frame.unit + frame.header.ticks;
    if (av_new_packet(s.packet, size) < 0)
        return;
    std::copy(bytes, bytes + size, s.packet->data);
    s.packet->pts = s.packet->dts = frame.unit;
    ++framesDecoded;
    // The last frame (or what a cut left of it) that does not decode ends the audio: no loss inside the stream.
    const bool cut =
        (cutFrame && frame.position == cutFrame->position) || (!cutFrame && s.cursor.frame >= walk->frames());
    bool decodedAny = false;
    if (avcodec_send_packet(s.codec, s.packet) >= 0)
        while (avcodec_receive_frame(s.codec, s.frame) >= 0)
        {
            const AVFrame& decoded = *s.frame;
            Part& part = parts[s.part];
            if (decoded.nb_samples > 0 && part.decodedRate == 0)
                part.decodedRate = static_cast<int>(
                    av_rescale_rnd(decoded.nb_samples, frames::tickRate, frame.header.ticks, AV_ROUND_NEAR_INF));
            // The resampler reads as many planes as the layout it was built for: a frame of another layout (one the
            // walk could not tell from the headers) is converted by one built for it, after what the old one holds.
            if (s.resampler != nullptr && decoded.ch_layout.nb_channels > 0)
            {
                AVChannelLayout usable{};
                usableLayoutInto(usable, decoded.ch_layout);
                const bool other = av_channel_layout_compare(&usable, &s.inputLayout) != 0;
                av_channel_layout_uninit(&usable);
                if (other)
                    drainResampler(into);
            }
            if (decoded.nb_samples <= 0 || part.decodedRate <= 0 || frames::tickRate % part.decodedRate != 0 ||
                !ensureResampler(part.decodedRate, decoded.format, &decoded.ch_layout))
            {
                av_frame_unref(s.frame);
                continue;
            }
            decodedAny = true;
            largestFrame = std::max<std::int64_t>(largestFrame, rounded(frame.header.ticks, openingRate));
            // The samples of the frame that are audio (not a skipped delay or padding) and at or past where the
            // conversion starts.
            const std::int64_t perSample = frames::tickRate / part.decodedRate;
            const std::int64_t begin = frame.unit;
            const std::int64_t end = begin + decoded.nb_samples * perSample;
            std::int64_t at = std::max(begin, s.feedFrom);
            at = begin + (at - begin + perSample - 1) / perSample * perSample;
            const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(decoded.format)) != 0;
            const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(decoded.format)) *
                                       (planar ? 1 : decoded.ch_layout.nb_channels);
            while (at < end)
            {
                const auto range = std::upper_bound(removed.begin(), removed.end(), at,
                                                    [](std::int64_t u, const Removed& r) { return u < r.to; });
                if (range != removed.end() && range->from <= at)
                {
                    at = range->to;
                    continue;
                }
                const std::int64_t stop = range != removed.end() ? std::min(end, range->from) : end;
                const auto first = static_cast<std::size_t>((at - begin) / perSample);
                const auto count = static_cast<int>((stop - at) / perSample);
                std::vector<const std::uint8_t*> planes(
                    static_cast<std::size_t>(std::max(1, decoded.ch_layout.nb_channels)));
                for (std::size_t c = 0; c < planes.size(); ++c)
                    planes[c] =
                        decoded.extended_data[planar ? c : 0] + first * static_cast<std::size_t>(bytesPerSample);
                if (count > 0)
                    convert(planes.data(), count, into);
                at = stop;
            }
            av_frame_unref(s.frame);
        }
    av_packet_unref(s.packet);
    // A frame the decoder refused is silence in its time, and damage; what a cut left of the last frame ends the
    // audio where it does not decode.
    if (const std::int64_t lostFrom = std::max(frame.unit, s.feedFrom); !decodedAny && !cut && s.nextUnit > lostFrom)
        feedSilence(s.nextUnit - lostFrom, lostFrom, into);
}

void RawFrameDecoder::drainResampler(audio::SignalFifo& into)
{
    State& s = *state;
    while (s.resampler != nullptr)
    {
        const int capacity = swr_get_out_samples(s.resampler, 0);
        if (capacity <= 0)
            break;
        s.converted.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels), 0);
        std::vector<std::uint8_t*> out(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(c)] =
                reinterpret_cast<std::uint8_t*>(s.converted.data() + static_cast<std::size_t>(c * capacity));
        const int got = swr_convert(s.resampler, out.data(), capacity, nullptr, 0);
        if (got <= 0)
            break;
        deliver(got, into);
    }
    swr_free(&s.resampler);
}

void RawFrameDecoder::finishPart(audio::SignalFifo& into)
{
    State& s = *state;
    if (s.part >= parts.size())
        return;
    // What the resampler holds back ends the part, and the part gives frames up to where the next one begins.
    drainResampler(into);
    const bool lastPart = s.part + 1 == parts.size();
    const std::int64_t missing = s.outputEnd - s.outputIndex;
    if (missing > 0 && (!lastPart || missing <= roundingFrames))
    {
        const std::int64_t first = std::max(s.outputIndex, s.discardBefore);
        if (s.outputEnd > first)
        {
            s.block.setSize(channels, static_cast<int>(s.outputEnd - first));
            for (int c = 0; c < channels; ++c)
            {
                const bool held = missing <= roundingFrames && static_cast<std::size_t>(c) < s.last.size();
                std::fill_n(s.block.getWritePointer(c), s.block.getNumFrames(),
                            held ? s.last[static_cast<std::size_t>(c)] : 0.0f);
            }
            into.push(s.block);
        }
        s.outputIndex = s.outputEnd;
    }
    s.part = std::numeric_limits<std::size_t>::max();
}

bool RawFrameDecoder::decodeInto(audio::SignalFifo& into)
{
    State& s = *state;
    const int before = into.size();
    while (into.size() == before)
    {
        if (s.finished)
            return false;
        std::optional<FrameWalk::Frame> frame;
        std::int64_t index = 0;
        while (s.cursor.frame < walk->frames())
        {
            index = s.cursor.frame;
            frame = walk->replay(s.cursor);
            if (!frame || !isHeaderFrame(index))
                break;
            // A header frame is no audio and no loss: its time is taken out of the clock.
            s.nextUnit = std::max(s.nextUnit, frame->unit + frame->header.ticks);
            frame.reset();
        }
        const bool cut = !frame && cutFrame && !s.cutFed && s.cursor.frame >= walk->frames();
        if (cut)
        {
            s.cutFed = true;
            frame = cutFrame;
            index = walk->frames();
        }
        const std::uint8_t* bytes = !frame ? nullptr
                                    : cut  ? walk->bytesAt(frame->position, static_cast<std::size_t>(cutBytes))
                                           : walk->bytesOf(*frame);
        if (bytes == nullptr)
        {
            finishPart(into);
            s.finished = true;
            // Told where the frames end, which an Info frame's stated length may lie past.
            const std::int64_t framesEnd = std::min(lengthFrames, outputOfUnit(endUnit));
            using Ending = FrameWalk::Ending;
            if (ending != Ending::end && ending != Ending::cut && framesEnd >= s.discardBefore)
                report(ending, framesEnd, walk->bytesAfterAudio());
            continue;
        }
        const std::size_t part = partOfFrame(index);
        if (part != s.part)
        {
            finishPart(into);
            startPart(part, frame->unit, parts[part].outputStart);
            s.feedFrom = frame->unit;
        }
        // A copy: feeding may move the walk's chunk.
        const int size = cut ? cutBytes : frame->header.bytes;
        std::vector<std::uint8_t> copy(bytes, bytes + size);
        feedFrame(*frame, copy.data(), size, into);
    }
    return true;
}

void RawFrameDecoder::dropBefore(std::int64_t frame)
{
    state->discardBefore = std::max(state->discardBefore, frame);
}

void RawFrameDecoder::seek(std::int64_t frame)
{
    State& s = *state;
    swr_free(&s.resampler);
    s.part = std::numeric_limits<std::size_t>::max();
    s.discardBefore = frame;
    s.cutFed = false;
    s.finished = frame >= lengthFrames;
    if (s.finished || parts.empty())
    {
        s.finished = true;
        return;
    }
    const auto after = std::upper_bound(parts.begin(), parts.end(), frame,
                                        [](std::int64_t f, const Part& part) { return f < part.outputStart; });
    const std::size_t index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - parts.begin() - 1));
    // Without the part's decoded rate the restart's grid is unknown and the decode would start at the part's first
    // frame: a frame or two tell it.
    if (parts[index].decodedRate == 0 && frame > parts[index].outputStart)
        parts[index].decodedRate = decodedRateOf(index, nullptr);
    const Part& part = parts[index];
    // The conversion restarts at an input sample where the part's output grid meets a whole sample, well before the
    // target, so that it gives the straight read's samples from there; the decoder starts a little before that.
    std::int64_t restartSample = 0;
    if (part.decodedRate > 0)
    {
        const std::int64_t grid = part.decodedRate / std::gcd(part.decodedRate, openingRate);
        const std::int64_t wanted =
            av_rescale_rnd(frame - part.outputStart, part.decodedRate, openingRate, AV_ROUND_DOWN) - resamplerSettling;
        restartSample = wanted > 0 ? wanted / grid * grid : 0;
    }
    const std::int64_t restartOutput =
        restartSample == 0 ? part.outputStart : part.outputStart + restartSample * openingRate / part.decodedRate;
    const std::int64_t feedFrom =
        restartSample == 0 ? part.firstUnit
                           : unitOfKept(part.keptStart + restartSample * (frames::tickRate / part.decodedRate));
    const std::int64_t decodeFrom = std::max(part.firstUnit, feedFrom - prerollTicks);
    FrameWalk::Cursor cursor = walk->cursorAt(decodeFrom);
    for (FrameWalk::Cursor ahead = cursor; ahead.frame < walk->frames(); cursor = ahead)
    {
        const std::int64_t at = ahead.frame;
        const auto next = walk->replay(ahead);
        if (!next || (at >= part.firstFrame && next->unit + next->header.ticks > decodeFrom))
            break;
    }
    s.cursor = cursor;
    // Frames before the part's first belong to the part before it.
    const std::int64_t firstUnit = [&]
    {
        FrameWalk::Cursor peek = cursor;
        const auto next = walk->replay(peek);
        return next ? next->unit : part.firstUnit;
    }();
    startPart(index, firstUnit, restartOutput);
    s.feedFrom = feedFrom;
    // An ADTS part whose headers leave the layout to a program config element may hold one only in its first frame:
    // the decoder reads it there first, and keeps the layout it sets across the flush.
    if (start.syntax == Syntax::adts && start.header.channels == 0 && cursor.frame > part.firstFrame &&
        s.codec != nullptr)
    {
        FrameWalk::Cursor first = walk->cursorAt(part.firstUnit);
        for (std::int64_t passed = first.frame; passed < part.firstFrame && walk->replay(first); ++passed)
        {
        }
        const auto opening = walk->replay(first);
        const std::uint8_t* bytes = opening ? walk->bytesOf(*opening) : nullptr;
        if (bytes != nullptr && av_new_packet(s.packet, opening->header.bytes) >= 0)
        {
            std::copy(bytes, bytes + opening->header.bytes, s.packet->data);
            ++framesDecoded;
            if (avcodec_send_packet(s.codec, s.packet) >= 0)
                while (avcodec_receive_frame(s.codec, s.frame) >= 0)
                    av_frame_unref(s.frame);
            av_packet_unref(s.packet);
            avcodec_flush_buffers(s.codec);
        }
    }
}
} // namespace kelm::files
