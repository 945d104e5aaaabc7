/*
 * Looks up five processors in the catalogue table, creates each one and compares its name, id and
 * editor with the catalogue row and the expected size. Each pass builds its own processor and
 * editor and takes them down again before the next.
 */
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/ProcessorCatalogueTable.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelm::test::owndspcataloguetest
{
namespace
{
struct OwnDspRow
{
    const char* id;
    int width;
    int height;
};

// Every processor of this group is the catalogue's row under its GUID, with its editor at its design size.
TEST_F(EffectEditorTest, OwnDspProcessorsAreTheCataloguesRows)
{
    const OwnDspRow rows[] = {
        {"{DC7A3AC0-C897-4907-9568-132C837C3CD8}", 840, 400}, {"{0922739A-7B01-4447-92E4-6B77066E79B7}", 680, 400},
        {"{5D628F9F-F20B-4764-AAAD-E791BD7423D6}", 720, 480}, {"{60E4A2DE-8906-47B3-B8D6-047D6043B9DD}", 600, 180},
        {"{68852215-191B-4DAD-B1F2-889F56039401}", 680, 400},
    };
    for (const auto& own : rows)
    {
        const auto* row =
            std::find_if(processorCatalogue.begin(), processorCatalogue.end(),
                         [&](const auto& entry) { return Guid::fromString(entry.id) == Guid::fromString(own.id); });
        // The row is dereferenced below, so a missing entry has to end the test here.
        ASSERT_NE(row, processorCatalogue.end()) << own.id;
        auto processor = makeProcessor(own.id);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getName(), row->name);
        EXPECT_EQ(processor->getProcessorId(), Guid::fromString(own.id));
        ASSERT_TRUE(processor->hasEditor());
        auto editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getWidth(), own.width) << row->name;
        EXPECT_EQ(editor->getHeight(), own.height) << row->name;
        EXPECT_EQ(editor->getName(), juce::String(row->name));
        EXPECT_NE(findChildByName<juce::Component>(*editor, "header"), nullptr) << row->name;
        // A size 50 pixels under the design in both directions must leave the constrainer's
        // minimum width at the design width.
        editor->setSize(own.width - 50, own.height - 50);
        EXPECT_EQ(editor->getConstrainer().getMinimumWidth(), own.width);
        // The editor is closed and pending work settled while the processor still exists.
        editor.reset();
        settle();
    }
}
} // namespace
} // namespace kelm::test::owndspcataloguetest
