/*
 * Binds each audio format to its names, extensions, option defaults, settings page, encoder and
 * decoder. Numeric property ids tie the parts together: a default is stored under an id,
 * settingsKeys gives that id its saved name, and getSettingsRepresentations offers a control for
 * the same id, so the three must change together. The Ogg, MP3 and FLAC constructors store their
 * own defaults; the PCM, AAC and WMA constructors store none and rely on the registry to add them.
 * Encoders are made through makeEncoderWithSettings, so an option has to be set before the encoder
 * is created, while decoders take no settings.
 */
#include "formats/MediaFileFormats.h"

#include "core/TranslationHook.h"
#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/AudioFileProperty.h"
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/LameEncoder.h"
#include "formats/MfDecoder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include <array>
#include <cmath>
#include <utility>

namespace kelm::files
{
namespace
{
using Representations = std::vector<std::shared_ptr<BasePropertyRepresentation>>;

} // namespace

// Both texts are kept as bare pointers, not copied, so they must outlive the format; the
// constructors below pass string literals, which do. They stay in English because they are the
// lookup keys for translateText.
DescribedFileFormat::DescribedFileFormat(const char* englishName, const char* englishDescription,
                                         std::vector<std::string> extensions)
    : name(englishName), description(englishDescription), fileExtensions(std::move(extensions))
{
}

std::string DescribedFileFormat::getName() const
{
    return translateText(name);
}

FileTypeDescription DescribedFileFormat::getFileType() const
{
    return {translateText(description), fileExtensions};
}

// The audio format is ignored: the same number formats are offered whatever the channels or rate.
// The id is the one under which givePcmOptions in the registry stores the 16 bit default, so the
// control edits that value.
Representations PcmFileFormat::getSettingsRepresentations(const audio::AudioFormat&) const
{
    return {std::make_shared<MultipleChoiceRepresentation<audio::NumberFormat>>(
        AudioFileProperty::NumberFormat, translateText("Number format"), audio::getNumberFormatNames())};
}

WaveFileFormat::WaveFileFormat() : PcmFileFormat("Wave Audio", "Wave Audio Files", {"wav", "bwf"}) {}

AiffFileFormat::AiffFileFormat()
    : PcmFileFormat("Audio Interchange File Format (AIFF)", "Audio Interchange File Format (AIFF) Files",
                    {"aiff", "aif", "aifc"})
{
}

Wave64FileFormat::Wave64FileFormat() : PcmFileFormat("Wave64 Audio", "Wave64 Audio Files", {"w64"}) {}

// The target chosen here is what separates one subclass from another; the bit rate list and the
// encoder both depend on it, and nothing changes it later.
MfFileFormat::MfFileFormat(MfTargetFormat targetFormat, const char* englishName, const char* englishDescription,
                           std::vector<std::string> extensions)
    : DescribedFileFormat(englishName, englishDescription, std::move(extensions)), target(targetFormat)
{
}

Representations MfFileFormat::getSettingsRepresentations(const audio::AudioFormat& format) const
{
    // The rates depend on both the target and the format to be written, so the list is built anew
    // on each call. A rate of 192 gives the text "192" plus the translated " kbps" and the plain
    // int 192 as its value.
    std::vector<std::pair<std::string, int>> choices;
    for (const int rate : getMfAvailableBitRates(target, format))
        choices.emplace_back(std::to_string(rate) + translateText(" kbps"), rate);
    // Id 1 is the one giveBitRateOption sets to 128; id 0 is left out because it carries the
    // target on the encoder.
    return {std::make_shared<MultipleChoiceRepresentation<int>>(1, translateText("Bit rate"), choices)};
}

std::shared_ptr<BaseAudioDecoder> MfFileFormat::createDecoder() const
{
    // The decoder is not told the target, unlike the encoder, so AAC and WMA files are opened by
    // the same class in the same way.
    return std::make_shared<MfDecoder>();
}

std::shared_ptr<BaseAudioEncoder> MfFileFormat::createEncoder() const
{
    auto encoder = makeEncoderWithSettings<MfEncoder>();
    // Set after the settings have been handed over, so a value they might hold under the same
    // property cannot replace the target.
    setMfTargetFormat(*encoder, target, true);
    return encoder;
}

// The extensions include mp4, mov and m4v, so the registry's lookup sends files with those names
// to this format and its decoder as well.
AacFileFormat::AacFileFormat()
    : MfFileFormat(MfTargetFormat::Aac, "MPEG-4 Audio", "MPEG-4 Audio (AAC) Files", {"m4a", "mp4", "aac", "mov", "m4v"})
{
}

WmaFileFormat::WmaFileFormat()
    : MfFileFormat(MfTargetFormat::Wma, "Windows Media Audio Files", "Windows Media Audio Files", {"wma", "wmv"})
{
}

std::shared_ptr<BaseAudioDecoder> WaveFileFormat::createDecoder() const
{
    return std::make_shared<WaveDecoder>();
}

std::shared_ptr<BaseAudioEncoder> WaveFileFormat::createEncoder() const
{
    return makeEncoderWithSettings<WaveEncoder>();
}

OggFileFormat::OggFileFormat() : DescribedFileFormat("Ogg Vorbis Audio", "Ogg Vorbis Audio Files", {"ogg"})
{
    // Each value is stored with the type its reader expects: the switch is a bool to match the
    // bool choice on the page, the bit rate an int in kbit/s, the quality a float in percent.
    // Fixed rate starts off.
    settings.setBool(1, false);
    settings.setInt(0, 128);
    settings.setFloat(2, 50.0f);
    settingsKeys = {{"FIXED-BITRATE", 1}, {"BITRATE", 0}, {"VBR-QUALITY", 2}};
}

Representations OggFileFormat::getSettingsRepresentations(const audio::AudioFormat&) const
{
    // The controls follow reading order (ids 1, 0, 2), not id order. Both the bit rate and the
    // quality editor are listed whatever the switch holds.
    return {std::make_shared<MultipleChoiceRepresentation<bool>>(
                1, translateText("Enable fixed rate"),
                std::vector<std::pair<std::string, bool>>{{translateText("Off"), false}, {translateText("On"), true}}),
            std::make_shared<TextEditorRepresentation>(0, translateText("Fixed bitrate (kbps)")),
            std::make_shared<TextEditorRepresentation>(2, translateText("Variable bitrate quality (%)"))};
}

std::shared_ptr<BaseAudioDecoder> OggFileFormat::createDecoder() const
{
    return std::make_shared<OggVorbisDecoder>();
}

std::shared_ptr<BaseAudioEncoder> OggFileFormat::createEncoder() const
{
    return makeEncoderWithSettings<OggVorbisEncoder>();
}

// The display name is the file-type description, as the media codec service names it.
Mp3FileFormat::Mp3FileFormat()
    : DescribedFileFormat("MPEG Layer 3 Audio Files", "MPEG Layer 3 Audio Files", {"mp3", "mpg", "mpeg"})
{
    // The ids and types are those LameEncoder documents for its properties 0 to 3, so renumbering
    // an option here means changing the encoder, the saved keys and the page too.
    settings.setInt(0, 128);
    settings.setEnum(1, LameEncoder::BitRateMode::Constant);
    settings.setEnum(2, MPEG_mode_e::Stereo);
    settings.setInt(3, 5);
    // What a settings file may set the enumerations to: their own values only.
    settings.setValueLimits(1, {0, 2, {}});
    // The range 0 to 3 alone would let 2 through, which is no enumerator of MPEG_mode_e; the
    // explicit list leaves 0, 1 and 3.
    settings.setValueLimits(2, {0, 3, {0, 1, 3}});
    settingsKeys = {{"BITRATE", 0}, {"BITRATE-MODE", 1}, {"CHANNEL-MODE", 2}, {"VBR-QUALITY", 3}};
}

bool Mp3FileFormat::isFormatSupported(const audio::AudioFormat& format, std::string& error) const
{
    // Channels are checked before the rate, so a file wrong in both respects reports the channels.
    // The error text is written only on refusal.
    if (format.getNumChannels() > 2)
    {
        error = translateText("MP3 files can only be mono or stereo.");
        return false;
    }
    constexpr double rates[] = {8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000};
    // Rounding lets a rate a fraction of a hertz off pass: 44100.3 becomes 44100 and matches,
    // while 44099.4 becomes 44099 and is refused. Whole numbers of this size are exact in a
    // double, so the comparison with == is reliable; NaN equals none of them and is refused.
    const double rounded = std::round(format.sampleRate);
    for (const double rate : rates)
        if (rounded == rate)
            return true;
    // The message spells out the rates of the table above, so a change to one needs the same
    // change in the other.
    error = translateText("MP3 files must have one of the following sample rates: 8 kHz, 11.025 kHz, 12 kHz, 16 kHz, "
                          "22.05 kHz, 32 kHz, 44.1 kHz or 48 kHz. Please convert the sample format before saving.");
    return false;
}

Representations Mp3FileFormat::getSettingsRepresentations(const audio::AudioFormat&) const
{
    // The default of 128 has to stay among these values for the page to have an entry that matches
    // it.
    constexpr std::array<int, 13> bitRates = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    std::vector<std::pair<std::string, int>> rateChoices;
    for (const int rate : bitRates)
        rateChoices.emplace_back(std::to_string(rate) + translateText(" kbps"), rate);

    std::vector<std::pair<std::string, int>> qualityChoices;
    for (int quality = 0; quality <= 9; ++quality)
    {
        // Only the two ends carry an explanation: 0 reads "0 - best quality", 5 just "5", 9 "9 -
        // best compression".
        std::string text = std::to_string(quality);
        if (quality == 0)
            text += translateText(" - best quality");
        else if (quality == 9)
            text += translateText(" - best compression");
        qualityChoices.emplace_back(std::move(text), quality);
    }

    using Mode = LameEncoder::BitRateMode;
    // The stereo mode offers two entries although the settings also accept Mono: the encoder uses
    // mode Mono for one channel by itself, so the user has nothing to choose there.
    return {std::make_shared<MultipleChoiceRepresentation<int>>(0, translateText("Bit rate"), rateChoices),
            std::make_shared<MultipleChoiceRepresentation<MPEG_mode_e>>(
                2, translateText("Stereo mode"),
                std::vector<std::pair<std::string, MPEG_mode_e>>{
                    {translateText("Stereo"), MPEG_mode_e::Stereo},
                    {translateText("Joint stereo"), MPEG_mode_e::JointStereo}}),
            std::make_shared<MultipleChoiceRepresentation<Mode>>(
                1, translateText("Bitrate mode"),
                std::vector<std::pair<std::string, Mode>>{{translateText("Constant bitrate (CBR)"), Mode::Constant},
                                                          {translateText("Average bitrate (ABR)"), Mode::Average},
                                                          {translateText("Variable bitrate (VBR)"), Mode::Variable}}),
            std::make_shared<MultipleChoiceRepresentation<int>>(3, translateText("VBR quality"), qualityChoices)};
}

std::shared_ptr<BaseAudioDecoder> Mp3FileFormat::createDecoder() const
{
    return std::make_shared<MfDecoder>();
}

std::shared_ptr<BaseAudioEncoder> Mp3FileFormat::createEncoder() const
{
    return makeEncoderWithSettings<LameEncoder>();
}

FlacFileFormat::FlacFileFormat() : DescribedFileFormat("FLAC Audio", "FLAC Audio Files", {"flac"})
{
    setNumberFormat(settings, audio::NumberFormat::pcm16, true);
    setNumberFormatLimits(settings);
    settings.setInt(0, 5);
    settingsKeys = {{"NUMBER-FORMAT", AudioFileProperty::NumberFormat}, {"COMPRESSION-LEVEL", 0}};
    // After the initial values, so the initial 16 bits are stored as given.
    settings.addListener(this);
}

FlacFileFormat::~FlacFileFormat()
{
    // The settings belong to the base class and outlive this part of the object; without the
    // removal they would keep a pointer to a listener that no longer exists.
    settings.removeListener(this);
}

void FlacFileFormat::propertyChanged(int id, const Variant&)
{
    // Changes to the compression level are ignored, and so is a number format stored under another
    // type, which could not be read as the enumeration.
    if (id != AudioFileProperty::NumberFormat || !settings.hasValueOfType<audio::NumberFormat>(id))
        return;
    // The value is read back from the settings instead of taken from the parameter, so this relies
    // on the container storing before it notifies. For example, a stored 5 lies within 3 to 6 and
    // becomes pcm24, 2 stays pcm16, and 0 or 1 falls through to pcm8.
    const int value = static_cast<int>(getNumberFormat(settings, audio::NumberFormat::pcm16));
    const auto folded = value == 2                 ? audio::NumberFormat::pcm16
                        : value >= 3 && value <= 6 ? audio::NumberFormat::pcm24
                                                   : audio::NumberFormat::pcm8;
    // Without notification, so this hook does not run again.
    setNumberFormat(settings, folded, false);
}

Representations FlacFileFormat::getSettingsRepresentations(const audio::AudioFormat&) const
{
    using audio::NumberFormat;
    // Levels 0 to 8 are offered with the int itself as value; the text marked as default must
    // agree with the 5 set in the constructor.
    std::vector<std::pair<std::string, int>> levels;
    for (int level = 0; level <= 8; ++level)
    {
        // The digit-only levels are not translated.
        std::string text = level == 0   ? translateText("0 - fastest")
                           : level == 5 ? translateText("5 - default")
                           : level == 8 ? translateText("8 - best compression")
                                        : std::to_string(level);
        levels.emplace_back(std::move(text), level);
    }
    // These three entries are exactly the results propertyChanged can fold to, so the page shows
    // no format that could not remain stored.
    return {std::make_shared<MultipleChoiceRepresentation<NumberFormat>>(
                AudioFileProperty::NumberFormat, translateText("Number format"),
                std::vector<std::pair<std::string, NumberFormat>>{{translateText("8 bit PCM"), NumberFormat::pcm8},
                                                                  {translateText("16 bit PCM"), NumberFormat::pcm16},
                                                                  {translateText("24 bit PCM"), NumberFormat::pcm24}}),
            std::make_shared<MultipleChoiceRepresentation<int>>(0, translateText("Compression level"), levels)};
}

std::shared_ptr<BaseAudioDecoder> FlacFileFormat::createDecoder() const
{
    return std::make_shared<FlacDecoder>();
}

std::shared_ptr<BaseAudioEncoder> FlacFileFormat::createEncoder() const
{
    return makeEncoderWithSettings<FlacEncoder>();
}

bool AiffFileFormat::isFormatSupported(const audio::AudioFormat& format, std::string& error) const
{
    // An empty reason means the format is supported, and error then keeps its old content.
    // Otherwise the reason is passed on as it comes, without translation here.
    const auto reason = audio::describeUnsupportedFormat(format);
    if (reason.empty())
        return true;
    error = reason;
    return false;
}

std::shared_ptr<BaseAudioDecoder> AiffFileFormat::createDecoder() const
{
    return std::make_shared<AiffDecoder>();
}

std::shared_ptr<BaseAudioEncoder> AiffFileFormat::createEncoder() const
{
    return makeEncoderWithSettings<AiffEncoder>();
}

std::shared_ptr<BaseAudioDecoder> Wave64FileFormat::createDecoder() const
{
    return std::make_shared<Wave64Decoder>();
}

std::shared_ptr<BaseAudioEncoder> Wave64FileFormat::createEncoder() const
{
    return makeEncoderWithSettings<Wave64Encoder>();
}

} // namespace kelm::files
