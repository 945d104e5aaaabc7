/*
 * Checks where the wizard's two choice pages place their tiles and header at fixed window sizes.
 * Each test builds a wizard on its own services, sizes it, brings up the page and compares child
 * bounds, found by component name, before taking a screenshot.
 */
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/support/gui/ChildLookup.h"

#include <gtest/gtest.h>

namespace kelm::test::choicepagestest
{
namespace
{
// A missing child is reported as a non-fatal failure and yields an empty rectangle, so the
// remaining checks still run.
juce::Rectangle<int> boundsOf(juce::Component& page, const juce::String& name)
{
    if (auto* child = findChildByName(page, name))
        return child->getBounds();
    ADD_FAILURE() << "no child " << name;
    return {};
}

TEST(ChoicePagesTest, StartPageInTheWizardFrame)
{
    WizardServices services;
    CleaningWizard wizard(&services.registry, &services.pluginFormats, &services.knownPlugins, 4, nullptr,
                          services.clipboard, services.settings.get());
    // As the main window shows it.
    wizard.showHelpButton();
    wizard.showMenuButton();
    wizard.setSize(1024, 560);

    auto& page = *wizard.getCurrentPage();
    // The page starts 40 pixels down, leaving 560 - 40 = 520 of height. The positions below follow
    // from that: 512 - 316 = 196, 260 - 100 = 160 and 160 - 52 = 108.
    ASSERT_EQ(page.getBounds(), juce::Rectangle<int>(0, 40, 1024, 520));
    // W/2 - 316 and W/2 + 16 across, H/2 - 100 down, the header 52 pixels above the tiles.
    EXPECT_EQ(boundsOf(page, "recordButton"), juce::Rectangle<int>(196, 160, 296, 216));
    EXPECT_EQ(boundsOf(page, "importFilesButton"), juce::Rectangle<int>(528, 160, 296, 216));
    EXPECT_EQ(boundsOf(page, "headerLabel"), juce::Rectangle<int>(196, 108, 632, 24));

    KELM_EXPECT_SCREENSHOT(wizard, "wizard-start");
}

TEST(ChoicePagesTest, ExportChoiceTilesAreCentredWithTheirGap)
{
    WizardServices services;
    CleaningWizard wizard(&services.registry, &services.pluginFormats, &services.knownPlugins, 4, nullptr,
                          services.clipboard, services.settings.get());
    wizard.setSize(1024, 560);
    for (const int id : {32, 64, 80})
        ASSERT_TRUE(wizard.showPage(id));
    // Fetched only after the loop, since each showPage changes the current page.
    auto& page = *wizard.getCurrentPage();
    // Two 280 pixel tiles and a 24 pixel gap take 584, so the left one starts at (1024 - 584) / 2
    // = 220 and the right one at 220 + 304 = 524.
    EXPECT_EQ(boundsOf(page, "burnButton"), juce::Rectangle<int>(220, 180, 280, 200));
    EXPECT_EQ(boundsOf(page, "saveFilesButton"), juce::Rectangle<int>(524, 180, 280, 200));
    EXPECT_EQ(boundsOf(page, "headerLabel"), juce::Rectangle<int>(212, 132, 600, 24));
    wizard.showHelpButton();
    wizard.showMenuButton();
    KELM_EXPECT_SCREENSHOT(wizard, "wizard-export-choice");

    // Narrower than the tiles: they keep their size and are cut off at the edges.
    wizard.setSize(400, 300);
    // (400 - 584) / 2 = -92, and the right tile ends at 212 + 280 = 492, beyond the 400 pixel
    // width.
    EXPECT_EQ(boundsOf(page, "burnButton"), juce::Rectangle<int>(-92, 50, 280, 200));
    EXPECT_EQ(boundsOf(page, "saveFilesButton"), juce::Rectangle<int>(212, 50, 280, 200));
}
} // namespace
} // namespace kelm::test::choicepagestest
