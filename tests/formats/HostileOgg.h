#pragma once

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

/** Ogg Vorbis files built by hand, page by page with libogg, for the shapes that make the Vorbis libraries work or
    allocate far beyond the file's size: the smallest headers the decoder accepts (one mono mode of short blocks, a
    floor without partitions, a residue over no bins) around codebooks of any size, ten silent packets of audio,
    and streams or links around them. Shared by the format tests and the fuzz seeds. */
namespace kelm::test::hostileogg
{
using Bytes = std::vector<std::uint8_t>;

/** Bits packed as Vorbis packs them: each byte from its lowest bit. */
class BitPacker
{
public:
    void put(std::uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i, ++count)
        {
            if (count % 8 == 0)
                bytes.push_back(0);
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | (((value >> i) & 1) << (count % 8)));
        }
    }

    void putText(const char* text)
    {
        for (; *text != 0; ++text)
            put(static_cast<std::uint8_t>(*text), 8);
    }

    Bytes bytes;

private:
    std::uint64_t count = 0;
};

inline int bitsToHold(std::uint32_t value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

/** The start of a codebook whose entries all have codewords (a whole tree), written in the ordered form: two runs of
    lengths, so about 12 bytes whatever the count. */
inline void putWholeLengths(BitPacker& bits, std::uint32_t entries, std::uint32_t dimensions)
{
    int shorter = 0;
    while ((std::uint64_t{2} << shorter) <= entries)
        ++shorter;
    // shorter = floor(log2(entries)): first entries at that length, the others one bit longer, filling the tree.
    const std::uint32_t first = static_cast<std::uint32_t>((std::uint64_t{2} << shorter) - entries);
    bits.put(0x564342, 24);
    bits.put(dimensions, 16);
    bits.put(entries, 24);
    bits.put(1, 1);
    bits.put(static_cast<std::uint32_t>(std::max(shorter, 1) - 1), 5);
    if (shorter == 0)
    {
        // One entry: a single codeword of one bit.
        bits.put(entries, bitsToHold(entries));
    }
    else
    {
        bits.put(first, bitsToHold(entries));
        if (first < entries)
            bits.put(entries - first, bitsToHold(entries - first));
    }
}

/** A whole codebook of one dimension without a lookup table. */
inline void putWholeCodebook(BitPacker& bits, std::uint32_t entries)
{
    putWholeLengths(bits, entries, 1);
    bits.put(0, 4);
}

/** A codebook's entries and the dimensions of each entry's vector. */
struct LatticeShape
{
    std::uint32_t entries;
    std::uint32_t dimensions;
};

/** A whole codebook of this shape with a lattice lookup table of one-bit values, all 0: libvorbis computes entries
    times dimensions floats from it when decoding starts, from some 20 bytes when the lattice has one value a
    dimension. */
inline void putLatticeCodebook(BitPacker& bits, LatticeShape shape)
{
    putWholeLengths(bits, shape.entries, shape.dimensions);
    // The values of each dimension: the greatest count whose power of the dimensions is at most the entries.
    std::uint64_t values = 1;
    for (;;)
    {
        std::uint64_t power = 1;
        for (std::uint32_t i = 0; i < shape.dimensions && power <= shape.entries; ++i)
            power *= values + 1;
        if (power > shape.entries)
            break;
        ++values;
    }
    bits.put(1, 4);
    bits.put(0, 32); // the smallest value and the step
    bits.put(0, 32);
    bits.put(0, 4); // values of one bit
    bits.put(0, 1);
    for (std::uint64_t i = 0; i < values; ++i)
        bits.put(0, 1);
}

/** A codebook of one dimension whose entries are all unused but the first two: one bit per entry. */
inline void putSparseCodebook(BitPacker& bits, std::uint32_t entries)
{
    bits.put(0x564342, 24);
    bits.put(1, 16);
    bits.put(entries, 24);
    bits.put(0, 1);
    bits.put(1, 1);
    for (std::uint32_t entry = 0; entry < entries; ++entry)
    {
        const bool used = entry < 2;
        bits.put(used ? 1 : 0, 1);
        if (used)
            bits.put(0, 5);
    }
    bits.put(0, 4);
}

inline Bytes identificationHeader()
{
    BitPacker bits;
    bits.put(1, 8);
    bits.putText("vorbis");
    bits.put(0, 32);
    bits.put(1, 8);
    bits.put(44100, 32);
    bits.put(0, 32);
    bits.put(0, 32);
    bits.put(0, 32);
    bits.put(8, 4);
    bits.put(11, 4);
    bits.put(1, 1);
    return bits.bytes;
}

inline Bytes commentHeader()
{
    BitPacker bits;
    bits.put(3, 8);
    bits.putText("vorbis");
    bits.put(0, 32);
    bits.put(0, 32);
    bits.put(1, 1);
    return bits.bytes;
}

/** A setup header of whole codebooks of these entry counts, or, when sparse, of sparse ones (the residue classifies
    with the first), then codebooks with lattice lookup tables of these shapes. */
inline Bytes setupHeader(const std::vector<std::uint32_t>& books, bool sparse = false,
                         const std::vector<LatticeShape>& lattices = {})
{
    BitPacker bits;
    bits.put(5, 8);
    bits.putText("vorbis");
    bits.put(static_cast<std::uint32_t>(books.size() + lattices.size() - 1), 8);
    for (const auto entries : books)
        sparse ? putSparseCodebook(bits, entries) : putWholeCodebook(bits, entries);
    for (const auto shape : lattices)
        putLatticeCodebook(bits, shape);
    bits.put(0, 6); // one time-domain placeholder
    bits.put(0, 16);
    bits.put(0, 6); // one floor of type 1 without partitions
    bits.put(1, 16);
    bits.put(0, 5);
    bits.put(0, 2);
    bits.put(0, 4);
    bits.put(0, 6); // one residue of type 0 over no bins, one class
    bits.put(0, 16);
    bits.put(0, 24);
    bits.put(0, 24);
    bits.put(0, 24);
    bits.put(0, 6);
    bits.put(0, 8);
    bits.put(0, 3);
    bits.put(0, 1);
    bits.put(0, 6); // one mapping: one submap, no coupling
    bits.put(0, 16);
    bits.put(0, 1);
    bits.put(0, 1);
    bits.put(0, 2);
    bits.put(0, 8);
    bits.put(0, 8);
    bits.put(0, 8);
    bits.put(0, 6); // one mode of short blocks
    bits.put(0, 1);
    bits.put(0, 16);
    bits.put(0, 16);
    bits.put(0, 8);
    bits.put(1, 1);
    return bits.bytes;
}

inline ogg_packet packetOf(unsigned char* bytes, long size, bool first, bool last, ogg_int64_t granule,
                           ogg_int64_t number)
{
    ogg_packet packet{};
    packet.packet = bytes;
    packet.bytes = size;
    packet.b_o_s = first ? 1 : 0;
    packet.e_o_s = last ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = number;
    return packet;
}

inline void appendPage(Bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

/** One Vorbis link of the given serial number: the first pages of the streams grouped before it, the identification
    header alone on its first page, the comment and setup headers, then ten silent packets of short blocks (1,152
    frames) on a last page. */
inline Bytes vorbisLink(int serial, const Bytes& setup, const std::vector<Bytes>& groupedBefore = {})
{
    Bytes out;
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    ogg_page page;
    std::vector<Bytes> headers = {identificationHeader(), commentHeader(), setup};
    for (std::size_t i = 0; i < headers.size(); ++i)
    {
        ogg_packet packet = packetOf(headers[i].data(), static_cast<long>(headers[i].size()), i == 0, false, 0,
                                     static_cast<ogg_int64_t>(i));
        ogg_stream_packetin(&stream, &packet);
        if (i == 0)
        {
            for (const auto& other : groupedBefore)
                out.insert(out.end(), other.begin(), other.end());
            ogg_stream_flush(&stream, &page);
            appendPage(out, page);
        }
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);
    unsigned char silence = 0;
    constexpr int packets = 10;
    for (int i = 0; i < packets; ++i)
    {
        const bool last = i == packets - 1;
        ogg_packet packet = packetOf(&silence, 1, false, last, last ? 128 * (packets - 1) : -1, 3 + i);
        ogg_stream_packetin(&stream, &packet);
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);
    ogg_stream_clear(&stream);
    return out;
}

/** The pages of a file, each whole. */
inline std::vector<Bytes> pagesOf(const Bytes& file)
{
    std::vector<Bytes> pages;
    for (std::size_t at = 0; at + 27 <= file.size();)
    {
        std::size_t size = 27 + file[at + 26];
        for (std::size_t segment = 0; segment < file[at + 26]; ++segment)
            size += file[at + 27 + segment];
        pages.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return pages;
}

/** The first page of a stream of another kind: eight bytes of an unknown header. */
inline Bytes otherStreamStart(int serial)
{
    Bytes out;
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    unsigned char header[8] = {'o', 't', 'h', 'e', 'r', 0, 0, 0};
    ogg_packet packet = packetOf(header, sizeof header, true, false, 0, 0);
    ogg_stream_packetin(&stream, &packet);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);
    ogg_stream_clear(&stream);
    return out;
}

/** A Vorbis link whose first page comes after the first pages of count streams of another kind. */
inline Bytes linkAmongStreams(int count, const Bytes& setup)
{
    std::vector<Bytes> others;
    others.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        others.push_back(otherStreamStart(1000 + i));
    return vorbisLink(1, setup, others);
}

/** count links of the smallest setup, serial numbers 1 on. */
inline Bytes chain(int count, const Bytes& setup)
{
    Bytes out;
    for (int i = 0; i < count; ++i)
    {
        const Bytes link = vorbisLink(1 + i, setup);
        out.insert(out.end(), link.begin(), link.end());
    }
    return out;
}
} // namespace kelm::test::hostileogg
