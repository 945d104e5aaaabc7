/*
 * Tests a multitrack timeline editor by sending it mouse events built by hand and checking the
 * timeline, its undo steps, the selection and painted pixels. The base fixture fixes a scale of
 * 100 frames a pixel, so a position in a test converts to frames by hand: pixel = 1 + frame / 100
 * while the view starts at 0. Changes to the timeline reach the editor through messages, so a test
 * that alters tracks or curves directly calls stateChanged and pumps before it looks. Derived
 * fixtures add an automation curve with its overlay, or a device that calls back in real time for
 * playback during a drag. Further tests cover reading anchors beside a worker thread and drawing
 * thumbnails outside the timeline's lock.
 */
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/editing/VisualizerTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/Variant.h"
#include "core/graphics/BitmapImage.h"
#include "dsp/effects/FadeFunction.h"
#include "editing/AutomationCurve.h"
#include "editing/Timeline.h"
#include "editing/TimelineClip.h"
#include "editing/TimelineTrack.h"
#include "editing/visualizers/WaveformVisualizer.h"
#include "editors/MultitrackEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace kelm::test::multitrackeditortest
{
namespace
{
using editing::Timeline;
using editing::TimelineClip;
using editing::TimelineTrack;

constexpr double rate = 44100.0;
// Three of these make 180 rows, and a one-pixel border above and below gives the editor's height
// of 182.
constexpr short trackHeight = 60;

/** One channel of a sine with a slow swell, so thumbnails show a shape. */
audio::Signal32 makeSwell(int frames, double frequencyHz)
{
    audio::Signal32 signal(1, frames);
    // The slow factor sin(pi i / frames) is 0 at the first frame and 1 half-way, so the tone grows
    // to at most 0.8 and dies away again. A thumbnail drawn back to front or cut short would look
    // different.
    for (int i = 0; i < frames; ++i)
        signal.getWritePointer(0)[i] = static_cast<float>(0.8 * std::sin(std::numbers::pi * i / frames) *
                                                          std::sin(2.0 * std::numbers::pi * frequencyHz * i / rate));
    return signal;
}

/** A task that never runs: its clip stays pending. */
class IdleTask : public BaseTask
{
public:
    void run() override {}
};

/** Three 60-pixel tracks on an 802 x 182 editor: content (1, 1, 800, 180), 100 frames a pixel over [0, 80,000). */
class MultitrackEditorTest : public ::testing::Test
{
protected:
    MultitrackEditorTest()
    {
        timeline->setFormat(audio::makeChannelLayout(1, rate));
        timeline->setString(Timeline::mediaFolderProperty,
                            juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString());
        for (int i = 0; i < 3; ++i)
        {
            auto track = std::make_shared<TimelineTrack>(audio::makeChannelLayout(1, rate));
            // Key 3 is where the track's height is kept; with 60 in it, track i begins at row 1 +
            // 60 i.
            track->setShort(3, trackHeight);
            timeline->insertTrack(i, track);
        }
        // A null audio I/O is enough for editing and painting. The playback fixture below replaces
        // this editor with one that has a device.
        editor = std::make_unique<MultitrackEditor>(nullptr, timeline);
        editor->setBounds(0, 0, 802, 182);
        // The length exceeds the visible 80,000 frames, which leaves room for a test to scroll to
        // 10,000 .. 90,000.
        editor->setLength(100000);
        editor->setRange({0, 80000});
    }
    ~MultitrackEditorTest() override { editor.reset(); }

    // Adds a clip fed from memory and records no undo step, which the tests that list the steps
    // rely on. The source is exactly as long as the clip, so pulling the end further out runs into
    // a repetition of the source.
    std::shared_ptr<TimelineClip> addClip(int track, std::int64_t start, std::int64_t length,
                                          const std::string& name = {}, double frequencyHz = 200.0)
    {
        auto source = std::make_shared<SignalSource>(makeSwell(static_cast<int>(length), frequencyHz), rate, 441);
        auto clip = std::make_shared<TimelineClip>(track, start, "clip.wav", "clip.peaks", source->getFormat(), length);
        clip->setMediaSource(source);
        if (!name.empty())
            clip->setString(TimelineClip::nameProperty, name);
        timeline->addClip(clip);
        return clip;
    }

    // Builds a single-click event with the left button already set, so mods only names extra keys.
    // The press position travels separately from the current one, because a drag is measured from
    // where it began.
    juce::MouseEvent mouseAt(juce::Point<int> position, juce::Point<int> down, int mods = 0)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(),
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | mods), 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, editor.get(), editor.get(), juce::Time(), down.toFloat(), juce::Time(), 1,
                                false);
    }

    /** Press at from, drag through the points, release at the last. */
    void gesture(juce::Point<int> from, std::vector<juce::Point<int>> through, int mods = 0)
    {
        editor->mouseDown(mouseAt(from, from, mods));
        // Each drag event keeps the original press position, so the points are absolute places and
        // not steps from one to the next.
        for (const auto& p : through)
            editor->mouseDrag(mouseAt(p, from, mods));
        // Without points the release falls on the press, which makes the gesture a plain click.
        const auto last = through.empty() ? from : through.back();
        editor->mouseUp(mouseAt(last, from, mods));
    }

    /** The timeline's clip of that id now (an undo restores new objects). */
    std::shared_ptr<TimelineClip> current(const std::shared_ptr<TimelineClip>& clip) const
    {
        return timeline->findClip(clip->getId());
    }

    // Oldest step first, so a test can also compare just the names added after a given count.
    std::vector<std::string> stepNames() const
    {
        std::vector<std::string> names;
        for (const auto& step : timeline->getUndoSteps())
            names.push_back(step.name);
        return names;
    }

    // Declared before the editor, so it is destroyed after it.
    std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
    std::unique_ptr<MultitrackEditor> editor;
};

TEST_F(MultitrackEditorTest, TrackGeometryAndHitTesting)
{
    EXPECT_EQ(editor->getTrackBounds(0), juce::Rectangle<int>(1, 1, 800, 60));
    EXPECT_EQ(editor->getTrackBounds(2), juce::Rectangle<int>(1, 121, 800, 60));
    EXPECT_EQ(editor->getTrackBounds(3).getHeight(), 0);
    // Track 0's bounds end at row 60, which getTrackAt (counting from the component's top) gives to track 1.
    EXPECT_EQ(editor->getTrackAt({10, 59}), 0);
    EXPECT_EQ(editor->getTrackAt({10, 60}), 1);
    // The three tracks cover rows 0 .. 179, so row 180 is the first below them. Column 0 in the
    // next check is the border left of the content.
    EXPECT_EQ(editor->getTrackAt({10, 180}), -1);
    EXPECT_EQ(editor->getTrackAt({0, 10}), -1);

    const auto early = addClip(0, 5000, 15000);
    // The clip now starts at pixel 1 + (5,000 - 10,000) / 100 = -49, yet the hits end between -4
    // and -5. So the hit area goes by the visible part of the clip plus a few pixels for gripping,
    // not by its true start.
    editor->setRange({10000, 90000});
    EXPECT_EQ(editor->getClipAt({-4, 10}), early);
    EXPECT_EQ(editor->getClipAt({-5, 10}), nullptr);
    EXPECT_EQ(editor->getClipAt({10, 1}), nullptr);
    EXPECT_EQ(editor->getClipAt({10, 60}), nullptr);
}

TEST_F(MultitrackEditorTest, CrossFadeBoundsSpanTheOverlap)
{
    const auto first = addClip(1, 0, 20000);
    const auto second = addClip(1, 15000, 25000);
    // The overlap is frames 15,000 .. 20,000: it starts at pixel 1 + 150 = 151 and is 50 wide. The
    // fade belongs to the later clip, so asking for the earlier one gives an empty rectangle.
    EXPECT_EQ(editor->getCrossFadeBounds(second), juce::Rectangle<int>(151, 61, 50, 58));
    EXPECT_EQ(editor->getCrossFadeBounds(first), juce::Rectangle<int>());
}

// The fade was drawn and hit one row below its clips (rows counted from the content's top, clips from row 0).
TEST_F(MultitrackEditorTest, CrossFadeLiesOnItsClipsRows)
{
    addClip(1, 0, 20000);
    const auto second = addClip(1, 15000, 25000); // fade at pixels 151 .. 200, second clip on to 400
    const auto fade = editor->getCrossFadeBounds(second);
    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        // The block ends the graphics context, and with it the drawing, before the pixels are
        // read.
        juce::Graphics g(image);
        editor->paintEntireComponent(g, false);
    }
    // The rows of track 1 where a column differs from the empty column 600.
    const auto paintedRows = [&](int x)
    {
        std::vector<int> rows;
        for (int y = 60; y < 120; ++y)
            if (image.getPixelAt(x, y) != image.getPixelAt(600, y))
                rows.push_back(y);
        return rows;
    };
    // Column 300 is past the fade and crosses only the second clip, so it gives the rows that a
    // clip body really paints. The fade's bounds and its own painted rows are held against these.
    const auto clipRows = paintedRows(300);
    ASSERT_FALSE(clipRows.empty());
    EXPECT_EQ(fade.getY(), clipRows.front());
    // getBottom is the row after the last one, hence the minus one.
    EXPECT_EQ(fade.getBottom() - 1, clipRows.back());
    EXPECT_EQ(paintedRows(fade.getCentreX()), clipRows);

    // A menu where none is scripted fails the test.
    ScriptedModals modals;
    int menus = 0;
    // Clicks the fade's first row, its last row and the row just below. The first two must open
    // the menu, the third must not.
    for (const auto& [y, opens] :
         {std::pair{fade.getY(), true}, {fade.getBottom() - 1, true}, {fade.getBottom(), false}})
    {
        menus = 0;
        if (opens)
            modals.answerMenu(
                [&](const juce::PopupMenu&)
                {
                    ++menus;
                    return 0;
                });
        gesture({fade.getCentreX(), y}, {});
        EXPECT_EQ(menus, opens ? 1 : 0) << y;
    }
}

TEST_F(MultitrackEditorTest, BeatSnapGoesTowardZeroThenBaseSnapping)
{
    // 120 bpm at 44.1 kHz: a beat is 22,050 frames.
    editor->setGridSnap(1.0);
    // Halves are not rounded up: 44,099 is one frame short of the second beat and falls back to
    // 22,050. For a negative position, toward zero means -30,000 becomes -22,050, where rounding
    // down would give -44,100. 79,800 lies between beats 3 and 4 and gives 3 x 22,050 = 66,150.
    const std::vector<std::pair<std::int64_t, std::int64_t>> rows{{30000, 22050}, {44099, 22050},   {44100, 44100},
                                                                  {66149, 44100}, {-30000, -22050}, {79800, 66150}};
    for (const auto& [sample, snapped] : rows)
        EXPECT_EQ(editor->snapPosition(sample), snapped) << sample;
    editor->setGridSnap(0.0);
    EXPECT_EQ(editor->snapPosition(30000), 30000);
    // With the grid off, 79,800 is two pixels from the end of the visible range at 80,000 and is
    // drawn to it, while 30,000 has nothing near and stays.
    EXPECT_EQ(editor->snapPosition(79800), 80000);
}

TEST_F(MultitrackEditorTest, TimelineChangeGrowsTheLengthAndDropsTheOverview)
{
    const auto before = editor->renderOverview(80, 30);
    // Asking again with nothing changed has to give the same pixels, which makes the difference
    // checked after the change meaningful.
    EXPECT_TRUE(editor->renderOverview(80, 30).getPixelData() == before.getPixelData());
    editor->setSelectedTrack(2);
    addClip(0, 0, 200000);
    // Adding the clip isn't waited on by itself: the notice sent here reaches the editor through
    // the message queue, so the length is polled below.
    timeline->stateChanged();
    // The new length is 20,000 frames more than the end of the clip at 200,000.
    pumpMessagesUntil([&] { return editor->getLength() == 220000; });
    EXPECT_EQ(editor->getLength(), 220000);
    EXPECT_FALSE(editor->renderOverview(80, 30).getPixelData() == before.getPixelData());

    // The higher index goes first, so that index 1 still names the same track. The selected track
    // 2 is then gone, and the selection has to fall back to the one that remains.
    timeline->removeTrack(2);
    timeline->removeTrack(1);
    timeline->stateChanged();
    pumpMessagesUntil([&] { return editor->getSelectedTrack() == 0; });
    EXPECT_EQ(editor->getSelectedTrack(), 0);
    // The length grows with the timeline but must not shrink again when its longest clip goes.
    timeline->removeClip(timeline->getTrack(0)->getClips().front());
    timeline->stateChanged();
    // Nothing is expected to change, so there is no condition to poll for; the messages just get
    // time to be handled.
    pumpMessages(50);
    EXPECT_EQ(editor->getLength(), 220000);
}

struct GripCase
{
    std::string name;
    int offsetFromStart; // pixels from the clip's start
    int y;
    // The codes the cases expect: 0 moves the start, 1 the end, 2 stretches and 3 moves the whole
    // clip.
    int expectedMode;
    std::string step;
};

class MultitrackGripTest : public MultitrackEditorTest, public ::testing::WithParamInterface<GripCase>
{
};

// The clip spans [20,000, 40,000) on track 0: pixels 201 .. 401.
TEST_P(MultitrackGripTest, PressPositionChoosesTheGesture)
{
    const auto clip = addClip(0, 20000, 20000);
    // A first click selects the clip, so that the press under test finds it selected.
    gesture({300, 30}, {});
    ASSERT_EQ(editor->getSelectedClips(), editing::TimelineClipList{clip});
    const juce::Point<int> press{201 + GetParam().offsetFromStart, GetParam().y};
    editor->mouseDown(mouseAt(press, press));
    EXPECT_EQ(editor->getDragMode(), GetParam().expectedMode);
    editor->mouseUp(mouseAt(press, press));
    // 3 is also the mode between gestures, so a trim or stretch must not leave its own code
    // behind.
    EXPECT_EQ(editor->getDragMode(), 3);
    ASSERT_FALSE(timeline->getUndoSteps().empty());
    // Even a press released on the spot records a step, and its name tells which gesture the
    // position chose.
    EXPECT_EQ(timeline->getUndoSteps().back().name, GetParam().step);
}

// The offsets count from pixel 201, so 200 is the clip's end at 401. On a 60-pixel track, y = 20
// is in the upper half and y = 40 in the lower. The start grip reaches four pixels out to the left
// and no further.
INSTANTIATE_TEST_SUITE_P(Grips, MultitrackGripTest,
                         ::testing::Values(GripCase{"FourLeftOfStartTrims", -4, 30, 0, "Trim clip"},
                                           GripCase{"FiveLeftOfStartMoves", -5, 30, 3, "Move clip(s)"},
                                           GripCase{"UpperHalfOfTheEndChangesIt", 200, 20, 1, "Trim clip"},
                                           GripCase{"LowerHalfOfTheEndStretches", 200, 40, 2, "Time stretch clip"},
                                           GripCase{"MiddleMoves", 100, 30, 3, "Move clip(s)"}),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(MultitrackEditorTest, MoveIsOneUndoStepAndOutsideTheTracksKeepsTheTrack)
{
    const auto clip = addClip(1, 20000, 10000);
    // Drag by +100 pixels (10,000 frames), then below the last track.
    gesture({250, 90}, {{300, 90}, {350, 90}, {350, 400}});
    EXPECT_EQ(clip->getTimelineRange(), TimelineClip::Range(30000, 40000));
    EXPECT_EQ(clip->getTrackIndex(), 1);
    // Three drag events went by, and the whole gesture still has to be one step.
    EXPECT_EQ(stepNames(), std::vector<std::string>{"Move clip(s)"});
    timeline->undo();
    // Undo restores the clip as a new object, so it is looked up by its id again; the pointer held
    // here still has the moved state.
    EXPECT_EQ(current(clip)->getTimelineRange(), TimelineClip::Range(20000, 30000));
}

TEST_F(MultitrackEditorTest, TrimAndEndDragsSnapToTheSourceRepetitions)
{
    const auto clip = addClip(0, 20000, 20000);
    gesture({300, 30}, {});
    // The click that selected the clip may have added a step of its own, so only the steps after
    // this count are compared.
    const auto stepsBefore = stepNames().size();
    // Trim the start by 30 pixels: the offset follows.
    gesture({201, 30}, {{231, 30}});
    // Thirty pixels are 3,000 frames: the start goes from 20,000 to 23,000 and the end stays. The
    // source offset grows by as much, which keeps the remaining audio at its old place in time.
    EXPECT_EQ(clip->getTimelineRange(), TimelineClip::Range(23000, 40000));
    EXPECT_EQ(clip->getSourceOffset(), 3000);
    // Drag the end past the source end: within 5 pixels of the next repetition boundary (frame 23,000 - 3,000 +
    // 2 x 20,000 = 60,000, pixel 601) it lands exactly on it.
    gesture({401, 20}, {{500, 20}, {560, 20}, {598, 20}});
    // The last point would put the end at 40,000 + (598 - 401) x 100 = 59,700. That is three
    // pixels short of the boundary at 601, so it is pulled to 60,000.
    EXPECT_EQ(clip->getTimelineRange(), TimelineClip::Range(23000, 60000));
    const auto names = stepNames();
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(stepsBefore), names.end()),
              (std::vector<std::string>{"Trim clip", "Trim clip"}));
    // One call takes back both trims, so the range and the offset return together.
    timeline->undo(2);
    EXPECT_EQ(current(clip)->getTimelineRange(), TimelineClip::Range(20000, 40000));
    EXPECT_EQ(current(clip)->getSourceOffset(), 0);
}

TEST_F(MultitrackEditorTest, StretchStopsAtFourAndAQuarter)
{
    const auto clip = addClip(0, 0, 10000);
    // The clip ends at pixel 101. Dragging to 700 asks for 69,900 frames, nearly seven times the
    // length, and is held at 4 x 10,000; dragging to 5 asks for 400 frames and is held at a
    // quarter, 2,500.
    for (const auto& [to, end, ratio] : {std::tuple{700, 40000LL, 4.0}, {5, 2500LL, 0.25}})
    {
        gesture({50, 30}, {});
        const juce::Point<int> grip{101, 40};
        editor->mouseDown(mouseAt(grip, grip));
        editor->mouseDrag(mouseAt({to, 40}, grip));
        // Looked at before the release, so the limit has to hold in the live preview and not just
        // in the final clip.
        EXPECT_EQ(current(clip)->getTimelineRange().end, end) << to;
        EXPECT_DOUBLE_EQ(current(clip)->getStretchRatio(), ratio) << to;
        editor->mouseUp(mouseAt({to, 40}, grip));
        EXPECT_EQ(timeline->getUndoSteps().back().name, "Time stretch clip");
        EXPECT_EQ(timeline->getTrack(0)->getClips().front()->getSourceRange().end, end);
        // The released stretch is made by a task. Its clip is no longer pending when the undo
        // takes it away.
        pumpMessagesUntil([&] { return !timeline->hasPendingClips(); }, 20000);
        timeline->undo();
        // The original clip has to be back under its old id, both for the line below and so that
        // the second round starts from the same 10,000 frames.
        ASSERT_NE(current(clip), nullptr);
        EXPECT_EQ(current(clip)->getTimelineRange().end, 10000);
    }
}

TEST_F(MultitrackEditorTest, ReleasedStretchFeedsANewClipFromATask)
{
    timeline->setProperty(
        editing::Timeline::mediaFolderProperty,
        Variant(juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString()));
    const auto clip = addClip(0, 0, 10000, "Take 1");
    gesture({50, 30}, {});
    // Pulling the end by 100 pixels doubles the clip from 10,000 to 20,000 frames.
    gesture({101, 40}, {{201, 40}});
    const auto& clips = timeline->getTrack(0)->getClips();
    // The stretched clip takes the original's place. Two clips here would mean it was added beside
    // it.
    ASSERT_EQ(clips.size(), 1u);
    const auto stretched = clips.front();
    // A new id shows that this is another clip and not the old one with a changed range.
    EXPECT_NE(stretched->getId(), clip->getId());
    EXPECT_EQ(stretched->getString(TimelineClip::nameProperty), "Take 1 (stretched)");
    EXPECT_EQ(stretched->getSourceRange(), TimelineClip::Range(0, 20000));
    EXPECT_EQ(stretched->getTimelineRange(), TimelineClip::Range(0, 20000));
    EXPECT_EQ(timeline->getUndoSteps().back().name, "Time stretch clip");
    pumpMessagesUntil([&] { return !stretched->isPending(); }, 20000);
    EXPECT_FALSE(stretched->isPending());

    // Stretching it again keeps one suffix.
    gesture({50, 30}, {});
    // The end now lies at pixel 1 + 200 = 201, and the drag brings it back by half.
    gesture({201, 40}, {{101, 40}});
    ASSERT_EQ(timeline->getTrack(0)->getClips().size(), 1u);
    EXPECT_EQ(timeline->getTrack(0)->getClips().front()->getString(TimelineClip::nameProperty), "Take 1 (stretched)");
    // Waits the second task out, so that it isn't still working when the fixture is torn down.
    pumpMessagesUntil([&] { return !timeline->hasPendingClips(); }, 20000);
}

TEST_F(MultitrackEditorTest, ShiftClickAddsAPlainClickReplaces)
{
    const auto a = addClip(0, 0, 10000);
    const auto b = addClip(1, 20000, 10000);
    const auto c = addClip(2, 40000, 10000);
    // With b and c grouped, selecting either one brings the other along.
    timeline->addClipGroup({b->getId(), c->getId()});
    gesture({50, 30}, {});
    EXPECT_EQ(editor->getSelectedClips(), editing::TimelineClipList{a});
    // Shift adds b to the selection, and c follows through the group.
    gesture({250, 90}, {}, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(editor->getSelectedClips(), (editing::TimelineClipList{a, b, c}));
    // A plain click on a clip that is already selected keeps the whole selection, so that several
    // clips can be dragged together.
    gesture({250, 90}, {});
    EXPECT_EQ(editor->getSelectedClips(), (editing::TimelineClipList{a, b, c}));
    gesture({450, 150}, {});
    EXPECT_EQ(editor->getSelectedClips(), (editing::TimelineClipList{a, b, c}));
    // Pixel 750 on track 0 is far past the end of a at 101. A click on empty track clears the
    // selection.
    gesture({750, 30}, {});
    EXPECT_TRUE(editor->getSelectedClips().empty());
    gesture({450, 150}, {});
    // The clicked clip comes first and its group partner after it, so the order differs from the
    // one in which they were grouped.
    EXPECT_EQ(editor->getSelectedClips(), (editing::TimelineClipList{c, b}));
}

TEST_F(MultitrackEditorTest, CrossFadeMenuTicksTheCurrentShapeAndRecordsOnlyAChange)
{
    addClip(0, 0, 20000);
    const auto second = addClip(0, 15000, 20000);
    // The overlap of 15,000 .. 20,000 covers pixels 151 to 200, so 175 is in its middle.
    const juce::Point<int> inFade{175, 30};
    ScriptedModals modals;
    std::vector<std::pair<std::string, int>> items;
    std::vector<bool> ticks;
    modals.answerMenu(
        [&](const juce::PopupMenu& menu)
        {
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            {
                items.emplace_back(it.getItem().text.toStdString(), it.getItem().itemID);
                ticks.push_back(it.getItem().isTicked);
            }
            // 3 is the shape that is ticked already. Choosing it again must leave the undo list
            // empty, unlike the choice of Linear further down.
            return 3;
        });
    gesture(inFade, {});
    EXPECT_EQ(items,
              (std::vector<std::pair<std::string, int>>{
                  {"Constant power", 5}, {"Sinusoidal", 3}, {"Linear", 2}, {"Exponential", 1}, {"Logarithmic", 4}}));
    // The ticks are in menu order, so the second one belongs to Sinusoidal with id 3.
    EXPECT_EQ(ticks, (std::vector<bool>{false, true, false, false, false}));
    EXPECT_TRUE(stepNames().empty());
    modals.chooseMenuItem("Linear");
    gesture(inFade, {});
    EXPECT_EQ(stepNames(), std::vector<std::string>{"Change cross fade function"});
    // Clicks inside the fade go to its menu and select neither of the clips beneath.
    EXPECT_EQ(editor->getSelectedClips(), editing::TimelineClipList{});
    EXPECT_EQ(second->getEnum<audio::FadeFunction>(TimelineClip::fadeFunctionProperty), audio::FadeFunction(2));
}

// A curve with the value 0.5 at each given position in seconds. Being flat, it should still read
// 0.5 wherever its points are moved.
audio::AutomationCurve makeCurve(const std::vector<double>& positions)
{
    audio::AutomationCurve curve;
    for (const double position : positions)
        curve.addPoint({position, 0.5f, 0.0f, 0.0f});
    return curve;
}

// The positions in the order the curve stores them, so comparing them with a sorted list checks
// the order as well.
std::vector<double> positionsOf(const audio::AutomationCurve& curve)
{
    std::vector<double> positions;
    for (const auto& point : curve.getPoints())
        positions.push_back(point.position);
    return positions;
}

TEST_F(MultitrackEditorTest, OneOverlayPerTrackCurveInStepWithTheTimeline)
{
    using CurveId = TimelineTrack::AutomationCurveId;
    // Listed by track and, within a track, in the order the overlays are expected to come, since
    // the loop below walks both lists side by side.
    const std::vector<std::pair<int, CurveId>> curves{{0, CurveId::gain},
                                                      {0, CurveId::auxSend},
                                                      {1, CurveId::horizontalPan},
                                                      {1, CurveId::verticalPan},
                                                      {2, CurveId(4)}};
    for (const auto& [track, id] : curves)
        timeline->getTrack(track)->setAutomationCurve(id, makeCurve({0.5}));
    timeline->stateChanged();
    pumpMessagesUntil([&] { return editor->getAutomationOverlays().size() == curves.size(); });
    // A hard stop: the walk below advances an iterator without looking for the end of the overlay
    // list.
    ASSERT_EQ(editor->getAutomationOverlays().size(), curves.size());
    auto overlay = editor->getAutomationOverlays().begin();
    for (const auto& [track, id] : curves)
    {
        // The overlay keeps its track index under key 0 and its curve id under key 1.
        EXPECT_EQ((*overlay)->getInt(0), track);
        EXPECT_EQ((*overlay)->getEnum<CurveId>(1), id);
        EXPECT_EQ((*overlay)->getBounds(), editor->getTrackBounds(track));
        ++overlay;
    }

    // A deleted curve loses its overlay, a new one is appended to the host's list.
    timeline->getTrack(0)->removeAutomationCurve(CurveId::auxSend);
    timeline->getTrack(2)->setAutomationCurve(CurveId::gain, makeCurve({1.0}));
    timeline->stateChanged();
    pumpMessagesUntil(
        [&]
        {
            // One curve went and one came, so the size alone is the same as before the change. The
            // wait therefore also looks at which curve the last overlay stands for.
            return editor->getAutomationOverlays().size() == curves.size() - 1 + 1 &&
                   editor->getAutomationOverlays().back()->getInt(0) == 2 &&
                   editor->getAutomationOverlays().back()->getEnum<CurveId>(1) == CurveId::gain;
        });
    EXPECT_EQ(editor->getAutomationOverlays().back()->getEnum<CurveId>(1), CurveId::gain);
    // The new overlay must also be last in the editor's general overlay list, not just in the list
    // of curve overlays.
    EXPECT_EQ(editor->getOverlays().back(), editor->getAutomationOverlays().back().get());
    for (const auto& each : editor->getAutomationOverlays())
        EXPECT_FALSE(each->getInt(0) == 0 && each->getEnum<CurveId>(1) == CurveId::auxSend);
}

// An undo rebuilds the tracks and their curves: painting after it must not reach the old curve objects.
TEST_F(MultitrackEditorTest, UndoRepointsTheOverlaysAtTheNewCurves)
{
    using CurveId = TimelineTrack::AutomationCurveId;
    timeline->getTrack(1)->setAutomationCurve(CurveId::gain, makeCurve({0.2, 0.8}));
    timeline->stateChanged();
    pumpMessagesUntil([&] { return editor->getAutomationOverlays().size() == 1; });
    // The bracket turns the replacement into one undo step for the undo below to take back.
    timeline->beginChange(true, "Edit curve");
    timeline->getTrack(1)->setAutomationCurve(CurveId::gain, makeCurve({0.4}));
    timeline->endChange();
    timeline->undo();
    // There is one overlay before and after, so no condition would show that the notice has been
    // handled.
    pumpMessages(50);
    ASSERT_EQ(editor->getAutomationOverlays().size(), 1u);
    // Taking the snapshot paints the overlay, which has to read the curve that the undo put in
    // place.
    const auto picture = editor->createComponentSnapshot(editor->getLocalBounds());
    EXPECT_TRUE(picture.isValid());
    EXPECT_EQ(positionsOf(*timeline->getTrack(1)->findAutomationCurve(CurveId::gain)), (std::vector<double>{0.2, 0.8}));
}

TEST_F(MultitrackEditorTest, MovedPointsFollowTheClipAndTheCurveStaysSorted)
{
    using CurveId = TimelineTrack::AutomationCurveId;
    const auto second = static_cast<std::int64_t>(rate);
    // A 2-s clip at 1 s: points before, inside, 0.5 s after its end and further on.
    const std::vector<std::tuple<std::int64_t, std::vector<double>>> rows{{second, {0.5, 2.5, 3.5, 4.5}},
                                                                          {3 * second, {0.5, 3.5, 4.5, 5.5}}};
    // The clip covers 1 s .. 3 s, so the points at 1.5 and 2.5 travel. Moved by 1 s they land at
    // 2.5 and 3.5, and the resting point at 3.5 gives way, leaving four. Moved by 3 s they land at
    // 4.5 and 5.5; this time the point at 4.5 gives way and the one at 3.5 stays.
    for (const auto& [delta, expected] : rows)
    {
        timeline->getTrack(1)->setAutomationCurve(CurveId::gain, makeCurve({0.5, 1.5, 2.5, 3.5, 4.5}));
        editor->moveAutomationPoints(1, {second, 3 * second}, delta);
        EXPECT_EQ(positionsOf(*timeline->getTrack(1)->findAutomationCurve(CurveId::gain)), expected) << delta;
        EXPECT_NEAR(timeline->getTrack(1)->findAutomationCurve(CurveId::gain)->getValueAt(expected.back()), 0.5f,
                    1e-6f);
    }
    // There is no track 7: the call has to return without touching anything.
    editor->moveAutomationPoints(7, {0, second}, second);
}

TEST_F(MultitrackEditorTest, DraggedClipCarriesItsPointsUnlessAltOrAnotherTrack)
{
    using CurveId = TimelineTrack::AutomationCurveId;
    addClip(1, 20000, 10000);
    // Half-way into the clip of 20,000 .. 30,000 and expressed in seconds, as curve positions are.
    const double inside = 25000.0 / rate;
    struct Row
    {
        int mods;
        int toY;
        double expected;
    };
    // Each row drags by 100 pixels, or 10,000 frames. The plain drag takes the point from 25,000
    // to 35,000. With Alt held, or with the clip dropped on track 2 (y = 150), the point stays
    // where it was.
    for (const auto& row :
         {Row{0, 90, 35000.0 / rate}, Row{juce::ModifierKeys::altModifier, 90, inside}, Row{0, 150, inside}})
    {
        timeline->getTrack(1)->setAutomationCurve(CurveId::gain, makeCurve({inside}));
        gesture({250, 90}, {{300, row.toY}, {350, row.toY}}, row.mods);
        const auto positions = positionsOf(*timeline->getTrack(1)->findAutomationCurve(CurveId::gain));
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_NEAR(positions.front(), row.expected, 1e-9) << row.mods << " " << row.toY;
        // Puts the clip back at 20,000 on track 1, where the next row presses.
        timeline->undo();
        timeline->getTrack(1)->setAutomationCurve(CurveId::gain, makeCurve({inside}));
    }
}

TEST_F(MultitrackEditorTest, PaintShowsTracksClipsAndACrossFade)
{
    timeline->setTimelineProperty(Timeline::showClipNamesProperty, Variant(true));
    addClip(0, 2000, 30000, "Intro", 180.0);
    addClip(0, 26000, 30000, "Verse", 320.0);
    const auto selected = addClip(1, 10000, 40000, "Bass", 90.0);
    addClip(1, 55000, 20000, "Fill", 500.0);
    addClip(2, 5000, 25000, "Choir", 260.0);
    // The task does nothing, so the clip remains pending and the picture doesn't depend on how
    // fast a stretch runs.
    auto task = std::make_shared<IdleTask>();
    auto pending = std::make_shared<TimelineClip>(2, 40000, "take.wav", "take.peaks", audio::makeChannelLayout(1, rate),
                                                  30000, task);
    pending->setString(TimelineClip::nameProperty, "Take 1 (stretched)");
    timeline->addClip(pending);
    // Progress is reported by hand, which pins the percentage and the text shown on the pending
    // clip.
    pending->taskProgress(task.get(), "Stretching Take 1 (stretched)", 42.0f);
    // The click selects the clip named Bass, so the picture shows a selected clip beside
    // unselected ones.
    gesture({350, 90}, {});
    EXPECT_EQ(editor->getSelectedClips(), editing::TimelineClipList{selected});
    editor->setSelectedTrack(1);
    KELM_EXPECT_SCREENSHOT(*editor, "multitrack");
}

// Painting keeps clip bodies and cross fades between paints: after each change the picture must be the one an
// editor painting the timeline for the first time shows.
TEST_F(MultitrackEditorTest, RepaintFollowsEveryChangeOfWhatIsShown)
{
    timeline->setTimelineProperty(Timeline::showClipNamesProperty, Variant(true));
    const auto intro = addClip(0, 2000, 30000, "Intro", 180.0);
    const auto verse = addClip(0, 26000, 30000, "Verse", 320.0);
    addClip(1, 10000, 40000, "Bass", 90.0);
    const auto paintOf = [](MultitrackEditor& painted)
    {
        juce::Image image(juce::Image::ARGB, painted.getWidth(), painted.getHeight(), true);
        juce::Graphics g(image);
        painted.paintEntireComponent(g, false);
        return image;
    };
    // Selects through the selection object and not by a click, so that no drag gesture or undo
    // step comes with it.
    const auto select = [&](const std::shared_ptr<TimelineClip>& clip)
    {
        auto selection = editor->getSelection();
        selection.setValue(MultitrackEditor::selectedClipsProperty, editing::TimelineClipList{clip});
        editor->setSelection(selection);
    };
    // The changes pile up on the same timeline and editor, so each round also checks its picture
    // against what the earlier ones left.
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"selection", [&] { select(verse); }},
        {"name",
         [&] { timeline->setClipProperty(*verse, TimelineClip::nameProperty, Variant(std::string("Chorus"))); }},
        {"track colour",
         [&] { timeline->setTrackProperty(0, TimelineTrack::colourProperty, Variant(std::uint32_t{0xff808000})); }},
        {"fade shape", [&]
         { timeline->setClipProperty(*verse, TimelineClip::fadeFunctionProperty, Variant(audio::FadeFunction(2))); }},
        {"zoom",
         [&] {
             editor->setRange({10000, 50000});
         }},
        {"names off", [&] { timeline->setTimelineProperty(Timeline::showClipNamesProperty, Variant(false)); }},
        {"move", [&] { timeline->moveClips({intro}, 1000, 0); }},
    };
    // Fills the caches with the first state. Without this paint, the first change would find
    // nothing stale to show.
    paintOf(*editor);
    for (const auto& [name, change] : changes)
    {
        change();
        // Painted straight after the change with no messages pumped, so the stale parts must be
        // noticed by the paint itself.
        const auto cached = paintOf(*editor);
        // A new editor has nothing kept from before. It has to be given the same bounds, length,
        // range, selection and selected track, or the pictures would differ for reasons other than
        // the caches.
        MultitrackEditor fresh(nullptr, timeline);
        fresh.setBounds(editor->getBounds());
        fresh.setLength(editor->getLength());
        fresh.setRange(editor->getRange());
        fresh.setSelection(editor->getSelection());
        fresh.setSelectedTrack(editor->getSelectedTrack());
        const auto expected = paintOf(fresh);
        // Counts the differing pixels over the whole picture, so a failure tells how much of it is
        // stale.
        int differing = 0;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                differing += cached.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << name;
    }
}

// Keeps the notices in the order they come and never clears them, so a test's expectations are
// running totals.
struct NoticeRecorder : MultitrackEditor::Listener
{
    void doubleClicked(MultitrackEditor*, editing::Timeline* timeline) override { doubleClicks.push_back(timeline); }
    void contextMenuRequested(MultitrackEditor*, juce::Point<int> position) override
    {
        menuRequests.push_back(position);
    }
    std::vector<editing::Timeline*> doubleClicks;
    std::vector<juce::Point<int>> menuRequests;
};

/** A gain curve on track 1 with one point at 0.5 s (value 0.5), and its overlay. */
class MultitrackCurveTest : public MultitrackEditorTest
{
protected:
    void SetUp() override
    {
        timeline->getTrack(1)->setAutomationCurve(TimelineTrack::AutomationCurveId::gain, makeCurve({0.5}));
        timeline->stateChanged();
        // The overlay is made in answer to the notice, so it can't be fetched before messages have
        // run.
        pumpMessagesUntil([&] { return editor->getAutomationOverlays().size() == 1; });
        ASSERT_EQ(editor->getAutomationOverlays().size(), 1u);
        overlay = editor->getAutomationOverlays().front();
        editor->addMultitrackListener(&recorder);
    }
    // The recorder is a member of this fixture and dies before the base's editor does, so it has
    // to leave the listener list first.
    void TearDown() override { editor->removeMultitrackListener(&recorder); }

    // Looks the curve up at each call, since a kept reference could outlive the object when an
    // edit or an undo replaces the curve.
    const audio::AutomationCurve& curve() const
    {
        return *timeline->getTrack(1)->findAutomationCurve(TimelineTrack::AutomationCurveId::gain);
    }
    // Part bounds are relative to the overlay. Its position is added to get editor coordinates,
    // which the mouse events use.
    juce::Point<int> pointCentre() const
    {
        return overlay->getPartBounds(0, AutomationCurveOverlay::pointPart).getCentre() +
               overlay->getBounds().getPosition();
    }
    /** On the curve's line at editor pixel x, away from its point. */
    juce::Point<int> onTheLine(int x) const
    {
        // With one point the curve is flat, so its line has the height of 0.5 at whatever x is
        // asked for.
        return {x, overlay->getBounds().getY() + juce::roundToInt(overlay->valueToY(0.5f))};
    }

    std::shared_ptr<AutomationCurveOverlay> overlay;
    NoticeRecorder recorder;
};

// A double click never reached the overlays: a curve point could not be removed, and a double click anywhere on
// a curve's lane told the listeners nothing.
TEST_F(MultitrackCurveTest, DoubleClickGoesToTheCurveFirstThenToTheListeners)
{
    struct Row
    {
        std::string where;
        juce::Point<int> at;
        std::size_t notices; // so far
        std::size_t points;
    };
    // The listeners hear of the first two. On the line the click still adds no point; on the point
    // itself it removes the point, and the listeners' count stays at 2.
    for (const auto& row : {Row{"empty track", {400, 150}, 1, 1}, Row{"curve line", onTheLine(600), 2, 1},
                            Row{"curve point", pointCentre(), 2, 0}})
    {
        editor->mouseDoubleClick(mouseAt(row.at, row.at));
        EXPECT_EQ(recorder.doubleClicks.size(), row.notices) << row.where;
        EXPECT_EQ(curve().getNumPoints(), static_cast<int>(row.points)) << row.where;
    }
    EXPECT_EQ(recorder.doubleClicks, (std::vector<editing::Timeline*>(2, timeline.get())));
    // Only the removal is an edit, so the other two double clicks must leave no step.
    EXPECT_EQ(stepNames(), std::vector<std::string>{"Remove curve point"});
}

// A right click on a curve inserted a point (the overlays took every button) before the menu was asked for.
TEST_F(MultitrackCurveTest, RightClickAsksTheListenersForAMenuAndEditsNothing)
{
    // Builds its own event because mouseAt puts the left button into each of its events.
    const auto rightClick = [&](juce::Point<int> at)
    {
        const auto event =
            juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(),
                             juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             editor.get(), editor.get(), juce::Time(), at.toFloat(), juce::Time(), 1, false);
        editor->mouseDown(event);
        editor->mouseUp(event);
    };
    const auto clip = addClip(1, 20000, 20000);
    // A second listener shows that a request goes to both and doesn't stop at the first.
    NoticeRecorder second;
    editor->addMultitrackListener(&second);
    // The places are the curve's line over the clip, the clip's body and an empty stretch of track
    // 0.
    for (const auto& at : {onTheLine(300), juce::Point<int>{300, 100}, juce::Point<int>{600, 30}})
        rightClick(at);
    editor->removeMultitrackListener(&second);
    // Listeners are given screen coordinates, where a menu can be opened directly.
    const std::vector<juce::Point<int>> expected{editor->localPointToGlobal(onTheLine(300)),
                                                 editor->localPointToGlobal(juce::Point<int>{300, 100}),
                                                 editor->localPointToGlobal(juce::Point<int>{600, 30})};
    EXPECT_EQ(recorder.menuRequests, expected);
    EXPECT_EQ(second.menuRequests, expected);
    // One point, no step, no selection and an unmoved clip: the right button must start none of
    // the gestures that the left one does.
    EXPECT_EQ(curve().getNumPoints(), 1);
    EXPECT_TRUE(stepNames().empty());
    EXPECT_TRUE(editor->getSelectedClips().empty());
    EXPECT_EQ(clip->getTimelineRange(), TimelineClip::Range(20000, 40000));
}

// A press that opened the cross-fade menu left the previous gesture's grab offset in place, and its release moved
// the selected clips' points by that stale distance, outside any undo step.
TEST_F(MultitrackCurveTest, CurvesAreDimOnlyWhileAPressLastsAndAStillPressMovesNoPoint)
{
    addClip(1, 0, 20000);
    const auto later = addClip(1, 15000, 25000); // cross fade at pixels 151 .. 200
    ScriptedModals modals;
    // The press on the cross fade opens its menu, which is closed here without a choice.
    modals.dismissMenu();
    // The point at 0.5 s lies in both clips; the trim grips the earlier clip's start.
    const std::vector<std::pair<std::string, juce::Point<int>>> presses{
        {"clip body", {300, 100}}, {"cross fade", {175, 100}}, {"trim grip", {3, 100}}, {"empty lane", {700, 100}}};
    const auto before = positionsOf(curve());
    for (const auto& [where, at] : presses)
    {
        // The dimming is checked between press and release and again after it, so a gesture that
        // ends early or never ends is caught for each kind of place.
        editor->mouseDown(mouseAt(at, at));
        EXPECT_TRUE(overlay->isDimmed()) << where;
        editor->mouseUp(mouseAt(at, at));
        EXPECT_FALSE(overlay->isDimmed()) << where;
        // The pointer never moves, so no point may move either, not even by a distance left over
        // from the press before.
        EXPECT_EQ(positionsOf(curve()), before) << where;
    }
    EXPECT_EQ(later->getTimelineRange(), TimelineClip::Range(15000, 40000));
}

// The timeline's anchors are changed under the timeline's lock; the overlay and the editor's snapping read them.
TEST_F(MultitrackEditorTest, ReadsAnchorsWhileAWorkerReplacesThemUnderTheTimelinesLock)
{
    auto* overlay = editor->getAnchorOverlay();
    ASSERT_NE(overlay, nullptr);
    constexpr int replacements = 300;
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            for (int i = 0; i < replacements; ++i)
            {
                // Held over the clearing and both additions, so a reader that takes the lock sees
                // a complete pair of anchors and never a half-built list.
                const std::lock_guard guard(timeline->getLock());
                timeline->clearAnchors();
                timeline->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 1000 + 10 * i, 0));
                timeline->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::RegionMarker, 40000, 5000 + i));
            }
            done = true;
        });
    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    int rounds = 0;
    // Makes at least one round even when the worker has finished before the loop is reached.
    for (; !done.load() || rounds == 0; ++rounds)
    {
        juce::Graphics g(image);
        overlay->paint(g);
        overlay->hitTest(400, 90);
        overlay->findLabelAt(405, 5);
        overlay->snapToAnchors(45100, nullptr);
        editor->snapPosition(45100);
    }
    // Once joined, the anchors stand still and the exact results below can be checked.
    worker.join();
    EXPECT_GT(rounds, 0);
    // The last region starts at 40,000 and is 5,000 + 299 long, so it ends at 45,299. The position
    // asked for lies 100 frames, one pixel, beyond that and must snap back to it.
    const std::int64_t lastEnd = 45000 + replacements - 1;
    EXPECT_EQ(overlay->snapToAnchors(lastEnd + 100, nullptr), lastEnd);
    EXPECT_EQ(editor->snapPosition(lastEnd + 100), lastEnd);
    // The region starts at pixel 401, so x = 405 falls on its label; the other anchor ends up near
    // pixel 40, far away.
    EXPECT_NE(overlay->findLabelAt(405, 5), nullptr);
}

// The paint drew every thumbnail it had not cached inside the timeline's lock: peak files were read there while
// the mixdown waited for the lock.
TEST_F(MultitrackEditorTest, ThumbnailsAreDrawnOutsideTheTimelinesLockAndOnceEach)
{
    addClip(0, 20000, 20000);
    addClip(2, 0, 30000);
    std::atomic<int> draws{0};
    std::atomic<int> drawsUnderLock{0};
    // The renderer is shared by all clips. This one draws nothing and just counts, noting whether
    // the painting thread holds the timeline's lock at that moment.
    TimelineClip::setWaveformRenderer(
        [&](const TimelineClip&, const TimelineClip::Range&, graphics::BitmapImage&)
        {
            ++draws;
            if (timeline->getLock().isHeldByCurrentThread())
                ++drawsUnderLock;
        });
    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    // The second paint should find both thumbnails kept, so the total for two clips stays at 2.
    for (int paint = 0; paint < 2; ++paint)
    {
        juce::Graphics g(image);
        editor->paint(g);
    }
    // Puts the usual renderer back before the counters captured by reference go out of scope, and
    // before another test paints.
    audio::WaveformVisualizer::installTimelineClipRenderer();
    EXPECT_EQ(draws.load(), 2) << "each thumbnail drawn once, then cached";
    EXPECT_EQ(drawsUnderLock.load(), 0);
}

/** The same editor over an audio I/O whose virtual device calls back on its own thread in real time. */
class MultitrackPlaybackTest : public MultitrackEditorTest
{
protected:
    MultitrackPlaybackTest()
    {
        auto type = std::make_unique<VirtualAudioDeviceType>();
        // The plain pointer is taken before ownership moves to the manager, since the test still
        // has to control the device.
        device = type.get();
        manager.addAudioDeviceType(std::move(type));
        device->setTimed(1.0);
        io = std::make_unique<AudioIO>(manager, nullptr);
        // Replaces the editor that the base made without audio, so its size, length and range are
        // set again for the same 100 frames a pixel.
        editor = std::make_unique<MultitrackEditor>(io.get(), timeline);
        editor->setBounds(0, 0, 802, 182);
        editor->setLength(100000);
        editor->setRange({0, 80000});
    }
    ~MultitrackPlaybackTest() override
    {
        // The editor holds a raw pointer to the audio I/O, and members of this class die before
        // those of the base. Left to the base's destructor, the editor would outlive what it
        // points to.
        editor.reset();
        io.reset();
    }

    /** Whether the device runs callbacks more callbacks on: waits up to 60 s, which only a hang exceeds. */
    bool deviceRunsOn(int callbacks)
    {
        // Counted from now on, so callbacks made before the call don't satisfy it.
        const auto target = device->getCallbackCount() + callbacks;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (device->getCallbackCount() < target)
        {
            // Gives up with false where a plain wait would hang, so that the test can report a
            // stuck device.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Declared before the audio I/O, which was built on it, so it is also destroyed later.
    juce::AudioDeviceManager manager;
    VirtualAudioDeviceType* device = nullptr;
    std::unique_ptr<AudioIO> io;
};

// A gesture held the timeline's lock from its press to its release; the mixdown waited for it on the device thread
// while holding the audio I/O's transport lock, and the editor's next timer tick waited for that: a press lasting
// one tick during playback hung the message and device threads.
TEST_F(MultitrackPlaybackTest, ADragHeldAcrossTimerTicksDuringPlaybackEnds)
{
    const auto clip = addClip(1, 20000, 10000);
    juce::String error;
    ASSERT_TRUE(editor->togglePlayback(0, error)) << error;
    // Playback has to be running before the press, as the point is a gesture held while the device
    // asks for audio.
    ASSERT_TRUE(deviceRunsOn(4));

    const juce::Point<int> press{250, 90};
    // The tick scrolls a drag whose pointer left the editor, and reads where the display's pointer is: it is held
    // inside, where the drag goes on.
    juce::Desktop::setMousePosition(editor->localPointToGlobal(press));
    editor->mouseDown(mouseAt(press, press));
    // A tick only follows once the device is seen running: were it stuck, the tick would hang this thread too.
    bool ranWhilePressed = true;
    // Ends at the first failed wait and falls through to the release, so the gesture is closed in
    // either case.
    for (int step = 1; step <= 3 && ranWhilePressed; ++step)
    {
        ranWhilePressed = deviceRunsOn(4);
        if (ranWhilePressed)
        {
            // The tick is called by hand on this thread, in the middle of the gesture, where the
            // message loop would otherwise deliver it.
            editor->timerCallback();
            editor->mouseDrag(mouseAt({250 + 10 * step, 90}, press));
        }
    }
    editor->mouseUp(mouseAt({280, 90}, press));
    EXPECT_TRUE(ranWhilePressed) << "the device waited for the gesture";
    // Checked again after the release, so the end of the gesture must not stall the device either.
    EXPECT_TRUE(deviceRunsOn(4));
    // Three drags of 10 pixels each end at 280, 30 pixels from the press: 3,000 frames.
    EXPECT_EQ(clip->getTimelineRange(), TimelineClip::Range(23000, 33000));
    EXPECT_EQ(stepNames(), std::vector<std::string>{"Move clip(s)"});
    timeline->undo();
    EXPECT_EQ(current(clip)->getTimelineRange(), TimelineClip::Range(20000, 30000));
    // Stops the transport while the editor and the device both still exist.
    editor->stopPlayback(true);
}
} // namespace
} // namespace kelm::test::multitrackeditortest
