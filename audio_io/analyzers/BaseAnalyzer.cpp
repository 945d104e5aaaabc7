#include "audio_io/analyzers/BaseAnalyzer.h"

#include "ui/Strings.h"
#include "ui/properties/PropertyEditor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

using kelm::audio::AudioFormat;
using kelm::audio::Signal32;

BaseAnalyzer::BaseAnalyzer() : kelm::ui::DockableComponent({})
{
    properties.addListener(this);
    setWantsKeyboardFocus(false);
    startTimer(40);
}

BaseAnalyzer::~BaseAnalyzer()
{
    stopTimer();
    properties.removeListener(this);
}

bool BaseAnalyzer::isSilent(const Signal32& block)
{
    return block.isEmpty() || block.getRms() <= 1e-10f;
}

int BaseAnalyzer::write(const Signal32& block)
{
    enqueueBlock(block, isSilent(block), position.load());
    if (transportState.load() == 0)
        position.fetch_add(block.getNumFrames());
    return block.getNumFrames();
}

std::unique_lock<std::mutex> BaseAnalyzer::lockTimed(std::mutex& mutex) const
{
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (lock.owns_lock())
        return lock;
    const auto start = std::chrono::steady_clock::now();
    lock.lock();
    const std::int64_t waited =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    std::int64_t longest = longestWaitNanoseconds.load();
    while (waited > longest && !longestWaitNanoseconds.compare_exchange_weak(longest, waited))
    {
    }
    return lock;
}

std::unique_lock<std::mutex> BaseAnalyzer::lockQueue() const
{
    return std::unique_lock<std::mutex>(queueMutex);
}

double BaseAnalyzer::getLongestProducerWaitMicroseconds() const noexcept
{
    return static_cast<double>(longestWaitNanoseconds.load()) / 1000.0;
}

void BaseAnalyzer::enqueueBlock(const Signal32& block, bool silent, std::int64_t blockPosition)
{
    // Only prepare and reset contend for the producer's side, never the analysis.
    const auto producerSide = lockTimed(parkMutex);
    const int rate = rateFrames.load();
    const int frames = block.getNumFrames();
    // One-second pieces keep every push within the room prepare sized (two seconds).
    const int pieceLength = rate > 0 ? rate : std::max(frames, 1);
    // An empty block still takes part in the silence bookkeeping, hence at least one pass.
    int start = 0;
    do
    {
        const int length = std::min(pieceLength, frames - start);
        // While the message thread copies from the queue, the piece is parked in the producer's own room rather
        // than the producer waiting; the parked frames join the queue, in order, at the next feed that finds it
        // free.
        std::unique_lock<std::mutex> queueLock(queueMutex, std::try_to_lock);
        kelm::audio::BoundedSignalFifo& target = queueLock.owns_lock() ? *queue : *parked;
        if (queueLock.owns_lock())
            parked->moveAllTo(*queue);
        if (target.size() > rate)
        {
            target.clear();
            overflowCount.fetch_add(1);
        }
        if (silent)
            silentFrames.fetch_add(length);
        else
        {
            silentFrames.store(0);
            idle.store(false);
        }
        if (!idle.load())
            target.push(block, start, length);
        start += length;
    } while (start < frames);
    position.store(blockPosition);
}

void BaseAnalyzer::prepare(const AudioFormat& newFormat)
{
    std::lock_guard analysis(analyzerMutex);
    format = newFormat;
    const double rate = kelm::audio::isUsableRate(newFormat.sampleRate) ? newFormat.sampleRate : 0.0;
    // std::nearbyint rounds halves to even, as the window length must.
    windowLength = static_cast<int>(std::nearbyint(rate / 50.0));
    hopLength = windowLength;
    const int second = static_cast<int>(rate);
    // Sized before the producer's lock is taken and swapped in under it: a producer feeding meanwhile waits for
    // two pointer swaps, never for an allocation.
    auto newQueue = std::make_unique<kelm::audio::BoundedSignalFifo>();
    auto newParked = std::make_unique<kelm::audio::BoundedSignalFifo>();
    newQueue->prepare(std::max(newFormat.getNumChannels(), 1), 2 * second);
    newParked->prepare(std::max(newFormat.getNumChannels(), 1), 2 * second);
    {
        std::lock_guard producerSide(parkMutex);
        auto lock = lockQueue();
        std::swap(queue, newQueue);
        std::swap(parked, newParked);
        rateFrames.store(second);
    }
    window.makeWritable(std::max(newFormat.getNumChannels(), 1), windowLength);
    idle.store(false);
}

void BaseAnalyzer::reset()
{
    std::lock_guard analysis(analyzerMutex);
    std::lock_guard producerSide(parkMutex);
    auto lock = lockQueue();
    queue->clear();
    parked->clear();
    idle.store(false);
}

void BaseAnalyzer::setTimeFormat(const kelm::ui::TimeFormatSettings& settings)
{
    timeFormat = settings;
    repaint();
}

void BaseAnalyzer::transportStateChanged(int, int) {}

bool BaseAnalyzer::hasSettings() const
{
    return false;
}

BaseAnalyzer::PropertyRepresentations BaseAnalyzer::getPropertyRepresentations()
{
    return {};
}

void BaseAnalyzer::applySettings() {}

void BaseAnalyzer::setTransportState(int state)
{
    const int old = transportState.exchange(state);
    if (old != state)
        transportStateChanged(old, state);
}

AudioFormat BaseAnalyzer::getFormat() const
{
    return format;
}

std::int64_t BaseAnalyzer::getQueuedFrames() const
{
    auto lock = lockQueue();
    return queue->size();
}

void BaseAnalyzer::timerCallback()
{
    // The producer only counts overflows: writing to a stream could block or allocate on the audio thread.
    for (int n = overflowCount.exchange(0); n > 0; --n)
        std::cout << "Analyzer queue overflow occurred" << std::endl;

    std::int64_t queued = 0;
    int queuedChannels = 0;
    {
        auto lock = lockQueue();
        queued = queue->size();
        queuedChannels = queue->getNumChannels();
    }
    if (queued <= windowLength)
        return;
    std::lock_guard analysis(analyzerMutex);
    if (idle.load())
        return;
    // Every window of one tick gets the same, latest position.
    const std::int64_t latestPosition = position.load();
    // Sized before the queue lock is taken, so that the producer never waits for an allocation.
    const int channels = std::max({queuedChannels, format.getNumChannels(), 1});
    if (hopLength <= 0)
    {
        window.makeWritable(channels, static_cast<int>(queued));
        {
            auto lock = lockQueue();
            queue->popInto(window);
        }
        idle.store(!processQueuedBlock(window, latestPosition));
    }
    else
    {
        window.makeWritable(channels, windowLength);
        for (;;)
        {
            {
                auto lock = lockQueue();
                if (queue->size() <= windowLength)
                    break;
                // Copied out under the queue lock, analysed without it: the producer never waits for the analysis.
                queue->peekInto(window);
            }
            idle.store(!processQueuedBlock(window, latestPosition));
            auto lock = lockQueue();
            queue->skip(hopLength);
        }
    }
    repaint();
}

void BaseAnalyzer::mouseUp(const juce::MouseEvent&)
{
    if (!hasSettings())
        return;
    const auto representations = getPropertyRepresentations();
    if (kelm::ui::showPropertyDialog(kelm::ui::translate("Analyzer Settings"), &properties,
                                     {representations.begin(), representations.end()}) == 1)
    {
        std::lock_guard analysis(analyzerMutex);
        applySettings();
    }
}

juce::MouseCursor BaseAnalyzer::getMouseCursor()
{
    return hasSettings() ? juce::MouseCursor(juce::MouseCursor::PointingHandCursor)
                         : juce::MouseCursor(juce::MouseCursor::NormalCursor);
}

void BaseAnalyzer::propertyChanged(int, const kelm::Variant&)
{
    applySettings();
}
