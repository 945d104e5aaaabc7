#pragma once

#include "dsp/processors/ProcessorFactory.h"

/** The effect family of the catalogue: its processors for the factory and the editors of the simple processors,
    which live in the processors library and find their editors by GUID. */
namespace kelm::audio
{
/** Registers every effect processor class by its GUID. Called by the catalogue for each factory it makes. */
void registerEffectProcessors(ProcessorFactory& factory);

/** Registers the editors of the simple processors (Normalize, Signal Generator, Transpose, Volume, Volume Curve) by
   GUID. Called once at start-up; calling it again changes nothing. */
void registerEffectEditors();
} // namespace kelm::audio
