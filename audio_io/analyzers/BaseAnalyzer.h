#pragma once

#include "core/PropertyContainer.h"
#include "core/PropertyRepresentation.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/SignalFifo.h"
#include "ui/docking/DockableComponent.h"
#include "ui/widgets/TimeFormat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

/** The base of every analyzer panel (level, loudness and spectrum meters, correlation meter, time display).

    A producer feeds blocks from its own thread (the audio device thread, a processing thread); feeding only copies
    the block into a queue sized by prepare. Every 40 ms the message thread takes windows of windowLength frames
    off the queue (moving hopLength frames on after each), hands them to processQueuedBlock and repaints.

    The producer never waits for the message thread: the analysis holds the analyzer lock (with prepare, reset and
    applySettings), the queue lock is held only to copy frames in or out, and a producer that finds the queue lock
    taken parks its block in a room of its own, which joins the queue at the next feed. A subclass that locks in
    processQueuedBlock or applySettings takes its own lock after the analyzer lock.

    The transport state is the audio engine's (0 Playing, 1 Stopped, 2 Paused), kept as an int so that the
    analyzers sit below the engine. */
class BaseAnalyzer : public kelm::audio::BaseAudioWriter,
                     public kelm::PropertyContainer::Listener,
                     public kelm::ui::DockableComponent,
                     public juce::Timer
{
public:
    using PropertyRepresentations = std::list<std::shared_ptr<kelm::BasePropertyRepresentation>>;

    /** Idle, unprepared; starts the 40 ms timer. Message thread. */
    BaseAnalyzer();
    ~BaseAnalyzer() override;

    /** The feed of processors that drive meters: silent when isSilent says so, queued at the analyzer's own
        position, which then advances by the block's frames while the transport state is 0 (Playing). Returns the
        block's frames. Producer thread; allocation-free once prepared. */
    int write(const kelm::audio::Signal32& block) override;

    /** Stores the format, sets window and hop length to the rate / 50 (rounded, halves to even: 882 at 44,100 Hz,
        960 at 48,000 Hz), sizes the queue for two seconds, clears it and wakes the analyzer. Subclasses call it
        first and may then change both lengths. Message thread; allocates, outside every lock a producer takes. */
    virtual void prepare(const kelm::audio::AudioFormat& format);
    /** Clears the queue and wakes the analyzer. */
    virtual void reset();
    /** Stores the time format and repaints. Message thread. */
    virtual void setTimeFormat(const kelm::ui::TimeFormatSettings& settings);
    /** Called by setTransportState when the state changed, on the thread that changed it. */
    virtual void transportStateChanged(int oldState, int newState);
    /** Analyses one window (or, with hop length 0, everything queued) at the latest stored position; false when
        there is nothing more to show, which lets the analyzer go idle. Message thread, analyzer lock held. */
    virtual bool processQueuedBlock(const kelm::audio::Signal32& block, std::int64_t position) = 0;
    virtual bool hasSettings() const;
    virtual PropertyRepresentations getPropertyRepresentations();
    /** Re-reads every setting from the property container. */
    virtual void applySettings();

    /** The feed of the audio engine, which computes silent itself and passes its recorded-frame count or playback
        position. Blocks longer than a second go in one-second pieces. When more than one second (the prepared rate
        in frames) is queued, the queue is cleared and an overflow counted (the next tick reports it on standard
        output). A silent block extends the silent run; another one resets it and wakes the analyzer; the block is
        queued unless the analyzer is idle. Producer thread: no allocation once prepared (a block wider than the
        prepared format grows the queue), never waits for the analysis. */
    void enqueueBlock(const kelm::audio::Signal32& block, bool silent, std::int64_t position);

    /** Stores the state; transportStateChanged (old, new) only when it differs. Any thread. */
    void setTransportState(int state);
    int getTransportState() const noexcept { return transportState.load(); }

    /** True without storage or frames, or with an RMS over all channels of at most 1e-10. */
    static bool isSilent(const kelm::audio::Signal32& block);

    kelm::PropertyContainer& getProperties() noexcept { return properties; }
    std::list<std::pair<std::string, int>> getPropertyKeys() const { return propertyKeys; }

    std::int64_t getPosition() const noexcept { return position.load(); }
    bool isIdle() const noexcept { return idle.load(); }
    int getSilentFrameCount() const noexcept { return silentFrames.load(); }
    kelm::audio::AudioFormat getFormat() const;
    int getWindowLength() const noexcept { return windowLength; }
    int getHopLength() const noexcept { return hopLength; }
    /** Frames waiting for analysis in the queue (parked frames join it with the next feed). Any thread. */
    std::int64_t getQueuedFrames() const;
    /** The longest time a producer waited for a lock, in microseconds (only prepare's swap and reset can make
        it). */
    double getLongestProducerWaitMicroseconds() const noexcept;

    /** Drains the queue (see the class note), reports counted overflows and repaints. Message thread. */
    void timerCallback() override;
    /** Opens the "Analyzer Settings" dialog when the analyzer has settings; applies them when the user did. */
    void mouseUp(const juce::MouseEvent& event) override;
    /** The pointing hand over an analyzer with settings, else the default cursor. */
    juce::MouseCursor getMouseCursor() override;
    /** Any change of a setting re-applies them all. */
    void propertyChanged(int id, const kelm::Variant& value) override;

protected:
    kelm::PropertyContainer properties;
    /** One (settings key, property id) pair per setting, appended by the subclass constructors. */
    std::list<std::pair<std::string, int>> propertyKeys;
    kelm::ui::TimeFormatSettings timeFormat;
    /** Held by the analysis, prepare, reset and applySettings (never by the producer). */
    std::mutex analyzerMutex;
    int windowLength = 0;
    int hopLength = 0;

private:
    std::unique_lock<std::mutex> lockQueue() const;
    /** Locks, recording how long a contended lock was waited for. */
    std::unique_lock<std::mutex> lockTimed(std::mutex& mutex) const;

    std::atomic<std::int64_t> position{0};
    std::atomic<int> silentFrames{0};
    std::atomic<bool> idle{true};
    std::atomic<int> transportState{1};
    std::atomic<int> overflowCount{0};
    /** The prepared rate in frames (0 until prepared), read by the producer. */
    std::atomic<int> rateFrames{0};
    kelm::audio::AudioFormat format;

    mutable std::mutex queueMutex;
    /** Replaced whole by prepare, so that sizing happens outside the producer's lock. */
    std::unique_ptr<kelm::audio::BoundedSignalFifo> queue = std::make_unique<kelm::audio::BoundedSignalFifo>();
    /** The producer's side: frames fed while the queue was busy, and the lock that only prepare and reset share
        with the producer. Taken before queueMutex. */
    std::mutex parkMutex;
    std::unique_ptr<kelm::audio::BoundedSignalFifo> parked = std::make_unique<kelm::audio::BoundedSignalFifo>();
    /** The window handed to processQueuedBlock; message thread only. */
    kelm::audio::Signal32 window;
    mutable std::atomic<std::int64_t> longestWaitNanoseconds{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BaseAnalyzer)
};
