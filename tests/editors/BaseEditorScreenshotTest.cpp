#include "TestEditor.h"

#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::test::baseeditorscreenshottest
{
namespace
{
/** The editor's background, selection and cursor with anchors of every type, a region and labels cut at the next
    anchor (an over-long and a non-ASCII name among them). */
TEST(BaseEditorScreenshotTest, BackgroundSelectionCursorAndAnchors)
{
    TestEditor editor(nullptr, makeRampClip(60000));
    editor.setBounds(0, 0, 600, 160);
    const auto add = [&](AnchorType type, std::int64_t position, std::int64_t length, const std::string& name)
    {
        auto anchor = std::make_shared<Anchor>(type, position, length);
        anchor->setName(name);
        editor.clip->anchors.push_back(anchor);
    };
    add(AnchorType::Label, 3000, 0, "Label");
    add(AnchorType::RegionMarker, 9000, 12000, "Region marker");
    add(AnchorType::SamplerLoop, 24000, 6000, "Loop");
    add(AnchorType::TrackSplit, 33000, 0, "Track 2 \xe2\x80\x94 Zw\xc3\xb6lf");
    add(AnchorType::TrackSplit, 37000, 0, std::string(10000, 'W'));
    add(AnchorType::TrackSplit, 41000, 0, "Cut at the next anchor, which starts soon");
    add(static_cast<AnchorType>(4), 44000, 4000, "");
    add(static_cast<AnchorType>(7), 52000, 0, "Other");
    editor.setSelection(Selection({15000, 27000}));
    editor.setCursorPosition(31500, false);
    KELM_EXPECT_SCREENSHOT(editor, "base-editor");
}
} // namespace
} // namespace kelm::test::baseeditorscreenshottest
