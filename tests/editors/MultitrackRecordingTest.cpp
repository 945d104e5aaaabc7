/*
 * Runs take recording against a virtual audio device. The fixture joins the audio I/O, a one-track
 * timeline and an editor; a record request passes through the editor, puts a recording clip on the
 * timeline and starts the I/O. Time advances by hand: a test steps the device, then calls the
 * editor's timer callback, after which the clip's range shows the recorded audio. Two further
 * cases check that a foreign track or a refused sample rate leaves neither a recording clip nor a
 * running recording.
 */
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include "dsp/signals/AudioFormat.h"
#include "editing/Timeline.h"
#include "editing/TimelineClip.h"
#include "editing/TimelineTrack.h"
#include "editors/AudioTrackPane.h"
#include "editors/MultitrackEditor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

namespace kelm::test::multitrackrecordingtest
{
namespace
{
using editing::Timeline;
using editing::TimelineTrack;

/** "Take YYYY-MM-DD at HH.MM.SS": a 0 of the pattern stands for any digit. */
bool matchesTakeName(const std::string& name)
{
    const std::string pattern = "Take 0000-00-00 at 00.00.00";
    // Equal lengths come first because the loop indexes both strings with the same i.
    if (name.size() != pattern.size())
        return false;
    // The cast matters: std::isdigit is undefined for negative char values, which a non-ASCII byte
    // can produce. At i = 5 the pattern has 0, so "2" passes and "x" fails; at i = 9 just "-"
    // passes.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (pattern[i] == '0' ? std::isdigit(static_cast<unsigned char>(name[i])) == 0 : name[i] != pattern[i])
            return false;
    return true;
}

/** A stepped virtual device, its audio I/O and an editor over a stereo 48-kHz timeline of one track. */
class MultitrackRecordingTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        createAudioIO();
        timeline->setFormat(audio::makeChannelLayout(2, 48000.0));
        timeline->setString(Timeline::mediaFolderProperty,
                            juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString());
        timeline->insertTrack(0, track);
        editor = std::make_unique<MultitrackEditor>(io.get(), timeline);
        editor->setBounds(0, 0, 482, 102);
        editor->setLength(96000);
        // Not zero, so the test can tell a take that starts at the cursor from one that starts at
        // the beginning.
        editor->setCursorPosition(4800, false);
    }
    void TearDown() override
    {
        // The editor was built with a raw pointer to the audio I/O, so it has to go first.
        editor.reset();
        io.reset();
    }

    std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
    std::shared_ptr<TimelineTrack> track = std::make_shared<TimelineTrack>(audio::makeChannelLayout(2, 48000.0));
    std::unique_ptr<MultitrackEditor> editor;
};

TEST_F(MultitrackRecordingTest, RecordButtonRecordsATakeThatGrowsUntilStop)
{
    AudioTrackPane pane(*timeline, track);
    // The pane passes its track to this handler, and the handler starts the recording through the
    // editor.
    pane.setRecordHandler([&](const std::shared_ptr<TimelineTrack>& target) { editor->startRecordingTake(target); });
    juce::Button* record = nullptr;
    for (auto* child : pane.getChildren())
        if (child->getName() == "record")
            record = dynamic_cast<juce::Button*>(child);
    ASSERT_NE(record, nullptr);
    pane.buttonClicked(record);

    // Fetched while recording, because the timeline answers null after the stop and the final
    // length is still to be checked.
    const auto clip = timeline->getRecordingClip();
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(matchesTakeName(clip->getString(editing::TimelineClip::nameProperty)))
        << clip->getString(editing::TimelineClip::nameProperty);
    EXPECT_EQ(clip->getTimelineRange().start, 4800);
    ASSERT_EQ(timeline->getUndoSteps().size(), 1u);
    EXPECT_EQ(timeline->getUndoSteps().back().name, "Record audio clip");
    EXPECT_EQ(io->getRecordingState(), AudioIO::Recording);

    // Stepping supplies audio; the timer callback then brings the clip up to date, so the range is
    // read after both.
    device->step(4);
    editor->timerCallback();
    const auto grown = clip->getTimelineRange();
    EXPECT_GT(grown.end, grown.start);

    editor->stopPlayback(true);
    editor->timerCallback();
    EXPECT_EQ(timeline->getRecordingClip(), nullptr);
    EXPECT_EQ(io->getRecordingState(), AudioIO::NotRecording);
    // The finished clip must cover exactly the recorded length, without a remainder lost between
    // timer callbacks.
    EXPECT_EQ(clip->getTimelineRange().end - clip->getTimelineRange().start, io->getRecordedLength());
}

TEST_F(MultitrackRecordingTest, TrackOutsideTheTimelineRecordsNothing)
{
    // The format equals that of the fixture's track, so the missing place in the timeline is the
    // one difference.
    editor->startRecordingTake(std::make_shared<TimelineTrack>(audio::makeChannelLayout(2, 48000.0)));
    EXPECT_EQ(timeline->getRecordingClip(), nullptr);
    EXPECT_TRUE(timeline->getUndoSteps().empty());
    EXPECT_EQ(io->getRecordingState(), AudioIO::NotRecording);
}

TEST_F(MultitrackRecordingTest, RefusedPlaybackShowsTheErrorAndLeavesNothingArmed)
{
    ScriptedModals modals;
    ui::MessageBoxRequest shown;
    modals.answerMessageBox(
        [&](const ui::MessageBoxRequest& request)
        {
            // Copied out because the request is examined after startRecordingTake() has returned.
            shown = request;
            return 0;
        });
    // This is the timeline's own rate from SetUp(), so starting the take runs into the refusal.
    device->refuseRate(48000.0, "rate refused");
    editor->startRecordingTake(track);
    EXPECT_EQ(shown.title, "Sorry, an error occured :(");
    EXPECT_TRUE(shown.message.contains("rate refused")) << shown.message;
    EXPECT_EQ(io->getRecordingState(), AudioIO::NotRecording);
    EXPECT_EQ(timeline->getRecordingClip(), nullptr);
}
} // namespace
} // namespace kelm::test::multitrackrecordingtest
