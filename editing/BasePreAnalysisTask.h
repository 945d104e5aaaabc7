#pragma once

#include "core/BaseTask.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/processors/BaseAudioProcessor.h"

#include <cstdint>
#include <memory>

namespace kelm::editing
{
/** The base of the tasks that run a range through a processor or chain offline (applying a processor to a clip,
    converting and encoding a file). It owns the analysis passes that some processors need over the whole range
    before they can process it (normalising, offset removal: LatencyInfo::analysisPassMode).

    Progress over a whole task runs from 0 to 100 across the analysis passes and the processing pass together:
    with p passes, pass j covers [100 j / (p + 1), 100 (j + 1) / (p + 1)) and processing the last share. */
class BasePreAnalysisTask : public BaseTask
{
public:
    /** blockSize: frames per read in the passes and in the derived task's processing (at least 1; smaller
        values are raised to 1). */
    explicit BasePreAnalysisTask(int blockSize, Listener* firstListener = nullptr);
    ~BasePreAnalysisTask() override = default;

    void run() override = 0;

    int getBlockSize() const noexcept { return blockSize; }

protected:
    /** Runs one analysis pass for every member of the processor (the processor itself when it is no chain)
        whose latency record has mode analysisPassMode, bypassed or not, in chain order. Pass j positions the
        reader at begin and feeds (end - begin) x ratio frames, read in blocks of blockSize, through the converter
        (when given) and a temporary chain of the members before the analysed one (none bypassed; all set to the
        working format, the converter's output format or else the reader's, and reset) into the member's analyze,
        the last frames with the final-block flag; ratio is the converter's rate ratio times the temporary
        chain's. Frames the reader does not deliver count as silence. passCount is written before the first pass.
        Returns false when the cancel flag was seen (the cancel event has then been sent), true otherwise.
        Worker thread; allocates; the reader's and processors' exceptions pass through. */
    bool runPreAnalysis(audio::BaseAudioReader& reader, std::int64_t begin, std::int64_t end,
                        const std::shared_ptr<audio::BaseAudioProcessor>& processor,
                        const std::shared_ptr<audio::BaseAudioProcessor>& converter, int& passCount);

    /** 100 / (passCount + 1) x (passIndex + done / total) percent; done / total counts as 1 when total < 1. */
    static float passProgress(int passCount, int passIndex, std::int64_t done, std::int64_t total);

    int blockSize;
};
} // namespace kelm::editing
