/*
 * Tests an overlay that places a button beside the selection and starts a retouch of the clip from
 * it. A Ctrl move chooses the side of the selected region and moves the button there; a plain move
 * then makes the button clickable, and the click runs a task whose progress reaches the editor's
 * listeners. The fixture needs a clip, a spectrogram source and an enabled overlay before a
 * selection with a frequency range makes sense. The remaining cases cover what the overlay leaves
 * to the editor and the guides it paints.
 */
#include "TestEditor.h"

#include "editors/ClipEditor.h"
#include "editors/RetouchOverlay.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::retouchoverlaytest
{
namespace
{
using Range = std::pair<std::int64_t, std::int64_t>;

// Writes the callbacks into one list in the order they arrive, so a comparison checks both outcome
// and sequence; an abort shows its message in the failure text.
class TaskRecorder final : public ClipEditor::Listener
{
public:
    void editorTaskStarted(ClipEditor*, std::shared_ptr<BaseTask>, std::string text) override
    {
        events.push_back("started " + text);
    }
    void editorTaskCompleted(ClipEditor*, std::shared_ptr<BaseTask>) override { events.push_back("completed"); }
    void editorTaskAborted(ClipEditor*, std::shared_ptr<BaseTask>, std::string message) override
    {
        events.push_back("aborted " + message);
    }
    std::vector<std::string> events;
};

/** A stereo clip of 44,100 frames in an 800 x 300 editor; the selection 10,000..20,000 at 1..4 kHz. */
class RetouchOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        audio::Signal32 tone(2, 44100);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 44100; ++i)
                tone.getWritePointer(c)[i] =
                    0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * i / 44100.0));
        clip = makeClipOf(tone, 44100.0);
        editor.setAudioClip(clip);
        editor.setBounds(0, 0, 800, 300);
        // The clip's length reaches the view through the message thread.
        ASSERT_TRUE(pumpMessagesUntil([&] { return editor.getRange().end == 44100; }));
        // The frequency axis of the spectrogram, which the waveform view leaves without a source.
        auto& spectrogram = editor.getSpectrogramVisualizer();
        spectrogram.setSource(clip);
        // Set after the source and needed by frequencyToY(), on which the mouse positions in these
        // tests rely.
        spectrogram.setVerticalRange(spectrogram.getDefaultVerticalRange());
        // A plain pointer to an overlay obtained from the editor; it is used while the fixture's
        // editor lives.
        overlay = editor.getRetouchOverlay();
        editor.setRetouchEnabled(true);
        editor.setSelection(band({10000, 20000}, {1000.0f, 4000.0f}));
    }
    static Selection band(Range time, std::pair<float, float> frequencies)
    {
        // A selection made from a time range alone has no frequency range until one is set, a
        // difference the side choice depends on.
        Selection selection(time);
        selection.setFrequencyRange(frequencies);
        return selection;
    }
    juce::MouseEvent at(std::int64_t sample, float hertz, bool ctrl, int lane = 0) const
    {
        const auto x = static_cast<float>(overlay->sampleToPixel(sample));
        // Rounded to a whole pixel, so a frequency read back from this position can differ a
        // little from the one passed in.
        const float y = std::round(editor.frequencyToY(hertz, lane));
        const auto mods = juce::ModifierKeys::leftButtonModifier | (ctrl ? juce::ModifierKeys::ctrlModifier : 0);
        // MouseEvent takes non-const components, while this helper is const.
        auto* host = const_cast<ClipEditor*>(&editor);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, juce::ModifierKeys(mods),
                                0.0f, 0.0f, 0.0f, 0.0f, 0.0f, host, host, juce::Time(), {x, y}, juce::Time(), 1, false);
    }

    std::shared_ptr<audio::AudioClip> clip;
    ClipEditor editor{nullptr};
    RetouchOverlay* overlay = nullptr;
};

/** Ctrl + move: inside the band (or without one) the nearer time edge, outside it within the time the nearer
    frequency edge; the arrow points into the region. */
TEST_F(RetouchOverlayTest, CtrlMovePutsTheButtonOnTheNearestSide)
{
    struct Row
    {
        std::int64_t sample;
        float hertz;
        bool withBand;
        int side;
        std::int64_t buttonSample;
        juce::juce_wchar arrow;
    };
    // Sides: 0 above the band, 1 below it, 2 the start, 3 the end. Sample 12,000 is 2,000 from the
    // start and 8,000 from the end, so side 2 wins and the button snaps to 10,000. At 5,000 the
    // pointer is already outside, and the button stays with it. Above or below the band the button
    // takes the middle of the time range, so 16,000 gives 15,000. Without a band, 8 kHz plays no
    // part and 18,000 goes to the nearer end.
    for (const Row row : {Row{12000, 2000.0f, true, 2, 10000, 0xf054}, Row{19000, 2000.0f, true, 3, 20000, 0xf053},
                          Row{5000, 2000.0f, true, 2, 5000, 0xf054}, Row{15000, 8000.0f, true, 0, 15000, 0xf078},
                          Row{16000, 300.0f, true, 1, 15000, 0xf077}, Row{18000, 8000.0f, false, 3, 20000, 0xf053}})
    {
        SCOPED_TRACE(std::to_string(row.sample) + " at " + std::to_string(row.hertz));
        editor.setSelection(row.withBand ? band({10000, 20000}, {1000.0f, 4000.0f}) : Selection(Range{10000, 20000}));
        overlay->mouseMove(at(row.sample, row.hertz, true));
        EXPECT_EQ(overlay->getSide(), row.side);
        // 44,100 samples over 800 px are about 55.1 samples a pixel, hence the tolerance.
        EXPECT_NEAR(static_cast<double>(overlay->getButtonSample()), static_cast<double>(row.buttonSample),
                    56.0); // one pixel
        EXPECT_EQ(overlay->getButton().getButtonText(), juce::String::charToString(row.arrow));
        EXPECT_TRUE(overlay->getButton().isVisible());
        // While Ctrl moves it the button lets the click through.
        EXPECT_FALSE(overlay->getButton().hitTest(12, 12));
        overlay->mouseMove(at(row.sample, row.hertz, false));
        EXPECT_TRUE(overlay->getButton().hitTest(12, 12));
    }
    // The last row left a selection without a band, so the frequency case needs it set again.
    editor.setSelection(band({10000, 20000}, {1000.0f, 4000.0f}));
    overlay->mouseMove(at(15000, 8000.0f, true));
    // Above the band the button follows the pointer's height instead of snapping to 4 kHz. The
    // lower bound allows for pixel rounding of the 8 kHz position.
    EXPECT_GE(overlay->getButtonFrequency(), 7000.0f);
    EXPECT_EQ(overlay->getButton().getBounds().getCentreX(), overlay->sampleToPixel(15000));
}

TEST_F(RetouchOverlayTest, CtrlClickIsTakenAndAPlainClickHidesTheButtonUntilRelease)
{
    // The selection from SetUp() is enough to show the button; no mouse move has happened yet.
    EXPECT_TRUE(overlay->getButton().isVisible());
    // A Ctrl press also chooses the side, and returning true keeps both press and release from the
    // editor.
    EXPECT_TRUE(overlay->mouseDown(at(19000, 2000.0f, true)));
    EXPECT_EQ(overlay->getSide(), 3);
    EXPECT_TRUE(overlay->mouseUp(at(19000, 2000.0f, true)));

    // False hands the press to the editor. The button is out of the way until the release, so it
    // does not cover a new selection being drawn.
    EXPECT_FALSE(overlay->mouseDown(at(30000, 2000.0f, false)));
    EXPECT_FALSE(overlay->getButton().isVisible());
    EXPECT_FALSE(overlay->mouseUp(at(30000, 2000.0f, false)));
    EXPECT_TRUE(overlay->getButton().isVisible());

    // Without a selection there is no region to fill and no side to sit on.
    editor.setSelection(Selection());
    EXPECT_FALSE(overlay->getButton().isVisible());
}

TEST_F(RetouchOverlayTest, ButtonStartsTheClipsRetouch)
{
    TaskRecorder recorder;
    editor.addListener(&recorder);
    overlay->mouseMove(at(15000, 8000.0f, true));
    // The button ignores clicks while Ctrl moves it; this plain move ends that state and leaves
    // the button in place.
    overlay->mouseMove(at(15000, 8000.0f, false));
    overlay->getButton().triggerClick();
    // triggerClick() is asynchronous in JUCE and the task reports later, so messages are pumped
    // until the start and one further event have arrived.
    ASSERT_TRUE(pumpMessagesUntil([&] { return recorder.events.size() >= 2; }, 20000));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"started Retouch", "completed"}));
    // Checked first because back() on an empty list is undefined.
    ASSERT_FALSE(clip->getUndoSteps().empty());
    EXPECT_EQ(clip->getUndoSteps().back().name, "Retouch");
    // The recorder is local and goes before the editor, which would otherwise keep a pointer to
    // it.
    editor.removeListener(&recorder);
}

/** As the application leaves it: no button, no guide, no click taken; the editor gets the press. */
TEST_F(RetouchOverlayTest, DisabledOverlayIsInert)
{
    editor.setRetouchEnabled(false);
    // A new selection would normally place the button; here it must not bring it back.
    editor.setSelection(band({12000, 22000}, {1000.0f, 4000.0f}));
    EXPECT_FALSE(overlay->getButton().isVisible());
    EXPECT_FALSE(overlay->hitTest(100, 100));
    EXPECT_NE(editor.hitTestOverlays(100, 100), overlay);
    // The same kind of Ctrl press is taken when the overlay is enabled, so the refusal comes from
    // the switch.
    EXPECT_FALSE(overlay->mouseDown(at(15000, 2000.0f, true)));
    juce::Image image(juce::Image::ARGB, 800, 300, true);
    juce::Graphics g(image);
    // Painting straight into a cleared image bypasses the editor, so a visible pixel could come
    // from this overlay alone.
    overlay->paint(g);
    for (int x = 0; x < 800; x += 7)
        for (int y = 0; y < 300; y += 3)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0);
}

/** The overlay never takes a double-click: enabled (hit everywhere) or not, it reaches the editor, which selects
    between the anchors around the click. */
TEST_F(RetouchOverlayTest, DoubleClickReachesTheEditor)
{
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 5000, 0));
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 30000, 0));
    for (const bool enabled : {true, false})
    {
        editor.setRetouchEnabled(enabled);
        // Restored on each pass, because the previous double-click replaced the selection.
        editor.setSelection(band({10000, 20000}, {1000.0f, 4000.0f}));
        // Confirms the premise of the pass: the overlay is hit when enabled and passed over when
        // not.
        EXPECT_EQ(editor.hitTestOverlays(400, 100) == overlay, enabled);
        editor.mouseDoubleClick(at(15000, 2000.0f, false));
        // The anchors at 5,000 and 30,000 enclose the click at 15,000. The result drops the old
        // band as well as the old time range.
        EXPECT_EQ(editor.getSelection().getTimeRange(), Range(5000, 30000)) << enabled;
        EXPECT_FALSE(editor.getSelection().hasFrequencyRange()) << enabled;
    }
}

/** The guides: a faint white line across the view and the green edge over the selection, in each selected lane. */
TEST_F(RetouchOverlayTest, GuidesMarkTheFilledEdgeInEverySelectedLane)
{
    overlay->mouseMove(at(15000, 8000.0f, true));
    // Side 0 is a frequency edge, so the guide is horizontal and can be sampled at one y per lane.
    ASSERT_EQ(overlay->getSide(), 0);
    juce::Image image(juce::Image::ARGB, 800, 300, true);
    {
        // Scoped so that drawing is complete before the pixels are read.
        juce::Graphics g(image);
        overlay->paint(g);
    }
    for (int lane = 0; lane < 2; ++lane)
    {
        // The same frequency lies at a different height in each lane, so the row is computed anew.
        const int y = juce::roundToInt(editor.frequencyToY(overlay->getButtonFrequency(), lane));
        // Sample 15,000 is inside the selection and shows the opaque green edge; 30,000 is outside
        // it, where the faint line remains with alpha 0x4c, about 30 percent.
        EXPECT_EQ(image.getPixelAt(overlay->sampleToPixel(15000), y), juce::Colour(0xff00ff00)) << lane;
        EXPECT_EQ(image.getPixelAt(overlay->sampleToPixel(30000), y).getAlpha(), 0x4c) << lane;
    }
}

TEST_F(RetouchOverlayTest, Screenshot)
{
    // The picture depends on a finished rendering, so the test waits for the first one before it
    // pumps further messages.
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor.getRenderCount() >= 1; }));
    pumpMessages(300);
    overlay->mouseMove(at(19000, 2000.0f, true));
    // The plain move leaves the button in its clickable state for the picture.
    overlay->mouseMove(at(19000, 2000.0f, false));
    ui::DarkTheme theme;
    editor.setLookAndFeel(&theme);
    KELM_EXPECT_SCREENSHOT(editor, "retouch-overlay");
    // The theme is local and is destroyed before the fixture's editor, so it is detached here.
    editor.setLookAndFeel(nullptr);
}
} // namespace
} // namespace kelm::test::retouchoverlaytest
