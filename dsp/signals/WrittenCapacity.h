#pragma once

#include <cstddef>
#include <vector>

namespace kelm::audio
{
/** Makes room in values for count elements and writes that room once, keeping the size and contents: reserve alone
    leaves its pages unmapped, so the audio thread that later grows the vector within its capacity (assign, resize)
    would take a page fault there on every new page, as alignedMalloc's blocks do not. Allocates: for where buffers
    are sized, never the audio thread. */
template <typename T>
void reserveWritten(std::vector<T>& values, std::size_t count)
{
    const std::size_t size = values.size();
    if (count <= size)
        return;
    values.resize(count);
    values.resize(size);
}
} // namespace kelm::audio
