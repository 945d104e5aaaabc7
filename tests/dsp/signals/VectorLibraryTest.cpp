#include "dsp/signals/VectorLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sys/resource.h>

namespace vectorlibrarytest
{

using namespace kelm::audio;

TEST(VectorLibraryTest, NegativeStatusThrowsWithPrefixedText)
{
    EXPECT_NO_THROW(checkVectorStatus(vectorNoError));
    EXPECT_NO_THROW(checkVectorStatus(3));
    try
    {
        checkVectorStatus(vectorSizeError);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "IPP exception: Wrong value of the data size");
    }
}

TEST(VectorLibraryTest, AllocationIs64ByteAlignedAndHugeRequestsThrow)
{
    for (std::size_t bytes : {0u, 1u, 63u, 64u, 1000u})
    {
        void* p = alignedMalloc(bytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
        alignedFree(p);
    }
    EXPECT_THROW(alignedMalloc(SIZE_MAX - 10), std::bad_alloc);
}

long minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Regression: a block was handed out with its pages unmapped, so the audio thread that first filled a buffer
// prepared elsewhere (a processor's FIFOs, filter partitions and delay lines after each new format) took a page fault
// on every page, and one that met another thread mapping or unmapping memory slept on the memory map's lock for
// milliseconds. Filling a new block takes no page fault.
TEST(VectorLibraryTest, ABlockIsMappedBeforeItsFirstWrite)
{
    constexpr std::size_t bytes = 8 << 20;
    void* block = alignedMalloc(bytes);
    const long before = minorPageFaults();
    std::memset(block, 1, bytes);
    const long faults = minorPageFaults() - before;
    alignedFree(block);
    EXPECT_LE(faults, 2) << "of " << bytes / 4096 << " pages";
}
} // namespace vectorlibrarytest
