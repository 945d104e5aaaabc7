#pragma once

#include "dsp/signals/Signal.h"

/** Channel helpers of the level detectors: the loudest channel at each frame, and linking, which blends each
    channel's level with that loudest level so that a stereo image does not wander when one side is limited.

    Pure functions over non-negative level signals, any thread. The forms that return a signal allocate it; the
    forms with an output argument write into the caller's buffer and allocate nothing when it is large enough and
    not shared. */
namespace kelm::audio
{
/** New (1, frames) signal: per frame the largest sample over the channels (signed comparison). A signal without
    channels gives a (1, frames) signal of zeros. */
Signal32 maxOverChannels(const Signal32& signal);
/** As above into row 0 of out (reshaped to 1 x frames). */
void maxOverChannels(const Signal32& signal, Signal32& out);

/** Output c = (1 - L) x levels[c] + L x max over the channels, L = linking / 100 clamped to [0, 1]. Linking 0
    returns a handle sharing the levels' storage; 100 or more gives every channel the maximum. */
Signal32 linkChannelLevels(const Signal32& levels, float linking);
/** As above into out (reshaped to the levels' shape; linking 0 copies). out must not be levels. */
void linkChannelLevels(const Signal32& levels, float linking, Signal32& out);
} // namespace kelm::audio
