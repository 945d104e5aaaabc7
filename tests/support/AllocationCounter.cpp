#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (its header ships with clang, not with gcc).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);
#define KELM_HEAP_HOOKS 1
#else
#define KELM_HEAP_HOOKS 0
#endif

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

// Heap bytes in use by the process, and the highest value since the last counter began.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakLiveBytes{0};

void noteAllocated(std::size_t bytes) noexcept
{
    const std::int64_t now = liveBytes.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed) +
                             static_cast<std::int64_t>(bytes);
    std::int64_t peak = peakLiveBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakLiveBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed))
    {
    }
}

void noteFreed(std::size_t bytes) noexcept
{
    liveBytes.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
}

#if KELM_HEAP_HOOKS
// The sanitizer's allocator calls these for every heap block of every thread; they must not allocate.
void heapAllocated(const volatile void*, std::size_t size)
{
    noteAllocated(size);
}

void heapFreed(const volatile void* block)
{
    noteFreed(__sanitizer_get_allocated_size(block));
}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(heapAllocated, heapFreed) != 0;
#endif

void* allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
    {
        if (!KELM_HEAP_HOOKS)
            noteAllocated(malloc_usable_size(p));
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
    {
        if (!KELM_HEAP_HOOKS)
            noteAllocated(malloc_usable_size(p));
        return p;
    }
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    if (p != nullptr && !KELM_HEAP_HOOKS)
        noteFreed(malloc_usable_size(p));
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}

namespace kelm::test
{
AllocationCounter::AllocationCounter() : startCount(allocations), startBytes(liveBytes.load()), wasCounting(counting)
{
    counting = true;
    peakLiveBytes.store(startBytes);
}
AllocationCounter::~AllocationCounter()
{
    counting = wasCounting;
}
std::size_t AllocationCounter::count() const
{
    return allocations - startCount;
}
std::int64_t AllocationCounter::peakBytes() const
{
    return peakLiveBytes.load() - startBytes;
}
bool AllocationCounter::seesEveryHeapBlock()
{
#if KELM_HEAP_HOOKS
    return hooksInstalled;
#else
    return false;
#endif
}
} // namespace kelm::test
