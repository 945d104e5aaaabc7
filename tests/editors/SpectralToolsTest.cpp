/*
 * Exercises the clip editor's spectral selection tools by calling its mouse handlers with
 * synthetic events and checking the selection, view range, mouse cursor or pixels that result.
 * Expected positions come largely from the editor's own sample-to-pixel and frequency-to-y
 * conversions, so the fixture first waits for the view to cover the clip and then gives the
 * spectrogram its source and vertical range. Tests pick a tool or selection kind by number, run a
 * press, optional drags and a release, then read the state back. A tolerance of one pixel absorbs
 * the rounding between pixels and samples or frequencies.
 */
#include "TestEditor.h"

#include "editors/ClipEditor.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace kelm::test::spectraltoolstest
{
namespace
{
using Range = std::pair<std::int64_t, std::int64_t>;

/** A stereo 440 Hz tone of 44,100 frames in an 800 x 300 clip editor with the spectrogram's frequency axis set up. */
class SpectralToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        audio::Signal32 tone(2, 44100);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 44100; ++i)
                tone.getWritePointer(c)[i] =
                    0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 44100.0));
        clip = makeClipOf(tone, 44100.0);
        editor.setAudioClip(clip);
        editor.setBounds(0, 0, 800, 300);
        // The pixel conversions used by the tests depend on the view range, so messages are pumped
        // until it ends at the clip's last frame. A failure here is fatal, and GoogleTest then
        // skips the test body.
        ASSERT_TRUE(pumpMessagesUntil([&] { return editor.getRange().end == 44100; }));
        auto& spectrogram = editor.getSpectrogramVisualizer();
        spectrogram.setSource(clip);
        spectrogram.setVerticalRange(spectrogram.getDefaultVerticalRange());
    }
    // Builds a left-button event at (x, y) whose press point is `down`; `extraMods` adds modifier
    // keys such as Shift. The dragged flag stays false even for drag events, so a handler can tell
    // a drag from the positions but not from that flag.
    juce::MouseEvent at(int x, int y, juce::Point<int> down, int extraMods = 0)
    {
        const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | extraMods), 0.0f, 0.0f,
                                0.0f, 0.0f, 0.0f, &editor, &editor, juce::Time(), down.toFloat(), juce::Time(), 1,
                                false);
    }
    /** Press, drag through the points, release at the last. */
    void gesture(juce::Point<int> from, std::vector<juce::Point<int>> through, int mods = 0)
    {
        // The press point is passed with each event of the gesture, as a real mouse source would
        // do, so distances from the start of the drag come out right.
        editor.mouseDown(at(from.x, from.y, from, mods));
        for (const auto& p : through)
            editor.mouseDrag(at(p.x, p.y, from, mods));
        // With no points to drag through, the release falls on the press point and the gesture is
        // a plain click.
        const auto last = through.empty() ? from : through.back();
        editor.mouseUp(at(last.x, last.y, from, mods));
    }
    /** The selection's geometry box in pixels of lane 0: x from its time range, y from its frequency range. */
    juce::Rectangle<int> geometryBox(const audio::TimeFrequencyGeometry& g)
    {
        const int left = editor.sampleToPixel(g.getTimeRange().first);
        const int right = editor.sampleToPixel(g.getTimeRange().second);
        // The upper frequency gives the top edge because y grows downwards while frequency grows
        // upwards.
        const int top = juce::roundToInt(editor.frequencyToY(g.getFrequencyRange().second, 0));
        const int bottom = juce::roundToInt(editor.frequencyToY(g.getFrequencyRange().first, 0));
        return {left, top, right - left, bottom - top};
    }

    std::shared_ptr<audio::AudioClip> clip;
    // Declared after `clip`, so it is destroyed first and the fixture's reference outlives it. The
    // null argument means that these tests run without audio I/O.
    ClipEditor editor{nullptr};
};

TEST_F(SpectralToolsTest, CornersOfKindOneAreHitInTheirTenPixelSquares)
{
    Selection band(Range{10000, 20000});
    band.setFrequencyRange({1000.0f, 4000.0f});
    editor.setSelection(band);
    const int left = editor.sampleToPixel(10000);
    const int right = editor.sampleToPixel(20000);
    const int top = juce::roundToInt(editor.frequencyToY(4000.0f, 0));
    const int bottom = juce::roundToInt(editor.frequencyToY(1000.0f, 0));
    // The array index is the number hitTestCorner() must return: clockwise from 0 at the top left
    // to 3 at the bottom left.
    const juce::Point<int> corners[] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    editor.setSelectionKind(1);
    for (int c = 0; c < 4; ++c)
    {
        SCOPED_TRACE(c);
        const auto p = corners[c];
        // The square is half-open around the corner: offsets -5 to 4 hit, which makes ten pixels,
        // while 5 and -6 miss. For a corner at x 200 that is x 195 to 204.
        EXPECT_EQ(editor.hitTestCorner(p + juce::Point<int>(-5, -5)), c);
        EXPECT_EQ(editor.hitTestCorner(p + juce::Point<int>(4, 4)), c);
        EXPECT_NE(editor.hitTestCorner(p + juce::Point<int>(5, 0)), c);
        EXPECT_NE(editor.hitTestCorner(p + juce::Point<int>(0, -6)), c);
        EXPECT_EQ(editor.hitTestSelection(p).first, 1);
    }
    // The corner drag keeps the opposite corner: top-left pulled further out keeps (end, lower frequency).
    const auto anchor = editor.hitTestSelection(corners[0]).second;
    // The anchor is the corner that stays put, so for corner 0 (start, 4,000 Hz) it must be the
    // selection's end at 1,000 Hz.
    EXPECT_EQ(anchor.sample, 20000);
    EXPECT_FLOAT_EQ(anchor.frequency, 1000.0f);
    for (const int kind : {2, 3})
    {
        editor.setSelectionKind(kind);
        // Kinds 2 and 3 have no corner handles: even the exact corner point reports -1, for no
        // hit.
        EXPECT_EQ(editor.hitTestCorner(corners[0]), -1) << kind;
    }
}

/** On screen in the spectrogram view, the pointer over a kind-1 selection's corners shows the diagonal cursors. */
TEST_F(SpectralToolsTest, CornerCursorsFollowThePointer)
{
    Selection band(Range{10000, 20000});
    band.setFrequencyRange({1000.0f, 4000.0f});
    editor.setViewMode(1);
    editor.setSelectionKind(1);
    editor.setSelection(band);
    // The editor needs a window of its own, because the pointer is placed in screen coordinates
    // and read back relative to the editor.
    editor.addToDesktop(0);
    editor.setVisible(true);
    const int left = editor.sampleToPixel(10000);
    const int right = editor.sampleToPixel(20000);
    const int top = juce::roundToInt(editor.frequencyToY(4000.0f, 0));
    const int bottom = juce::roundToInt(editor.frequencyToY(1000.0f, 0));
    const auto downRight = juce::MouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor);
    const auto downLeft = juce::MouseCursor(juce::MouseCursor::BottomLeftCornerResizeCursor);
    // Each point lies off its corner but inside the -5 to 4 square. Diagonally opposite corners
    // share a cursor: top left with bottom right, top right with bottom left.
    const std::pair<juce::Point<int>, juce::MouseCursor> rows[] = {{{left - 4, top + 3}, downRight},
                                                                   {{right + 4, top - 5}, downLeft},
                                                                   {{right - 5, bottom + 4}, downRight},
                                                                   {{left + 4, bottom - 4}, downLeft}};
    // The display's own pointer: the editor asks the display where it is. Put back afterwards, as other tests read
    // it too.
    struct RestorePointer
    {
        juce::Point<int> where = juce::Desktop::getMousePosition();
        // Being a destructor, this also runs when a fatal assertion leaves the test early.
        ~RestorePointer() { juce::Desktop::setMousePosition(where); }
    } restorePointer;
    const auto movePointer = [&](juce::Point<int> point)
    {
        juce::Desktop::setMousePosition(editor.localPointToGlobal(point));
        // Confirms that the display really put the pointer there before a cursor is judged. A
        // fatal failure inside a lambda ends the lambda, not the test, so the loop would still go
        // on to the next row.
        ASSERT_EQ(editor.getMouseXYRelative(), point);
    };
    for (const auto& [point, cursor] : rows)
    {
        movePointer(point);
        EXPECT_EQ(editor.getMouseCursor(), cursor) << point.toString();
    }
    // The middle of the selection is well away from the four corner squares, so the ordinary
    // cursor must come back.
    movePointer({(left + right) / 2, (top + bottom) / 2});
    EXPECT_EQ(editor.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

TEST_F(SpectralToolsTest, BrushStrokeIsACapsuleAroundTheSegment)
{
    // A horizontal 40-pixel segment on lane 0. With a brush radius of 7 the outline should run
    // from x 93 to 147 and from y 43 to 57.
    const auto stroke = editor.makeBrushStroke({100, 50}, {140, 50}, 0);
    ASSERT_EQ(stroke.getPolygons().size(), 1u);
    const auto& ring = stroke.getPolygons()[0].outer;
    ASSERT_EQ(ring.size(), 31u);
    // The ring is closed by repeating its first vertex, so the 31 entries are 30 distinct points.
    EXPECT_EQ(ring.front(), ring.back());
    const auto box = geometryBox(stroke);
    EXPECT_NEAR(box.getX(), 93, 1);
    EXPECT_NEAR(box.getRight(), 147, 1);
    EXPECT_NEAR(box.getY(), 43, 1);
    EXPECT_NEAR(box.getHeight(), 14, 1);
    // Every vertex lies on the capsule: 7 px from the segment, on a flat side between x 100 and 140 or on an end.
    for (const auto& v : ring)
    {
        // Vertices are stored as sample and frequency, so they are converted back to pixels before
        // distances are measured.
        const double x = editor.sampleToPixel(static_cast<std::int64_t>(v.x));
        const double y = editor.frequencyToY(static_cast<float>(v.y), 0);
        // Clamping x gives the nearest point of the segment. A vertex at (120, 43) measures 7
        // straight up from (120, 50), and one at (147, 50) measures 7 sideways from (140, 50).
        const double nearestX = std::clamp(x, 100.0, 140.0);
        EXPECT_NEAR(std::hypot(x - nearestX, y - 50.0), 7.0, 1.0) << x << "," << y;
    }
}

TEST_F(SpectralToolsTest, BrushDragSelectsAndAClickClearsTheSelection)
{
    editor.setEditTool(2);
    gesture({100, 50}, {{120, 50}, {140, 50}});
    auto sel = editor.getSelection();
    ASSERT_TRUE(sel.hasValueOfType<audio::TimeFrequencyGeometry>(Selection::geometryProperty));
    EXPECT_FALSE(sel.getTimeFrequencyGeometry().isEmpty());
    // The selection's time range must span the whole stroke, including the round ends: 100 - 7 =
    // 93 and 140 + 7 = 147.
    EXPECT_NEAR(editor.sampleToPixel(sel.getTimeRange().first), 93, 1);
    EXPECT_NEAR(editor.sampleToPixel(sel.getTimeRange().second), 147, 1);
    EXPECT_TRUE(sel.hasFrequencyRange());

    // A brush press without a drag leaves no stroke: it empties the selection and moves the cursor
    // to the clicked column.
    gesture({400, 60}, {});
    EXPECT_TRUE(editor.getSelection().isEmpty());
    EXPECT_NEAR(static_cast<double>(editor.getCursorPosition()), static_cast<double>(editor.pixelToSample(400)), 1.0);
}

TEST_F(SpectralToolsTest, FigureEightLassoKeepsBothLoops)
{
    editor.setEditTool(1);
    // The two diagonals cross at (150, 70), which splits the path into a left and a right
    // triangle. They wind in opposite directions, so their signed areas cancel; both must still
    // survive as polygons of their own.
    gesture({100, 40}, {{200, 100}, {200, 40}, {100, 100}, {100, 40}});
    const auto sel = editor.getSelection();
    ASSERT_TRUE(sel.hasValueOfType<audio::TimeFrequencyGeometry>(Selection::geometryProperty));
    const auto& geometry = sel.getTimeFrequencyGeometry();
    EXPECT_EQ(geometry.getPolygons().size(), 2u);
    const auto box = geometryBox(geometry);
    EXPECT_NEAR(box.getX(), 100, 1);
    EXPECT_NEAR(box.getRight(), 200, 1);
    EXPECT_NEAR(box.getY(), 40, 1);
    EXPECT_NEAR(box.getBottom(), 100, 1);
}

TEST_F(SpectralToolsTest, ZoomRectangleZoomsToTheDraggedSamples)
{
    editor.setEditTool(4);
    const auto before = editor.getRange();
    // A click has no width to zoom to, so the range must stay as it was.
    gesture({300, 60}, {});
    EXPECT_EQ(editor.getRange(), before);
    // Converted before the drag, because the zoom changes the range that pixelToSample() works
    // from.
    const auto a = editor.pixelToSample(100);
    const auto b = editor.pixelToSample(200);
    // Dragging from right to left must still give an ascending range, from the sample at x 100 to
    // the one at x 200.
    gesture({200, 60}, {{150, 60}, {100, 60}});
    EXPECT_EQ(editor.getRange(), (SampleRange{a, b}));
}

TEST_F(SpectralToolsTest, MagicWandUnitesItsRegionIntoTheGeometry)
{
    editor.setEditTool(3);
    // Clicking on the tone's own row makes sure that the wand starts where there is energy to
    // find.
    const int toneY = juce::roundToInt(editor.frequencyToY(440.0f, 0));
    gesture({200, toneY}, {});
    auto sel = editor.getSelection();
    ASSERT_TRUE(sel.hasValueOfType<audio::TimeFrequencyGeometry>(Selection::geometryProperty));
    // A copy is kept so that the first region can still be compared after the next gesture has
    // changed the selection.
    const auto first = sel.copyTimeFrequencyGeometry();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_LE(first.getFrequencyRange().first, 440.0f);
    EXPECT_GE(first.getFrequencyRange().second, 440.0f);
    // With Shift a second region joins the first; the box never shrinks.
    gesture({600, toneY}, {}, juce::ModifierKeys::shiftModifier);
    const auto joined = editor.getSelection().copyTimeFrequencyGeometry();
    // Equality is allowed on both sides, so the check also holds if the first region already
    // reached as far as the joined one.
    EXPECT_LE(joined.getTimeRange().first, first.getTimeRange().first);
    EXPECT_GE(joined.getTimeRange().second, first.getTimeRange().second);
}

/** A wand region that comes back empty (here: nothing to analyse) leaves the geometry as it was. */
TEST_F(SpectralToolsTest, AnEmptyWandRegionLeavesTheGeometry)
{
    editor.setEditTool(3);
    const int toneY = juce::roundToInt(editor.frequencyToY(440.0f, 0));
    gesture({200, toneY}, {});
    const auto before = editor.getSelection().copyTimeFrequencyGeometry();
    ASSERT_FALSE(before.isEmpty());
    // Taking the source away after the first region exists leaves the second click nothing to
    // analyse, while the selection is still there to be compared.
    editor.getSpectrogramVisualizer().setSource(nullptr);
    gesture({600, toneY}, {}, juce::ModifierKeys::shiftModifier);
    const auto sel = editor.getSelection();
    ASSERT_TRUE(sel.hasValueOfType<audio::TimeFrequencyGeometry>(Selection::geometryProperty));
    const auto after = sel.copyTimeFrequencyGeometry();
    // The path is compared as well as both ranges, since a changed outline could still have the
    // same bounding box.
    EXPECT_EQ(after.makePath(), before.makePath());
    EXPECT_EQ(after.getTimeRange(), before.getTimeRange());
    EXPECT_EQ(after.getFrequencyRange(), before.getFrequencyRange());
}

TEST_F(SpectralToolsTest, CursorsFollowTheTool)
{
    // `idle` is the cursor expected once the tool is chosen, `active` the one expected while the
    // button is down.
    struct Row
    {
        int tool;
        juce::MouseCursor::StandardCursorType idle, active;
    };
    for (const Row row : {Row{1, juce::MouseCursor::CrosshairCursor, juce::MouseCursor::NoCursor},
                          Row{3, juce::MouseCursor::CrosshairCursor, juce::MouseCursor::CrosshairCursor},
                          Row{4, juce::MouseCursor::NormalCursor, juce::MouseCursor::LeftRightResizeCursor}})
    {
        SCOPED_TRACE(row.tool);
        editor.setEditTool(row.tool);
        EXPECT_EQ(editor.getMouseCursor(), juce::MouseCursor(row.idle));
        editor.mouseDown(at(300, 60, {300, 60}));
        EXPECT_EQ(editor.getMouseCursor(), juce::MouseCursor(row.active));
        editor.mouseUp(at(300, 60, {300, 60}));
    }
    editor.setEditTool(2);
    const auto brush = editor.getMouseCursor();
    // The brush is checked by exclusion: its cursor must be visible and must differ from the
    // normal arrow.
    EXPECT_NE(brush, juce::MouseCursor(juce::MouseCursor::NormalCursor));
    EXPECT_NE(brush, juce::MouseCursor(juce::MouseCursor::NoCursor));
    editor.setEditTool(4);
    // In view mode 1 the zoom tool's press shows a corner cursor, where the earlier row for the
    // same tool expected a left-right one.
    editor.setViewMode(1);
    editor.mouseDown(at(300, 60, {300, 60}));
    EXPECT_EQ(editor.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor));
    editor.mouseUp(at(300, 60, {300, 60}));
}

/** No cursor line while a tool draws: the cursor's column keeps the view's colours during a lasso drag. */
TEST_F(SpectralToolsTest, NoCursorLineDuringAToolDrag)
{
    // Waits for a first rendering, so that the snapshots show a drawn view.
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor.getRenderCount() >= 1; }));
    editor.setCursorPosition(editor.pixelToSample(500), false);
    // The column is computed back from the cursor's sample, so rounding on the way there cannot
    // shift the probed pixel.
    const int x = editor.sampleToPixel(editor.getCursorPosition());
    const auto cursorColour = editor.findColour(BaseEditor::cursorColourId);
    const auto columnHasCursor = [&]
    {
        const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        // Accepts the cursor colour as it stands or made opaque, since drawing it over an opaque
        // background changes the alpha that is read back.
        return image.getPixelAt(x, 20) == cursorColour.withAlpha(1.0f) || image.getPixelAt(x, 20) == cursorColour;
    };
    // Shows that the probe does find the line before the drag, without which the later negative
    // check would prove nothing.
    EXPECT_TRUE(columnHasCursor());
    editor.setEditTool(1);
    editor.mouseDown(at(100, 40, {100, 40}));
    // The lasso stays between x 100 and 150, far from the probed column near x 500, so its own
    // outline cannot affect the result.
    editor.mouseDrag(at(150, 60, {100, 40}));
    EXPECT_FALSE(columnHasCursor());
    editor.mouseUp(at(150, 60, {100, 40}));
}
} // namespace
} // namespace kelm::test::spectraltoolstest
