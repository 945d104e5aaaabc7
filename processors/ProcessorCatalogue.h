#pragma once

#include "dsp/processors/ProcessorFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <string>
#include <vector>

/** The application's catalogue of processors: every type that can stand in a processing chain, as one factory per
    plug-in host (format manager and known list). Families of processors (restoration, effects, ...) add their
    registration at start-up; every factory made, before or after, gets every family.

    Factories live until the process ends: chains keep a plain pointer to the factory that made them, so a factory
    must outlive every chain, nested ones included. Message thread. */
namespace kelm::audio
{
using ProcessorFamily = std::function<void(ProcessorFactory&)>;

/** Appends a family to the process-wide list and registers it with every factory already made. The name is for
    diagnostics; a second family of the same name is added as well. Any thread (a mutex guards the list). */
void addProcessorFamily(const std::string& name, ProcessorFamily registerFamily);

/** The names of the families added so far, in order. */
std::vector<std::string> getProcessorFamilyNames();

/** The factory of this host, made on first use and the same one after: the processor chain, the simple processors,
    Remove DC Offset, each family in order, and the plug-in wrapper last. */
ProcessorFactory& makeProcessorFactory(juce::AudioPluginFormatManager& formatManager,
                                       juce::KnownPluginList& knownPlugins);
} // namespace kelm::audio
