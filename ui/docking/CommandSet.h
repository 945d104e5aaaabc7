#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kelm::ui
{
/** Command records by command id, each owned by the set: four texts, a list of plain
    values, a number and an owned object, whose meaning is the owner's. Destroying the
    set deletes every record with its object. Message thread only. */
class CommandSet
{
public:
    /** The base of whatever a record carries; deleted with its record. */
    class OwnedObject
    {
    public:
        virtual ~OwnedObject() = default;
    };

    struct Record
    {
        juce::String name;
        juce::String shortName;
        juce::String description;
        juce::String category;
        juce::Array<juce::var> values;
        int number = 0;
        std::unique_ptr<OwnedObject> object;
    };

    CommandSet() = default;
    virtual ~CommandSet();

    /** Stores the record under the id, deleting the one it replaces; a null record
        removes the id's record. */
    void set(int commandId, std::unique_ptr<Record> record);
    /** Null when the id has no record. */
    Record* get(int commandId) const;
    bool contains(int commandId) const { return records.contains(commandId); }
    int size() const { return records.size(); }

private:
    juce::HashMap<int, Record*> records;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CommandSet)
};
} // namespace kelm::ui
