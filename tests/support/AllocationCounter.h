#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm::test
{
/** Counts global operator new calls made by the current thread while alive, its heap allocations and frees of every
    kind, and follows the heap bytes in use by the whole process meanwhile.
    Used to prove that audio paths allocate nothing once sized, and to bound what a path takes at its peak. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    /** Global operator new calls counted since construction. */
    std::size_t count() const;

    /** Heap allocations of every kind since construction: operator new, malloc, calloc, realloc, aligned_alloc,
        posix_memalign and their kin, whoever called them (FFTW, the C library, JUCE). Under the sanitizers (as the
        tests run) their runtime's allocator reports each; otherwise only operator new is seen. */
    std::size_t allocations() const;

    /** Heap blocks freed since construction, of every kind (operator delete, free, a realloc that moved), on the
        same terms as allocations(). */
    std::size_t frees() const;

    /** Of allocations() and frees(), those made while this thread held an audio lock: a mutex it saw locked inside
        AudioLockWatch::learn (tests/support/locks/AudioLockWatch.h), such as those a processor's process takes.
        Always 0 in an executable that does not link the lock watch. */
    std::size_t allocationsUnderAudioLocks() const;
    std::size_t freesUnderAudioLocks() const;

    /** True when allocations() and frees() see the C allocation functions too. */
    static bool seesCAllocations();

    /** The most heap bytes in use at once, by all threads, since construction, above what was in use then.
        Under the address sanitizer (as the tests run) every heap block counts, whatever allocated it
        (operator new, malloc, aligned_alloc); otherwise only operator new blocks do. One counter at a time
        follows the peak: a newer one restarts it. */
    std::int64_t peakBytes() const;

    /** True when peakBytes sees every heap block. */
    static bool seesEveryHeapBlock();

private:
    std::size_t startCount;
    std::size_t startAllocations;
    std::size_t startFrees;
    std::size_t startAllocationsUnderAudioLocks;
    std::size_t startFreesUnderAudioLocks;
    std::int64_t startBytes;
    bool wasCounting;
};

/** The lock watch's report that the calling thread took (1) or let go of (-1) an audio lock. Allocates nothing. */
void noteAudioLockHeld(int change) noexcept;
} // namespace kelm::test
