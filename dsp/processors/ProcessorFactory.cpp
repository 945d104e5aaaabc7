#include "dsp/processors/ProcessorFactory.h"

#include "dsp/processors/BaseAudioProcessor.h"

#include <mutex>
#include <utility>

namespace kelm::audio
{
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

std::shared_ptr<BaseAudioProcessor> ProcessorFactory::createProcessor(const Guid& processorId)
{
    try
    {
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
