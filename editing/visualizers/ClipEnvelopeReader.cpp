#include "editing/visualizers/ClipEnvelopeReader.h"

#include "dsp/signals/SignalFifo.h"
#include "editing/BaseMediaSource.h"
#include "editing/TimelineClip.h"

#include <algorithm>

namespace kelm::audio
{
WaveformVisualizer::ClipEnvelopeReader::ClipEnvelopeReader(editing::TimelineClip& clip)
    : source(clip.getMediaSource()), inner(source != nullptr ? source->createEnvelopeReader() : nullptr)
{
    samplesPerPeak = inner != nullptr ? inner->getSamplesPerPeak() : 0;
    if (samplesPerPeak > 0)
    {
        const auto range = clip.getSourceRange();
        rangeStart = range.start / samplesPerPeak;
        rangeEnd = range.end / samplesPerPeak;
        offset = clip.getSourceOffset() / samplesPerPeak;
    }
}

std::int64_t WaveformVisualizer::ClipEnvelopeReader::setPosition(std::int64_t index)
{
    const std::int64_t length = rangeEnd - rangeStart;
    position = length > 0 ? (index + offset) % length + rangeStart : rangeStart;
    return index;
}

bool WaveformVisualizer::ClipEnvelopeReader::read(Signal32& minima, Signal32& maxima)
{
    // A range without a whole peak has nothing to repeat: the loop below would never fill the blocks.
    if (inner == nullptr || rangeEnd <= rangeStart || minima.getNumChannels() < 1 || maxima.getNumChannels() < 1)
        return false;
    if (inner->setPosition(position) == -1)
        return false;
    const int wanted = minima.getNumFrames();
    SignalFifo minimaFifo;
    SignalFifo maximaFifo;
    while (maximaFifo.size() < wanted)
    {
        // Never more than still wanted: a surplus would be dropped with the queues while the position moved past
        // it, and the next read would skip those peaks.
        const auto missing = static_cast<std::int64_t>(wanted) - maximaFifo.size();
        const int chunk = static_cast<int>(std::clamp<std::int64_t>(rangeEnd - position, 0, missing));
        if (chunk > 0)
        {
            scratchMinima.makeWritable(minima.getNumChannels(), chunk);
            scratchMaxima.makeWritable(maxima.getNumChannels(), chunk);
            if (!inner->read(scratchMinima, scratchMaxima))
                return false;
            minimaFifo.push(scratchMinima);
            maximaFifo.push(scratchMaxima);
        }
        position += chunk;
        if (position >= rangeEnd)
        {
            position = rangeStart;
            inner->setPosition(position);
        }
    }
    minimaFifo.popInto(minima);
    maximaFifo.popInto(maxima);
    return true;
}
} // namespace kelm::audio
