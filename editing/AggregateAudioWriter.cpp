/*
 * Passes one block to each held writer in turn and folds their counts into one result.
 */
#include "editing/AggregateAudioWriter.h"

#include <algorithm>
#include <utility>

namespace kelm::audio
{
AggregateAudioWriter::AggregateAudioWriter(std::vector<std::shared_ptr<BaseAudioWriter>> all) : writers(std::move(all))
{
}

int AggregateAudioWriter::write(const Signal32& block)
{
    int written = block.getNumFrames();
    // A short count does not end the loop: later writers still get the whole block.
    for (const auto& writer : writers)
        if (writer)
            written = std::min(written, writer->write(block));
    return written;
}
} // namespace kelm::audio
