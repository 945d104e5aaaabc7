#pragma once

#include "formats/BaseMediaFileFormat.h"
#include "formats/MfEncoder.h"

/** The eight file formats the system reads and writes. Option ids and saved keys:
    - Wave, AIFF, Wave64: NumberFormat "NUMBER-FORMAT" (given by the registry: 16 bit PCM).
    - Ogg Vorbis: 1 "FIXED-BITRATE" (bool, false), 0 "BITRATE" (int kbit/s, 128), 2 "VBR-QUALITY" (float %, 50).
    - AAC, WMA: 1 "BITRATE" (int kbit/s, given by the registry: 128); their encoders get the target as property 0.
    - MP3: 0 "BITRATE" (int, 128), 1 "BITRATE-MODE" (LameEncoder::BitRateMode, Constant), 2 "CHANNEL-MODE"
      (MPEG_mode_e, Stereo), 3 "VBR-QUALITY" (int 0 to 9, 5).
    - FLAC: NumberFormat "NUMBER-FORMAT" (16 bit PCM, folded to 8, 16 or 24 bits), 0 "COMPRESSION-LEVEL" (5). */
namespace kelm::files
{
/** A format that both reads and writes, named by an English name and file-type description (translated each time
    they are asked for) and its extensions. */
class DescribedFileFormat : public BaseMediaFileFormat
{
public:
    std::string getName() const override;
    FileTypeDescription getFileType() const override;
    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }

protected:
    DescribedFileFormat(const char* englishName, const char* englishDescription, std::vector<std::string> extensions);

private:
    const char* name;
    const char* description;
    std::vector<std::string> fileExtensions;
};

/** The uncompressed formats: their page offers the five number formats. */
class PcmFileFormat : public DescribedFileFormat
{
public:
    std::vector<std::shared_ptr<BasePropertyRepresentation>>
    getSettingsRepresentations(const audio::AudioFormat& format) const override;

protected:
    using DescribedFileFormat::DescribedFileFormat;
};

class WaveFileFormat : public PcmFileFormat
{
public:
    WaveFileFormat();
    std::shared_ptr<BaseAudioDecoder> createDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createEncoder() const override;
};

class AiffFileFormat : public PcmFileFormat
{
public:
    AiffFileFormat();
    /** Refuses what the decoder would not open again: rates and channel counts outside the supported ones
        (audio::describeUnsupportedFormat). */
    bool isFormatSupported(const audio::AudioFormat& format, std::string& error) const override;
    std::shared_ptr<BaseAudioDecoder> createDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createEncoder() const override;
};

class Wave64FileFormat : public PcmFileFormat
{
public:
    Wave64FileFormat();
    std::shared_ptr<BaseAudioDecoder> createDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createEncoder() const override;
};

/** The formats of the compressed-audio decoder and encoder: the page lists the bit rates the encoder offers for
    the format to be written; every encoder gets the target as property 0, whatever the settings hold. */
class MfFileFormat : public DescribedFileFormat
{
public:
    std::vector<std::shared_ptr<BasePropertyRepresentation>>
    getSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createEncoder() const override;

protected:
    MfFileFormat(MfTargetFormat target, const char* englishName, const char* englishDescription,
                 std::vector<std::string> extensions);

private:
    MfTargetFormat target;
};

/** AAC in MPEG-4 files. */
class AacFileFormat : public MfFileFormat
{
public:
    AacFileFormat();
};

/** Windows Media Audio in ASF files. */
class WmaFileFormat : public MfFileFormat
{
public:
    WmaFileFormat();
};

class OggFileFormat : public DescribedFileFormat
{
public:
    OggFileFormat();
    std::vector<std::shared_ptr<BasePropertyRepresentation>>
    getSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createEncoder() const override;
};

/** MP3: read through the compressed-audio decoder, written through LAME; only mono and stereo at the MPEG
    sample rates are accepted. */
class Mp3FileFormat : public DescribedFileFormat
{
public:
    Mp3FileFormat();
    /** False with the translated reason for more than two channels, or a rate that does not round to 8,000,
        11,025, 12,000, 16,000, 22,050, 32,000, 44,100 or 48,000 Hz. */
    bool isFormatSupported(const audio::AudioFormat& format, std::string& error) const override;
    std::vector<std::shared_ptr<BasePropertyRepresentation>>
    getSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createEncoder() const override;
};

/** FLAC. It listens to its own settings: a number format set there is folded to one FLAC writes (2 stays 16
    bit; 3 to 6 become 24 bit; anything else 8 bit) and stored back without telling the listeners again. */
class FlacFileFormat : public DescribedFileFormat, private PropertyContainer::Listener
{
public:
    FlacFileFormat();
    ~FlacFileFormat() override;
    std::vector<std::shared_ptr<BasePropertyRepresentation>>
    getSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createEncoder() const override;

private:
    void propertyChanged(int id, const Variant& value) override;
};
} // namespace kelm::files
