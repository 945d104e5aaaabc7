#pragma once

#include "core/Guid.h"
#include "core/PropertyContainer.h"
#include "dsp/io/SampleFormatConverter.h"
#include "dsp/signals/AudioFormat.h"
#include "formats/BaseAudioEncoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::files
{
/** What an MfEncoder writes (its property 0). */
enum class MfTargetFormat : int
{
    Aac = 0, ///< AAC in an MPEG-4 file
    Mp3 = 1, ///< named for completeness; MP3 files are written by the LAME encoder, and no type is offered
    Wma = 2, ///< Windows Media Audio (version 2) in an ASF file
};

/** One output type the encoder offers: channels, sample rate and average bytes per second. */
struct MfOutputType
{
    int channels;
    int sampleRate;
    std::uint32_t bytesPerSecond;

    /** kbit/s as bytes · 8 / 1000 in unsigned 32-bit integer arithmetic. */
    int getBitRate() const noexcept { return static_cast<int>(bytesPerSecond * 8u / 1000u); }
};

/** The output types offered for a target, in a fixed order: AAC with 1, 2 or 6 channels at 44,100 or
    48,000 Hz and 96, 128, 160 or 192 kbit/s; WMA with 1 or 2 channels at the rates and bit rates whose files
    keep within 10 % of the nominal rate (the ASF packets around WMA blocks add padding at the others). No
    types for Mp3 or any other value. */
const std::vector<MfOutputType>& getMfOutputTypes(MfTargetFormat target);

/** The distinct bit rates in kbit/s offered for the format's channel count and rate (rounded to the nearest
    integer), in the order of the types; empty when none. */
std::vector<int> getMfAvailableBitRates(MfTargetFormat target, const audio::AudioFormat& format);

/** The audio subtype of the target as its wave-format GUID: AAC (0x1610), MP3 (0x0055), or for WMA that of
    the codec written (0x0161, WMA version 2); the null GUID for any other value. */
Guid getMfSubtype(MfTargetFormat target);

/** Stores the target as property 0 through setProperty (own hook always, listeners with notify). */
inline void setMfTargetFormat(PropertyContainer& container, MfTargetFormat target, bool notify)
{
    container.setEnum(0, target, notify);
}

/** Writes AAC in MPEG-4 and WMA in ASF files with FFmpeg's encoders and muxers, which reach the file only
    through our byte stream. The blocks are handed over as 16-bit PCM with running timestamps; the file is
    finished (last frames, container index) when the encoder is destroyed. No metadata is written.

    Options: property 0 the target (MfTargetFormat, default Aac), property 1 the bit rate in kbit/s (int,
    default 128). The output type is the first offered type (getMfOutputTypes) with the format's channel
    count, its rate rounded to the nearest integer and that bit rate; without one the open fails.

    One thread at a time; no lock. */
class MfEncoder : public BaseAudioEncoder
{
public:
    MfEncoder();
    /** Finishes the file when open; failures go to the debug output. */
    ~MfEncoder() override;

    /** Converts the block to 16-bit PCM and encodes it; its duration is frames · 10^7 / rate in 100-ns units,
        truncated, and its time the running sum of the earlier durations. Returns the block's frames, or 0 when
        not open, for a block of another channel count, or when encoding or the stream fails. */
    int write(const audio::Signal32& block) override;

    /** Chooses the output type, then replaces any file of that name and writes the container's head. False
        when no offered type matches (no file is made then), or the file cannot be created or begun; a file
        that was created stays. */
    bool openFile(const std::string& path, const audio::AudioFormat& format) override;

    /** The encoding part of openFile, on any seekable stream. */
    bool openMediaStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat& format);

    /** The time (100-ns units) the next block gets. */
    std::int64_t getSampleTime() const noexcept { return sampleTime; }

private:
    struct Library;

    /** The offered type for the options and format, or nothing. */
    const MfOutputType* chooseOutputType(const audio::AudioFormat& audioFormat) const;
    bool encodeQueued(bool flush);
    bool receivePackets();
    /** Encodes what is queued and writes the container's trailer; false when the codec or the stream failed. */
    bool finish() override;

    std::unique_ptr<Library> library;
    audio::AudioFormat format;
    std::uint32_t bitsPerSample = 16;
    audio::SampleFormatConverter converter;
    std::int64_t sampleTime = 0;
    std::vector<std::uint8_t> pcm;
};
} // namespace kelm::files
