#include "editing/AudioProcessingReader.h"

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

AudioFormat formatOf(const BaseAudioReader* source)
{
    if (source == nullptr)
        throw std::invalid_argument("AudioProcessingReader needs a source");
    return source->getFormat();
}
} // namespace

AudioProcessingReader::AudioProcessingReader(std::shared_ptr<BaseAudioReader> sourceReader,
                                             std::shared_ptr<BaseAudioProcessor> audioProcessor)
    : sourceFormat(formatOf(sourceReader.get())), source(std::move(sourceReader)), processor(std::move(audioProcessor)),
      stream(*source, sourceFormat.getNumChannels(), blockSize, {processor.get()})
{
    format = sourceFormat;
    if (processor)
    {
        if (hasValidFormat(processor->getInputFormat()) && hasValidFormat(processor->getOutputFormat()))
            format = processor->getOutputFormat();
        else
            processor->setFormats(sourceFormat, sourceFormat);
    }
    // Pass-through processors (and no processor) queue the input block itself: a few blocks taken in turn keep
    // the next read from writing over one still queued.
    stream.reserveInputBlocks(3);
    // A copy of what the processor returns, not its block: a processor that alternates between two output
    // blocks would otherwise find one still queued here and allocate a new one on the audio thread.
    outputFifo.prepare(std::max(format.getNumChannels(), 1), 16 * blockSize);
}

double AudioProcessingReader::currentRateRatio() const
{
    return processor ? usableRatio(processor->getLatencyInfo().rateRatio) : 1.0;
}

std::int64_t AudioProcessingReader::framesToSkip(DelayHandling handling) const
{
    return processor && handling == DelayHandling::SkipOutputDelay ? stream.getOutputDelay() : 0;
}

bool AudioProcessingReader::pullBlock()
{
    using Input = editing::AlignedProcessorStream::Input;
    const bool idleNow = isIdle();
    const auto pulled = stream.pull(idleNow ? Input::silence : Input::source, processFlag);
    // While idle the source is left alone, yet the input position runs on as if a block had been read.
    inputPosition += idleNow ? blockSize : pulled.sourceFrames;
    outputFifo.push(pulled.output);
    return pulled.processedFrames > 0;
}

int AudioProcessingReader::read(Signal32& block)
{
    const std::lock_guard<std::mutex> guard(mutex);
    const int wanted = block.getNumFrames();
    if (wanted <= 0)
        return 0;
    // Another thread repositions the processor outside the mutex: silence until it is done, the processor and the
    // queue left alone.
    if (repositioning.load(std::memory_order_relaxed) > 0)
    {
        block.clear();
        return wanted;
    }

    int emptyResults = 0;
    int emptyLimit = -1;
    while (outputFifo.size() < wanted)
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
    }

    // popInto zero-fills whatever the queue cannot deliver, which covers both the give-up case above and rows
    // beyond the processor's output channels.
    outputFifo.popInto(block);
    outputPosition += wanted / currentRateRatio();
    return wanted;
}

bool AudioProcessingReader::setPosition(std::int64_t frame)
{
    // The processor is reset outside the mutex: a reset may wait for a member's lock, and the device thread would
    // wait for the mutex behind that wait. A read under way ends first; later ones deliver silence meanwhile.
    const Repositioning marked(repositioning);
    bool reset = false;
    DelayHandling handling = DelayHandling::KeepOutputDelay;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        reset = alwaysReset;
        handling = delayHandling;
    }
    if (processor)
    {
        processor->setPosition(frame);
        if (reset)
            processor->reset();
        else
            processor->flush();
    }
    const auto skip = framesToSkip(handling);
    const std::lock_guard<std::mutex> guard(mutex);
    outputFifo.clear();
    inputPosition = frame;
    outputPosition = static_cast<double>(frame);
    stream.restart(skip);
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
    const Repositioning marked(repositioning);
    DelayHandling handling = DelayHandling::KeepOutputDelay;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        handling = delayHandling;
    }
    const auto skip = isIdle ? 0 : framesToSkip(handling);
    bool resetProcessor = true;
    {
        BaseAudioReader::setIdle(isIdle);
        const std::lock_guard<std::mutex> guard(mutex);
        outputFifo.clear();
        resetProcessor = !isIdle || alwaysReset;
        if (!isIdle)
            stream.restart(skip);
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
    const auto skip = framesToSkip(handling);
    const std::lock_guard<std::mutex> guard(mutex);
    delayHandling = handling;
    stream.restart(skip);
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
