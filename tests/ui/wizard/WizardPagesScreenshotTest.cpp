/*
 * Lays out a wizard frame, a settings dialog and four tiles on one sheet for a single screenshot.
 * The sheet builds its parts from top to bottom in its constructor, with fixed navigation answers
 * from StepPage and tile pictures painted in code by makeLandscape(). The theme and the property
 * values have to be in place before the sheet is built, and messages must be pumped before the
 * picture is taken.
 */
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/TestTheme.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/wizard/TileButton.h"
#include "ui/wizard/Wizard.h"

#include <gtest/gtest.h>

namespace kelm::ui::wizardpagesscreenshottest
{
namespace
{
// A page without content. The allowed IDs decide which steps can be reached from it; the fixed
// next and previous IDs suit page 2, the one on show.
class StepPage : public WizardPage
{
public:
    StepPage(Wizard* wizard, int id, const juce::String& name, std::set<int> allowedIds)
        : WizardPage(wizard), allowed(std::move(allowedIds))
    {
        setPageId(id);
        setName(name);
    }
    std::set<int> getAllowedPageIds() override { return allowed; }
    int getNextPageId() override { return 3; }
    int getPreviousPageId() override { return 1; }

private:
    std::set<int> allowed;
};

// Paints a vertical gradient with hills over it. Points are fractions of the size: at 140 by 110
// the skyline starts at y 77, passes (84, 71.5) and meets the right edge at y 66.
juce::Image makeLandscape(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3a6ea5), 0.0f, 0.0f, juce::Colour(0xffe8c07d), 0.0f,
                                           static_cast<float>(height), false));
    g.fillAll();
    g.setColour(juce::Colour(0xff2f4f2f));
    juce::Path hills;
    hills.startNewSubPath(0.0f, height * 0.7f);
    hills.quadraticTo(width * 0.3f, height * 0.4f, width * 0.6f, height * 0.65f);
    hills.quadraticTo(width * 0.8f, height * 0.5f, static_cast<float>(width), height * 0.6f);
    // Goes down the right side and back along the bottom, so the fill covers what lies under the
    // skyline.
    hills.lineTo(static_cast<float>(width), static_cast<float>(height));
    hills.lineTo(0.0f, static_cast<float>(height));
    hills.closeSubPath();
    g.fillPath(hills);
    return image;
}

/** The wizard frame, a generated settings dialog and the choice tiles as a user sees them. */
class WizardPagesSheet : public juce::Component
{
public:
    explicit WizardPagesSheet(PropertyContainer& container) : editor("Export", &container, PropertyEditor::dialogMode)
    {
        wizard.showHelpButton();
        wizard.showMenuButton();
        for (auto* page : {&import, &repair, &exportPage})
            wizard.addPage(page, true);
        // The first page added is current and allows step 2, so this switch succeeds. Page 2
        // allows step 1 alone, so the picture has a reachable step, the current one and one out of
        // reach.
        wizard.showPage(2);
        wizard.setBounds(0, 0, 640, 160);
        addAndMakeVisible(wizard);

        // The IDs 1, 2 and 5 match the values the test puts in the container; the two buttons have
        // empty callbacks.
        editor.addRepresentations(
            {std::make_shared<HeaderRepresentation>(0, "Export settings"),
             std::make_shared<TextEditorRepresentation>(1, "Album", std::vector<std::string>{"Live", "Studio"}),
             std::make_shared<MultipleChoiceRepresentation<int>>(
                 2, "Format", std::vector<std::pair<std::string, int>>{{"WAV", 0}, {"FLAC", 1}, {"MP3", 2}}),
             std::make_shared<ButtonRepresentation>(3, "\xef\x82\x85", [] {}),
             std::make_shared<ButtonRepresentation>(4, "\xef\x82\x85", [] {}),
             std::make_shared<TextEditorRepresentation>(5, "Artist")});
        editor.addListener(&applyListener);
        editor.setTopLeftPosition(20, 170);
        addAndMakeVisible(editor);

        // Read after the editor has its rows and its position, since the tiles hang from its
        // bottom edge.
        const int tilesTop = editor.getBottom() + 10;
        int x = 20;
        for (auto* tile : {&withImage, &withoutImage, &disabled, &hovered})
        {
            tile->setBounds(x, tilesTop, 140, 110);
            addAndMakeVisible(tile);
            // A width of 140 and a gap of 10: the tiles start at 20, 170, 320 and 470, and the
            // last ends at 610 of 640.
            x += 150;
        }
        withImage.setButtonText("Record from analog source");
        withImage.setImage(makeLandscape(140, 110));
        withoutImage.setButtonText("Import audio files");
        disabled.setButtonText("Burn audio CD");
        disabled.setImage(makeLandscape(140, 110));
        disabled.setEnabled(false);
        hovered.setButtonText("Save tracks as files");
        hovered.setImage(makeLandscape(140, 110));
        // Set after addAndMakeVisible(), because a JUCE button recomputes its state from the mouse
        // when its visibility changes.
        hovered.setState(juce::Button::buttonOver);
        setSize(640, tilesTop + 130);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2a2d35)); }

private:
    // Stands before the pages because they take its address; members are destroyed in reverse
    // order, so it outlives them. In the same way applyListener outlives the editor it is added
    // to.
    Wizard wizard;
    StepPage import{&wizard, 1, "Import", {2}};
    StepPage repair{&wizard, 2, "Repair", {1}};
    StepPage exportPage{&wizard, 3, "Export", {2}};
    PropertyEditor::Listener applyListener;
    PropertyEditor editor;
    TileButton withImage{"withImage"}, withoutImage{"withoutImage"}, disabled{"disabled"}, hovered{"hovered"};
};

TEST(WizardPagesScreenshot, StepsDialogAndTiles)
{
    test::TestTheme theme;
    theme.setColour(juce::Label::textColourId, juce::Colours::white);
    // Declared before the sheet, so the theme is still the default while the sheet's components
    // are destroyed.
    const test::ScopedDefaultLookAndFeel useTheme(theme);
    PropertyContainer container;
    container.setString(1, "Live at the Roundhouse");
    // The value 1 selects FLAC in the Format row.
    container.setInt(2, 1);
    container.setString(5, "The Kelm Trio");
    WizardPagesSheet sheet(container);
    test::pumpMessages(50); // the choice row selects its value asynchronously
    KELM_EXPECT_SCREENSHOT(sheet, "wizard-pages");
}
} // namespace
} // namespace kelm::ui::wizardpagesscreenshottest
