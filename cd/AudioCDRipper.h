#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/SampleFormatConverter.h"
#include "dsp/signals/SignalFifo.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelm
{
/** Reads the table of contents and the CD-DA sectors of an audio CD, in a drive or as a BIN/CUE image, through
    libcdio. A sector is 2,352 bytes: 588 stereo frames of 16-bit little-endian PCM at 44,100 Hz.

    The ripper itself is used on one thread (the message thread). Its readers may run on other threads, several
    at once on one drive: they share the drive through a handle whose mutex is held for each run of sectors, and
    close marks that handle closed, so a reader outliving an open reads silence instead of a stale drive. open
    reports why it failed through getLastError; a reader throws when a sector cannot be read. */
class AudioCDRipper
{
public:
    /** One track of the table of contents: sectors [firstSector, endSector); dataFlag 1 for a data track. */
    struct TrackInfo
    {
        std::int32_t firstSector = 0;
        std::int32_t endSector = 0;
        std::int32_t dataFlag = 0;
    };

    /** The open drive, shared with the readers; defined in the source. */
    class Drive;

    /** The drives on offer and the open one. A record's first text is the device or image path, the second its
        description (vendor and model, or "CUE image"). */
    struct DriveList
    {
        std::shared_ptr<Drive> open;
        std::vector<std::array<std::string, 2>> drives;
    };

    /** A track's audio as {Left, Right} at 44,100 Hz, read from the disc in runs of at most 24 sectors. A sector
        that cannot be read after a retry fails the read: read and setPosition throw std::runtime_error naming
        the sector and the drive or image, never hand out silence in its place. One thread at a time;
        buffers are sized at construction, so read and setPosition allocate nothing while the blocks asked for
        stay within what was read before. */
    class AudioReader : public audio::BaseAudioReader
    {
    public:
        AudioReader(std::shared_ptr<Drive> drive, std::int32_t firstSector, std::int32_t endSector);

        bool isSeekable() const override { return true; }
        /** Moves to frame p of the track: reads the sector holding it and drops the frames before p. */
        bool setPosition(std::int64_t frame) override;
        std::int64_t getPosition() const override;
        std::int64_t getLength() const override;
        /** Fills the block from the track; past its end (or once the drive is closed) the rest is silence and the
            frames really read are returned. */
        int read(audio::Signal32& block) override;

        std::int32_t getNextSector() const noexcept { return nextSector; }

    private:
        /** Reads count sectors from first into the fifo; false when the drive is closed (nothing queued). */
        bool readSectors(std::int32_t first, int count);

        std::shared_ptr<Drive> drive;
        std::int32_t firstSector;
        std::int32_t endSector;
        audio::BoundedSignalFifo fifo;
        audio::SampleFormatConverter converter;
        std::int32_t nextSector;
        std::vector<std::uint8_t> bytes;
        audio::Signal32 converted;
    };

    /** What createPlaybackReader hands out: a track's reader for the audio device's thread, fed by a thread of its
        own. While idle it delivers silence without moving, as every playback reader does. */
    class PlaybackReader : public audio::BaseAudioReader
    {
    public:
        /** Frames from the position on that read can deliver now without waiting for the disc. The reading
            thread; no lock, no allocation. */
        virtual std::int64_t getQueuedFrames() const = 0;
    };

    static constexpr int framesPerSector = 588;
    static constexpr int bytesPerSector = 2352;
    static constexpr int maximumSectorsPerRead = 24;

    /** Lists the machine's drives, then the images named in KELM_CD_IMAGES (";"-separated). */
    AudioCDRipper();
    /** Closes the drive. */
    ~AudioCDRipper();
    AudioCDRipper(const AudioCDRipper&) = delete;
    AudioCDRipper& operator=(const AudioCDRipper&) = delete;

    /** Offers a .cue image as one more drive. */
    void addImage(const std::string& cuePath);
    /** Test hook: every later read of a disc image's sectors takes this much longer, as on a slow drive (0: no
        delay). Any thread. */
    static void setImageReadDelay(std::chrono::milliseconds delay);
    const std::vector<std::array<std::string, 2>>& getDrives() const noexcept { return drives.drives; }

    /** Opens drive driveIndex, locks its medium and reads its table of contents. False (nothing changed) when a
        drive is already open or the index is outside the list; false with getLastError's reason when the drive
        does not open or its table of contents is missing or damaged (then it is closed again). An image is read
        from the data files its cue sheet names; a damaged cue sheet (the line named), a missing, unreadable or
        folder data file is refused with what is wrong. */
    bool open(int driveIndex);
    /** Unlocks and closes the drive; readers of it read silence from now on. */
    void close();
    bool isOpen() const noexcept { return drives.open != nullptr; }
    /** Replaces the track list from the open drive's table of contents; on failure closes the drive and says
        why. */
    bool readTableOfContents();
    bool lockMedium();
    bool unlockMedium();
    const std::string& getLastError() const noexcept { return lastError; }
    /** The reason of the last failed open with the placeholder #DEVICE# in place of the path, for translating. */
    const std::string& getLastErrorTemplate() const noexcept { return lastErrorTemplate; }

    int getNumTracks() const noexcept { return static_cast<int>(tracks.size()); }
    bool isDataTrack(int track) const;
    /** The track's frames on the disc: {first sector x 588, end sector x 588}; {0, 0} outside the list. */
    std::pair<std::int64_t, std::int64_t> getTrackRange(int track) const;
    const std::vector<TrackInfo>& getTracks() const noexcept { return tracks; }
    /** A reader over the track; nullptr outside the list. */
    std::shared_ptr<audio::BaseAudioReader> createReader(int track) const;
    /** A reader over the track for the audio device's thread: a thread of its own reads the disc ahead into a
        FIFO, from which read and setPosition serve without waiting for the drive, allocating or touching a file.
        When the disc falls behind, read delivers what the FIFO holds and the position waits for the disc.
        nullptr outside the list. */
    std::shared_ptr<PlaybackReader> createPlaybackReader(int track) const;

    static constexpr const char* imageDescription = "CUE image";

private:
    bool openImage(const std::string& cuePath);
    bool setMediumRemoval(bool prevent);
    bool fail(const std::string& text, const std::string& device);

    std::string lastError;
    std::string lastErrorTemplate;
    std::vector<TrackInfo> tracks;
    DriveList drives;
};
} // namespace kelm
