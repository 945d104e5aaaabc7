#include "core/LargeBlockAllocator.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace kelm
{
namespace
{
constexpr std::size_t hugePageBytes = std::size_t(1) << 21;

std::size_t roundUp(std::size_t bytes, std::size_t step)
{
    return (bytes + step - 1) / step * step;
}
} // namespace

void* allocateLargeBlock(std::size_t bytes)
{
    if (bytes < largeBlockThreshold)
        return ::operator new(bytes);
    if (bytes > SIZE_MAX / 2)
        throw std::bad_alloc();

    // Map one huge page more than needed and trim both ends, so the block starts on a
    // huge-page boundary and the system can back it with huge pages.
    const std::size_t length = roundUp(bytes, hugePageBytes);
    void* mapped = ::mmap(nullptr, length + hugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = roundUp(base, hugePageBytes);
    if (aligned > base)
        ::munmap(mapped, aligned - base);
    const std::uintptr_t tail = aligned + length;
    const std::uintptr_t mappedEnd = base + length + hugePageBytes;
    if (mappedEnd > tail)
        ::munmap(reinterpret_cast<void*>(tail), mappedEnd - tail);
    // Only advice: without huge pages the block still works with ordinary ones.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void freeLargeBlock(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    if (bytes < largeBlockThreshold)
    {
        ::operator delete(block);
        return;
    }
    ::munmap(block, roundUp(bytes, hugePageBytes));
}
} // namespace kelm
