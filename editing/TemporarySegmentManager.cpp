/*
 * Appends new audio to two scratch files, samples in one and peak envelopes in the other, and
 * keeps the byte offset at which the committed data of each ends. createTemporaryAudio makes the
 * files on first use and starts a region at those ends; commitTemporaryAudio moves the ends past
 * it, and giveBackDroppedRegion cuts off what an abandoned region wrote. Where locks nest, the
 * order is the region's writerLock, then stateLock, then a file lock or pathsLock.
 */
#include "editing/TemporarySegmentManager.h"

#include "core/FileStream.h"
#include "core/MappedStream.h"
#include "core/Paths.h"
#include "core/StringHelpers.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/TemporaryAudio.h"

#include <stdexcept>

namespace kelm::audio
{
TemporarySegmentManager::TemporarySegmentManager() : id(files::makeRandomGuid()) {}

TemporarySegmentManager::~TemporarySegmentManager()
{
    // A store that never made a region has null streams and no files to remove.
    if (!opened)
        return;
    // Closed before the deletes, since a system may refuse to remove a file that is still open.
    audioFile->close();
    envelopeFile->close();
    files::deleteFile(audioPath);
    files::deleteFile(envelopePath);
}

namespace
{
const char* const audioFilePrefix = "audio";
const char* const envelopeFilePrefix = "envelope";
} // namespace

std::vector<std::string> TemporarySegmentManager::getFilePaths() const
{
    std::lock_guard guard(pathsLock);
    // openFiles sets both paths under one hold of pathsLock, so testing one is enough.
    if (audioPath.empty())
        return {};
    return {audioPath, envelopePath};
}

bool TemporarySegmentManager::isStoreFileName(const std::string& fileName)
{
    return files::isTempFileName(fileName, audioFilePrefix) || files::isTempFileName(fileName, envelopeFilePrefix);
}

// Called with stateLock held. Both files are built in locals first, so a failure to create either
// leaves opened false and the members untouched.
void TemporarySegmentManager::openFiles()
{
    const std::string folder = editing::getTemporaryFolder();
    const std::string newAudioPath = files::makeTempFileName(folder, audioFilePrefix);
    // Both constructors throw std::invalid_argument "Invalid file name" when the file cannot be created new.
    auto newAudioFile = std::make_shared<files::FileStream>(newAudioPath, files::FileStream::accessReadWrite,
                                                            files::FileStream::createNew);
    const std::string newEnvelopePath = files::makeTempFileName(folder, envelopeFilePrefix);
    std::shared_ptr<files::FileStream> newEnvelopeFile;
    try
    {
        newEnvelopeFile = std::make_shared<files::FileStream>(newEnvelopePath, files::FileStream::accessReadWrite,
                                                              files::FileStream::createNew);
    }
    catch (...)
    {
        // Nobody else knows this file: leaving it would leak it until someone cleans the folder.
        newAudioFile->close();
        files::deleteFile(newAudioPath);
        throw;
    }
    {
        std::lock_guard guard(pathsLock);
        audioPath = newAudioPath;
        envelopePath = newEnvelopePath;
    }
    audioFile = std::move(newAudioFile);
    envelopeFile = std::move(newEnvelopeFile);
    // One mutex per file, passed to every view made below: a sample transfer never waits for an
    // envelope transfer.
    audioLock = std::make_shared<std::mutex>();
    envelopeLock = std::make_shared<std::mutex>();
    opened = true;
}

std::shared_ptr<TemporaryAudio>
TemporarySegmentManager::createTemporaryAudio(const std::shared_ptr<TemporarySegmentManager>& self)
{
    try
    {
        if (self.get() != this)
            throw std::invalid_argument("A temporary region must be made with its own store");
        std::lock_guard guard(stateLock);
        // The pointer is weak, so a region that all its holders have dropped no longer blocks the
        // next one.
        if (const auto live = uncommittedRegion.lock(); live && !live->isCommitted())
            throw std::logic_error("A region of this temporary store is still being written");
        if (!opened)
            openFiles();
        // The ends stay where they are until the commit; if this region is dropped, the next one
        // starts at the same offsets.
        std::shared_ptr<TemporaryAudio> region(new TemporaryAudio(self, audioEnd, envelopeEnd));
        uncommittedRegion = region;
        return region;
    }
    catch (const std::exception& error)
    {
        outputDebugString(std::string(error.what()) + "\n");
        return {};
    }
}

std::vector<AudioSegment> TemporarySegmentManager::commitTemporaryAudio(const std::shared_ptr<TemporaryAudio>& region)
{
    if (!region || region->manager.get() != this)
        return {};

    // Under the region's writer lock no block can slip in between the flush and the reservation.
    std::lock_guard writerGuard(region->writerLock);
    // Flushed before stateLock is taken, so getAudioEnd or isOpened on another thread does not
    // wait for this write.
    const bool flushed = region->flushLocked();
    std::lock_guard guard(stateLock);
    if (!flushed || region->writeFailed.load() || region->committed.load())
        return {};

    const int channels = region->format.getNumChannels();
    const std::int64_t frames = region->length.load();
    // A stereo region of 1000 frames at 4 bytes a frame, with an envelope length of 4, moves
    // audioEnd by 4000 and envelopeEnd by 2 * 8 * 4 = 64. The sums are made in 64 bits, as long
    // takes pass the range of int.
    audioEnd += frames * region->getBytesPerFrame();
    envelopeEnd += static_cast<std::int64_t>(channels) * 8 * region->envelopeLength.load();
    region->committed = true;
    if (uncommittedRegion.lock() == region)
        uncommittedRegion.reset();

    std::vector<AudioSegment> segments;
    segments.reserve(static_cast<std::size_t>(channels));
    for (int channel = 0; channel < channels; ++channel)
        segments.emplace_back(0, frames, channel, region);
    return segments;
}

void TemporarySegmentManager::giveBackDroppedRegion(std::int64_t audioOffset, std::int64_t envelopeOffset) noexcept
{
    std::lock_guard guard(stateLock);
    // A live uncommitted region is writing at these very offsets, and ends that differ from them
    // mean that a later region was committed there: if this one began at 4000 and audioEnd is now
    // 12000, a cut would have nothing of its own to free.
    if (!opened || !uncommittedRegion.expired() || audioOffset != audioEnd || envelopeOffset != envelopeEnd)
        return;
    // Committed regions all lie below the ends, so readers never see the cut; the file locks keep it from
    // falling between a reader's seek and its transfer.
    bool cut = false;
    {
        std::lock_guard fileGuard(*audioLock);
        cut = audioFile->setSize(audioEnd);
    }
    {
        std::lock_guard fileGuard(*envelopeLock);
        // setSize stands left of the && so that the envelope file is cut even when cutting the
        // sample file failed.
        cut = envelopeFile->setSize(envelopeEnd) && cut;
    }
    if (!cut)
        outputDebugString("Temporary store: the space of a dropped region could not be given back\n");
}

// One hold of stateLock makes the paths and ends belong to the same moment. The chain stops at the
// first failed write, so after false the stream may hold part of a record.
bool TemporarySegmentManager::save(const std::shared_ptr<files::BinaryOutputStream>& stream) const
{
    std::lock_guard guard(stateLock);
    const auto idBytes = id.toBytes();
    return files::writeExactly(*stream, idBytes.data(), static_cast<std::int64_t>(idBytes.size())) &&
           files::writeString(*stream, audioPath) && files::writeString(*stream, envelopePath) &&
           files::writeValue(*stream, audioEnd) && files::writeValue(*stream, envelopeEnd);
}

// This and getEnvelopeEnd lock separately, so a commit between the two calls gives ends of
// different moments.
std::int64_t TemporarySegmentManager::getAudioEnd() const
{
    std::lock_guard guard(stateLock);
    return audioEnd;
}

std::int64_t TemporarySegmentManager::getEnvelopeEnd() const
{
    std::lock_guard guard(stateLock);
    return envelopeEnd;
}

bool TemporarySegmentManager::isOpened() const
{
    std::lock_guard guard(stateLock);
    return opened;
}

// The view's end is fixed from the region's length at this call: 1000 frames of 4 bytes at offset
// 4000 give the range 4000 to 8000, and frames added later lie outside it.
std::shared_ptr<files::MappedInputStream>
TemporarySegmentManager::createAudioInputStream(const TemporaryAudio& region) const
{
    return std::make_shared<files::MappedInputStream>(
        audioFile, region.getAudioOffset(), region.getAudioOffset() + region.getLength() * region.getBytesPerFrame(),
        audioLock);
}

std::shared_ptr<files::MappedInputStream>
TemporarySegmentManager::createEnvelopeInputStream(const TemporaryAudio& region) const
{
    return std::make_shared<files::MappedInputStream>(
        envelopeFile, region.getEnvelopeOffset(),
        region.getEnvelopeOffset() + region.getEnvelopeLength() * region.getBytesPerEnvelopeValue(), envelopeLock);
}

// Only a start is given, since the region's length is not known while it is being written.
std::shared_ptr<files::MappedOutputStream>
TemporarySegmentManager::createAudioOutputStream(const TemporaryAudio& region) const
{
    return std::make_shared<files::MappedOutputStream>(audioFile, region.getAudioOffset(), audioLock);
}

std::shared_ptr<files::MappedOutputStream>
TemporarySegmentManager::createEnvelopeOutputStream(const TemporaryAudio& region) const
{
    return std::make_shared<files::MappedOutputStream>(envelopeFile, region.getEnvelopeOffset(), envelopeLock);
}
} // namespace kelm::audio
