#pragma once

#include "dsp/signals/Signal.h"

namespace kelm::audio
{
/** The maths of splice repair: the frames around a join are replaced by a frame whose magnitude spectrum stays
    within that of the audio on either side, so a step or click at the join disappears while the sound around it
    continues. AudioClip::repairSplice reads the audio, calls these and splices the result in. */

/** E, the repair length in frames: the power of two nearest to the integer part of sampleRate / 50 (20 ms), the
    smaller one on a tie; 1 when that part is 1 or less. 1024 at 44,100 and 48,000 Hz, 2048 at 96,000 Hz, 512 at
    22,050 Hz, 128 at 8,000 Hz. */
int getSpliceRepairLength(double sampleRate);

/** The replacement for frames [E/2, 3E/2) of `around`, which holds 2E frames centred on the splice (every
    channel of the clip; E = around.getNumFrames() / 2, a power of two of at least 2).

    Per channel: three Hann-windowed frames of E samples (before [0, E), middle [E/2, 3E/2), after [E, 2E)); the
    middle frame's magnitude is limited bin by bin to the larger of the neighbours' magnitudes, then 32 passes
    keep that magnitude while the phase settles (each pass but the last replaces only the middle quarter); the
    result plus the neighbours' window halves (the Hann halves add up to 1) joins the audio outside without a
    step. Returns channels × E frames.

    Throws std::invalid_argument when the frame count is not 2E with E a power of two >= 2. Allocates (windows,
    spectra, an FFT plan); any thread. */
Signal32 makeSpliceRepairFrame(const Signal32& around);
} // namespace kelm::audio
