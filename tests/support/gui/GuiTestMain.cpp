// The main of every GUI test executable: a private HOME and TMPDIR, one JUCE
// initialiser for the whole process (JUCE cannot be started twice), a logger that
// fails the running test on a JUCE assertion, and the application's dark theme as
// the default look-and-feel, as the application installs it.
#include "tests/support/PrivateTestFolders.h"
#include "tests/support/TestProcess.h"
#include "tests/support/ThreadStartCounter.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/VirtualDisplay.h"
#include "ui/ModalInteractions.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

namespace
{
// Any modal request that a test did not script fails at once instead of waiting
// for a user who is not there.
class RefusingModalInteractions final : public kelm::ui::ModalInteractions
{
public:
    int showMessageBox(const kelm::ui::MessageBoxRequest& request) override
    {
        ADD_FAILURE() << "unexpected message box \"" << request.title << "\": " << request.message;
        return -1;
    }
    int runModalDialog(juce::DialogWindow::LaunchOptions& options) override
    {
        ADD_FAILURE() << "unexpected modal dialog \"" << options.dialogTitle << "\"";
        options.content.reset();
        return 0;
    }
    int runModalComponent(juce::Component& component) override
    {
        ADD_FAILURE() << "unexpected modal component \"" << component.getName() << "\"";
        return 0;
    }
    int showPopupMenu(const juce::PopupMenu&, const juce::PopupMenu::Options&) override
    {
        ADD_FAILURE() << "unexpected popup menu";
        return 0;
    }
    bool showFileDialog(kelm::ui::FileDialogOptions& options, kelm::ui::FileDialogMode, void*) override
    {
        ADD_FAILURE() << "unexpected file dialog \"" << options.title << "\"";
        return false;
    }
    bool browseForFiles(const kelm::ui::FileChooserRequest& request, juce::Array<juce::File>&) override
    {
        ADD_FAILURE() << "unexpected file chooser \"" << request.title << "\"";
        return false;
    }
};
} // namespace

// Defined in LeakSuppressions.cpp; naming it here links that file from the support library into every test.
extern "C" const char* __lsan_default_suppressions();

int main(int argc, char** argv)
{
    [[maybe_unused]] volatile auto keepLeakSuppressions = &__lsan_default_suppressions;

    const kelm::test::PrivateTestFolders folders;
    if (!folders.isValid())
        return 2;
    testing::InitGoogleTest(&argc, argv);
    kelm::test::installTestProcessListeners();
    kelm::test::installThreadStartRecords();
    // Listing the tests (CTest's discovery) needs neither JUCE nor the display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    int result = 0;
    {
        const kelm::test::VirtualDisplay display;
        const juce::ScopedJuceInitialiser_GUI juce;
        kelm::test::JuceAssertionLogger logger;
        juce::Logger::setCurrentLogger(&logger);
        RefusingModalInteractions refusing;
        kelm::ui::setModalInteractions(&refusing);
        kelm::ui::DarkTheme theme;
        const kelm::test::ScopedDefaultLookAndFeel useTheme(theme);
        // The virtual display's real pointer starts in the middle of the screen, where large test windows open: it
        // sent its own enter and move events (no button held) between the events a test delivers, which on a busy
        // machine cut a scripted drag in two. It waits in the far corner, which no test window reaches.
        if (const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            juce::Desktop::setMousePosition(screen->totalArea.getBottomRight() - juce::Point<int>(1, 1));

        result = RUN_ALL_TESTS();

        kelm::ui::setModalInteractions(nullptr);
        juce::Logger::setCurrentLogger(nullptr);
    }
    return result;
}
