#pragma once

#include "core/TranslationHook.h"
#include "editing/AudioClip.h"
#include "editing/Clipboard.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kelm::test
{
/** One event a clip listener heard, in the order heard. */
struct ClipEvent
{
    std::string kind;
    const BaseTask* task = nullptr;
    std::string text;
    float percent = 0.0f;
};

/** Records every clip event; waitForEnds blocks until that many tasks have ended (completed or aborted). */
class RecordingClipListener : public audio::AudioClip::Listener
{
public:
    void clipChanged(audio::AudioClip&) override { record({"changed", nullptr, {}, 0.0f}); }
    void stateRestored(audio::AudioClip&, const Selection& selection) override
    {
        record({"restored", nullptr, std::to_string(selection.getTimeRange().first), 0.0f});
    }
    void taskStarted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& description) override
    {
        record({"started", task.get(), description, 0.0f});
    }
    void taskCompleted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task) override
    {
        record({"completed", task.get(), {}, 0.0f}, true);
    }
    void taskAborted(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& message) override
    {
        record({"aborted", task.get(), message, 0.0f}, true);
    }
    void taskProgress(audio::AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string& status,
                      float percent) override
    {
        record({"progress", task.get(), status, percent});
    }

    bool waitForEnds(int count, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, timeout, [&] { return ends >= count; });
    }

    std::vector<ClipEvent> getEvents() const
    {
        std::lock_guard lock(mutex);
        return events;
    }

    /** The events of one kind, in order. */
    std::vector<ClipEvent> eventsOfKind(const std::string& kind) const
    {
        std::vector<ClipEvent> found;
        for (const auto& e : getEvents())
            if (e.kind == kind)
                found.push_back(e);
        return found;
    }

private:
    void record(ClipEvent event, bool ending = false)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        if (ending)
        {
            ++ends;
            wake.notify_all();
        }
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::vector<ClipEvent> events;
    int ends = 0;
};

/** Every frame of every channel of the clip, read through its own reader. */
inline audio::Signal32 readWholeClip(audio::AudioClip& clip)
{
    const int channels = clip.getNumChannels();
    const auto length = static_cast<int>(clip.getLength());
    audio::Signal32 all(channels, length);
    if (channels == 0 || length == 0)
        return all;
    auto reader = clip.createAudioReader();
    reader->setPosition(0);
    reader->read(all);
    return all;
}

/** FNV-1a over the float bits of every sample, with the shape. */
inline std::uint64_t checksum(const audio::Signal32& signal)
{
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const void* data, std::size_t count)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < count; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    const int shape[2] = {signal.getNumChannels(), signal.getNumFrames()};
    mix(shape, sizeof shape);
    for (int c = 0; c < signal.getNumChannels(); ++c)
        mix(signal.getReadPointer(c), sizeof(float) * static_cast<std::size_t>(signal.getNumFrames()));
    return hash;
}

/** A clip at the rate holding the signal as one region of its own store; no undo step, splice repair on. */
inline std::shared_ptr<audio::AudioClip> makeClipOf(const audio::Signal32& content, double rate = 44100.0)
{
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(makeFormat(content.getNumChannels(), rate));
    const auto written = writeRegion(clip->getStore(), content, rate);
    for (int c = 0; c < static_cast<int>(written.segments.size()); ++c)
        clip->insertSegment(clip->makeChannelSelection(c), 0, written.segments[static_cast<std::size_t>(c)], false);
    return clip;
}

/** A clipboard holding a clip of the signal at the rate. */
inline std::shared_ptr<editing::Clipboard> makeClipboardOf(const audio::Signal32& content, double rate = 44100.0)
{
    auto clipboard = std::make_shared<editing::Clipboard>();
    clipboard->set(Variant(*makeClipOf(content, rate)));
    return clipboard;
}

/** The clipboard's clip read whole; an empty signal when it holds none. */
inline audio::Signal32 readClipboard(const editing::Clipboard& clipboard)
{
    const Variant content = clipboard.get();
    return content.is<audio::AudioClip>() ? readWholeClip(content.get<audio::AudioClip>()) : audio::Signal32();
}

/** Installs a translation function for one test and removes it afterwards. */
class ScopedTranslation
{
public:
    explicit ScopedTranslation(TranslationFunction function) { setTranslationFunction(std::move(function)); }
    ~ScopedTranslation() { setTranslationFunction({}); }
    ScopedTranslation(const ScopedTranslation&) = delete;
    ScopedTranslation& operator=(const ScopedTranslation&) = delete;
};

/** Waits until nothing queued before this call is left on the clip's worker. */
inline void drainWorker(audio::AudioClip& clip)
{
    clip.getWorkerPool()->submit([] {}).wait();
}
} // namespace kelm::test
