/*
 * Checks the about dialog from outside: the places of its children, the fonts and texts of its
 * labels, its painted background, and what becomes of it when OK is clicked or its window is
 * destroyed. The tests build a fresh dialog and reach its children by component name. Pixels are
 * read from a snapshot, and a screenshot with a fixed year in the notice closes the set.
 */
#include "ui/wizard/AboutDialog.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::ui::aboutdialogtest
{
namespace
{
using test::findChildByName;

// Returns a reference so that a test can chain getText() or getFont() on the lookup; the streamed
// name tells which label was not found.
juce::Label& label(AboutDialog& dialog, const char* name)
{
    auto* found = findChildByName<juce::Label>(dialog, name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

TEST(AboutDialog, ChildrenFollowTheTable)
{
    test::expectScreenFollowsTable({"about dialog", [] { return std::make_unique<AboutDialog>(); },
                                    [] { return describeChildren(AboutDialog::childTable()); }},
                                   {{400, 240}, {520, 300}});
}

// The name serves twice: to find the label and as its expected component ID.
struct LabelRow
{
    const char* name;
    float height;
    bool bold;
    int justification;
};

TEST(AboutDialog, LabelsHaveTheirFontsAndAreNotEditable)
{
    AboutDialog dialog;
    // The dialog gives itself this size on construction; nothing here has called setSize().
    EXPECT_EQ(dialog.getBounds(), juce::Rectangle<int>(400, 240));
    const LabelRow rows[] = {
        {"versionLabel", 15.0f, false, juce::Justification::centredLeft},
        {"copyrightLabel", 14.0f, false, juce::Justification::topLeft},
        {"kelmLabel", 26.0f, true, juce::Justification::bottomLeft},
        {"nameLabel", 48.0f, false, juce::Justification::centredLeft},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto& l = label(dialog, row.name);
        EXPECT_EQ(l.getComponentID(), row.name);
        EXPECT_FLOAT_EQ(l.getFont().getHeight(), row.height);
        EXPECT_EQ(l.getFont().isBold(), row.bold);
        EXPECT_EQ(l.getFont().getTypefaceName(), "Roboto");
        EXPECT_EQ(l.getJustificationType().getFlags(), row.justification);
        EXPECT_FALSE(l.isEditable());
        EXPECT_EQ(l.findColour(juce::TextEditor::textColourId), juce::Colours::black);
        // Alpha 0 lets the white background and the wordmark show through the label.
        EXPECT_EQ(l.findColour(juce::Label::backgroundColourId).getAlpha(), 0);
    }

    auto* ok = findChildByName<juce::TextButton>(dialog, "okButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->findColour(juce::TextButton::buttonColourId).getARGB(), 0xffffda73u);
    EXPECT_EQ(ok->findColour(juce::TextButton::buttonOnColourId).getARGB(), 0xffffda73u);
    EXPECT_EQ(ok->getButtonText(), "OK");
    // The dialog has no parent here, so getLookAndFeel() yields its own look-and-feel or the
    // default one.
    EXPECT_NE(dynamic_cast<SteelTheme*>(&dialog.getLookAndFeel()), nullptr);
}

TEST(AboutDialog, TextsBeforeAndAfterTheProductNameIsSet)
{
    AboutDialog dialog;
    // The placeholder stands until setProductName() replaces it.
    EXPECT_EQ(label(dialog, "nameLabel").getText(), "#NAME");
    EXPECT_EQ(label(dialog, "versionLabel").getText(), "");
    EXPECT_EQ(label(dialog, "kelmLabel").getText(), "Kelm Digital");
    const int year = juce::Time::getCurrentTime().getYear();
    // Built this year or, on a build from last New Year's Eve, the year before.
    const auto notice = label(dialog, "copyrightLabel").getText();
    EXPECT_TRUE(notice == AboutDialog::makeCopyrightNotice(year) ||
                notice == AboutDialog::makeCopyrightNotice(year - 1))
        << notice;
    EXPECT_EQ(AboutDialog::makeCopyrightNotice(2026),
              juce::String::fromUTF8("Copyright \xc2\xa9 2026 Kelm Digital.\nAll rights reserved."));

    dialog.setProductName("Signal Generator");
    EXPECT_EQ(label(dialog, "nameLabel").getText(), "Signal Generator");
}

TEST(AboutDialog, PaintsWhiteWithTheWordmarkUnderTheLabels)
{
    AboutDialog dialog;
    const auto image =
        dialog.createComponentSnapshot(dialog.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), 0xffffffffu);
    EXPECT_EQ(image.getPixelAt(30, 150).getARGB(), 0xffffffffu);
    // The wordmark's wave crosses the left third of its box, where no text stands.
    int coloured = 0;
    for (int y = 20; y < 120; ++y)
        for (int x = 48; x < 100; ++x)
            if (image.getPixelAt(x, y).getARGB() != 0xffffffffu)
                ++coloured;
    // The scanned area has 52 by 100 = 5200 pixels, so about 4 percent must be coloured: enough to
    // prove a drawing without pinning its shape.
    EXPECT_GT(coloured, 200);
    // Nothing of it outside its box, left of the labels.
    for (int y = 0; y < 240; ++y)
        EXPECT_EQ(image.getPixelAt(10, y).getARGB(), 0xffffffffu) << y;
}

TEST(AboutDialog, OkHidesTheWindowAndDeletesNothing)
{
    // Declared before the window, so the window is destroyed first and must not own the dialog.
    AboutDialog dialog;
    juce::DialogWindow window("About", juce::Colours::white, true, true);
    window.setContentNonOwned(&dialog, true);
    window.setVisible(true);
    // Turns null if the dialog is deleted, so the check after the click touches no dead object.
    juce::Component::SafePointer<AboutDialog> alive(&dialog);

    auto* ok = findChildByName<juce::TextButton>(dialog, "okButton");
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(test::clickButton(*ok));
    EXPECT_FALSE(window.isVisible());
    EXPECT_NE(alive.getComponent(), nullptr);
    EXPECT_EQ(dialog.getParentComponent(), &window);
    // Detaches the dialog without deleting it, as it was set as non-owned content.
    window.clearContentComponent();
}

// The window deletes the dialog it owns: the look-and-feel goes before the children and
// the theme (a component left on a deleted look-and-feel makes JUCE assert; ASan checks the rest).
TEST(AboutDialog, DestroyedByItsWindowCleanly)
{
    auto window = std::make_unique<juce::DialogWindow>("About", juce::Colours::white, true, true);
    // Ownership passes to the window, so window.reset() deletes the dialog too.
    window->setContentOwned(new AboutDialog(), true);
    window->setVisible(true);
    test::pumpMessages(20);
    window.reset();
    // Runs messages still queued at the deletion, so a late callback into the dead dialog would
    // show up here.
    test::pumpMessages(20);
}

TEST(AboutDialogScreenshot, AboutBox)
{
    AboutDialog dialog;
    dialog.setProductName("Signal Generator");
    // The notice carries the build year; the picture keeps one.
    label(dialog, "copyrightLabel").setText(AboutDialog::makeCopyrightNotice(2026), juce::dontSendNotification);
    KELM_EXPECT_SCREENSHOT(dialog, "about-dialog");
}
} // namespace
} // namespace kelm::ui::aboutdialogtest
