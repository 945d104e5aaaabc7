#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/TestTheme.h"
#include "tests/ui/themes/ThemeGallery.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

namespace kelm::ui::darkthemegallerytest
{
namespace
{
// The gallery on the desktop, so that one of its buttons can hold the keyboard focus.
TEST(DarkThemeScreenshot, GalleryOfStandardWidgets)
{
    DarkTheme theme;
    const test::ScopedDefaultLookAndFeel useTheme(theme);
    test::ThemeGallery gallery;
    gallery.addToDesktop(0);
    gallery.setVisible(true);
    gallery.focusTarget().grabKeyboardFocus();
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return gallery.focusTarget().hasKeyboardFocus(false); }));

    test::ScreenshotTolerance tolerance;
    tolerance.ignoredAreas.push_back(gallery.busyBarBounds());
    KELM_EXPECT_SCREENSHOT(gallery, "dark-gallery", tolerance);
    gallery.removeFromDesktop();
}
} // namespace
} // namespace kelm::ui::darkthemegallerytest
