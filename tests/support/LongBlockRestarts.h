#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "tests/support/AllocationCounter.h"

#include <cstddef>
#include <vector>

namespace kelm::test
{
/** What one long block cost after a restart, and how many frames it returned. */
struct LongBlockRun
{
    std::size_t allocations = 0;
    std::size_t frees = 0;
    int frames = 0;
};

/** Restarts processor three times as the clip editor does (the same formats set again, the block size announced
    again, a seek, a reset) and after each runs input, a block longer than that size, through it, counting the heap
    allocations and frees of that block alone. */
inline std::vector<LongBlockRun> runLongBlocksAfterRestarts(audio::BaseAudioProcessor& processor,
                                                            const audio::Signal32& input, int blockFrames)
{
    std::vector<LongBlockRun> runs;
    for (int restart = 0; restart < 3; ++restart)
    {
        const audio::AudioFormat format = processor.getInputFormat();
        if (!processor.setFormats(format, format))
            return runs;
        processor.setIntSetting(blockFrames);
        processor.setPosition(restart * 1000);
        processor.reset();
        LongBlockRun run;
        {
            AllocationCounter counter;
            run.frames = processor.process(input, false).getNumFrames();
            run.allocations = counter.allocations();
            run.frees = counter.frees();
        }
        runs.push_back(run);
    }
    return runs;
}
} // namespace kelm::test
