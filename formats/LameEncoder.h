#pragma once

#include "formats/BaseAudioEncoder.h"
#include "formats/ID3TagWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm::files
{
/** The channel modes of LAME's MPEG_mode_e that the MP3 options use, with the library's values. */
enum class MPEG_mode_e : int
{
    Stereo = 0,
    JointStereo = 1,
    Mono = 3,
};

/** Writes MP3 files with the LAME library, which is loaded when the encoder is made (dlopen by name, never
    linked): without it MP3 files cannot be written and nothing else is affected. The file is an ID3v2.3 tag
    (always, at least its header), LAME's frames from the float samples, whose first frame is rewritten with
    LAME's finished tag frame ("Info"/"Xing" and "LAME": length, encoder delay and padding, so decoders play it
    gaplessly), and a 128-byte ID3v1 tag.

    Options (the MP3 format's settings): property 0 the bit rate in kbit/s (int, 128), 1 the BitRateMode
    (Constant), 2 the MPEG_mode_e for two channels (Stereo), 3 the VBR quality 0 (best) to 9 (int, 5).
    Constant: lame_set_VBR(0) and lame_set_brate; Average: lame_set_preset(bit rate); Variable: lame_set_VBR(4,
    vbr_mtrh) and lame_set_VBR_q. Mono is always encoded as mode Mono. Metadata: the texts and pictures of the
    ID3TagWriter.

    Each encoder loads the library and looks up its entry points for itself, so encoders on several threads
    share nothing. One thread at a time per encoder; no lock. */
class LameEncoder : public BaseAudioEncoder
{
public:
    enum class BitRateMode : int
    {
        Constant = 0,
        Average = 1,
        Variable = 2,
    };

    static constexpr const char* defaultLibraryName = "libmp3lame.so.0";

    /** Loads the library by name (a name without "/" is searched as the dynamic loader searches) and looks up
        its fourteen entry points; when one of them is missing the library counts as absent. */
    explicit LameEncoder(const std::string& libraryName = defaultLibraryName);
    /** Finishes the file when it was opened and not finished (failures go to the debug output), then releases
        the library. */
    ~LameEncoder() override;

    /** True when the library and all its entry points were found. */
    bool isLibraryLoaded() const;

    /** Sets LAME up for the format and options and writes the ID3v2 tag. False without the library, for other
        than one or two channels, a rate that is not a positive number, when LAME refuses the settings, or when
        the stream does not take the tag. */
    bool openStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat& format) override;

    /** Encodes the block, its samples limited to -1 ... 1 (NaN as 0); returns its frames when every encoded byte
       reached the stream, else 0 (also when not open, for a block of another channel count, or when LAME reports an
       error). */
    int write(const audio::Signal32& block) override;

    /** Flushes LAME's last frames, writes the ID3v1 tag and the LAME tag frame over the first frame and releases
        the stream. True when all of it reached the stream; false when a write failed or the encoder is not open
        or already finished. */
    bool finish() override;

    /** The size of the encoded-bytes buffer: at least 2 × frames + 7,200 for the largest block written. */
    std::size_t getBufferSize() const { return mp3Buffer.size(); }

private:
    struct Library;
    bool writeExactlyToStream(const std::uint8_t* data, int count);
    void closeLame();

    std::unique_ptr<Library> library;
    void* lame = nullptr;
    ID3TagWriter tagWriter;
    std::int64_t audioStart = 0;
    std::vector<std::uint8_t> mp3Buffer;
    /** The block's samples limited to full scale, channel after channel. */
    std::vector<float> limited;
    std::shared_ptr<BinaryOutputStream> stream;
    audio::AudioFormat format;
};
} // namespace kelm::files
