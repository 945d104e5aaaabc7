/*
 * Keeps a sorted map from processor id to creator function and makes processors from it. Lookups
 * take the lock shared and changes take it exclusively. The map's order gives both the list of ids
 * and the index of each, so the two agree as long as no entry is added or removed between the
 * calls.
 */
#include "dsp/processors/ProcessorFactory.h"

#include "dsp/processors/BaseAudioProcessor.h"

#include <cstdint>
#include <iterator>
#include <mutex>
#include <utility>

namespace kelm::audio
{
namespace
{
std::uint64_t firstKey(const Guid& id) noexcept
{
    // Each part is widened before its shift, so no bits are lost: 1, 2 and 3 give
    // 0x0000000100020003.
    return (static_cast<std::uint64_t>(id.data1) << 32) | (static_cast<std::uint64_t>(id.data2) << 16) |
           static_cast<std::uint64_t>(id.data3);
}

std::uint64_t secondKey(const Guid& id) noexcept
{
    std::uint64_t key = 0;
    // Starting from the last byte leaves data4[0] lowest, so the last byte weighs most in the
    // comparison.
    for (std::size_t i = id.data4.size(); i-- > 0;)
        key = (key << 8) | id.data4[i];
    return key;
}
} // namespace

bool ProcessorIdOrder::operator()(const Guid& a, const Guid& b) const noexcept
{
    const std::uint64_t firstA = firstKey(a);
    const std::uint64_t firstB = firstKey(b);
    if (firstA != firstB)
        return firstA < firstB;
    return secondKey(a) < secondKey(b);
}

bool ProcessorFactory::registerProcessor(const Guid& processorId, Creator creator)
{
    if (processorId.isNull() || !creator)
        return false;
    std::unique_lock guard(lock);
    return creators.emplace(processorId, std::move(creator)).second;
}

bool ProcessorFactory::unregisterProcessor(const Guid& processorId)
{
    std::unique_lock guard(lock);
    return creators.erase(processorId) != 0;
}

bool ProcessorFactory::isRegistered(const Guid& processorId) const
{
    std::shared_lock guard(lock);
    return creators.find(processorId) != creators.end();
}

std::vector<Guid> ProcessorFactory::getProcessorIds() const
{
    std::shared_lock guard(lock);
    std::vector<Guid> ids;
    ids.reserve(creators.size());
    for (const auto& entry : creators)
        ids.push_back(entry.first);
    return ids;
}

int ProcessorFactory::getIndexOf(const Guid& processorId) const
{
    std::shared_lock guard(lock);
    const auto it = creators.find(processorId);
    if (it == creators.end())
        return -1;
    // Map iterators move one entry at a time, so the cost grows with the position.
    return static_cast<int>(std::distance(creators.begin(), it));
}

std::shared_ptr<BaseAudioProcessor> ProcessorFactory::createProcessor(const Guid& processorId)
{
    try
    {
        // The creator is copied under the lock and called after its release. It can therefore
        // register entries without deadlock, and the copy stays valid if unregisterProcessor
        // erases the entry meanwhile.
        Creator creator;
        {
            std::shared_lock guard(lock);
            const auto it = creators.find(processorId);
            if (it == creators.end())
                return nullptr;
            creator = it->second;
        }
        return creator();
    }
    catch (...)
    {
        // The interface promises no exception: a processor that cannot be made is one the caller does not get.
        return nullptr;
    }
}
} // namespace kelm::audio
