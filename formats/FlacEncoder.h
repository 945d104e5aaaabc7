#pragma once

#include "formats/BaseAudioEncoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::files
{
/** Writes FLAC files with libFLAC's stream encoder, through callbacks over our own output stream; the file is
    finished (last frame, STREAMINFO with length and MD5) when the encoder is destroyed.

    Options: property 0 the compression level (int, default 5; the library limits it to 0..8) and
    NumberFormat the sample depth: 0 and 1 write 8 bits, 2 (the default) 16, 3 24; every other value, 32-bit
    integer and float included, makes openStream fail. Verification is on: the library decodes every frame
    again and compares.

    Metadata: one VORBIS_COMMENT block with TITLE, ARTIST, ALBUM, GENRE, DATE, COPYRIGHT, DESCRIPTION, ISRC and
    TRACK, each only when its text property is set (values made valid UTF-8); without any of them the file has
    no VORBIS_COMMENT block at all (the library would otherwise add an empty one).

    One thread at a time; no lock. */
class FlacEncoder : public BaseAudioEncoder
{
public:
    FlacEncoder();
    /** Finishes the file when the open succeeded; failures go to the debug output. */
    ~FlacEncoder() override;

    /** Converts the block to integers of the chosen depth (x · 2^(bits-1), limited to the depth's range,
        truncated toward zero; NaN as 0) and hands them to the library. Returns the block's frames, or 0 when
        not open, for a block of another channel count, or when the library fails (a short stream write is
        fatal to it; every later write then fails too). */
    int write(const audio::Signal32& block) override;

    /** Keeps the stream, configures and initialises the library and writes the file's head. False for a
        sample depth outside the table above, a channel count or rate FLAC cannot hold (1 to 8 channels,
        rates to 655,350 Hz), or a head the stream did not accept. */
    bool openStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat& format) override;

    struct Callbacks;

private:
    friend struct Callbacks;
    struct Library;

    /** Writes the last frame and the final STREAMINFO; false when the library or the stream refused them. */
    bool finish() override;

    std::unique_ptr<Library> library;
    std::shared_ptr<BinaryOutputStream> stream;
    audio::AudioFormat format;
    std::vector<std::int32_t> interleaved;
    float sampleScale = 32768.0f;
    /** Where the last metadata block written so far begins, and its first header byte, so that the block
        before a dropped VORBIS_COMMENT can be marked as the last one. */
    std::int64_t lastMetadataOffset = -1;
    std::uint8_t lastMetadataHeader = 0;
    bool dropLibraryComment = false;
};
} // namespace kelm::files
