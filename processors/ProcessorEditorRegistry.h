#pragma once

#include "core/Guid.h"

#include <functional>

/** Editors for processors, found by processor type GUID, so that a processor in a lower layer can offer an editor
    that a higher layer builds: each editor family registers its creators at start-up, and a processor's
    createEditor asks here.

    Threads: registration and creation may run on any thread (a mutex guards the table); creators run outside the
    lock. Creating an editor is for the message thread, as editors are components. */
namespace kelm::audio
{
class BaseAudioProcessor;
class ProcessorUI;

/** Makes a new editor (the caller owns it) bound to the processor. */
using ProcessorEditorCreator = std::function<ProcessorUI*(BaseAudioProcessor&)>;

/** Registers or replaces the creator for the processor type; an empty creator removes the entry. */
void registerProcessorEditor(const Guid& processorId, ProcessorEditorCreator creator);

/** A new editor from the creator registered for processor.getProcessorId(); null when none is registered. */
ProcessorUI* createRegisteredEditor(BaseAudioProcessor& processor);
} // namespace kelm::audio
