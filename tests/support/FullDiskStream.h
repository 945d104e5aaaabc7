#pragma once

#include "core/MemoryStream.h"

#include <algorithm>
#include <cstdint>

namespace kelm::test
{
/** A memory stream on a disk that holds only `capacity` bytes: writes below that take what fits and report it,
    beyond it they take nothing, as a full disk does. Overwriting what is already there always works. */
class FullDiskStream : public files::MemoryStream
{
public:
    explicit FullDiskStream(std::int64_t capacityBytes) : capacity(capacityBytes) {}

    int write(const void* buffer, int count) override
    {
        const std::int64_t room = std::max<std::int64_t>(0, capacity - getPosition());
        const int accepted = static_cast<int>(std::min<std::int64_t>(count, room));
        return accepted > 0 ? MemoryStream::write(buffer, accepted) : 0;
    }

private:
    std::int64_t capacity;
};
} // namespace kelm::test
