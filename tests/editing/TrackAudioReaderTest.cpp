/*
 * Checks that a track reader turns the clips of one timeline track into a continuous stream of
 * sample blocks, with silence wherever no clip plays. Each test builds a timeline, adds constant
 * or ramp clips, places a reader with setPosition and then compares the blocks from read with
 * values worked out by hand. Reads advance the position by themselves, so consecutive blocks join
 * up. Timeline and reader are local to a test or table row, so no case inherits the position or
 * settings of another.
 */
#include "editing/TrackAudioReader.h"

#include "editing/AutomationCurve.h"
#include "tests/editing/TimelineReadersTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace trackaudioreadertest
{

namespace
{
using kelm::Variant;
using kelm::audio::Signal32;
using kelm::editing::Timeline;
using kelm::editing::TimelineTrack;
using kelm::editing::TrackAudioReader;
using kelm::test::makeFormat;
using kelm::test::makeSignal;
using kelm::test::rampValue;

// Has the (channel, frame) shape that makeSignal takes. With every sample at 1, the output sample
// equals the gain applied to it.
float constantOne(int, int)
{
    return 1.0f;
}

class TrackAudioReaderTest : public testing::Test
{
protected:
    std::string path(const std::string& name) const { return folder + "/" + name + ".wav"; }

    // GoogleTest builds a new fixture object per test, so makeTestFolder runs again before each
    // one.
    const std::string folder = kelm::test::makeTestFolder("track-audio-reader");
    const kelm::audio::AudioFormat format = makeFormat(2);
};

// The clip covers frames 1000 to 1999, so it begins at index 488 of the second block and ends
// before index 464 of the fourth. Both edges therefore fall inside a block. Reading goes on past
// the length of 2000 and must still return full blocks.
TEST_F(TrackAudioReaderTest, ClipPlaysAtItsPositionWithSilenceAround)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    kelm::test::addWaveClip(*timeline, 0, 1000, path("ramp"), makeSignal(2, 1000, rampValue), format);
    TrackAudioReader reader(*timeline, 0);
    ASSERT_TRUE(reader.setPosition(0));
    EXPECT_EQ(reader.getLength(), 2000);
    for (int start = 0; start < 3072; start += 512)
    {
        // The fill value 7 appears in no expected result, so a frame that the reader leaves
        // unwritten fails the comparison instead of passing as silence.
        Signal32 block(2, 512, 7.0f);
        ASSERT_EQ(reader.read(block), 512);
        for (int f = 0; f < 512; ++f)
        {
            const int frame = start + f;
            const bool inClip = frame >= 1000 && frame < 2000;
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(block.getReadPointer(c)[f], inClip ? rampValue(c, frame - 1000) : 0.0f) << frame;
        }
    }
    EXPECT_EQ(reader.getPosition(), 3072);
}

// The clips cover frames 0 to 2999 and 2000 to 4999, which overlap for 1000 frames; the last 500
// frames read lie past both.
TEST_F(TrackAudioReaderTest, OverlapCrossFadesSinusoidallyAndTheNextClipContinues)
{
    // Material common to both clips keeps its level; the incoming clip starts at its own frame 0.
    const struct
    {
        // A plain function pointer is enough because the lambda in the second row captures
        // nothing.
        float (*first)(int, int);
        bool commonMaterial;
    } rows[] = {{constantOne, true}, {[](int, int) { return 0.0f; }, false}};
    // With ones in both clips, the two fade gains must add up to 1 at each frame. With a silent
    // first clip, only the fade-in of the ramp is left and its shape can be checked.
    for (const auto& row : rows)
    {
        auto timeline = kelm::test::makeTimeline(format, 1);
        kelm::test::addWaveClip(*timeline, 0, 0, path("a"), makeSignal(2, 3000, row.first), format);
        const auto second = row.commonMaterial ? makeSignal(2, 3000, constantOne) : makeSignal(2, 3000, rampValue);
        kelm::test::addWaveClip(*timeline, 0, 2000, path("b"), second, format);
        TrackAudioReader reader(*timeline, 0);
        ASSERT_TRUE(reader.setPosition(0));
        Signal32 whole(2, 5500);
        for (int start = 0; start < 5500; start += 500)
        {
            Signal32 block(2, 500);
            ASSERT_EQ(reader.read(block), 500);
            whole.copyFrom(start, block);
        }
        for (int frame = 0; frame < 5500; ++frame)
        {
            const float* row0 = whole.getReadPointer(0);
            float expected = 0.0f;
            if (row.commonMaterial)
                expected = frame < 5000 ? 1.0f : 0.0f;
            else if (frame >= 2000 && frame < 3000)
            {
                // Half a cosine period takes the gain from 0 to 1: frame 2000 gives 0, frame 2500
                // gives t = 0.5 and gain 0.5, and from frame 3000 the ramp plays at full level.
                const double t = (frame - 2000) / 1000.0;
                expected = rampValue(0, frame - 2000) * static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * t));
            }
            else if (frame >= 3000 && frame < 5000)
                expected = rampValue(0, frame - 2000);
            ASSERT_NEAR(row0[frame], expected, 1e-6f) << frame;
        }
    }
}

TEST_F(TrackAudioReaderTest, GainPanAndMaskShapeTheChannels)
{
    const struct
    {
        const char* name;
        std::function<void(TimelineTrack&)> setUp;
        float left;
        float right;
    } rows[] = {
        {"pan right", [](TimelineTrack& t) { t.setFloat(TimelineTrack::horizontalPanProperty, 50.0f); }, 0.5f, 1.0f},
        {"pan left", [](TimelineTrack& t) { t.setFloat(TimelineTrack::horizontalPanProperty, -50.0f); }, 1.0f, 0.5f},
        {"pan curve wins",
         [](TimelineTrack& t)
         {
             // The property pans right and the curve pans left, so the result shows which one was
             // applied. Their scales differ: -0.5 on the curve matches -50 on the property. The
             // curve has no points, so its default value holds throughout.
             t.setFloat(TimelineTrack::horizontalPanProperty, 50.0f);
             kelm::audio::AutomationCurve curve;
             curve.setDefaultValue(-0.5f);
             t.setAutomationCurve(TimelineTrack::AutomationCurveId::horizontalPan, curve);
         },
         1.0f, 0.5f},
        {"left only", [](TimelineTrack& t) { t.setUInt64(TimelineTrack::outputMaskProperty, 1ull); }, 1.0f, 0.0f},
        {"gain -6 dB", [](TimelineTrack& t) { t.setFloat(TimelineTrack::gainProperty, -6.0f); }, 0.501187f, 0.501187f},
    };
    for (const auto& row : rows)
    {
        auto timeline = kelm::test::makeTimeline(format, 1);
        kelm::test::addWaveClip(*timeline, 0, 0, path("ones"), makeSignal(2, 2000, constantOne), format);
        row.setUp(*timeline->getTrack(0));
        TrackAudioReader reader(*timeline, 0);
        ASSERT_TRUE(reader.setPosition(0));
        Signal32 block(2, 512);
        ASSERT_EQ(reader.read(block), 512);
        EXPECT_NEAR(block.getReadPointer(0)[100], row.left, 1e-5f) << row.name;
        EXPECT_NEAR(block.getReadPointer(1)[100], row.right, 1e-5f) << row.name;
    }
}

// The block starts at frame 44000, so index 100 is frame 44100, the curve's 1.0 s point. The point
// at 0.99999 s falls at about frame 44099.56, which keeps frame 44099 at index 99 on 0 dB. A gain
// worked out once per block would fail at one of the two indexes.
TEST_F(TrackAudioReaderTest, GainCurveStepsAtItsFrameInsideTheBlock)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    kelm::test::addWaveClip(*timeline, 0, 0, path("long"), makeSignal(2, 50000, constantOne), format);
    kelm::audio::AutomationCurve curve;
    curve.addPoint({0.0, 0.0f, 0.0f, 0.0f});
    curve.addPoint({0.99999, 0.0f, 0.0f, 0.0f});
    curve.addPoint({1.0, -6.0f, 0.0f, 0.0f});
    timeline->getTrack(0)->setAutomationCurve(TimelineTrack::AutomationCurveId::gain, curve);
    TrackAudioReader reader(*timeline, 0);
    ASSERT_TRUE(reader.setPosition(44100 - 100));
    Signal32 block(2, 512);
    ASSERT_EQ(reader.read(block), 512);
    EXPECT_NEAR(block.getReadPointer(0)[99], 1.0f, 1e-4f);
    EXPECT_NEAR(block.getReadPointer(0)[100], 0.501187f, 2e-3f);
    EXPECT_NEAR(block.getReadPointer(1)[300], 0.501187f, 1e-5f);
}

TEST_F(TrackAudioReaderTest, MuteAndSoloSilenceWhilePlaybackMovesOn)
{
    // The first row mutes the track being read; the second solos the other track, which must
    // silence this one just the same.
    const struct
    {
        int property;
        int trackIndex;
    } rows[] = {{TimelineTrack::muteProperty, 0}, {TimelineTrack::soloProperty, 1}};
    for (const auto& row : rows)
    {
        auto timeline = kelm::test::makeTimeline(format, 2);
        kelm::test::addWaveClip(*timeline, 0, 0, path("ramp"), makeSignal(2, 5000, rampValue), format);
        TrackAudioReader reader(*timeline, 0);
        ASSERT_TRUE(reader.setPosition(0));
        Signal32 block(2, 512);
        ASSERT_EQ(reader.read(block), 512);
        EXPECT_EQ(block.getReadPointer(0)[0], rampValue(0, 0));

        timeline->setTrackProperty(row.trackIndex, row.property, Variant(true));
        // The same reader goes on without a new setPosition, so the change has to take effect with
        // the next block. An RMS of exactly 0 leaves no room for a fade-out.
        ASSERT_EQ(reader.read(block), 512);
        EXPECT_EQ(block.getRms(), 0.0f);
        EXPECT_EQ(reader.getPosition(), 1024);

        timeline->setTrackProperty(row.trackIndex, row.property, Variant(false));
        ASSERT_EQ(reader.read(block), 512);
        // Frame 1024 rather than 512 shows that the clip moved on during the silent block, and the
        // exact value that the sound returns without a fade-in.
        EXPECT_EQ(block.getReadPointer(0)[0], rampValue(0, 1024));
    }
}

// The first read leaves the position at 256, inside the range of the clip added next. The second
// block is still silent, because the reader takes up the new clip at setPosition and not during
// read.
TEST_F(TrackAudioReaderTest, ClipAddedLaterIsHeardAfterTheNextPositioning)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    TrackAudioReader reader(*timeline, 0);
    ASSERT_TRUE(reader.setPosition(0));
    Signal32 block(2, 256);
    ASSERT_EQ(reader.read(block), 256);
    kelm::test::addWaveClip(*timeline, 0, 0, path("late"), makeSignal(2, 1000, constantOne), format);
    ASSERT_EQ(reader.read(block), 256);
    EXPECT_EQ(block.getRms(), 0.0f);
    ASSERT_TRUE(reader.setPosition(0));
    ASSERT_EQ(reader.read(block), 256);
    EXPECT_EQ(block.getReadPointer(1)[10], 1.0f);
}

// Gain curve and pan are both set, so their processing is measured too. The 21 blocks end at frame
// 10752, well inside the 20000-frame clip and between the two curve points.
TEST_F(TrackAudioReaderTest, ReadingInsideAClipAllocatesNothing)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    kelm::test::addWaveClip(*timeline, 0, 0, path("steady"), makeSignal(2, 20000, constantOne), format);
    auto& track = *timeline->getTrack(0);
    kelm::audio::AutomationCurve gain;
    gain.addPoint({0.0, 0.0f, 0.0f, 0.0f});
    gain.addPoint({1.0, -12.0f, 0.0f, 0.0f});
    track.setAutomationCurve(TimelineTrack::AutomationCurveId::gain, gain);
    track.setFloat(TimelineTrack::horizontalPanProperty, 20.0f);
    TrackAudioReader reader(*timeline, 0);
    ASSERT_TRUE(reader.setPosition(0));
    Signal32 block(2, 512);
    ASSERT_EQ(reader.read(block), 512);
    // Counting starts after setPosition and one read, so allocations made while getting ready are
    // not held against the steady reads.
    kelm::test::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(reader.read(block), 512);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace trackaudioreadertest
