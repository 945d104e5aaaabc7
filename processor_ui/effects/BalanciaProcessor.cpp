/*
 * Sets up the full and the light edition of one equaliser, each with its own class id and editor;
 * the light constructor trims the parameter table before it calls initialise, which has to come
 * last.
 */
#include "processor_ui/effects/BalanciaProcessor.h"

#include "processor_ui/effects/BalanciaUI.h"

namespace kelm::audio
{
Guid BalanciaProcessor::classId()
{
    return Guid::fromString("{608FC51B-3A3C-4AEF-B4A3-351EA9C368EE}");
}

BalanciaProcessor::BalanciaProcessor()
{
    initialise(*this);
}

BalanciaProcessor::~BalanciaProcessor() = default;

ProcessorUI* BalanciaProcessor::createEditor()
{
    return new BalanciaUI(*this);
}

Guid BalanciaLightProcessor::classId()
{
    return Guid::fromString("{CCE74AF8-71DA-41CA-8008-CD3EF906510D}");
}

BalanciaLightProcessor::BalanciaLightProcessor()
{
    // The mode goes back to zero while its parameter is still in the table to be set.
    if (getParameterValue(phaseModeIndex) != 0.0f)
        setParameterValue(phaseModeIndex, 0.0f, nullptr, true);
    // Emptied before the settings manager reads the table, so presets never carry the phase mode or latency.
    removeParameter(phaseModeIndex);
    removeParameter(latencyIndex);
    initialise(*this);
}

BalanciaLightProcessor::~BalanciaLightProcessor() = default;

ProcessorUI* BalanciaLightProcessor::createEditor()
{
    return new BalanciaLightUI(*this);
}
} // namespace kelm::audio
