#pragma once

#include "core/Anchor.h"
#include "core/BinaryStream.h"
#include "core/PropertyContainer.h"
#include "dsp/io/BaseAudioReader.h"
#include "formats/MediaOpenCheck.h"

#include <memory>
#include <string>

namespace kelm::files
{
/** An audio reader that opens a file or a byte stream and carries the file's metadata in its property
    container (AudioFileProperty ids).

    Callers' order: create, optionally setAnchorTarget, openFile or openStream, read format, length and
    metadata, read blocks, close. A concrete decoder implements openStream (parsing the stream and filling
    format and length) and inherits openFile. Opening never throws for a missing, unrecognised or unreadable
    file: it returns false. One thread at a time; no lock. */
class BaseAudioDecoder : public audio::BaseAudioReader, public PropertyContainer
{
public:
    /** Stores path, opens the file for reading (others may read and write it meanwhile) and hands it to
        openStream. False when the file cannot be opened or openStream rejects it; the file is then closed.
        Exceptions from openStream pass through (the stream is released on the way out). */
    virtual bool openFile(const std::string& path);

    /** Parses the stream and fills format, length, metadata and anchors; true when the audio can be read.
        Base: releases the stream and returns false. */
    virtual bool openStream(std::shared_ptr<BinaryInputStream> stream);

    /** Releases the input and the decoding state. */
    virtual void close() = 0;

    /** When set before opening, the decoder appends the file's markers, regions and loops to it. */
    void setAnchorTarget(std::shared_ptr<AnchorSupport> target) { anchorTarget = std::move(target); }
    const std::shared_ptr<AnchorSupport>& getAnchorTarget() const { return anchorTarget; }

    /** The path given to openFile (UTF-8); empty when opened on a stream. */
    const std::string& getPath() const { return path; }

    /** Why the last open refused its input, translated, when the decoder can say more than that the input
        cannot be parsed (a format the system does not work with, a sample format it cannot read); empty
        otherwise and after an open that succeeded. */
    const std::string& getOpenError() const { return openError; }

    /** Why the last open refused its input as holding more of something than the system reads, translated and
        naming the file and what it holds too much of ("The file x.ogg holds a Vorbis codebook of more than 65536
        entries."); empty otherwise and after an open that succeeded. The format registry tells the user this
        instead of its own wording. */
    const std::string& getLimitError() const { return limitError; }

protected:
    /** Reports that the stream ended (or could not be read on) at the frame, before the length: "The file x.flac
        ends after 0:01.86 of 0:20.00." Nothing when the frame is at or past the length. */
    void reportEndBefore(std::int64_t frame);
    /** Reports a damaged stretch of the stream at the frame, delivered as silence or ending the reads: "The file
        x.flac has a damaged frame at 0:09.31." */
    void reportDamageAt(std::int64_t frame);
    /** Reports a stream cut off at the frame where no length it stated can be trusted (a raw stream whose last
        frame is incomplete): "The file x.aac breaks off after 0:02.02." */
    void reportBreaksOffAt(std::int64_t frame);
    /** Reports more bytes after a raw stream's last frame, which ends at the frame, than a file ends with, none of
        them audio (a download broken off and filled with zeros): "The audio of x.mp3 ends at 0:09.97; the 1048576
        bytes after it are not audio." */
    void reportNotAudioAfter(std::int64_t frame, std::int64_t bytes);
    /** Reports bytes between two whole frames: "The file x.mp3 has bytes between two whole frames at 0:01.20." */
    void reportBytesBetweenFrames(std::int64_t frame);
    /** Reports frames of another kind that the stream's decoder cannot read (another MPEG audio layer) from the
        frame on: "The file x.mp3 changes to another layer of MPEG audio at 0:06.01." */
    void reportOtherKindOfFramesAt(std::int64_t frame);
    /** Refuses the open for holding too much: the template for a file with a name, or the one for a stream
        without, with #LIMIT# replaced, becomes the limit error. */
    void refuseOverLimit(const char* withName, const char* withoutName, std::int64_t limit);
    /** Has the worker open the data first (MediaOpenCheck.h), by the path given to openFile or else from the stream
        (which it may replace by one giving the same bytes): true when the worker read it or the check is off;
        otherwise the worker's refusal becomes the open and limit errors and the result is false. */
    bool passesOpenCheck(openCheck::Decoder decoder, std::shared_ptr<BinaryInputStream>& stream);

    std::string path;
    std::string openError;
    std::string limitError;
    std::shared_ptr<AnchorSupport> anchorTarget;

private:
    /** Reports the template for a file with a name, or the one for a stream without, with the frame's time. */
    void reportAtTime(std::int64_t frame, const char* withName, const char* withoutName);
};
} // namespace kelm::files
