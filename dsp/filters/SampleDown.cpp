/*
 * Thins a float stream to every factor-th value, with phase carrying the position between blocks.
 */
#include "dsp/filters/SampleDown.h"

#include "dsp/signals/VectorLibrary.h"

namespace kelm::audio
{
int sampleDown(const float* source, int sourceLength, float* dest, int factor, int& phase)
{
    if (source == nullptr || dest == nullptr)
        checkVectorStatus(vectorNullPointerError);
    if (sourceLength < 1)
        checkVectorStatus(vectorSizeError);
    if (factor < 1 || phase < 0 || phase >= factor)
        checkVectorStatus(vectorBadArgumentError);

    int written = 0;
    int i = phase;
    for (; i < sourceLength; i += factor)
        dest[written++] = source[i];
    // Length 10, factor 4 and phase 1 take indices 1, 5 and 9; i ends at 13, so phase becomes 3.
    phase = i - sourceLength;
    return written;
}
} // namespace kelm::audio
