/*
 * Checks four screens of the audio library against the child tables they are built from. The
 * fixture pairs a factory for each screen with a function describing its table, and the one test
 * hands each pair to the shared table check at two sizes.
 */
#include "audio_io/MediaFileBrowser.h"
#include "audio_io/RecorderComponent.h"
#include "audio_io/TimerRecordSettingsComponent.h"
#include "audio_io/analyzers/LoudnessMeter.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/gui/ChildTableCheck.h"

#include <gtest/gtest.h>

namespace kelm::test::screentablestest
{
namespace
{
/** Every screen of the audio library that is built from a child table, checked against its table. */
class ScreenTablesTest : public VirtualDeviceTest
{
protected:
    std::vector<ScreenTableCase> screens()
    {
        AudioIO& audio = createAudioIO();
        formats.registerDefaultFormats();
        // The factories hold audio by reference and the fixture through this, so the cases must
        // not outlive the running test. The tables are static and need no screen.
        return {
            {"TimerRecordSettingsComponent", [&audio] { return std::make_unique<TimerRecordSettingsComponent>(audio); },
             [] { return ui::describeChildren(TimerRecordSettingsComponent::childTable()); }},
            {"RecorderComponent", [&audio] { return std::make_unique<RecorderComponent>(audio, nullptr); },
             [] { return ui::describeChildren(RecorderComponent::childTable()); }},
            {"LoudnessMeter", [] { return std::make_unique<LoudnessMeter>(); },
             [] { return ui::describeChildren(LoudnessMeter::childTable()); }},
            {"MediaFileBrowser", [&audio, this] { return std::make_unique<MediaFileBrowser>(formats, audio); },
             [] { return ui::describeChildren(MediaFileBrowser::childTable()); }},
        };
    }

    files::MediaFormatRegistry formats;
};

TEST_F(ScreenTablesTest, EveryScreenFollowsItsTable)
{
    // The loop keeps the returned vector alive, so screens() runs once and the screens share one
    // AudioIO.
    for (const auto& screen : screens())
        expectScreenFollowsTable(screen, {{800, 520}, {420, 300}});
}
} // namespace
} // namespace kelm::test::screentablestest
