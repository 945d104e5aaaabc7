#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

/** The frame headers of the raw compressed-audio streams whose demuxers have no index (MPEG audio, ADTS AAC):
    enough of each header to step from one frame to the next without decoding, so that a seek index can be
    built by reading a few bytes a frame; and the extents of the tags that such files carry before, between or
    after their frames, which are no audio. Pure functions. */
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
};

/** Bytes a header needs to be read. */
inline constexpr std::size_t headerBytes = 7;

/** The header at bytes (at least headerBytes of them), or nothing when they hold none of the syntax: no sync
    word, a reserved or free-format field, or a frame size below its own header. */
std::optional<Header> parseHeader(Syntax syntax, const std::uint8_t* bytes);

/** Whether the count bytes (fewer than headerBytes: all that is left of a file) could begin a header of the stream
    whose headers repeat streamBits: what a file cut inside a header leaves. */
bool couldBeginHeader(Syntax syntax, std::uint32_t streamBits, const std::uint8_t* bytes, std::size_t count);

/** Bytes a tag needs to be recognised at its start (leadingTagBytes). */
inline constexpr std::size_t tagHeaderBytes = 32;

/** The bytes of the tag that begins at bytes (available of them: tagHeaderBytes, or fewer where the file ends
    sooner), as its header states them: an ID3v2 tag (its footer included when it states one), an APE tag from its
    header, or an ID3v1 tag (128 bytes); 0 when none begins there. The extent may run past the file. */
std::int64_t leadingTagBytes(const std::uint8_t* bytes, std::size_t available);

/** Bytes trailingTagBytes looks at: enough to find the start of the longest Lyrics3 v1 tag. */
inline constexpr std::size_t trailingTagWindow = 5100 + 20;

/** The bytes of the tag that ends where the window ends (the last available bytes before it, up to
    trailingTagWindow): an ID3v1 tag, an APE tag by its footer (its header included when it states one), a
    Lyrics3 v1 or v2 tag, or an ID3v2 tag by its footer; 0 when none ends there. The extent may reach further back
    than the window (APE and ID3v2 state their sizes). */
std::int64_t trailingTagBytes(const std::uint8_t* window, std::size_t available);
} // namespace kelm::files::frames
