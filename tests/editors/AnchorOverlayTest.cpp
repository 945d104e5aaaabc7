#include "TestEditor.h"

#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/PropertyEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test::anchoroverlaytest
{
namespace
{
/** A 1,000-px overlay over 10,000 frames (10 frames a pixel) on a clip's anchors. */
class AnchorOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.setBounds(0, 0, 1000, 100);
        overlay.setBounds({0, 0, 1000, 100});
        overlay.setVisibleRange({0, 10000});
    }
    std::shared_ptr<Anchor> add(AnchorType type, std::int64_t position, std::int64_t length = 0,
                                const std::string& name = {})
    {
        auto anchor = std::make_shared<Anchor>(type, position, length);
        if (!name.empty())
            anchor->setName(name);
        clip->anchors.push_back(anchor);
        return anchor;
    }
    juce::MouseEvent at(float x, float y, juce::Point<float> down)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &host, &host, juce::Time(), down, juce::Time(), 1, true);
    }
    /** Press at (x, y), drag through the points, release at the last. */
    void gesture(juce::Point<float> from, std::vector<juce::Point<float>> through)
    {
        ASSERT_TRUE(overlay.mouseDown(at(from.x, from.y, from)));
        for (const auto& p : through)
            overlay.mouseDrag(at(p.x, p.y, from));
        const auto last = through.empty() ? from : through.back();
        overlay.mouseUp(at(last.x, last.y, from));
    }
    std::vector<std::string> stepNames() const
    {
        std::vector<std::string> names;
        for (const auto& step : clip->getUndoSteps())
            names.push_back(step.name);
        return names;
    }

    juce::Component host;
    std::shared_ptr<audio::AudioClip> clip = makeRampClip(10000);
    AnchorOverlay overlay{&host, clip.get(), clip.get(), &clip->getLock()};
};

TEST(AnchorOverlayColourTest, ColoursByType)
{
    const std::vector<std::pair<int, juce::uint32>> rows = {{0, 0xffff00ff}, {1, 0xff4682b4}, {2, 0xffffa500},
                                                            {3, 0xff2e8b57}, {4, 0xff808080}, {9, 0xffffffff}};
    for (const auto& [type, argb] : rows)
        EXPECT_EQ(AnchorOverlay::getAnchorColour(type).getARGB(), argb) << type;
}

TEST_F(AnchorOverlayTest, HitsNearEdgesAndInLabels)
{
    const auto region = add(AnchorType::RegionMarker, 2000, 1000);             // lines at 200 and 300 px
    const auto named = add(AnchorType::Label, 5000, 0, "A rather long label"); // at 500 px
    const int nameWidth = juce::roundToInt(juce::Font(13.0f).getStringWidthFloat("A rather long label"));
    struct Row
    {
        int x, y;
        bool hit;
    };
    for (const Row& row : std::vector<Row>{{204, 60, true},
                                           {205, 60, false},
                                           {296, 60, true},
                                           {195, 60, false},
                                           {215, 16, true}, // the empty-named region's 16-px label box
                                           {216, 16, false},
                                           {215, 17, false},
                                           {500 + nameWidth - 1, 5, true},
                                           {500 + nameWidth, 5, false}})
        EXPECT_EQ(overlay.hitTest(row.x, row.y), row.hit) << row.x << "," << row.y;
    EXPECT_EQ(overlay.findLabelAt(510, 5), named);
    EXPECT_EQ(overlay.findLabelAt(201, 0), region);
}

TEST_F(AnchorOverlayTest, MovesRecordOneStepAndSnapToOtherAnchorsOnly)
{
    const auto split = add(AnchorType::TrackSplit, 3000);
    add(AnchorType::Label, 6000);
    gesture({300, 50}, {{400, 50}, {596, 50}}); // 4 px from the label: snaps
    EXPECT_EQ(split->getPosition(), 6000);
    EXPECT_EQ(stepNames(), (std::vector<std::string>{"Moved Track split"}));
    gesture({600, 50}, {{650, 50}}); // never snaps to itself
    EXPECT_EQ(clip->anchors.front()->getPosition(), 6500);
    gesture({650, 50}, {{605, 50}}); // 5 px away: no snap
    EXPECT_EQ(clip->anchors.front()->getPosition(), 6050);
    ASSERT_TRUE(clip->undo(3));
    EXPECT_EQ(clip->anchors.front()->getPosition(), 3000);
}

TEST_F(AnchorOverlayTest, RegionEdgesNeverCross)
{
    const auto region = add(AnchorType::RegionMarker, 2000, 1000);
    gesture({200, 50}, {{450, 50}}); // start past the end: length 0 at the end
    EXPECT_EQ(region->getPosition(), 3000);
    EXPECT_EQ(region->getLength(), 0);
    region->setPosition(2000);
    region->setLength(1000);
    gesture({300, 50}, {{100, 50}}); // end before the start
    EXPECT_EQ(region->getPosition(), 2000);
    EXPECT_EQ(region->getLength(), 0);
}

TEST_F(AnchorOverlayTest, DraggingAboveRemovesAsOneUndoableStep)
{
    add(AnchorType::TrackSplit, 3000);
    gesture({300, 50}, {{420, 50}, {420, -17}, {430, -40}});
    EXPECT_TRUE(clip->anchors.empty());
    EXPECT_EQ(stepNames(), (std::vector<std::string>{"Removed anchor"}));
    ASSERT_TRUE(clip->undo());
    ASSERT_EQ(clip->anchors.size(), 1u);
    EXPECT_EQ(clip->anchors.front()->getPosition(), 4200); // where it was dragged
}

TEST_F(AnchorOverlayTest, WithoutAChangeManagerEditsRecordNothing)
{
    AnchorOverlay plain(&host, clip.get(), nullptr);
    plain.setBounds({0, 0, 1000, 100});
    plain.setVisibleRange({0, 10000});
    add(AnchorType::TrackSplit, 3000);
    ASSERT_TRUE(plain.mouseDown(at(300, 50, {300, 50})));
    plain.mouseDrag(at(350, 50, {300, 50}));
    plain.mouseUp(at(350, 50, {300, 50}));
    EXPECT_EQ(clip->anchors.front()->getPosition(), 3500);
    ASSERT_TRUE(plain.mouseDown(at(350, 50, {350, 50})));
    EXPECT_TRUE(plain.removeCurrentAnchorIfAny());
    EXPECT_FALSE(plain.removeCurrentAnchorIfAny());
    EXPECT_TRUE(clip->anchors.empty());
    EXPECT_TRUE(clip->getUndoSteps().empty());
}

TEST_F(AnchorOverlayTest, LabelClickRenamesOnlyWhenTheDialogIsApplied)
{
    const std::string longName(10000, 'x');
    struct Row
    {
        bool apply;
        std::string typed;
        std::vector<std::string> steps;
    };
    const std::vector<Row> rows = {{false, "ignored", {}},
                                   {true, "Zw\xc3\xb6lf \xe2\x80\x94 Titel", {"Renamed Track split"}},
                                   {true, longName, {"Renamed Track split", "Renamed Track split"}}};
    const auto split = add(AnchorType::TrackSplit, 3000, 0, "Old");
    for (const auto& row : rows)
    {
        const std::string before = split->getName();
        ScriptedModals modals;
        modals.answerComponent(
            [&](juce::Component& component)
            {
                auto& dialog = dynamic_cast<ui::PropertyEditor&>(component);
                EXPECT_EQ(dialog.getName(), "Edit Anchor Properties");
                auto& field = dynamic_cast<juce::TextEditor&>(*dialog.getElements().at(0)->getEditorComponent());
                EXPECT_EQ(field.getText(), juce::String::fromUTF8(before.c_str()));
                field.setText(juce::String::fromUTF8(row.typed.c_str()));
                auto* button =
                    dynamic_cast<juce::Button*>(dialog.findChildWithID(row.apply ? "okButton" : "cancelButton"));
                return runModalWhile(dialog,
                                     [button]
                                     {
                                         button->triggerClick();
                                         pumpMessages(30);
                                     });
            });
        gesture({305, 5}, {{340, 5}}); // on the label, near the line too: never moves
        EXPECT_EQ(split->getPosition(), 3000);
        EXPECT_EQ(split->getName(), row.apply ? row.typed : before);
        EXPECT_EQ(stepNames(), row.steps);
        EXPECT_EQ(clip->getNesting(), 0);
    }
}
// The clip's tasks replace the anchor list on their worker under the clip's segment lock; the overlay used to
// read the list without that lock.
TEST_F(AnchorOverlayTest, ReadsTheListWhileAWorkerReplacesItUnderTheClipsLock)
{
    add(AnchorType::RegionMarker, 2000, 1000, "First");
    constexpr int replacements = 300;
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            for (int i = 0; i < replacements; ++i)
            {
                const std::lock_guard guard(clip->getLock());
                clip->clearAnchors();
                clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 1000 + 10 * i, 0));
                clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::RegionMarker, 5000, 500 + i));
            }
            done = true;
        });
    juce::Image image(juce::Image::ARGB, 1000, 100, true);
    int rounds = 0;
    for (; !done.load() || rounds == 0; ++rounds)
    {
        juce::Graphics g(image);
        overlay.paint(g);
        overlay.hitTest(500, 50);
        overlay.findLabelAt(502, 5);
        overlay.snapToAnchors(5003, nullptr);
    }
    worker.join();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(overlay.snapToAnchors(5803, nullptr), 5000 + 500 + replacements - 1);
    EXPECT_NE(overlay.findLabelAt(502, 5), nullptr);
}
} // namespace
} // namespace kelm::test::anchoroverlaytest
