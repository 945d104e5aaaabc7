#include "formats/OggHeaderScan.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace kelm::files
{
namespace
{
/** A packet's bits, each byte's lowest bit first, as Vorbis packs them. */
class PacketBits
{
public:
    PacketBits(const unsigned char* bytes, long size)
        : data(bytes), bits(size > 0 ? static_cast<std::uint64_t>(size) * 8 : 0)
    {
    }

    /** Up to 32 bits; 0 past the end, which then stays failed. */
    std::uint32_t read(int count)
    {
        if (bits - position < static_cast<std::uint64_t>(count))
        {
            position = bits;
            failed = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++position)
            value |= static_cast<std::uint32_t>((data[position >> 3] >> (position & 7)) & 1) << i;
        return value;
    }

    void skip(std::uint64_t count)
    {
        if (bits - position < count)
        {
            position = bits;
            failed = true;
            return;
        }
        position += count;
    }

    bool failed = false;

private:
    const unsigned char* data;
    std::uint64_t bits;
    std::uint64_t position = 0;
};

int bitsToHold(std::uint32_t value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

/** The greatest r with r to the power dimensions at most entries: the values of a lattice lookup table. */
std::uint64_t latticeValues(std::uint64_t entries, std::uint64_t dimensions)
{
    if (dimensions == 0 || entries == 0)
        return 0;
    const auto fits = [&](std::uint64_t r)
    {
        std::uint64_t power = 1;
        for (std::uint64_t i = 0; i < dimensions; ++i)
        {
            if (power > entries / r)
                return false;
            power *= r;
        }
        return true;
    };
    std::uint64_t low = 1;
    std::uint64_t high = entries;
    while (low < high)
    {
        const std::uint64_t middle = low + (high - low + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

bool startsWith(const unsigned char* bytes, long size, const char* header)
{
    return size >= 7 && std::memcmp(bytes, header, 7) == 0;
}
} // namespace

struct OggHeaderScan::State
{
    /** A Vorbis stream of the current link whose three header packets are being gathered. */
    struct Gathering
    {
        explicit Gathering(std::uint32_t serial)
        {
            ogg_stream_init(&stream, static_cast<int>(serial));
            vorbis_info_init(&info);
            vorbis_comment_init(&comment);
        }
        ~Gathering()
        {
            vorbis_comment_clear(&comment);
            vorbis_info_clear(&info);
            ogg_stream_clear(&stream);
        }
        Gathering(const Gathering&) = delete;
        Gathering& operator=(const Gathering&) = delete;

        /** Hands the library a header packet of the link's first Vorbis stream, the one the library opens. */
        void takeHeader(ogg_packet& packet)
        {
            readable = readable && vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
        }

        ogg_stream_state stream{};
        int packets = 0;
        bool opened = false;
        bool readable = true;
        vorbis_info info{};
        vorbis_comment comment{};
    };

    State() { ogg_sync_init(&sync); }
    ~State() { ogg_sync_clear(&sync); }

    bool refuse(Excess what, std::int64_t bound)
    {
        excess = what;
        limit = bound;
        return false;
    }

    bool onPage(ogg_page& page);
    /** The stream's packets so far: its setup header read once it comes, and the stream then let go. */
    bool takePackets(std::map<std::uint32_t, std::unique_ptr<Gathering>>::iterator found);
    bool readSetup(const ogg_packet& packet);

    ogg_sync_state sync{};
    std::map<std::uint32_t, std::unique_ptr<Gathering>> gathering;
    std::set<std::uint32_t> vorbisSerials;
    int links = 0;
    int grouped = 0;
    bool inGroup = false;
    /** The first Vorbis stream of the first link, while its setup header is awaited. */
    bool awaitingFirstSetup = false;
    std::uint32_t firstSerial = 0;
    bool firstSetupRead = false;
    /** The streams that began the current link, and the stream of the last page. */
    std::set<std::uint32_t> linkSerials;
    std::uint32_t lastSerial = 0;
    /** Whether the current link has a Vorbis stream, and its headers have been read as the library reads them. */
    bool linkHasVorbis = false;
    bool linkReadable = false;
    std::int64_t fileEntries = 0;
    std::int64_t brokenPageBytes = 0;
    Excess excess = Excess::none;
    std::int64_t limit = 0;
    Work work;
};

bool OggHeaderScan::State::onPage(ogg_page& page)
{
    ++work.pages;
    const auto serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    lastSerial = serial;
    if (ogg_page_bos(&page) != 0)
    {
        if (!inGroup)
        {
            // A link begins with its streams' first pages, all together.
            // libvorbisfile loses the headers of every link of a chain before one it cannot open (its recursion
            // over the links keeps them until the links after are open), so such a file is refused here.
            if (links > 0 && !linkReadable)
                return refuse(Excess::unreadableLink, links);
            inGroup = true;
            grouped = 0;
            linkSerials.clear();
            linkHasVorbis = false;
            linkReadable = false;
            gathering.clear();
            if (++links > linkLimit)
                return refuse(Excess::links, linkLimit);
            if (links > 1)
                firstSetupRead = true;
        }
        if (++grouped > groupedStreamLimit)
            return refuse(Excess::groupedStreams, groupedStreamLimit);
        linkSerials.insert(serial);
        if (gathering.count(serial) == 0)
        {
            // As the library does: a stream is Vorbis when the first packet its first page gives is an
            // identification header.
            auto stream = std::make_unique<Gathering>(serial);
            ogg_packet first;
            if (ogg_stream_pagein(&stream->stream, &page) != 0 || ogg_stream_packetout(&stream->stream, &first) != 1 ||
                !startsWith(first.packet, first.bytes, "\x01vorbis"))
                return true;
            stream->packets = 1;
            stream->opened = !linkHasVorbis;
            linkHasVorbis = true;
            if (stream->opened)
                stream->takeHeader(first);
            work.packetBytes += first.bytes;
            vorbisSerials.insert(serial);
            if (links == 1 && !awaitingFirstSetup && !firstSetupRead)
            {
                awaitingFirstSetup = true;
                firstSerial = serial;
            }
            return takePackets(gathering.emplace(serial, std::move(stream)).first);
        }
    }
    else
    {
        if (inGroup && links == 1 && !awaitingFirstSetup)
            firstSetupRead = true; // a first link without Vorbis: the library stops there
        inGroup = false;
    }

    const auto found = gathering.find(serial);
    if (found == gathering.end() || ogg_stream_pagein(&found->second->stream, &page) != 0)
        return true;
    return takePackets(found);
}

bool OggHeaderScan::State::takePackets(std::map<std::uint32_t, std::unique_ptr<Gathering>>::iterator found)
{
    Gathering& stream = *found->second;
    ogg_packet packet;
    int got = 0;
    while ((got = ogg_stream_packetout(&stream.stream, &packet)) != 0)
    {
        if (got < 0)
            continue;
        work.packetBytes += packet.bytes;
        if (++stream.packets < 3)
        {
            if (stream.opened)
                stream.takeHeader(packet);
            continue;
        }
        // The codebooks are counted before the library reads them.
        const bool within = readSetup(packet);
        if (within && stream.opened)
        {
            stream.takeHeader(packet);
            linkReadable = stream.readable;
        }
        if (awaitingFirstSetup && found->first == firstSerial)
        {
            awaitingFirstSetup = false;
            firstSetupRead = true;
        }
        gathering.erase(found);
        return within;
    }
    return true;
}

bool OggHeaderScan::State::readSetup(const ogg_packet& packet)
{
    if (!startsWith(packet.packet, packet.bytes, "\x05vorbis"))
        return true;
    PacketBits bits(packet.packet + 7, packet.bytes - 7);
    const int codebooks = static_cast<int>(bits.read(8)) + 1;
    std::int64_t setupEntries = 0;
    std::int64_t setupValues = 0;
    // Each codebook's entry count is checked as it is read, so a setup header cut off later is refused all the
    // same; the rest of a codebook is passed over only to reach the next. What does not parse is left to the
    // library, which refuses it.
    for (int book = 0; book < codebooks && !bits.failed; ++book)
    {
        ++work.codebookSteps;
        const std::uint32_t pattern = bits.read(24);
        const std::uint32_t dimensions = bits.read(16);
        const std::uint32_t entries = bits.read(24);
        if (bits.failed || pattern != 0x564342)
            return true;
        if (entries > codebookEntryLimit)
            return refuse(Excess::codebookEntries, codebookEntryLimit);
        setupEntries += entries;
        fileEntries += entries;
        if (setupEntries > setupEntryLimit)
            return refuse(Excess::setupEntries, setupEntryLimit);

        if (bits.read(1) == 0)
        {
            // Unordered: a length for each entry, or for each entry marked as used.
            const bool sparse = bits.read(1) != 0;
            for (std::uint32_t entry = 0; entry < entries && !bits.failed; ++entry)
            {
                ++work.codebookSteps;
                if (!sparse || bits.read(1) != 0)
                    bits.read(5);
            }
        }
        else
        {
            // Ordered: runs of entries of one length, each run a bit longer than the one before.
            bits.read(5);
            std::uint32_t entry = 0;
            for (int run = 0; entry < entries && !bits.failed; ++run)
            {
                ++work.codebookSteps;
                if (run > 32)
                    return true;
                entry += bits.read(bitsToHold(entries - entry));
            }
            if (entry > entries)
                return true;
        }

        const std::uint32_t lookup = bits.read(4);
        if (lookup == 1 || lookup == 2)
        {
            // The lookup type comes after the lengths; a header cut off before it is one the library refuses.
            const auto values = static_cast<std::int64_t>(entries) * dimensions;
            if (values > codebookValueLimit)
                return refuse(Excess::codebookValues, codebookValueLimit);
            setupValues += values;
            if (setupValues > setupValueLimit)
                return refuse(Excess::setupValues, setupValueLimit);
            bits.skip(64);
            const std::uint32_t valueBits = bits.read(4) + 1;
            bits.skip(1);
            const std::uint64_t written =
                lookup == 1 ? latticeValues(entries, dimensions) : std::uint64_t{entries} * dimensions;
            bits.skip(written * valueBits);
        }
        else if (lookup != 0)
            return true;
    }
    return true;
}

OggHeaderScan::OggHeaderScan() : state(std::make_unique<State>()) {}

OggHeaderScan::~OggHeaderScan() = default;

bool OggHeaderScan::feed(const std::uint8_t* bytes, std::size_t count)
{
    State& s = *state;
    if (s.excess != Excess::none)
        return false;
    while (count > 0)
    {
        // Pieces the library's sync buffer takes with a long.
        const std::size_t piece = std::min<std::size_t>(count, 1 << 16);
        char* buffer = ogg_sync_buffer(&s.sync, static_cast<long>(piece));
        if (buffer == nullptr)
            return true;
        std::memcpy(buffer, bytes, piece);
        ogg_sync_wrote(&s.sync, static_cast<long>(piece));
        s.work.bytes += static_cast<std::int64_t>(piece);
        bytes += piece;
        count -= piece;
        for (;;)
        {
            // libogg sums the check of a whole page at every capture pattern it meets: what it will sum here.
            const unsigned char* at = s.sync.data + s.sync.returned;
            const long buffered = s.sync.fill - s.sync.returned;
            std::int64_t checked = 0;
            if (buffered >= 27 && std::memcmp(at, "OggS", 4) == 0 && buffered >= 27 + at[26])
            {
                checked = 27 + at[26];
                for (int segment = 0; segment < at[26]; ++segment)
                    checked += at[27 + segment];
            }
            ogg_page page;
            const long got = ogg_sync_pageseek(&s.sync, &page);
            if (got == 0)
                break;
            s.work.checkedBytes += checked;
            if (got < 0)
            {
                s.brokenPageBytes += checked;
                if (s.brokenPageBytes > s.work.bytes + brokenPageAllowance)
                    return s.refuse(Excess::brokenPages, 0);
                continue;
            }
            if (!s.onPage(page))
                return false;
        }
    }
    return true;
}

bool OggHeaderScan::finish()
{
    State& s = *state;
    if (s.excess != Excess::none)
        return false;
    s.firstSetupRead = true;
    s.gathering.clear();
    const std::int64_t allowed = entriesPerFileByte * s.work.bytes;
    if (s.fileEntries > allowed)
        return s.refuse(Excess::fileEntries, allowed);
    // The library maps a chain from the stream of the file's last page: one that did not begin the last link makes
    // it look for a link there, which has no headers.
    if (!s.linkReadable || s.linkSerials.count(s.lastSerial) == 0)
        return s.refuse(Excess::unreadableLink, s.links);
    return true;
}

bool OggHeaderScan::firstVorbisSetupRead() const
{
    return state->firstSetupRead;
}

bool OggHeaderScan::sawVorbisStream(std::uint32_t serial) const
{
    return state->vorbisSerials.count(serial) != 0;
}

OggHeaderScan::Excess OggHeaderScan::excess() const
{
    return state->excess;
}

std::int64_t OggHeaderScan::limit() const
{
    return state->limit;
}

const OggHeaderScan::Work& OggHeaderScan::work() const
{
    return state->work;
}
} // namespace kelm::files
