// The plug-in manager as the user sees it: two known plug-ins and one blacklisted file, with the "VST Directories"
// editor that "Folders..." opened beside it.
#include "audio_io/plugins/PlugInManager.h"
#include "tests/audio_io/plugins/PlugInTestSupport.h"
#include "tests/support/TestPaths.h"
#include "tests/support/gui/ButtonClicks.h"
#include "ui/themes/BaseTheme.h"

namespace kelm::test::pluginmanagerscreenshottest
{
namespace
{
/** The manager and, to its right, a picture of the folder editor from its own window. */
class Gallery : public juce::Component
{
public:
    Gallery(PlugInManager& shownManager, const juce::Image& editorImage) : editor(editorImage)
    {
        addAndMakeVisible(shownManager);
        setSize(shownManager.getWidth() + 16 + editor.getWidth(), shownManager.getHeight());
        editorX = shownManager.getWidth() + 16;
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff202020));
        g.drawImageAt(editor, editorX, 0);
    }

private:
    juce::Image editor;
    int editorX = 0;
};

TEST(PlugInManagerScreenshotTest, ManagerWithTheFolderEditor)
{
    const TemporaryFolder temporary;
    PluginHost host;
    host.known.addType(
        makeKnownType("Warm Compressor", "VST", "Dynamics", "Analog Lane", "Warm Compressor [S]", "2.0"));
    host.known.addType(makeKnownType("Echo Chamber", "VST3", "Fx|Delay", "Kelm Audio", "Echo Chamber Stereo", "1.4.2"));
    host.known.addToBlacklist("/usr/lib/vst3/Broken Reverb.vst3");

    juce::PropertiesFile settings(temporary.folder.getChildFile("settings.xml"), juce::PropertiesFile::Options());
    settings.setValue(PlugInManager::getSearchPathKey("VST"), "/usr/lib/vst;/usr/local/lib/vst;/home/user/.vst");
    settings.setValue(PlugInManager::getSearchPathKey("VST3"), "");

    PlugInManager manager(host.formats, host.known, &settings, false,
                          juce::File(kelm::test::buildPath(KELM_PLUGIN_VALIDATION)));
    ASSERT_TRUE(clickButton(manager.getFoldersButton()));
    auto* editor = manager.getPathListEditor();
    ASSERT_NE(editor, nullptr);
    editor->getListBox().selectRow(1);
    manager.getTable().selectRow(0);
    // Past the clicked button's flash, so that it is drawn at rest.
    pumpMessages(400);
    ASSERT_EQ(manager.getNumRows(), 3);
    ASSERT_EQ(manager.getCellText(0, 1), "Echo Chamber");

    const auto editorImage = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    Gallery gallery(manager, editorImage);
    KELM_EXPECT_SCREENSHOT(gallery, "plugin-manager");
    gallery.removeChildComponent(&manager);
}
} // namespace
} // namespace kelm::test::pluginmanagerscreenshottest
