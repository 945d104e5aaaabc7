/*
 * Checks the processor factories against the expected catalogue table and through saved chain
 * files. A test takes a plug-in host, its own or the fixture's, and asks makeProcessorFactory for
 * the factory that belongs to that host's formats and known plug-ins. Processors are then created
 * by id and compared with the table or with what was saved. Added families are shared between
 * factories and the translation hook is a global setting, so the tests filter out ids the table
 * does not have and clear the hook after use.
 */
#include "processors/ProcessorCatalogue.h"

#include "core/MemoryStream.h"
#include "core/TranslationHook.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "processors/JuceProcessorWrapper.h"
#include "processors/VolumeCurveProcessor.h"
#include "processors/VolumeProcessor.h"
#include "tests/processors/gui/HostedPluginTestSupport.h"
#include "tests/support/ProcessorCatalogueTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelm::test::processorcataloguetest
{
namespace
{
using audio::ProcessorFactory;

/** The catalogue entries that have landed so far; each family's issue adds its names. */
const std::set<std::string> registeredNames{"Processor Chain",  "Normalize",           "Volume",    "Remove DC Offset",
                                            "Signal Generator", "Unavailable Plug-in", "Transpose", "Volume Curve"};

// Binary mode keeps the runtime from translating line ends, so two saved chains compare equal only
// when they match byte for byte.
std::vector<char> fileBytes(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProcessorCatalogueTest, OneFactoryPerHostForTheWholeRun)
{
    PluginHost first;
    PluginHost second;
    // The factory is identified by its address: the same formats and known list must give back the
    // same object, and another host must get its own.
    ProcessorFactory& a = audio::makeProcessorFactory(first.formats, first.known);
    EXPECT_EQ(&audio::makeProcessorFactory(first.formats, first.known), &a);
    EXPECT_NE(&audio::makeProcessorFactory(second.formats, second.known), &a);
}

TEST(ProcessorCatalogueTest, EveryEntryMakesANewProcessorOfItsRow)
{
    PluginHost host;
    ProcessorFactory& factory = audio::makeProcessorFactory(host.formats, host.known);
    std::vector<Guid> expected;
    for (const auto& row : processorCatalogue)
        if (registeredNames.count(row.name) != 0)
            expected.push_back(Guid::fromString(row.id));
    // Guards the set against a name with no row in the table, such as a misspelt one. Without this
    // check such a name would be left out of both the id comparison and the loop below.
    ASSERT_EQ(expected.size(), registeredNames.size());

    std::vector<Guid> catalogueIds;
    for (const Guid& id : factory.getProcessorIds())
        if (std::any_of(processorCatalogue.begin(), processorCatalogue.end(),
                        [&](const CatalogueRow& row) { return Guid::fromString(row.id) == id; }))
            catalogueIds.push_back(id);
    EXPECT_EQ(catalogueIds, expected);

    for (const auto& row : processorCatalogue)
    {
        const Guid id = Guid::fromString(row.id);
        if (registeredNames.count(row.name) == 0)
            continue;
        const auto first = factory.createProcessor(id);
        const auto second = factory.createProcessor(id);
        // These two stop the test on null, since the checks below dereference the result.
        ASSERT_NE(first, nullptr) << row.name;
        ASSERT_NE(second, nullptr) << row.name;
        EXPECT_NE(first, second) << row.name;
        EXPECT_EQ(first->getProcessorId(), id) << row.name;
        EXPECT_EQ(first->getName(), row.name);
        EXPECT_EQ(first->hasEditor(), row.hasEditor) << row.name;
    }
    // An id that nobody registered gives null and not a placeholder processor.
    EXPECT_EQ(factory.createProcessor(Guid::fromString("{00000000-1111-2222-3333-444444444444}")), nullptr);
}

TEST(ProcessorCatalogueTest, OnlyTheFallbackNamesAreTranslated)
{
    PluginHost host;
    ProcessorFactory& factory = audio::makeProcessorFactory(host.formats, host.known);
    // Upper case makes it visible which names pass through the hook: a translated name comes back
    // in capitals, an untranslated one as it was.
    setTranslationFunction([](const std::string& text) { return juce::String(text).toUpperCase().toStdString(); });
    std::vector<std::string> names;
    for (const char* id : {"{7FFF0CC9-8FF7-4C10-95F9-047957944664}", "{4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}",
                           "{3F655837-8858-43C3-A465-C1218B886B5D}"})
        names.push_back(factory.createProcessor(Guid::fromString(id))->getName());
    // Cleared before the comparison, so that later tests in the same run see plain names whatever
    // the result here.
    setTranslationFunction({});
    EXPECT_EQ(names, (std::vector<std::string>{"UNAVAILABLE PLUG-IN", "REMOVE DC OFFSET", "Volume"}));
}

// Smallest processor that can be registered: it hands its input back unchanged and has an id of
// its own, which lets the test below tell whether its family has arrived.
class StandInProcessor : public audio::BaseAudioProcessor
{
public:
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    std::string getName() const override { return "Stand-in"; }
    Guid getProcessorId() const override { return id; }
    static inline const Guid id = Guid::fromString("{5E1F0000-0000-4000-8000-0000000000A1}");
};

TEST(ProcessorCatalogueTest, AFamilyAddedLaterJoinsEveryFactory)
{
    PluginHost before;
    // Made before the family exists, so that the test covers a factory which has to be extended
    // afterwards as well as one built with the family already there.
    ProcessorFactory& early = audio::makeProcessorFactory(before.formats, before.known);
    EXPECT_FALSE(early.isRegistered(StandInProcessor::id));
    audio::addProcessorFamily("Stand-ins", [](ProcessorFactory& factory)
                              { factory.registerProcessor<StandInProcessor>(StandInProcessor::id); });
    EXPECT_TRUE(early.isRegistered(StandInProcessor::id));
    PluginHost after;
    ProcessorFactory& late = audio::makeProcessorFactory(after.formats, after.known);
    ASSERT_NE(late.createProcessor(StandInProcessor::id), nullptr);
    // Both ways of joining must give the same order: the plug-in wrapper sits at the same index
    // whether the family came after the factory was made or before.
    EXPECT_EQ(late.getIndexOf(audio::JuceProcessorWrapper::processorId),
              early.getIndexOf(audio::JuceProcessorWrapper::processorId));
    const auto names = audio::getProcessorFamilyNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Stand-ins"), names.end());
}

using CatalogueChainTest = HostedPluginTest;

// Saves a chain of volume, plug-in and curve, then loads it twice: once with the plug-in known and
// once with it taken off the known list. Each reloaded chain is saved again and must give the same
// bytes as the first file, so neither loading path may lose or rewrite anything.
TEST_F(CatalogueChainTest, AChainWithAPlugInReloadsAndKeepsAMissingOneUnchanged)
{
    ProcessorFactory& factory = audio::makeProcessorFactory(plugins->host.formats, plugins->host.known);
    auto made = factory.createProcessor(audio::CompositeAudioProcessor::processorId);
    auto chain = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(made);
    ASSERT_NE(chain, nullptr);
    const auto format = audio::makeChannelLayout(2, 48000.0);
    ASSERT_TRUE(chain->setFormats(format, format));

    auto volume = factory.createProcessor(audio::VolumeProcessor::classId());
    auto plugin = plugins->open("GoodVst3");
    auto curve = factory.createProcessor(audio::VolumeCurveProcessor::classId());
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(curve, nullptr);
    // Gives the plug-in a value that can be recognised after the reload, which shows that its
    // state travels with the chain and not just its identity.
    plugin->setParameterValue(0, 0.25f, nullptr, false);
    // Index -1 appends, so the members end up as volume at 0, plug-in at 1 and curve at 2, the
    // positions checked after loading.
    chain->insertProcessor(-1, volume);
    chain->insertProcessor(-1, plugin);
    chain->insertProcessor(-1, curve);

    const juce::File file = plugins->folder.folder.getChildFile("chain.kch");
    ASSERT_TRUE(audio::saveChainFile(*chain, file.getFullPathName().toStdString()));
    const auto saved = fileBytes(file);

    auto reloaded = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(
        factory.createProcessor(audio::CompositeAudioProcessor::processorId));
    ASSERT_TRUE(audio::loadChainFile(*reloaded, file.getFullPathName().toStdString()));
    ASSERT_EQ(reloaded->getNumProcessors(), 3);
    // The cast succeeds only for a hosted plug-in wrapper, so a null here means that the member
    // came back as something else.
    auto member = std::dynamic_pointer_cast<audio::JuceProcessorWrapper>(reloaded->getProcessor(1));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->getName(), "GoodVst3");
    EXPECT_NEAR(member->getParameterValue(0), 0.25f, 1.0e-6f);
    EXPECT_EQ(reloaded->getProcessor(0)->getProcessorId(), audio::VolumeProcessor::classId());
    EXPECT_EQ(reloaded->getProcessor(2)->getProcessorId(), audio::VolumeCurveProcessor::classId());
    const juce::File again = plugins->folder.folder.getChildFile("again.kch");
    ASSERT_TRUE(audio::saveChainFile(*reloaded, again.getFullPathName().toStdString()));
    EXPECT_EQ(fileBytes(again), saved);

    // Uninstalled since: the member loads as unavailable and keeps its record.
    const auto type = plugins->host.known.getTypeForIdentifierString(plugins->identifierOf("GoodVst3"));
    ASSERT_NE(type, nullptr);
    // The description found above is a copy owned by this test, so it stays valid after the entry
    // has left the list and can be used to put it back.
    plugins->host.known.removeType(*type);
    auto missing = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(
        factory.createProcessor(audio::CompositeAudioProcessor::processorId));
    const bool loaded = audio::loadChainFile(*missing, file.getFullPathName().toStdString());
    // Put back before any assertion: a failing ASSERT returns from the test at once and would
    // leave the plug-in missing from the list.
    plugins->host.known.addType(*type);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(missing->getNumProcessors(), 3);
    EXPECT_EQ(missing->getProcessor(1)->getName(), "Unavailable Plug-in");
    const juce::File unchanged = plugins->folder.folder.getChildFile("unchanged.kch");
    ASSERT_TRUE(audio::saveChainFile(*missing, unchanged.getFullPathName().toStdString()));
    // The unavailable member must write out the record it was loaded from, so a chain opened and
    // saved without the plug-in still works once it is installed again.
    EXPECT_EQ(fileBytes(unchanged), saved);
}
} // namespace
} // namespace kelm::test::processorcataloguetest
