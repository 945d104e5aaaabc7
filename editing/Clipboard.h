#pragma once

#include "core/Variant.h"

#include <memory>
#include <mutex>

namespace kelm::editing
{
/** The application's clipboard: one Variant (normally holding an AudioClip) behind a lock of its own, shared by
    std::shared_ptr between the application, the editors and a spectral copy that fills it later from the clip's
    worker. Readers get a handle to the content, which stays valid (and unchanged: content is replaced, never
    edited in place) however the clipboard changes afterwards.

    Any thread; the lock is held only to copy or swap the handle, never while a value is made or destroyed. */
class Clipboard
{
public:
    Clipboard() = default;
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    /** A handle to the content (empty when nothing was put in). */
    Variant get() const;

    /** Replaces the content; the old one is released after the lock. */
    void set(Variant content);

    /** Empties the clipboard. */
    void clear() { set(Variant()); }

private:
    mutable std::mutex mutex;
    Variant content;
};
} // namespace kelm::editing
