/*
 * Fills the two lookup tables that turn a GUID into an effect object or an editor. One function
 * hands effect processor classes to a ProcessorFactory passed in by the caller; the other puts
 * editor-making functions into the editor registry, which takes no factory and so is shared. The
 * lists do not overlap: the five processors given an editor here are not added to the factory
 * here. Both rely on classId() as the key, so a class is found under the same GUID it reports.
 */
#include "processor_ui/effects/EffectProcessors.h"

#include "processor_ui/effects/BalanciaProcessor.h"
#include "processor_ui/effects/ChannelMixerProcessor.h"
#include "processor_ui/effects/ConvolveProcessor.h"
#include "processor_ui/effects/DitherProcessor.h"
#include "processor_ui/effects/DynamicsProcessor.h"
#include "processor_ui/effects/EchoProcessor.h"
#include "processor_ui/effects/FadeProcessor.h"
#include "processor_ui/effects/HarmonizeProcessor.h"
#include "processor_ui/effects/LimitProcessor.h"
#include "processor_ui/effects/ModulateProcessor.h"
#include "processor_ui/effects/MultibandDynamicsProcessor.h"
#include "processor_ui/effects/NormalizeUI.h"
#include "processor_ui/effects/PhonoFilterProcessor.h"
#include "processor_ui/effects/PlurionProcessor.h"
#include "processor_ui/effects/ReferenceCancellerProcessor.h"
#include "processor_ui/effects/ReverbProcessor.h"
#include "processor_ui/effects/RoomcastProcessor.h"
#include "processor_ui/effects/SignalGeneratorUI.h"
#include "processor_ui/effects/TimeStretchProcessor.h"
#include "processor_ui/effects/TransposeUI.h"
#include "processor_ui/effects/VolumeCurveUI.h"
#include "processor_ui/effects/VolumeUI.h"
#include "processor_ui/effects/ZestoraProcessor.h"
#include "processors/ProcessorEditorRegistry.h"

namespace kelm::audio
{
namespace
{
/** The editor of Processor's type on a processor of that type; null for anything else under the same GUID. */
template <typename Processor, typename Editor>
void registerEditor()
{
    // The lambda captures nothing: both types are fixed by the template arguments, so each
    // instantiation yields its own maker and no state has to outlive this call.
    registerProcessorEditor(Processor::classId(),
                            [](BaseAudioProcessor& processor) -> ProcessorUI*
                            {
                                // The registry passes the base type, so the real type is checked
                                // at run time. The pointer form of dynamic_cast gives null on a
                                // mismatch, where the reference form would throw.
                                auto* typed = dynamic_cast<Processor*>(&processor);
                                // The editor is created with plain new and no pointer to it is
                                // kept here, so deleting it falls to whoever receives it. It is
                                // built on a reference to the processor.
                                return typed != nullptr ? new Editor(*typed) : nullptr;
                            });
}
} // namespace

// A new effect needs its header above and one line here. The template argument and the classId()
// call must name the same class, since a mixed pair would still compile and file one class under
// the GUID of another.
void registerEffectProcessors(ProcessorFactory& factory)
{
    factory.registerProcessor<ModulateProcessor>(ModulateProcessor::classId());
    factory.registerProcessor<HarmonizeProcessor>(HarmonizeProcessor::classId());
    factory.registerProcessor<DitherProcessor>(DitherProcessor::classId());
    factory.registerProcessor<PhonoFilterProcessor>(PhonoFilterProcessor::classId());
    factory.registerProcessor<DynamicsProcessor>(DynamicsProcessor::classId());
    factory.registerProcessor<LimitProcessor>(LimitProcessor::classId());
    factory.registerProcessor<MultibandDynamicsProcessor>(MultibandDynamicsProcessor::classId());
    factory.registerProcessor<BalanciaProcessor>(BalanciaProcessor::classId());
    factory.registerProcessor<BalanciaLightProcessor>(BalanciaLightProcessor::classId());
    factory.registerProcessor<PlurionProcessor>(PlurionProcessor::classId());
    factory.registerProcessor<ReverbProcessor>(ReverbProcessor::classId());
    factory.registerProcessor<RoomcastProcessor>(RoomcastProcessor::classId());
    factory.registerProcessor<ZestoraProcessor>(ZestoraProcessor::classId());
    factory.registerProcessor<ReferenceCancellerProcessor>(ReferenceCancellerProcessor::classId());
    factory.registerProcessor<ChannelMixerProcessor>(ChannelMixerProcessor::classId());
    factory.registerProcessor<ConvolveProcessor>(ConvolveProcessor::classId());
    factory.registerProcessor<EchoProcessor>(EchoProcessor::classId());
    factory.registerProcessor<TimeStretchProcessor>(TimeStretchProcessor::classId());
    factory.registerProcessor<FadeProcessor>(FadeProcessor::classId());
}

// Each line must pair a processor with an editor whose constructor accepts a reference to that
// processor; a wrong pair fails to compile inside registerEditor.
void registerEffectEditors()
{
    registerEditor<NormalizeProcessor, NormalizeUI>();
    registerEditor<SignalGeneratorProcessor, SignalGeneratorUI>();
    registerEditor<TransposeProcessor, TransposeUI>();
    registerEditor<VolumeProcessor, VolumeUI>();
    registerEditor<VolumeCurveProcessor, VolumeCurveUI>();
}
} // namespace kelm::audio
