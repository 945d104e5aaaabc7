#pragma once

#include "core/PropertyContainer.h"
#include "core/Variant.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kelm
{
/** The undo and redo machinery of a document, working on whole-document snapshots.

    An edit calls beginChange with its user-visible name, modifies the document
    (possibly through operations that open and close nested changes) and calls
    endChange. Only the outermost change records a step: the snapshot taken before
    the edit, with its name and optional extra properties. Undo restores a step's
    snapshot and keeps the state it replaced for redo; a step keeps its name and
    properties as it travels between the lists.

    The document supplies getState and setState. Changes are opened and closed by one
    thread at a time; undo and redo run on the user-interface thread while no change
    is open. The counts and the step names may be read from any thread while a change
    runs on another (the history buttons follow a task's changes): a small lock guards
    the lists while they change, never while a state is taken or restored. Exceptions
    from getState and setState reach the caller; a step that failed to restore stays
    where it was. */
class ChangeManager
{
public:
    struct UndoStep
    {
        Variant state;
        /** Extra data restored with the step (an audio clip keeps its selection as
            property 0); empty unless the change was opened with properties. */
        PropertyContainer properties;
        std::string name;
    };

    ChangeManager() = default;
    virtual ~ChangeManager() = default;

    ChangeManager(const ChangeManager&) = delete;
    ChangeManager& operator=(const ChangeManager&) = delete;

    /** A snapshot of the whole document. */
    virtual Variant getState() = 0;

    /** Replaces the document's content with a snapshot and applies the step's extra data. */
    virtual void setState(const Variant& state, const PropertyContainer& properties) = 0;

    /** True when the undo list's length differs from the saved depth (0), so exactly
        when there is something to undo. */
    virtual bool isModified() const;

    /** Called after every closed change (nested ones too), undo and redo. Empty here. */
    virtual void stateChanged();

    /** Opens a change (virtual, so a document that locks its changes keeps its lock through a ChangeManager*); when
       none is open and record is set, first records a step holding the current state under the name. Always true. */
    virtual bool beginChange(bool record, const std::string& name);

    /** The same, with the step carrying a copy of the given properties (the payloads
        are shared; the listeners are not copied). */
    virtual bool beginChange(bool record, const std::string& name, const PropertyContainer& properties);

    /** Closes the innermost change; closing the outermost empties the redo list.
        Calls stateChanged. False when no change is open. */
    virtual bool endChange();

    /** Undoes count steps, newest first, then calls stateChanged once. False, with
        nothing changed, when fewer than count steps are available or count < 1. */
    virtual bool undo(int count = 1);

    /** The mirror image of undo. */
    virtual bool redo(int count = 1);

    /** Oldest first. Only on the thread that changes the document, or while no change can run. */
    const std::vector<UndoStep>& getUndoSteps() const { return undoSteps; }
    /** The most recently undone last. As getUndoSteps. */
    const std::vector<UndoStep>& getRedoSteps() const { return redoSteps; }

    /** From any thread. */
    int getNumUndoSteps() const;
    int getNumRedoSteps() const;
    /** The steps' names, most recent first, as a history menu lists them; from any thread. */
    std::vector<std::string> getStepNames(bool redoList) const;

    /** The number of changes currently open. */
    int getNesting() const { return nesting.load(); }

private:
    static UndoStep makeStep(Variant state, const PropertyContainer& properties, const std::string& name);
    bool move(std::vector<UndoStep>& from, std::vector<UndoStep>& to, int count);

    int savedDepth = 0;
    /** Held while a list changes and while another thread reads one. */
    mutable std::mutex listsLock;
    std::vector<UndoStep> undoSteps;
    std::vector<UndoStep> redoSteps;
    std::atomic<int> nesting{0};
};
} // namespace kelm
