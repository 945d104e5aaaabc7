/*
 * Measures each channel's mean over an analysis pass and subtracts it in a later processing pass.
 * setFormats clears the measurement through restartAnalysis, analyze folds one block after another
 * into offsets and counts them in analysedBlocks, and process hands its input back until that
 * count leaves zero. One recursive mutex guards this state, so setFormats can call restartAnalysis
 * while it already holds the lock.
 */
#include "dsp/effects/RemoveOffset.h"

#include "core/TranslationHook.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
RemoveOffset::RemoveOffset() = default;

RemoveOffset::~RemoveOffset() = default;

bool RemoveOffset::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    // Refusing before the base is called leaves the formats and offsets in use as they were.
    if (input.sampleRate != output.sampleRate || !describeUnsupportedFormat(input).empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const bool accepted = BaseAudioProcessor::setFormats(input, output);
    if (accepted)
        restartAnalysis();
    return accepted;
}

LatencyInfo RemoveOffset::getLatencyInfo()
{
    LatencyInfo info;
    info.mode = LatencyInfo::analysisPassMode;
    info.latency = 0;
    info.outputDelay = 0;
    info.rateRatio = 1.0;
    info.outputLength = -1;
    return info;
}

void RemoveOffset::reset()
{
    // The measured offsets are not stream history: the processing task resets its chain between the analysis
    // pass and the processing pass, and clearing them here would undo the analysis. setFormats restarts them.
}

void RemoveOffset::restartAnalysis()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    offsets.assign(static_cast<std::size_t>(inputFormat.getNumChannels()), 0.0);
    analysedBlocks = 0;
    for (auto& output : outputs)
    {
        // No frames yet, but the same capacity that process asks for: 4096 frames for a block size
        // of 512, 8192 for one of 8192.
        output.makeWritable(inputFormat.getNumChannels(), 0, std::max(blockSize, 4096));
        output.getWritePointers(); // the row cache, made here rather than in process
    }
}

bool RemoveOffset::analyze(const Signal32& block, bool)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int n = block.getNumFrames();
    if (n <= 0)
        return true;
    ++analysedBlocks;
    const auto k = static_cast<double>(analysedBlocks);
    for (std::size_t c = 0; c < offsets.size(); ++c)
    {
        // Kept in single precision as the block mean is; a missing row is silence.
        float sum = 0.0f;
        if (static_cast<int>(c) < block.getNumChannels())
        {
            const float* x = block.getReadPointer(static_cast<int>(c));
            for (int t = 0; t < n; ++t)
                sum += std::isfinite(x[t]) ? x[t] : 0.0f;
        }
        // With block means 0.2 and then 0.4, k = 1 gives 0.2 and k = 2 gives (0.4 + 1 * 0.2) / 2 =
        // 0.3. At k = 1 the old offset is multiplied by 0, so the first block needs no special
        // case.
        const float mean = sum / static_cast<float>(n);
        offsets[c] = (static_cast<double>(mean) + (k - 1.0) * offsets[c]) / k;
    }
    return true;
}

Signal32 RemoveOffset::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (bypass || analysedBlocks == 0)
        return input;
    Signal32& output = outputs[nextOutput];
    // Flips the index between 0 and 1, so the block handed out by the previous call is not the one
    // written now.
    nextOutput ^= 1;
    output.makeWritable(input.getNumChannels(), input.getNumFrames(), std::max(blockSize, 4096));
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        // A channel beyond the measured ones has nothing to subtract and keeps its samples.
        const float offset = static_cast<std::size_t>(c) < offsets.size()
                                 ? static_cast<float>(offsets[static_cast<std::size_t>(c)])
                                 : 0.0f;
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int t = 0; t < input.getNumFrames(); ++t)
            y[t] = x[t] - offset;
    }
    return output;
}

std::string RemoveOffset::getName() const
{
    return translateText("Remove DC Offset");
}

Guid RemoveOffset::getProcessorId() const
{
    return Guid::fromString("{4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}");
}

std::vector<double> RemoveOffset::getOffsets() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return offsets;
}
} // namespace kelm::audio
