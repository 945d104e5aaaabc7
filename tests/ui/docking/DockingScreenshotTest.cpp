/*
 * Renders a dock with a nameless main panel, a panel on the right and a two-tab group below, and
 * compares it with the "docking" screenshot. The second bottom panel goes to the centre of the
 * first one's dock, which is what makes them share a tab pane.
 */
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/DockingTestSupport.h"
#include "ui/docking/ComponentDock.h"

#include <gtest/gtest.h>

namespace kelm::ui::dockingscreenshottest
{
namespace
{
TEST(DockingScreenshotTest, MainComponentWithARightPanelAndABottomTabGroup)
{
    test::PaintedPanel wizard("");
    test::PaintedPanel levelMeter("Level Meter");
    test::PaintedPanel loudness("Loudness Meter");
    test::PaintedPanel spectrum("Spectrum Analyzer");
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
    // The header centre is in the pane's own coordinates, as mouseMove expects, so the Loudness
    // Meter tab is drawn with the mouse over it.
    const auto header = pane->getTabRecord(&loudness).headerBounds.getCentre().toInt();
    pane->mouseMove(test::mouseEventAt(*pane, header));

    KELM_EXPECT_SCREENSHOT(dock, "docking");
}
} // namespace
} // namespace kelm::ui::dockingscreenshottest
