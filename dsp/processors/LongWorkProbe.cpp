/*
 * Holds one observer pointer per thread, so long work reports only to the observer installed on
 * its own thread.
 */
#include "dsp/processors/LongWorkProbe.h"

namespace kelm::audio
{
namespace
{
thread_local LongWorkObserver* longWorkObserver = nullptr;
} // namespace

void observeLongWork(LongWorkObserver* observer) noexcept
{
    longWorkObserver = observer;
}

void noteLongWorkStart()
{
    if (longWorkObserver != nullptr)
        longWorkObserver->longWorkStarts();
}
} // namespace kelm::audio
