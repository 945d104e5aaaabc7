#pragma once

#include "core/BinaryStream.h"
#include "core/MemoryStream.h"
#include "dsp/signals/Signal.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

/** Named byte segments for processor state that is not a parameter value (a learned
    noise profile, measured filter responses, an automation curve, file lists).

    A processor offering such state derives from BaseAudioProcessor and BaseCustomData;
    its saved state appends the segments after the parameter values. Segments that hold
    a signal use one layout (little-endian): int32 channel count C, int32 frame count F,
    then C × F float32 samples, channel after channel, no padding. */
namespace kelm::audio
{
struct CustomDataSegment
{
    /** The name and a new empty stream. */
    explicit CustomDataSegment(const std::string& name);

    /** The name and a new stream holding a copy of the size bytes, positioned at 0.
        A negative size is taken as 0. */
    CustomDataSegment(const std::string& name, const void* bytes, int size);

    /** The name and a new stream holding the signal in the signal layout, positioned
        at 0, so readSignal() reads it back at once. */
    CustomDataSegment(const std::string& name, const Signal32& signal);

    /** Writes the signal layout at the stream's position: the signal's own channels and
        frames (not the storage's padding or unused tail). Reads the signal's rows in
        place; the signal is not detached. */
    void writeSignal(const Signal32& signal);

    /** Reads a signal in the signal layout at the stream's position. Counts that are
        negative, need more bytes than the stream holds after the header or give a shape
        Signal32 cannot hold give an empty signal (no channels) without allocating for
        them. */
    Signal32 readSignal();

    /** A fixed ASCII identifier chosen by the processor. */
    std::string name;

    /** The segment's bytes: its content is the whole stream [0, size), whatever the
        position. Never null in a constructed segment; copies of a segment share it. */
    std::shared_ptr<kelm::files::MemoryStream> stream;
};

/** Implemented by processors with extra state. Called on the message thread, or
    wherever the processor's state is saved and loaded, under the processor's own rules. */
class BaseCustomData
{
public:
    virtual ~BaseCustomData() = default;

    /** Appends the processor's segments in its own order. */
    virtual void getCustomData(std::vector<CustomDataSegment>& segments) = 0;

    /** Takes the processor's extra state from the segments, found by name. How a missing
        or malformed segment is handled is each processor's own choice. */
    virtual void setCustomData(const std::vector<CustomDataSegment>& segments) = 0;
};

/** The signal layout onto any stream; false when the stream accepted fewer bytes. */
bool writeSignal(kelm::files::BinaryOutputStream& stream, const Signal32& signal);

/** Reads the signal layout. False (signal set empty) when a count is negative, when the
    samples need more bytes than the stream has left (checked before allocating), when
    the stream runs short, or when Signal32 cannot hold the shape (a frame count within
    15 of the int limit); streams that cannot tell their size are read in bounded pieces
    before the signal is made. Never throws for bad counts. */
bool readSignal(kelm::files::BinaryInputStream& stream, Signal32& signal);

/** One segment as saved processor state stores it: int32 name length, the name bytes,
    int32 data length, the data (the segment stream's whole content). False when the
    stream accepted fewer bytes or the data exceed a 32-bit length (nothing written). */
bool writeCustomDataSegment(kelm::files::BinaryOutputStream& stream, const CustomDataSegment& segment);

/** Reads one segment in that form; its stream holds the data, positioned at 0. Nothing
    when a length is negative, exceeds the bytes left or is not delivered in full. */
std::optional<CustomDataSegment> readCustomDataSegment(kelm::files::BinaryInputStream& stream);

/** int32 segment count S, then S segments as above. */
bool writeCustomDataSegments(kelm::files::BinaryOutputStream& stream, const std::vector<CustomDataSegment>& segments);

/** Reads an int32 count and that many segments, appending them; false (segments
    unchanged) on a negative count, a count the bytes left cannot hold, or any segment
    that cannot be read. */
bool readCustomDataSegments(kelm::files::BinaryInputStream& stream, std::vector<CustomDataSegment>& segments);
} // namespace kelm::audio
