/*
 * Encodes blocks of float samples to AAC or WMA and muxes them into an MPEG-4 or ASF container.
 * The type tables decide which combinations of channels, rate and bit rate may be opened; opening
 * builds the FFmpeg objects and writes the container header. After that, each written block
 * becomes 16-bit PCM, is converted to the codec's sample format and waits in a queue, from which
 * frames of the codec's size go to the encoder and the resulting packets to the muxer. Finishing
 * drains queue and codec before the trailer, and has to happen before the FFmpeg objects are
 * freed.
 */
#include "formats/MfEncoder.h"

#include "core/FileStream.h"
#include "core/Paths.h"
#include "core/StringHelpers.h"
#include "formats/FfmpegStreams.h"

// FFmpeg's headers carry no C++ linkage guards of their own, so without this block the calls would
// be compiled with mangled names and fail to link.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <string>

namespace kelm::files
{
namespace
{
// Builds 3 · 2 · 4 = 24 types. The byte rates correspond to 96, 128, 160 and 192 kbit/s, for
// example 12000 · 8 / 1000 = 96.
std::vector<MfOutputType> makeAacTypes()
{
    std::vector<MfOutputType> types;
    for (const int channels : {1, 2, 6})
        for (const int rate : {44100, 48000})
            for (const std::uint32_t bytes : {12000u, 16000u, 20000u, 24000u})
                types.push_back({channels, rate, bytes});
    return types;
}

std::vector<MfOutputType> makeWmaTypes()
{
    // Measured: (file bytes at 40 s - file bytes at 20 s) / 20 s within 10 % of the nominal rate.
    struct Rate
    {
        int sampleRate;
        std::vector<int> kilobits;
    };
    const Rate rates[] = {
        {22050, {64, 128, 256}},
        {32000, {64, 96, 128, 192}},
        {44100, {64, 128, 256}},
        {48000, {80, 96, 192}},
    };
    std::vector<MfOutputType> types;
    // One kbit/s is 125 bytes per second, so 128 is stored as 16000 and getBitRate turns it back
    // into exactly 128. An inexact round trip would make the type impossible to select by its bit
    // rate.
    for (const int channels : {1, 2})
        for (const auto& rate : rates)
            for (const int kilobits : rate.kilobits)
                types.push_back({channels, rate.sampleRate, static_cast<std::uint32_t>(kilobits) * 125u});
    return types;
}

const char* containerFor(MfTargetFormat target)
{
    return target == MfTargetFormat::Aac ? "mp4" : target == MfTargetFormat::Wma ? "asf" : nullptr;
}

// Has to agree with containerFor on which targets can be written. Targets without a codec have no
// output types either, so opening stops before this is asked.
AVCodecID codecFor(MfTargetFormat target)
{
    return target == MfTargetFormat::Aac   ? AV_CODEC_ID_AAC
           : target == MfTargetFormat::Wma ? AV_CODEC_ID_WMAV2
                                           : AV_CODEC_ID_NONE;
}

/** A wave-format tag in the base GUID {tag-0000-0010-8000-00AA00389B71}. */
Guid waveFormatGuid(std::uint32_t tag)
{
    return Guid{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr std::int64_t hundredNsPerSecond = 10000000;
} // namespace

// The tables are built once, on first use, and live until the program ends, which is why callers
// may keep references and pointers into them.
const std::vector<MfOutputType>& getMfOutputTypes(MfTargetFormat target)
{
    static const std::vector<MfOutputType> aac = makeAacTypes();
    static const std::vector<MfOutputType> wma = makeWmaTypes();
    static const std::vector<MfOutputType> none;
    return target == MfTargetFormat::Aac ? aac : target == MfTargetFormat::Wma ? wma : none;
}

std::vector<int> getMfAvailableBitRates(MfTargetFormat target, const audio::AudioFormat& format)
{
    std::vector<int> bitRates;
    // Rounding lets a measured rate such as 44099.6 match the 44100 entries; the comparison with
    // the table is exact after that.
    const double rate = std::nearbyint(format.sampleRate);
    for (const auto& type : getMfOutputTypes(target))
        if (type.channels == format.getNumChannels() && type.sampleRate == rate &&
            std::find(bitRates.begin(), bitRates.end(), type.getBitRate()) == bitRates.end())
            bitRates.push_back(type.getBitRate());
    return bitRates;
}

Guid getMfSubtype(MfTargetFormat target)
{
    switch (target)
    {
    case MfTargetFormat::Aac:
        return waveFormatGuid(0x1610);
    case MfTargetFormat::Mp3:
        return waveFormatGuid(0x0055);
    case MfTargetFormat::Wma:
        return waveFormatGuid(0x0161);
    default:
        return {};
    }
}

// Owns the FFmpeg objects of one open output. The pointers start as null, so an open that fails
// halfway can simply drop the object and have just the parts made so far released.
struct MfEncoder::Library
{
    // The muxer's pb points into this object. Members are destroyed after the destructor body has
    // run, so it outlives the muxer freed there.
    std::unique_ptr<ffmpeg::StreamContext> io;
    AVFormatContext* muxer = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* queue = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Running timestamp of the next frame in samples. It includes silence added at the start or
    // end, unlike sampleTime, which counts written blocks alone.
    std::int64_t samplesEncoded = 0;

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (queue != nullptr)
            av_audio_fifo_free(queue);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        // This also frees the stream, which belongs to the muxer and so needs no release of its
        // own.
        avformat_free_context(muxer);
    }
};

MfEncoder::MfEncoder() = default;

MfEncoder::~MfEncoder()
{
    // Inside a destructor the virtual call resolves to this class's own finish, and the members it
    // needs are still alive.
    finish();
}

// The pointer refers to the static type table and stays valid after the call. The match must be
// exact: WMA at 22050 Hz with 96 kbit/s gives null, as that rate offers only 64, 128 and 256.
const MfOutputType* MfEncoder::chooseOutputType(const audio::AudioFormat& audioFormat) const
{
    const auto target = getEnum<MfTargetFormat>(0, MfTargetFormat::Aac);
    const int bitRate = getInt(1, 128);
    const double rate = std::nearbyint(audioFormat.sampleRate);
    for (const auto& type : getMfOutputTypes(target))
        if (type.channels == audioFormat.getNumChannels() && type.sampleRate == rate && type.getBitRate() == bitRate)
            return &type;
    return nullptr;
}

bool MfEncoder::openFile(const std::string& path, const audio::AudioFormat& audioFormat)
{
    // An earlier output is closed first, since it may be the very file about to be deleted. The
    // type check comes before the deletion so that unsupported settings leave an existing file
    // untouched.
    finish();
    if (chooseOutputType(audioFormat) == nullptr)
        return false;
    if (fileExists(path))
        deleteFile(path);
    auto file = std::make_shared<FileStream>();
    if (!file->open(path, FileStream::accessWrite, FileStream::createNew))
        return false;
    // The new pointer shares ownership with file while pointing at its OutputStream base, so the
    // file stays open as long as the encoder holds the stream.
    return openMediaStream(std::shared_ptr<BinaryOutputStream>(file, static_cast<OutputStream*>(file.get())),
                           audioFormat);
}

bool MfEncoder::openMediaStream(std::shared_ptr<BinaryOutputStream> output, const audio::AudioFormat& audioFormat)
{
    finish();
    format = audioFormat;
    bitsPerSample = 16;
    sampleTime = 0;
    const MfOutputType* type = chooseOutputType(audioFormat);
    if (type == nullptr || !output)
        return false;
    const auto target = getEnum<MfTargetFormat>(0, MfTargetFormat::Aac);
    ffmpeg::quietLogging();

    // Everything is built in this local object. Each early return destroys it and leaves library
    // null, which the other methods take as not open.
    auto state = std::make_unique<Library>();
    Library& l = *state;
    const AVCodec* encoder = avcodec_find_encoder(codecFor(target));
    l.io = std::make_unique<ffmpeg::StreamContext>(std::move(output));
    if (encoder == nullptr || l.io->get() == nullptr ||
        avformat_alloc_output_context2(&l.muxer, nullptr, containerFor(target), nullptr) < 0)
        return false;
    l.muxer->pb = l.io->get();
    l.muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    l.muxer->io_open = &ffmpeg::refuseNestedOpen;

    l.codec = avcodec_alloc_context3(encoder);
    if (l.codec == nullptr)
        return false;
    av_channel_layout_default(&l.codec->ch_layout, type->channels);
    l.codec->sample_rate = type->sampleRate;
    l.codec->sample_fmt = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    l.codec->bit_rate = static_cast<std::int64_t>(type->bytesPerSecond) * 8;
    // One tick is one sample, which lets encodeQueued use its sample count directly as the
    // timestamp.
    l.codec->time_base = AVRational{1, type->sampleRate};
    // Containers with this flag want the codec's configuration in their header rather than in the
    // packets. It must be set before avcodec_open2, which then produces the extradata copied into
    // the stream's parameters below.
    if ((l.muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        l.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(l.codec, encoder, nullptr) < 0)
        return false;

    l.stream = avformat_new_stream(l.muxer, nullptr);
    if (l.stream == nullptr || avcodec_parameters_from_context(l.stream->codecpar, l.codec) < 0)
        return false;
    // Only a request: avformat_write_header may choose another time base, so receivePackets
    // rescales every packet.
    l.stream->time_base = l.codec->time_base;

    // The blocks arrive as interleaved 16-bit PCM, as the sink of a media codec service takes them.
    if (swr_alloc_set_opts2(&l.resampler, &l.codec->ch_layout, l.codec->sample_fmt, type->sampleRate,
                            &l.codec->ch_layout, AV_SAMPLE_FMT_S16, type->sampleRate, 0, nullptr) < 0 ||
        swr_init(l.resampler) < 0)
        return false;
    // A frame_size of 0 means the codec takes frames of any length; 1024 is then the working size.
    // The queue's initial size is no limit, as write enlarges it.
    l.queue = av_audio_fifo_alloc(l.codec->sample_fmt, type->channels, std::max(l.codec->frame_size, 1024));
    l.frame = av_frame_alloc();
    l.packet = av_packet_alloc();
    if (l.queue == nullptr || l.frame == nullptr || l.packet == nullptr)
        return false;

    // The MPEG-4 movie clock counts milliseconds unless told otherwise, and the edit list that trims the
    // encoder's delay and padding is kept in it: at the sample rate the file states its length exactly.
    AVDictionary* options = nullptr;
    if (target == MfTargetFormat::Aac)
        av_dict_set_int(&options, "movie_timescale", type->sampleRate, 0);
    // The call replaces the dictionary with the entries it did not use, so it is freed before the
    // status is examined, on success and failure alike.
    const int headerStatus = avformat_write_header(l.muxer, &options);
    av_dict_free(&options);
    if (headerStatus < 0 || !l.io->isWriteHealthy())
        return false;
    // FFmpeg's WMA decoder drops the first frame (it has no overlap yet) and its encoder does not make up for
    // it, so the first frame's worth of audio would be lost; a frame of silence goes first instead.
    if (target == MfTargetFormat::Wma && l.codec->frame_size > 0)
    {
        std::uint8_t** silence = nullptr;
        if (av_samples_alloc_array_and_samples(&silence, nullptr, type->channels, l.codec->frame_size,
                                               l.codec->sample_fmt, 0) < 0)
            return false;
        av_samples_set_silence(silence, 0, l.codec->frame_size, type->channels, l.codec->sample_fmt);
        const bool queued =
            av_audio_fifo_write(l.queue, reinterpret_cast<void**>(silence), l.codec->frame_size) == l.codec->frame_size;
        // The samples sit in one buffer that the first pointer refers to, and the pointer array is
        // a separate allocation; both need freeing, in this order.
        av_freep(&silence[0]);
        av_freep(&silence);
        if (!queued)
            return false;
    }
    converter.setFormat(audio::NumberFormat::pcm16, false);
    // Published only once the header is written, because finish writes a trailer for any non-null
    // library and a trailer requires a header.
    library = std::move(state);
    return true;
}

// Moves all packets the codec has ready to the muxer. EAGAIN means it wants more input and EOF
// that it is fully drained, so both end the loop successfully. Called after every send, since a
// codec with unread output may refuse the next frame.
bool MfEncoder::receivePackets()
{
    Library& l = *library;
    for (;;)
    {
        const int status = avcodec_receive_packet(l.codec, l.packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return true;
        if (status < 0)
            return false;
        // Converts from samples to the muxer's ticks: with a millisecond time base, timestamp 2048
        // at 44100 Hz becomes 46.
        av_packet_rescale_ts(l.packet, l.codec->time_base, l.stream->time_base);
        l.packet->stream_index = l.stream->index;
        const int written = av_interleaved_write_frame(l.muxer, l.packet);
        av_packet_unref(l.packet);
        if (written < 0 || !l.io->isWriteHealthy())
            return false;
    }
}

// Without flush only whole frames leave the queue. With a frame size of 1024 and 2500 samples
// queued, two frames are encoded and 452 samples wait for the next block; with flush they form a
// last frame.
bool MfEncoder::encodeQueued(bool flush)
{
    Library& l = *library;
    const int frameSize = l.codec->frame_size > 0 ? l.codec->frame_size : 1024;
    const bool shortLastFrame = (l.codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    while (av_audio_fifo_size(l.queue) >= frameSize || (flush && av_audio_fifo_size(l.queue) > 0))
    {
        const int available = std::min(av_audio_fifo_size(l.queue), frameSize);
        // The codec may still hold a reference to the previous frame's buffer, so each round
        // releases it here and allocates a new one instead of overwriting it.
        av_frame_unref(l.frame);
        // An encoder that takes only whole frames gets the last one padded with silence.
        l.frame->nb_samples = available < frameSize && !shortLastFrame ? frameSize : available;
        l.frame->format = l.codec->sample_fmt;
        l.frame->sample_rate = l.codec->sample_rate;
        if (av_channel_layout_copy(&l.frame->ch_layout, &l.codec->ch_layout) < 0 || av_frame_get_buffer(l.frame, 0) < 0)
            return false;
        if (l.frame->nb_samples > available)
            av_samples_set_silence(l.frame->extended_data, available, l.frame->nb_samples - available,
                                   l.codec->ch_layout.nb_channels, l.codec->sample_fmt);
        if (av_audio_fifo_read(l.queue, reinterpret_cast<void**>(l.frame->extended_data), available) != available)
            return false;
        // The timestamp is the frame's first sample; the count then advances by the frame's full
        // length, padding included, to keep timestamps contiguous.
        l.frame->pts = l.samplesEncoded;
        l.samplesEncoded += l.frame->nb_samples;
        if (avcodec_send_frame(l.codec, l.frame) < 0 || !receivePackets())
            return false;
    }
    return true;
}

int MfEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    const int channels = format.getNumChannels();
    if (!library || frames <= 0 || block.getNumChannels() != channels)
        return 0;
    Library& l = *library;

    const std::int64_t rate = l.codec->sample_rate;
    // The 64-bit cast matters, as 1024 · 10^7 already exceeds 32 bits. At 44100 Hz those 1024
    // frames last 232199 units. The sum advances before encoding, so a block that fails later has
    // still moved the time.
    const std::int64_t duration = static_cast<std::int64_t>(frames) * hundredNsPerSecond / rate;
    sampleTime += duration;

    const std::size_t byteCount = static_cast<std::size_t>(frames) * (bitsPerSample / 8) * channels;
    // The buffer only grows and is reused between blocks; byteCount, not its size, says how much
    // of it is current. 1024 stereo frames need 1024 · 2 · 2 = 4096 bytes.
    if (pcm.size() < byteCount)
        pcm.resize(byteCount);
    converter.convertFromFloat(block, pcm.data(), byteCount);

    // An upper bound for what the conversion can yield, used both to make room in the queue and to
    // size the temporary planes. The allocation asks for at least one sample because FFmpeg
    // rejects a count of zero.
    const int capacity = swr_get_out_samples(l.resampler, frames);
    if (capacity < 0 || av_audio_fifo_realloc(l.queue, av_audio_fifo_size(l.queue) + capacity) < 0)
        return 0;
    std::uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, channels, std::max(capacity, 1), l.codec->sample_fmt, 0) <
        0)
        return 0;
    // Interleaved input is a single plane, so one pointer is enough whatever the channel count.
    const std::uint8_t* in[] = {pcm.data()};
    const int converted = swr_convert(l.resampler, planes, capacity, in, frames);
    const bool queued =
        converted >= 0 && av_audio_fifo_write(l.queue, reinterpret_cast<void**>(planes), converted) == converted;
    av_freep(&planes[0]);
    av_freep(&planes);
    return queued && encodeQueued(false) ? frames : 0;
}

bool MfEncoder::finish()
{
    if (!library)
        return true;
    Library& l = *library;
    // The order matters: the queue's remainder goes in first, then the null frame tells the codec
    // that no more input follows, and then its delayed packets are collected. The trailer call
    // stands before the && so that it runs even when this has failed.
    bool finished = encodeQueued(true) && avcodec_send_frame(l.codec, nullptr) >= 0 && receivePackets();
    // The trailer (the MPEG-4 index, the ASF sizes) makes what was written playable even after a failure.
    finished = av_write_trailer(l.muxer) >= 0 && finished;
    finished = finished && l.io->isWriteHealthy();
    if (!finished)
        outputDebugString("MfEncoder: could not finish the file\n");
    // Frees the codec and muxer and gives up the stream. A further call, such as the destructor's,
    // then finds nothing open and returns true.
    library.reset();
    return finished;
}
} // namespace kelm::files
