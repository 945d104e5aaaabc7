#include "cd/AudioCDRipper.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc_ll_cmds.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace kelm
{
namespace
{
/** libcdio's own handler aborts on its internal assertions; ours writes one line a message and returns. */
void logToStandardError(cdio_log_level_t level, const char message[])
{
    if (level < CDIO_LOG_WARN || message == nullptr)
        return;
    std::fprintf(stderr, "libcdio: %s\n", message);
}

void installLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(logToStandardError); });
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value)
{
    const auto at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
    return text;
}

std::string trimmed(const char* text)
{
    std::string s(text);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}
} // namespace

class AudioCDRipper::Drive
{
public:
    Drive(CdIo_t* handle, std::string devicePath) : cdio(handle), path(std::move(devicePath))
    {
        if (cdio_get_driver_id(cdio) == DRIVER_BINCUE)
            imageData = singleImageFile(path, cdio_get_arg(cdio, "source"));
    }
    ~Drive() { close(); }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    /** Reads count sectors into dest under the lock; false when closed or the read failed. */
    bool read(std::int32_t first, int count, std::uint8_t* dest, bool& closed)
    {
        std::lock_guard lock(mutex);
        closed = cdio == nullptr;
        if (closed)
            return false;
        // The image driver reports a read that runs past the end of its file as a success and leaves the rest of
        // the buffer as it was; a sector not wholly in the file is unreadable.
        if (!imageData.empty())
        {
            std::error_code error;
            const auto size = std::filesystem::file_size(imageData, error);
            if (error || std::int64_t{first} + count > static_cast<std::int64_t>(size / bytesPerSector))
                return false;
        }
        return cdio_read_audio_sectors(cdio, dest, first, static_cast<std::uint32_t>(count)) == DRIVER_OP_SUCCESS;
    }

    void close()
    {
        std::lock_guard lock(mutex);
        if (cdio != nullptr)
            cdio_destroy(cdio);
        cdio = nullptr;
    }

    /** The handle for the ripper's own calls on the message thread, under no reader's feet. */
    template <typename Call>
    auto with(Call call)
    {
        std::lock_guard lock(mutex);
        return call(cdio);
    }

    const std::string& getPath() const noexcept { return path; }

private:
    /** The data file of a cue sheet with exactly one FILE entry (sector n at byte n x 2,352 of it); empty
        otherwise, when the file sizes cannot tell where a sector lies. */
    static std::filesystem::path singleImageFile(const std::string& cuePath, const char* source)
    {
        if (source == nullptr)
            return {};
        std::ifstream cue(cuePath);
        std::string line;
        int files = 0;
        while (std::getline(cue, line))
        {
            const auto start = line.find_first_not_of(" \t");
            if (start != std::string::npos && line.compare(start, 5, "FILE ") == 0)
                ++files;
        }
        if (files != 1)
            return {};
        std::filesystem::path data(source);
        return data.is_absolute() ? data : std::filesystem::path(cuePath).parent_path() / data;
    }

    std::mutex mutex;
    CdIo_t* cdio;
    std::string path;
    std::filesystem::path imageData;
};

AudioCDRipper::AudioCDRipper()
{
    installLogHandler();
    if (char** devices = cdio_get_devices(DRIVER_DEVICE))
    {
        for (char** device = devices; *device != nullptr; ++device)
        {
            std::string description;
            if (CdIo_t* probe = cdio_open(*device, DRIVER_DEVICE))
            {
                cdio_hwinfo_t info{};
                if (cdio_get_hwinfo(probe, &info))
                    description = trimmed(info.psz_vendor) + " " + trimmed(info.psz_model);
                cdio_destroy(probe);
            }
            drives.drives.push_back({*device, description});
        }
        cdio_free_device_list(devices);
    }
    if (const char* images = std::getenv("KELM_CD_IMAGES"))
    {
        std::string list(images);
        std::size_t start = 0;
        while (start <= list.size())
        {
            const auto end = std::min(list.find(';', start), list.size());
            if (end > start)
                addImage(list.substr(start, end - start));
            start = end + 1;
        }
    }
}

AudioCDRipper::~AudioCDRipper()
{
    close();
}

void AudioCDRipper::addImage(const std::string& cuePath)
{
    drives.drives.push_back({cuePath, "CUE image"});
}

bool AudioCDRipper::fail(const std::string& text, const std::string& device)
{
    lastErrorTemplate = text;
    lastError = replaced(text, "#DEVICE#", device);
    return false;
}

bool AudioCDRipper::open(int driveIndex)
{
    if (isOpen() || driveIndex < 0 || driveIndex >= static_cast<int>(drives.drives.size()))
        return false;
    lastError.clear();
    lastErrorTemplate.clear();
    const auto& path = drives.drives[static_cast<std::size_t>(driveIndex)][0];
    CdIo_t* handle = cdio_open(path.c_str(), DRIVER_UNKNOWN);
    if (handle == nullptr)
        return fail("Unable to open the CD-ROM device #DEVICE#", path);
    drives.open = std::make_shared<Drive>(handle, path);
    // A drive opened read-only may refuse the lock; reading works all the same.
    if (!lockMedium() && cdio_get_driver_id(handle) != DRIVER_BINCUE)
        std::fprintf(stderr, "AudioCDRipper: could not lock the medium in %s\n", path.c_str());
    return readTableOfContents();
}

void AudioCDRipper::close()
{
    if (!drives.open)
        return;
    unlockMedium();
    drives.open->close();
    drives.open.reset();
}

bool AudioCDRipper::setMediumRemoval(bool prevent)
{
    if (!drives.open)
        return false;
    return drives.open->with(
        [prevent](CdIo_t* cdio)
        {
            if (cdio == nullptr || cdio_get_driver_id(cdio) == DRIVER_BINCUE)
                return false;
            return mmc_prevent_allow_medium_removal(cdio, false, prevent, 0) == DRIVER_OP_SUCCESS;
        });
}

bool AudioCDRipper::lockMedium()
{
    return setMediumRemoval(true);
}

bool AudioCDRipper::unlockMedium()
{
    return setMediumRemoval(false);
}

bool AudioCDRipper::readTableOfContents()
{
    if (!drives.open)
        return false;
    const std::string path = drives.open->getPath();
    enum class Outcome
    {
        ok,
        noDisc,
        damaged
    };
    std::vector<TrackInfo> read;
    const auto outcome = drives.open->with(
        [&read](CdIo_t* cdio)
        {
            if (cdio == nullptr)
                return Outcome::noDisc;
            const track_t first = cdio_get_first_track_num(cdio);
            const track_t count = cdio_get_num_tracks(cdio);
            if (count == CDIO_INVALID_TRACK || count == 0)
                return Outcome::noDisc;
            if (first == CDIO_INVALID_TRACK || first < 1 || count > 99 || first + count - 1 > 99)
                return Outcome::damaged;
            std::vector<lsn_t> starts;
            for (int track = first; track < first + count; ++track)
                starts.push_back(cdio_get_track_lsn(cdio, static_cast<track_t>(track)));
            const lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
            for (std::size_t i = 0; i < starts.size(); ++i)
            {
                const lsn_t end = i + 1 < starts.size() ? starts[i + 1] : leadOut;
                if (starts[i] == CDIO_INVALID_LSN || end == CDIO_INVALID_LSN || starts[i] < 0 || end <= starts[i])
                    return Outcome::damaged;
                const auto format = cdio_get_track_format(cdio, static_cast<track_t>(first + static_cast<int>(i)));
                read.push_back({starts[i], end, format == TRACK_FORMAT_AUDIO ? 0 : 1});
            }
            return Outcome::ok;
        });
    if (outcome != Outcome::ok)
    {
        close();
        return fail(outcome == Outcome::noDisc ? "There is no audio CD in #DEVICE#"
                                               : "The table of contents of #DEVICE# is damaged",
                    path);
    }
    tracks = std::move(read);
    return true;
}

bool AudioCDRipper::isDataTrack(int track) const
{
    return track >= 0 && track < getNumTracks() && tracks[static_cast<std::size_t>(track)].dataFlag != 0;
}

std::pair<std::int64_t, std::int64_t> AudioCDRipper::getTrackRange(int track) const
{
    if (track < 0 || track >= getNumTracks())
        return {0, 0};
    const auto& info = tracks[static_cast<std::size_t>(track)];
    return {std::int64_t{info.firstSector} * framesPerSector, std::int64_t{info.endSector} * framesPerSector};
}

std::shared_ptr<audio::BaseAudioReader> AudioCDRipper::createReader(int track) const
{
    if (track < 0 || track >= getNumTracks() || !drives.open)
        return nullptr;
    const auto& info = tracks[static_cast<std::size_t>(track)];
    return std::make_shared<AudioReader>(drives.open, info.firstSector, info.endSector);
}

AudioCDRipper::AudioReader::AudioReader(std::shared_ptr<Drive> openDrive, std::int32_t first, std::int32_t end)
    : drive(std::move(openDrive)), firstSector(first), endSector(end), nextSector(first),
      bytes(static_cast<std::size_t>(maximumSectorsPerRead) * bytesPerSector),
      converted(2, maximumSectorsPerRead * framesPerSector)
{
    format = audio::makeChannelLayout(2, 44100.0);
    length = std::int64_t{endSector - firstSector} * framesPerSector;
    converter.setFormat(audio::NumberFormat::pcm16, false);
    fifo.prepare(2, 4 * maximumSectorsPerRead * framesPerSector);
}

std::int64_t AudioCDRipper::AudioReader::getLength() const
{
    return length;
}

std::int64_t AudioCDRipper::AudioReader::getPosition() const
{
    return std::int64_t{nextSector - firstSector} * framesPerSector - fifo.size();
}

bool AudioCDRipper::AudioReader::setPosition(std::int64_t frame)
{
    fifo.clear();
    frame = std::clamp<std::int64_t>(frame, 0, length);
    nextSector = firstSector + static_cast<std::int32_t>(frame / framesPerSector);
    const auto offset = static_cast<int>(frame % framesPerSector);
    if (offset > 0 && nextSector < endSector)
    {
        readSectors(nextSector, 1);
        ++nextSector;
        fifo.skip(offset);
    }
    return true;
}

bool AudioCDRipper::AudioReader::readSectors(std::int32_t first, int count)
{
    bool closed = false;
    if (!drive->read(first, count, bytes.data(), closed))
    {
        if (closed)
            return false;
        // Retry one sector at a time so that only the sectors that really fail are lost, as silence in place.
        for (int i = 0; i < count; ++i)
        {
            auto* sector = bytes.data() + static_cast<std::size_t>(i) * bytesPerSector;
            if (!drive->read(first + i, 1, sector, closed))
            {
                if (closed)
                    return false;
                std::fill_n(sector, bytesPerSector, std::uint8_t{0});
                unreadable.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    const int frames = count * framesPerSector;
    converted.makeWritable(2, frames, maximumSectorsPerRead * framesPerSector);
    converter.convertToFloat(bytes.data(), static_cast<std::size_t>(count) * bytesPerSector, converted);
    fifo.push(converted, 0, frames);
    return true;
}

int AudioCDRipper::AudioReader::read(audio::Signal32& block)
{
    const int wanted = block.getNumFrames();
    while (fifo.size() < wanted && nextSector < endSector)
    {
        const int count = std::min(endSector - nextSector, maximumSectorsPerRead);
        if (!readSectors(nextSector, count))
            break;
        nextSector += count;
    }
    const auto available = static_cast<int>(std::min<std::int64_t>(fifo.size(), wanted));
    fifo.popInto(block);
    return available;
}
} // namespace kelm
