#pragma once

#include <cstddef>
#include <string>

/** The small stand-in for the vector library that the signal code was designed
    around: 64-byte aligned allocation and the failure rule for its status codes.
    Kernels themselves are plain loops the compiler vectorises. */
namespace kelm::audio
{
/** Alignment in bytes of every sample block. */
inline constexpr std::size_t kSignalAlignment = 64;

/** Status codes of vector operations: 0 success, negative an error, positive a warning. */
enum VectorStatus : int
{
    vectorNoError = 0,
    vectorNullPointerError = -8,
    vectorSizeError = -6,
    vectorBadArgumentError = -5,
    vectorMemoryAllocationError = -9,
    vectorFftOrderError = -15,
    vectorFftFlagError = -16,
    vectorToneFrequencyError = -45,
};

/** A text for a status code, in the vector library's manner. */
std::string getVectorStatusText(int status);

/** Throws std::runtime_error "IPP exception: <status text>" for a negative status;
    warnings (positive) and success are ignored. */
void checkVectorStatus(int status);

/** 64-byte aligned allocation of bytes; throws std::bad_alloc when it cannot be met
    (including a zero-size request being served as a minimal block). The contents are undefined, but every page is
    mapped (written once): the first thread to fill the block, an audio thread when it was prepared elsewhere, takes
    no page fault there. */
void* alignedMalloc(std::size_t bytes);

/** Releases what alignedMalloc returned; null is ignored. */
void alignedFree(void* p) noexcept;
} // namespace kelm::audio
