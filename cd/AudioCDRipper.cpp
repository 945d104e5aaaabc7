#include "cd/AudioCDRipper.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc_ll_cmds.h>

#include "cd/CueSheet.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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

/** A data file's name as the cue sheet gives it, quoted for a message: cut after 40 characters (UTF-8 sequences
    kept whole), as the cue parser's own messages keep to 40, so a sheet cannot make a message of any length. */
std::string quotedFileName(const std::string& name)
{
    constexpr std::size_t longest = 40;
    std::size_t characters = 0;
    std::size_t at = 0;
    for (; at < name.size(); ++at)
        if ((static_cast<unsigned char>(name[at]) & 0xC0) != 0x80 && characters++ == longest)
            break;
    return "\"" + (at < name.size() ? name.substr(0, at) + "\u2026" : name) + "\"";
}
} // namespace

namespace
{
std::atomic<std::int64_t> imageReadDelayMilliseconds{0};

/** Non-blocking, so that a cue sheet naming a pipe or a device cannot stall the open. */
int openDataFile(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}
} // namespace

class AudioCDRipper::Drive
{
public:
    /** What tells a data file's audio from other audio later put under its name: a file deleted and written again may
        get the old inode, and one written over in place keeps it, so its size, its times to the nanosecond and the
        inode's generation (where the file system keeps one) count too. Every write moves the change time, which no
        program can set back as it can the modification time. */
    struct FileVersion
    {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint32_t generation = 0;
        off_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;

        bool operator==(const FileVersion&) const = default;
    };

    static FileVersion versionOf(int descriptor, const struct stat& info)
    {
        const auto nanoseconds = [](const timespec& time)
        { return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
        // The kernel writes an int through the pointer; 0 where the file system keeps no generation.
        long generation = 0;
        if (::ioctl(descriptor, FS_IOC_GETVERSION, &generation) != 0)
            generation = 0;
        return {info.st_dev,
                info.st_ino,
                static_cast<std::uint32_t>(generation),
                info.st_size,
                nanoseconds(info.st_mtim),
                nanoseconds(info.st_ctim)};
    }

    /** One data file of an open disc image: the file as it was found when the image was opened, and where its
        sectors lie on the disc. Nested rather than file-local, so that no field of Drive has a type of the
        anonymous namespace. */
    struct ImageFile
    {
        std::filesystem::path path;
        FileVersion version;
        std::int64_t firstSector = 0;
        std::int64_t sectors = 0;
    };

    Drive(CdIo_t* handle, std::string devicePath) : cdio(handle), path(std::move(devicePath)) {}
    Drive(std::vector<ImageFile> files, std::vector<TrackInfo> tracks, std::string cuePath)
        : path(std::move(cuePath)), imageFiles(std::move(files)), imageTracks(std::move(tracks)), image(true)
    {
    }
    ~Drive() { close(); }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    /** Reads count sectors into dest under the lock; false when closed or the read failed, with why (empty when
        the system gave no reason). */
    bool read(std::int32_t first, int count, std::uint8_t* dest, bool& closed, std::string& why)
    {
        std::lock_guard lock(mutex);
        why.clear();
        closed = image ? imageFiles.empty() : cdio == nullptr;
        if (closed)
            return false;
        if (!image)
            return cdio_read_audio_sectors(cdio, dest, first, static_cast<std::uint32_t>(count)) == DRIVER_OP_SUCCESS;
        if (const auto delay = imageReadDelayMilliseconds.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return readImage(first, count, dest, why);
    }

    void close()
    {
        std::lock_guard lock(mutex);
        if (cdio != nullptr)
            cdio_destroy(cdio);
        cdio = nullptr;
        for (const auto& open : openFiles)
            ::close(open.descriptor);
        openFiles.clear();
        imageFiles.clear();
    }

    /** The handle for the ripper's own calls on the message thread, under no reader's feet; none for an image. */
    template <typename Call>
    auto with(Call call)
    {
        std::lock_guard lock(mutex);
        return call(cdio);
    }

    const std::string& getPath() const noexcept { return path; }
    bool isImage() const noexcept { return image; }
    /** An image's table of contents, as its cue sheet and data files give it. */
    const std::vector<TrackInfo>& getImageTracks() const noexcept { return imageTracks; }

private:
    /** Sectors [first, first + count) from the data files; false when one is not wholly in its file, the system
        refuses the read or the file is no longer as the image was opened with (why says so then). */
    bool readImage(std::int64_t first, int count, std::uint8_t* dest, std::string& why)
    {
        for (std::int64_t sector = first; sector < first + count;)
        {
            // The files follow each other on the disc, so their ends only grow.
            const auto file =
                std::partition_point(imageFiles.begin(), imageFiles.end(),
                                     [&](const ImageFile& f) { return f.firstSector + f.sectors <= sector; });
            if (file == imageFiles.end() || sector < file->firstSector)
                return false;
            const int descriptor = descriptorOf(static_cast<std::size_t>(file - imageFiles.begin()), why);
            if (descriptor < 0)
                return false;
            // Checked before the read and after it, so a write in between cannot pass either.
            const auto unchanged = [&]
            {
                struct stat info
                {
                };
                if (::fstat(descriptor, &info) == 0 && versionOf(descriptor, info) == file->version)
                    return true;
                why = changedText(*file);
                return false;
            };
            if (!unchanged())
                return false;
            const auto run = std::min(first + count, file->firstSector + file->sectors) - sector;
            auto* to = dest + (sector - first) * bytesPerSector;
            const auto bytes = static_cast<std::size_t>(run * bytesPerSector);
            for (std::size_t done = 0; done < bytes;)
            {
                const auto got = ::pread(descriptor, to + done, bytes - done,
                                         static_cast<off_t>((sector - file->firstSector) * bytesPerSector) +
                                             static_cast<off_t>(done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                done += static_cast<std::size_t>(got);
            }
            if (!unchanged())
                return false;
            sector += run;
        }
        return true;
    }

    static std::string changedText(const ImageFile& file)
    {
        return "its data file " + quotedFileName(file.path.filename().string()) +
               " has changed since the image was opened";
    }

    /** An open descriptor of imageFiles[index], or -1 when the file cannot be opened or its name no longer holds the
        inode the image was opened with (why says so then; readImage checks the rest). A sheet may name thousands
        of files: only the few read last stay open. */
    int descriptorOf(std::size_t index, std::string& why)
    {
        const auto open =
            std::find_if(openFiles.begin(), openFiles.end(), [index](const OpenFile& f) { return f.file == index; });
        if (open != openFiles.end())
        {
            std::rotate(open, open + 1, openFiles.end());
            return openFiles.back().descriptor;
        }
        const ImageFile& file = imageFiles[index];
        const int descriptor = openDataFile(file.path);
        if (descriptor < 0)
            return -1;
        struct stat info
        {
        };
        if (::fstat(descriptor, &info) != 0 || info.st_dev != file.version.device || info.st_ino != file.version.inode)
        {
            ::close(descriptor);
            why = changedText(file);
            return -1;
        }
        if (openFiles.size() == maximumOpenFiles)
        {
            ::close(openFiles.front().descriptor);
            openFiles.erase(openFiles.begin());
        }
        openFiles.push_back({index, descriptor});
        return descriptor;
    }

    struct OpenFile
    {
        std::size_t file = 0;
        int descriptor = -1;
    };
    /** A track lies in one file, so a rip beside a playback reads from two; the rest spares reopening. */
    static constexpr std::size_t maximumOpenFiles = 4;

    std::mutex mutex;
    CdIo_t* cdio = nullptr;
    std::string path;
    std::vector<ImageFile> imageFiles;
    /** The files read last, the latest at the back; at most maximumOpenFiles. */
    std::vector<OpenFile> openFiles;
    std::vector<TrackInfo> imageTracks;
    bool image = false;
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
    drives.drives.push_back({cuePath, std::string(imageDescription)});
}

void AudioCDRipper::setImageReadDelay(std::chrono::milliseconds delay)
{
    imageReadDelayMilliseconds.store(delay.count());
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
    const auto& record = drives.drives[static_cast<std::size_t>(driveIndex)];
    const auto& path = record[0];
    if (record[1] == imageDescription)
        return openImage(path);
    CdIo_t* handle = cdio_open(path.c_str(), DRIVER_DEVICE);
    if (handle == nullptr)
        return fail("Unable to open the CD-ROM device #DEVICE#", path);
    drives.open = std::make_shared<Drive>(handle, path);
    // A drive opened read-only may refuse the lock; reading works all the same.
    if (!lockMedium())
        std::fprintf(stderr, "AudioCDRipper: could not lock the medium in %s\n", path.c_str());
    return readTableOfContents();
}

bool AudioCDRipper::openImage(const std::string& cuePath)
{
    namespace fs = std::filesystem;
    const auto failWith = [&](const std::string& text) { return fail(text, cuePath); };
    std::error_code error;
    const auto cueStatus = fs::status(cuePath, error);
    if (!fs::exists(cueStatus))
        return failWith("The cue sheet #DEVICE# does not exist");
    if (fs::is_directory(cueStatus))
        return failWith("#DEVICE# is a folder, not a cue sheet");
    // A cue sheet is a few kilobytes; anything far larger is not one.
    constexpr std::uintmax_t largestCueSheet = 1 << 20;
    const auto cueSize = fs::file_size(cuePath, error);
    if (error || cueSize > largestCueSheet)
        return failWith(error ? "Unable to read the cue sheet #DEVICE#: " + error.message()
                              : "#DEVICE# is too large to be a cue sheet");
    std::ifstream in(cuePath, std::ios::binary);
    std::string text(static_cast<std::size_t>(cueSize), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size())))
        return failWith("Unable to read the cue sheet #DEVICE#: " + std::system_category().message(errno));

    cd::CueSheet sheet;
    try
    {
        sheet = cd::parseCueSheet(text, fs::path(cuePath).parent_path());
    }
    catch (const cd::CueSheetError& e)
    {
        return failWith("The cue sheet #DEVICE# is damaged" +
                        (e.line > 0 ? " at line " + std::to_string(e.line) : std::string()) + ": " + e.what());
    }

    // Each file is checked and measured here, then closed: the reads open the few they need.
    std::vector<Drive::ImageFile> files;
    std::int64_t discSector = 0;
    for (const auto& file : sheet.files)
    {
        const auto named = "The data file " + quotedFileName(file.name) + " (line " + std::to_string(file.line) +
                           " of the cue sheet #DEVICE#)";
        const int descriptor = openDataFile(file.path);
        struct stat info
        {
        };
        const bool regular = descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
        const int code = errno;
        Drive::FileVersion version;
        if (regular)
            version = Drive::versionOf(descriptor, info);
        if (descriptor >= 0)
            ::close(descriptor);
        if (!regular)
        {
            const bool folder = descriptor >= 0 && S_ISDIR(info.st_mode);
            if (descriptor >= 0)
                return failWith(named + (folder ? " is a folder" : " is not a file"));
            return failWith(named + (code == ENOENT ? std::string(" does not exist")
                                                    : " cannot be read: " + std::system_category().message(code)));
        }
        const auto sectors = static_cast<std::int64_t>(info.st_size) / bytesPerSector;
        if (info.st_size % bytesPerSector != 0)
            std::fprintf(stderr, "AudioCDRipper: %s ends in %d bytes that make no whole sector; they are not read\n",
                         file.path.c_str(), static_cast<int>(info.st_size % bytesPerSector));
        files.push_back({file.path, version, discSector, sectors});
        discSector += sectors;
    }

    std::vector<TrackInfo> found;
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i)
    {
        const auto& track = sheet.tracks[i];
        const auto& file = files[track.file];
        // A track ends where the next one in its file starts, or with its file.
        const bool nextInFile = i + 1 < sheet.tracks.size() && sheet.tracks[i + 1].file == track.file;
        const std::int64_t first = file.firstSector + track.start;
        const std::int64_t end =
            nextInFile ? file.firstSector + sheet.tracks[i + 1].start : file.firstSector + file.sectors;
        if (track.start >= file.sectors || end > file.firstSector + file.sectors)
        {
            const auto& beyond = track.start >= file.sectors ? track : sheet.tracks[i + 1];
            return failWith("The cue sheet #DEVICE# is damaged at line " + std::to_string(beyond.line) + ": track " +
                            std::to_string(beyond.number) + " starts beyond the end of " +
                            quotedFileName(sheet.files[track.file].name));
        }
        if (end > std::numeric_limits<std::int32_t>::max())
            return failWith("The disc image #DEVICE# is too large for an audio CD");
        found.push_back({static_cast<std::int32_t>(first), static_cast<std::int32_t>(end), track.audio ? 0 : 1});
    }
    drives.open = std::make_shared<Drive>(std::move(files), found, cuePath);
    tracks = std::move(found);
    return true;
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
            if (cdio == nullptr)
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
    if (drives.open->isImage())
    {
        tracks = drives.open->getImageTracks();
        return true;
    }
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

namespace
{
/** Serves a track to the audio device's thread from chunks that a thread of its own reads ahead from the disc.
    The chunks pass through a single-producer, single-consumer ring; a seek raises a generation number, and chunks
    of an earlier generation are dropped by the reading side, so neither side ever waits for the other. */
class ReadAheadReader final : public AudioCDRipper::PlaybackReader
{
public:
    explicit ReadAheadReader(std::shared_ptr<AudioCDRipper::AudioReader> trackReader) : source(std::move(trackReader))
    {
        format = source->getFormat();
        length = source->getLength();
        for (auto& chunk : chunks)
            chunk.signal = audio::Signal32(2, chunkFrames);
        filler = std::thread([this] { fill(); });
    }

    ~ReadAheadReader() override
    {
        {
            std::lock_guard lock(wakeMutex);
            stopping = true;
        }
        wake.notify_one();
        filler.join();
    }

    bool isSeekable() const override { return true; }
    std::int64_t getPosition() const override { return position.load(std::memory_order_relaxed); }

    std::int64_t getQueuedFrames() const override
    {
        const auto current = generation.load(std::memory_order_acquire);
        const auto head = writeIndex.load(std::memory_order_acquire);
        std::int64_t queued = -offset.load(std::memory_order_relaxed);
        for (auto tail = readIndex.load(std::memory_order_relaxed); tail != head; ++tail)
            if (const auto& chunk = chunks[tail % chunkCount]; chunk.generation == current)
                queued += chunk.frames;
        return std::max<std::int64_t>(queued, 0);
    }

    bool setPosition(std::int64_t frame) override
    {
        frame = std::clamp<std::int64_t>(frame, 0, length);
        target.store(frame, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_release);
        position.store(frame, std::memory_order_relaxed);
        offset.store(0, std::memory_order_relaxed);
        // No lock: the filler looks again within a poll period if it misses this.
        wake.notify_one();
        return true;
    }

    int read(audio::Signal32& block) override
    {
        const int wanted = block.getNumFrames();
        // A source set but not yet started (or stopped) is read too: what the filler queued waits for the start.
        if (isIdle())
        {
            block.clear();
            return wanted;
        }
        const auto current = generation.load(std::memory_order_acquire);
        int used = offset.load(std::memory_order_relaxed);
        int delivered = 0;
        auto tail = readIndex.load(std::memory_order_relaxed);
        while (delivered < wanted && tail != writeIndex.load(std::memory_order_acquire))
        {
            auto& chunk = chunks[tail % chunkCount];
            if (chunk.generation != current)
            {
                used = 0;
                readIndex.store(++tail, std::memory_order_release);
                continue;
            }
            const int take = std::min(chunk.frames - used, wanted - delivered);
            for (int c = 0; c < block.getNumChannels(); ++c)
                std::copy_n(chunk.signal.getReadPointer(std::min(c, 1)) + used, take,
                            block.getWritePointer(c) + delivered);
            used += take;
            delivered += take;
            if (used == chunk.frames)
            {
                used = 0;
                readIndex.store(++tail, std::memory_order_release);
            }
        }
        offset.store(used, std::memory_order_relaxed);
        if (delivered < wanted)
            audio::zeroRows(block, 0, delivered, wanted - delivered);
        position.fetch_add(delivered, std::memory_order_relaxed);
        // The disc failed at this point: the engine stops with the reason (the one allocation, on failure only).
        if (delivered < wanted && failedAt.load(std::memory_order_acquire) == current &&
            failedAfter.load(std::memory_order_acquire) == tail && current != reported)
        {
            reported = current;
            std::string text;
            {
                std::lock_guard lock(failureLock);
                text = failure;
            }
            throw std::runtime_error(text);
        }
        return delivered;
    }

private:
    static constexpr int chunkFrames = 4 * AudioCDRipper::framesPerSector;
    /** About 1.7 s of audio. */
    static constexpr std::size_t chunkCount = 32;

    struct Chunk
    {
        audio::Signal32 signal;
        int frames = 0;
        std::uint64_t generation = 0;
    };

    void fill()
    {
        std::uint64_t filling = ~std::uint64_t{0};
        bool ended = false;
        for (;;)
        {
            {
                std::unique_lock lock(wakeMutex);
                if (stopping)
                    return;
            }
            const auto wanted = generation.load(std::memory_order_acquire);
            if (wanted != filling)
            {
                filling = wanted;
                ended = !attempt([&] { source->setPosition(target.load(std::memory_order_relaxed)); }, filling);
            }
            const auto head = writeIndex.load(std::memory_order_relaxed);
            if (ended || head - readIndex.load(std::memory_order_acquire) >= chunkCount)
            {
                std::unique_lock lock(wakeMutex);
                wake.wait_for(lock, std::chrono::milliseconds(2), [&] { return stopping; });
                continue;
            }
            auto& chunk = chunks[head % chunkCount];
            chunk.frames = 0;
            ended = !attempt([&] { chunk.frames = source->read(chunk.signal); }, filling) || chunk.frames < chunkFrames;
            chunk.generation = filling;
            if (chunk.frames > 0)
                writeIndex.store(head + 1, std::memory_order_release);
        }
    }

    /** Runs a read of the source; a failure is kept for the reading side, which throws it after the audio read
        before it. False on failure. */
    template <typename Read>
    bool attempt(Read read, std::uint64_t filling)
    {
        try
        {
            read();
            return true;
        }
        catch (const std::exception& e)
        {
            keepFailure(e.what());
        }
        catch (...)
        {
            keepFailure("Unable to read the CD");
        }
        failedAt.store(filling, std::memory_order_release);
        // The failure follows every chunk queued so far.
        failedAfter.store(writeIndex.load(std::memory_order_relaxed), std::memory_order_release);
        return false;
    }

    void keepFailure(const char* text)
    {
        std::lock_guard lock(failureLock);
        failure = text;
    }

    std::shared_ptr<AudioCDRipper::AudioReader> source;
    std::array<Chunk, chunkCount> chunks;
    std::atomic<std::uint64_t> writeIndex{0};
    std::atomic<std::uint64_t> readIndex{0};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::int64_t> target{0};
    std::atomic<std::int64_t> position{0};
    /** Frames of the oldest chunk already delivered; the reading side's own (atomic for getQueuedFrames). */
    std::atomic<int> offset{0};
    /** The generation whose failure was thrown; the reading side's own. */
    std::uint64_t reported = ~std::uint64_t{0};
    /** A failed read: its generation, the chunks queued before it and its text (written before failedAt). */
    std::atomic<std::uint64_t> failedAt{~std::uint64_t{0}};
    std::atomic<std::uint64_t> failedAfter{0};
    /** Guards failure between the filler, which writes it, and the reading side, which copies it into what it
        throws: both take it on a failure only. */
    std::mutex failureLock;
    std::string failure;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread filler;
};
} // namespace

std::shared_ptr<AudioCDRipper::PlaybackReader> AudioCDRipper::createPlaybackReader(int track) const
{
    auto reader = std::dynamic_pointer_cast<AudioReader>(createReader(track));
    if (!reader)
        return nullptr;
    return std::make_shared<ReadAheadReader>(std::move(reader));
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
    std::string why;
    if (!drive->read(first, count, bytes.data(), closed, why))
    {
        if (closed)
            return false;
        // One sector at a time: a run may fail for one sector a second try reads. One that fails again is an error,
        // not silence to be taken for the disc's audio.
        for (int i = 0; i < count; ++i)
        {
            auto* sector = bytes.data() + static_cast<std::size_t>(i) * bytesPerSector;
            if (!drive->read(first + i, 1, sector, closed, why))
            {
                if (closed)
                    return false;
                throw std::runtime_error("Unable to read sector " + std::to_string(first + i) + " of " +
                                         drive->getPath() + (why.empty() ? std::string() : ": " + why));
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
