#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <vector>

namespace kelm::test
{
/** Commands 1 to 5 ("Open", "Save", "Loop", "Mono", "Solo") whose flags a test sets; it
    records every command performed. Registers itself with the manager it is given. */
class CommandTestTarget : public juce::ApplicationCommandTarget
{
public:
    explicit CommandTestTarget(juce::ApplicationCommandManager& commandManager) : manager(commandManager)
    {
        manager.setFirstCommandTarget(this);
        manager.registerAllCommandsForTarget(this);
    }
    ~CommandTestTarget() override { manager.setFirstCommandTarget(nullptr); }

    /** New flags for a command, registered with the manager at once. */
    void setFlags(int commandId, int newFlags)
    {
        flags[commandId] = newFlags;
        manager.registerAllCommandsForTarget(this);
    }

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override { commands.addArray({1, 2, 3, 4, 5}); }
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override
    {
        static const char* const names[] = {"", "Open", "Save", "Loop", "Mono", "Solo"};
        result.setInfo(names[commandId], juce::String(names[commandId]) + " command", "Test", flags[commandId]);
    }
    bool perform(const InvocationInfo& info) override
    {
        performed.push_back(info.commandID);
        return true;
    }

    std::vector<int> performed;

private:
    juce::ApplicationCommandManager& manager;
    std::map<int, int> flags;
};
} // namespace kelm::test
