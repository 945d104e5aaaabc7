/*
 * Drives the chain editor with hosted plug-ins placed among the catalogue's own processors. The
 * fixture supplies the plug-in host and an empty chain for each test; a test fills the chain,
 * opens an editor on it and feeds that editor mouse events, menu ids or files. One test examines a
 * plug-in that has stopped working, through its tooltip and a rendered picture. The other follows
 * a working plug-in from the add menu through its window into a saved file and back into a second
 * chain.
 */
#include "editors/ChainEditor.h"

#include "core/Guid.h"
#include "processors/JuceProcessorWrapper.h"
#include "processors/ProcessorCatalogue.h"
#include "tests/processors/gui/HostedPluginTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::chaineditorplugintest
{
namespace
{
using audio::CompositeAudioProcessor;

std::vector<char> fileBytes(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p, juce::Point<float> down)
{
    // The last argument tells the receiver whether the mouse was dragged. It is true as soon as p
    // differs from the press position, so a plain press passes the same point twice.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time(), down, juce::Time(), 1, p != down);
}

class ChainEditorPluginTest : public HostedPluginTest
{
protected:
    std::shared_ptr<audio::BaseAudioProcessor> create(const char* id)
    {
        return audio::makeProcessorFactory(plugins->host.formats, plugins->host.known)
            .createProcessor(Guid::fromString(id));
    }

    /** ThrowVst after it gave up: it passes audio through and says why. */
    std::shared_ptr<audio::JuceProcessorWrapper> faultedPlugin()
    {
        auto wrapper = plugins->open("ThrowVst");
        const auto format = audio::makeChannelLayout(2, 48000.0);
        EXPECT_TRUE(wrapper->setFormats(format, format));
        // Parameter 0 at 1.0 makes the plug-in fail, and the five silent blocks below are enough
        // for the wrapper to give up on it.
        wrapper->setParameterValue(0, 1.0f, nullptr, false);
        audio::Signal32 input(2, 256);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                input.getWritePointer(channel)[i] = 0.0f;
        for (int block = 0; block < 5; ++block)
            wrapper->process(input, false);
        EXPECT_TRUE(wrapper->isFaulted());
        return wrapper;
    }

    std::shared_ptr<CompositeAudioProcessor> chain = std::make_shared<CompositeAudioProcessor>();
};

TEST_F(ChainEditorPluginTest, AFaultedPlugInIsDrawnInRedWithItsFaultAsTooltip)
{
    chain->insertProcessor(-1, create("{3F655837-8858-43C3-A465-C1218B886B5D}"));
    chain->insertProcessor(-1, create("{1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}"));
    auto faulted = faultedPlugin();
    chain->insertProcessor(-1, faulted);
    chain->insertProcessor(-1, create("{4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}"));
    chain->setBypassed(1, true);
    ChainEditor editor(plugins->host.formats, plugins->host.known, chain, 4);
    editor.setSize(336, 180);

    EXPECT_TRUE(editor.getRowTooltip(0).isEmpty());
    EXPECT_EQ(editor.getRowTooltip(2), juce::String(faulted->getFaultText()));
    EXPECT_TRUE(editor.getRowTooltip(2).contains("ThrowVst gave up"));

    // Row 0 dragged below row 2: the name in the highlight, the marker above row 3.
    const juce::Point<float> grip(10.0f, 17.0f);
    editor.mouseDown(mouseAt(editor, grip, grip));
    // Rows stand 28 pixels apart from y 3, so y = 3 + 84 + 10 = 97 lies 10 pixels inside row 3 and
    // gives drop gap 3. No release follows, which keeps the drag in progress for the picture.
    editor.mouseDrag(mouseAt(editor, {10.0f, 3.0f + 28.0f * 3.0f + 10.0f}, grip));
    ASSERT_EQ(editor.getDragTarget(), 3);
    KELM_EXPECT_SCREENSHOT(editor, "chain-editor");
}

TEST_F(ChainEditorPluginTest, AChainWithAPlugInRoundTripsAndItsEditorIsUnscaled)
{
    const auto format = audio::makeChannelLayout(2, 48000.0);
    // The chain gets its format before anything is added, because the wrapper is expected to be
    // prepared as soon as the menu answer has inserted it.
    ASSERT_TRUE(chain->setFormats(format, format));
    ChainEditor editor(plugins->host.formats, plugins->host.known, chain, 4);
    editor.setSize(336, 300);
    const auto types = plugins->host.known.getTypes();
    int goodVst3 = -1;
    for (int i = 0; i < types.size(); ++i)
        if (types[i].name == "GoodVst3")
            goodVst3 = i;
    ASSERT_GE(goodVst3, 0);

    // A plug-in's menu id is the first plug-in id plus its position in the known list, which the
    // loop above looked up by name.
    editor.addMenuItemChosen(ChainEditor::firstPluginItemId + goodVst3);
    ASSERT_EQ(chain->getNumProcessors(), 1);
    auto wrapper = std::dynamic_pointer_cast<audio::JuceProcessorWrapper>(chain->getProcessor(0));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(wrapper->hasPlugin());
    EXPECT_TRUE(wrapper->isPrepared());
    auto* window = editor.getOpenEditor(0) != nullptr
                       ? dynamic_cast<ui::FloatingDesktopWindow*>(editor.getOpenEditor(0)->getTopLevelComponent())
                       : nullptr;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getDesktopScaleFactor(), 1.0f);
    EXPECT_EQ(window->getName(), "GoodVst3");
    wrapper->setParameterValue(0, 0.25f, nullptr, false);
    chain->insertProcessor(-1, create("{3F655837-8858-43C3-A465-C1218B886B5D}"));
    chain->setBypassed(0, true);
    // The chain was changed directly and not through the editor, so the rows have to be rebuilt to
    // match its two members.
    editor.rebuildRows();

    const juce::File file = plugins->folder.folder.getChildFile("plugin.chain");
    ASSERT_TRUE(editor.writeChainFile(file));
    auto otherChain = std::make_shared<CompositeAudioProcessor>();
    // Loading creates the members through the chain's factory, so the chain is lent one before
    // readChainFile.
    otherChain->setProcessorFactory(&editor.getProcessorFactory());
    ChainEditor other(plugins->host.formats, plugins->host.known, otherChain, 4);
    ASSERT_TRUE(other.readChainFile(file));
    ASSERT_EQ(otherChain->getNumProcessors(), 2);
    auto reloaded = std::dynamic_pointer_cast<audio::JuceProcessorWrapper>(otherChain->getProcessor(0));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->getName(), "GoodVst3");
    EXPECT_NEAR(reloaded->getParameterValue(0), 0.25f, 1.0e-6f);
    EXPECT_TRUE(otherChain->isBypassed(0));
    const juce::File again = plugins->folder.folder.getChildFile("again.chain");
    ASSERT_TRUE(other.writeChainFile(again));
    EXPECT_EQ(fileBytes(again), fileBytes(file));
    // The lent factory is taken back while the editor that supplied it still exists.
    otherChain->setProcessorFactory(nullptr);
    editor.closeAllEditors();
}
} // namespace
} // namespace kelm::test::chaineditorplugintest
