#pragma once

#include "dsp/processors/BaseAudioProcessor.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

/** Removes a constant (DC) offset from every channel in two passes: analyze measures each channel's offset as the
    running average of the block means (every block weighs the same), process subtracts it.

    No parameters, no editor. Until an analysis has run the offsets are 0, so process passes the audio through.
    Robustness: an empty analysis block is ignored (its mean would be 0/0 and poison every later offset), rows a
    block lacks count as silence and non-finite samples count as 0.

    Threads: analyze and process run on one task's worker, one pass after the other; every operation but getName,
    getLatencyInfo and getProcessorId takes the processor's lock. process allocates nothing for blocks of up to
    max(block size, 4096) frames. */
namespace kelm::audio
{
class RemoveOffset : public BaseAudioProcessor
{
public:
    RemoveOffset();
    ~RemoveOffset() override;

    /** The base's answer; formats the base accepts (equal ones too) restart the measurement: offsets 0, one per
        input channel, no block analysed. Refuses (false) unequal rates and formats describeUnsupportedFormat
        refuses. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    /** analysisPassMode, latency 0, output delay 0, ratio 1, output length -1. */
    LatencyInfo getLatencyInfo() override;
    /** Keeps the measured offsets: they are the result of the analysis pass, not stream history, and the processing
        task resets its chain between the two passes. setFormats restarts the measurement. */
    void reset() override;
    /** The input minus each channel's offset; bypass returns the input. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** One block of the analysis pass; always true. lastBlock is not used. */
    bool analyze(const Signal32& block, bool lastBlock) override;
    /** "Remove DC Offset", translated. */
    std::string getName() const override;
    /** {4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}. */
    Guid getProcessorId() const override;

    /** The offsets measured so far, one per input channel. */
    std::vector<double> getOffsets() const;

private:
    void restartAnalysis();

    mutable std::recursive_mutex lock;
    std::vector<double> offsets;
    std::int64_t analysedBlocks = 0;
    // Two output blocks used in turn, sized in setFormats: a caller that keeps only the latest output allocates
    // nothing.
    Signal32 outputs[2];
    int nextOutput = 0;
};
} // namespace kelm::audio
