#pragma once

#include "dsp/AudioFormat.h"
#include "dsp/BaseAudioWriter.h"
#include "dsp/Signal.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::files
{
class BinaryOutputStream;
}

namespace kelm::audio
{
/** Computes the peak envelope of audio as it is written and appends its records to a byte stream (layout in
    PeakEnvelope.h): one record per whole F-frame block, F from the format's rate. Frames short of a whole
    block wait for the next write; those left at the end never get a record.

    One thread at a time. After construction write allocates only when a block brings more records than any
    block before it (the record buffer grows). */
class EnvelopeEncoder : public BaseAudioWriter
{
public:
    EnvelopeEncoder(std::shared_ptr<files::BinaryOutputStream> stream, const AudioFormat& format);

    /** Takes the block's frames and appends the records that are complete; returns the block's frame count.
        Returns 0 and takes nothing when the block's channel count differs from the format's, when F is 0 (no
        usable rate), or when the stream did not take the records (then the count still includes them). */
    int write(const Signal32& block) override;

    /** Records computed so far. */
    std::int64_t getNumRecords() const noexcept { return recordCount; }

    /** Frames waiting for a whole block (always below F). */
    int getPendingFrames() const noexcept { return pendingFrames; }

    int getFramesPerValue() const noexcept { return framesPerValue; }

private:
    void addRecord(const Signal32& source, int start, float* record) const noexcept;

    Signal32 pending;
    int pendingFrames = 0;
    std::shared_ptr<files::BinaryOutputStream> stream;
    AudioFormat format;
    int framesPerValue = 0;
    std::int64_t recordCount = 0;
    std::vector<float> records;
};
} // namespace kelm::audio
