#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The entries of one folder, read on a time-slice thread: the folders, then the files, each in natural name order
    (juce::String::compareNatural), without hidden ones (leading dot) and only those the filter accepts. It does the
    job of juce::DirectoryContentsList, which sorts its whole list again for every entry it adds and holds its lock
    meanwhile (27 s for a folder of 5,000 files, with the message thread waiting on that lock): here each slice
    sorts only its own new entries and merges them, and the message thread takes a finished, shared snapshot.

    The thread makes every stat and filter call and posts a change notice after each slice that found something and
    once more when the folder is done. setDirectory, getDirectory and the destructor belong to the message thread;
    getEntries and isStillLoading may be called from any thread. */
class FolderListing : public juce::ChangeBroadcaster, private juce::TimeSliceClient
{
public:
    struct Entry
    {
        juce::String name;
        bool isDirectory = false;
    };
    using Entries = std::vector<Entry>;

    /** Both borrowed; the filter is asked on the thread and must outlive the listing. */
    FolderListing(const juce::FileFilter& filter, juce::TimeSliceThread& thread);
    /** Waits for a slice in progress (a few milliseconds at most), then stops. */
    ~FolderListing() override;

    /** Stops reading the current folder, empties the entries, tells the listeners and starts reading this one
        (a folder that cannot be read ends with no entries). The same folder again does nothing. */
    void setDirectory(const juce::File& folder);
    juce::File getDirectory() const { return root; }
    /** True from setDirectory until the folder was read to its end and the last snapshot published. */
    bool isStillLoading() const noexcept { return searching.load(); }
    /** The entries found so far, as one snapshot that later slices do not change. */
    std::shared_ptr<const Entries> getEntries() const;

    /** How long one slice reads at most: a setDirectory meanwhile waits that long for it. */
    static constexpr int sliceMilliseconds = 8;

private:
    int useTimeSlice() override;
    void stopSearching();
    void publish();

    const juce::FileFilter& fileFilter;
    juce::TimeSliceThread& thread;
    juce::File root;
    std::atomic<bool> searching{false};

    // Look-up thread only while a search runs (the message thread touches them only with the client removed).
    std::unique_ptr<juce::RangedDirectoryIterator> iterator;
    bool opened = false;
    Entries folders, files;

    mutable std::mutex snapshotLock;
    std::shared_ptr<const Entries> snapshot;

    JUCE_DECLARE_NON_COPYABLE(FolderListing)
};
