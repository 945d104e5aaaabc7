/*
 * Reads a folder in short slices on a shared thread and hands readers immutable snapshots of what
 * was found so far. Each slice appends to the folder and file lists, merges the new entries into
 * order, publishes a fresh snapshot and then notifies listeners. The working lists need no lock,
 * because the message thread changes them only after removing the client; the lock covers just the
 * snapshot pointer.
 */
#include "audio_io/FolderListing.h"

#include <algorithm>
#include <iterator>

namespace
{
bool before(const FolderListing::Entry& a, const FolderListing::Entry& b)
{
    // Natural order puts "track2" before "track10".
    return a.name.compareNatural(b.name) < 0;
}

/** Sorts the entries added since sortedCount and merges them into the sorted front. */
void mergeNewEntries(FolderListing::Entries& entries, size_t sortedCount)
{
    // With 500 sorted entries and 20 new ones, only the 20 are sorted before one merge pass. The
    // front must already be in order, which holds because every slice that adds entries ends with
    // this call.
    const auto middle = entries.begin() + static_cast<std::ptrdiff_t>(sortedCount);
    std::sort(middle, entries.end(), before);
    std::inplace_merge(entries.begin(), middle, entries.end(), before);
}
} // namespace

FolderListing::FolderListing(const juce::FileFilter& filter, juce::TimeSliceThread& lookUpThread)
    : fileFilter(filter), thread(lookUpThread), snapshot(std::make_shared<const Entries>())
{
}

FolderListing::~FolderListing()
{
    // The slice uses this object's members, so it must be over before they are destroyed.
    stopSearching();
}

void FolderListing::stopSearching()
{
    // Waits for a slice in progress: afterwards nothing else touches the search state.
    thread.removeTimeSliceClient(this);
    searching = false;
}

void FolderListing::setDirectory(const juce::File& folder)
{
    if (folder == root)
        return;
    // Has to come first: a running slice could otherwise still be using the root, iterator and
    // lists reset below.
    stopSearching();
    root = folder;
    iterator.reset();
    opened = false;
    folders.clear();
    files.clear();
    {
        const std::scoped_lock lock(snapshotLock);
        // The snapshot is replaced, not cleared, so a reader holding the old one keeps it intact.
        snapshot = std::make_shared<const Entries>();
    }
    sendChangeMessage();
    // Set before the client is added; the other way round, a quick search could finish first and
    // leave this flag true for good.
    searching = true;
    thread.addTimeSliceClient(this);
}

std::shared_ptr<const FolderListing::Entries> FolderListing::getEntries() const
{
    const std::scoped_lock lock(snapshotLock);
    return snapshot;
}

void FolderListing::publish()
{
    // The copy is built before the lock is taken, so readers wait only for the pointer swap.
    auto entries = std::make_shared<Entries>();
    entries->reserve(folders.size() + files.size());
    entries->insert(entries->end(), folders.begin(), folders.end());
    entries->insert(entries->end(), files.begin(), files.end());
    const std::scoped_lock lock(snapshotLock);
    snapshot = std::move(entries);
}

int FolderListing::useTimeSlice()
{
    if (!opened)
    {
        opened = true;
        // Opening the folder stats it: done here, not on the thread that asked for it.
        if (root.isDirectory())
            iterator = std::make_unique<juce::RangedDirectoryIterator>(
                root, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
    }

    const auto foldersBefore = folders.size();
    const auto filesBefore = files.size();
    const auto start = juce::Time::getMillisecondCounter();
    // No iterator means the root is not a directory, so the search ends in this slice with no
    // entries.
    bool finished = iterator == nullptr;
    while (!finished)
    {
        // A default-constructed iterator marks the end of the range.
        if (*iterator == juce::RangedDirectoryIterator())
        {
            finished = true;
            break;
        }
        const auto& entry = **iterator;
        const auto file = entry.getFile();
        if (entry.isDirectory())
        {
            if (fileFilter.isDirectorySuitable(file))
                folders.push_back({file.getFileName(), true});
        }
        else if (fileFilter.isFileSuitable(file))
            files.push_back({file.getFileName(), false});
        ++*iterator;
        // Checked after an entry is handled, so every slice makes progress however slow the disk.
        // The unsigned difference stays right when the millisecond counter wraps.
        if (juce::Time::getMillisecondCounter() - start >= static_cast<juce::uint32>(sliceMilliseconds))
            break;
    }

    const bool found = folders.size() != foldersBefore || files.size() != filesBefore;
    if (found)
    {
        mergeNewEntries(folders, foldersBefore);
        mergeNewEntries(files, filesBefore);
        publish();
    }
    if (finished)
    {
        iterator.reset();
        // Cleared after the last publish and before the notice, so a listener that sees loading
        // finished can fetch the complete list.
        searching = false;
        sendChangeMessage();
        return -1; // done: the thread drops this client
    }
    if (found)
        sendChangeMessage();
    // Zero asks the thread to call again as soon as it can.
    return 0;
}
