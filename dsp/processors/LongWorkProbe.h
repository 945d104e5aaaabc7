#pragma once

/** A test seam for the long work a processor does on a loading thread without the lock its audio thread takes
    (Unveil's design of a loaded filter, Convolve's engine build for a loaded response): the work calls
    noteLongWorkStart() as it begins, which tells the observer the calling thread installed, if any. A test installs
    one on the thread that loads, keeps the work there and sees whether the audio thread still gets through a block,
    with no clock read. The application installs none; then it costs one thread-local read a piece of work. */
namespace kelm::audio
{
class LongWorkObserver
{
public:
    virtual ~LongWorkObserver() = default;
    /** On the observed thread as a piece of long work begins, with whatever locks it holds there. */
    virtual void longWorkStarts() = 0;
};

/** Tells observer of the calling thread's long work from now on; null stops it. The observer outlives that. */
void observeLongWork(LongWorkObserver* observer) noexcept;

/** Called by long work as it begins. */
void noteLongWorkStart();

/** Counts the long work of the thread that made it while it lives, so that a test can bound how often a load
    does that work (once per list, not once per entry). */
class LongWorkCounter : public LongWorkObserver
{
public:
    LongWorkCounter() { observeLongWork(this); }
    ~LongWorkCounter() override { observeLongWork(nullptr); }
    LongWorkCounter(const LongWorkCounter&) = delete;
    LongWorkCounter& operator=(const LongWorkCounter&) = delete;

    void longWorkStarts() override { ++count; }
    int count = 0;
};
} // namespace kelm::audio
