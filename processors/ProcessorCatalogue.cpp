/*
 * Holds the process-wide list of processor families and one factory per pair of format manager and
 * known list. Adding a family and making a factory take the same lock, so a family reaches a
 * factory either through the loop over existing factories or while the new one is filled.
 */
#include "processors/ProcessorCatalogue.h"

#include "dsp/effects/RemoveOffset.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "processors/JuceProcessorWrapper.h"
#include "processors/SimpleProcessors.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kelm::audio
{
namespace
{
const Guid removeOffsetId{0x4458BFC4, 0x8A6D, 0x4298, {0xA6, 0x9D, 0xEE, 0x40, 0xEB, 0x35, 0xDC, 0xAA}};

struct Family
{
    std::string name;
    ProcessorFamily registerFamily;
};

struct HostFactory
{
    juce::AudioPluginFormatManager* formatManager;
    juce::KnownPluginList* knownPlugins;
    // Held by pointer so that the factory keeps its address when the vector grows; references
    // handed out earlier stay valid.
    std::unique_ptr<ProcessorFactory> factory;
};

struct Catalogue
{
    // Recursive because registration functions run with the lock held: one that asks for the
    // family names on the same thread does not deadlock.
    std::recursive_mutex lock;
    std::vector<Family> families;
    std::vector<HostFactory> factories;
};

Catalogue& catalogue()
{
    // Never destroyed: chains still alive when the process ends point at these factories.
    static auto* instance = new Catalogue();
    return *instance;
}
} // namespace

void addProcessorFamily(const std::string& name, ProcessorFamily registerFamily)
{
    // An empty function is refused here, since calling it later would throw.
    if (!registerFamily)
        return;
    auto& all = catalogue();
    std::lock_guard guard(all.lock);
    all.families.push_back({name, registerFamily});
    for (auto& made : all.factories)
        registerFamily(*made.factory);
}

std::vector<std::string> getProcessorFamilyNames()
{
    auto& all = catalogue();
    std::lock_guard guard(all.lock);
    std::vector<std::string> names;
    for (const auto& family : all.families)
        names.push_back(family.name);
    return names;
}

ProcessorFactory& makeProcessorFactory(juce::AudioPluginFormatManager& formatManager,
                                       juce::KnownPluginList& knownPlugins)
{
    auto& all = catalogue();
    std::lock_guard guard(all.lock);
    // Hosts are told apart by the addresses of both objects, not by their content.
    for (auto& made : all.factories)
        if (made.formatManager == &formatManager && made.knownPlugins == &knownPlugins)
            return *made.factory;

    auto factory = std::make_unique<ProcessorFactory>();
    registerCompositeAudioProcessor(*factory);
    registerSimpleProcessors(*factory);
    factory->registerProcessor<RemoveOffset>(removeOffsetId);
    for (const auto& family : all.families)
        family.registerFamily(*factory);
    registerPluginWrapper(*factory, formatManager, knownPlugins);
    // Stored only after all registrations have run, so an exception in one leaves no half-filled
    // factory behind.
    all.factories.push_back({&formatManager, &knownPlugins, std::move(factory)});
    return *all.factories.back().factory;
}
} // namespace kelm::audio
