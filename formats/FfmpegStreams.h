#pragma once

#include "core/BinaryStream.h"

#include <cstdint>
#include <memory>

struct AVIOContext;
struct AVFormatContext;
struct AVDictionary;

/** FFmpeg's input and output reach our byte streams only through these contexts: FFmpeg never opens a path,
    a URL or a second file itself. */
namespace kelm::files::ffmpeg
{
/** An AVIOContext over an input stream (reads and, when the stream can, seeks within its bytes) or an output
    stream (writes, seeks). Frees the context and its buffer when destroyed; the stream is kept alive by it. */
class StreamContext
{
public:
    explicit StreamContext(std::shared_ptr<BinaryInputStream> input);
    explicit StreamContext(std::shared_ptr<BinaryOutputStream> output);
    ~StreamContext();
    StreamContext(const StreamContext&) = delete;
    StreamContext& operator=(const StreamContext&) = delete;

    /** Null when FFmpeg could not allocate it. */
    AVIOContext* get() const noexcept { return context; }

    /** False once a write or seek of the output stream has failed. */
    bool isWriteHealthy() const noexcept { return writeHealthy; }

private:
    static int readPacket(void* opaque, std::uint8_t* buffer, int size);
    static int writePacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekInput(void* opaque, std::int64_t offset, int whence);
    static std::int64_t seekOutput(void* opaque, std::int64_t offset, int whence);

    std::shared_ptr<BinaryInputStream> input;
    std::shared_ptr<BinaryOutputStream> output;
    AVIOContext* context = nullptr;
    bool writeHealthy = true;
};

/** Installed as AVFormatContext::io_open: every nested open (a playlist entry, a concat script's files, a
    reference to an outside media file) is refused. */
int refuseNestedOpen(AVFormatContext* context, AVIOContext** io, const char* url, int flags, AVDictionary** options);

/** avformat_find_stream_info over the first audio stream alone: every other stream (an attached picture, video,
    a further audio track) is discarded and described as data of no codec first, so the probe opens no decoder for
    it (it would decode each picture whole to learn its pixel format, and open a decoder for every track). Where
    the demuxer finds its streams only as it reads (an MPEG program stream), the probe may open audio decoders
    alone, so no picture is decoded there either (an audio stream after the first may be probed). Returns
    avformat_find_stream_info's status. */
int findAudioStreamInfo(AVFormatContext& demuxer);

/** What the probes of this process have decoded so far, for tests that bound it: streams whose sample or pixel
    format the probe learned (it opens a decoder for a stream to learn it), and of them the attached pictures. */
struct ProbeWork
{
    std::int64_t streamsDecoded = 0;
    std::int64_t picturesDecoded = 0;
};
ProbeWork probeWork();

/** Keeps FFmpeg's own logging quiet (fatal messages only): damaged input is reported through results, not
    as text on standard error. Process-wide; the first call sets it. */
void quietLogging();
} // namespace kelm::files::ffmpeg
