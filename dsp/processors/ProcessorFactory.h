#pragma once

#include "core/Guid.h"

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

/** Making processors by type id. A processor chain re-creates its members through a BaseProcessorFactory when it
    loads a saved state; ProcessorFactory is the implementation whose entries each processor family (restoration,
    effects, simple processors, plug-ins) registers at start-up, so this layer never includes the ones above it. */
namespace kelm::audio
{
class BaseAudioProcessor;

/** The catalogue's order of processor ids, which saved chains and the chain editor's menu rest on: first by
    Data1 << 32 | Data2 << 16 | Data3, then by Data4 read as a little-endian 64-bit number, both unsigned. */
struct ProcessorIdOrder
{
    bool operator()(const Guid& a, const Guid& b) const noexcept;
};

/** Creates processors by the GUID that a processor returns from getProcessorId. */
class BaseProcessorFactory
{
public:
    virtual ~BaseProcessorFactory() = default;

    /** A new processor of that type with default parameter values and no formats set, or an empty pointer when
        the id is not known. No other effect; never throws. Allocates. */
    virtual std::shared_ptr<BaseAudioProcessor> createProcessor(const Guid& processorId) = 0;
};

/** A map from processor id to a creator function.

    Threads: registration and creation may run on any thread (a shared lock guards the map); creators run
    outside the lock, so a creator may itself use the factory. Not for the audio thread: creating allocates. */
class ProcessorFactory : public BaseProcessorFactory
{
public:
    /** Returns a newly made processor of the registered type; may throw (the factory turns that into an empty
        result). */
    using Creator = std::function<std::shared_ptr<BaseAudioProcessor>()>;

    ProcessorFactory() = default;
    ProcessorFactory(const ProcessorFactory&) = delete;
    ProcessorFactory& operator=(const ProcessorFactory&) = delete;

    /** Registers the creator under the id. False, and the entry already there stays, when the id is registered
        already, the id is the null GUID or the creator is empty. */
    bool registerProcessor(const Guid& processorId, Creator creator);

    /** Registers a creator that makes a T (default-constructed, through std::make_shared). */
    template <typename T>
    bool registerProcessor(const Guid& processorId)
    {
        return registerProcessor(processorId,
                                 [] { return std::shared_ptr<BaseAudioProcessor>(std::make_shared<T>()); });
    }

    /** Removes the entry; false when there was none. */
    bool unregisterProcessor(const Guid& processorId);

    bool isRegistered(const Guid& processorId) const;

    /** The registered ids in catalogue order (ProcessorIdOrder); the chain editor's menu position i is entry i. */
    std::vector<Guid> getProcessorIds() const;

    /** The id's zero-based position in catalogue order; -1 when it is not registered. */
    int getIndexOf(const Guid& processorId) const;

    /** The creator's processor, or an empty pointer when the id is not registered or the creator throws. */
    std::shared_ptr<BaseAudioProcessor> createProcessor(const Guid& processorId) override;

private:
    mutable std::shared_mutex lock;
    std::map<Guid, Creator, ProcessorIdOrder> creators;
};
} // namespace kelm::audio
