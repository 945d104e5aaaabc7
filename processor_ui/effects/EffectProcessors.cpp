#include "processor_ui/effects/EffectProcessors.h"

#include "processor_ui/effects/ModulateProcessor.h"
#include "processors/ProcessorEditorRegistry.h"

namespace kelm::audio
{
void registerEffectProcessors(ProcessorFactory& factory)
{
    factory.registerProcessor<ModulateProcessor>(ModulateProcessor::classId());
}

void registerEffectEditors() {}
} // namespace kelm::audio
