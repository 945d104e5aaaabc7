#pragma once

#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

class BaseAnalyzer;

/** The analyzers the audio engine feeds: one list for the recorded signal (input side) and one for the played signal
    (output side), non-owning, fed in registration order. The lists change on the message thread under the engine's
    lock, given at construction, which the audio thread holds while it feeds them. An analyzer is prepared before it
    is registered and outside that lock, so the callback neither waits for a preparation nor feeds an analyzer that
    is half prepared. */
class AnalyzerFeed
{
public:
    enum class Side
    {
        Input,
        Output
    };

    explicit AnalyzerFeed(std::recursive_mutex& listLock) : lock(listLock) {}
    AnalyzerFeed(const AnalyzerFeed&) = delete;
    AnalyzerFeed& operator=(const AnalyzerFeed&) = delete;

    /** Prepares the analyzer for format outside the lock, then appends it to the side's list. Message thread. */
    void add(Side side, BaseAnalyzer* analyzer, const kelm::audio::AudioFormat& format);
    /** Removes it from both lists. Message thread. */
    void remove(BaseAnalyzer* analyzer);
    /** Prepares every registered analyzer for its side's format, outside the lock. Message thread, with no device
        running (allocates, may take a while). */
    void prepare(const kelm::audio::AudioFormat& inputFormat, const kelm::audio::AudioFormat& outputFormat);

    /** Hands the block to every analyzer of the side. Caller holds the lock; audio thread: no allocation. */
    void feed(Side side, const kelm::audio::Signal32& block, bool silent, std::int64_t position);
    /** Caller holds the lock. */
    bool hasAnalyzers(Side side) const noexcept;
    /** Tells every analyzer, input side first, walking the lists in place. Caller holds the lock (the audio thread's
        stop at a range end): no allocation. */
    void setTransportStateLocked(int state);
    /** Appends every analyzer, input side first, so that the caller can tell them after releasing the lock. Caller
        holds the lock; allocates. */
    void appendAll(std::vector<BaseAnalyzer*>& analyzers) const;

private:
    std::list<BaseAnalyzer*>& listOf(Side side) noexcept { return side == Side::Output ? outputs : inputs; }

    std::recursive_mutex& lock;
    std::list<BaseAnalyzer*> inputs, outputs;
};
