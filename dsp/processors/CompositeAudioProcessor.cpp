#include "dsp/processors/CompositeAudioProcessor.h"

#include "core/FileStream.h"
#include "core/MappedStream.h"
#include "core/Paths.h"
#include "core/Ubf.h"
#include "dsp/processors/CustomData.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kelm::audio
{
namespace
{
constexpr std::int64_t magicBytes = 4;
constexpr std::int64_t chunkHeaderBytes = 24;

/** Nested chains load recursively, each level reading through one more window, so a file nested thousands deep
    would overflow the stack (and take quadratic time); deeper nesting than this is refused. */
constexpr int maxNestedChains = 32;
/** Chain loads in progress on this thread: a nested chain loads inside its parent's loadState. */
thread_local int chainLoadDepth = 0;
/** Chain saves in progress on this thread: the saver refuses the nesting the loader would refuse, so no file it
    writes is one the application cannot open again. */
thread_local int chainSaveDepth = 0;

/** Members the outermost load or save in progress on this thread may still take, nested chains' members
    included; the outermost level starts it at maxMembers. */
thread_local int membersLeftToLoad = 0;
thread_local int membersLeftToSave = 0;
/** Set when a level of the load in progress on this thread held more members than were left. */
thread_local bool memberLimitExceeded = false;

/** Takes count members from what a load or save may still take; false, taking none, when fewer are left. */
bool takeMembers(int& membersLeft, std::int64_t count)
{
    if (count > membersLeft)
        return false;
    membersLeft -= static_cast<int>(count);
    return true;
}

/** Counts one level of a recursive load or save for as long as it runs. */
class NestingLevel
{
public:
    explicit NestingLevel(int& levelCounter) : counter(levelCounter) { ++counter; }
    ~NestingLevel() { --counter; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    int& counter;
};

bool hasChannelsAndRate(const AudioFormat& format)
{
    return format.getNumChannels() >= 1 && format.sampleRate > 0.0;
}

/** True when the chunks after the magic tile the stream exactly. The reader reads a chunk that runs past the end
    as absent, so without this a truncated chain file would load as an empty chain and report success. */
bool chunksFillStream(files::BinaryInputStream& stream)
{
    const std::int64_t size = stream.getSize();
    std::int64_t position = magicBytes;
    while (position < size)
    {
        std::int64_t payloadBytes = 0;
        if (size - position < chunkHeaderBytes || !stream.setPosition(position + 16) ||
            !files::readValue(stream, payloadBytes) || payloadBytes < 0 ||
            payloadBytes > size - position - chunkHeaderBytes)
            return false;
        position += chunkHeaderBytes + payloadBytes;
    }
    return position == size;
}

/** The count a chain list declares and the chunks it really holds directly. */
struct ChainListShape
{
    std::int32_t declaredCount = 0;
    std::int64_t heldChunks = 0;
};

/** Finds the first chain list among the top-level chunks (the stream already checked by chunksFillStream) and
    counts the chunks that tile its payload. None when there is no chain list or its payload is not whole chunks.
    The reader reports a missing list, an impossible count and a count smaller than the list's content alike, so
    this is what tells a damaged chain file from a saved empty or shorter chain. */
std::optional<ChainListShape> findChainList(files::BinaryInputStream& stream)
{
    constexpr std::int64_t listHeaderBytes = 16 + 4;
    const std::int64_t size = stream.getSize();
    for (std::int64_t position = magicBytes; position < size;)
    {
        std::array<std::uint8_t, 16> id{};
        std::int64_t payloadBytes = 0;
        if (!stream.setPosition(position) || !files::readExactly(stream, id.data(), 16) ||
            !files::readValue(stream, payloadBytes))
            return std::nullopt;
        const std::int64_t payload = position + chunkHeaderBytes;
        position = payload + payloadBytes;
        std::array<std::uint8_t, 16> itemType{};
        ChainListShape shape;
        if (Guid::fromBytes(id) != files::ubfListGuid || payloadBytes < listHeaderBytes ||
            !files::readExactly(stream, itemType.data(), 16) || !files::readValue(stream, shape.declaredCount))
            continue;
        if (Guid::fromBytes(itemType) != CompositeAudioProcessor::chainListType)
            continue;
        for (std::int64_t item = payload + listHeaderBytes; item < position; ++shape.heldChunks)
        {
            std::int64_t itemBytes = 0;
            if (position - item < chunkHeaderBytes || !stream.setPosition(item + 16) ||
                !files::readValue(stream, itemBytes) || itemBytes < 0 || itemBytes > position - item - chunkHeaderBytes)
                return std::nullopt;
            item += chunkHeaderBytes + itemBytes;
        }
        return shape;
    }
    return std::nullopt;
}

bool writeMemberHeader(files::BinaryOutputStream& stream, const Guid& id, bool bypassed)
{
    const auto bytes = id.toBytes();
    return files::writeExactly(stream, bytes.data(), static_cast<std::int64_t>(bytes.size())) &&
           files::writeValue(stream, std::int32_t{bypassed ? 1 : 0});
}

bool readMemberHeader(files::BinaryInputStream& stream, Guid& id, bool& bypassed)
{
    std::array<std::uint8_t, 16> bytes{};
    std::int32_t flag = 0;
    if (!files::readExactly(stream, bytes.data(), static_cast<std::int64_t>(bytes.size())) ||
        !files::readValue(stream, flag))
        return false;
    id = Guid::fromBytes(bytes);
    bypassed = flag != 0;
    return true;
}

/** Segments of the optional custom-data list of a member entry (the reader stands in that entry). False for a
    segment that cannot be read. */
bool readCustomDataList(files::UbfReader& reader, std::vector<CustomDataSegment>& segments)
{
    const int count = reader.enterList(CompositeAudioProcessor::customDataListType, true);
    bool readable = true;
    for (int i = 0; i < count; ++i)
    {
        const auto chunk = reader.findChunk(CompositeAudioProcessor::customDataSegmentChunk, false);
        if (chunk == nullptr)
            break;
        auto segment = readCustomDataSegment(*chunk);
        if (!segment)
        {
            readable = false;
            break;
        }
        segments.push_back(std::move(*segment));
        reader.skipChunk();
    }
    reader.leaveChunk();
    return readable;
}
} // namespace

CompositeAudioProcessor::~CompositeAudioProcessor() = default;

void CompositeAudioProcessor::insertProcessor(int index, std::shared_ptr<BaseAudioProcessor> member)
{
    if (member == nullptr)
        return;
    std::lock_guard guard(lock);
    std::unique_lock list(membersLock);
    member->copyPropertiesFrom(*this, false);
    const int count = static_cast<int>(members.size());
    const auto position = index < 0 || index >= count ? members.end() : members.begin() + index;
    members.emplace(position, std::move(member), false);
}

bool CompositeAudioProcessor::removeProcessor(int index)
{
    std::lock_guard guard(lock);
    std::unique_lock list(membersLock);
    if (index < 0 || index >= static_cast<int>(members.size()))
        return false;
    members.erase(members.begin() + index);
    return true;
}

std::shared_ptr<BaseAudioProcessor> CompositeAudioProcessor::getProcessor(int index)
{
    std::shared_lock list(membersLock);
    if (index < 0 || index >= static_cast<int>(members.size()))
        return nullptr;
    return members[static_cast<std::size_t>(index)].processor;
}

std::vector<std::shared_ptr<BaseAudioProcessor>> CompositeAudioProcessor::getProcessors() const
{
    std::vector<std::shared_ptr<BaseAudioProcessor>> list;
    list.reserve(members.size());
    for (const Member& member : members)
        list.push_back(member.processor);
    return list;
}

int CompositeAudioProcessor::countMembersInAll() const
{
    int count = 0;
    for (const Member& member : members)
    {
        ++count;
        if (const auto* nested = dynamic_cast<const CompositeAudioProcessor*>(member.processor.get()))
            count += nested->countMembersInAll();
    }
    return count;
}

bool CompositeAudioProcessor::isBypassed(int index) const
{
    if (index < 0 || index >= static_cast<int>(members.size()))
        return false;
    return members[static_cast<std::size_t>(index)].bypassed.load();
}

void CompositeAudioProcessor::setBypassed(int index, bool bypassed)
{
    if (index < 0 || index >= static_cast<int>(members.size()))
        return;
    members[static_cast<std::size_t>(index)].bypassed.store(bypassed);
}

bool CompositeAudioProcessor::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::shared_lock list(membersLock);
    BaseAudioProcessor::setFormats(input, output);
    for (Member& member : members)
        if (!member.processor->setFormats(input, output))
            return false;
    for (Member& member : members)
        member.processor->reset();
    return true;
}

LatencyInfo CompositeAudioProcessor::getLatencyInfo()
{
    std::shared_lock list(membersLock);
    LatencyInfo info;
    info.mode = LatencyInfo::streamingMode;
    for (Member& member : members)
    {
        const LatencyInfo memberInfo = member.processor->getLatencyInfo();
        info.latency += memberInfo.latency;
        info.outputDelay += memberInfo.outputDelay;
        info.rateRatio *= memberInfo.rateRatio;
    }
    return info;
}

BaseAudioProcessor* CompositeAudioProcessor::findParameter(int index, int& localIndex) const
{
    if (index < 0)
        return nullptr;
    int first = 0;
    for (const Member& member : members)
    {
        const int count = member.processor->getNumParameters();
        if (index < first + count)
        {
            localIndex = index - first;
            return member.processor.get();
        }
        first += count;
    }
    return nullptr;
}

void CompositeAudioProcessor::getParameterRange(int index, float* minimum, float* maximum) const
{
    int local = 0;
    if (BaseAudioProcessor* member = findParameter(index, local))
        member->getParameterRange(local, minimum, maximum);
}

bool CompositeAudioProcessor::isParameterValid(int index) const
{
    int local = 0;
    BaseAudioProcessor* member = findParameter(index, local);
    return member != nullptr && member->isParameterValid(local);
}

float CompositeAudioProcessor::getParameterValue(int index) const
{
    int local = 0;
    BaseAudioProcessor* member = findParameter(index, local);
    return member != nullptr ? member->getParameterValue(local) : 0.0f;
}

void CompositeAudioProcessor::setParameterValue(int index, float value, const void* source, bool notify)
{
    int local = 0;
    if (BaseAudioProcessor* member = findParameter(index, local))
        member->setParameterValue(local, value, source, notify);
}

void CompositeAudioProcessor::resetParameter(int index, bool notify, const void* source)
{
    int local = 0;
    BaseAudioProcessor* member = findParameter(index, local);
    if (member == nullptr)
        throw std::out_of_range("Parameter index");
    member->resetParameter(local, notify, source);
}

ParameterInfo CompositeAudioProcessor::getParameterInfo(int index) const
{
    int local = 0;
    BaseAudioProcessor* member = findParameter(index, local);
    if (member == nullptr)
        return {};
    ParameterInfo info = member->getParameterInfo(local);
    info.name = member->getName() + "-" + info.name;
    return info;
}

std::string CompositeAudioProcessor::getParameterText(int index) const
{
    int local = 0;
    BaseAudioProcessor* member = findParameter(index, local);
    return member != nullptr ? member->getParameterText(local) : std::string();
}

int CompositeAudioProcessor::getNumParameters() const
{
    int count = 0;
    for (const Member& member : members)
        count += member.processor->getNumParameters();
    return count;
}

void CompositeAudioProcessor::reset()
{
    std::shared_lock list(membersLock);
    for (Member& member : members)
        member.processor->reset();
}

void CompositeAudioProcessor::flush()
{
    std::shared_lock list(membersLock);
    for (Member& member : members)
        member.processor->flush();
}

void CompositeAudioProcessor::setPosition(std::int64_t frame)
{
    std::shared_lock list(membersLock);
    for (Member& member : members)
        member.processor->setPosition(frame);
}

Signal32 CompositeAudioProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    Signal32 block = input;
    for (Member& member : members)
    {
        block = member.processor->process(block, bypass || member.bypassed.load(std::memory_order_relaxed));
        if (block.getNumFrames() == 0)
            return block;
    }
    if (monoOutput.load(std::memory_order_relaxed))
        return makeMono(block, input.getNumChannels());
    return block;
}

Signal32 CompositeAudioProcessor::makeMono(const Signal32& block, int outputChannels)
{
    const int channels = block.getNumChannels();
    const int frames = block.getNumFrames();
    // Members may change the channel count; the caller expects back the shape it gave.
    if (channels <= 0 || outputChannels <= 0 || (channels == 1 && outputChannels == 1))
        return block;
    // A block the caller still holds from the last call is replaced rather than copied before being overwritten.
    monoBlock.makeWritable(outputChannels, frames);
    float* mean = monoBlock.getWritePointer(0);
    const float* first = block.getReadPointer(0);
    for (int i = 0; i < frames; ++i)
        mean[i] = first[i];
    for (int c = 1; c < channels; ++c)
    {
        const float* row = block.getReadPointer(c);
        for (int i = 0; i < frames; ++i)
            mean[i] += row[i];
    }
    const float scale = 1.0f / static_cast<float>(outputChannels);
    for (int i = 0; i < frames; ++i)
        mean[i] *= scale;
    for (int c = 1; c < outputChannels; ++c)
        copySamples(mean, monoBlock.getWritePointer(c), frames);
    return monoBlock;
}

bool CompositeAudioProcessor::saveState(std::shared_ptr<files::BinaryOutputStream> stream)
{
    if (stream == nullptr || chainSaveDepth >= maxNestedChains)
        return false;
    if (chainSaveDepth == 0)
        membersLeftToSave = maxMembers;
    const NestingLevel nesting(chainSaveDepth);
    if (!takeMembers(membersLeftToSave, static_cast<std::int64_t>(members.size())))
        return false;
    files::UbfWriter writer;
    if (!writer.open(stream) || !writer.beginList(chainListType))
        return false;
    for (const Member& member : members)
    {
        if (!writer.beginList(memberEntryType) || writer.beginChunk(memberHeaderChunk) == nullptr ||
            !writeMemberHeader(*stream, member.processor->getProcessorId(), member.bypassed.load()) ||
            !writer.endChunk())
            return false;
        auto state = writer.beginChunk(memberStateChunk);
        if (state == nullptr || !member.processor->saveState(state) || !writer.endChunk() || !writer.endList())
            return false;
    }
    return writer.endList();
}

bool CompositeAudioProcessor::loadState(std::shared_ptr<files::BinaryInputStream> stream)
{
    lastLoadOverMemberLimit = false;
    if (stream == nullptr || chainLoadDepth >= maxNestedChains)
        return false;
    const bool outermost = chainLoadDepth == 0;
    if (outermost)
    {
        membersLeftToLoad = maxMembers;
        memberLimitExceeded = false;
    }
    const NestingLevel nesting(chainLoadDepth);
    const bool loaded = loadMembers(stream);
    if (outermost)
        lastLoadOverMemberLimit = memberLimitExceeded;
    return loaded;
}

bool CompositeAudioProcessor::loadMembers(const std::shared_ptr<files::BinaryInputStream>& stream)
{
    files::UbfReader reader;
    if (!reader.open(stream) || processorFactory == nullptr || !chunksFillStream(*stream))
        return false;

    // A list whose count disagrees with what it holds is damaged, not a shorter chain: loading it would drop the
    // user's members (or some of the file's) and report success.
    const auto shape = findChainList(*stream);
    if (!shape || shape->declaredCount != shape->heldChunks)
        return false;
    // Members are made and sized as they are read, some taking tens of megabytes: a state holding more than a chain
    // may is refused before any of its members is made, not once memory runs out.
    if (!takeMembers(membersLeftToLoad, shape->declaredCount))
    {
        memberLimitExceeded = true;
        return false;
    }

    // Built aside and swapped in only when every member was made; the reader is simply abandoned on failure.
    std::vector<Member> loaded;
    const int count = reader.enterList(chainListType, true);
    if (count != shape->declaredCount)
        return false;
    for (int i = 0; i < count; ++i)
    {
        if (reader.enterList(memberEntryType, false) == 0)
            return false;
        const auto header = reader.findChunk(memberHeaderChunk, true);
        Guid id;
        bool bypassed = false;
        if (header == nullptr || !readMemberHeader(*header, id, bypassed))
            return false;
        reader.skipChunk();

        std::shared_ptr<BaseAudioProcessor> member = processorFactory->createProcessor(id);
        if (member == nullptr)
            return false;
        member->copyPropertiesFrom(*this, false);
        if (const auto state = reader.findChunk(memberStateChunk, true))
        {
            if (!member->loadState(state))
                return false;
            reader.skipChunk();
        }
        if (hasChannelsAndRate(inputFormat) && hasChannelsAndRate(outputFormat))
            member->setFormats(inputFormat, outputFormat);

        if (auto* customData = dynamic_cast<BaseCustomData*>(member.get()))
        {
            std::vector<CustomDataSegment> segments;
            if (!readCustomDataList(reader, segments))
                return false;
            if (!segments.empty())
                customData->setCustomData(segments);
        }
        reader.leaveChunk();
        loaded.emplace_back(std::move(member), bypassed);
    }
    reader.leaveChunk();

    {
        std::lock_guard guard(lock);
        std::unique_lock list(membersLock);
        members.swap(loaded);
    }
    // The old members are released here, outside the lock.
    return true;
}

std::string CompositeAudioProcessor::getName() const
{
    return processorName;
}

Guid CompositeAudioProcessor::getProcessorId() const
{
    return processorId;
}

void CompositeAudioProcessor::propertyChanged(int id, const Variant& value)
{
    for (Member& member : members)
        member.processor->setProperty(id, value, true);
}

bool registerCompositeAudioProcessor(ProcessorFactory& factory)
{
    return factory.registerProcessor(CompositeAudioProcessor::processorId,
                                     [&factory]
                                     {
                                         auto chain = std::make_shared<CompositeAudioProcessor>();
                                         chain->setProcessorFactory(&factory);
                                         return std::shared_ptr<BaseAudioProcessor>(std::move(chain));
                                     });
}

bool saveChainFile(CompositeAudioProcessor& chain, const std::string& path)
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    const std::string temporary = files::makeTempFileName(folder.string(), "chain");
    auto file = std::make_shared<files::FileStream>();
    if (!file->open(temporary, files::FileStream::accessReadWrite, files::FileStream::createNew))
        return false;
    bool written = false;
    try
    {
        written = chain.saveState(file);
        if (written)
            file->flush();
    }
    catch (...)
    {
        written = false;
    }
    file->close();
    if (written)
        std::filesystem::rename(temporary, path, error);
    if (!written || error)
    {
        files::deleteFile(temporary);
        return false;
    }
    return true;
}

bool loadChainFile(CompositeAudioProcessor& chain, const std::string& path)
{
    auto file = std::make_shared<files::FileStream>();
    if (!file->open(path, files::FileStream::accessRead, files::FileStream::openExisting))
        return false;
    try
    {
        return chain.loadState(file);
    }
    catch (const std::exception&)
    {
        // A file stream reports position and size failures by exceptions; the chain has not been touched then.
        return false;
    }
}
} // namespace kelm::audio
