/*
 * Clamps the reader's count before using it, so a negative or oversized answer can neither
 * misplace the cleared tail nor reach the caller.
 */
#include "editing/BlockReading.h"

#include <algorithm>

namespace kelm::editing
{
int readPaddedBlock(audio::BaseAudioReader& reader, audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    const int delivered = std::clamp(reader.read(block), 0, frames);
    if (delivered < frames)
        block.fill(0.0f, delivered, frames);
    return delivered;
}
} // namespace kelm::editing
