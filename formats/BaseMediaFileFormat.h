#pragma once

#include "core/FileTypeDescription.h"
#include "core/PropertyContainer.h"
#include "core/PropertyRepresentation.h"
#include "dsp/signals/AudioFormat.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseAudioEncoder.h"

#include <memory>
#include <string>
#include <vector>

namespace kelm::files
{
/** One kind of audio file as the application sees it: its name and file type (description and extensions),
    whether it can be read and written, which audio formats it stores, its encoder options with their option page
    and the keys under which the application saves them, and the decoder and encoder it makes.

    Names and descriptions pass through the translation hook each time they are asked for; extensions are lower
    case, without the dot. createEncoder copies the settings of that moment into the new encoder; encoders made
    earlier keep what they copied. Made once by the registry (formats without a constructor of their own then
    get their initial option there); settings change on the message thread only, and every other operation
    builds fresh values, so reads may run on several threads. Held by shared pointer. */
class BaseMediaFileFormat
{
public:
    /** A saved option: its key in the settings file and its property id in settings. */
    struct SettingsKey
    {
        std::string key;
        int propertyId = 0;
    };

    BaseMediaFileFormat() = default;
    virtual ~BaseMediaFileFormat();
    BaseMediaFileFormat(const BaseMediaFileFormat&) = delete;
    BaseMediaFileFormat& operator=(const BaseMediaFileFormat&) = delete;

    virtual std::string getName() const = 0;
    virtual FileTypeDescription getFileType() const = 0;

    /** True for subtype 0 only, in every format. */
    virtual bool supportsSubtype(int subtype) const;

    /** Whether audio of the format can be stored; when not, error holds the translated reason. Base: true,
        error untouched. */
    virtual bool isFormatSupported(const audio::AudioFormat& format, std::string& error) const;

    /** The option page for writing audio of the format, in display order. Base: none. */
    virtual std::vector<std::shared_ptr<BasePropertyRepresentation>>
    getSettingsRepresentations(const audio::AudioFormat& format) const;

    /** A new, closed decoder. Base: none. */
    virtual std::shared_ptr<BaseAudioDecoder> createDecoder() const;

    /** A new encoder, not opened, holding a copy of every property of settings (its hook and listeners hear each
        id). Base: none. */
    virtual std::shared_ptr<BaseAudioEncoder> createEncoder() const;

    virtual bool canRead() const = 0;
    virtual bool canWrite() const = 0;

    /** The encoder options, under the option ids of the format. */
    PropertyContainer settings;
    /** The options the application saves and restores, in order; empty for a format without options. */
    std::vector<SettingsKey> settingsKeys;

protected:
    /** The encoder with the settings copied in, for the createEncoder of the concrete formats. */
    template <typename Encoder>
    std::shared_ptr<Encoder> makeEncoderWithSettings() const
    {
        auto encoder = std::make_shared<Encoder>();
        encoder->copyPropertiesFrom(settings, false);
        return encoder;
    }
};
} // namespace kelm::files
