#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>

/** The one way work reaches the message thread. Three forms, one rule: a posted call whose target is gone by the
    time it would run is dropped.
    - postToMessageThread(target, call): from the message thread, to run later (after the current event, outside a
      mouse handler, a menu shown after the click returned); dropped when the component was deleted.
    - MessageThreadRelay::post: from any thread but the audio thread (it allocates); dropped once the relay, a
      member of the receiver, is destroyed.
    - CoalescedCall: any number of requests from any thread run the call once; the audio thread only raises a flag
      (no allocation, no lock) that the call's timer, or the receiver's own tick, picks up. */
namespace kelm::ui
{
/** Runs call on the message thread later, unless the message loop has stopped. Any thread but the audio thread
    (allocates); call must not reach anything that may be deleted meanwhile. */
void postToMessageThread(std::function<void()> call);

/** Runs call(target) on the message thread later, unless target was deleted first. Message thread only (the
    component's lifetime is tracked from here). */
template <std::derived_from<juce::Component> Target, typename Call>
void postToMessageThread(Target& target, Call&& call)
{
    JUCE_ASSERT_MESSAGE_THREAD
    postToMessageThread(
        [safeTarget = juce::Component::SafePointer<Target>(&target), call = std::forward<Call>(call)]() mutable
        {
            if (auto* alive = safeTarget.getComponent())
                call(*alive);
        });
}

/** A receiver's end of posts from other threads: post() from any thread but the audio thread; the calls run on
    the message thread in order, and none runs once the relay (constructed and destroyed on the message thread) is
    gone. Make it the receiver's last member, so it goes first. The receiver makes sure no thread still posts while
    it is destroyed. */
class MessageThreadRelay
{
public:
    MessageThreadRelay();
    ~MessageThreadRelay();

    /** Allocates; never blocks. */
    void post(std::function<void()> call) const;

private:
    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE(MessageThreadRelay)
};

/** A call that runs once on the message thread however many requests came before it ran: the final state is
    shown once after a burst. Constructed and destroyed on the message thread; a pending call is dropped with it. */
class CoalescedCall : private juce::Timer
{
public:
    explicit CoalescedCall(std::function<void()> call);
    ~CoalescedCall() override;

    /** Any thread but the audio thread: posts the call unless one is already pending. Allocates at most once a
        burst; never blocks. */
    void request();
    /** Audio thread: raises the flag only (no allocation, no lock); the call runs at the next poll (startPolling,
        or the receiver's own tick calling poll). */
    void requestFromAudioThread() noexcept { flagged.store(true, std::memory_order_release); }
    /** Message thread: checks the audio thread's flag every intervalMs. */
    void startPolling(int intervalMs) { startTimer(intervalMs); }
    void stopPolling() { stopTimer(); }
    /** Message thread: runs the call now when the audio thread raised the flag since the last poll; for a receiver
        whose own timer ticks already. */
    void poll();
    /** True from a request until the call ran. */
    bool isPending() const noexcept;

private:
    struct State
    {
        std::function<void()> call;
        std::atomic<bool> pending{false};
        std::atomic<bool> alive{true};
    };

    void timerCallback() override;
    static void runIfAlive(State& state);

    std::shared_ptr<State> state;
    std::atomic<bool> flagged{false};

    JUCE_DECLARE_NON_COPYABLE(CoalescedCall)
};
} // namespace kelm::ui
