/*
 * Keeps heap-allocated records in a map of plain pointers and deletes them by hand.
 */
#include "ui/docking/CommandSet.h"

namespace kelm::ui
{
CommandSet::~CommandSet()
{
    for (juce::HashMap<int, Record*>::Iterator i(records); i.next();)
        delete i.getValue();
    records.clear();
}

void CommandSet::set(int commandId, std::unique_ptr<Record> record)
{
    // For an unused id the lookup gives null, and deleting null does nothing.
    delete records[commandId];
    if (record == nullptr)
        records.remove(commandId);
    else
        records.set(commandId, record.release());
}

CommandSet::Record* CommandSet::get(int commandId) const
{
    return records[commandId];
}
} // namespace kelm::ui
