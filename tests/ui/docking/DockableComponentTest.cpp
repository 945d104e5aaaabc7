/*
 * Pins the defaults of a panel built from a title alone, and shows that title and dockName are
 * separate: the constructor fills only the title, and a later setName leaves a dockName that was
 * assigned by hand as it was.
 */
#include "ui/docking/DockableComponent.h"

#include <gtest/gtest.h>

namespace kelm::ui::dockablecomponenttest
{
namespace
{
TEST(DockableComponentTest, NewPanelHasNoKeyNoDockAndAllNeighboursAllowed)
{
    const DockableComponent panel("Time Display");
    EXPECT_EQ(panel.getName(), "Time Display");
    EXPECT_EQ(panel.dockName, "");
    EXPECT_EQ(panel.lastDockId, -1);
    EXPECT_EQ(panel.lastPosition, 4);
    EXPECT_EQ(panel.lastResizeMode, 1);
    EXPECT_EQ(panel.allowedPositions, (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(DockableComponentTest, RenamingKeepsTheLayoutKey)
{
    DockableComponent panel("Time Display");
    panel.dockName = "Time Display";
    panel.setName("Zeitanzeige");
    EXPECT_EQ(panel.getName(), "Zeitanzeige");
    EXPECT_EQ(panel.dockName, "Time Display");
}
} // namespace
} // namespace kelm::ui::dockablecomponenttest
