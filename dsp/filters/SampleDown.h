#pragma once

/** Integer down-sampling without filtering, for streams already band-limited (loudness weighting, modulation
    smoothing, PCM de-interleaving). Pure function; any thread. */
namespace kelm::audio
{
/** Writes every factor-th source value starting at phase (dest[i] = source[phase + i * factor]) and returns the
    count written; phase becomes the offset into the next source block of the next value to take, so blocks of
    a stream can be passed one after another. Throws std::runtime_error "IPP exception: ..." for null pointers,
    a length below 1, a factor below 1 or a phase outside [0, factor), writing nothing. No allocation. */
int sampleDown(const float* source, int sourceLength, float* dest, int factor, int& phase);
} // namespace kelm::audio
