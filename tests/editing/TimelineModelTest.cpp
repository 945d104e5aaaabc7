/*
 * Checks the parts of a timeline one at a time: clips, tracks, buses and the media source behind a
 * clip, with no worker thread involved. Clips come from one helper, and a clip given a task stays
 * pending until the test itself sends the task's events, so its state can be read straight after
 * each call. Tables of rows cover the cases where a value is clamped, wrapped or emptied. The
 * waveform renderer is static state shared by all clips, so a test that installs one must take it
 * out again. Only the media source tests at the end work with a folder on disk.
 */
#include "core/BaseTask.h"
#include "core/FileStream.h"
#include "core/graphics/BitmapImage.h"
#include "dsp/signals/Signal.h"
#include "editing/AudioBus.h"
#include "editing/ClipMediaSource.h"
#include "editing/EnvelopeEncoder.h"
#include "editing/TimelineClip.h"
#include "editing/TimelineTrack.h"
#include "formats/WaveEncoder.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace timelinemodeltest
{

namespace
{
using kelm::BaseTask;
using kelm::editing::AudioBus;
using kelm::editing::ClipMediaSource;
using kelm::editing::TimelineClip;
using kelm::editing::TimelineTrack;
using Range = TimelineClip::Range;

// Position comes before length here, while the clip's constructor takes the track first and the
// length after the format. Without a task the clip is ready at once; with one it is pending until
// that task completes.
std::shared_ptr<TimelineClip> makeClip(std::int64_t position, std::int64_t length, int track = 0,
                                       std::shared_ptr<BaseTask> task = nullptr)
{
    return std::make_shared<TimelineClip>(track, position, "a.wav", "a.peaks", kelm::test::makeFormat(2), length,
                                          std::move(task));
}

/** A task driven by hand from the test's thread. */
class ManualTask : public BaseTask
{
public:
    // Empty because the tests never run the task: they call its notify methods and setProgress
    // directly, which makes the order of events exact and needs no waiting.
    void run() override {}
};

TEST(TimelineClipTest, NewClipCoversItsLengthAtItsPositionAndIsReady)
{
    const auto clip = makeClip(1000, 500);
    // The source range counts from the start of the media and the timeline range from the clip's
    // position, so 500 frames placed at 1000 give 0 to 500 and 1000 to 1500.
    EXPECT_EQ(clip->getSourceRange(), Range(0, 500));
    EXPECT_EQ(clip->getTimelineRange(), Range(1000, 1500));
    EXPECT_EQ(clip->getSourceOffset(), 0);
    EXPECT_EQ(clip->getInt64(TimelineClip::lengthProperty), 500);
    EXPECT_EQ(clip->getString(TimelineClip::audioPathProperty), "a.wav");
    EXPECT_EQ(clip->getString(TimelineClip::peakPathProperty), "a.peaks");
    // A name that was never set is absent, which is different from being set to an empty string.
    EXPECT_FALSE(clip->hasProperty(TimelineClip::nameProperty));
    EXPECT_FALSE(clip->isPending());
    const auto source = std::dynamic_pointer_cast<ClipMediaSource>(clip->getMediaSource());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->getLength(), 500);
    EXPECT_EQ(source->getFormat(), kelm::test::makeFormat(2));
}

TEST(TimelineClipTest, SourceOffsetIsReducedIntoTheSourceRange)
{
    struct Row
    {
        std::int64_t length;
        std::int64_t offset;
        std::int64_t expected;
    };
    // The offset wraps into 0 to length - 1, also from below: with length 3, 5 becomes 2, and -5
    // becomes 1 where the plain C++ remainder would give -2. An empty clip has no valid remainder,
    // so its offset is 0 whatever was asked for.
    for (const Row& row : {Row{3, 5, 2}, Row{3, -5, 1}, Row{3, -6, 0}, Row{3, 2, 2}, Row{0, 5, 0}, Row{0, -5, 0}})
    {
        const auto clip = makeClip(0, row.length);
        clip->setSourceOffset(row.offset);
        EXPECT_EQ(clip->getSourceOffset(), row.expected) << row.length << " " << row.offset;
    }
}

TEST(TimelineClipTest, CopiesAreReadyShareTheSourceAndKeepTheIdOnlyWhenAsked)
{
    auto task = std::make_shared<ManualTask>();
    const auto pending = makeClip(10, 20, 2, task);
    pending->setString(TimelineClip::nameProperty, "take");
    pending->setSourceOffset(4);
    task->setProgress(40.0f);
    ASSERT_TRUE(pending->isPending());

    // Both copies are taken while the original is pending at 40 percent. They must come out ready
    // with progress 0, so neither the task nor its progress carries over.
    const TimelineClip kept(*pending, true);
    const TimelineClip renamed(*pending, false);
    std::string status;
    // Starts at -1 so that the 0 expected below proves getTaskState wrote the value.
    float progress = -1.0f;
    EXPECT_TRUE(kept.getTaskState(status, progress));
    EXPECT_EQ(progress, 0.0f);
    EXPECT_EQ(kept.getId(), pending->getId());
    EXPECT_NE(renamed.getId(), pending->getId());
    // The media source is shared by pointer, not duplicated, even though the clip's properties and
    // offset are copied.
    EXPECT_EQ(kept.getMediaSource(), pending->getMediaSource());
    EXPECT_EQ(kept.getString(TimelineClip::nameProperty), "take");
    EXPECT_EQ(kept.getTimelineRange(), Range(10, 30));
    EXPECT_EQ(kept.getSourceOffset(), 4);
    EXPECT_EQ(kept.getTrackIndex(), 2);
}

TEST(TimelineClipTest, TaskEventsSetTheClipsState)
{
    enum class End
    {
        cancelled,
        failed,
        completed,
    };
    struct Row
    {
        End end;
        bool ready;
        std::string status;
    };
    // Each ending treats the status text differently: cancelling clears it, failing replaces it
    // with the error message, and completing leaves the text from the start. Only completion makes
    // the clip ready.
    for (const Row& row :
         {Row{End::cancelled, false, ""}, Row{End::failed, false, "disk full"}, Row{End::completed, true, "Importing"}})
    {
        auto task = std::make_shared<ManualTask>();
        const auto clip = makeClip(0, 10, 0, task);
        task->notifyStarted("Importing");
        task->setProgress(30.0f);
        std::string status;
        float progress = 0.0f;
        EXPECT_FALSE(clip->getTaskState(status, progress));
        EXPECT_EQ(status, "Importing");
        EXPECT_EQ(progress, 30.0f);

        if (row.end == End::cancelled)
            task->notifyCancelled();
        else if (row.end == End::failed)
            task->notifyFailed("disk full");
        else
            task->notifyCompleted();
        EXPECT_EQ(clip->getTaskState(status, progress), row.ready);
        EXPECT_EQ(status, row.status);
        // Progress jumps from 30 to 100 for all three endings, so a full progress value alone
        // doesn't mean the clip is usable; the return value decides that.
        EXPECT_EQ(progress, 100.0f);
    }
}

TEST(TimelineClipTest, DestroyedClipHearsNothingMoreFromItsTask)
{
    auto task = std::make_shared<ManualTask>();
    auto clip = makeClip(0, 10, 0, task);
    // The task outlives the clip here, so the clip's destructor has to end its subscription;
    // otherwise the two events below would reach freed memory.
    clip.reset();
    task->setProgress(50.0f);
    task->notifyCompleted();
    SUCCEED() << "the sanitizer reports a call into the destroyed clip";
}

/** The renderer hook for one test; counts its calls and marks the picture. */
class ScopedRenderer
{
public:
    // The installed function captures this, so the object must stay in place while it is active,
    // which is why copying is deleted. Since there is one renderer for all clips, two of these
    // must not be alive together: the second would replace the first, and either destructor would
    // clear it.
    ScopedRenderer()
    {
        TimelineClip::setWaveformRenderer(
            [this](const TimelineClip&, const Range& range, kelm::graphics::BitmapImage&)
            {
                ++calls;
                lastRange = range;
            });
    }
    ~ScopedRenderer() { TimelineClip::setWaveformRenderer({}); }
    ScopedRenderer(const ScopedRenderer&) = delete;
    ScopedRenderer& operator=(const ScopedRenderer&) = delete;

    int calls = 0;
    Range lastRange;
};

TEST(TimelineClipTest, WaveformPictureIsCachedPerSizeAndStretchedRange)
{
    ScopedRenderer renderer;
    const auto clip = makeClip(0, 2000);
    const auto first = clip->getWaveformImage({0, 1000}, 64, 16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getPixelFormat(), kelm::graphics::pixelFormatAlpha8);
    // The same pointer and an unchanged call count show that the picture came from the cache.
    // Changing just the width from 64 to 32 is enough to draw again.
    EXPECT_EQ(clip->getWaveformImage({0, 1000}, 64, 16), first);
    EXPECT_EQ(renderer.calls, 1);

    EXPECT_NE(clip->getWaveformImage({0, 1000}, 32, 16), first);
    EXPECT_EQ(renderer.calls, 2);

    // The range asked for is in timeline frames, but the renderer gets source frames. At ratio 2,
    // 1001 timeline frames are 500.5 source frames, which becomes 501, so the partly covered last
    // frame is still drawn.
    clip->setStretchRatio(2.0);
    const auto stretched = clip->getWaveformImage({0, 1001}, 32, 16);
    EXPECT_EQ(clip->getWaveformRange(), Range(0, 501));
    EXPECT_EQ(renderer.lastRange, Range(0, 501));
    EXPECT_EQ(clip->getWaveformImage({0, 1001}, 32, 16), stretched);
    EXPECT_EQ(renderer.calls, 3);
}

TEST(TimelineClipTest, WaveformPictureIsEmptyWhilePendingAndBlankWithoutRenderer)
{
    auto task = std::make_shared<ManualTask>();
    const auto pending = makeClip(0, 100, 0, task);
    // A pending clip returns null instead of a blank picture, so callers must check before using
    // it.
    EXPECT_EQ(pending->getWaveformImage({0, 100}, 10, 4), nullptr);

    task->notifyCompleted();
    const auto blank = pending->getWaveformImage({0, 100}, 10, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->getWidth(), 10);
    EXPECT_EQ(blank->getHeight(), 4);
}

TEST(TimelineTrackTest, ClipsStaySortedByStartInOrderOfAddition)
{
    TimelineTrack track(kelm::test::makeFormat(2));
    const auto a = makeClip(300, 10);
    const auto b = makeClip(100, 10);
    const auto c = makeClip(300, 10);
    for (const auto& clip : {a, b, c})
        track.addClip(clip);
    // Clips with equal starts keep the order they were added in, so a stays ahead of c at 300
    // while b moves to the front.
    EXPECT_EQ(track.getClips(), (kelm::editing::TimelineClipList{b, a, c}));
    // Removal goes by the clip itself, not by its place: c has the same start and length as a and
    // must remain.
    track.removeClip(a);
    EXPECT_EQ(track.getClips(), (kelm::editing::TimelineClipList{b, c}));
}

TEST(TimelineTrackTest, EndPositionIsTheLatestClipEnd)
{
    TimelineTrack track(kelm::test::makeFormat(2));
    EXPECT_EQ(track.getEndPosition(), 0);
    // The clip that starts last ends at 800, so taking the end of the last clip in start order
    // would give the wrong answer; the longest reach, 1200, wins.
    track.addClip(makeClip(0, 1200));
    track.addClip(makeClip(300, 500));
    EXPECT_EQ(track.getEndPosition(), 1200);
}

TEST(TimelineTrackTest, OverlapWithPreviousIsTheCrossFadeRange)
{
    struct Row
    {
        std::int64_t previousEnd;
        Range expected;
    };
    // The clip spans 1000 to 1500. A previous end of 1200 gives the shared part, an end of 2000 is
    // cut off at the clip's own end of 1500, and an end of 900 leaves a gap, reported as the empty
    // range 0 to 0.
    for (const Row& row : {Row{1200, {1000, 1200}}, Row{2000, {1000, 1500}}, Row{900, {0, 0}}})
    {
        TimelineTrack track(kelm::test::makeFormat(2));
        const auto previous = makeClip(0, row.previousEnd);
        const auto clip = makeClip(1000, 500);
        track.addClip(previous);
        track.addClip(clip);
        EXPECT_EQ(track.getOverlapWithPrevious(*clip), row.expected) << row.previousEnd;
        EXPECT_EQ(track.getOverlapWithPrevious(*previous), Range(0, 0));
        EXPECT_EQ(track.getOverlapWithPrevious(*makeClip(1000, 10)), Range(0, 0)) << "not on the track";
    }
}

TEST(TimelineTrackTest, SendsGrowForTheAuxiliaryBus)
{
    TimelineTrack track(kelm::test::makeFormat(2));
    // The auxiliary send sits at index 1, so setting it on a new track fills index 0 with 0.
    // Reading past the end of the list gives 0 as well.
    track.setAuxSend(0.5f);
    EXPECT_EQ(track.getSends(), (std::vector<float>{0.0f, 0.5f}));
    EXPECT_EQ(TimelineTrack::getSend(track.getSends(), 1), 0.5f);
    EXPECT_EQ(TimelineTrack::getSend(track.getSends(), 2), 0.0f);
}

TEST(TimelineTrackTest, CopyCopiesClipsCurvesAndSendsAndSharesTheChain)
{
    TimelineTrack track(kelm::test::makeFormat(2));
    track.setString(TimelineTrack::nameProperty, "Drums");
    track.addClip(makeClip(5, 10));
    kelm::audio::AutomationCurve curve;
    curve.addPoint({1.0, -6.0f, 0.0f, 0.0f});
    track.setAutomationCurve(TimelineTrack::AutomationCurveId::gain, curve);
    track.setAuxSend(0.25f);

    // Passing true keeps the clip ids. The clips are still new objects, so editing one in the copy
    // leaves the original's clip alone, while the processor is the very same object in both
    // tracks.
    const TimelineTrack copy(track, true);
    EXPECT_EQ(copy.getProcessor(), track.getProcessor());
    EXPECT_EQ(copy.getString(TimelineTrack::nameProperty), "Drums");
    ASSERT_EQ(copy.getClips().size(), 1u);
    EXPECT_NE(copy.getClips()[0], track.getClips()[0]);
    EXPECT_EQ(copy.getClips()[0]->getId(), track.getClips()[0]->getId());
    ASSERT_NE(copy.findAutomationCurve(TimelineTrack::AutomationCurveId::gain), nullptr);
    EXPECT_EQ(copy.findAutomationCurve(TimelineTrack::AutomationCurveId::gain)->getNumPoints(), 1);
    EXPECT_EQ(copy.findAutomationCurve(TimelineTrack::AutomationCurveId::horizontalPan), nullptr);
    EXPECT_EQ(copy.getSends(), track.getSends());
}

// Adds up frames, so the total tells whether a block arrived after removal: 64 means one block was
// heard, 128 would mean both.
class CountingBlockListener : public TimelineTrack::BlockListener
{
public:
    void trackBlockRendered(const kelm::audio::Signal32& block) override { frames += block.getNumFrames(); }
    int frames = 0;
};

TEST(TimelineTrackTest, BlockListenersHearEveryBlockUntilRemoved)
{
    TimelineTrack track(kelm::test::makeFormat(1));
    const auto listener = std::make_shared<CountingBlockListener>();
    track.addListener(listener);
    track.notifyListeners(kelm::audio::Signal32(1, 64));
    track.removeListener(listener);
    track.notifyListeners(kelm::audio::Signal32(1, 64));
    EXPECT_EQ(listener->frames, 64);
}

TEST(AudioBusTest, ChannelGainsFollowGainPanAndMask)
{
    using kelm::audio::ChannelType;
    struct Row
    {
        float gainDb;
        float pan;
        unsigned long long mask;
        std::vector<float> expected;
    };
    // Pan only lowers the side it moves away from: 50 halves the left gain and leaves the right at
    // 1, and -100 silences the right. Bit 0 of the mask is the left channel. A gain of -6.0206 dB
    // is 10^(-6.0206 / 20), about 0.5, hence the tolerance in the comparison.
    for (const Row& row : {Row{0.0f, 0.0f, 0b11, {1.0f, 1.0f}}, Row{0.0f, 50.0f, 0b11, {0.5f, 1.0f}},
                           Row{0.0f, -100.0f, 0b11, {1.0f, 0.0f}}, Row{0.0f, 0.0f, 0b01, {1.0f, 0.0f}},
                           Row{-6.0206f, 0.0f, 0b11, {0.5f, 0.5f}}})
    {
        AudioBus bus("Master");
        bus.setFormat({{ChannelType::Left, ChannelType::Right}, 44100.0});
        // Setting the format opens one mask bit per channel, so the row's own mask is written
        // after it.
        EXPECT_EQ(bus.getUInt64(AudioBus::outputMaskProperty), 0b11u);
        bus.setFloat(AudioBus::gainProperty, row.gainDb);
        bus.setFloat(AudioBus::horizontalPanProperty, row.pan);
        bus.setUInt64(AudioBus::outputMaskProperty, row.mask);
        const auto gains = bus.getChannelGains();
        ASSERT_EQ(gains.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(gains[i], row.expected[i], 1e-4) << row.gainDb << " " << row.pan << " " << row.mask;
    }
}

TEST(AudioBusTest, NewBusHasItsDefaultsAndNoChannels)
{
    AudioBus bus("Aux");
    EXPECT_EQ(bus.getString(AudioBus::nameProperty), "Aux");
    // The fallbacks passed here and for mute are the opposite of the expected values, so a
    // property that was missing would fail the test.
    EXPECT_EQ(bus.getFloat(AudioBus::gainProperty, 1.0f), 0.0f);
    EXPECT_FALSE(bus.getBool(AudioBus::muteProperty, true));
    EXPECT_FALSE(bus.hasProperty(AudioBus::outputMaskProperty));
    EXPECT_TRUE(bus.getChannelGains().empty());
}

TEST(ClipMediaSourceTest, ReadsBackTheWaveAndPeakFilesItWasMadeOver)
{
    const std::string folder = kelm::test::makeTestFolder("clip-media-source");
    const std::string wavePath = folder + "/take.wav";
    const std::string peaksPath = folder + "/take.peaks";
    const auto format = kelm::test::makeFormat(2);
    // Values a 16-bit file holds exactly.
    kelm::audio::Signal32 signal(2, 4410);
    // The values run from -1000 to 999 over 32768, and the channels are shifted by 13 steps, so
    // swapped channels would be noticed.
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 4410; ++f)
            signal.getWritePointer(c)[f] = static_cast<float>((f * 7 + c * 13) % 2000 - 1000) / 32768.0f;
    {
        // The encoders and the peak stream live only in this block, so they are gone before the
        // source opens the same files for reading.
        kelm::files::WaveEncoder wave;
        ASSERT_TRUE(wave.openFile(wavePath, format));
        ASSERT_EQ(wave.write(signal), 4410);
        auto peakStream = std::make_shared<kelm::files::FileStream>(peaksPath, kelm::files::FileStream::accessWrite,
                                                                    kelm::files::FileStream::createNew);
        kelm::audio::EnvelopeEncoder peaks(peakStream, format);
        ASSERT_EQ(peaks.write(signal), 4410);
    }

    ClipMediaSource source(wavePath, peaksPath, format, 4410);
    const auto reader = source.createAudioReader();
    ASSERT_NE(reader, nullptr);
    kelm::audio::Signal32 read(2, 4410);
    ASSERT_EQ(reader->read(read), 4410);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 4410; f += 97)
            ASSERT_EQ(read.getReadPointer(c)[f], signal.getReadPointer(c)[f]);

    const auto envelope = source.createEnvelopeReader();
    ASSERT_NE(envelope, nullptr);
    kelm::audio::Signal32 minima(2, 10);
    kelm::audio::Signal32 maxima(2, 10);
    ASSERT_TRUE(envelope->read(minima, maxima));
    // Ten envelope frames cover 4410 samples at 441 each, so frame 9 spans samples 3969 to 4409,
    // the last block written. Checking it on channel 1 also catches a final block that was never
    // flushed.
    const auto* firstBlock = signal.getReadPointer(1) + 441 * 9;
    EXPECT_EQ(minima.getReadPointer(1)[9], *std::min_element(firstBlock, firstBlock + 441));
    EXPECT_EQ(maxima.getReadPointer(1)[9], *std::max_element(firstBlock, firstBlock + 441));

    // The length can be changed on its own, although the files still hold 4410 frames.
    source.setLength(100);
    EXPECT_EQ(source.getLength(), 100);
}

TEST(ClipMediaSourceTest, MissingFilesGiveEmptyReaders)
{
    const std::string folder = kelm::test::makeTestFolder("clip-media-missing");
    // Constructing a source over absent files succeeds; the failure shows only when a reader is
    // asked for, as a null pointer.
    ClipMediaSource source(folder + "/none.wav", folder + "/none.peaks", kelm::test::makeFormat(2), 10);
    EXPECT_EQ(source.createAudioReader(), nullptr);
    EXPECT_EQ(source.createEnvelopeReader(), nullptr);
}
} // namespace
} // namespace timelinemodeltest
