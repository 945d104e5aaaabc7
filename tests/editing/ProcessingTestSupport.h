#pragma once

#include "core/BaseTask.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"
#include "tests/editing/EditingTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

/** Readers, writers and processors with known behaviour for the tests of the processing reader and the tasks. */
namespace kelm::test
{
/** A seekable reader of marked samples (markedSample(channel, frame)) over [0, length). Past the end it either
    delivers silence (as the clip's readers do) or returns fewer frames (as decoders do). Counts its reads. */
class MarkedReader : public audio::BaseAudioReader
{
public:
    enum class PastEnd
    {
        Silence,
        ShortRead,
    };

    MarkedReader(int channels, std::int64_t lengthFrames, double rate = 44100.0, PastEnd pastEnd = PastEnd::Silence)
        : pastEndBehaviour(pastEnd)
    {
        format = makeFormat(channels, rate);
        length = lengthFrames;
    }

    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t frame) override
    {
        position = frame;
        positions.push_back(frame);
        return true;
    }
    std::int64_t getPosition() const override { return position; }

    int read(audio::Signal32& block) override
    {
        ++readCount;
        const int frames = block.getNumFrames();
        int delivered = frames;
        if (pastEndBehaviour == PastEnd::ShortRead)
            delivered = static_cast<int>(std::clamp<std::int64_t>(length - position, 0, frames));
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int f = 0; f < delivered; ++f)
            {
                const std::int64_t frame = position + f;
                row[f] = frame >= 0 && frame < length ? markedSample(c, frame) : 0.0f;
            }
            // Decoders leave the rest of the block alone; make it obviously stale.
            for (int f = delivered; f < frames; ++f)
                row[f] = -12345.0f;
        }
        position += delivered;
        return delivered;
    }

    int readCount = 0;
    std::vector<std::int64_t> positions;

private:
    PastEnd pastEndBehaviour;
    std::int64_t position = 0;
};

/** A reader over a given signal; frames past its end read as silence. */
class SignalReader : public audio::BaseAudioReader
{
public:
    SignalReader(audio::Signal32 content, double rate) : signal(std::move(content))
    {
        format = makeFormat(signal.getNumChannels(), rate);
        length = signal.getNumFrames();
    }
    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t frame) override
    {
        position = frame;
        return true;
    }
    std::int64_t getPosition() const override { return position; }
    int read(audio::Signal32& block) override
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            const float* from = signal.getReadPointer(std::min(c, signal.getNumChannels() - 1));
            for (int f = 0; f < block.getNumFrames(); ++f)
            {
                const std::int64_t frame = position + f;
                row[f] = frame >= 0 && frame < length ? from[frame] : 0.0f;
            }
        }
        position += block.getNumFrames();
        return block.getNumFrames();
    }

private:
    audio::Signal32 signal;
    std::int64_t position = 0;
};

/** Keeps every block it is given, or takes only part of one when told to. */
class CollectingWriter : public audio::BaseAudioWriter
{
public:
    int write(const audio::Signal32& block) override
    {
        blockFrames.push_back(block.getNumFrames());
        const int taken =
            shortWriteFrames >= 0 ? std::min(shortWriteFrames, block.getNumFrames()) : block.getNumFrames();
        if (taken > 0)
            collected = collected.isEmpty() ? block.getRegion(0, taken)
                                            : audio::concatenate(collected, block.getRegion(0, taken));
        return taken;
    }

    /** -1 takes everything; otherwise at most that many frames per block. */
    int shortWriteFrames = -1;
    std::vector<int> blockFrames;
    audio::Signal32 collected;
};

/** Base for the test processors: formats stored, a name, the latency record the test sets. */
class TestProcessor : public audio::BaseAudioProcessor
{
public:
    explicit TestProcessor(std::string processorName = "Test processor") : name(std::move(processorName)) {}
    audio::LatencyInfo getLatencyInfo() override { return info; }
    std::string getName() const override { return name; }

    audio::LatencyInfo info;
    std::string name;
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

/** Delays the stream by delayFrames, as a processor with an output delay does: every block comes back at its
    own length, the first delayFrames output frames being silence. Reports latency and output delay. */
class DelayingProcessor : public TestProcessor
{
public:
    explicit DelayingProcessor(int delayFrames) : TestProcessor("Delay"), delay(delayFrames)
    {
        info.latency = delayFrames;
        info.outputDelay = delayFrames;
    }
    void reset() override { history = audio::Signal32(); }
    void flush() override { reset(); }
    audio::Signal32 process(const audio::Signal32& input, bool) override
    {
        if (history.isEmpty())
            history = audio::Signal32(input.getNumChannels(), delay, 0.0f);
        const audio::Signal32 joined = delay > 0 ? audio::concatenate(history, input) : input;
        history = joined.getRegion(joined.getNumFrames() - delay, delay);
        return joined.getRegion(0, input.getNumFrames());
    }

private:
    int delay;
    audio::Signal32 history;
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

/** Records the events of a task in order; cancels the task after a given number of progress events. */
class TaskRecorder : public BaseTask::Listener
{
public:
    enum class Kind
    {
        Started,
        Progress,
        Completed,
        Aborted,
    };
    struct Event
    {
        Kind kind;
        std::string text;
        float percent;
    };

    void taskStarted(BaseTask*, const std::string& description) override
    {
        events.push_back({Kind::Started, description, 0.0f});
    }
    void taskCompleted(BaseTask*) override { events.push_back({Kind::Completed, {}, 0.0f}); }
    void taskAborted(BaseTask*, const std::string& message) override
    {
        events.push_back({Kind::Aborted, message, 0.0f});
    }
    void taskProgress(BaseTask* task, const std::string& status, float percent) override
    {
        events.push_back({Kind::Progress, status, percent});
        if (++progressCount == cancelAfterProgress)
            task->cancel();
    }

    std::vector<float> progress() const
    {
        std::vector<float> values;
        for (const Event& e : events)
            if (e.kind == Kind::Progress)
                values.push_back(e.percent);
        return values;
    }
    const Event& last() const { return events.back(); }
    bool completed() const { return !events.empty() && events.back().kind == Kind::Completed; }
    /** The abort message, or "<none>" when the task did not abort. */
    std::string abortMessage() const
    {
        return !events.empty() && events.back().kind == Kind::Aborted ? events.back().text : "<none>";
    }

    std::vector<Event> events;
    int cancelAfterProgress = -1;
    int progressCount = 0;
};
} // namespace kelm::test
