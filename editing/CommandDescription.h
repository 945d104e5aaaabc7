#pragma once

#include "core/PropertyContainer.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "editing/Selection.h"

#include <cstdint>

namespace kelm::audio
{
/** Which clip operation an undo step came from; kept as property 1 of the step's change description. */
enum class AudioClipCommandId : std::int32_t
{
    Cut = 1,
    ApplyProcessor = 7,
    Retouch = 8,
};

/** The change description an undoable clip edit passes to beginChange: property 0 a copy of the selection it
    applies to, property 1 the command id, and property 2, only with a processor, its ProcessorStateData. Runs on
    the thread that owns the processor's settings; allocates. */
PropertyContainer makeCommandDescription(const Selection& selection, AudioClipCommandId command,
                                         BaseAudioProcessor* processor);

/** Property ids of the change description. */
inline constexpr int commandSelectionProperty = 0;
inline constexpr int commandIdProperty = 1;
inline constexpr int commandProcessorProperty = 2;
} // namespace kelm::audio
