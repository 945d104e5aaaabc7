/*
 * Renders a dock in the middle of a drag, with its drop targets showing and one of them lit. No
 * mouse is involved: updateDropTargets gets the dragged panel and a screen position, which is why
 * the dock is put on the desktop first.
 */
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/DockingTestSupport.h"
#include "ui/docking/ComponentDock.h"

#include <gtest/gtest.h>

namespace kelm::ui::droptargetsscreenshottest
{
namespace
{
TEST(DropTargetsScreenshotTest, MainTargetsAndTheLocalCrossWithOneLit)
{
    test::PaintedPanel wizard("");
    test::PaintedPanel levelMeter("Level Meter");
    test::PaintedPanel spectrum("Spectrum Analyzer");
    levelMeter.setSize(300, 400);
    spectrum.setSize(600, 200);
    ComponentDock dock;
    dock.setBounds(100, 100, 1000, 600);
    dock.setContentComponent(&wizard);
    dock.addDockable(dockRight, &levelMeter, 0);
    auto* bottom = dock.addDockable(dockBottom, &spectrum, 0);
    dock.addToDesktop(0);
    dock.setVisible(true);

    // Mid-drag of the level meter over the spectrum analyzer's dock, on its left target.
    dock.updateDropTargets(&levelMeter, bottom->getScreenBounds().getCentre());
    // This target can be looked up only after the first update has placed the local ones over the
    // bottom dock. The name check guards the fixed index 4 against a change in their order.
    const auto* left = dock.getDropTargets()[4];
    ASSERT_EQ(left->getName(), "localDockLeft");
    dock.updateDropTargets(&levelMeter, left->getScreenBounds().getCentre());
    ASSERT_TRUE(left->getToggleState());

    KELM_EXPECT_SCREENSHOT(dock, "drop-targets");
    dock.clearDropTargets();
    dock.removeFromDesktop();
}
} // namespace
} // namespace kelm::ui::droptargetsscreenshottest
