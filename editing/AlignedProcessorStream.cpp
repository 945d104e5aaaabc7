/*
 * Pulls fixed-size blocks through a chain of processors and trims what comes out to a wanted
 * stretch. A pull fills an input block, runs the stages, then drops and cuts frames using the
 * counters that restart sets. The render loop repeats pulls, writing each piece until the length
 * is reached, a write falls short or the task is cancelled. Callers restart with the summed stage
 * delay before pulling, or the output starts late by that delay.
 */
#include "editing/AlignedProcessorStream.h"

#include "editing/BlockReading.h"

#include <algorithm>

namespace kelm::editing
{
AlignedProcessorStream::AlignedProcessorStream(audio::BaseAudioReader& reader, int channelCount, int frames,
                                               std::initializer_list<audio::BaseAudioProcessor*> processors)
    : source(reader), channels(std::max(0, channelCount)), blockFrames(std::max(1, frames))
{
    for (audio::BaseAudioProcessor* stage : processors)
        if (stage != nullptr)
            stages.push_back(stage);
    reserveInputBlocks(1);
}

void AlignedProcessorStream::reserveInputBlocks(int count)
{
    inputBlocks.resize(static_cast<std::size_t>(std::max(1, count)));
    for (audio::Signal32& block : inputBlocks)
        block.setSize(channels, blockFrames);
}

audio::Signal32& AlignedProcessorStream::freeInputBlock()
{
    audio::Signal32* chosen = &inputBlocks.front();
    // A use count of 1 means only this list holds the storage, so no queued output still refers to
    // it.
    for (audio::Signal32& block : inputBlocks)
        if (block.getStorage().use_count() <= 1)
        {
            chosen = &block;
            break;
        }
    chosen->setSize(channels, blockFrames);
    return *chosen;
}

void AlignedProcessorStream::restart(std::int64_t skipFrames, std::int64_t length) noexcept
{
    framesToSkip = std::max<std::int64_t>(0, skipFrames);
    outputLength = length;
    handedOn = 0;
}

std::int64_t AlignedProcessorStream::getOutputDelay() const
{
    std::int64_t delay = 0;
    for (audio::BaseAudioProcessor* stage : stages)
        delay += std::max(0, stage->getLatencyInfo().outputDelay);
    return delay;
}

AlignedProcessorStream::Pull AlignedProcessorStream::pull(Input input, bool processFlag)
{
    Pull result;
    audio::Signal32& block = freeInputBlock();
    if (input == Input::silence)
        block.clear();
    else
        result.sourceFrames = readPaddedBlock(source, block);

    audio::Signal32 processed = block;
    for (audio::BaseAudioProcessor* stage : stages)
    {
        // A stage still filling up ends the pull here with the skip counter untouched, since delay
        // is counted in returned frames only.
        processed = stage->process(processed, processFlag);
        if (processed.isEmpty())
            return result;
    }
    result.processedFrames = processed.getNumFrames();

    const int skipped = static_cast<int>(std::min<std::int64_t>(framesToSkip, result.processedFrames));
    framesToSkip -= skipped;
    result.skippedFrames = skipped;
    // With 300 frames to skip, a length of 1000 and 512 frames per pull, the pulls hand on 212,
    // 512 and 276. The skip never exceeds the processed count, so the upper bound cannot fall
    // below 0.
    const int frames =
        static_cast<int>(std::clamp<std::int64_t>(outputLength - handedOn, 0, result.processedFrames - skipped));
    if (frames <= 0)
        return result;
    handedOn += frames;
    // Cut only when needed: a whole block is handed on as the stage returned it.
    result.output = frames == result.processedFrames ? std::move(processed) : processed.getRegion(skipped, frames);
    return result;
}

AlignedProcessorStream::RenderEnd AlignedProcessorStream::renderInto(audio::BaseAudioWriter& writer, BaseTask& task,
                                                                     const RenderOptions& options)
{
    const auto percent = [&]
    {
        if (options.percent)
            return options.percent(handedOn, outputLength);
        return outputLength < 1
                   ? 100.0f
                   : static_cast<float>(static_cast<double>(handedOn) * 100.0 / static_cast<double>(outputLength));
    };
    while (!isComplete())
    {
        const Pull piece = pull();
        if (!piece.output.isEmpty())
        {
            // The pull has already counted this piece, so after a failed write the handed-on count
            // includes it.
            if (writer.write(piece.output) != piece.output.getNumFrames())
                return RenderEnd::writeFailed;
            task.setProgress(percent());
        }
        else if (piece.droppedWhole() && options.skippedBlocks == SkippedBlockProgress::report)
        {
            task.setProgress(percent());
        }
        // Tested before the loop condition, so a cancel seen after the final piece still ends as
        // cancelled, not completed.
        if (task.isCancelled())
            return RenderEnd::cancelled;
    }
    return RenderEnd::completed;
}
} // namespace kelm::editing
