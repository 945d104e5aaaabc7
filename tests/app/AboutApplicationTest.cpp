/*
 * Checks the About box and the keyboard shortcuts page as built components: their bounds against
 * fixed numbers and their own child tables, their texts, and what their buttons do. The About
 * tests read the labels in English and under a temporary German translation, then close the
 * floating window through its button. The shortcuts test removes a command's key and expects the
 * reset button to bring it back.
 */
#include "app/AboutApplication.h"
#include "app/CustomizeShortcutsComponent.h"
#include "app/Translation.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace aboutapplicationtest
{

namespace
{
// __DATE__ ends in the four-digit year, so "Jan  5 2031" would give "2031". It is the year this
// test was compiled, not the year it runs.
const juce::String buildYear = juce::String(__DATE__).getLastCharacters(4);

TEST(AboutApplicationTest, FollowsItsTableAt400By320)
{
    AboutApplication box;
    EXPECT_EQ(box.getWidth(), 400);
    EXPECT_EQ(box.getHeight(), 320);
    kelm::test::expectScreenFollowsTable({"about", [] { return std::make_unique<AboutApplication>(); },
                                          [] { return kelm::ui::describeChildren(AboutApplication::childTable()); }},
                                         {{400, 320}});
    auto* ok = kelm::test::findChildByName<juce::Button>(box, "okButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->getBounds(), juce::Rectangle<int>(280, 280, 108, 28));
    // The button ends at 280 + 108 = 388, which leaves a margin of 12 in a width of 400; below it,
    // 320 - (280 + 28) leaves 12 as well.
    EXPECT_EQ(box.getWidth() - ok->getRight(), 12);
    auto* info = kelm::test::findChildByName<juce::Label>(box, "infoLabel");
    auto* copyright = kelm::test::findChildByName<juce::Label>(box, "copyrightLabel");
    ASSERT_NE(info, nullptr);
    ASSERT_NE(copyright, nullptr);
    EXPECT_EQ(info->getBounds(), juce::Rectangle<int>(12, 188, 376, 72));
    EXPECT_EQ(copyright->getBounds(), juce::Rectangle<int>(28, 105, 346, 24));

    const auto notice =
        juce::String::fromUTF8("Copyright \xc2\xa9 ") + buildYear + " Kelm Digital. All rights reserved.";
    EXPECT_EQ(copyright->getText(), notice);
    EXPECT_EQ(copyright->findColour(juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ(info->findColour(juce::Label::textColourId), juce::Colours::black);
    const auto lines = juce::StringArray::fromLines(info->getText());
    // The count includes the blank line between the notice and the credits.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Version 2.0.2");
    EXPECT_EQ(lines[1], notice);
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(lines[3].contains("VST"));
    EXPECT_TRUE(lines[4].contains("LAME") && lines[4].contains("https://lame.sourceforge.io"));
    EXPECT_EQ(info->getFont().getHeight(), 13.0f);
}

TEST(AboutApplicationTest, GermanTranslationReachesVersionAndRights)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("loc", "");
    folder.createDirectory();
    // Only two phrases are translated, so the version number and the company name must come
    // through unchanged around them.
    folder.getChildFile("Sonaflint_de.loc")
        .replaceWithText("language: German\n\"Version\" = \"Programmversion\"\n"
                         "\"All rights reserved.\" = \"Alle Rechte vorbehalten.\"\n");
    ASSERT_TRUE(translation::installTranslation(folder, "de"));
    AboutApplication box;
    // Removed before the first check on the box, because a failing ASSERT returns at once and
    // would leave German installed for later tests. The labels must therefore have taken their
    // texts during construction.
    translation::removeTranslation();
    auto* info = kelm::test::findChildByName<juce::Label>(box, "infoLabel");
    auto* copyright = kelm::test::findChildByName<juce::Label>(box, "copyrightLabel");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->getText().startsWith("Programmversion 2.0.2\n")) << info->getText();
    EXPECT_TRUE(copyright->getText().endsWith("Kelm Digital. Alle Rechte vorbehalten.")) << copyright->getText();
}

TEST(AboutApplicationTest, OkClosesAndDeletesTheFloatingWindow)
{
    auto box = AboutApplication::show(nullptr);
    ASSERT_NE(box.getComponent(), nullptr);
    ASSERT_NE(box->getParentComponent(), nullptr);
    EXPECT_EQ(box->getParentComponent()->getName(), "About Sonaflint");
    // A SafePointer becomes null when its component is deleted, so the window can still be tested
    // after it is gone.
    juce::Component::SafePointer<juce::Component> window(box->getParentComponent());
    // Not clickButton: the click deletes the button.
    kelm::test::findChildByName<juce::Button>(*box, "okButton")->triggerClick();
    // triggerClick only posts the click, so messages have to run before anything closes. Both the
    // box and its window must go.
    EXPECT_TRUE(kelm::test::pumpMessagesUntil([&] { return box == nullptr && window == nullptr; }));
}

TEST(AboutApplicationTest, Screenshot)
{
    AboutApplication box;
    // The build year's lines change with the year.
    KELM_EXPECT_SCREENSHOT(box, "about", {8, 0.002, {{28, 105, 346, 24}, {12, 200, 376, 16}}});
}

/** A command set with one command whose default key is Ctrl+K. */
struct ShortcutFixture
{
    ShortcutFixture()
    {
        juce::ApplicationCommandInfo info(1);
        info.setInfo("Repeat", "Repeats the last step", "Editing", 0);
        info.addDefaultKeypress('k', juce::ModifierKeys::commandModifier);
        commands.registerCommand(info);
        commands.getKeyMappings()->resetToDefaultMappings();
    }
    juce::ApplicationCommandManager commands;
};

TEST(CustomizeShortcutsComponentTest, FollowsItsTableAndResetsToTheDefaults)
{
    // Declared before the pages so that it is destroyed after them: they work on key mappings that
    // its command manager owns.
    ShortcutFixture fixture;
    kelm::test::expectScreenFollowsTable(
        {"shortcuts",
         [&fixture] { return std::make_unique<CustomizeShortcutsComponent>(*fixture.commands.getKeyMappings()); },
         [] { return kelm::ui::describeChildren(CustomizeShortcutsComponent::childTable()); }},
        {{600, 400}, {500, 300}});

    auto& mappings = *fixture.commands.getKeyMappings();
    CustomizeShortcutsComponent page(mappings);
    page.setSize(600, 400);
    // At 600 by 400 the editor keeps 16 pixels on both sides (16 + 568 = 584) and ends at 336, 16
    // above the reset button.
    EXPECT_EQ(kelm::test::findChildByName(page, "mappingEditor")->getBounds(), juce::Rectangle<int>(16, 24, 568, 312));
    auto* reset = kelm::test::findChildByName<juce::Button>(page, "resetButton");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->getBounds(), juce::Rectangle<int>(440, 352, 150, 28));

    // Emptied first, and still empty after applyChanges, so the key found after the click can only
    // come from the reset.
    mappings.clearAllKeyPresses(1);
    page.applyChanges();
    EXPECT_TRUE(mappings.getKeyPressesAssignedToCommand(1).isEmpty());
    kelm::test::clickButton(*reset);
    // Exactly one key: the reset must not add the default twice.
    ASSERT_EQ(mappings.getKeyPressesAssignedToCommand(1).size(), 1);
    EXPECT_EQ(mappings.getKeyPressesAssignedToCommand(1)[0],
              juce::KeyPress('k', juce::ModifierKeys::commandModifier, 0));
}
} // namespace
} // namespace aboutapplicationtest
