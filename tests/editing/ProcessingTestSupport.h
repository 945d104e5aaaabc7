#pragma once

#include "core/BaseTask.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/TestProcessors.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

/** Readers and writers with known behaviour, and a task-event recorder, for the tests of the processing reader and
    the tasks; the test processors come from tests/support/TestProcessors.h. */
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
