/*
 * Packs what an undo step needs to describe a clip edit into one property container: the
 * selection, the command and, when there is a processor, state data built from it during the call.
 */
#include "editing/CommandDescription.h"

#include "editing/ProcessorStateData.h"

namespace kelm::audio
{
PropertyContainer makeCommandDescription(const Selection& selection, AudioClipCommandId command,
                                         BaseAudioProcessor* processor)
{
    PropertyContainer description;
    description.setProperty(commandSelectionProperty, Variant(Selection(selection)), false);
    description.setProperty(commandIdProperty, Variant(command), false);
    if (processor != nullptr)
        description.setProperty(commandProcessorProperty, Variant(ProcessorStateData(*processor)), false);
    return description;
}
} // namespace kelm::audio
