/*
 * Builds a frame that can replace the audio around a join, working on magnitude and phase spectra.
 * One function gives the length E for a sample rate; the other takes 2E frames and handles each
 * channel separately with the same scratch buffers. The two outer windowed frames set a magnitude
 * ceiling and the middle one supplies the starting phase. Repeated transforms then settle the
 * phase, and an overlap-add with the outer frames completes the result.
 */
#include "editing/SpliceRepair.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/RealFft.h"
#include "dsp/maths/WindowFunctions.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

namespace kelm::audio
{
namespace
{
constexpr int phasePasses = 32;
} // namespace

int getSpliceRepairLength(double sampleRate)
{
    // Written as a negation so that NaN, for which the comparison is false, also ends here.
    if (!(sampleRate > 0.0))
        return 1;
    // A rate so large that 20 ms exceeds 2^30 frames is no audio rate; capping keeps the power of two an int.
    const double twentyMs = std::min(std::floor(sampleRate / 50.0), double{1 << 30});
    return nearestPowerOfTwo(static_cast<int>(twentyMs));
}

Signal32 makeSpliceRepairFrame(const Signal32& around)
{
    const int length = around.getNumFrames() / 2;
    // E & (E - 1) is 0 for a power of two; 6 frames give E = 3 and 3 & 2 = 2, so they are refused.
    // The last test catches odd counts: 9 halves to 4, but 2 * 4 is not 9.
    if (length < 2 || (length & (length - 1)) != 0 || around.getNumFrames() != 2 * length)
        throw std::invalid_argument("Splice repair needs 2E frames, E a power of two of at least 2");

    const int half = length / 2;
    const int bins = length / 2 + 1;
    const Signal32 window = makeHannWindow(1, length);
    const float* w = window.getReadPointer(0);

    RealFft fft;
    fft.setSize(length);
    std::vector<float> before(static_cast<std::size_t>(length));
    std::vector<float> middle(static_cast<std::size_t>(length));
    std::vector<float> after(static_cast<std::size_t>(length));
    std::vector<float> pass(static_cast<std::size_t>(length));
    std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(bins));
    std::vector<float> target(static_cast<std::size_t>(bins));
    std::vector<float> magnitude(static_cast<std::size_t>(bins));

    const int channels = around.getNumChannels();
    Signal32 result(channels, length);
    // The middle quarter of each pass; bounds in integer division as the passes are defined.
    const int quarterStart = 3 * length / 8;
    const int quarterEnd = 5 * length / 8;

    for (int c = 0; c < channels; ++c)
    {
        const float* s = around.getReadPointer(c);
        for (int i = 0; i < length; ++i)
        {
            before[static_cast<std::size_t>(i)] = s[i] * w[i];
            middle[static_cast<std::size_t>(i)] = s[half + i] * w[i];
            after[static_cast<std::size_t>(i)] = s[length + i] * w[i];
        }

        // One spectrum buffer serves all three frames, so each frame's magnitudes must be taken
        // out before the next forward call overwrites them.
        fft.forward(before.data(), spectrum.data());
        for (int k = 0; k < bins; ++k)
            target[static_cast<std::size_t>(k)] = std::abs(spectrum[static_cast<std::size_t>(k)]);
        fft.forward(after.data(), spectrum.data());
        for (int k = 0; k < bins; ++k)
            target[static_cast<std::size_t>(k)] =
                std::max(target[static_cast<std::size_t>(k)], std::abs(spectrum[static_cast<std::size_t>(k)]));
        fft.forward(middle.data(), spectrum.data());
        // 1 / E makes the unscaled inverse come out at the level of the input.
        const float scale = 1.0f / static_cast<float>(length);
        for (int k = 0; k < bins; ++k)
            magnitude[static_cast<std::size_t>(k)] =
                std::min(std::abs(spectrum[static_cast<std::size_t>(k)]), target[static_cast<std::size_t>(k)]) * scale;

        std::vector<float>& y = middle;
        for (int p = 0; p < phasePasses; ++p)
        {
            fft.forward(y.data(), spectrum.data());
            for (int k = 0; k < bins; ++k)
            {
                const float phase = std::arg(spectrum[static_cast<std::size_t>(k)]);
                spectrum[static_cast<std::size_t>(k)] = std::polar(magnitude[static_cast<std::size_t>(k)], phase);
            }
            fft.inverse(spectrum.data(), pass.data());
            // Outside the middle quarter y keeps its windowed input samples, which tie the next
            // phase estimate to the surrounding sound; with E = 1024 only samples 384 to 639
            // change. The last pass takes the whole frame, so the limited magnitudes reach the
            // output.
            if (p < phasePasses - 1)
                std::copy(pass.begin() + quarterStart, pass.begin() + quarterEnd, y.begin() + quarterStart);
            else
                y = pass;
        }

        float* out = result.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            out[i] = y[static_cast<std::size_t>(i)];
        // out[i] stands for input frame E/2 + i, which is sample E/2 + i of before; out[E/2 + i]
        // stands for frame E + i, which is sample i of after.
        for (int i = 0; i < half; ++i)
        {
            out[i] += before[static_cast<std::size_t>(half + i)];
            out[half + i] += after[static_cast<std::size_t>(i)];
        }
    }
    return result;
}
} // namespace kelm::audio
