/*
 * Reads and writes noise profiles as a fixed header followed by raw float magnitudes, and moves
 * them between streams and files on disk. Loading refuses folders, opens the file and passes the
 * stream to readNoiseProfile, which fills a local signal and hands it to the caller only once
 * everything has been checked. Saving runs writeNoiseProfile on a temporary file in the target's
 * folder, then syncs, closes and renames it, in that order.
 */
#include "dsp/restoration/NoiseProfileFile.h"

#include "core/FileStream.h"
#include "core/Paths.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kelm::audio
{
namespace
{
bool isMagnitude(float value)
{
    // NaN and both infinities fail isfinite; the comparison then drops negative values, while 0
    // passes.
    return std::isfinite(value) && value >= 0.0f;
}
} // namespace

bool isValidNoiseProfile(const Signal32& profile)
{
    const int channels = profile.getNumChannels();
    const int bins = profile.getNumFrames();
    if (channels < 0 || channels > maxNoiseProfileChannels || bins < 0 || bins > maxNoiseProfileBins)
        return false;
    if (profile.isEmpty())
        return true;
    for (int c = 0; c < channels; ++c)
    {
        const float* values = profile.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            if (!isMagnitude(values[k]))
                return false;
    }
    return true;
}

NoiseProfileFileResult readNoiseProfile(files::BinaryInputStream& stream, Signal32& profile)
{
    std::uint64_t magic = 0;
    std::int32_t version = 0;
    std::int32_t channels = 0;
    std::int32_t bins = 0;
    if (!files::readValue(stream, magic) || !files::readValue(stream, version) || magic != noiseProfileFileMagic ||
        version != noiseProfileFileVersion)
        return NoiseProfileFileResult::invalid;
    if (!files::readValue(stream, channels) || !files::readValue(stream, bins) || channels < 0 ||
        channels > maxNoiseProfileChannels || bins < 0 || bins > maxNoiseProfileBins)
        return NoiseProfileFileResult::invalid;

    // Calculated in 64 bits: the largest accepted header, 64 x 1048576 values, needs 268435456
    // bytes. A negative bytesLeft skips the comparison, and a short stream is then caught by
    // readExactly.
    const auto bytesNeeded = std::int64_t{4} * channels * bins;
    const auto bytesLeft = files::getBytesLeft(stream);
    if (bytesLeft >= 0 && bytesNeeded > bytesLeft)
        return NoiseProfileFileResult::invalid;
    if (channels == 0 || bins == 0)
    {
        profile = Signal32();
        return NoiseProfileFileResult::ok;
    }

    Signal32 loaded(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        float* values = loaded.getWritePointer(c);
        if (!files::readExactly(stream, values, std::int64_t{4} * bins))
            return NoiseProfileFileResult::invalid;
        for (int k = 0; k < bins; ++k)
            if (!isMagnitude(values[k]))
                return NoiseProfileFileResult::invalid;
    }
    profile = loaded;
    return NoiseProfileFileResult::ok;
}

bool writeNoiseProfile(files::BinaryOutputStream& stream, const Signal32& profile)
{
    // An empty profile is written as 0 x 0 even if one of its dimensions is not zero, so the loop
    // below writes no values.
    const std::int32_t channels = profile.isEmpty() ? 0 : profile.getNumChannels();
    const std::int32_t bins = profile.isEmpty() ? 0 : profile.getNumFrames();
    if (channels > maxNoiseProfileChannels || bins > maxNoiseProfileBins)
        return false;
    if (!files::writeValue(stream, noiseProfileFileMagic) || !files::writeValue(stream, noiseProfileFileVersion) ||
        !files::writeValue(stream, channels) || !files::writeValue(stream, bins))
        return false;
    for (int c = 0; c < channels; ++c)
        if (!files::writeExactly(stream, profile.getReadPointer(c), std::int64_t{4} * bins))
            return false;
    return true;
}

NoiseProfileFileResult loadNoiseProfileFile(const std::string& path, Signal32& profile)
{
    std::error_code error;
    // POSIX lets a folder be opened for reading, so it is refused before the open. The error_code
    // overload reports failure without throwing; a missing path gives false here and fails at open
    // instead.
    if (std::filesystem::is_directory(path, error))
        return NoiseProfileFileResult::cannotOpen;
    files::FileStream stream;
    if (!stream.open(path, files::FileStream::accessRead, files::FileStream::openExisting))
        return NoiseProfileFileResult::cannotOpen;
    return readNoiseProfile(stream, profile);
}

NoiseProfileFileResult saveNoiseProfileFile(const std::string& path, const Signal32& profile)
{
    const std::filesystem::path target(path);
    // A bare file name has no parent path, so its temporary goes to the current folder. Sharing
    // the target's folder keeps both names on one file system, which rename needs.
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about "." + a temporary string.
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += ".";

    files::FileStream stream;
    std::string temporary;
    // Creating the temporary name exclusively settles a race with another writer.
    for (int attempt = 0; attempt < 8 && !stream.isOpen(); ++attempt)
    {
        temporary = files::makeTempFileName(folder, prefix);
        stream.open(temporary, files::FileStream::accessWrite, files::FileStream::createNew);
    }
    if (!stream.isOpen())
        return NoiseProfileFileResult::cannotWrite;

    // The data is synced before the rename, otherwise a crash could leave path naming a file whose
    // contents had not reached the disk.
    bool written = writeNoiseProfile(stream, profile) && stream.sync();
    stream.close();
    if (written)
        written = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written)
    {
        // Reached after a failed write, sync or rename; the temporary would otherwise stay behind
        // in the folder.
        files::deleteFile(temporary);
        return NoiseProfileFileResult::cannotWrite;
    }
    return NoiseProfileFileResult::ok;
}
} // namespace kelm::audio
