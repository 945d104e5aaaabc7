/*
 * Derives a minimum phase from a magnitude spectrum by way of its log spectrum, and builds tapered
 * impulse responses from the two. One transform and three working rows are shared by successive
 * calls and follow the size of the latest magnitude, so calls on one object must not overlap.
 */
#include "dsp/maths/PhaseReconstruction.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/VectorLibrary.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace kelm::audio
{
namespace
{
/** N = 2B - 2 for a magnitude of B bins; B must be at least 2. */
int frameLengthOf(const Signal32& magnitude)
{
    // A single bin would give N = 0, which has no transform and would make the 1 / N scale
    // infinite.
    if (magnitude.getNumFrames() < 2)
        checkVectorStatus(vectorSizeError);
    return 2 * magnitude.getNumFrames() - 2;
}
} // namespace

void PhaseReconstruction::computeMinimumPhase(const Signal32& magnitude, Signal32& phase)
{
    const int channels = magnitude.getNumChannels();
    const int bins = magnitude.getNumFrames();
    const int n = frameLengthOf(magnitude);
    if (fft.getSize() != n)
        fft.setSize(n);
    if (phase.getNumChannels() < channels || phase.getNumFrames() < bins)
        phase.setSize(channels, bins);

    // The three rows are replaced together, so the length of one tells whether all fit.
    if (cepstrumInput.getNumFrames() != n)
    {
        cepstrumInput = Signal32(1, n);
        cepstrum = ComplexSignal32(1, bins);
        cepstrumOutput = Signal32(1, n);
    }
    float* e = cepstrumInput.getWritePointer(0);
    std::complex<float>* spectrum = cepstrum.getWritePointer(0);
    float* p = cepstrumOutput.getWritePointer(0);
    const float floor = 1e-10f;
    const float invN = 1.0f / static_cast<float>(n);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        // Scaling by 1 / N adds the same -ln N to each log value above the floor. That constant
        // ends up in bin 0, which is dropped below, so it affects the phase only through where the
        // floor takes hold. The floor keeps the log of a zero magnitude finite.
        for (int k = 0; k < bins; ++k)
            e[k] = std::log(std::max(m[k] * invN, floor));
        // Mirrors the bins into an even sequence of N values: for N = 8, bins 0 to 4 are already
        // in place and e[7], e[6], e[5] copy e[1], e[2], e[3].
        for (int k = 1; k < n / 2; ++k)
            e[n - k] = e[k];
        fft.forward(e, spectrum);
        // Multiplying by j / N and dropping bin 0 turns the even log spectrum into the odd part of its cepstrum,
        // whose transform is the Hilbert transform: the minimum phase.
        for (int k = 0; k < bins; ++k)
            spectrum[k] = std::complex<float>(-spectrum[k].imag() * invN, spectrum[k].real() * invN);
        spectrum[0] = 0.0f;
        fft.inverse(spectrum, p);
        copySamples(p, phase.getWritePointer(c), bins);
    }
}

Signal32 PhaseReconstruction::makeMinimumPhaseImpulseResponse(const Signal32& magnitude, int length)
{
    const int channels = magnitude.getNumChannels();
    const int bins = magnitude.getNumFrames();
    const int n = frameLengthOf(magnitude);
    const Signal32 taper = makeImpulseResponseTaper(length, n);
    Signal32 phase(channels, bins);
    // Also sets the transform to size n, which the inverse below relies on, so this call has to
    // come first.
    computeMinimumPhase(magnitude, phase);

    ComplexSignal32 spectrum(1, bins);
    Signal32 h(1, n);
    Signal32 result(channels, length);
    std::complex<float>* s = spectrum.getWritePointer(0);
    float* hRow = h.getWritePointer(0);
    const float* t = taper.getReadPointer(0);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        const float* ph = phase.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            s[k] = fromPolar(m[k], ph[k]);
        fft.inverse(s, hRow);
        if (length > 0)
        {
            float* out = result.getWritePointer(c);
            // For a flat magnitude 1 the phase is 0 and the unscaled inverse puts N at sample 0;
            // the taper starts at 1 / N and brings it back to 1.
            for (int i = 0; i < length; ++i)
                out[i] = hRow[i] * t[i];
        }
    }
    return result;
}
} // namespace kelm::audio
