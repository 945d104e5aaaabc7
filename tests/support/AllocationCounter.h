#pragma once

#include <cstddef>

namespace kelm::test
{
/** Counts global operator new calls made by the current thread while alive.
    Used to prove that audio paths allocate nothing once sized. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    /** Allocations counted since construction. */
    std::size_t count() const;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace kelm::test
