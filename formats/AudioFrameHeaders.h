#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

/** The frame headers of the raw compressed-audio streams whose demuxers have no index (MPEG audio, ADTS AAC):
    enough of each header to step from one frame to the next without decoding, so that a seek index can be
    built by reading a few bytes a frame (FrameWalk.h walks them). Pure functions. */
namespace kelm::files::frames
{
enum class Syntax
{
    none,
    mpegAudio,
    adts,
};

struct Header
{
    /** The whole frame's size in bytes, header included. */
    int bytes = 0;
    /** Blocks of audio the frame holds: 1 for MPEG audio, the raw data blocks for ADTS. */
    int units = 0;
    /** The bits every frame of the stream repeats (version, layer, rate; ADTS profile and rate). */
    std::uint32_t streamBits = 0;
    /** The frame's length in ticks of tickRate: its samples at its sample rate. */
    std::int64_t ticks = 0;
    /** Which kind of frames (MPEG audio layer; all ADTS alike): a stream may change its rate or version between
        frames, but another kind of frame needs another decoder. */
    int kind = 0;
    /** The frame's sample rate, and its channels (0 where an ADTS header leaves them to the stream's own
        configuration). */
    int rate = 0;
    int channels = 0;
};

/** Ticks a second: a multiple of every MPEG audio and ADTS sample rate, so every frame lasts whole ticks. */
inline constexpr std::int64_t tickRate = 28224000;

/** Bytes a header needs to be read. */
inline constexpr std::size_t headerBytes = 7;

/** The header at bytes (at least headerBytes of them), or nothing when they hold none of the syntax: no sync
    word, a reserved or free-format field, or a frame size below its own header. */
std::optional<Header> parseHeader(Syntax syntax, const std::uint8_t* bytes);

/** Bytes of an ADTS frame that hold its program config element, where it has one. */
inline constexpr std::size_t programConfigBytes = 64;

/** The channels the program config element that opens an ADTS frame's audio states (its header's channel field 0
    leaves them to it), from the frame's first count bytes; 0 when the frame opens with none, or the bytes end
    before it does. */
int programConfigChannels(const std::uint8_t* frame, std::size_t count);

/** Whether the count bytes (fewer than headerBytes: all that is left of a file) could begin a header of the stream
    whose headers repeat streamBits: what a file cut inside a header leaves. */
bool couldBeginHeader(Syntax syntax, std::uint32_t streamBits, const std::uint8_t* bytes, std::size_t count);

} // namespace kelm::files::frames
