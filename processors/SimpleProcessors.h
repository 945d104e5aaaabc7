#pragma once

#include "dsp/processors/ProcessorFactory.h"

/** The simple processors of the catalogue: Normalize, Signal Generator, Transpose, Volume and Volume Curve. */
namespace kelm::audio
{
/** Registers the five with the factory under their type GUIDs; each is created whole and initialises its settings
    manager in its constructor. Entries already present stay. */
void registerSimpleProcessors(ProcessorFactory& factory);
} // namespace kelm::audio
