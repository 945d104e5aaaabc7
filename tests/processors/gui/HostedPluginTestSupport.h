#pragma once

#include "processors/JuceProcessorWrapper.h"
#include "tests/audio_io/plugins/PlugInTestSupport.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace kelm::test
{
/** The fixture plug-ins as the application gets them: copied into a private folder, accepted by the real scanner
    and validation process into a known list, opened through the application's two formats. */
class HostedPlugins
{
public:
    /** The named VST modules, and GoodVst3 with withGoodVst3. */
    explicit HostedPlugins(std::initializer_list<const char*> vstNames = {"GoodVst", "MonoVst", "LatentVst", "ThrowVst",
                                                                          "NanVst"},
                           bool withGoodVst3 = true)
    {
        juce::StringArray files;
        for (const auto* name : vstNames)
            files.add(copyBuiltVst(name, folder.sub("vst")).getFullPathName());
        if (withGoodVst3)
            files.add(copyBuiltVst3("GoodVst3", folder).getFullPathName());

        RecordingScanListener listener;
        PlugInScanner scanner(host.formats, host.known, false,
                              juce::File(kelm::test::buildPath(KELM_PLUGIN_VALIDATION)));
        scanner.addListener(&listener);
        scanner.setSearchPath(PluginHost::vstIndex, {});
        scanner.setSearchPath(PluginHost::vst3Index, {});
        scanner.scanFiles(files);
        scanned = pumpMessagesUntil([&] { return !listener.finished.empty(); }, 60000);
    }

    /** The known description's identifier; empty when the scan did not accept the plug-in. */
    juce::String identifierOf(const juce::String& name) const
    {
        for (const auto& type : host.known.getTypes())
            if (type.name == name)
                return type.createIdentifierString();
        return {};
    }

    std::shared_ptr<audio::JuceProcessorFactory> makeContext()
    {
        return std::make_shared<audio::JuceProcessorFactory>(host.known, host.formats);
    }

    /** A wrapper over the named plug-in, shared as a chain holds it. */
    std::shared_ptr<audio::JuceProcessorWrapper> open(const juce::String& name)
    {
        return std::make_shared<audio::JuceProcessorWrapper>(makeContext(), identifierOf(name));
    }

    TemporaryFolder folder;
    PluginHost host;
    bool scanned = false;
};

/** One scan for the whole suite: the validation process takes a while per plug-in. */
class HostedPluginTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { plugins = std::make_unique<HostedPlugins>(); }
    static void TearDownTestSuite() { plugins.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(plugins->scanned) << "the fixture plug-ins were not scanned in time";
        for (const auto* name : {"GoodVst", "MonoVst", "LatentVst", "ThrowVst", "NanVst", "GoodVst3"})
            ASSERT_TRUE(plugins->identifierOf(name).isNotEmpty()) << name << " was not accepted";
    }

    static inline std::unique_ptr<HostedPlugins> plugins;
};
} // namespace kelm::test
