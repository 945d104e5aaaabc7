#pragma once

#include <cstddef>

namespace kelm
{
/** Raw storage for big growable buffers. Blocks from largeBlockThreshold bytes on are
    mapped directly and marked for huge pages where the system offers them, so that
    filling hundreds of megabytes does not cost one page fault per 4 KiB; smaller
    blocks come from operator new. Which path a block took follows from its size, so
    the same size must be passed to freeLargeBlock. Mapped blocks start zero-filled
    (isZeroFilledBlock); blocks from operator new do not. Throws std::bad_alloc. Any
    thread. */
inline constexpr std::size_t largeBlockThreshold = std::size_t(1) << 21;

void* allocateLargeBlock(std::size_t bytes);
void freeLargeBlock(void* block, std::size_t bytes) noexcept;
inline bool isZeroFilledBlock(std::size_t bytes)
{
    return bytes >= largeBlockThreshold;
}
} // namespace kelm
