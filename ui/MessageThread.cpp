/*
 * Work from other threads is queued for the message thread, with shared state captured in each
 * queued call so that the call can outlive its sender and find out that it is gone. Repeated
 * requests collapse into one queued call.
 */
#include "ui/MessageThread.h"

namespace kelm::ui
{
void postToMessageThread(std::function<void()> call)
{
    juce::MessageManager::callAsync(std::move(call));
}

MessageThreadRelay::MessageThreadRelay() : alive(std::make_shared<std::atomic<bool>>(true)) {}

MessageThreadRelay::~MessageThreadRelay()
{
    JUCE_ASSERT_MESSAGE_THREAD
    alive->store(false);
}

void MessageThreadRelay::post(std::function<void()> call) const
{
    // The flag is checked on the thread that also runs the destructor, so the owner cannot
    // disappear between the check and the call.
    postToMessageThread(
        [flag = alive, call = std::move(call)]
        {
            if (flag->load())
                call();
        });
}

CoalescedCall::CoalescedCall(std::function<void()> call) : state(std::make_shared<State>())
{
    state->call = std::move(call);
}

CoalescedCall::~CoalescedCall()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopTimer();
    state->alive.store(false);
}

void CoalescedCall::request()
{
    // Three requests before the queued call runs find pending false, true, true, so only the first
    // one posts.
    if (state->pending.exchange(true))
        return;
    postToMessageThread([held = state] { runIfAlive(*held); });
}

bool CoalescedCall::isPending() const noexcept
{
    return state->pending.load() || flagged.load(std::memory_order_acquire);
}

void CoalescedCall::runIfAlive(State& held)
{
    // Cleared before the call, so a request made while it runs is not lost.
    held.pending.store(false);
    if (held.alive.load())
        held.call();
}

void CoalescedCall::poll()
{
    if (flagged.exchange(false, std::memory_order_acq_rel))
        state->call();
}

void CoalescedCall::timerCallback()
{
    poll();
}
} // namespace kelm::ui
