#pragma once

#include "formats/AudioFrameHeaders.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

/** How much audio a raw MPEG audio or ADTS stream holds, found without decoding it: a walk from frame header to
    frame header, and the rules for what lies between and after the frames. What the frames prove whole is audio:
    between the first frame and the last only frames and whole tags that start where a frame ends may lie, any
    other byte is damage; after the last frame tags, a frame the file cuts short and up to 64 KiB of other bytes
    end the audio, more is refused. A tag counts only where its whole extent is found and agrees with itself, and
    no frame whose next header follows it lies inside it. Pure over a file's bytes, which it reads through a
    function, once and in order: its work grows with the file's size, whatever the bytes claim (each scan goes on
    from where it got). One thread at a time. */
namespace kelm::files::frames
{
/** The work done over a file's bytes, for tests that bound it by the file's size. */
struct Work
{
    /** Places asked for, and the bytes asked for at them. */
    std::int64_t lookups = 0;
    std::int64_t bytesLookedAt = 0;
    /** Bytes read from the file. */
    std::int64_t bytesRead = 0;
};

/** A file's bytes, read a chunk at a time. */
class FileBytes
{
public:
    /** Reads count bytes at the place into the buffer; false when it cannot. */
    using Read = std::function<bool(std::int64_t at, std::uint8_t* into, std::size_t count)>;

    /** The smallest chunk: twice the largest frame (an ADTS frame's 13-bit length) and the header after it, so
        that the header after a frame from the floor lies inside the chunk, and a walk that looks there at every
        header moves the chunk on once per such a frame's length, not at every header. */
    static constexpr std::size_t smallestChunk = 2 * (8191 + headerBytes);

    /** Chunks of chunkBytes (at least smallestChunk) are read as the bytes are asked for: a chunk moves on by
        reading only the bytes new to it, keeping a quarter of itself behind the place asked for and the floor where
        it holds it, and a few bytes asked for far from it (a tag's footer) are read on their own, so a reader that
        looks ahead and back near its floor reads the file once, in order. */
    FileBytes(std::int64_t size, Read read, std::size_t chunkBytes = 1 << 20);

    /** Where the reader stands: bytes near it are read into the chunk, and the chunk keeps it while it can. */
    void setFloor(std::int64_t place) { floor = place; }

    const Read& reader() const { return read; }
    std::size_t chunkSize() const { return chunkBytes; }

    std::int64_t size() const { return fileSize; }

    /** The bytes [at, at + count), count at most the chunk's size; null when they lie outside the file or cannot be
        read (failed then says so). The pointer holds until the next call. */
    const std::uint8_t* bytes(std::int64_t at, std::size_t count);

    /** A read failed since the last clearFailure. */
    bool failed() const { return readFailed; }
    void clearFailure() { readFailed = false; }

    const Work& work() const { return done; }

private:
    std::int64_t fileSize;
    Read read;
    std::size_t chunkBytes;
    std::vector<std::uint8_t> chunk;
    std::int64_t chunkStart = 0;
    std::int64_t floor = 0;
    /** The few bytes last read on their own, and where. */
    std::vector<std::uint8_t> aside;
    std::int64_t asideStart = -1;
    bool readFailed = false;
    Work done;
};

/** One stream's frames: the kind of frames (MPEG audio layer), the bits its first header states and, in ADTS, the
    blocks every frame holds (a frame that states another count is damage). Its rate, and in MPEG audio its version,
    may change from frame to frame. */
struct Stream
{
    Syntax syntax = Syntax::none;
    std::uint32_t streamBits = 0;
    int units = 1;
    int kind = 0;

    /** The stream whose first frame has this header. */
    static Stream of(Syntax syntax, const Header& first);
    /** The header at the bytes (headerBytes of them) when it is one of this stream's frames. */
    std::optional<Header> headerOf(const std::uint8_t* bytes) const;
};

/** Where a raw stream's frames begin in a file: the first of three frames within 64 KiB of the place, each chained
    to the next (of one version, layer, rate and channels), or of the only two the file holds, chained to its end. */
struct FirstFrame
{
    Syntax syntax = Syntax::none;
    std::int64_t position = 0;
    Header header;
};

/** How far from the place the first frame is looked for. */
inline constexpr std::int64_t firstFrameWithin = 64 * 1024;

/** The first frame of MPEG audio or ADTS from the place on, within firstFrameWithin of it; nothing when none
    begins there. Parses each place's header once (its work is the file's chunk's, bounded by the window). */
std::optional<FirstFrame> firstFrameFrom(FileBytes& file, std::int64_t from);

/** Where frames of a stream begin that chain on to the next (a header, and where it says it ends the next one, of
    the same version, layer, rate and channels): audio, which no tag holds. It scans forward once and keeps what it
    found from its floor on, so asking again about bytes it has scanned costs nothing; asking about a place before
    what it holds starts it afresh there (a walk asks only at or after its floor, so it scans each byte once). */
class ChainedFrames
{
public:
    /** Tags are measured in the file's bytes; the scan reads the file through a chunk of its own, so that the two
        never move each other's chunk away. */
    ChainedFrames(FileBytes& bytesOfFile, const Stream& stream)
        : file(bytesOfFile), scanned(bytesOfFile.size(), bytesOfFile.reader(), bytesOfFile.chunkSize()),
          frameStream(stream)
    {
    }

    /** The first place in [from, to) where such a frame begins, or to when none does. A read that fails counts
        as one, at from (a tag around it is not believed). */
    std::int64_t firstIn(std::int64_t from, std::int64_t to);
    bool within(std::int64_t from, std::int64_t to) { return firstIn(from, to) < to; }

    /** Nothing before the place will be asked about until a fresh start. */
    void forgetBefore(std::int64_t place);

    FileBytes& bytes() { return file; }
    const Stream& stream() const { return frameStream; }
    /** The work of the scan's own reads. */
    const Work& work() const { return scanned.work(); }

private:
    void startAt(std::int64_t place);
    bool chainedAt(std::int64_t at);

    FileBytes& file;
    FileBytes scanned;
    Stream frameStream;
    /** Every such frame in [scannedFrom, reach) is in found; -1 before the first scan. */
    std::int64_t scannedFrom = -1;
    std::int64_t reach = -1;
    std::deque<std::int64_t> found;
};

/** The bytes of the tag that its header (and footer, where the header states one) claims at the place, within end:
    an ID3v2 tag, an APE tag from its header to its footer, an ID3v1 tag (with the extended block "TAG+" before it);
    0 when none is there. Believes what the header says: tagFrom also looks inside. */
std::int64_t tagClaimedAt(FileBytes& file, std::int64_t at, std::int64_t end);

/** The bytes of the tag that begins at the place and ends by end, found whole: as tagClaimedAt, and no frame of the
    stream chained to the next lies inside it. A footer met from the front is no tag: its tag would lie before it. */
std::int64_t tagFrom(ChainedFrames& frames, std::int64_t at, std::int64_t end);

/** The bytes of the tag that ends at end, found whole from its footer: an ID3v1 tag (with the extended block
    "TAG+" before it); an APE tag whose header is where its footer's size puts it, when its flags state one, or
    else whose items fill that size exactly; a Lyrics3 v2 tag whose "LYRICSBEGIN" is where its size field puts it,
    a Lyrics3 v1 tag from the nearest "LYRICSBEGIN" (at most 5,100 bytes of lyrics); an ID3v2 tag whose header
    states the size its footer does. 0 when none ends there whole, or a frame of the stream chained to the next
    lies inside it. */
std::int64_t tagBefore(ChainedFrames& frames, std::int64_t end);

/** The walk over a stream's frames from its first one: each frame in turn, and how the walk ended. A frame is taken
    where it is proven whole: the next frame's header, a whole tag or the end of the audio follows it, or no frame
    chained on follows it at all (the last frame). A frame of another rate or channels than the one before it is
    taken only where the frame after it does not go back to them (a change lasting one frame is damage); in ADTS
    whose headers leave the channels to a program config element, that element's channels count. Tags between
    frames are passed over; any other bytes before a chained frame are damage, passed over to the next chain of
    frames and counted as the frames of their average size they span (at least one, and the frame before them,
    which nothing proves whole, counts with them). Frames and places are timed in ticks (tickRate a second), so a
    change of rate keeps every frame's time. */
class FrameWalk
{
public:
    enum class Ending
    {
        /** Not yet ended. */
        walking,
        /** At the end of the audio: tags and at most longestTail other bytes followed the last frame. */
        end,
        /** At a frame header, whole or in part, whose frame runs past the end of the audio. */
        cut,
        /** At a read that failed. */
        damage,
        /** At fewer bytes than a frame between two whole frames that are no frame, tag or padding (MPEG audio). */
        bytesBetweenFrames,
        /** At more than longestTail bytes after the last frame that are no tag (a download broken off, filled
            with zeros or junk): bytesAfterAudio counts them. */
        notAudioAfterLastFrame,
        /** At the break in the chain of frames past the most breaks it takes. */
        tooManyBreaks,
        /** At a frame of another kind (another MPEG audio layer) chained on to the next: what a decoder of the
            stream's first frames cannot read. */
        otherKindOfFrames,
    };

    struct Frame
    {
        std::int64_t position = 0;
        /** Where the frame's audio starts, in ticks (tickRate a second) from the walk's first frame. */
        std::int64_t unit = 0;
        Header header;
    };

    /** Where walked frames can be found again without an entry a frame: the first frame of every chain (the walk's
        first, and the first after damage) and every placeStride-th frame; the frames between follow one another by
        the sizes their headers state, with tags between them. */
    struct Place
    {
        std::int64_t position = 0;
        std::int64_t unit = 0;
        std::int64_t frame = 0;
    };

    /** Bytes after the last frame that end the audio without a word: padding, a broken tag. */
    static constexpr std::int64_t longestTail = 64 * 1024;
    /** One place per this many frames: 24 bytes per this many frames of at least 7 bytes each. */
    static constexpr std::int64_t placeStride = 64;
    /** Breaks in the chain of frames (damaged stretches) the walk takes; with the stride this bounds the
        places, whatever the file. Tags between frames are no breaks. */
    static constexpr int mostChainBreaks = 4096;

    /** A walk over the file's frames from the first frame, at firstPosition with that header. Reads the file's end
        for the tags there. */
    FrameWalk(std::int64_t fileSize, FileBytes::Read read, Syntax syntax, std::int64_t firstPosition,
              const Header& first, std::size_t chunkBytes = 1 << 20);

    /** The next frame, or nothing once the walk has ended (ending says how). */
    std::optional<Frame> next();

    Ending ending() const { return endedAs; }
    /** The audio walked, in ticks: the unit of the next frame. */
    std::int64_t units() const { return walkedUnits; }
    std::int64_t frames() const { return walkedFrames; }
    const std::vector<Place>& places() const { return walkPlaces; }
    /** The work the walk and its replays have done so far. */
    Work work() const;

    /** Where a replay of the walked frames stands: the next frame, the next place and where the frame starts. */
    struct Cursor
    {
        std::int64_t frame = 0;
        std::size_t place = 0;
        std::int64_t position = 0;
        std::int64_t unit = 0;
    };

    /** A cursor at the last place whose unit is at or before the unit (the first place when none is). */
    Cursor cursorAt(std::int64_t unit) const;

    /** The walked frame at the cursor, and the cursor moved past it, passing over tags as the walk did; nothing
        after the last walked frame, or when the bytes there no longer hold it (a file changed since the walk). */
    std::optional<Frame> replay(Cursor& cursor);

    /** The bytes of a frame replay gave, valid until the next call; null when they cannot be read. */
    const std::uint8_t* bytesOf(const Frame& frame);
    /** The count bytes at the place (at most the chunk's size), valid until the next call; null when they cannot be
        read. */
    const std::uint8_t* bytesAt(std::int64_t at, std::size_t count) { return file.bytes(at, count); }

    /** Where the walk stands: once it has ended, the place it ended at. */
    std::int64_t place() const { return position; }
    /** Where the audio ends: before the tags at the file's end. */
    std::int64_t endOfAudio() const { return audioEnd; }
    /** The bytes after the last frame that are neither a tag nor a frame cut short, once the walk has ended. */
    std::int64_t bytesAfterAudio() const { return bytesNotAudio; }

private:
    enum class Tail
    {
        ends,
        cut,
        /** More than longestTail bytes that are no tag. */
        notAudio,
    };

    /** The header at the place, with the channels a program config element states where the header leaves them
        to it. */
    std::optional<Header> headerAt(std::int64_t at);
    /** Where a header's channels and rate stand apart from another's. */
    static std::uint64_t layoutOf(const Header& header)
    {
        return (std::uint64_t{header.streamBits} << 8) | static_cast<std::uint64_t>(header.channels & 0xFF);
    }
    /** The header's channels, or in ADTS whose header and frame leave them to a program config element before,
        the last frame's: the decoder keeps the layout the last element set. */
    int carried(const Header& header) const
    {
        return header.channels != 0 || frameStream.syntax != Syntax::adts ? header.channels : lastChannels;
    }
    /** Whether the frame at the place is proven whole (the class's rules). */
    bool wholeAt(std::int64_t at, const Header& header);
    Tail tailFrom(std::int64_t at);
    bool chained(std::int64_t at, const Header& header);
    /** How the walk ends at the place, where no frame, tag or damage before a chained frame is. */
    Ending endingAt(std::int64_t at);
    /** Nothing before the place will be looked at again by the walk. */
    void forgetBefore(std::int64_t place);

    FileBytes file;
    Stream frameStream;
    ChainedFrames chains;
    /** The last frame's length in ticks, its layout, and the bits its header repeats (a cut may leave part of one
        like it). */
    std::int64_t lastFrameTicks = 0;
    std::uint64_t lastLayout = 0;
    int lastChannels = 0;
    std::uint32_t lastStreamBits = 0;
    std::int64_t bytesNotAudio = 0;
    /** Where the audio ends: before the tags the file's end holds. */
    std::int64_t audioEnd = 0;
    std::int64_t position = 0;
    std::int64_t walkedUnits = 0;
    std::int64_t walkedFrames = 0;
    std::int64_t walkedBytes = 0;
    /** Where the chain of frames so far ends (after the tags that follow its last frame). */
    std::int64_t chainEnd = -1;
    int chainBreaks = 0;
    Ending endedAs = Ending::walking;
    std::vector<Place> walkPlaces;
};
} // namespace kelm::files::frames
