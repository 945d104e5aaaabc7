/*
 * Processing here is a plain multiplication; the rest gives state loading something to work on.
 * The constructors bind each parameter to a numbered slot, and those numbers are what callers pass
 * to set a value. CurveProcessor also hands out a signal and a byte blob as named segments and
 * takes them back by name. The factory must be given these types by registerFuzzProcessors before
 * it can make them from an id.
 */
#include "fuzz/FuzzProcessors.h"

#include "dsp/processors/CompositeAudioProcessor.h"

namespace kelm::fuzz
{
namespace
{
audio::Signal32 scaled(const audio::Signal32& input, float factor)
{
    audio::Signal32 output(input.getNumChannels(), input.getNumFrames());
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int i = 0; i < input.getNumFrames(); ++i)
            y[i] = factor * x[i];
    }
    return output;
}
} // namespace

CurveProcessor::CurveProcessor()
{
    gain.configure("Gain", "", {0.0f, 4.0f}, 1.0f, 2);
    delayFrames.configure("Delay", "frames", {0, 63}, 0);
    invert.configure("Invert", "", false);
    mode.configure("Mode", "", {CurveMode::linear, CurveMode::stepped}, CurveMode::logarithmic);
    addParameter(0, &gain);
    addParameter(1, &delayFrames);
    addParameter(2, &invert);
    // Slot 3 is skipped, so code walking the parameters by index meets a gap before mode.
    addParameter(4, &mode);
}

audio::Signal32 CurveProcessor::process(const audio::Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    // With gain 2.5 and invert on the factor is -2.5, so a sample of 0.5 becomes -1.25;
    // delayFrames and mode have no effect on the sound.
    return scaled(input, invert.get() ? -gain.get() : gain.get());
}

void CurveProcessor::getCustomData(std::vector<audio::CustomDataSegment>& segments)
{
    segments.emplace_back("Curve", curve);
    segments.emplace_back("Notes", notes.data(), static_cast<int>(notes.size()));
}

void CurveProcessor::setCustomData(const std::vector<audio::CustomDataSegment>& segments)
{
    // A name that is absent leaves its member as it was, and of two segments with one name the
    // later wins.
    for (const audio::CustomDataSegment& segment : segments)
    {
        if (segment.name == "Curve")
        {
            // Rewinds first, as an earlier read or write may have left the stream at its end.
            segment.stream->setPosition(0);
            curve = audio::CustomDataSegment(segment).readSignal();
        }
        else if (segment.name == "Notes")
            notes = segment.stream->toVector();
    }
}

PlainProcessor::PlainProcessor()
{
    level.configure("Level", "dB", {-60.0f, 12.0f}, 0.0f, 1);
    balance.configure("Balance", "%", {-100.0f, 100.0f}, 0.0f, 0);
    addParameter(0, &level);
    addParameter(1, &balance);
}

audio::Signal32 PlainProcessor::process(const audio::Signal32& input, bool bypass)
{
    return bypass ? input : scaled(input, 0.5f);
}

void registerFuzzProcessors(audio::ProcessorFactory& factory)
{
    factory.registerProcessor<CurveProcessor>(CurveProcessor::id);
    factory.registerProcessor<PlainProcessor>(PlainProcessor::id);
    audio::registerCompositeAudioProcessor(factory);
}
} // namespace kelm::fuzz
