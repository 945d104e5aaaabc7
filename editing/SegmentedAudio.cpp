/*
 * Holds a document as one list of segments per channel, each naming a source, a channel in it and
 * a start-to-end range, and edits by cutting and splicing these lists, not samples. Segments lie
 * end to end without stored positions, so a walk adds up lengths to find its place. One lock
 * guards the lists, format and properties; methods take it again while holding it, so it must be
 * recursive. AudioReader and EnvelopeReader look up the segments as they read, and read a source
 * once for all channels when the lists allow it.
 */
#include "editing/SegmentedAudio.h"

#include "editing/EmptyAudioSource.h"
#include "editing/PeakEnvelope.h"

#include <algorithm>

namespace kelm::audio
{
namespace
{
std::int64_t sumLengths(const SegmentList& list)
{
    std::int64_t total = 0;
    for (const auto& segment : list)
        total += segment.getLength();
    return total;
}

// With a single list, comparing it with itself at i = 0 is what checks that it takes source
// channel 0 throughout.
bool allListsAligned(const std::vector<SegmentList>& lists, int count)
{
    for (int i = 0; i < count; ++i)
        if (SegmentedAudio::segmentListsDiffer(lists[0], lists[static_cast<std::size_t>(i)], i))
            return false;
    return true;
}
} // namespace

SegmentedAudio::SegmentedAudio() = default;

// The bases start out default-constructed because copying from other has to wait until its lock is
// held in the body. The new object needs no lock, as no other thread can know it yet.
SegmentedAudio::SegmentedAudio(const SegmentedAudio& other)
    : PropertyContainer(), BaseMediaSource(), ChangeManager(), AnchorSupport()
{
    std::lock_guard guard(other.lock);
    PropertyContainer::operator=(other);
    other.copyAnchorsTo(*this, 0);
    format = other.format;
    channelSegments = other.channelSegments;
}

SegmentedAudio::~SegmentedAudio() = default;

// The self check matters because clearAnchors would otherwise wipe the anchors about to be copied.
// scoped_lock takes both locks without deadlock even if two documents are assigned to each other
// at once. Property listeners are told only after both are released.
void SegmentedAudio::assign(const SegmentedAudio& other)
{
    if (&other == this)
        return;
    std::vector<std::pair<int, Variant>> changed;
    {
        std::scoped_lock guard(lock, other.lock);
        format = other.format;
        channelSegments = other.channelSegments;
        clearAnchors();
        other.copyAnchorsTo(*this, 0);
        changed = storePropertiesLocked(other, false);
    }
    announceDocumentProperties(changed, true);
}

Variant SegmentedAudio::getDocumentProperty(int id) const
{
    std::lock_guard guard(lock);
    return getProperty(id);
}

PropertyContainer SegmentedAudio::getDocumentProperties() const
{
    PropertyContainer copy;
    std::lock_guard guard(lock);
    for (const auto& [id, value] : getProperties())
        copy.setProperty(id, value, false);
    return copy;
}

void SegmentedAudio::setDocumentProperty(int id, const Variant& value, bool notify)
{
    {
        std::lock_guard guard(lock);
        storeProperty(id, value);
    }
    announceDocumentProperties({{id, value}}, notify);
}

// Only this document's lock is taken, so the caller must keep other unchanged during the call.
// With skipExisting, values already present here win and are not announced.
void SegmentedAudio::copyDocumentPropertiesFrom(const PropertyContainer& other, bool skipExisting)
{
    std::vector<std::pair<int, Variant>> changed;
    {
        std::lock_guard guard(lock);
        changed = storePropertiesLocked(other, skipExisting);
    }
    announceDocumentProperties(changed, true);
}

// The caller holds the lock. The pairs returned are copies, so they can be announced after it is
// released, even if another thread has stored newer values by then. Ids that other lacks are left
// as they are.
std::vector<std::pair<int, Variant>> SegmentedAudio::storePropertiesLocked(const PropertyContainer& other,
                                                                           bool skipExisting)
{
    std::vector<std::pair<int, Variant>> changed;
    for (const auto& [id, value] : other.getProperties())
    {
        if (skipExisting && hasProperty(id))
            continue;
        storeProperty(id, value);
        changed.emplace_back(id, value);
    }
    return changed;
}

void SegmentedAudio::addListener(PropertyContainer::Listener* listener)
{
    std::lock_guard guard(lock);
    PropertyContainer::addListener(listener);
}

void SegmentedAudio::removeListener(PropertyContainer::Listener* listener)
{
    std::lock_guard guard(lock);
    PropertyContainer::removeListener(listener);
}

// Call without holding the lock, since listeners run arbitrary code. notify governs the registered
// listeners alone: the document's own propertyChanged is called for each pair either way.
void SegmentedAudio::announceDocumentProperties(const std::vector<std::pair<int, Variant>>& changed, bool notify)
{
    for (const auto& [id, value] : changed)
    {
        propertyChanged(id, value);
        if (!notify)
            continue;
        // By index, the list looked at under the lock each time: a listener may remove itself while being told,
        // and the message thread may register one while a worker announces.
        for (std::size_t i = 0;; ++i)
        {
            PropertyContainer::Listener* listener = nullptr;
            {
                std::lock_guard guard(lock);
                if (i >= listeners.size())
                    break;
                listener = listeners[i];
            }
            listener->propertyChanged(id, value);
        }
    }
}

// The state is a full copy made through the locking copy constructor, so later edits of the
// document do not reach it.
Variant SegmentedAudio::getState()
{
    return Variant(SegmentedAudio(*this));
}

// Goes through assign, so restoring a state also announces its properties to the listeners.
void SegmentedAudio::setState(const Variant& state, const PropertyContainer&)
{
    assign(state.get<SegmentedAudio>());
}

// Fewer channels drop the lists at the end, more channels add empty ones. Segments that remain are
// not converted to the new format.
void SegmentedAudio::setFormat(const AudioFormat& newFormat)
{
    std::lock_guard guard(lock);
    format = newFormat;
    channelSegments.resize(static_cast<std::size_t>(format.getNumChannels()));
}

AudioFormat SegmentedAudio::getFormat() const
{
    std::lock_guard guard(lock);
    return format;
}

int SegmentedAudio::getNumChannels() const
{
    std::lock_guard guard(lock);
    return static_cast<int>(channelSegments.size());
}

std::int64_t SegmentedAudio::getLength() const
{
    std::lock_guard guard(lock);
    return getLengthLocked();
}

// Channels may differ in length, and the longest one counts: lists of 1000 and 600 frames give
// 1000. The caller holds the lock.
std::int64_t SegmentedAudio::getLengthLocked() const
{
    std::int64_t longest = 0;
    for (const auto& list : channelSegments)
        longest = std::max(longest, sumLengths(list));
    return longest;
}

std::int64_t SegmentedAudio::getChannelLength(int channel) const
{
    std::lock_guard guard(lock);
    if (channel < 0 || channel >= static_cast<int>(channelSegments.size()))
        return 0;
    return sumLengths(channelSegments[static_cast<std::size_t>(channel)]);
}

// The step comes from the first segment of channel 0. The result is at least 1, because
// EnvelopeReader divides by it.
int SegmentedAudio::getFramesPerEnvelopeValue() const
{
    std::lock_guard guard(lock);
    if (channelSegments.empty() || channelSegments[0].empty() || !channelSegments[0].front().source)
        return 1;
    const int framesPerValue = framesPerEnvelopeValue(channelSegments[0].front().source->getFormat().sampleRate);
    return framesPerValue > 0 ? framesPerValue : 1;
}

std::shared_ptr<BaseAudioReader> SegmentedAudio::createAudioReader()
{
    return std::make_shared<AudioReader>(*this);
}

std::shared_ptr<BaseEnvelopeReader> SegmentedAudio::createEnvelopeReader()
{
    return std::make_shared<EnvelopeReader>(*this);
}

// Holding the lock over the whole loop gives lists that all come from the same state of the
// document. Lists beyond the returned count are not touched, so the caller must not use them.
int SegmentedAudio::extractAllSegments(std::int64_t from, std::int64_t to, std::vector<SegmentList>& lists) const
{
    std::lock_guard guard(lock);
    const int channels = static_cast<int>(std::min(lists.size(), channelSegments.size()));
    for (int channel = 0; channel < channels; ++channel)
    {
        auto& list = lists[static_cast<std::size_t>(channel)];
        list.clear();
        extractSegments(channel, from, to, list);
    }
    return channels;
}

// Appends to out without clearing it, which removeRange uses to join two ranges. What lies before
// 0 or past the channel's end is filled with silence, so the appended lengths add up to to - from;
// a range with to <= from appends nothing. The channel must exist, as it is not checked.
void SegmentedAudio::extractSegments(int channel, std::int64_t from, std::int64_t to, SegmentList& out) const
{
    std::lock_guard guard(lock);
    std::int64_t total = 0;
    if (from < 0)
    {
        const std::int64_t silence = std::min(to, std::int64_t{0}) - from;
        if (silence > 0)
        {
            out.emplace_back(from, from + silence, channel, std::make_shared<EmptyAudioSource>(silence, format));
            total = silence;
        }
    }
    std::int64_t position = 0;
    for (const auto& segment : channelSegments[static_cast<std::size_t>(channel)])
    {
        if (position >= to)
            break;
        // Maps the range from document to source frames and clips it to the segment. A segment
        // 1000 to 1500 lying at position 200, asked for 300 to 600, gives a = 1100 and b = 1400,
        // so 300 frames. Without overlap b - a is zero or negative.
        const std::int64_t a = std::max(segment.start, segment.start + from - position);
        const std::int64_t b = std::min(segment.end, segment.start + to - position);
        if (b - a > 0)
        {
            out.emplace_back(a, b, segment.channel, segment.source);
            total += b - a;
        }
        position += segment.getLength();
    }
    if (total < to - from)
        out.emplace_back(total, to - from, channel, std::make_shared<EmptyAudioSource>(to - from - total, format));
}

// Returns the place where a segment must be inserted to begin at p, cutting the segment that spans
// p if there is one. A p on a boundary cuts nothing, a p past the end gives the end of the list,
// and p = 0 leaves an empty segment in front, which the walks skip. The iterator holds only until
// the list changes, so keep the lock while using it.
SegmentList::iterator SegmentedAudio::splitAt(int channel, std::int64_t p)
{
    std::lock_guard guard(lock);
    p = std::max<std::int64_t>(p, 0);
    auto& list = channelSegments[static_cast<std::size_t>(channel)];
    std::int64_t begin = 0;
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        const std::int64_t end = begin + it->getLength();
        if (end == p)
            return std::next(it);
        if (p < end)
        {
            // For a segment 1000 to 1500 beginning at 200 and p = 300, the split is 1100, giving
            // 1000 to 1100 and 1100 to 1500. The second part is built first, while the old end is
            // still there.
            const std::int64_t split = it->start + p - begin;
            AudioSegment after(split, it->end, it->channel, it->source);
            it->end = split;
            return list.insert(std::next(it), std::move(after));
        }
        begin = end;
    }
    return list.end();
}

void SegmentedAudio::removeRange(const ChannelSelection& selection, std::int64_t from, std::int64_t to,
                                 bool adjustAnchors)
{
    std::lock_guard guard(lock);
    from = std::max<std::int64_t>(from, 0);
    to = std::max(to, from);
    const int channels = static_cast<int>(channelSegments.size());
    for (int channel = 0; channel < channels; ++channel)
    {
        if (!selection.isSelected(channel))
            continue;
        SegmentList kept;
        // The new list is put together beside the old one, because both extractions read the
        // channel as it was before the cut.
        extractSegments(channel, 0, from, kept);
        const std::int64_t length = getLengthLocked();
        extractSegments(channel, to, length, kept);
        channelSegments[static_cast<std::size_t>(channel)] = std::move(kept);
    }
    // Anchors belong to the document, not to a channel, so they move only when every channel loses
    // the range.
    if (adjustAnchors && selection.areAllSelected(channels))
        AnchorSupport::removeRange(from, to);
}

// False, with nothing changed, if the segment has no source or its format differs from the
// document's. A document without a usable format takes over that of its first segment.
bool SegmentedAudio::insertSegment(const ChannelSelection& selection, std::int64_t p, const AudioSegment& segment,
                                   bool adjustAnchors)
{
    if (!segment.source)
        return false;
    const AudioFormat sourceFormat = segment.source->getFormat();
    std::lock_guard guard(lock);
    if (format.getNumChannels() > 0 && format.sampleRate > 0.0)
    {
        if (sourceFormat != format)
            return false;
    }
    else
    {
        format = sourceFormat;
        channelSegments.resize(static_cast<std::size_t>(format.getNumChannels()));
    }
    const int channels = static_cast<int>(channelSegments.size());
    // The segment goes in as it is, its source channel included, so all selected channels play the
    // same channel of the source.
    for (int channel = 0; channel < channels; ++channel)
        if (selection.isSelected(channel))
            channelSegments[static_cast<std::size_t>(channel)].insert(splitAt(channel, p), segment);
    if (adjustAnchors)
        insertSpace(p, segment.getLength());
    return true;
}

// Other's data is copied out and its lock released before this document's lock is taken. The
// method thus never holds both locks of its own accord, so two documents inserting into each other
// cannot deadlock, and a document can be inserted into itself.
bool SegmentedAudio::insertAudio(const SegmentedAudio& other, std::int64_t p, const ChannelSelection& selection)
{
    std::vector<SegmentList> otherLists;
    std::int64_t otherLength = 0;
    AnchorSupport otherAnchors;
    {
        std::lock_guard otherGuard(other.lock);
        otherLists = other.channelSegments;
        otherLength = other.getLengthLocked();
        otherAnchors.anchors = other.anchors;
    }

    std::lock_guard guard(lock);
    const int channels = static_cast<int>(channelSegments.size());
    if (channels > 0 && !otherLists.empty())
    {
        // Selected channels take other's channels in turn, and the last one repeats when they run
        // out: two channels into three selected ones go in as 0, 1, 1, and a mono document fills
        // them all.
        std::size_t source = 0;
        for (int channel = 0; channel < channels; ++channel)
        {
            if (!selection.isSelected(channel))
                continue;
            const auto& inserted = otherLists[source];
            auto& list = channelSegments[static_cast<std::size_t>(channel)];
            list.insert(splitAt(channel, p), inserted.begin(), inserted.end());
            if (source + 1 < otherLists.size())
                ++source;
        }
    }
    if (selection.areAllSelected(channels))
    {
        // Space is made before the copied anchors arrive, so that they are not shifted a second
        // time.
        insertSpace(p, otherLength);
        otherAnchors.copyRegionsInRange(*this, p, 0, otherLength);
    }
    return true;
}

SegmentedAudio SegmentedAudio::copyRange(std::int64_t from, std::int64_t to) const
{
    SegmentedAudio copy;
    std::lock_guard guard(lock);
    copy.format = format;
    copy.channelSegments.resize(channelSegments.size());
    for (std::size_t channel = 0; channel < channelSegments.size(); ++channel)
        extractSegments(static_cast<int>(channel), from, to, copy.channelSegments[channel]);
    // The shift of -from matches the segments, which begin at 0 in the copy: with from = 300, an
    // anchor at 450 belongs at 150.
    copyRegionsInRange(copy, -from, from, to);
    return copy;
}

// Selected channels close up: picking 1 and 3 gives channels 0 and 1 of the copy. Their segments
// keep their source channel numbers and so play the same material. The format is rebuilt for the
// new channel count.
SegmentedAudio SegmentedAudio::copyChannels(const ChannelSelection& selection) const
{
    SegmentedAudio copy;
    std::lock_guard guard(lock);
    const int channels = static_cast<int>(channelSegments.size());
    for (int channel = 0; channel < channels; ++channel)
        if (selection.isSelected(channel))
            copy.channelSegments.push_back(channelSegments[static_cast<std::size_t>(channel)]);
    copy.format = makeChannelLayout(static_cast<int>(copy.channelSegments.size()), format.sampleRate);
    copyRegionsInRange(copy, 0, 0, getLengthLocked());
    return copy;
}

ChannelSelection SegmentedAudio::makeChannelSelection(int channel) const
{
    std::vector<bool> bits(static_cast<std::size_t>(getNumChannels()), false);
    if (channel >= 0)
    {
        if (channel >= static_cast<int>(bits.size()))
            bits.resize(static_cast<std::size_t>(channel) + 1, true);
        bits[static_cast<std::size_t>(channel)] = true;
    }
    return ChannelSelection(std::move(bits));
}

ChannelSelection SegmentedAudio::makeAllChannelsSelection() const
{
    return ChannelSelection(std::vector<bool>(static_cast<std::size_t>(getNumChannels()), true));
}

// False means that both lists cut the same sources at the same points, with first on source
// channel 0 and list on the given one. Output row and source channel then agree, and one read of
// the source serves every such row. The size check lets b walk safely along with a.
bool SegmentedAudio::segmentListsDiffer(const SegmentList& first, const SegmentList& list, int channel)
{
    if (first.size() != list.size())
        return true;
    for (auto a = first.begin(), b = list.begin(); a != first.end(); ++a, ++b)
        if (a->source != b->source || a->start != b->start || a->end != b->end || b->channel != channel ||
            a->channel != 0)
            return true;
    return false;
}

SegmentList SegmentedAudio::getSegments(int channel) const
{
    std::lock_guard guard(lock);
    if (channel < 0 || channel >= static_cast<int>(channelSegments.size()))
        return {};
    return channelSegments[static_cast<std::size_t>(channel)];
}

SegmentedAudio::AudioReader::AudioReader(SegmentedAudio& source) : audio(&source)
{
    format = source.getFormat();
}

bool SegmentedAudio::AudioReader::setPosition(std::int64_t frame)
{
    position = frame;
    return true;
}

std::int64_t SegmentedAudio::AudioReader::getLength() const
{
    return audio->getLength();
}

// The document's lock is held just for this walk. Each piece shares ownership of its source, so
// read can do the slow source access after the lock is gone, whatever edits happen meanwhile. Rows
// past the returned count may hold pieces from earlier blocks.
int SegmentedAudio::AudioReader::collectPieces(std::int64_t from, std::int64_t to, int rows)
{
    std::lock_guard guard(audio->lock);
    if (pieces.size() < static_cast<std::size_t>(rows))
        pieces.resize(static_cast<std::size_t>(rows));
    const int channels = std::min(rows, static_cast<int>(audio->channelSegments.size()));
    for (int channel = 0; channel < channels; ++channel)
    {
        auto& out = pieces[static_cast<std::size_t>(channel)];
        out.clear();
        std::int64_t total = 0;
        std::int64_t at = 0;
        for (const auto& segment : audio->channelSegments[static_cast<std::size_t>(channel)])
        {
            if (at >= to)
                break;
            const std::int64_t a = std::max(segment.start, segment.start + from - at);
            const std::int64_t b = std::min(segment.end, segment.start + to - at);
            if (b - a > 0)
            {
                out.push_back({a, b, segment.channel, segment.source});
                total += b - a;
            }
            at += segment.getLength();
        }
        // Silence is a piece with a null source. Unlike the separate silent sources of
        // extractSegments, null compares equal across channels, so padding does not stop them from
        // being read together.
        if (total < to - from)
            out.push_back({total, to - from, channel, nullptr});
    }
    return channels;
}

bool SegmentedAudio::AudioReader::piecesAligned(int channels) const
{
    const auto& first = pieces[0];
    for (int row = 0; row < channels; ++row)
    {
        const auto& list = pieces[static_cast<std::size_t>(row)];
        if (list.size() != first.size())
            return false;
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            const bool silent = first[i].source == nullptr;
            if (list[i].source != first[i].source || list[i].start != first[i].start || list[i].end != first[i].end ||
                (!silent && (list[i].channel != row || first[i].channel != 0)))
                return false;
        }
    }
    return true;
}

// The pointer leads into readers, which may move when the next source is added, so use it before
// the next call. An entry without a reader is kept too, which saves asking its source again for
// each piece.
SegmentedAudio::AudioReader::CachedReader*
SegmentedAudio::AudioReader::readerFor(const std::shared_ptr<editing::BaseMediaSource>& source)
{
    for (auto& cached : readers)
        if (cached.source == source)
        {
            cached.used = true;
            return cached.reader != nullptr && cached.channels > 0 ? &cached : nullptr;
        }
    auto reader = source->createAudioReader();
    const int channels = source->getFormat().getNumChannels();
    readers.push_back({source, std::move(reader), channels, true});
    return readers.back().reader != nullptr && channels > 0 ? &readers.back() : nullptr;
}

// Fills the whole block whatever the sources deliver: a short or failed source read is completed
// with silence. An idle reader returns silence and keeps its position.
int SegmentedAudio::AudioReader::read(Signal32& block)
{
    const int frames = block.getNumFrames();
    if (isIdle())
    {
        block.clear();
        return frames;
    }
    const int rows = block.getNumChannels();
    if (rows == 0)
        return 0;

    // Frames before 0 are silence written directly into the block. At position -30 with 100
    // frames, leading is 30 and the pieces cover 0 to 70. A block wholly before 0 gets no pieces.
    const std::int64_t from = std::max<std::int64_t>(position, 0);
    const std::int64_t to = position + frames;
    const int channels = collectPieces(from, to, rows);

    const int leading = position < 0 ? static_cast<int>(std::min<std::int64_t>(frames, -position)) : 0;
    zeroRows(block, 0, 0, leading);
    zeroRows(block, channels, leading, frames - leading);

    for (auto& cached : readers)
        cached.used = false;
    const bool aligned = channels > 0 && piecesAligned(channels);
    // Aligned channels share one walk and one source read per piece. Otherwise each row walks its
    // own list and takes a single channel from each read.
    const int walks = aligned ? 1 : channels;
    for (int walk = 0; walk < walks; ++walk)
    {
        int offset = leading;
        for (const auto& piece : pieces[static_cast<std::size_t>(walk)])
        {
            const int count = static_cast<int>(piece.end - piece.start);
            if (count <= 0)
                continue;
            CachedReader* cached = piece.source ? readerFor(piece.source) : nullptr;
            const int sourceChannels = cached != nullptr ? cached->channels : 0;
            int got = 0;
            if (cached != nullptr)
            {
                scratch.setSize(sourceChannels, count);
                // The reader is placed anew for each piece, since another row or piece may have
                // moved it.
                cached->reader->setPosition(piece.start);
                got = std::clamp(cached->reader->read(scratch), 0, count);
            }
            if (aligned)
            {
                // In the aligned case row and source channel are the same number. Rows the source
                // has no channel for, or all of them if it delivered nothing, become silent.
                const int copied = std::min(channels, got > 0 ? sourceChannels : 0);
                for (int row = 0; row < copied; ++row)
                {
                    copySamples(scratch.getReadPointer(row), block.getWritePointer(row) + offset, got);
                    zeroSamples(block.getWritePointer(row) + offset + got, count - got);
                }
                for (int row = copied; row < channels; ++row)
                    zeroSamples(block.getWritePointer(row) + offset, count);
            }
            else
            {
                float* out = block.getWritePointer(walk) + offset;
                if (got > 0 && piece.channel >= 0 && piece.channel < sourceChannels)
                {
                    copySamples(scratch.getReadPointer(piece.channel), out, got);
                    zeroSamples(out + got, count - got);
                }
                else
                    zeroSamples(out, count);
            }
            offset += count;
        }
    }
    position += frames;
    // Readers this block did not use are dropped, which also lets go of their sources.
    std::erase_if(readers, [](const CachedReader& cached) { return !cached.used; });

    // Muting comes last and only blanks rows, so it changes neither the position nor the cached
    // readers. The mask has 64 bits, so later rows cannot be muted.
    const std::uint64_t muted = mutedChannels.load(std::memory_order_acquire);
    for (int row = 0; row < std::min(rows, 64); ++row)
        if ((muted >> row) & 1u)
            zeroSamples(block.getWritePointer(row), frames);
    return frames;
}

// Builds a mask with a bit set for each channel not selected: on, off, on gives binary 010.
// Channels past the selection's end stay audible. The atomic store lets read pick it up without a
// lock.
void SegmentedAudio::AudioReader::setChannelSelection(const ChannelSelection& selection)
{
    std::uint64_t muted = 0;
    for (int channel = 0; channel < std::min(selection.getBitCount(), 64); ++channel)
        if (!selection.isSelected(channel))
            muted |= std::uint64_t{1} << channel;
    mutedChannels.store(muted, std::memory_order_release);
}

// The step is fixed here, so a reader made for an empty document keeps a step of 1 even if audio
// is inserted later.
SegmentedAudio::EnvelopeReader::EnvelopeReader(SegmentedAudio& source)
    : audio(&source), framesPerValue(source.getFramesPerEnvelopeValue())
{
}

std::int64_t SegmentedAudio::EnvelopeReader::setPosition(std::int64_t value)
{
    position = value;
    return value;
}

// Positions and lengths count envelope values, not frames. On false the position has not moved,
// and if a source failed, the outputs may be partly filled.
bool SegmentedAudio::EnvelopeReader::read(Signal32& minima, Signal32& maxima)
{
    if (minima.getNumChannels() != maxima.getNumChannels() || minima.getNumFrames() != maxima.getNumFrames())
        return false;
    const int rows = minima.getNumChannels();
    const int values = minima.getNumFrames();
    // With 100 frames per value, position 10 and 4 values cover frames 1000 to 1400.
    const std::int64_t from = position * framesPerValue;
    const std::int64_t to = (position + values) * framesPerValue;

    lists.resize(static_cast<std::size_t>(rows));
    const int channels = audio->extractAllSegments(from, to, lists);
    zeroRows(minima, channels, 0, values);
    zeroRows(maxima, channels, 0, values);

    const bool aligned = channels > 0 && allListsAligned(lists, channels);
    const int walks = aligned ? 1 : channels;
    for (int walk = 0; walk < walks; ++walk)
    {
        std::int64_t covered = 0;
        int written = 0;
        for (const auto& segment : lists[static_cast<std::size_t>(walk)])
        {
            const std::int64_t length = segment.getLength();
            // Rounding the running total keeps errors from piling up. At 100 frames per value,
            // segments of 250 and 150 frames get 2 and 4 - 2 = 2 values; rounded separately they
            // would get 2 and 1 and leave a gap. covered grows even when count is 0, so short
            // segments still add up.
            const int count = static_cast<int>((covered + length) / framesPerValue - covered / framesPerValue);
            covered += length;
            if (count <= 0)
                continue;
            // Rounding of segment boundaries to whole values can never hand out more than the request holds.
            const int usable = std::min(count, values - written);
            if (usable <= 0)
                break;
            auto reader = segment.source->createEnvelopeReader();
            const int sourceChannels = segment.source->getFormat().getNumChannels();
            if (!reader || sourceChannels <= 0)
                return false;
            minimaScratch.setSize(sourceChannels, usable);
            maximaScratch.setSize(sourceChannels, usable);
            // Rounds down to a whole value. The division uses the document's step, so the source's
            // envelope must have the same one.
            reader->setPosition(segment.start / framesPerValue);
            if (!reader->read(minimaScratch, maximaScratch))
                return false;
            if (aligned)
            {
                for (int row = 0; row < channels; ++row)
                {
                    const bool present = row < sourceChannels;
                    if (present)
                    {
                        copySamples(minimaScratch.getReadPointer(row), minima.getWritePointer(row) + written, usable);
                        copySamples(maximaScratch.getReadPointer(row), maxima.getWritePointer(row) + written, usable);
                    }
                    else
                    {
                        zeroSamples(minima.getWritePointer(row) + written, usable);
                        zeroSamples(maxima.getWritePointer(row) + written, usable);
                    }
                }
            }
            else if (segment.channel >= 0 && segment.channel < sourceChannels)
            {
                copySamples(minimaScratch.getReadPointer(segment.channel), minima.getWritePointer(walk) + written,
                            usable);
                copySamples(maximaScratch.getReadPointer(segment.channel), maxima.getWritePointer(walk) + written,
                            usable);
            }
            else
            {
                zeroSamples(minima.getWritePointer(walk) + written, usable);
                zeroSamples(maxima.getWritePointer(walk) + written, usable);
            }
            written += usable;
        }
    }
    position += values;
    return true;
}
} // namespace kelm::audio
