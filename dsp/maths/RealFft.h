#pragma once

#include "dsp/signals/Signal.h"

#include <complex>
#include <mutex>

/** The one real-input FFT of the system, on FFTW single precision.

    Both directions are unscaled: forward gives X[k] = sum x[t] e^(-2 pi i k t / n) for k = 0 ... n/2 (n/2 + 1
    bins, bins 0 and n/2 real), inverse gives y[t] = sum over the Hermitian spectrum of X[k] e^(+2 pi i k t / n),
    so inverse(forward(x)) = n x. The imaginary parts of bins 0 and n/2 are ignored by the inverse.

    Lengths are powers of two from 1 up; any other length is refused with std::runtime_error
    "IPP exception: ..." (no plan is built for it). A plan is built in setSize and reused while the length stays;
    forward and inverse rebuild it only when a signal of another length arrives, so callers on the audio thread
    call setSize beforehand (it allocates and takes the process-wide FFTW planner lock). Once sized, forward and
    inverse allocate nothing, take no lock and leave their inputs unchanged.

    One instance is used by one thread at a time (it owns its scratch buffers); different instances may run on
    different threads at once. Not copyable; movable. */
namespace kelm::audio
{
/** The lock that serialises FFTW's planner (plan creation and destruction), which is not thread-safe. Anyone in
    this process who creates or destroys FFTW plans directly must hold it too. */
std::mutex& getFftPlannerMutex();

class RealFft
{
public:
    RealFft() = default;
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;
    RealFft(RealFft&& other) noexcept;
    RealFft& operator=(RealFft&& other) noexcept;

    /** Releases the current plan and plans n points (a power of two, or 0 to release only). Stores size = n and
        order = log2 n (0 for n <= 1). Throws std::runtime_error "IPP exception: ..." for a negative n or one that
        is not a power of two; the instance is then left without a plan and with size 0. Allocates; locks the
        planner mutex. */
    void setSize(int n);

    /** The length last planned (0 when there is no plan). */
    int getSize() const noexcept { return size; }
    /** log2 of the planned length. */
    int getOrder() const noexcept { return order; }
    /** True when a plan exists. */
    bool hasPlan() const noexcept { return forwardPlan != nullptr; }

    /** Each input channel c into output channel c (n/2 + 1 bins, n = input frames). Replans when n differs from
        the planned size. The output is not resized: it must hold at least the input's channels and n/2 + 1 bins,
        else std::runtime_error "IPP exception: ..." and nothing is written. A signal with no channels or no
        frames does nothing. */
    void forward(const Signal32& input, ComplexSignal32& output);

    /** Each input channel c (b bins) into the first 2b - 2 samples of output channel c. Replans when b differs
        from size / 2 + 1 (for 2b - 2 points). The output is detached (copy-on-write) but not resized: it must
        hold at least the input's channels and 2b - 2 frames, else std::runtime_error "IPP exception: ...". The
        input is left unchanged. No channels, or fewer than 2 bins, does nothing. */
    void inverse(const ComplexSignal32& input, Signal32& output);

    /** A new (input channels, 2b - 2) signal filled by inverse. Allocates the result. */
    Signal32 inverseToNew(const ComplexSignal32& input);

    /** One row: size() samples to size()/2 + 1 bins. Needs a plan; any alignment. No allocation. */
    void forward(const float* input, std::complex<float>* output) noexcept;
    /** One row: size()/2 + 1 bins to size() samples; the input is not modified. Needs a plan. No allocation. */
    void inverse(const std::complex<float>* input, float* output) noexcept;

private:
    void release() noexcept;

    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    float* realScratch = nullptr;
    std::complex<float>* complexScratch = nullptr;
    int size = 0;
    int order = 0;
};
} // namespace kelm::audio
