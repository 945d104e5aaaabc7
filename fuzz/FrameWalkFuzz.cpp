// The frame-header walk over raw MPEG audio and ADTS streams, from the first header at each of the first bytes: the
// walk to its end and a replay of what it walked. Its work must grow with the input's size, not faster: the target
// stops at the first input that makes it do more.
#include "formats/FrameWalk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kelm::files::frames;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto fileSize = static_cast<std::int64_t>(size);
    const FileBytes::Read read = [data, fileSize](std::int64_t at, std::uint8_t* into, std::size_t count)
    {
        if (at < 0 || at > fileSize || count > static_cast<std::size_t>(fileSize - at))
            return false;
        std::memcpy(into, data + at, count);
        return true;
    };
    for (const Syntax syntax : {Syntax::mpegAudio, Syntax::adts})
    {
        if (size < headerBytes)
            break;
        const auto first = parseHeader(syntax, data);
        if (!first)
            continue;
        // The smallest chunk, so that reading the input again shows at the sizes a fuzzer tries.
        FrameWalk walk(fileSize, read, syntax, 0, *first, FileBytes::smallestChunk);
        while (walk.next())
        {
        }
        for (auto cursor = walk.cursorAt(walk.units() / 2); walk.replay(cursor);)
        {
        }
        const Work& work = walk.work();
        constexpr auto chunk = static_cast<std::int64_t>(FileBytes::smallestChunk);
        if (work.lookups > 16 * fileSize + 65536 || work.bytesLookedAt > 64 * fileSize + 65536 ||
            work.bytesRead > 3 * fileSize + 4 * chunk)
            __builtin_trap();
    }
    return 0;
}
