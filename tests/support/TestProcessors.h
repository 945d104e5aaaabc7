#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

/** Processors with known behaviour for the tests of whatever drives a processor: chains, readers, tasks and the
    processors that take another one as a source. Each does the least its name says and records how it is called. */
namespace kelm::test
{
/** Base for the test processors: a name, the latency record the test sets, the last position it was given. */
class TestProcessor : public audio::BaseAudioProcessor
{
public:
    explicit TestProcessor(std::string processorName = "Test processor") : name(std::move(processorName)) {}
    audio::LatencyInfo getLatencyInfo() override { return info; }
    std::string getName() const override { return name; }
    void setPosition(std::int64_t frame) override { lastPosition = frame; }

    audio::LatencyInfo info;
    std::string name;
    std::int64_t lastPosition = -1;
};

/** Returns its input; with a gain, scaled. */
class GainProcessor : public TestProcessor
{
public:
    explicit GainProcessor(float gainFactor = 1.0f, std::string processorName = "Gain")
        : TestProcessor(std::move(processorName)), gain(gainFactor)
    {
    }
    audio::Signal32 process(const audio::Signal32& input, bool) override
    {
        ++processCount;
        return gain == 1.0f ? input : input.multiplyByConstant(gain);
    }
    int processCount = 0;
    float gain;
};

/** How DelayingProcessor hands out its delay's silence. */
enum class DelayDelivery
{
    /** Every block comes back at its own length, the first delayFrames output frames being silence; latency and
        output delay are both delayFrames. */
    inStep,
    /** The first block after a reset comes back delayFrames longer, led by the silence, and later blocks as they
        are: nothing is held back, so only the output delay is reported. */
    upFront,
};

/** Delays the stream by delayFrames, as a processor with an output delay does. */
class DelayingProcessor : public TestProcessor
{
public:
    explicit DelayingProcessor(int delayFrames, DelayDelivery howDelivered = DelayDelivery::inStep)
        : TestProcessor("Delay"), delay(delayFrames), delivery(howDelivered)
    {
        info.latency = delivery == DelayDelivery::inStep ? delayFrames : 0;
        info.outputDelay = delayFrames;
    }
    void reset() override
    {
        history = audio::Signal32();
        primed = false;
    }
    void flush() override { reset(); }
    audio::Signal32 process(const audio::Signal32& input, bool) override
    {
        if (delivery == DelayDelivery::upFront)
        {
            if (primed)
                return input.getRegion(0, input.getNumFrames());
            primed = true;
            return audio::concatenate(audio::Signal32(input.getNumChannels(), delay, 0.0f), input);
        }
        if (history.isEmpty())
            history = audio::Signal32(input.getNumChannels(), delay, 0.0f);
        const audio::Signal32 joined = delay > 0 ? audio::concatenate(history, input) : input;
        history = joined.getRegion(joined.getNumFrames() - delay, delay);
        return joined.getRegion(0, input.getNumFrames());
    }

private:
    int delay;
    DelayDelivery delivery;
    audio::Signal32 history;
    bool primed = false;
};

/** Holds back the first holdFrames frames of the stream and returns the rest aligned, as a spectral processor
    does: fewer frames than given at first, no output delay. */
class HoldBackProcessor : public TestProcessor
{
public:
    explicit HoldBackProcessor(int holdFrames) : TestProcessor("Hold back"), hold(holdFrames)
    {
        info.latency = holdFrames;
    }
    void reset() override { pending = audio::Signal32(); }
    void flush() override { reset(); }
    audio::Signal32 process(const audio::Signal32& input, bool) override
    {
        pending = pending.isEmpty() ? input.getRegion(0, input.getNumFrames()) : audio::concatenate(pending, input);
        const int out = pending.getNumFrames() - hold;
        if (out <= 0)
            return {};
        const audio::Signal32 result = pending.getRegion(0, out);
        pending = pending.getRegion(out, pending.getNumFrames() - out);
        return result;
    }

private:
    int hold;
    audio::Signal32 pending;
};

/** Returns nothing, ever. */
class SilentProcessor : public TestProcessor
{
public:
    audio::Signal32 process(const audio::Signal32&, bool) override { return {}; }
};

/** Returns its input and reports an analysis pass: counts the frames analysed and the final-block calls. */
class AnalysingProcessor : public TestProcessor
{
public:
    AnalysingProcessor() : TestProcessor("Analyser") { info.mode = audio::LatencyInfo::analysisPassMode; }
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    bool analyze(const audio::Signal32& block, bool lastBlock) override
    {
        analysedFrames += block.getNumFrames();
        finalBlocks += lastBlock ? 1 : 0;
        if (analysedFrames == block.getNumFrames())
            firstAnalysedSample = block.getReadPointer(0)[0];
        return true;
    }
    void reset() override { ++resetCount; }

    std::int64_t analysedFrames = 0;
    int finalBlocks = 0;
    int resetCount = 0;
    float firstAnalysedSample = 0.0f;
};

/** Refuses every format. */
class RefusingProcessor : public TestProcessor
{
public:
    bool setFormats(const audio::AudioFormat&, const audio::AudioFormat&) override { return false; }
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
};

/** A spectral processor that returns every spectrum as it came (optionally scaled) and records what it saw: the
    overlap-add frame around it is then the whole effect. */
class IdentitySpectralProcessor : public audio::BaseSpectralProcessor
{
public:
    /** No formats and no frame size: blocks pass through unchanged. */
    IdentitySpectralProcessor() = default;

    /** Formats of channelCount channels at 44.1 kHz with that frame size and hop, which every later setFormats
        keeps; silentPrimers as setZeroPriming. */
    IdentitySpectralProcessor(int channelCount, int frameSizeToUse, int hopToUse, bool silentPrimers = false)
        : chosenFrameSize(frameSizeToUse), chosenHop(hopToUse)
    {
        setZeroPriming(silentPrimers);
        const audio::AudioFormat format = audio::makeChannelLayout(channelCount, 44100.0);
        setFormats(format, format);
    }

    bool setFormats(const audio::AudioFormat& in, const audio::AudioFormat& out) override
    {
        const bool accepted = BaseSpectralProcessor::setFormats(in, out);
        if (chosenFrameSize > 0)
            setFrameSize(chosenFrameSize, chosenHop);
        return accepted;
    }

    audio::ComplexSignal32 processSpectrum(audio::ComplexSignal32& bins, const audio::Signal32&, bool bypass) override
    {
        ++calls;
        if (bypass)
            ++bypassedCalls;
        if (watchedBin >= 0)
            watchedMagnitudes.push_back(std::abs(bins.getReadPointer(0)[watchedBin]));
        if (gain != 1.0f)
            for (int c = 0; c < bins.getNumChannels(); ++c)
            {
                std::complex<float>* row = bins.getWritePointer(c);
                for (int k = 0; k < bins.getNumBins(); ++k)
                    row[k] *= gain;
            }
        if (wrongShape)
            return audio::ComplexSignal32(bins.getNumChannels(), bins.getNumBins() - 1);
        return bins;
    }

    std::string getName() const override { return "Identity"; }

    int calls = 0;
    int bypassedCalls = 0;
    int watchedBin = -1;
    std::vector<float> watchedMagnitudes;
    float gain = 1.0f;
    bool wrongShape = false;

private:
    int chosenFrameSize = 0;
    int chosenHop = 0;
};
} // namespace kelm::test
