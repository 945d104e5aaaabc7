#pragma once

#include "dsp/signals/AudioFormat.h"
#include "editing/BaseEnvelopeReader.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::files
{
class BinaryInputStream;
}

namespace kelm::audio
{
/** Reads peak-envelope records (layout in PeakEnvelope.h) back from a byte stream for any range of values. The
    stream's own position 0 is record 0. The decoder does not know where the data ends: bytes the stream does
    not deliver read as 0.

    One thread at a time. read allocates only when a request is larger than every one before. */
class EnvelopeDecoder : public BaseEnvelopeReader
{
public:
    EnvelopeDecoder(std::shared_ptr<files::BinaryInputStream> stream, const AudioFormat& format);

    /** Fills n values (n = the minima's frame count) from the position on and advances it by n. Rows beyond the
        format's channels are cleared. False, blocks unchanged, when the two blocks differ in channel or frame
        count. */
    bool read(Signal32& minima, Signal32& maxima) override;

    std::int64_t setPosition(std::int64_t value) override;

    int getSamplesPerPeak() const override { return framesPerValue; }

    std::int64_t getPosition() const noexcept { return position; }

private:
    std::shared_ptr<files::BinaryInputStream> stream;
    AudioFormat format;
    std::int64_t position = 0;
    int framesPerValue = 0;
    std::vector<float> buffer;
};
} // namespace kelm::audio
