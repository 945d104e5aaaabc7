#pragma once

#include "core/Guid.h"
#include "editing/AudioSegment.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelm::files
{
class BinaryOutputStream;
class FileStream;
class MappedInputStream;
class MappedOutputStream;
} // namespace kelm::files

namespace kelm::audio
{
class TemporaryAudio;

/** A clip's temporary store: two scratch files in the temporary folder, a sample file ("audio<n>.tmp") and a
    peak-envelope file ("envelope<n>.tmp"), to which every piece of new audio is appended as one region
    (TemporaryAudio). Regions are never rewritten or freed one by one; the files grow until the store is
    destroyed, which deletes them.

    New audio goes in in one order: createTemporaryAudio, setFormat, createAudioWriter, write blocks, then
    commitTemporaryAudio, which reserves the region's bytes and returns one segment per channel.

    At most one region is being written at a time: while a region that has not been committed is alive (it or
    its writer is held somewhere), createTemporaryAudio refuses to make another, since both would write at the
    same offsets. A region that is dropped uncommitted (a failed or cancelled task) frees its bytes for the next
    one and gives their space back at once: both files are cut back to their ends, so an import that failed on
    a full disk does not keep the disk full until the clip closes.

    Threads: any thread may read regions while one worker writes a new one. Each file has one stream shared by
    all views; each view holds that file's mutex around its seek and transfer. The region bookkeeping is under
    a mutex of its own. Not copyable; held by std::shared_ptr by its clip, its regions and its tasks. */
class TemporarySegmentManager
{
public:
    /** An empty store with a new random id; no file exists until the first region. */
    TemporarySegmentManager();
    /** When the files were made: closes and deletes both. */
    virtual ~TemporarySegmentManager();
    TemporarySegmentManager(const TemporarySegmentManager&) = delete;
    TemporarySegmentManager& operator=(const TemporarySegmentManager&) = delete;

    /** A new region at the current ends of both files; self must be this store's own shared pointer. Creates
        the files on first use, in the folder of global editing property 0 (the user's temporary folder when
        absent). Returns an empty pointer, with the reason on the debug output, when the files cannot be made
        ("Invalid file name"; the next call tries two new names) or another uncommitted region is still alive.
        Allocates; worker or message thread. */
    std::shared_ptr<TemporaryAudio> createTemporaryAudio(const std::shared_ptr<TemporarySegmentManager>& self);

    /** Flushes the region's writer, reserves its bytes in both files (the ends move past it) and returns one
        segment per channel of its format: {0, length, channel, region}. Returns an empty vector and moves
        nothing when the region is not this store's, is already committed, or any of its writes failed (the
        caller aborts). */
    std::vector<AudioSegment> commitTemporaryAudio(const std::shared_ptr<TemporaryAudio>& region);

    /** Writes the store record: id (16 bytes), sample-file path and envelope-file path (each an int32 byte
        count and the UTF-8 bytes), sample-file end and envelope-file end (int64). True when the stream took it
        all. */
    bool save(const std::shared_ptr<files::BinaryOutputStream>& stream) const;

    const Guid& getId() const noexcept { return id; }

    /** Empty until the files exist. */
    const std::string& getAudioPath() const noexcept { return audioPath; }
    const std::string& getEnvelopePath() const noexcept { return envelopePath; }
    /** The sample file's and the envelope file's paths once the files exist, none before. Any thread: it waits for
        no file operation, even one stuck on a disk that does not answer (a lock of the paths alone). */
    std::vector<std::string> getFilePaths() const;
    /** True when fileName (without its folder) is a name a store gives its files: "audio<n>.tmp", "envelope<n>.tmp". */
    static bool isStoreFileName(const std::string& fileName);
    /** Byte offsets at which the next region starts. */
    std::int64_t getAudioEnd() const;
    std::int64_t getEnvelopeEnd() const;
    bool isOpened() const;

    /** Views on the files starting at the region's offsets, each with its own position and locking the file's
        mutex around each seek and transfer. The files must exist (they do once the region exists). */
    std::shared_ptr<files::MappedInputStream> createAudioInputStream(const TemporaryAudio& region) const;
    std::shared_ptr<files::MappedInputStream> createEnvelopeInputStream(const TemporaryAudio& region) const;
    std::shared_ptr<files::MappedOutputStream> createAudioOutputStream(const TemporaryAudio& region) const;
    std::shared_ptr<files::MappedOutputStream> createEnvelopeOutputStream(const TemporaryAudio& region) const;

private:
    friend class TemporaryAudio;

    void openFiles();
    /** Called by a region dropped uncommitted that was made at these offsets: cuts both files back to their ends
        unless a newer region has been made since (it writes there and settles the bytes itself). */
    void giveBackDroppedRegion(std::int64_t audioOffset, std::int64_t envelopeOffset) noexcept;

    Guid id;
    std::int64_t audioEnd = 0;
    std::int64_t envelopeEnd = 0;
    std::string audioPath;
    std::string envelopePath;
    std::shared_ptr<files::FileStream> audioFile;
    std::shared_ptr<std::mutex> audioLock;
    std::shared_ptr<files::FileStream> envelopeFile;
    std::shared_ptr<std::mutex> envelopeLock;
    bool opened = false;

    mutable std::mutex stateLock;
    std::weak_ptr<TemporaryAudio> uncommittedRegion;
    /** Held while the paths are set (once, under the state lock too) and read by getFilePaths: the state lock is held
        around file operations. */
    mutable std::mutex pathsLock;
};
} // namespace kelm::audio
