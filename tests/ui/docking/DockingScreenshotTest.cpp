#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/DockingTestSupport.h"
#include "ui/docking/ComponentDock.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

namespace kelm::ui
{
namespace
{
// A panel as the analyzers look: the theme's background and its name in the middle.
class PaintedPanel : public DockableComponent
{
public:
    explicit PaintedPanel(const juce::String& name) : DockableComponent(name) { dockName = name; }

    void paint(juce::Graphics& g) override
    {
        if (auto* theme = BaseTheme::find(*this))
            theme->fillBackground(g, getWidth(), getHeight());
        g.setColour(juce::Colours::white.withAlpha(0.6f));
        g.setFont(16.0f);
        g.drawText(getName().isEmpty() ? juce::String("Main component") : getName(), getLocalBounds(),
                   juce::Justification::centred);
    }
};

TEST(DockingScreenshotTest, MainComponentWithARightPanelAndABottomTabGroup)
{
    PaintedPanel wizard("");
    PaintedPanel levelMeter("Level Meter");
    PaintedPanel loudness("Loudness Meter");
    PaintedPanel spectrum("Spectrum Analyzer");
    levelMeter.setSize(300, 400);
    loudness.setSize(600, 200);
    spectrum.setSize(600, 200);

    ComponentDock dock;
    dock.setSize(1000, 600);
    dock.setContentComponent(&wizard);
    dock.addDockable(dockRight, &levelMeter, 0);
    auto* bottom = dock.addDockable(dockBottom, &loudness, 0);
    ASSERT_NE(bottom, nullptr);
    bottom->addDockable(dockCentre, &spectrum, 0);
    auto* pane = bottom->getTabPane();
    ASSERT_NE(pane, nullptr);
    const auto header = pane->getTabRecord(&loudness).headerBounds.getCentre().toInt();
    pane->mouseMove(test::mouseEventAt(*pane, header));

    KELM_EXPECT_SCREENSHOT(dock, "docking");
}
} // namespace
} // namespace kelm::ui
