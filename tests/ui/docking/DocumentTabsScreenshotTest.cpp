/*
 * Renders a command toolbar above a pane of three document tabs and compares it with a stored
 * screenshot. The sample window owns the toolbar, the documents and the pane, while the command
 * states come from a test target that shares its command manager. These states must be set and
 * passed to the toolbar before the picture is taken.
 */
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/CommandTestTarget.h"
#include "ui/docking/CommandToolbar.h"
#include "ui/docking/DocumentTabPane.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

namespace kelm::ui::documenttabsscreenshottest
{
namespace
{
class PaintedDocument : public BaseDocumentView
{
public:
    PaintedDocument(const juce::String& name, bool hasChanges) : BaseDocumentView(name), unsaved(hasChanges) {}
    bool hasUnsavedChanges() override { return unsaved; }
    bool save() override { return true; }
    void paint(juce::Graphics& g) override
    {
        // The theme lookup may give null, in which case the background is left unpainted and only
        // the text is drawn.
        if (auto* theme = BaseTheme::find(*this))
            theme->fillBackground(g, getWidth(), getHeight());
        g.setColour(juce::Colours::white.withAlpha(0.6f));
        g.setFont(16.0f);
        g.drawText(getName(), getLocalBounds(), juce::Justification::centred);
    }

private:
    bool unsaved;
};

// A toolbar over a document pane, as an application would arrange them.
class DocumentWindowSample : public juce::Component
{
public:
    explicit DocumentWindowSample(juce::ApplicationCommandManager& manager) : toolbar(manager)
    {
        const std::pair<int, juce::juce_wchar> items[] = {{1, 0xf07b}, {2, 0xf0c7}, {3, 0xf01e}, {4, 0xf028}};
        int x = 4;
        for (const auto& [id, glyph] : items)
        {
            auto& button = toolbar.addItem(id, juce::String::charToString(glyph),
                                           id == 3 ? std::vector<int>{5} : std::vector<int>{});
            // Each button is as wide as it asks to be, with 4 pixels between neighbours: the first
            // starts at 4, the second at 4 + its predecessor's width + 4.
            button.setBounds(x, 4, button.getBestWidth(), 28);
            x += button.getBestWidth() + 4;
        }
        addAndMakeVisible(toolbar);
        addAndMakeVisible(pane);
        for (const auto* name : {"Interview.wav", "Concert.flac", "Lecture.mp3"})
            documents.add(std::make_unique<PaintedDocument>(name, juce::String(name) == "Concert.flac"));
        for (auto* document : documents)
            pane.addDocumentView(document);
        // Sizing comes after the children are added and triggers resized(), which gives the
        // toolbar 600 x 36 and the pane the remaining 600 x 264.
        setSize(600, 300);
        // Index 1 is Concert.flac, the one document created with unsaved changes, so the marked
        // tab is also the selected one.
        pane.setCurrentTab(documents[1]);
    }
    // Empties the pane while the documents still exist; the members are destroyed only after this
    // body has run.
    ~DocumentWindowSample() override { pane.closeAllTabs(); }

    void resized() override
    {
        toolbar.setBounds(0, 0, getWidth(), 36);
        pane.setBounds(0, 36, getWidth(), getHeight() - 36);
    }

    CommandToolbar toolbar;
    juce::OwnedArray<PaintedDocument> documents;
    DocumentTabPane pane;
};

TEST(DocumentTabsScreenshot, ThreeTabsOneUnsavedUnderAToolbar)
{
    juce::ApplicationCommandManager manager;
    test::CommandTestTarget target(manager);
    DocumentWindowSample sample(manager);
    target.setFlags(3, juce::ApplicationCommandInfo::isTicked);
    target.setFlags(4, juce::ApplicationCommandInfo::isDisabled);
    // Called directly so that the buttons take up the new flags now instead of waiting for the
    // manager's own notification.
    sample.toolbar.applicationCommandListChanged();
    // Buttons are counted from 0 and command ids from 1, so button 2 belongs to command 3 (ticked)
    // and button 3 to command 4 (disabled).
    ASSERT_TRUE(sample.toolbar.getButton(2)->getToggleState());
    ASSERT_FALSE(sample.toolbar.getButton(3)->isEnabled());
    KELM_EXPECT_SCREENSHOT(sample, "document-tabs-toolbar");
}
} // namespace
} // namespace kelm::ui::documenttabsscreenshottest
