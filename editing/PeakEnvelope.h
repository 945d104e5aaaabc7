#pragma once

/** The peak-envelope layout shared by the envelope encoder, its decoder and the temporary store: record k
    covers frames k F to (k + 1) F - 1 and holds c float32 minima then c float32 maxima (little-endian), 8 c
    bytes, at byte 8 c k. Only whole F-frame blocks have records. */
namespace kelm::audio
{
/** F = sampleRate × the single-precision value of 0.01, rounded to nearest with halves to even: 441 at
    44,100 Hz, 480 at 48,000 Hz, 220 at 22,050 Hz (the product lies just below 220.5). 0 for rates that give
    less than 0.5 (below 50 Hz), NaN or infinity; saturates at the int range. */
int framesPerEnvelopeValue(double sampleRate) noexcept;
} // namespace kelm::audio
