#pragma once

#include "dsp/io/BaseAudioWriter.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "dsp/signals/SimdDispatch.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::files
{
class BinaryOutputStream;
}

namespace kelm::audio
{
/** How the envelope's extremes are computed: one sample at a time, or 4 or 8 samples at a time (SSE2, AVX2).
    All give the same bits. */
using ExtremesKernel = SimdLevel;

/** The widest kernel this processor runs (checked once). Any thread. */
inline ExtremesKernel getFastestExtremesKernel() noexcept
{
    return getSimdLevel();
}

/** Minimum and maximum of each channel of frames frames interleaved by channels (sample c of frame f at
    samples[f × channels + c]) into minima[c] and maxima[c], as a plain scan from the first sample finds them:
    a NaN first sample stays, later NaNs are passed over, and of equal extremes (0 and -0) the first is kept.
    A kernel the processor lacks, or lanes that do not suit the channel count (only 1, 2 and 4 channels go
    wide), give way to a narrower one. Nothing for frames or channels below 1. No allocation; any thread. */
void findInterleavedExtremes(const float* samples, int frames, int channels, float* minima, float* maxima,
                             ExtremesKernel kernel = getFastestExtremesKernel()) noexcept;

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

    /** As write, for frames floats interleaved by the format's channel count (sample c of frame f at
        samples[f × channels + c]), as the temporary store holds them. Returns 0 and takes nothing for no
        frames or no samples, or when F is 0. */
    int writeInterleaved(const float* samples, int frames);

    /** Records computed so far. */
    std::int64_t getNumRecords() const noexcept { return recordCount; }

    /** Frames waiting for a whole block (always below F). */
    int getPendingFrames() const noexcept { return pendingFrames; }

    int getFramesPerValue() const noexcept { return framesPerValue; }

private:
    void addRecord(const Signal32& source, int start, float* record) const noexcept;
    /** Grows the record buffer for what frames more can complete; false when nothing can be encoded. */
    bool prepare(int frames);
    /** Counts and appends the first written records of the buffer; false when the stream refused them. */
    bool finish(std::int64_t written);

    Signal32 pending;
    int pendingFrames = 0;
    std::shared_ptr<files::BinaryOutputStream> stream;
    AudioFormat format;
    int framesPerValue = 0;
    std::int64_t recordCount = 0;
    std::vector<float> records;
};
} // namespace kelm::audio
