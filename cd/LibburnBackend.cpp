#include "cd/CdBurnBackend.h"
#include "cd/UnfinishedFile.h"

#include <libburn/libburn.h>

using namespace burn;

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kelm::cd
{
namespace
{
namespace fs = std::filesystem;

std::atomic<std::int64_t> scanDelayMilliseconds{0};
std::atomic<LibburnStepWatch*> stepWatch{nullptr};

void passStep(LibburnStep step)
{
    if (auto* watch = stepWatch.load())
        watch->passed(step);
}

/** libburn's refusal while one of its worker threads is still registered. */
constexpr std::uint32_t stillGoingOn = 0x00020102;

/** libburn's message queue: its most severe pending message as text ("text: system error text" when it carries an
    errno) and code; the queue is left empty. Called under the library mutex. */
struct LibraryMessage
{
    std::string text;
    std::uint32_t code = 0;
};

int severityRank(const char* severity)
{
    static const char* const order[] = {"SORRY", "FAILURE", "FATAL", "ABORT"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(severity, order[i]) == 0)
            return i + 1;
    return 0;
}

LibraryMessage takeLibraryMessage()
{
    LibraryMessage best;
    int bestRank = -1;
    char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    for (;;)
    {
        int code = 0;
        int osErrno = 0;
        char minimum[] = "ALL";
        if (burn_msgs_obtain(minimum, &code, text, &osErrno, severity) <= 0)
            break;
        const int rank = severityRank(severity);
        if (rank <= bestRank)
            continue;
        bestRank = rank;
        best.text = text;
        if (osErrno != 0)
            best.text += ": " + std::system_category().message(osErrno);
        best.code = static_cast<std::uint32_t>(code);
    }
    return best;
}

void discardLibraryMessages()
{
    int code = 0;
    int osErrno = 0;
    char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    char never[] = "NEVER";
    burn_msgs_obtain(never, &code, text, &osErrno, severity);
}

[[noreturn]] void throwLibraryFailure(const std::string& context)
{
    const auto message = takeLibraryMessage();
    std::string text = context;
    if (!message.text.empty())
        text += (text.empty() ? "" : ": ") + message.text;
    throw BurnError(text, message.code != 0 ? message.code : static_cast<std::uint32_t>(E_FAIL));
}

/** The concatenated sectors of a list of track streams, served to libburn in whatever pieces it asks for. Read on
    libburn's writer thread; its failure text is kept for the task. */
class SectorFeed
{
public:
    explicit SectorFeed(std::vector<std::shared_ptr<AudioStream>> trackStreams) : streams(std::move(trackStreams))
    {
        for (const auto& stream : streams)
            totalBytes += static_cast<off_t>(stream->getByteSize());
    }

    off_t getTotalBytes() const { return totalBytes; }
    std::int64_t getTotalSectors() const { return static_cast<std::int64_t>(totalBytes / AudioStream::bytesPerSector); }

    /** Copies up to size bytes; 0 at the end, -1 on failure or after cancel. Never throws. */
    int read(unsigned char* out, int size)
    {
        std::lock_guard lock(readMutex);
        if (cancelled.load())
            return -1;
        try
        {
            int copied = 0;
            while (copied < size)
            {
                if (position == filled && !refill())
                    break;
                const auto piece = std::min<std::size_t>(filled - position, static_cast<std::size_t>(size - copied));
                std::memcpy(out + copied, buffer.data() + position, piece);
                position += piece;
                copied += static_cast<int>(piece);
            }
            return copied;
        }
        catch (const std::exception& e)
        {
            keepError(e.what());
        }
        catch (...)
        {
            keepError("Unknown exception while reading the track audio");
        }
        return -1;
    }

    void cancel() { cancelled.store(true); }

    /** Waits for a read in flight and refuses later ones. libburn reports its writer idle through a plain flag;
        this hands the feed back to the task's thread in an order both threads (and the sanitizers) agree on. */
    void close()
    {
        std::lock_guard lock(readMutex);
        cancelled.store(true);
    }

    std::string getError() const
    {
        std::lock_guard lock(errorMutex);
        return error;
    }

    /** The size libburn fixed for the track (0: none); libburn sets it on any thread. */
    std::atomic<off_t> fixedSize{0};

private:
    static constexpr int sectorsPerBlock = 32;

    bool refill()
    {
        while (current < streams.size() && sectorsLeft == 0)
        {
            if (started)
                ++current;
            started = true;
            if (current >= streams.size())
                return false;
            sectorsLeft = streams[current]->getSectorCount();
            // The reader may have been read before (a track's own reader is shared with its document).
            if (streams[current]->Seek(0, AudioStream::STREAM_SEEK_SET, nullptr) != S_OK)
                throw std::runtime_error("Unable to read the track audio");
        }
        if (current >= streams.size())
            return false;
        const auto sectors = static_cast<int>(std::min<std::int64_t>(sectorsLeft, sectorsPerBlock));
        const auto bytes = static_cast<std::uint32_t>(sectors * AudioStream::bytesPerSector);
        buffer.resize(bytes);
        if (streams[current]->Read(buffer.data(), bytes, nullptr) != S_OK)
            throw std::runtime_error("Unable to read the track audio");
        sectorsLeft -= sectors;
        position = 0;
        filled = bytes;
        return true;
    }

    void keepError(const std::string& text)
    {
        std::lock_guard lock(errorMutex);
        if (error.empty())
            error = text.empty() ? "Unable to read the track audio" : text;
    }

    std::vector<std::shared_ptr<AudioStream>> streams;
    off_t totalBytes = 0;
    std::size_t current = 0;
    bool started = false;
    std::int64_t sectorsLeft = 0;
    std::vector<unsigned char> buffer;
    std::size_t position = 0;
    std::size_t filled = 0;
    std::atomic<bool> cancelled{false};
    std::mutex readMutex;
    mutable std::mutex errorMutex;
    std::string error;
};

/** A reference of its own to a source's feed, for one callback. libburn calls the callbacks on its writer thread and
    frees the source (free_data dropping the source's reference) on whichever thread lets it go last, after the
    writer's last call but ordered only by a status flag it polls, which orders nothing for the C++ memory model or
    the sanitizers: the reference count's atomic operations order the free after every callback. */
std::shared_ptr<SectorFeed> feedOf(burn_source* source)
{
    return *static_cast<std::shared_ptr<SectorFeed>*>(source->data);
}

/** A burn_source (version 1) over a feed; the source keeps the feed alive while libburn holds it. */
burn_source* makeSource(const std::shared_ptr<SectorFeed>& feed)
{
    auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
    if (source == nullptr)
        throw std::bad_alloc();
    source->refcount = 1;
    source->version = 1;
    source->data = new std::shared_ptr<SectorFeed>(feed);
    source->read_xt = [](burn_source* s, unsigned char* out, int size) { return feedOf(s)->read(out, size); };
    source->get_size = [](burn_source* s) -> off_t
    {
        const auto f = feedOf(s);
        const auto fixed = f->fixedSize.load();
        return fixed > 0 ? fixed : f->getTotalBytes();
    };
    source->set_size = [](burn_source* s, off_t size)
    {
        feedOf(s)->fixedSize.store(size);
        return 1;
    };
    source->free_data = [](burn_source* s) { delete static_cast<std::shared_ptr<SectorFeed>*>(s->data); };
    source->cancel = [](burn_source* s)
    {
        feedOf(s)->cancel();
        return 1;
    };
    return source;
}

/** The kind of progress an IMAPI-style listener hears for a drive state. */
int actionOf(burn_drive_status status)
{
    switch (status)
    {
    case BURN_DRIVE_SPAWNING:
    case BURN_DRIVE_GRABBING:
    case BURN_DRIVE_WRITING_LEADIN:
    case BURN_DRIVE_WRITING_PREGAP:
        return 1;
    case BURN_DRIVE_WRITING:
        return 2;
    case BURN_DRIVE_WRITING_LEADOUT:
    case BURN_DRIVE_CLOSING_TRACK:
    case BURN_DRIVE_CLOSING_SESSION:
    case BURN_DRIVE_WRITING_SYNC:
        return 3;
    default:
        return 0;
    }
}

std::string msf(std::int64_t sector)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", static_cast<int>(sector / (75 * 60)),
                  static_cast<int>(sector / 75 % 60), static_cast<int>(sector % 75));
    return text;
}

class LibburnBackend final : public CdBurnBackend
{
public:
    LibburnBackend()
    {
        available = burn_initialize() == 1;
        if (available)
        {
            // Messages are for the user's error box, never for the terminal.
            char queue[] = "SORRY";
            char print[] = "NEVER";
            char prefix[] = "libburn: ";
            burn_msgs_set_severities(queue, print, prefix);
        }
    }

    ~LibburnBackend() override
    {
        if (available)
            burn_finish();
    }

    bool initialise() override { return available; }

    std::vector<CdDriveDescription> scanDrives() override
    {
        std::lock_guard lock(mutex);
        // libburn cannot scan while one of its drives is grabbed; the list cannot have changed meaningfully.
        if (!available || burning)
            return lastScan;
        passStep(LibburnStep::scanHoldsService);
        if (const auto delay = scanDelayMilliseconds.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        discardLibraryMessages();
        burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        int result = 0;
        for (int attempt = 0;; ++attempt)
        {
            while ((result = burn_drive_scan(&infos, &count)) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (result > 0)
                break;
            // As with writing: the last writer thread may still be leaving.
            const auto refusal = takeLibraryMessage();
            if (refusal.code != stillGoingOn || attempt >= 100)
                throw BurnError("Unable to list the CD recorders" + (refusal.text.empty() ? "" : ": " + refusal.text),
                                refusal.code != 0 ? refusal.code : static_cast<std::uint32_t>(E_FAIL));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<CdDriveDescription> drives;
        for (unsigned int i = 0; i < count; ++i)
        {
            char address[BURN_DRIVE_ADR_LEN] = {};
            if (burn_drive_get_adr(&infos[i], address) > 0)
                drives.push_back({address, infos[i].vendor, infos[i].product});
        }
        for (unsigned int i = 0; i < count; ++i)
            burn_drive_info_forget(&infos[i], 0);
        burn_drive_info_free(infos);
        lastScan = drives;
        return drives;
    }

    std::vector<int> getWriteSpeeds(const std::string& address) override
    {
        std::vector<int> speeds;
        if (!available || address.starts_with(pseudoDrivePrefix))
            return speeds;
        std::lock_guard lock(mutex);
        if (burning)
            return speeds;
        Grab grab(*this, address, false);
        burn_speed_descriptor* list = nullptr;
        if (burn_drive_get_speedlist(grab.drive, &list) > 0)
        {
            for (auto* item = list; item != nullptr; item = item->next)
                if (item->write_speed > 0)
                    speeds.push_back(static_cast<int>(std::lround(item->write_speed * 1000.0 / 2352.0)));
            burn_drive_free_speedlist(&list);
        }
        return speeds;
    }

    void write(const CdWriteRequest& request, CdWriteListener& listener) override
    {
        if (!available)
            throw BurnError("The CD burning service is not available", static_cast<std::uint32_t>(E_FAIL));
        if (request.address.starts_with(pseudoDrivePrefix))
            writeImage(request, listener);
        else
            writeAudioDisc(request, listener);
    }

private:
    /** A grabbed drive, released (and forgotten) on every path. Made and destroyed under the mutex. */
    struct Grab
    {
        Grab(LibburnBackend& owner, const std::string& address, bool markBurning) : backend(owner)
        {
            discardLibraryMessages();
            std::string addressCopy = address;
            passStep(LibburnStep::recorderTaken);
            if (burn_drive_scan_and_grab(&infos, addressCopy.data(), 1) <= 0 || infos == nullptr)
            {
                infos = nullptr;
                throwLibraryFailure("Unable to open the CD recorder " + address);
            }
            drive = infos[0].drive;
            if (burn_drive_get_drive_role(drive) == 0)
            {
                release();
                throwLibraryFailure("Unable to open the CD recorder " + address);
            }
            backend.burning = markBurning;
        }
        ~Grab() { release(); }
        Grab(const Grab&) = delete;
        Grab& operator=(const Grab&) = delete;

        void release()
        {
            if (infos == nullptr)
                return;
            burn_drive_release(drive, eject ? 1 : 0);
            burn_drive_info_forget(&infos[0], 1);
            burn_drive_info_free(infos);
            infos = nullptr;
            drive = nullptr;
            backend.burning = false;
        }

        LibburnBackend& backend;
        burn_drive_info* infos = nullptr;
        burn_drive* drive = nullptr;
        bool eject = false;
    };

    /** The disc structure of one write; frees libburn's objects (our references) on destruction. */
    struct DiscSetup
    {
        burn_disc* disc = burn_disc_create();
        burn_session* session = burn_session_create();
        std::vector<burn_track*> tracks;
        std::vector<burn_source*> sources;
        burn_write_opts* options = nullptr;

        DiscSetup() { burn_disc_add_session(disc, session, BURN_POS_END); }
        ~DiscSetup()
        {
            if (options != nullptr)
                burn_write_opts_free(options);
            burn_disc_free(disc);
            burn_session_free(session);
            for (auto* track : tracks)
                burn_track_free(track);
            for (auto* source : sources)
                burn_source_free(source);
        }
        DiscSetup(const DiscSetup&) = delete;
        DiscSetup& operator=(const DiscSetup&) = delete;

        burn_track* addTrack(int mode, const std::shared_ptr<SectorFeed>& feed)
        {
            auto* track = burn_track_create();
            tracks.push_back(track);
            burn_track_define_data(track, 0, 0, 1, mode);
            auto* source = makeSource(feed);
            sources.push_back(source);
            if (burn_track_set_source(track, source) != BURN_SOURCE_OK)
                throw BurnError("Unable to set up the track", static_cast<std::uint32_t>(E_FAIL));
            burn_session_add_track(session, track, BURN_POS_END);
            return track;
        }
    };

    class Control final : public CdWriteControl
    {
    public:
        Control(LibburnBackend& owner, burn_drive* writing, std::vector<std::shared_ptr<SectorFeed>> writingFeeds)
            : backend(owner), drive(writing), feeds(std::move(writingFeeds))
        {
        }
        void cancelWrite() override
        {
            if (cancelled.exchange(true))
                return;
            for (auto& feed : feeds)
                feed->cancel();
            std::lock_guard lock(backend.mutex);
            burn_drive_cancel(drive);
        }
        std::atomic<bool> cancelled{false};

    private:
        LibburnBackend& backend;
        burn_drive* drive;
        std::vector<std::shared_ptr<SectorFeed>> feeds;
    };

    /** The service for a write, or no lock when the write's owner stopped it while it waited: a write may wait long
        behind a scan, and a recorder never taken is never loaded, written or ejected. */
    std::unique_lock<std::mutex> takeServiceForWrite(const CdWriteListener& listener)
    {
        passStep(LibburnStep::writeAsksForService);
        std::unique_lock lock(mutex);
        if (listener.isWriteCancelled())
            lock.unlock();
        return lock;
    }

    enum class Outcome
    {
        written,
        cancelled,
        failed,
    };

    /** Starts the write with SIGPIPE and SIGXFSZ blocked (libburn's writer thread inherits the mask, so a vanished
        reader or a file size limit fails its write instead of ending the process), then polls it every 100 ms until it
       ends; a listener that asks to stop before the start ends it as cancelled with nothing written. On failure
       failure holds the feed's own text or else libburn's message. Called without the mutex. */
    Outcome runWrite(burn_drive* drive, DiscSetup& setup, std::int64_t totalSectors,
                     const std::vector<std::shared_ptr<SectorFeed>>& feeds, CdWriteListener& listener,
                     BurnError& failure)
    {
        // libburn's previous writer thread may still be leaving (it reports the drive idle first); libburn then
        // refuses at once with "A drive operation is still going on", and the write is simply asked again.
        for (int attempt = 0;; ++attempt)
        {
            std::unique_lock lock(mutex);
            // The last moment a stop leaves the disc as it was; the write may have waited long for the mutex.
            if (listener.isWriteCancelled())
                return Outcome::cancelled;
            discardLibraryMessages();
            sigset_t blocked;
            sigset_t previous;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGPIPE);
            sigaddset(&blocked, SIGXFSZ);
            pthread_sigmask(SIG_BLOCK, &blocked, &previous);
            burn_disc_write(setup.options, setup.disc);
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            if (burn_drive_get_status(drive, nullptr) != BURN_DRIVE_IDLE)
                break;
            const auto refusal = takeLibraryMessage();
            if (refusal.text.empty())
                break;
            if (refusal.code != stillGoingOn || attempt >= 500)
            {
                failure = BurnError(refusal.text, refusal.code);
                return Outcome::failed;
            }
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Control control(*this, drive, feeds);
        std::string listenerError;
        const auto start = std::chrono::steady_clock::now();
        for (;;)
        {
            burn_progress progress{};
            const auto status = burn_drive_get_status(drive, &progress);
            if (status == BURN_DRIVE_IDLE)
                break;
            const auto elapsed = static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
            const std::int64_t total = progress.sectors > 0 ? progress.sectors : totalSectors;
            const std::int64_t done = std::clamp<std::int64_t>(progress.sector, 0, total);
            const std::int64_t remaining = elapsed * (total - done) / std::max<std::int64_t>(1, done);
            // The drive must be left only once libburn is done with it, whatever the listener does.
            try
            {
                listener.Update(control, actionOf(status), static_cast<int>(elapsed),
                                static_cast<int>(std::min<std::int64_t>(remaining, 1'000'000'000)));
            }
            catch (const std::exception& e)
            {
                if (listenerError.empty())
                    listenerError = e.what();
                control.cancelWrite();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (const auto& feed : feeds)
            feed->close();
        std::lock_guard lock(mutex);
        const bool wroteWell = burn_drive_wrote_well(drive) == 1;
        const auto message = takeLibraryMessage();
        if (!listenerError.empty())
        {
            failure = BurnError(listenerError, static_cast<std::uint32_t>(E_FAIL));
            return Outcome::failed;
        }
        if (control.cancelled.load())
            return Outcome::cancelled;
        if (wroteWell)
            return Outcome::written;
        for (const auto& feed : feeds)
            if (const auto text = feed->getError(); !text.empty())
            {
                failure = BurnError(text, static_cast<std::uint32_t>(E_FAIL));
                return Outcome::failed;
            }
        failure = BurnError(message.text.empty() ? std::string("The disc was not written") : message.text,
                            message.code != 0 ? message.code : static_cast<std::uint32_t>(E_FAIL));
        return Outcome::failed;
    }

    void writeImage(const CdWriteRequest& request, CdWriteListener& listener)
    {
        const fs::path target = request.address.substr(pseudoDrivePrefix.size());
        std::error_code error;
        const auto targetStatus = fs::status(target, error);
        // A FIFO or device is written as it stands: nothing to replace, nothing to truncate.
        const bool inPlace = !error && fs::exists(targetStatus) && !fs::is_regular_file(targetStatus);
        const fs::path imagePart = inPlace ? target : fs::path(target.string() + ".part");
        fs::path cue = target;
        cue.replace_extension(".cue");
        const fs::path cuePart = cue.string() + ".part";
        if (!inPlace)
            checkImageTargets(target, cue);

        struct Temporaries
        {
            std::vector<fs::path> paths;
            bool keep = false;
            ~Temporaries()
            {
                if (keep)
                    return;
                std::error_code ignored;
                for (const auto& path : paths)
                    fs::remove(path, ignored);
            }
        } temporaries;
        if (!inPlace)
        {
            fs::remove(imagePart, error);
            temporaries.paths = {imagePart, cuePart};
        }

        std::vector<std::shared_ptr<AudioStream>> streams;
        for (const auto& track : request.tracks)
            streams.push_back(track.stream);
        auto feed = std::make_shared<SectorFeed>(streams);
        const auto totalBytes = feed->getTotalBytes();

        BurnError failure("", 0);
        Outcome outcome = Outcome::failed;
        {
            auto lock = takeServiceForWrite(listener);
            if (!lock.owns_lock())
                return;
            if (!inPlace)
                makeUnfinishedImage(imagePart, listener);
            Grab grab(*this, "stdio:" + imagePart.string(), true);
            DiscSetup setup;
            // libburn writes one data track to a disc image; the audio sectors go into it unchanged.
            setup.addTrack(BURN_MODE1, feed);
            setup.options = burn_write_opts_new(grab.drive);
            burn_write_opts_set_write_type(setup.options, BURN_WRITE_TAO, BURN_BLOCK_MODE1);
            burn_write_opts_set_perform_opc(setup.options, 0);
            burn_write_opts_set_multi(setup.options, 0);
            burn_write_opts_set_stdio_fsync(setup.options, -1);
            char reasons[BURN_REASONS_LEN] = {};
            if (burn_precheck_write(setup.options, setup.disc, reasons, 0) <= 0)
                throw BurnError(std::string("Unable to write the disc image: ") + reasons,
                                static_cast<std::uint32_t>(E_FAIL));
            lock.unlock();
            outcome = runWrite(grab.drive, setup, feed->getTotalSectors(), {feed}, listener, failure);
            lock.lock();
        }
        if (outcome == Outcome::failed)
            throw failure;
        if (outcome == Outcome::cancelled)
            return;
        if (inPlace)
            return;
        finishImage(imagePart, target, cuePart, cue, totalBytes, request);
        temporaries.keep = true;
    }

    /** Makes the empty file the image is written into, as a new file of its own, and tells the listener of it. */
    static void makeUnfinishedImage(const fs::path& imagePart, CdWriteListener& listener)
    {
        const int descriptor = ::open(imagePart.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor < 0)
            throw BurnError("Unable to write " + imagePart.string() + ": " + std::system_category().message(errno),
                            static_cast<std::uint32_t>(E_FAIL));
        std::error_code ignored;
        const auto record = recordUnfinishedFile(descriptor, fs::absolute(imagePart, ignored).string());
        ::close(descriptor);
        listener.unfinishedFileMade(record);
    }

    static void finishImage(const fs::path& imagePart, const fs::path& target, const fs::path& cuePart,
                            const fs::path& cue, off_t totalBytes, const CdWriteRequest& request)
    {
        auto fail = [](const std::string& what, const fs::path& path, int code)
        {
            throw BurnError(what + " " + path.string() + ": " + std::system_category().message(code),
                            static_cast<std::uint32_t>(E_FAIL));
        };
        struct stat info
        {
        };
        if (::stat(imagePart.c_str(), &info) != 0 || info.st_size < totalBytes)
            throw BurnError("The disc image " + imagePart.string() + " is incomplete",
                            static_cast<std::uint32_t>(E_FAIL));
        // libburn pads its data blocks to 2,048 bytes; the image ends with the last audio sector.
        if (::truncate(imagePart.c_str(), totalBytes) != 0)
            fail("Unable to finish the disc image", imagePart, errno);
        {
            std::ofstream out(cuePart, std::ios::binary | std::ios::trunc);
            if (!request.mediaCatalogNumber.empty())
                out << "CATALOG " << request.mediaCatalogNumber << "\r\n";
            out << "FILE \"" << target.filename().string() << "\" BINARY\r\n";
            std::int64_t sector = 0;
            for (std::size_t i = 0; i < request.tracks.size(); ++i)
            {
                char number[8];
                std::snprintf(number, sizeof(number), "%02d", static_cast<int>(i + 1));
                out << "  TRACK " << number << " AUDIO\r\n";
                if (!request.tracks[i].isrc.empty())
                    out << "    ISRC " << request.tracks[i].isrc << "\r\n";
                out << "    INDEX 01 " << msf(sector) << "\r\n";
                sector += request.tracks[i].stream->getSectorCount();
            }
            out.flush();
            if (!out)
                fail("Unable to write the cue sheet", cuePart, errno != 0 ? errno : EIO);
        }
        for (const auto* path : {&imagePart, &cuePart})
        {
            const int fd = ::open(path->c_str(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0)
            {
                const int code = errno;
                if (fd >= 0)
                    ::close(fd);
                fail("Unable to write", *path, code);
            }
            ::close(fd);
        }
        replaceBoth({{{imagePart, target}, {cuePart, cue}}});
    }

    /** Refuses, before anything is written, a target whose cue sheet would overwrite it (a target named *.cue) and
        an image or cue path taken by a folder. */
    static void checkImageTargets(const fs::path& target, const fs::path& cue)
    {
        std::error_code error;
        if (target.lexically_normal() == cue.lexically_normal() || fs::equivalent(target, cue, error))
            throw BurnError("The disc image " + target.string() +
                                " cannot be written: its cue sheet would have the same name. Choose a name that "
                                "does not end in .cue",
                            static_cast<std::uint32_t>(E_FAIL));
        for (const auto* path : {&target, &cue})
            if (fs::is_directory(fs::symlink_status(*path, error)))
                throw BurnError("Unable to write " + path->string() + ": a folder has that name",
                                static_cast<std::uint32_t>(E_FAIL));
    }

    /** Moves each finished file over its final path, all or none: the files they replace are moved aside first
        and put back when any step fails, so a new image never stands beside an old cue sheet. */
    static void replaceBoth(const std::array<std::pair<fs::path, fs::path>, 2>& moves)
    {
        std::vector<std::pair<fs::path, fs::path>> asides;
        std::vector<fs::path> placed;
        auto failAndRestore = [&](const fs::path& path, const std::error_code& cause)
        {
            std::error_code ignored;
            for (const auto& done : placed)
                fs::remove(done, ignored);
            for (const auto& [final, aside] : asides)
                fs::rename(aside, final, ignored);
            throw BurnError("Unable to replace " + path.string() + ": " + cause.message(),
                            static_cast<std::uint32_t>(E_FAIL));
        };
        std::error_code error;
        for (const auto& [part, final] : moves)
        {
            const auto status = fs::symlink_status(final, error);
            if (!fs::exists(status))
                continue;
            if (fs::is_directory(status))
                failAndRestore(final, std::make_error_code(std::errc::is_a_directory));
            fs::path aside = final.string() + ".replaced.part";
            fs::rename(final, aside, error);
            if (error)
                failAndRestore(final, error);
            asides.emplace_back(final, std::move(aside));
        }
        for (const auto& [part, final] : moves)
        {
            fs::rename(part, final, error);
            if (error)
                failAndRestore(final, error);
            placed.push_back(final);
        }
        for (const auto& [final, aside] : asides)
            fs::remove(aside, error);
    }

    void writeAudioDisc(const CdWriteRequest& request, CdWriteListener& listener)
    {
        std::vector<std::shared_ptr<SectorFeed>> feeds;
        std::int64_t totalSectors = 0;
        BurnError failure("", 0);
        Outcome outcome = Outcome::failed;
        {
            auto lock = takeServiceForWrite(listener);
            if (!lock.owns_lock())
                return;
            Grab grab(*this, request.address, true);
            grab.eject = request.ejectWhenDone;
            int profile = 0;
            char profileName[80] = {};
            burn_disc_get_profile(grab.drive, &profile, profileName);
            if (burn_disc_get_status(grab.drive) != BURN_DISC_BLANK || (profile != 0x09 && profile != 0x0a))
                throw BurnError(request.noBlankDiscText, static_cast<std::uint32_t>(E_FAIL));
            DiscSetup setup;
            for (std::size_t i = 0; i < request.tracks.size(); ++i)
            {
                feeds.push_back(
                    std::make_shared<SectorFeed>(std::vector<std::shared_ptr<AudioStream>>{request.tracks[i].stream}));
                totalSectors += feeds.back()->getTotalSectors();
                auto* track = setup.addTrack(BURN_AUDIO, feeds.back());
                // The pause before a track is already silence at the end of the one before.
                if (i > 0)
                    burn_track_set_pregap_size(track, -1, 0);
                if (!request.tracks[i].isrc.empty())
                {
                    char isrc[13] = {};
                    std::memcpy(isrc, request.tracks[i].isrc.data(),
                                std::min<std::size_t>(12, request.tracks[i].isrc.size()));
                    burn_track_set_isrc_string(track, isrc, 0);
                }
            }
            setup.options = burn_write_opts_new(grab.drive);
            burn_write_opts_set_write_type(setup.options, BURN_WRITE_SAO, BURN_BLOCK_SAO);
            burn_write_opts_set_multi(setup.options, 0);
            if (!request.mediaCatalogNumber.empty())
            {
                unsigned char catalog[14] = {};
                std::memcpy(catalog, request.mediaCatalogNumber.data(),
                            std::min<std::size_t>(13, request.mediaCatalogNumber.size()));
                burn_write_opts_set_has_mediacatalog(setup.options, 1);
                burn_write_opts_set_mediacatalog(setup.options, catalog);
            }
            burn_drive_set_speed(grab.drive, 0, request.writeSpeed > 0 ? (request.writeSpeed * 2352 + 999) / 1000 : 0);
            char reasons[BURN_REASONS_LEN] = {};
            if (burn_precheck_write(setup.options, setup.disc, reasons, 0) <= 0)
                throw BurnError(std::string("Unable to write the CD: ") + reasons, static_cast<std::uint32_t>(E_FAIL));
            lock.unlock();
            outcome = runWrite(grab.drive, setup, totalSectors, feeds, listener, failure);
            lock.lock();
        }
        if (outcome == Outcome::failed)
            throw failure;
    }

    std::mutex mutex;
    bool available = false;
    bool burning = false;
    std::vector<CdDriveDescription> lastScan;
};
} // namespace

std::shared_ptr<CdBurnBackend> getLibburnBackend()
{
    static const auto backend = std::make_shared<LibburnBackend>();
    return backend;
}

void setLibburnScanDelay(std::chrono::milliseconds delay)
{
    scanDelayMilliseconds.store(delay.count());
}

void setLibburnStepWatch(LibburnStepWatch* watch)
{
    stepWatch.store(watch);
}
} // namespace kelm::cd
