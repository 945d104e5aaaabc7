/*
 * Copies a processor's identity, state and parameters once, at construction, so they can be read
 * later without it.
 */
#include "editing/ProcessorStateData.h"

namespace kelm::audio
{
ProcessorStateData::ProcessorStateData(BaseAudioProcessor& processor)
    : processorId(processor.getProcessorId()), name(processor.getName()), state(std::make_shared<files::MemoryStream>())
{
    if (!processor.saveState(state))
        state.reset();
    const int count = processor.getNumParameters();
    // A negative count would turn into a huge size_t, so it reserves nothing.
    parameters.reserve(static_cast<std::size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        parameters.push_back(
            {processor.getParameterInfo(i), processor.getParameterValue(i), processor.getParameterText(i)});
}
} // namespace kelm::audio
