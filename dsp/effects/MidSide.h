#pragma once

#include "dsp/signals/Signal.h"

/** Mid/side conversion of stereo blocks: mid = L/2 + R/2, side = L/2 - R/2, and back L = mid + side,
    R = mid - side, so that decoding an encoded block returns it.

    Into-forms for the audio thread: the destination is reshaped to 2 x the source's frames with setSize (no
    allocation when its block is large enough and not shared) and overwritten. The source needs two channels;
    a source with fewer gives silent rows for the missing ones. Any thread; nothing throws except std::bad_alloc
    when the destination must grow. */
namespace kelm::audio
{
void encodeMidSide(const Signal32& stereo, Signal32& midSide);
void decodeMidSide(const Signal32& midSide, Signal32& stereo);
} // namespace kelm::audio
