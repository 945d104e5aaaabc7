#include "audio_io/AnalyzerFeed.h"

#include "audio_io/analyzers/BaseAnalyzer.h"

void AnalyzerFeed::add(Side side, BaseAnalyzer* analyzer, const kelm::audio::AudioFormat& format)
{
    // Prepared before it is registered, outside the lock: the callback neither waits for it nor feeds it early.
    analyzer->prepare(format);
    std::lock_guard guard(lock);
    listOf(side).push_back(analyzer);
}

void AnalyzerFeed::remove(BaseAnalyzer* analyzer)
{
    std::lock_guard guard(lock);
    inputs.remove(analyzer);
    outputs.remove(analyzer);
}

void AnalyzerFeed::prepare(const kelm::audio::AudioFormat& inputFormat, const kelm::audio::AudioFormat& outputFormat)
{
    // Preparing allocates and may take a while (a meter's upsampler): never under the lock the callback needs.
    // The lists change only on the message thread, so the copies stay valid.
    std::vector<BaseAnalyzer*> inputCopy, outputCopy;
    {
        std::lock_guard guard(lock);
        inputCopy.assign(inputs.begin(), inputs.end());
        outputCopy.assign(outputs.begin(), outputs.end());
    }
    for (auto* analyzer : inputCopy)
        analyzer->prepare(inputFormat);
    for (auto* analyzer : outputCopy)
        analyzer->prepare(outputFormat);
}

void AnalyzerFeed::feed(Side side, const kelm::audio::Signal32& block, bool silent, std::int64_t position)
{
    for (auto* analyzer : listOf(side))
        analyzer->enqueueBlock(block, silent, position);
}

bool AnalyzerFeed::hasAnalyzers(Side side) const noexcept
{
    return !(side == Side::Output ? outputs : inputs).empty();
}

void AnalyzerFeed::setTransportStateLocked(int state)
{
    for (auto* analyzer : inputs)
        analyzer->setTransportState(state);
    for (auto* analyzer : outputs)
        analyzer->setTransportState(state);
}

void AnalyzerFeed::appendAll(std::vector<BaseAnalyzer*>& analyzers) const
{
    analyzers.insert(analyzers.end(), inputs.begin(), inputs.end());
    analyzers.insert(analyzers.end(), outputs.begin(), outputs.end());
}
