#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's allocator interface (its header ships with clang, not with gcc). Both runtimes replace
// malloc and its kin with their own allocator, which reports every block to these hooks: defining malloc here
// instead would displace the runtime's.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);
#define KELM_COUNT_HOOKS 1
#else
#define KELM_COUNT_HOOKS 0
#endif
// Heap bytes through the hooks under the address sanitizer only: the thread-sanitizer pass keeps following operator
// new blocks, as the bounds its tests hold were measured that way.
#if defined(__SANITIZE_ADDRESS__)
#define KELM_HEAP_HOOKS 1
#else
#define KELM_HEAP_HOOKS 0
#endif

namespace
{
thread_local bool counting = false;
thread_local std::size_t newCalls = 0;
thread_local std::size_t heapAllocations = 0;
thread_local std::size_t heapFrees = 0;
// The lock watch's part (tests/support/locks/AudioLockWatch.cpp, where an executable links it): how many audio locks
// this thread holds, and what it allocated and freed meanwhile.
thread_local int audioLocksHeld = 0;
thread_local std::size_t audioLockAllocations = 0;
thread_local std::size_t audioLockFrees = 0;

void countAllocation() noexcept
{
    ++heapAllocations;
    if (audioLocksHeld > 0)
        ++audioLockAllocations;
}

void countFree() noexcept
{
    ++heapFrees;
    if (audioLocksHeld > 0)
        ++audioLockFrees;
}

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

#if KELM_COUNT_HOOKS
// The sanitizer's allocator calls these for every heap block of every thread; they must not allocate.
void heapAllocated(const volatile void*, [[maybe_unused]] std::size_t size)
{
    if (counting)
        countAllocation();
    if (KELM_HEAP_HOOKS)
        noteAllocated(size);
}

void heapFreed([[maybe_unused]] const volatile void* block)
{
    if (counting)
        countFree();
#if KELM_HEAP_HOOKS
    noteFreed(__sanitizer_get_allocated_size(block));
#endif
}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(heapAllocated, heapFreed) != 0;
#endif
} // namespace

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's runtime tells the hooks of malloc, calloc, realloc and operator new blocks but not of its
// aligned allocations (aligned_alloc, posix_memalign, memalign: FFTW's buffers, aligned operator new): those are
// counted here on their way to it, the next definition in the lookup order. Their frees reach the free hook.
namespace
{
template <typename Function>
Function nextDefinition(const char* name) noexcept
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C"
{
    void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        using Function = void* (*)(std::size_t, std::size_t);
        static const Function function = nextDefinition<Function>("aligned_alloc");
        void* block = function(alignment, size);
        if (block != nullptr)
            heapAllocated(block, size);
        return block;
    }

    void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        using Function = void* (*)(std::size_t, std::size_t);
        static const Function function = nextDefinition<Function>("memalign");
        void* block = function(alignment, size);
        if (block != nullptr)
            heapAllocated(block, size);
        return block;
    }

    int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept
    {
        using Function = int (*)(void**, std::size_t, std::size_t);
        static const Function function = nextDefinition<Function>("posix_memalign");
        const int result = function(block, alignment, size);
        if (result == 0)
            heapAllocated(*block, size);
        return result;
    }
}
#endif

namespace
{

/** An operator new call; without the hooks it is also the only heap allocation seen. */
void noteNew() noexcept
{
    if (!counting)
        return;
    ++newCalls;
    if (!KELM_COUNT_HOOKS)
        countAllocation();
}

void* allocate(std::size_t size)
{
    noteNew();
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
    noteNew();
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
    if (p != nullptr && counting && !KELM_COUNT_HOOKS)
        countFree();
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
AllocationCounter::AllocationCounter()
    : startCount(newCalls), startAllocations(heapAllocations), startFrees(heapFrees),
      startAllocationsUnderAudioLocks(audioLockAllocations), startFreesUnderAudioLocks(audioLockFrees),
      startBytes(liveBytes.load()), wasCounting(counting)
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
    return newCalls - startCount;
}
std::size_t AllocationCounter::allocations() const
{
    return heapAllocations - startAllocations;
}
std::size_t AllocationCounter::frees() const
{
    return heapFrees - startFrees;
}
std::size_t AllocationCounter::allocationsUnderAudioLocks() const
{
    return audioLockAllocations - startAllocationsUnderAudioLocks;
}
std::size_t AllocationCounter::freesUnderAudioLocks() const
{
    return audioLockFrees - startFreesUnderAudioLocks;
}
void noteAudioLockHeld(int change) noexcept
{
    audioLocksHeld += change;
}
bool AllocationCounter::seesCAllocations()
{
#if KELM_COUNT_HOOKS
    return hooksInstalled;
#else
    return false;
#endif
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
