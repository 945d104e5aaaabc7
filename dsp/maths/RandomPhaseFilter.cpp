/*
 * Searches for a phase whose unit-magnitude spectrum belongs to noise with a linear time envelope,
 * then combines that phase with a magnitude to make impulse responses. The design step stores the
 * phase, impulse length and transform size together; synthesis reads all three, so a new design
 * changes the bin count it accepts. Synthesis uses no random numbers, so one design gives the same
 * response for the same magnitude.
 */
#include "dsp/maths/RandomPhaseFilter.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/signals/NoiseGenerator.h"
#include "dsp/signals/VectorLibrary.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace kelm::audio
{
void RandomPhaseFilter::design(double durationSeconds, double tilt, const AudioFormat& format, int seed)
{
    const int channels = format.getNumChannels();
    const double lengthFrames = durationSeconds * format.sampleRate;
    // The negated comparison also rejects NaN. Below 2^29 frames, 2c stays under 2^30, so the
    // transform size still fits an int. No member has been written yet, so a rejected design
    // leaves the previous one usable.
    if (!(lengthFrames < static_cast<double>(1 << 29)))
        throw std::invalid_argument("RandomPhaseFilter: impulse too long");
    const int c = lengthFrames > 0.0 ? static_cast<int>(lengthFrames) : 0;
    // For 0.5 s at 48000 Hz, c = 24000, d = 65536 and there are 32769 bins.
    const int d = nextPowerOfTwo(2 * c);
    const int bins = d / 2 + 1;

    impulseLength = c;
    fftSize = d;
    if (d < 2)
    {
        // No transform fits a single point: the filter is empty.
        phase = Signal32(channels, bins, 0.0f);
        return;
    }
    fft.setSize(d);

    Signal32 envelope(1, d, 0.0f);
    {
        float* env = envelope.getWritePointer(0);
        const double g2 = 2.0 * tilt;
        // A tilt of 0.5 gives 2 - i / c and a tilt of -0.5 gives 1 + i / c. Samples from c on keep
        // the value 0, which confines the noise to the impulse length.
        for (int i = 0; i < c; ++i)
            env[i] = static_cast<float>(1.0 + std::max(g2, 0.0) - i * g2 / c);
    }

    NoiseGenerator noise(channels, gaussianDistribution, 1.0f, 0.0f, seed);
    Signal32 q = noise.generate(d);
    ComplexSignal32 spectrum(channels, bins);
    const float* env = envelope.getReadPointer(0);
    // Alternating unit magnitude in frequency with the envelope in time converges on noise that is both flat
    // and shaped like the envelope.
    for (int iteration = 0; iteration < 128; ++iteration)
    {
        fft.forward(q, spectrum);
        for (int ch = 0; ch < channels; ++ch)
        {
            std::complex<float>* s = spectrum.getWritePointer(ch);
            for (int k = 0; k < bins; ++k)
            {
                const float magnitude = std::abs(s[k]);
                // A zero bin has no direction, so it gets phase 0 instead of a division by zero.
                // Resetting the magnitudes on each pass also stops the gain of the unscaled
                // inverse from building up over the iterations.
                s[k] = magnitude > 0.0f ? s[k] / magnitude : std::complex<float>(1.0f, 0.0f);
            }
        }
        fft.inverse(spectrum, q);
        for (int ch = 0; ch < channels; ++ch)
        {
            float* row = q.getWritePointer(ch);
            for (int i = 0; i < d; ++i)
                row[i] *= env[i];
        }
    }
    // The last pass ended with the envelope, so the magnitudes are no longer exactly 1; only the
    // angles are kept.
    fft.forward(q, spectrum);
    phase = Signal32(channels, bins);
    for (int ch = 0; ch < channels; ++ch)
    {
        const std::complex<float>* s = spectrum.getReadPointer(ch);
        float* out = phase.getWritePointer(ch);
        for (int k = 0; k < bins; ++k)
            out[k] = std::arg(s[k]);
    }
}

Signal32 RandomPhaseFilter::makeImpulseResponse(const Signal32& magnitude)
{
    const int channels = phase.getNumChannels();
    if (fftSize < 2 || channels == 0)
        return Signal32(channels, 0);
    const int bins = fftSize / 2 + 1;
    if (magnitude.getNumChannels() < 1 || magnitude.getNumFrames() != bins)
        checkVectorStatus(vectorSizeError);
    if (fft.getSize() != fftSize)
        fft.setSize(fftSize);

    ComplexSignal32 spectrum(1, bins);
    Signal32 h(1, fftSize);
    Signal32 result(channels, impulseLength);
    std::complex<float>* s = spectrum.getWritePointer(0);
    float* hRow = h.getWritePointer(0);
    const float* m = magnitude.getReadPointer(0);
    // 2 * bins - 2 equals the transform size, so this undoes the gain of the unscaled inverse.
    const float scale = 1.0f / static_cast<float>(2 * bins - 2);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* ph = phase.getReadPointer(ch);
        for (int k = 0; k < bins; ++k)
            s[k] = fromPolar(m[k], ph[k]);
        fft.inverse(s, hRow);
        float* out = result.getWritePointer(ch);
        for (int i = 0; i < impulseLength; ++i)
            out[i] = hRow[i] * scale;
    }
    return result;
}
} // namespace kelm::audio
