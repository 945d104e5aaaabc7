#include "dsp/signals/VectorLibrary.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace kelm::audio
{
std::string getVectorStatusText(int status)
{
    switch (status)
    {
    case vectorNoError:
        return "No errors";
    case vectorNullPointerError:
        return "Null pointer error";
    case vectorSizeError:
        return "Wrong value of the data size";
    case vectorBadArgumentError:
        return "Bad argument";
    case vectorMemoryAllocationError:
        return "Memory allocation failed";
    case vectorFftOrderError:
        return "Invalid FFT order";
    case vectorFftFlagError:
        return "Invalid FFT flag";
    case vectorToneFrequencyError:
        return "The frequency value is out of range";
    default:
        return status < 0 ? "Unknown error " + std::to_string(status) : "Warning " + std::to_string(status);
    }
}

void checkVectorStatus(int status)
{
    if (status < 0)
        throw std::runtime_error("IPP exception: " + getVectorStatusText(status));
}

void* alignedMalloc(std::size_t bytes)
{
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t rounded =
        bytes == 0 ? kSignalAlignment : (bytes + kSignalAlignment - 1) / kSignalAlignment * kSignalAlignment;
    if (rounded < bytes)
        throw std::bad_alloc();
    void* p = std::aligned_alloc(kSignalAlignment, rounded);
    if (p == nullptr)
        throw std::bad_alloc();
    // Buffers are prepared on one thread and filled on the audio thread: a page first written there is a page fault
    // there, which sleeps on the memory map's lock for as long as another thread maps or unmaps. Written once here,
    // every page is mapped before the block is handed out (a page of 4096 bytes is the smallest there is).
    constexpr std::size_t pageBytes = 4096;
    auto* bytesOfBlock = static_cast<volatile unsigned char*>(p);
    for (std::size_t offset = 0; offset < rounded; offset += pageBytes)
        bytesOfBlock[offset] = 0;
    bytesOfBlock[rounded - 1] = 0;
    return p;
}

void alignedFree(void* p) noexcept
{
    std::free(p);
}
} // namespace kelm::audio
