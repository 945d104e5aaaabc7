#pragma once

#include "core/PropertyContainer.h"
#include "dsp/io/SampleFormatConverter.h"

#include <string>

namespace kelm::files
{
/** Ids of file metadata in the property containers of decoders, encoders and documents. Text values are
    UTF-8 std::string; NumberFormat holds a kelm::audio::NumberFormat; the "acid" and "smpl" values are int
    or float as noted; Picture + t holds a MetaPicture of ID3 picture type t. Format options use ids 0 to 3
    and never collide with these. */
struct AudioFileProperty
{
    enum Id : int
    {
        Title = 4096,
        Artist = 4097,
        Album = 4098,
        Date = 4099,
        Genre = 4100,
        Copyright = 4101,
        Description = 4102,
        Isrc = 4103,
        Track = 4104,
        NumberFormat = 4105,
        MeterDenominator = 4106,  ///< int
        MeterNumerator = 4107,    ///< int
        Tempo = 4108,             ///< float, beats per minute
        MidiUnityNote = 4109,     ///< int
        MidiPitchFraction = 4110, ///< float, cents
        NumberOfBeats = 4111,     ///< int
        AcidFlags = 4112,         ///< int
        Picture = 4113,           ///< + ID3 picture type 0..255
    };

    /** Picture types the writers write: 0 to 20 (ids 4113 to 4133). */
    static constexpr int lastWrittenPictureType = 20;
};

/** The string under id, or "" when the property is absent or not a string. */
inline std::string textOf(const PropertyContainer& container, int id)
{
    return container.isString(id) ? container.getString(id) : std::string();
}

/** Stores the sample format under AudioFileProperty::NumberFormat through setProperty: the container's own
    hook always runs, listeners only with notify. */
inline void setNumberFormat(PropertyContainer& container, audio::NumberFormat format, bool notify)
{
    container.setEnum(AudioFileProperty::NumberFormat, format, notify);
}

/** Limits the sample format that text (a settings file) may set to the enumeration's values. */
inline void setNumberFormatLimits(PropertyContainer& container)
{
    container.setValueLimits(
        AudioFileProperty::NumberFormat,
        {static_cast<double>(audio::NumberFormat::pcm8), static_cast<double>(audio::NumberFormat::float64), {}});
}

/** The stored sample format, or defaultFormat when absent. Throws "Variant::get: Invalid type exception."
    when the property holds another type. */
inline audio::NumberFormat getNumberFormat(const PropertyContainer& container, audio::NumberFormat defaultFormat)
{
    return container.getEnum(AudioFileProperty::NumberFormat, defaultFormat);
}
} // namespace kelm::files
