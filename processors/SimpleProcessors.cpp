/*
 * Fills a processor factory with five audio processors, pairing each class with the GUID that its
 * own static classId returns, so that an identifier is written once, in the processor's class, and
 * is not repeated here.
 */
#include "processors/SimpleProcessors.h"

#include "processors/NormalizeProcessor.h"
#include "processors/SignalGeneratorProcessor.h"
#include "processors/TransposeProcessor.h"
#include "processors/VolumeCurveProcessor.h"
#include "processors/VolumeProcessor.h"

namespace kelm::audio
{
void registerSimpleProcessors(ProcessorFactory& factory)
{
    factory.registerProcessor<NormalizeProcessor>(NormalizeProcessor::classId());
    factory.registerProcessor<SignalGeneratorProcessor>(SignalGeneratorProcessor::classId());
    factory.registerProcessor<TransposeProcessor>(TransposeProcessor::classId());
    factory.registerProcessor<VolumeProcessor>(VolumeProcessor::classId());
    factory.registerProcessor<VolumeCurveProcessor>(VolumeCurveProcessor::classId());
}
} // namespace kelm::audio
