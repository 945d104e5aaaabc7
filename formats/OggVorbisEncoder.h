#pragma once

#include "formats/BaseAudioEncoder.h"

#include <memory>

namespace kelm::files
{
/** Writes Ogg Vorbis files with libvorbis, libvorbisenc and libogg, page by page to our own output stream;
    the file is finished (last packets, end-of-stream page) when the encoder is destroyed.

    Options: property 1 "FIXED-BITRATE" (bool, default true when absent) chooses a constant bitrate of
    property 0 "BITRATE" kbit/s (int, default 128) as minimum, nominal and maximum; otherwise VBR at quality
    property 2 "VBR-QUALITY" / 100 (float percent, default 50). Comments TITLE, ARTIST, ALBUM, GENRE, DATE,
    COPYRIGHT, DESCRIPTION, ISRC, TRACK for the text properties present (values made valid UTF-8). The stream
    has serial number 0, and the three header packets stand alone on their pages. Channels are written in
    Vorbis's order for their count.

    One thread at a time; no lock. */
class OggVorbisEncoder : public BaseAudioEncoder
{
public:
    OggVorbisEncoder();
    /** Finishes the file when open; failures go to the debug output. */
    ~OggVorbisEncoder() override;

    /** Writes the last packets and the end-of-stream page; false when the stream refused a page. */
    bool finish() override;

    /** Encodes the block and writes the pages that are complete. Returns the block's frames; 0 when not
        open, for an empty block or one of another channel count, or when the stream did not take a page
        (the file is then damaged, and the export reports it). */
    int write(const audio::Signal32& block) override;

    /** Keeps the stream, sets the library up and writes the header pages. False when the library refuses the
        settings (a bitrate or rate it has no mode for, no channels) or the stream refuses the headers. */
    bool openStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat& format) override;

private:
    struct Library;

    /** Takes every block the library has ready through analysis and the bitrate manager into pages. */
    bool drain();
    bool writePage();
    void clear();

    std::unique_ptr<Library> library;
    std::shared_ptr<BinaryOutputStream> stream;
    audio::AudioFormat format;
    bool isOpen = false;
    bool streamFailed = false;
};
} // namespace kelm::files
