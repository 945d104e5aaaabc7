// A UBF container walked the way its users walk it: every known chunk of a region read through its window and
// skipped, every known list entered, walked and left, nested containers inside chunk payloads opened in turn.
// The ids are those of chain files, anchor lists and the seed writer's generic container; the fuzzer's
// comparison tracing finds them in the seeds and mutates around them.
#include "fuzz/FuzzSupport.h"

#include "core/Ubf.h"
#include "dsp/processors/CompositeAudioProcessor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using namespace kelm;
using audio::CompositeAudioProcessor;

namespace
{
constexpr int maxDepth = 12;
constexpr int maxRepeats = 4096;

const std::array<Guid, 10> chunkIds = {
    Guid::fromString("{8557D8BF-E084-46E0-9A97-2C083FE88B25}"), // anchor record
    Guid::fromString("{8D11AD36-A391-4DF9-929A-1FE8D8FD5192}"), // anchor name
    Guid::fromString("{D556DE50-9665-4391-9FC4-51D75C8D9F7B}"), // anchor play count
    CompositeAudioProcessor::memberHeaderChunk,
    CompositeAudioProcessor::memberStateChunk,
    CompositeAudioProcessor::customDataSegmentChunk,
    fuzz::ubfRecordChunk,
    fuzz::ubfNoteChunk,
    files::ubfListGuid,
    Guid{},
};

const std::array<Guid, 7> listTypes = {
    Guid::fromString("{E17732CF-BEC6-4ED5-8B37-4A1BFE747DD8}"), // anchor list
    Guid::fromString("{91871534-BB3B-44E7-BA73-8235F1A84A59}"), // one anchor
    CompositeAudioProcessor::chainListType,
    CompositeAudioProcessor::memberEntryType,
    CompositeAudioProcessor::customDataListType,
    fuzz::ubfRecordListType,
    fuzz::ubfNoteListType,
};

void walkContainer(const std::shared_ptr<files::BinaryInputStream>& stream, int depth);

/** Reads the whole window, as a user copies a payload, and opens it as a container when it is one. */
void readPayload(const std::shared_ptr<files::MappedInputStream>& window, int depth)
{
    const std::int64_t size = window->getSize();
    fuzz::check(size > 0, "a found chunk has a payload");
    std::vector<char> bytes;
    fuzz::check(files::readBlock(*window, size, bytes), "a found chunk's payload is all there");
    window->setPosition(0);
    if (size >= 4 && bytes[0] == 'U' && bytes[1] == 'B' && bytes[2] == 'R' && bytes[3] == 'F')
        walkContainer(window, depth + 1);
}

void walkRegion(files::UbfReader& reader, int depth)
{
    for (const Guid& id : chunkIds)
    {
        auto window = reader.findChunk(id, true);
        for (int repeat = 0; window != nullptr && repeat < maxRepeats; ++repeat)
        {
            readPayload(window, depth);
            reader.skipChunk();
            window = reader.findChunk(id, false);
        }
    }
    if (depth >= maxDepth)
        return;
    for (const Guid& type : listTypes)
    {
        for (int repeat = 0; repeat < maxRepeats; ++repeat)
        {
            const int count = reader.enterList(type, repeat == 0);
            fuzz::check(count >= 0, "an item count is never negative");
            if (count > 0)
                walkRegion(reader, depth + 1);
            fuzz::check(reader.leaveChunk(), "every entered list can be left");
            if (count == 0)
                break;
        }
    }
}

void walkContainer(const std::shared_ptr<files::BinaryInputStream>& stream, int depth)
{
    if (depth > maxDepth)
        return;
    files::UbfReader reader;
    if (!reader.open(stream))
        return;
    walkRegion(reader, depth);
    fuzz::check(!reader.leaveChunk(), "the walk leaves every list it entered");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    walkContainer(fuzz::memoryStreamOf(data, size), 0);
    return 0;
}
