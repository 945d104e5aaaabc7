#pragma once

#include "HostileOgg.h"

#include <cstdint>

/** A Vorbis setup whose codebooks cost the library far more when decoding starts than their entries say: the shape
    the worker's memory bound stops (shared by the format tests and the fuzz seeds). */
namespace kelm::test::hostileogg
{
/** The smallest Vorbis setup the library accepts (as HostileOgg.h writes it) around a classifying codebook of two
    entries and count codebooks of 256 entries in 32,767 dimensions, each with a lattice of one value: the library
    unpacks each into a table of 256 × 32,767 floats (32 MiB) when decoding starts. Padded with bytes the library
    does not read, so that the file holds as many bytes a codebook entry as real files do. */
inline Bytes deepCodebooksSetup(std::uint32_t count)
{
    BitPacker bits;
    bits.put(5, 8);
    bits.putText("vorbis");
    bits.put(count, 8);
    putWholeCodebook(bits, 2);
    for (std::uint32_t book = 0; book < count; ++book)
    {
        bits.put(0x564342, 24);
        bits.put(32767, 16);
        bits.put(256, 24);
        bits.put(1, 1); // ordered: all 256 entries at length 8
        bits.put(7, 5);
        bits.put(256, 9);
        bits.put(1, 4); // lattice lookup
        bits.put(0, 32);
        bits.put(0, 32);
        bits.put(0, 4);
        bits.put(0, 1);
        bits.put(0, 1);
    }
    bits.put(0, 6);
    bits.put(0, 16);
    bits.put(0, 6);
    bits.put(1, 16);
    bits.put(0, 5);
    bits.put(0, 2);
    bits.put(0, 4);
    bits.put(0, 6);
    bits.put(0, 16);
    bits.put(0, 24);
    bits.put(0, 24);
    bits.put(0, 24);
    bits.put(0, 6);
    bits.put(0, 8);
    bits.put(0, 3);
    bits.put(0, 1);
    bits.put(0, 6);
    bits.put(0, 16);
    bits.put(0, 1);
    bits.put(0, 1);
    bits.put(0, 2);
    bits.put(0, 8);
    bits.put(0, 8);
    bits.put(0, 8);
    bits.put(0, 6);
    bits.put(0, 1);
    bits.put(0, 16);
    bits.put(0, 16);
    bits.put(0, 8);
    bits.put(1, 1);
    Bytes setup = bits.bytes;
    setup.resize(setup.size() + (count + 1) * 256 / 16, 0);
    return setup;
}

} // namespace kelm::test::hostileogg
