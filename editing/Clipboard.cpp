#include "editing/Clipboard.h"

#include <utility>

namespace kelm::editing
{
Variant Clipboard::get() const
{
    std::lock_guard guard(mutex);
    return content;
}

void Clipboard::set(Variant newContent)
{
    {
        std::lock_guard guard(mutex);
        std::swap(content, newContent);
    }
    // newContent now holds the old value: a clip it releases stops its worker here, outside the lock.
}
} // namespace kelm::editing
