#pragma once

#include "core/BaseTask.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/MemoryAudioReader.h"
#include "tests/support/TestProcessors.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

/** Readers and writers with known behaviour, and a task-event recorder, for the tests of the processing reader and
    the tasks; the test processors come from tests/support/TestProcessors.h. */
namespace kelm::test
{
/** The in-memory reader over marked samples (markedSample(channel, frame)) in [0, length), recording the
    positions it is set to. */
class MarkedReader : public MemoryAudioReader
{
public:
    MarkedReader(int channels, std::int64_t lengthFrames, double rate = 44100.0, PastEnd pastEnd = PastEnd::Silence)
        : MemoryAudioReader(
              makeFormat(channels, rate), lengthFrames,
              [](int channel, std::int64_t frame) { return markedSample(channel, frame); }, pastEnd)
    {
        recordPositions = true;
    }
};

/** The in-memory reader over a given signal (a block with fewer channels repeats its last); frames past its end
    read as silence. */
class SignalReader : public MemoryAudioReader
{
public:
    SignalReader(audio::Signal32 content, double rate)
        : MemoryAudioReader(makeFormat(content.getNumChannels(), rate), content.getNumFrames(),
                            [signal = content](int channel, std::int64_t frame)
                            { return signal.getReadPointer(std::min(channel, signal.getNumChannels() - 1))[frame]; })
    {
    }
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
