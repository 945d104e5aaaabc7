#include "dsp/effects/FirEqualizer.h"

#include <chrono>
#include <utility>

namespace kelm::audio
{
namespace
{
bool isReady(const FirEqualizer::FilterDesignQueue::Delivery& delivery)
{
    return delivery.future.valid() && delivery.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
} // namespace

FirEqualizer::FilterDesignQueue::FilterDesignQueue(std::shared_ptr<ThreadPool> workerPool) : pool(std::move(workerPool))
{
}

FirEqualizer::FilterDesignQueue::~FilterDesignQueue()
{
    std::shared_ptr<DesignJob> parked;
    {
        std::lock_guard<std::mutex> guard(lock);
        parked = std::move(pendingJob);
    }
    parked.reset();
    // The running design finishes first; the lock, futures and retire box outlive the worker's last use of them.
    if (pool != nullptr)
        pool->shutdown();
}

void FirEqualizer::FilterDesignQueue::submit(std::shared_ptr<DesignJob> job)
{
    std::shared_ptr<DesignJob> discarded;
    Delivery superseded;
    bool startNow = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (designRunning)
        {
            discarded = std::move(pendingJob);
            superseded = std::move(pending);
            pending = Delivery{job->promise.get_future(), job};
            pendingJob = job;
        }
        else
        {
            // Nothing runs, so nothing would ever start a parked job: start this one now. A finished result that
            // waits in current stays there until the new one replaces it.
            if (!current.future.valid())
                current = Delivery{job->promise.get_future(), job};
            else
            {
                superseded = std::move(pending);
                pending = Delivery{job->promise.get_future(), job};
            }
            designRunning = true;
            startNow = true;
        }
    }
    if (startNow)
        startOnWorker(std::move(job));
}

std::unique_lock<std::mutex> FirEqualizer::FilterDesignQueue::tryHold()
{
    return std::unique_lock<std::mutex>(lock, std::try_to_lock);
}

std::optional<FirEqualizer::FilterResults>
FirEqualizer::FilterDesignQueue::takeReadyResult(bool maySwap, const std::unique_lock<std::mutex>* held)
{
    const auto guard =
        held != nullptr && held->owns_lock() ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(lock);
    if (isReady(pending))
    {
        if (current.future.valid())
            retireFuture(std::move(current));
        current = std::exchange(pending, Delivery{});
    }
    if (!maySwap || !isReady(current))
        return std::nullopt;
    Delivery taken = std::exchange(current, Delivery{});
    // The job goes to the retire box first: its promise still shares the result's state, which the worker
    // frees with it.
    retireJob(std::move(taken.job));
    return taken.future.get();
}

FirEqualizer::FilterDesignQueue::Cancelled FirEqualizer::FilterDesignQueue::cancel()
{
    std::lock_guard<std::mutex> guard(lock);
    // A design that is running still ends with startPendingJob, which then finds nothing parked.
    return Cancelled{std::exchange(current, Delivery{}), std::exchange(pending, Delivery{}), std::move(pendingJob)};
}

void FirEqualizer::FilterDesignQueue::startPendingJob()
{
    std::shared_ptr<DesignJob> job;
    {
        std::lock_guard<std::mutex> guard(lock);
        job = std::move(pendingJob);
        designRunning = job != nullptr;
    }
    if (job != nullptr)
        startOnWorker(std::move(job));
}

void FirEqualizer::FilterDesignQueue::retire(FilterResults&& stages, const std::unique_lock<std::mutex>* held)
{
    const auto guard =
        held != nullptr && held->owns_lock() ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(lock);
    for (FilterResults& slot : retired.stages)
        if (!slot.hasStages())
        {
            slot = std::move(stages);
            return;
        }
    // Every slot taken (no design ran since two swaps): the stages are freed here after all.
}

bool FirEqualizer::FilterDesignQueue::isIdle() const
{
    std::lock_guard<std::mutex> guard(lock);
    return !designRunning && pendingJob == nullptr;
}

int FirEqualizer::FilterDesignQueue::getRetiredCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    int count = 0;
    for (const FilterResults& slot : retired.stages)
        count += slot.hasStages() ? 1 : 0;
    for (const Delivery& delivery : retired.futures)
        count += delivery.future.valid() ? 1 : 0;
    return count;
}

void FirEqualizer::FilterDesignQueue::setDesignHook(DesignHook hook)
{
    std::lock_guard<std::mutex> guard(lock);
    designHook = std::move(hook);
}

FirEqualizer::FilterDesignQueue::DesignHook FirEqualizer::FilterDesignQueue::getDesignHook() const
{
    std::lock_guard<std::mutex> guard(lock);
    return designHook;
}

void FirEqualizer::FilterDesignQueue::retireFuture(Delivery&& delivery)
{
    for (Delivery& slot : retired.futures)
        if (!slot.future.valid() && slot.job == nullptr)
        {
            slot = std::move(delivery);
            return;
        }
}

void FirEqualizer::FilterDesignQueue::retireJob(std::shared_ptr<DesignJob>&& job)
{
    for (auto& slot : retired.jobs)
        if (slot == nullptr)
        {
            slot = std::move(job);
            return;
        }
}

FirEqualizer::FilterDesignQueue::RetireBox FirEqualizer::FilterDesignQueue::takeRetired()
{
    RetireBox box;
    std::swap(box, retired);
    return box;
}

void FirEqualizer::FilterDesignQueue::startOnWorker(std::shared_ptr<DesignJob> job)
{
    // The job's own future reports the result; the pool's is not needed. A stopped pool drops the job, which
    // breaks its promise.
    (void)pool->submit([this, job = std::move(job)] { runJob(job); });
}

void FirEqualizer::FilterDesignQueue::runJob(const std::shared_ptr<DesignJob>& job)
{
    {
        RetireBox box;
        {
            std::lock_guard<std::mutex> guard(lock);
            box = takeRetired();
        }
    }
    try
    {
        if (job->hook)
            job->hook(job->snapshot);
        FilterResults results = designFilters(job->snapshot);
        const int blockFrames = std::max(job->blockFrames, 1);
        if (results.leftRightStage != nullptr)
            results.leftRightStage->prepare(blockFrames);
        if (results.midSideStage != nullptr)
            results.midSideStage->prepare(blockFrames);
        RetireBox box;
        {
            // Emptying the box and delivering together: whatever the audio thread retires after this result
            // arrived waits for the next job.
            std::lock_guard<std::mutex> guard(lock);
            box = takeRetired();
            job->promise.set_value(std::move(results));
        }
    }
    catch (...)
    {
        job->promise.set_exception(std::current_exception());
    }
    startPendingJob();
}
} // namespace kelm::audio
