#include "editing/AudioProcessingReader.h"

#include "editing/BlockReading.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
bool hasValidFormat(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.sampleRate > 0.0;
}

double usableRatio(double ratio)
{
    return std::isfinite(ratio) && ratio > 0.0 ? ratio : 1.0;
}
} // namespace

AudioProcessingReader::AudioProcessingReader(std::shared_ptr<BaseAudioReader> sourceReader,
                                             std::shared_ptr<BaseAudioProcessor> audioProcessor)
    : source(std::move(sourceReader)), processor(std::move(audioProcessor))
{
    if (!source)
        throw std::invalid_argument("AudioProcessingReader needs a source");
    sourceFormat = source->getFormat();
    format = sourceFormat;
    if (processor)
    {
        if (hasValidFormat(processor->getInputFormat()) && hasValidFormat(processor->getOutputFormat()))
            format = processor->getOutputFormat();
        else
            processor->setFormats(sourceFormat, sourceFormat);
    }
    for (Signal32& block : inputBlocks)
        block = Signal32(sourceFormat.getNumChannels(), blockSize);
    outputFifo.reserveBlocks(16);
}

Signal32& AudioProcessingReader::freeInputBlock()
{
    Signal32* chosen = &inputBlocks.front();
    for (Signal32& block : inputBlocks)
        if (block.getStorage().use_count() <= 1)
        {
            chosen = &block;
            break;
        }
    chosen->setSize(sourceFormat.getNumChannels(), blockSize);
    return *chosen;
}

double AudioProcessingReader::currentRateRatio() const
{
    return processor ? usableRatio(processor->getLatencyInfo().rateRatio) : 1.0;
}

std::int64_t AudioProcessingReader::outputDelayToSkip() const
{
    if (!processor || delayHandling != DelayHandling::SkipOutputDelay)
        return 0;
    return std::max(0, processor->getLatencyInfo().outputDelay);
}

bool AudioProcessingReader::pullBlock()
{
    Signal32& inputBlock = freeInputBlock();
    if (isIdle())
    {
        inputBlock.clear();
        inputPosition += blockSize;
    }
    else
    {
        // A short read (a decoder at its end) would otherwise leave the previous block's samples in the tail.
        inputPosition += editing::readPaddedBlock(*source, inputBlock);
    }

    if (!processor)
    {
        outputFifo.push(inputBlock);
        return true;
    }
    const Signal32 output = processor->process(inputBlock, processFlag);
    if (output.isEmpty())
        return false;
    outputFifo.push(output);
    return true;
}

int AudioProcessingReader::read(Signal32& block)
{
    const std::lock_guard<std::mutex> guard(mutex);
    const int wanted = block.getNumFrames();
    if (wanted <= 0)
        return 0;

    int emptyResults = 0;
    int emptyLimit = -1;
    while (outputFifo.size() < wanted || framesToSkip > 0)
    {
        if (pullBlock())
        {
            emptyResults = 0;
        }
        else if (++emptyResults > emptyLimit)
        {
            // Spectral processors legitimately return nothing for their first blocks; one that stays silent far
            // beyond its reported latency would otherwise spin the reading thread forever.
            if (emptyLimit < 0)
            {
                const LatencyInfo info = processor->getLatencyInfo();
                const std::int64_t lag = std::int64_t{std::max(0, info.latency)} + std::max(0, info.outputDelay);
                emptyLimit = static_cast<int>(std::min<std::int64_t>(2 * lag / blockSize + 64, 1 << 20));
            }
            if (emptyResults > emptyLimit)
                break;
        }
        if (framesToSkip > 0)
        {
            const std::int64_t skipped = std::min(framesToSkip, outputFifo.size());
            outputFifo.skip(static_cast<int>(skipped));
            framesToSkip -= skipped;
        }
    }

    // popInto zero-fills whatever the queue cannot deliver, which covers both the give-up case above and rows
    // beyond the processor's output channels.
    outputFifo.popInto(block);
    outputPosition += wanted / currentRateRatio();
    return wanted;
}

bool AudioProcessingReader::setPosition(std::int64_t frame)
{
    const std::lock_guard<std::mutex> guard(mutex);
    outputFifo.clear();
    inputPosition = frame;
    outputPosition = static_cast<double>(frame);
    if (processor)
    {
        processor->setPosition(frame);
        if (alwaysReset)
            processor->reset();
        else
            processor->flush();
    }
    framesToSkip = outputDelayToSkip();
    return source->setPosition(inputPosition);
}

std::int64_t AudioProcessingReader::getPosition() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return std::llround(outputPosition);
}

std::int64_t AudioProcessingReader::getLength() const
{
    const std::int64_t sourceLength = source->getLength();
    if (!processor)
        return sourceLength;
    return std::llround(static_cast<double>(sourceLength) * currentRateRatio());
}

bool AudioProcessingReader::isSeekable() const
{
    return source->isSeekable();
}

void AudioProcessingReader::setIdle(bool isIdle)
{
    bool resetProcessor = true;
    {
        BaseAudioReader::setIdle(isIdle);
        const std::lock_guard<std::mutex> guard(mutex);
        outputFifo.clear();
        resetProcessor = !isIdle || alwaysReset;
        if (!isIdle)
            framesToSkip = outputDelayToSkip();
    }
    if (!processor)
        return;
    if (resetProcessor)
        processor->reset();
    else
        processor->flush();
}

void AudioProcessingReader::setProcessFlag(bool flag)
{
    const std::lock_guard<std::mutex> guard(mutex);
    processFlag = flag;
}

void AudioProcessingReader::setAlwaysReset()
{
    const std::lock_guard<std::mutex> guard(mutex);
    alwaysReset = true;
}

void AudioProcessingReader::setDelayHandling(DelayHandling handling)
{
    const std::lock_guard<std::mutex> guard(mutex);
    delayHandling = handling;
    framesToSkip = outputDelayToSkip();
}

AudioProcessingReader::DelayHandling AudioProcessingReader::getDelayHandling() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return delayHandling;
}

std::int64_t AudioProcessingReader::getInputPosition() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return inputPosition;
}
} // namespace kelm::audio
