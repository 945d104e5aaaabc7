/*
 * Tests the time ruler at three levels: the pure layout of steps and labels, the mouse handling
 * and scrubbing against an attached editor, and the painted pixels. Layout tests call the layout
 * function directly and compare its labels with the time formatter and parser. The fixture's tests
 * attach a ruler to a small editor, send it synthetic mouse events, and read the effect from the
 * editor's cursor and the audio I/O's source and play range. A separate test runs a timed virtual
 * device with a slow reader, to show that scrubbing never holds up the audio callback for the
 * length of a read.
 */
#include "TestEditor.h"

#include "editing/ScrubAudioReader.h"
#include "editors/TimeRuler.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace kelm::test::timerulertest
{
namespace
{
using ui::TimeFormat;
using ui::TimeFormatSettings;
using ui::TimeRuler;

// The 120 and 4 show in format 2: four beats at 120 a minute last 2 seconds, which at 48,000 Hz is
// the step of 96,000 frames expected below.
TimeFormatSettings formatSettings(int format)
{
    return {static_cast<TimeFormat>(format), 120.0, 4};
}

// Builds a left-button event at x with the press at `downX`, both at y 10. Moves and presses pass
// the same x twice, and the dragged flag is set when the two differ.
juce::MouseEvent mouseAt(juce::Component& c, int x, int downX)
{
    const juce::Point<float> p(static_cast<float>(x), 10.0f);
    const juce::Point<float> down(static_cast<float>(downX), 10.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time(), down, juce::Time(), 1, p != down);
}

// At scale 1 a pixel of the image is a pixel of the component, so tests can probe by component
// coordinates.
juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

// Blank means fully transparent throughout, so the image must start out clear. An image without
// pixels also counts as blank.
bool isBlank(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}

TEST(TimeRulerLayoutTest, StepsAndLabelsOfKnownRanges)
{
    struct Row
    {
        int format;
        std::int64_t length;
        double step;
        int subdivisions;
        std::vector<const char*> firstLabels;
    };
    // The steps follow from a minimum of 80 pixels between labels over 800 pixels. Ten seconds
    // give 80 pixels a second, so one second is enough; for an hour 5 minutes would be 66.7
    // pixels, so the step becomes 10 minutes.
    const std::vector<Row> rows = {
        {0, 480000, 48000, 10, {"00:00:00:000", "00:00:01:000", "00:00:02:000"}},
        {0, 60LL * 60 * 48000, 10 * 60 * 48000, 10, {"00:00:00:000", "00:10:00:000"}},
        {5, 60 * 48000, 480000, 10, {"00:00:00:00", "00:00:10:00"}},
        {2, 480000, 96000, 4, {"1:1:000", "2:1:000", "3:1:000"}},
        {9, 1000, 100, 10, {"0", "100", "200", "300", "400", "500", "600", "700", "800", "900"}},
    };
    for (const auto& row : rows)
    {
        const auto layout = ui::layOutTimeRuler(0, row.length, 800, 48000.0, formatSettings(row.format));
        EXPECT_DOUBLE_EQ(layout.step, row.step) << row.format;
        EXPECT_EQ(layout.subdivisions, row.subdivisions) << row.format;
        // Fatal, because the loop below indexes the layout's labels by the length of the expected
        // list.
        ASSERT_GE(layout.labels.size(), row.firstLabels.size()) << row.format;
        for (size_t i = 0; i < row.firstLabels.size(); ++i)
            EXPECT_EQ(layout.labels[i].text, row.firstLabels[i]) << row.format << " label " << i;
    }
    const auto samples = ui::layOutTimeRuler(0, 1000, 800, 48000.0, formatSettings(9));
    // The end of the range is exclusive: labels run from 0 to 900, and 1000 gets none.
    EXPECT_EQ(samples.labels.size(), 10u);
    // Labels stand one pixel right of their exact position: frame 100 at 0.8 pixels a frame is 80,
    // plus 1. Ten subdivisions of the 80-pixel step give the minor spacing of 8.
    EXPECT_DOUBLE_EQ(samples.labels[1].x, 81.0);
    EXPECT_DOUBLE_EQ(samples.minorSpacing, 8.0);
}

/** Every label agrees with the time formats, stands at a position of at least 0 and at least 80 px from its
    neighbour (drop-frame labels instead increase, skipping the dropped numbers). */
TEST(TimeRulerLayoutTest, LabelsAgreeWithTheTimeFormats)
{
    const std::int64_t second = 1;
    const std::vector<std::int64_t> spans = {second, 60 * second, 3600 * second, 36000 * second};
    for (int format = 0; format <= 9; ++format)
        for (const double rate : {44100.0, 48000.0, 96000.0})
            for (const std::int64_t seconds : spans)
                for (const int width : {200, 800, 1920})
                {
                    const auto settings = formatSettings(format);
                    const std::int64_t length = static_cast<std::int64_t>(seconds * rate);
                    const auto layout = ui::layOutTimeRuler(0, length, width, rate, settings);
                    // Names the failing combination. GoogleTest evaluates the streamed message
                    // when an assertion fails, so the passing cases do not pay for it.
                    const auto where = [&] {
                        return testing::Message() << format << " " << rate << " " << seconds << " s " << width << " px";
                    };
                    ASSERT_GT(layout.step, 0.0) << where();
                    ASSERT_FALSE(layout.labels.empty()) << where();
                    for (size_t i = 0; i < layout.labels.size(); ++i)
                    {
                        const auto& label = layout.labels[i];
                        // A label may fall between two frames; rounding up gives the first whole
                        // frame at or after it, which is the one the text must describe.
                        const auto position = static_cast<std::int64_t>(std::ceil(label.position));
                        ASSERT_GE(label.position, 0.0) << where();
                        ASSERT_EQ(label.text, ui::formatTimePosition(position, rate, settings)) << where();
                        // Format 1 is left out of the round trip through the parser; its text is
                        // still compared with the formatter's above.
                        if (format != 1)
                        {
                            std::int64_t parsed = -1;
                            ASSERT_TRUE(ui::parseTimePosition(label.text, rate, settings, parsed))
                                << where() << " " << label.text;
                            // One frame of slack covers the rounding between a label's text and a
                            // whole frame number.
                            ASSERT_LE(std::abs(parsed - position), 1) << where() << " " << label.text;
                        }
                        if (i == 0)
                            continue;
                        const auto& before = layout.labels[i - 1];
                        // Format 7 skips numbers, so its labels need not keep the 80-pixel
                        // distance; they must still move forward and differ from their neighbours.
                        if (format == 7)
                        {
                            ASSERT_GT(label.position, before.position) << where();
                            ASSERT_NE(label.text, before.text) << where();
                            // HH:MM:SS;FF: frames 00 and 01 of second 00 exist only in every tenth minute.
                            const auto minutes = label.text.fromFirstOccurrenceOf(":", false, false);
                            const auto secondsField = minutes.fromFirstOccurrenceOf(":", false, false);
                            // For "00:01:00;00" the minute is 1, the second 0 and the frame 0, so
                            // the number is a dropped one. "00:10:00;00" passes because minute 10
                            // is a multiple of ten.
                            const bool dropped = minutes.getIntValue() % 10 != 0 && secondsField.getIntValue() == 0 &&
                                                 label.text.getTrailingIntValue() < 2;
                            ASSERT_FALSE(dropped) << where() << " " << label.text;
                        }
                        else
                            ASSERT_GE(label.x - before.x, 80.0 - 1.0e-9) << where();
                    }
                }
}

TEST(TimeRulerLayoutTest, NothingForAnEmptyRangeWidthOrBadRateAndNoNegativeLabels)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row
    {
        std::int64_t start, end;
        int width;
        double rate;
    };
    // Covers empty and reversed ranges, zero and negative widths, and rates that are zero,
    // negative or not finite. Each must give a step of 0 and no labels.
    for (const auto& row : std::vector<Row>{{0, 0, 800, 48000},
                                            {10, 5, 800, 48000},
                                            {0, 480000, 0, 48000},
                                            {0, 480000, -5, 48000},
                                            {0, 480000, 800, 0},
                                            {0, 480000, 800, -1},
                                            {0, 480000, 800, nan},
                                            {0, 480000, 800, infinity}})
    {
        const auto layout = ui::layOutTimeRuler(row.start, row.end, row.width, row.rate, formatSettings(0));
        EXPECT_EQ(layout.step, 0.0) << row.start << " " << row.end << " " << row.width << " " << row.rate;
        EXPECT_TRUE(layout.labels.empty());
    }
    for (const int format : {0, 7, 9})
    {
        // The view starts 240,000 frames before zero at 600 frames a pixel, so frame 0 falls at x
        // 400 and its label at 401. The labels must begin there, not at a negative time.
        const auto layout = ui::layOutTimeRuler(-240000, 240000, 800, 48000.0, formatSettings(format));
        ASSERT_FALSE(layout.labels.empty()) << format;
        EXPECT_EQ(layout.labels.front().position, 0.0) << format;
        EXPECT_DOUBLE_EQ(layout.labels.front().x, 401.0) << format;
    }
}

/** A stepped virtual device, its audio I/O and a 480-px editor over a 4,800-frame ramp (10 samples a pixel) with
    a ruler 480 x 24 attached. */
class TimeRulerTest : public VirtualDeviceTest
{
protected:
    // The ruler is left without an editor here; tests that need the link call setEditor()
    // themselves.
    void SetUp() override
    {
        createAudioIO();
        editor = std::make_unique<TestEditor>(io.get(), makeRampClip(4800));
        editor->setBounds(0, 0, 480, 40);
        ruler = std::make_unique<TimeRuler>();
        ruler->setBounds(0, 0, 480, 24);
        ruler->setTimeFormat(formatSettings(9));
    }
    void hover(int x) { ruler->mouseMove(mouseAt(*ruler, x, x)); }
    // Press and release at the same x, so no drag comes between them.
    void click(int x)
    {
        ruler->mouseDown(mouseAt(*ruler, x, x));
        ruler->mouseUp(mouseAt(*ruler, x, x));
    }

    std::unique_ptr<TestEditor> editor;
    // Declared after the editor and so destroyed before it, which lets an attached ruler take
    // itself off the listener list of a living editor.
    std::unique_ptr<TimeRuler> ruler;
};

/** Records what the audio I/O's play range was whenever the cursor moved. */
struct PlayRangeAtCursorMove : BaseEditor::Listener
{
    explicit PlayRangeAtCursorMove(AudioIO& audio) : io(audio) {}
    // Reads the range inside the callback, so the order of the range reset and the cursor move can
    // be checked afterwards.
    void cursorMoved(BaseEditor*) override { ranges.push_back(io.getPlaybackRange()); }
    AudioIO& io;
    std::vector<AudioIO::PlayRange> ranges;
};

TEST_F(TimeRulerTest, WithoutAnEditorTheMouseDoesNothingAndNoMarkerIsDrawn)
{
    // Range and rate are set by hand, as no editor supplies them; the ruler can then draw ticks
    // and still has no marker.
    ruler->setRange(0, 4800);
    ruler->setSampleRate(48000.0);
    hover(0);
    click(0);
    ruler->mouseDrag(mouseAt(*ruler, 50, 0));
    EXPECT_FALSE(ruler->isCursorHovered());
    const auto image = snapshot(*ruler);
    // The first label's tick stands at x 1, which proves that the ruler did paint and that the
    // missing marker is not just an empty image.
    EXPECT_EQ(image.getPixelAt(1, 23).getAlpha() > 0, true) << "the first tick";
    EXPECT_EQ(image.getPixelAt(5, 20).getAlpha(), 0) << "where an attached editor's marker would be";
    EXPECT_EQ(editor->getCursorPosition(), 0);
}

TEST_F(TimeRulerTest, ClickMovesTheCursorAndResetsThePlayRangeAtOrPastTheSelectionEnd)
{
    ruler->setEditor(editor.get());
    PlayRangeAtCursorMove seen(*io);
    editor->addListener(&seen);
    editor->setSelection(Selection({1000, 2000}));
    io->setPlaybackRange({1000, 2000});
    editor->setCursorPosition(4000, false);

    // At 10 frames a pixel, x 150 is frame 1,500. It lies before the selection's end, so the play
    // range must stay at the selection.
    click(150); // sample 1,500: left of the selection's end
    EXPECT_EQ(editor->getCursorPosition(), 1500);
    EXPECT_EQ(io->getPlaybackRange().begin, 1000);
    EXPECT_EQ(io->getPlaybackRange().end, 2000);

    click(200); // sample 2,000: at the end
    EXPECT_EQ(editor->getCursorPosition(), 2000);
    // The three moves are the setup's jump to 4,000 and the two clicks.
    ASSERT_EQ(seen.ranges.size(), 3u);
    EXPECT_EQ(seen.ranges.back().begin, 0) << "the play range is reset before the cursor moves";
    EXPECT_EQ(seen.ranges.back().end, 4800);
    // The listener is a local object and the editor belongs to the fixture, so it must be taken
    // off before it goes out of scope.
    editor->removeListener(&seen);
}

TEST_F(TimeRulerTest, DraggingTheHoveredMarkerScrubs)
{
    ruler->setEditor(editor.get());
    editor->setCursorPosition(1000, false); // x 100
    // The marker can be grabbed near its x, not just on it: 10 pixels away is too far, 6 pixels is
    // close enough.
    hover(90);
    EXPECT_FALSE(ruler->isCursorHovered());
    hover(94);
    EXPECT_TRUE(ruler->isCursorHovered());

    ruler->mouseDown(mouseAt(*ruler, 94, 94));
    // Keeping this pointer also keeps the reader alive, so the later comparison cannot match a new
    // reader that reuses the same address.
    auto scrub = std::dynamic_pointer_cast<audio::ScrubAudioReader>(io->getSource());
    ASSERT_NE(scrub, nullptr) << "scrubbing started";
    // Pressing 6 pixels beside the marker must not make the cursor jump to the pointer, which
    // would be frame 940.
    EXPECT_EQ(editor->getCursorPosition(), 1000);
    device->step(2);

    ruler->mouseDrag(mouseAt(*ruler, 250, 94));
    // During the drag the cursor follows the pointer itself: x 250 is frame 2,500, without the
    // 6-pixel offset of the grab.
    EXPECT_EQ(editor->getCursorPosition(), 2500);
    EXPECT_EQ(io->getSource(), scrub) << "still scrubbing";
    device->step(2);

    ruler->mouseUp(mouseAt(*ruler, 250, 94));
    EXPECT_EQ(io->getSource(), nullptr) << "scrubbing stopped";
    EXPECT_EQ(editor->getCursorPosition(), 2500);

    ruler->mouseExit(mouseAt(*ruler, 250, 94));
    EXPECT_FALSE(ruler->isCursorHovered());
}

TEST_F(TimeRulerTest, FollowsTheEditorsViewAndLeavesItsListOnDestructionOrReattachment)
{
    ruler->setEditor(editor.get());
    EXPECT_EQ(ruler->getRange(), (SampleRange{0, 4800}));
    editor->setRange({1000, 2000});
    EXPECT_EQ(ruler->getRange(), (SampleRange{1000, 2000}));
    // Frame 0 is 1,000 frames before a view that shows 1,000 frames in 480 pixels, so the marker's
    // x lies a full width to the left.
    EXPECT_EQ(ruler->getCursorX(), -480); // cursor 0 through the view [1,000, 2,000) over 480 px
    EXPECT_EQ(ruler->sampleAt(240), 1500);

    TestEditor other(io.get(), makeRampClip(9600));
    other.setBounds(0, 0, 480, 40);
    ruler->setEditor(&other);
    EXPECT_EQ(ruler->getRange(), (SampleRange{0, 9600}));
    // Moves the editor that was attached first; the ruler must already have left its listener
    // list.
    editor->setRange({0, 500});
    EXPECT_EQ(ruler->getRange(), (SampleRange{0, 9600})) << "the first editor is no longer followed";

    // Destroys the ruler while `other` is still alive, so that the calls below would expose a
    // listener left behind.
    ruler.reset();
    other.setCursorPosition(300, true); // would reach a destroyed ruler were it still listening
    other.setRange({100, 900});
    SUCCEED();
}

/** The clip's own reader, each read taking 60 ms as from a slow disk; counts the reads. */
class SlowReader final : public audio::BaseAudioReader
{
public:
    explicit SlowReader(std::shared_ptr<audio::BaseAudioReader> clipReader) : reader(std::move(clipReader))
    {
        // Copies the wrapped reader's format into the base class's field, so that callers see the
        // clip's own format.
        format = reader->getFormat();
    }
    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t frame) override { return reader->setPosition(frame); }
    std::int64_t getPosition() const override { return reader->getPosition(); }
    std::int64_t getLength() const override { return reader->getLength(); }
    int read(audio::Signal32& block) override
    {
        // Counted before the delay, so a read still in progress is already included.
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return reader->read(block);
    }

    // Atomic, so the test can read the count even if a read runs on another thread.
    std::atomic<int> reads{0};

private:
    const std::shared_ptr<audio::BaseAudioReader> reader;
};

// A scrub analysed every position under the audio I/O's position lock, which the device callback waits on, and
// then once more outside it: a drag made the device wait for every read of the clip.
TEST(TimeRulerScrubTest, ADragOverTenSecondsNeverMakesTheDeviceWaitAndReadsOncePerPosition)
{
    // A block lasts 2,048 / 48,000 s, about 42.7 ms, which is shorter than the reader's 60 ms. A
    // callback held up for one whole read would therefore exceed the limit checked at the end.
    constexpr int blockFrames = 2048;
    constexpr double rate = 48000.0;
    VirtualDeviceSpec spec;
    spec.bufferSizes = {blockFrames};
    spec.defaultBufferSize = blockFrames;
    juce::AudioDeviceManager manager;
    auto type = std::make_unique<VirtualAudioDeviceType>(std::vector<VirtualDeviceSpec>{spec});
    // A plain pointer kept for later calls, since ownership passes to the device manager on the
    // next line.
    auto* device = type.get();
    manager.addAudioDeviceType(std::move(type));
    device->setTimed(1.0);
    AudioIO io(manager, nullptr);

    TestEditor editor(&io, makeRampClip(10 * static_cast<int>(rate)));
    editor.setBounds(0, 0, 480, 40); // 1,000 frames a pixel
    std::shared_ptr<SlowReader> slow;
    // Must be set before the press, which is when the editor makes the reader for scrubbing;
    // `slow` then gives the test access to its counter.
    editor.readerFactory = [&]
    {
        slow = std::make_shared<SlowReader>(std::make_shared<audio::SegmentedAudio::AudioReader>(*editor.clip));
        return slow;
    };
    TimeRuler ruler;
    ruler.setBounds(0, 0, 480, 24);
    ruler.setEditor(&editor);
    // Hovering comes first because a press scrubs when the marker is hovered. The cursor is at
    // frame 0, so the marker is at x 0.
    ruler.mouseMove(mouseAt(ruler, 0, 0));
    ASSERT_TRUE(ruler.isCursorHovered());
    ruler.mouseDown(mouseAt(ruler, 0, 0));
    ASSERT_NE(slow, nullptr) << "scrubbing started";
    // Taken as the baseline, so the reads of the drag can be counted apart from the one made by
    // the press.
    const int readsAtPress = slow->reads;
    EXPECT_EQ(readsAtPress, 1);

    // The device runs on before the drag, so that every move below meets it.
    const auto callbacks = device->getCallbackCount();
    // Waits for four more callbacks, but gives up after 60,000 tries of at least 1 ms each, so a
    // stalled device cannot hang the test.
    for (int wait = 0; device->getCallbackCount() < callbacks + 4 && wait < 60000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Clears whatever the press caused, so the longest wait measured below belongs to the drag.
    io.resetCallbackLockWait();
    constexpr int moves = 24;
    for (int step = 1; step <= moves; ++step)
        ruler.mouseDrag(mouseAt(ruler, step * 20, 0));
    // The 24 moves of 20 pixels end at x 480, and at 1,000 frames a pixel that is frame 480,000,
    // the end of the clip.
    EXPECT_EQ(editor.getCursorPosition(), 480000);
    EXPECT_EQ(slow->reads - readsAtPress, moves) << "one analysis for each position";
    const double blockMicroseconds = 1.0e6 * blockFrames / rate;
    EXPECT_LT(io.getLongestCallbackLockWaitMicroseconds(), blockMicroseconds);
    ruler.mouseUp(mouseAt(ruler, moves * 20, 0));
    EXPECT_EQ(io.getSource(), nullptr);
}

// Allows a difference of 2 in each colour channel and ignores alpha, because a translucent pixel
// is stored premultiplied and loses a little precision when read back.
bool sameColour(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) <= 2 && std::abs(a.getGreen() - b.getGreen()) <= 2 &&
           std::abs(a.getBlue() - b.getBlue()) <= 2;
}

TEST_F(TimeRulerTest, TicksLabelsAndMarkerByPixel)
{
    ruler->setEditor(editor.get());
    editor->setRange({0, 500});            // format 9: step 100 = 96 px, minor every 9.6 px; label k at x = 96 k + 1
    editor->setCursorPosition(370, false); // x 355: between ticks
    const juce::Colour tick = ruler->findColour(TimeRuler::tickColourId);
    EXPECT_EQ(tick, ruler->getLookAndFeel().findColour(ui::BaseTheme::controlColourId));

    auto image = snapshot(*ruler);
    // The major tick of label 1 at x 97 (pixels 96 and 97 share it) from y 10 down; nothing above.
    EXPECT_GT(image.getPixelAt(96, 12).getAlpha(), 0);
    EXPECT_TRUE(sameColour(image.getPixelAt(96, 12), tick)) << image.getPixelAt(96, 12).toDisplayString(true);
    EXPECT_EQ(image.getPixelAt(96, 9).getAlpha(), 0);
    // Minor ticks are 4 px high: at x 97 + 5 x 9.6 = 145.
    EXPECT_GT(image.getPixelAt(144, 22).getAlpha(), 0);
    // Row 19 is just above a minor tick, which fills the lowest 4 of the ruler's 24 rows.
    EXPECT_EQ(image.getPixelAt(144, 19).getAlpha(), 0);
    // The label text "100" from x 101, y 8.
    int textPixels = 0;
    // Counts the covered pixels in the text's box and does not compare glyph shapes, so the check
    // does not depend on the exact font rendering.
    for (int y = 8; y < 20; ++y)
        for (int x = 101; x < 120; ++x)
            textPixels += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(textPixels, 10);

    // The marker: tip at (355, 24), 16 px high, red at alpha 0xb3, opaque while hovered.
    EXPECT_EQ(image.getPixelAt(355, 14).getAlpha(), 0xb3);
    EXPECT_TRUE(sameColour(image.getPixelAt(355, 14), juce::Colours::red));
    EXPECT_EQ(image.getPixelAt(355, 7).getAlpha(), 0);
    // Five pixels from the marker's x is near enough to hover it, and the same pixel must then
    // turn from translucent to solid red.
    hover(360);
    ASSERT_TRUE(ruler->isCursorHovered());
    image = snapshot(*ruler);
    EXPECT_EQ(image.getPixelAt(355, 14), juce::Colour(0xffff0000));
}

TEST_F(TimeRulerTest, EmptyRangeZeroWidthOrBadRateDrawNothingNotEvenTheMarker)
{
    // Row 0 empties the clip's length, row 1 gives the ruler no width and row 2 sets a rate of
    // zero. The length and the rate change after attaching, so the ruler must cope with values
    // that become invalid later.
    for (int row = 0; row < 3; ++row)
    {
        TestEditor attached(nullptr, makeRampClip(4800));
        attached.setBounds(0, 0, 480, 40);
        TimeRuler empty;
        empty.setBounds(0, 0, row == 1 ? 0 : 480, 24);
        empty.setEditor(&attached);
        if (row == 0)
            attached.setLength(0);
        if (row == 2)
            empty.setSampleRate(0.0);
        // Painted straight into a clear image of the full size, because a snapshot of a ruler
        // without width would have no pixels to check.
        juce::Image image(juce::Image::ARGB, 480, 24, true);
        juce::Graphics g(image);
        empty.paint(g);
        EXPECT_TRUE(isBlank(image)) << row;
    }
}

/** Formats 0, 2, 7 (around the first dropped frame numbers) and 9, stacked; the marker plain and hovered. */
TEST(TimeRulerScreenshotTest, FormatsAndMarker)
{
    TestEditor editor(nullptr, makeRampClip(480000));
    editor.setBounds(0, 0, 600, 40);
    // The view shows 800 frames a pixel, so the cursor stands at x 150, where the fourth ruler is
    // hovered below.
    editor.setCursorPosition(120000, false);
    struct Panel : juce::Component
    {
        // Gives the rulers a filled background, as they leave the space between their marks
        // transparent.
        void paint(juce::Graphics& g) override { g.fillAll(findColour(ui::BaseTheme::panelColourId)); }
        TimeRuler rulers[4];
    } panel;
    // Four rows of 28 pixels: each ruler is 24 high with a gap of 4 below it.
    panel.setSize(600, 4 * 28);
    const int formats[] = {0, 2, 7, 9};
    for (int i = 0; i < 4; ++i)
    {
        auto& ruler = panel.rulers[i];
        panel.addAndMakeVisible(ruler);
        ruler.setBounds(0, i * 28, 600, 24);
        ruler.setTimeFormat(formatSettings(formats[i]));
        ruler.setRange(0, 480000);
    }
    // The first ruler shows the plain marker and the last the hovered one; the two between have no
    // editor and so no marker.
    panel.rulers[0].setEditor(&editor);
    panel.rulers[3].setEditor(&editor);
    panel.rulers[3].mouseMove(mouseAt(panel.rulers[3], 150, 150));
    // Replaces the range set in the loop. At 48,000 Hz minute 1 begins at frame 2,880,000, in the
    // middle of this range, which is where frame numbers are first dropped.
    panel.rulers[2].setRange(2860000, 2900000);
    KELM_EXPECT_SCREENSHOT(panel, "time-ruler");
}
} // namespace
} // namespace kelm::test::timerulertest
