/*
 * Walks a reader over a range of a clip and passes each block to the derived task. The framing
 * fields are shared with that task: prepare may change them, and run fixes the range and sizes its
 * block only afterwards. One loop serves both framings, stepping by hopSize or computing each
 * centre from its index, and it ends in either finish or cancellation.
 */
#include "editing/BaseAnalysisTask.h"

#include "editing/AudioClip.h"
#include "editing/BlockReading.h"

#include <algorithm>
#include <stdexcept>

namespace kelm::editing
{
int BaseAnalysisTask::blockSizeForRate(double sampleRate)
{
    // The upper bound is 2^30, the largest power of two an int holds, so the doubling cannot
    // overflow.
    const auto rate = static_cast<std::int64_t>(std::clamp(sampleRate, 1.0, 1073741824.0));
    int size = 1;
    while (size < rate)
        size *= 2;
    return size;
}

BaseAnalysisTask::BaseAnalysisTask(std::string taskName, std::shared_ptr<audio::AudioClip> clip,
                                   const Selection& analysed, BaseTask::Listener* firstListener)
    : BaseTask(firstListener), name(std::move(taskName)), selection(analysed), source(std::move(clip))
{
    if (!source)
        throw std::invalid_argument("An analysis needs a clip");
    blockSize = blockSizeForRate(source->getFormat().sampleRate);
    hopSize = blockSize;
}

BaseAnalysisTask::~BaseAnalysisTask() = default;

std::shared_ptr<AnalysisResult> BaseAnalysisTask::getResult()
{
    return nullptr;
}

std::vector<graphics::Colour> BaseAnalysisTask::getColourTable()
{
    return {};
}

void BaseAnalysisTask::run()
{
    notifyStarted(name);
    // Replaces the member itself, so getSelection reports the whole clip from here on.
    if (selection.isEmpty())
        selection = Selection({0, source->getLength()});

    const auto reader = source->createAudioReader();
    prepare(reader->getFormat());
    blockSize = std::max(1, blockSize);
    // A hop of 0 would never reach the end.
    hopSize = std::max(1, hopSize);

    auto [start, end] = selection.getTimeRange();
    if (centred)
    {
        start -= blockSize / 2;
        end += blockSize / 2 + 1;
    }

    const int channels = reader->getFormat().getNumChannels();
    audio::Signal32 block(channels, blockSize);
    reader->setPosition(start);
    std::int64_t p = start;
    int pointIndex = 0;
    for (;;)
    {
        // Tested before reading, so an empty range without points goes to finish with no block
        // analysed.
        if ((pointCount < 1 && p >= end) || (pointCount >= 1 && pointIndex >= pointCount))
        {
            finish();
            return notifyCompleted();
        }
        if (pointCount < 1)
        {
            block.setSize(channels, static_cast<int>(std::min<std::int64_t>(blockSize, end - p)));
            // hopSize may differ from blockSize, so blocks can overlap or leave gaps and each
            // needs its own position.
            reader->setPosition(p);
        }
        else
        {
            block.setSize(channels, blockSize);
            reader->setPosition(p - blockSize / 2);
        }
        readPaddedBlock(*reader, block);
        analyzeBlock(block);
        // Measured at the block's start, so the first block reports 0. The guard avoids dividing
        // by zero when points are read over an empty range.
        setProgress(end > start
                        ? static_cast<float>(static_cast<double>(p - start) * 100.0 / static_cast<double>(end - start))
                        : 100.0f);

        if (pointCount < 1)
            p += hopSize;
        else
        {
            // Computed from the index, multiplying before dividing, so rounding does not add up: 4
            // points over 0 to 1000 fall at 0, 333, 666 and 1000.
            ++pointIndex;
            // A single point has no spacing: it sits at the start.
            p = pointCount > 1 ? start + pointIndex * (end - start) / (pointCount - 1) : start;
        }
        // Seen after the last block too, where it still prevents finish.
        if (isCancelled())
            return notifyCancelled();
    }
}
} // namespace kelm::editing
