/*
 * Maps processor type GUIDs to the functions that build their editors, in one table guarded by a
 * mutex.
 */
#include "processors/ProcessorEditorRegistry.h"

#include "dsp/processors/BaseAudioProcessor.h"

#include <map>
#include <mutex>

namespace kelm::audio
{
namespace
{
struct EditorTable
{
    std::mutex lock;
    std::map<Guid, ProcessorEditorCreator> creators;
};

EditorTable& editorTable()
{
    static EditorTable table;
    return table;
}
} // namespace

void registerProcessorEditor(const Guid& processorId, ProcessorEditorCreator creator)
{
    EditorTable& table = editorTable();
    std::lock_guard<std::mutex> guard(table.lock);
    if (creator)
        table.creators[processorId] = std::move(creator);
    else
        table.creators.erase(processorId);
}

ProcessorUI* createRegisteredEditor(BaseAudioProcessor& processor)
{
    ProcessorEditorCreator creator;
    {
        EditorTable& table = editorTable();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto found = table.creators.find(processor.getProcessorId());
        if (found == table.creators.end())
            return nullptr;
        // Copied so the call can happen after unlocking: a creator may then use this registry
        // itself without deadlocking on the non-recursive mutex, and replacing the entry meanwhile
        // does not destroy the running function.
        creator = found->second;
    }
    return creator(processor);
}
} // namespace kelm::audio
