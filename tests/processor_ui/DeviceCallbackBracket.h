#pragma once

#include "tests/processor_ui/DeviceThreadWatch.h"
#include "tests/support/AllocationCounter.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

namespace kelm::test
{
/** What the device thread did inside its callbacks: its heap allocations and frees of every kind, and the callbacks.
    Relaxed, as the watch's counts are: read once the device has stopped, they order nothing while it plays. */
struct DeviceCallbackCounts
{
    std::atomic<std::int64_t> allocations{0};
    std::atomic<std::int64_t> frees{0};
    std::atomic<std::int64_t> callbacks{0};
};

/** Brackets every device callback on the device's own thread, the engine's callback between its two halves: from
    the first on, the thread is watched; inside each, its own waits are counted, and its heap allocations and frees
    of every kind. JUCE's device manager calls its first callback first and the others from the last down, so the
    opening half is added before the closing half and both before the engine. */
class DeviceCallbackBracket
{
public:
    DeviceCallbackBracket(juce::AudioDeviceManager& deviceManager, DeviceThreadRecord& threadRecord,
                          DeviceCallbackCounts& callbackCounts)
        : manager(deviceManager), record(threadRecord), counts(callbackCounts)
    {
        manager.addAudioCallback(&opening);
        manager.addAudioCallback(&closing);
    }
    ~DeviceCallbackBracket()
    {
        manager.removeAudioCallback(&closing);
        manager.removeAudioCallback(&opening);
    }
    DeviceCallbackBracket(const DeviceCallbackBracket&) = delete;
    DeviceCallbackBracket& operator=(const DeviceCallbackBracket&) = delete;

private:
    struct Half final : juce::AudioIODeviceCallback
    {
        Half(DeviceCallbackBracket& bracket, bool opens) : owner(bracket), opening(opens) {}
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int outputCount,
                                              int frames, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int c = 0; c < outputCount; ++c)
                if (outputs[c] != nullptr)
                    std::fill_n(outputs[c], frames, 0.0f);
            if (opening)
                owner.open();
            else
                owner.close();
        }
        void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        DeviceCallbackBracket& owner;
        const bool opening;
    };

    void open()
    {
        if (!isCurrentThreadWatched())
            watchCurrentThread(&record);
        callback.emplace();
        counter.emplace();
    }

    void close()
    {
        if (!counter)
            return;
        counts.allocations.fetch_add(static_cast<std::int64_t>(counter->allocations()), std::memory_order_relaxed);
        counts.frees.fetch_add(static_cast<std::int64_t>(counter->frees()), std::memory_order_relaxed);
        counts.callbacks.fetch_add(1, std::memory_order_relaxed);
        counter.reset();
        callback.reset();
    }

    juce::AudioDeviceManager& manager;
    DeviceThreadRecord& record;
    DeviceCallbackCounts& counts;
    Half opening{*this, true};
    Half closing{*this, false};
    std::optional<WatchedCallback> callback;
    std::optional<AllocationCounter> counter;
};
} // namespace kelm::test
