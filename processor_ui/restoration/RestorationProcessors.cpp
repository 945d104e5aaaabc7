/*
 * Implements the Pristel, Fullcrest and Silvane processors and enters the whole restoration family
 * in a factory. One classId per type feeds both the factory entry and getProcessorId, so an
 * instance reports the id it was registered under. The editor headers are included here and not in
 * the processors' own header, so code that only needs the processors does not pull in the editors.
 */
#include "processor_ui/restoration/RestorationProcessors.h"

#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/DeRoomcastProcessor.h"
#include "processor_ui/restoration/FullcrestUI.h"
#include "processor_ui/restoration/PristelUI.h"
#include "processor_ui/restoration/SilvaneUI.h"
#include "processor_ui/restoration/UnveilProcessor.h"

namespace kelm::audio
{
Guid PristelProcessor::classId()
{
    return Guid::fromString("{A5E90E59-A02F-493B-9528-CDD1522CCE22}");
}

PristelProcessor::PristelProcessor()
{
    // Stands in the constructor body because both base classes are fully built by then.
    initialise(*this);
}

PristelProcessor::~PristelProcessor() = default;

Guid PristelProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* PristelProcessor::createEditor()
{
    return new PristelUI(*this);
}

Guid FullcrestProcessor::classId()
{
    return Guid::fromString("{B51ABC6B-8E03-4421-B935-6B4E7CA1A2C5}");
}

FullcrestProcessor::FullcrestProcessor()
{
    initialise(*this);
}

FullcrestProcessor::~FullcrestProcessor() = default;

Guid FullcrestProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* FullcrestProcessor::createEditor()
{
    return new FullcrestUI(*this);
}

Guid SilvaneProcessor::classId()
{
    return Guid::fromString("{16B74E81-71D1-498D-A07C-E42C8DE05702}");
}

SilvaneProcessor::SilvaneProcessor()
{
    initialise(*this);
}

SilvaneProcessor::~SilvaneProcessor() = default;

Guid SilvaneProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* SilvaneProcessor::createEditor()
{
    // SilvaneUI keeps a reference to this processor and its timer reads it every 40 ms, so the
    // editor must be deleted first.
    return new SilvaneUI(*this);
}

void registerRestorationProcessors(ProcessorFactory& factory)
{
    // The ids are static, so no processor has to exist to obtain one.
    factory.registerProcessor<PristelProcessor>(PristelProcessor::classId());
    factory.registerProcessor<FullcrestProcessor>(FullcrestProcessor::classId());
    factory.registerProcessor<SilvaneProcessor>(SilvaneProcessor::classId());
    factory.registerProcessor<UnveilProcessor>(UnveilProcessor::classId());
    factory.registerProcessor<CalmiraProcessor>(CalmiraProcessor::classId());
    factory.registerProcessor<CalmiraLightProcessor>(CalmiraLightProcessor::classId());
    factory.registerProcessor<DeRoomcastProcessor>(DeRoomcastProcessor::classId());
}
} // namespace kelm::audio
