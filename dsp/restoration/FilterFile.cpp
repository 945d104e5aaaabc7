/*
 * Converts a filter curve and its sample rate to a flat byte string and back. Encoding writes the
 * header fields one by one and then the rows of samples; decoding reads them in the same order, so
 * a change to the field order or types on one side needs the same change on the other. Decoding
 * checks identity, ranges and remaining length before it creates the curve.
 */
#include "dsp/restoration/FilterFile.h"

#include "core/FileStream.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace kelm::audio
{
namespace
{
// Copies the value's bytes as they lie in memory, so the exact type of the argument sets the
// field's width: passing a wider integer would shift every later field.
template <typename T>
void append(std::string& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const char*>(&value);
    bytes.append(raw, sizeof(T));
}
} // namespace

std::string encodeFilterFile(const Signal32& curve, double sampleRate)
{
    // Either count being zero makes both zero, so the row loop below never asks an empty curve for
    // a pointer.
    const bool empty = curve.isEmpty() || curve.getNumChannels() == 0;
    const std::int32_t channels = empty ? 0 : curve.getNumChannels();
    const std::int32_t frames = empty ? 0 : curve.getNumFrames();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(filterFileHeaderSize) +
                  4u * static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    append(bytes, filterFileMagic);
    append(bytes, filterFileVersion);
    append(bytes, sampleRate);
    append(bytes, channels);
    append(bytes, frames);
    for (int c = 0; c < channels; ++c)
        bytes.append(reinterpret_cast<const char*>(curve.getReadPointer(c)),
                     static_cast<std::size_t>(frames) * sizeof(float));
    return bytes;
}

FilterFileStatus decodeFilterFile(files::BinaryInputStream& stream, FilterFileContent& content)
{
    std::uint64_t magic = 0;
    std::int32_t version = 0;
    double rate = 0.0;
    std::int32_t channels = 0;
    std::int32_t frames = 0;
    if (!files::readValue(stream, magic) || !files::readValue(stream, version) || magic != filterFileMagic ||
        version != filterFileVersion)
        return FilterFileStatus::invalid;
    if (!files::readValue(stream, rate) || !files::readValue(stream, channels) || !files::readValue(stream, frames))
        return FilterFileStatus::invalid;
    if (!std::isfinite(rate) || !(rate > 0.0) || channels <= 0 || channels > filterFileMaxChannels || frames <= 0 ||
        frames > filterFileMaxFrames)
        return FilterFileStatus::invalid;
    // The 64-bit first factor keeps the whole product in 64 bits. At both limits it is 4 x 64 x
    // 1,048,576 = 268,435,456 bytes.
    const std::int64_t needed = std::int64_t{4} * channels * frames;
    if (files::getBytesLeft(stream) < needed)
        return FilterFileStatus::invalid;

    // Filled locally and moved out only after the last row passes, because a later row can still
    // fail.
    Signal32 curve(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* row = curve.getWritePointer(c);
        if (!files::readExactly(stream, row, std::int64_t{4} * frames))
            return FilterFileStatus::invalid;
        for (int t = 0; t < frames; ++t)
            if (!std::isfinite(row[t]))
                return FilterFileStatus::invalid;
    }
    content.curve = std::move(curve);
    content.sampleRate = rate;
    return FilterFileStatus::ok;
}

FilterFileStatus readFilterFile(const std::string& path, FilterFileContent& content)
{
    files::FileStream stream;
    if (!stream.open(path, files::FileStream::accessRead, files::FileStream::openExisting))
        return FilterFileStatus::cannotOpen;
    return decodeFilterFile(stream, content);
}
} // namespace kelm::audio
