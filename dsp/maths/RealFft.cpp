/*
 * Runs power-of-two real transforms through FFTW, with one plan per direction and a pair of
 * scratch buffers held by the object. setSize builds plans and buffers together and release tears
 * them down together, so they change as a set. The signal overloads replan when the length
 * differs, then call the row overloads channel by channel. The row overloads need a plan; they
 * work directly on aligned caller memory where they can and go through scratch otherwise.
 */
#include "dsp/maths/RealFft.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/signals/VectorLibrary.h"

#include <fftw3.h>

#include <utility>

namespace kelm::audio
{
namespace
{
fftwf_plan asPlan(void* plan) noexcept
{
    return static_cast<fftwf_plan>(plan);
}

// std::complex<float> is guaranteed to be a real float followed by an imaginary one, the same
// layout as fftwf_complex, so no copy is needed.
fftwf_complex* asFftw(std::complex<float>* p) noexcept
{
    return reinterpret_cast<fftwf_complex*>(p);
}

// A new-array execute needs arrays aligned like the ones the plan was made with (ours are 64-byte aligned).
bool isPlanAligned(const void* p) noexcept
{
    return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0;
}
} // namespace

std::mutex& getFftPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RealFft::~RealFft()
{
    release();
}

RealFft::RealFft(RealFft&& other) noexcept
    : forwardPlan(std::exchange(other.forwardPlan, nullptr)), inversePlan(std::exchange(other.inversePlan, nullptr)),
      realScratch(std::exchange(other.realScratch, nullptr)),
      complexScratch(std::exchange(other.complexScratch, nullptr)), size(std::exchange(other.size, 0)),
      order(std::exchange(other.order, 0))
{
}

RealFft& RealFft::operator=(RealFft&& other) noexcept
{
    // Moving onto itself must skip release, which would destroy the plans and buffers about to be
    // taken over.
    if (this != &other)
    {
        release();
        forwardPlan = std::exchange(other.forwardPlan, nullptr);
        inversePlan = std::exchange(other.inversePlan, nullptr);
        realScratch = std::exchange(other.realScratch, nullptr);
        complexScratch = std::exchange(other.complexScratch, nullptr);
        size = std::exchange(other.size, 0);
        order = std::exchange(other.order, 0);
    }
    return *this;
}

void RealFft::release() noexcept
{
    // An object without plans, such as a moved-from one, does not take the lock. The plans are
    // tested separately because setSize can fail with just one of them made.
    if (forwardPlan != nullptr || inversePlan != nullptr)
    {
        std::lock_guard<std::mutex> lock(getFftPlannerMutex());
        if (forwardPlan != nullptr)
            fftwf_destroy_plan(asPlan(forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan(asPlan(inversePlan));
    }
    forwardPlan = nullptr;
    inversePlan = nullptr;
    alignedFree(realScratch);
    alignedFree(complexScratch);
    realScratch = nullptr;
    complexScratch = nullptr;
    size = 0;
    order = 0;
}

void RealFft::setSize(int n)
{
    release();
    if (n == 0)
        return;
    if (!isPowerOfTwo(n))
        checkVectorStatus(vectorFftOrderError);

    int newOrder = 0;
    // Counts the halvings down to 1: n = 8 gives half = 4, 2, 1 and order 3, while n = 1 skips the
    // loop and gives order 0.
    for (int half = n / 2; half > 0; half >>= 1)
        ++newOrder;

    const auto bins = static_cast<std::size_t>(n / 2 + 1);
    realScratch = static_cast<float*>(alignedMalloc(static_cast<std::size_t>(n) * sizeof(float)));
    complexScratch = static_cast<std::complex<float>*>(alignedMalloc(bins * sizeof(std::complex<float>)));

    {
        // FFTW_ESTIMATE plans without touching the arrays and gives the same plan on every run.
        std::lock_guard<std::mutex> lock(getFftPlannerMutex());
        forwardPlan =
            fftwf_plan_dft_r2c_1d(n, realScratch, asFftw(complexScratch), FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
        inversePlan = fftwf_plan_dft_c2r_1d(n, asFftw(complexScratch), realScratch, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        // The block holding the planner lock has ended; release takes the same non-recursive
        // mutex, so calling it inside that block would deadlock.
        release();
        checkVectorStatus(vectorMemoryAllocationError);
    }
    // Set last, so a failed setSize leaves the 0 that release stored.
    size = n;
    order = newOrder;
}

void RealFft::forward(const float* input, std::complex<float>* output) noexcept
{
    const int bins = size / 2 + 1;
    const bool inAligned = isPlanAligned(input);
    const bool outAligned = isPlanAligned(output);
    // The plan was made for two separate arrays, so an aligned input and output must not be the
    // same memory.
    float* in = inAligned ? const_cast<float*>(input) : realScratch;
    std::complex<float>* out = outAligned ? output : complexScratch;
    if (!inAligned)
        copySamples(input, realScratch, size);
    // The plan preserves its input, so the caller's row may be passed straight in.
    fftwf_execute_dft_r2c(asPlan(forwardPlan), in, asFftw(out));
    if (!outAligned)
        copyComplexSamples(complexScratch, output, bins);
}

void RealFft::inverse(const std::complex<float>* input, float* output) noexcept
{
    const int bins = size / 2 + 1;
    // The complex-to-real transform destroys its input: it runs on a private copy.
    copyComplexSamples(input, complexScratch, bins);
    // Bins 0 and n/2 of a real signal's spectrum have no imaginary part, so stray values there are
    // cleared. For n = 1 both lines hit bin 0.
    complexScratch[0].imag(0.0f);
    complexScratch[bins - 1].imag(0.0f);
    if (isPlanAligned(output))
    {
        fftwf_execute_dft_c2r(asPlan(inversePlan), asFftw(complexScratch), output);
    }
    else
    {
        fftwf_execute_dft_c2r(asPlan(inversePlan), asFftw(complexScratch), realScratch);
        copySamples(realScratch, output, size);
    }
}

void RealFft::forward(const Signal32& input, ComplexSignal32& output)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumFrames();
    if (channels <= 0 || n <= 0 || input.getStorage() == nullptr)
        return;
    if (!hasPlan() || size != n)
        setSize(n);
    // Checked after planning, so an output that is too small throws with the new plan already in
    // place but before a row is written.
    if (output.getNumChannels() < channels || output.getNumBins() < n / 2 + 1)
        checkVectorStatus(vectorSizeError);
    for (int c = 0; c < channels; ++c)
        forward(input.getReadPointer(c), output.getWritePointer(c));
}

void RealFft::inverse(const ComplexSignal32& input, Signal32& output)
{
    const int channels = input.getNumChannels();
    const int bins = input.getNumBins();
    if (channels <= 0 || bins < 2 || input.getStorage() == nullptr)
        return;
    // Inverts bins = n / 2 + 1: 5 bins give 8 samples. A count such as 4 gives 6, which setSize
    // refuses.
    const int n = 2 * bins - 2;
    if (!hasPlan() || size / 2 + 1 != bins)
        setSize(n);
    if (output.getNumChannels() < channels || output.getNumFrames() < n)
        checkVectorStatus(vectorSizeError);
    for (int c = 0; c < channels; ++c)
        inverse(input.getReadPointer(c), output.getWritePointer(c));
}

Signal32 RealFft::inverseToNew(const ComplexSignal32& input)
{
    const int bins = input.getNumBins();
    Signal32 result(input.getNumChannels(), bins >= 2 ? 2 * bins - 2 : 0);
    inverse(input, result);
    return result;
}
} // namespace kelm::audio
