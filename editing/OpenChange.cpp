#include "editing/OpenChange.h"

#include "editing/AudioClip.h"

namespace kelm::editing
{
OpenChange::~OpenChange()
{
    if (!open)
        return;
    // Runs while an exception unwinds: a second one escaping here would end the process.
    try
    {
        clip.endChange();
    }
    catch (...)
    {
    }
}

bool OpenChange::end()
{
    open = false;
    return clip.endChange();
}
} // namespace kelm::editing
