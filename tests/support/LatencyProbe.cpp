/*
 * Drives a processor block by block and relates what comes out to what went in. Both helpers read
 * the latency report before the first block and use it to decide how much silence to push after
 * the signal. Output is located by counting received frames rather than by call, so a processor
 * may return empty blocks or blocks of another size than it was given.
 */
#include "tests/support/LatencyProbe.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm::test
{
using audio::LatencyInfo;
using audio::Signal32;

Signal32 processWhole(audio::BaseAudioProcessor& processor, const Signal32& input, StreamOptions options)
{
    if (options.blockSize <= 0)
        throw std::invalid_argument("processWhole: block size must be positive");
    const LatencyInfo info = processor.getLatencyInfo();
    const int channels = input.getNumChannels();
    const int frames = input.getNumFrames();
    // Length in output frames: 441 input frames at a ratio of 48000 / 44100 give 480.
    const auto length = static_cast<std::int64_t>(std::llround(frames * info.rateRatio));
    const std::int64_t wanted = info.outputDelay + length;
    // Checked before each push. With latency 100, outputDelay 50 and blocks of 512 the limit is
    // 1174, so silence goes in at 0, 512 and 1024 frames pushed, and at 1536 the helper gives up.
    const std::int64_t silenceLimit =
        static_cast<std::int64_t>(info.latency) + info.outputDelay + 2 * static_cast<std::int64_t>(options.blockSize);

    std::vector<Signal32> blocks;
    std::int64_t received = 0;
    int outputChannels = -1;
    auto take = [&](const Signal32& block)
    {
        if (block.isEmpty())
            return;
        outputChannels = block.getNumChannels();
        received += block.getNumFrames();
        // Copied out, since a processor may hand out its own buffer and write over it on the next call.
        blocks.push_back(block.getRegion(0, block.getNumFrames()));
    };

    // The last block may be shorter: 1200 frames in blocks of 512 go in as 512, 512 and 176.
    for (int start = 0; start < frames; start += options.blockSize)
        take(processor.process(input.getRegion(start, std::min(options.blockSize, frames - start)), options.bypass));
    const Signal32 silence(channels, options.blockSize, 0.0f);
    std::int64_t silencePushed = 0;
    while (received < wanted)
    {
        if (silencePushed > silenceLimit)
            throw std::runtime_error("processWhole: only " + std::to_string(received) + " of " +
                                     std::to_string(wanted) + " frames came out within the reported latency");
        take(processor.process(silence, options.bypass));
        silencePushed += options.blockSize;
    }

    // If no block came out the channel count is still -1, which is raised to 0 for an empty
    // result.
    Signal32 result(std::max(outputChannels, 0), static_cast<int>(length));
    std::int64_t position = 0;
    for (const Signal32& block : blocks)
    {
        // Clips each block to the wanted span. With outputDelay 50, a first block of 512 frames
        // fills result frames 0 to 461; a block wholly inside the delay gives an end below begin
        // and copies nothing.
        const std::int64_t begin = std::max<std::int64_t>(position, info.outputDelay);
        const std::int64_t end = std::min<std::int64_t>(position + block.getNumFrames(), wanted);
        for (std::int64_t i = begin; i < end; ++i)
            for (int c = 0; c < result.getNumChannels(); ++c)
                result.getWritePointer(c)[i - info.outputDelay] = block.getReadPointer(c)[i - position];
        position += block.getNumFrames();
    }
    return result;
}

ImpulseProbeResult probeImpulse(audio::BaseAudioProcessor& processor, ImpulseProbeOptions options)
{
    if (options.blockSize <= 0 || options.channels <= 0 || options.impulsePosition < 0)
        throw std::invalid_argument("probeImpulse: invalid options");
    const LatencyInfo info = processor.getLatencyInfo();
    std::int64_t total = options.inputFrames;
    // With latency 100, no outputDelay, the impulse at 10 and blocks of 1 this makes 113 frames.
    if (total <= 0)
        total = static_cast<std::int64_t>(info.latency) + info.outputDelay + options.impulsePosition +
                2 * static_cast<std::int64_t>(options.blockSize) + 1;

    ImpulseProbeResult result;
    std::int64_t pushed = 0;
    std::int64_t received = 0;
    Signal32 block(options.channels, options.blockSize);
    while (pushed < total)
    {
        const int count = static_cast<int>(std::min<std::int64_t>(options.blockSize, total - pushed));
        block.setSize(options.channels, count);
        // Wipes the impulse of an earlier block, since the same buffer is used again.
        block.clear();
        // True for one block only: with blocks of 4 and the impulse at 10, the block starting at 8
        // gets it at index 2.
        if (options.impulsePosition >= pushed && options.impulsePosition < pushed + count)
            for (int c = 0; c < options.channels; ++c)
                block.getWritePointer(c)[options.impulsePosition - pushed] = 1.0f;
        const Signal32 out = processor.process(block, options.bypass);
        pushed += count;
        if (out.isEmpty())
            continue;
        const float* row = out.getReadPointer(0);
        for (int i = 0; i < out.getNumFrames(); ++i)
        {
            // Strictly greater, so the first of equal peaks wins and an all-zero output never sets
            // peakIndex.
            if (std::abs(row[i]) > std::abs(result.peakValue))
            {
                result.peakValue = row[i];
                result.peakIndex = received + i;
                // The current block is already counted in pushed. With blocks of 1 and the impulse
                // at 10, a peak that comes out on pushing frame 100 gives 101 - 1 - 10 = 90;
                // larger blocks measure to the end of their block.
                result.lag = pushed - 1 - options.impulsePosition;
            }
        }
        received += out.getNumFrames();
    }
    if (result.peakIndex < 0)
        throw std::runtime_error("probeImpulse: no response came out within " + std::to_string(total) +
                                 " input frames");
    return result;
}
} // namespace kelm::test
