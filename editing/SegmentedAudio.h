#pragma once

#include "core/Anchor.h"
#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "editing/AudioSegment.h"
#include "editing/BaseEnvelopeReader.h"
#include "editing/BaseMediaSource.h"
#include "editing/ChannelSelection.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace kelm::audio
{
using SegmentList = std::list<AudioSegment>;

/** The audio content of a clip: a format and, per channel, an ordered list of segments over media sources
    (normally regions of the temporary store). Edits never copy samples: they rebuild segment lists, and the
    regions are shared by every list, undo snapshot and clipboard copy that refers to them.

    A segment's position in its channel is the sum of the lengths before it; a channel's length is the sum of
    its segments; the audio's length is the longest channel's. Frames before 0 or past a channel's end read as
    silence.

    Also a property container (document metadata), a media source (readers over the content), a change manager
    (undo snapshots are whole copies: format, lists, anchors, properties) and an anchor holder.

    Threads: every segment-list operation holds the recursive lock (getLock()); readers hold it only while they
    copy the lists of the frames they are about to read, never while they read samples, so the audio thread
    reads while a worker splices in new segments. Readers see every change from their next read on.

    Document properties (the file metadata) are written on a worker (an import) while the user interface reads
    them (the title), so the container's plain accessors are for a document no other thread can see yet: once
    it is shared, read and write its properties, and register property listeners, through the document-property
    operations below, which hold the same lock for the map and the listener list only. The own hook and the
    property listeners are told after the lock is released (a clip tells them once its change has ended). The
    anchors are changed under the lock too; another thread reads them holding getLock(). */
class SegmentedAudio : public PropertyContainer,
                       public editing::BaseMediaSource,
                       public ChangeManager,
                       public AnchorSupport
{
public:
    /** Plays the content from a position (which may be negative). Seekable; its format is the audio's when the
        reader was made; its length is the audio's length now. Holds a plain pointer: whoever reads keeps the
        audio alive. One thread at a time, except setIdle. Allocates per read (segment descriptions and one
        source reader per segment touched); reads no sample under the lock. */
    class AudioReader : public BaseAudioReader
    {
    public:
        explicit AudioReader(SegmentedAudio& audio);

        bool isSeekable() const override { return true; }
        /** Stores the frame; true. */
        bool setPosition(std::int64_t frame) override;
        std::int64_t getPosition() const override { return position; }
        std::int64_t getLength() const override;

        /** Fills every frame of the block from the position on and advances by its frame count, which it
            returns. While idle: silence, no move. Rows beyond the audio's channels, and channels the channel
            selection clears, read as silence. A block without channels returns 0. */
        int read(Signal32& block) override;

        /** The channels to play; channels at or beyond the selection's bit count play, and so do channels from
            64 on. Any thread, also while another thread reads: the next block follows it (an atomic mask read at
            block start; no lock, no allocation). */
        void setChannelSelection(const ChannelSelection& selection);

    private:
        /** A stretch of one row of a block: frames [start, end) of the source's channel, silence without source. */
        struct Piece
        {
            std::int64_t start = 0;
            std::int64_t end = 0;
            int channel = 0;
            std::shared_ptr<editing::BaseMediaSource> source;
        };
        /** A source's reader, kept while the blocks keep touching the source. */
        struct CachedReader
        {
            std::shared_ptr<editing::BaseMediaSource> source;
            std::shared_ptr<BaseAudioReader> reader;
            int channels = 0;
            bool used = false;
        };

        /** Fills pieces with the rows' stretches of [from, to) under the audio's lock; the channel count. */
        int collectPieces(std::int64_t from, std::int64_t to, int rows);
        bool piecesAligned(int channels) const;
        /** The source's cached reader (made on first use); null when it gives none or has no channels. */
        CachedReader* readerFor(const std::shared_ptr<editing::BaseMediaSource>& source);

        /** Bit c set: channel c reads as silence. */
        std::atomic<std::uint64_t> mutedChannels{0};
        Signal32 scratch;
        SegmentedAudio* audio;
        std::int64_t position = 0;
        // Reused from block to block, so steady playback over unchanged segments allocates nothing.
        std::vector<std::vector<Piece>> pieces;
        std::vector<CachedReader> readers;
    };

    /** Reads the peak envelope of the content, at F frames per value fixed when the reader was made. */
    class EnvelopeReader : public BaseEnvelopeReader
    {
    public:
        explicit EnvelopeReader(SegmentedAudio& audio);

        /** Fills n values (n = the minima's frame count) from the position on and advances by n. False when the
            blocks differ in shape or a source has no envelope or fails to read. */
        bool read(Signal32& minima, Signal32& maxima) override;
        std::int64_t setPosition(std::int64_t value) override;
        int getSamplesPerPeak() const override { return framesPerValue; }

    private:
        SegmentedAudio* audio;
        std::int64_t position = 0;
        Signal32 minimaScratch;
        Signal32 maximaScratch;
        int framesPerValue;
        std::vector<SegmentList> lists;
    };

    /** Empty: no properties, anchors, undo steps, channels. */
    SegmentedAudio();
    /** Copies the other's properties, anchors (as new anchor objects), format and segment lists; not its undo
        lists. */
    SegmentedAudio(const SegmentedAudio& other);
    SegmentedAudio& operator=(const SegmentedAudio&) = delete;
    ~SegmentedAudio() override;

    /** Takes the other's format and lists, replaces the anchors by copies of the other's and copies the
        other's properties over this one's (properties only this one has stay). */
    void assign(const SegmentedAudio& other);

    /** The property under the id (an empty handle when absent), read under the lock. Any thread. */
    Variant getDocumentProperty(int id) const;
    /** A copy of every property (payloads shared, no listeners), taken under the lock. Any thread. */
    PropertyContainer getDocumentProperties() const;
    /** Stores the handle under the lock, then calls the own hook and, with notify, the property listeners. Any
        thread. */
    void setDocumentProperty(int id, const Variant& value, bool notify = true);
    /** copyPropertiesFrom with the store made under the lock in one step (readers see all of the other's
        properties or none), then every property taken announced in ascending id order. The other container
        must not change meanwhile. Any thread. */
    void copyDocumentPropertiesFrom(const PropertyContainer& other, bool skipExisting);
    /** Property listeners, registered under the lock; a listener removed while another thread announces may
        still get the call under way. */
    void addListener(PropertyContainer::Listener* listener);
    void removeListener(PropertyContainer::Listener* listener);

    /** A Variant holding a new copy of this audio. */
    Variant getState() override;
    /** Assigns the copy the variant holds; std::runtime_error "Variant::get: Invalid type exception." (content
        unchanged) for a variant of another type. The step's properties are the clip document's business. */
    void setState(const Variant& state, const PropertyContainer& properties) override;

    /** Sets the format; the list vector follows its channel count (new channels empty, surplus ones dropped). */
    void setFormat(const AudioFormat& newFormat);
    AudioFormat getFormat() const override;
    int getNumChannels() const;
    /** The longest channel's length (0 without channels). */
    std::int64_t getLength() const override;
    /** The sum of a channel's segment lengths; 0 for a channel that does not exist. */
    std::int64_t getChannelLength(int channel) const;

    /** F of the source of channel 0's first segment, or 1 when there is none (or its rate gives no F). */
    int getFramesPerEnvelopeValue() const;

    /** A new AudioReader at frame 0. */
    std::shared_ptr<BaseAudioReader> createAudioReader() override;
    /** A new EnvelopeReader at value 0, F = getFramesPerEnvelopeValue() now. */
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;

    /** Appends to out the segments that make up frames [from, to) of the channel, exactly to - from frames
        (none when to <= from): silence before frame 0 and past the channel's end, each over a new
        EmptyAudioSource. The channel must exist. */
    void extractSegments(int channel, std::int64_t from, std::int64_t to, SegmentList& out) const;

    /** Fills lists[c] with extractSegments(c, from, to) for every channel below the smaller of lists.size()
        and the channel count, under one hold of the lock, so a reader sees all channels at the same edit
        state. Returns how many channels were filled; the other lists are left alone. */
    int extractAllSegments(std::int64_t from, std::int64_t to, std::vector<SegmentList>& lists) const;

    /** The list position in the channel before which audio inserted at frame p goes, splitting the segment
        that spans p (both halves keep its source channel). At or past the channel's end: the list's end. A
        negative p counts as 0. The channel must exist. */
    SegmentList::iterator splitAt(int channel, std::int64_t p);

    /** Removes frames [from, to) from every selected channel, in channel order; each channel comes out as long
        as the audio was (taken after the channels before it were shortened) minus to - from, padded with
        silence. With adjustAnchors and every channel selected, the anchors follow. from is clamped to >= 0 and
        to to >= from. */
    void removeRange(const ChannelSelection& selection, std::int64_t from, std::int64_t to, bool adjustAnchors);

    /** Inserts a copy of the segment at frame p of every selected channel. Into audio without channels or
        rate the segment's source format is adopted first; otherwise that format must equal this one, else the
        result is false and nothing changes (also for a segment without source). With adjustAnchors the
        anchors open a gap of the segment's length at p. */
    bool insertSegment(const ChannelSelection& selection, std::int64_t p, const AudioSegment& segment,
                       bool adjustAnchors);

    /** Inserts the other's channels at frame p: its channel j into the j-th selected channel, its last channel
        repeated when fewer than selected. With every channel selected, the anchors open a gap of the other's
        length at p and the other's regions are copied in. Nothing is inserted into audio without channels.
        True. The other may be this audio. */
    bool insertAudio(const SegmentedAudio& other, std::int64_t p, const ChannelSelection& selection);

    /** A new audio of this format holding frames [from, to) of every channel and this audio's regions inside
        the range, moved to start at 0. No properties. */
    SegmentedAudio copyRange(std::int64_t from, std::int64_t to) const;

    /** A new audio of the selected channels (as channels 0, 1, ... in the standard layout for their count, at
        this rate), with this audio's regions. No properties. */
    SegmentedAudio copyChannels(const ChannelSelection& selection) const;

    /** One bit per channel, only the channel's bit set (grown to channel + 1 bits, new bits set, when the
        channel is not below the channel count). */
    ChannelSelection makeChannelSelection(int channel) const;
    /** One set bit per channel. */
    ChannelSelection makeAllChannelsSelection() const;

    /** False when the lists are aligned: same number of segments pairing up with equal source, start and end,
        every segment of list channel having that channel and every segment of first having channel 0. */
    static bool segmentListsDiffer(const SegmentList& first, const SegmentList& list, int channel);

    /** A copy of a channel's list (empty for a channel that does not exist). */
    SegmentList getSegments(int channel) const;

    /** The lock every segment-list operation holds; take it to walk getChannelSegments() or to keep the content
        still across several calls (the clip's state file does). */
    std::recursive_mutex& getLock() const noexcept { return lock; }
    /** The lists themselves; hold getLock() while using them. */
    const std::vector<SegmentList>& getChannelSegments() const noexcept { return channelSegments; }

protected:
    /** Tells the own hook and (with notify) the property listeners of properties stored under the lock, in
        order; called with the lock released. A clip overrides it to hold the news until its change ends. */
    virtual void announceDocumentProperties(const std::vector<std::pair<int, Variant>>& changed, bool notify);

private:
    std::int64_t getLengthLocked() const;
    /** Stores the other's properties (all, or only new ids) under the lock held by the caller; returns them. */
    std::vector<std::pair<int, Variant>> storePropertiesLocked(const PropertyContainer& other, bool skipExisting);

    mutable std::recursive_mutex lock;
    AudioFormat format;
    std::vector<SegmentList> channelSegments;
};
} // namespace kelm::audio
