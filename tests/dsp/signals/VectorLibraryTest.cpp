#include "dsp/signals/VectorLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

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
} // namespace vectorlibrarytest
