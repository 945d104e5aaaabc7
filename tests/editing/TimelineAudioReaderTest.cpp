/*
 * Checks the mixdown of a timeline by reading blocks and comparing samples with values worked out
 * by hand. Each track's clips pass through its gain and sends to the master or auxiliary bus; the
 * auxiliary bus feeds the master, and each bus applies its processor chain before its gain. Small
 * processors and a listener inserted into that path measure, delay or break the signal. Most tests
 * read successive blocks of 512 frames, so the expected sample depends on how many reads came
 * before.
 */
#include "editing/TimelineAudioReader.h"

#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/AudioBus.h"
#include "editing/AutomationCurve.h"
#include "tests/editing/TimelineReadersTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace timelineaudioreadertest
{

namespace
{
using kelm::PropertyContainer;
using kelm::Variant;
using kelm::audio::Signal32;
using kelm::editing::AudioBus;
using kelm::editing::Timeline;
using kelm::editing::TimelineAudioReader;
using kelm::editing::TimelineTrack;
using kelm::test::makeFormat;
using kelm::test::makeSignal;
using kelm::test::rampValue;

// About 0.5012 as a linear factor, so the expected values below differ slightly from plain halves.
const float minus6Db = std::pow(10.0f, -6.0f / 20.0f);

/** Scales what passes by a factor and remembers the last sample it saw on channel 0. */
class ScalingProbe : public kelm::audio::BaseAudioProcessor
{
public:
    explicit ScalingProbe(float scale) : factor(scale) {}
    Signal32 process(const Signal32& input, bool) override
    {
        // An empty block has no last frame, and the index would be -1.
        if (!input.isEmpty())
            lastSeen.store(input.getReadPointer(0)[input.getNumFrames() - 1]);
        return input.multiplyByConstant(factor);
    }
    std::string getName() const override { return "Scaling probe"; }

    // Atomic so that a test may read it whichever thread the chain ran on.
    std::atomic<float> lastSeen{0.0f};

private:
    const float factor;
};

/** Delays what passes by one block (the first comes out silent); reset forgets the block it holds. */
class BlockDelay : public kelm::audio::BaseAudioProcessor
{
public:
    Signal32 process(const Signal32& input, bool) override
    {
        Signal32 out(input.getNumChannels(), input.getNumFrames(), 0.0f);
        // The held block has to go out before input replaces it. Until a first block has been
        // held, out stays at the silence it was filled with.
        if (!held.isEmpty())
            out.assignCopyOf(held);
        held.assignCopyOf(input);
        return out;
    }
    void reset() override { held = Signal32(); }
    std::string getName() const override { return "Block delay"; }

private:
    Signal32 held;
};

/** Throws from the audio thread while armed. */
class ThrowingListener : public TimelineTrack::BlockListener
{
public:
    void trackBlockRendered(const Signal32&) override
    {
        // The exchange disarms the listener as it fires, so arming it once makes one block fail
        // and the next one play.
        if (armed.exchange(false))
            throw std::runtime_error("listener failed");
    }
    std::atomic<bool> armed{false};
};

float constant(float value)
{
    return value;
}

class TimelineAudioReaderTest : public testing::Test
{
protected:
    void addConstantClip(Timeline& timeline, int track, float value, int frames = 20000)
    {
        // The counter gives each clip of a test its own file (c0.wav, c1.wav), so a later clip
        // does not overwrite the file an earlier one reads from.
        kelm::test::addWaveClip(timeline, track, 0, folder + "/c" + std::to_string(clipCount++) + ".wav",
                                makeSignal(2, frames, [value](int, int) { return constant(value); }), format);
    }

    static Signal32 readBlock(kelm::audio::BaseAudioReader& reader, int frames = 512)
    {
        // Filled with 9.0 beforehand, so a sample the reader failed to write stands out, above all
        // in the tests that expect silence.
        Signal32 block(2, frames, 9.0f);
        EXPECT_EQ(reader.read(block), frames);
        return block;
    }

    const std::string folder = kelm::test::makeTestFolder("timeline-audio-reader");
    const kelm::audio::AudioFormat format = makeFormat(2);
    int clipCount = 0;
};

TEST_F(TimelineAudioReaderTest, TimelineHandsOutAMixdownReaderInItsFormat)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    const auto reader = timeline->createAudioReader();
    ASSERT_NE(std::dynamic_pointer_cast<TimelineAudioReader>(reader), nullptr);
    EXPECT_EQ(reader->getFormat(), format);
    EXPECT_TRUE(reader->isSeekable());
}

TEST_F(TimelineAudioReaderTest, TracksSumWithTheirGainsThroughTheMasterGainPanAndChain)
{
    auto timeline = kelm::test::makeTimeline(format, 2);
    addConstantClip(*timeline, 0, 0.5f);
    addConstantClip(*timeline, 1, 0.5f);
    timeline->setTrackProperty(0, TimelineTrack::gainProperty, Variant(-6.0f));
    timeline->setBusProperty(Timeline::masterBus, AudioBus::gainProperty, Variant(-6.0f));
    timeline->setBusProperty(Timeline::masterBus, AudioBus::horizontalPanProperty, Variant(50.0f));
    auto masterProbe = std::make_shared<ScalingProbe>(2.0f);
    timeline->getBus(Timeline::masterBus)->getProcessor()->insertProcessor(0, masterProbe);

    TimelineAudioReader reader(*timeline);
    EXPECT_EQ(reader.getLength(), 20000);
    // The sum is 0.2506 + 0.5 = 0.7506. The chain doubles it and the master gain brings it to
    // 0.7524, which the right channel keeps; a pan of 50 halves the left to 0.3762. Repeating this
    // over three blocks shows that no gain builds up from one block to the next.
    const float sum = 0.5f * minus6Db + 0.5f;
    for (int i = 0; i < 3; ++i)
    {
        const Signal32 block = readBlock(reader);
        EXPECT_NEAR(block.getReadPointer(0)[200], 2.0f * sum * minus6Db * 0.5f, 1e-5f);
        EXPECT_NEAR(block.getReadPointer(1)[200], 2.0f * sum * minus6Db, 1e-5f);
    }
    EXPECT_EQ(reader.getPosition(), 1536);
    EXPECT_TRUE(reader.getLastError().empty());
}

TEST_F(TimelineAudioReaderTest, PlainAndAutomatedSendsBothReachTheAuxiliaryBus)
{
    auto timeline = kelm::test::makeTimeline(format, 2);
    addConstantClip(*timeline, 0, 0.25f);
    addConstantClip(*timeline, 1, 0.5f);
    // With the direct sends to the master at 0, whatever is heard must have come through the
    // auxiliary bus.
    for (int i = 0; i < 2; ++i)
        timeline->getTrack(i)->setSend(Timeline::masterBus, 0.0f);
    timeline->getTrack(0)->setAuxSend(1.0f);
    kelm::audio::AutomationCurve send;
    // The curve holds decibels while setAuxSend takes a linear factor, so track 1 contributes 0.5
    // × 0.5012.
    send.setDefaultValue(-6.0f);
    timeline->getTrack(1)->setAutomationCurve(TimelineTrack::AutomationCurveId::auxSend, send);
    auto auxProbe = std::make_shared<ScalingProbe>(1.0f);
    timeline->getBus(Timeline::auxiliaryBus)->getProcessor()->insertProcessor(0, auxProbe);
    timeline->setBusProperty(Timeline::auxiliaryBus, AudioBus::gainProperty, Variant(-6.0f));
    auto masterProbe = std::make_shared<ScalingProbe>(2.0f);
    timeline->getBus(Timeline::masterBus)->getProcessor()->insertProcessor(0, masterProbe);

    TimelineAudioReader reader(*timeline);
    const Signal32 block = readBlock(reader);
    // The sum is 0.5006. The auxiliary probe sees it before that bus's gain, the master probe sees
    // 0.2509 after it, and the doubling in the master chain gives 0.5018 at the output.
    const float auxSum = 0.25f + 0.5f * minus6Db;
    EXPECT_NEAR(auxProbe->lastSeen.load(), auxSum, 1e-5f);
    EXPECT_NEAR(masterProbe->lastSeen.load(), auxSum * minus6Db, 1e-5f);
    EXPECT_NEAR(block.getReadPointer(1)[10], 2.0f * auxSum * minus6Db, 1e-5f);
}

TEST_F(TimelineAudioReaderTest, MutedMasterDeliversSilenceOfTheFullLength)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    addConstantClip(*timeline, 0, 0.5f);
    // Opens the auxiliary path too, so that the silence covers both ways into the master.
    timeline->getTrack(0)->setAuxSend(1.0f);
    timeline->setBusProperty(Timeline::masterBus, AudioBus::muteProperty, Variant(true));
    TimelineAudioReader reader(*timeline);
    const Signal32 block = readBlock(reader, 700);
    EXPECT_EQ(block.getRms(), 0.0f);
    EXPECT_EQ(reader.getPosition(), 700);
}

TEST_F(TimelineAudioReaderTest, ChangedTrackObjectsAreRebuiltAtThePosition)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    kelm::test::addWaveClip(*timeline, 0, 0, folder + "/ramp.wav", makeSignal(2, 5000, rampValue), format);
    TimelineAudioReader reader(*timeline);
    EXPECT_EQ(readBlock(reader).getReadPointer(0)[3], rampValue(0, 3));

    // A track added between two reads.
    auto added = std::make_shared<TimelineTrack>(format);
    added->setSend(Timeline::masterBus, 1.0f);
    timeline->insertTrack(1, added);
    addConstantClip(*timeline, 1, 0.25f);
    // This read starts at frame 512, so index 3 is frame 515 of the ramp. The new track joins at
    // that position and not at its own beginning.
    EXPECT_NEAR(readBlock(reader).getReadPointer(0)[3], rampValue(0, 515) + 0.25f, 1e-6f);

    // An undo replaces every track object: the copies are mixed, not the detached originals.
    timeline->beginChange(true, "gain", PropertyContainer());
    timeline->setTrackProperty(1, TimelineTrack::gainProperty, Variant(-60.0f));
    timeline->endChange();
    // The track's chain reader renders 1,024 frames ahead: the change is heard from the next pull on.
    readBlock(reader);
    // The read before covered frames 1,024 to 1,535, which the added track had already rendered at
    // the old gain. Here index 3 is frame 1,539, and -60 dB turns 0.25 into 0.00025.
    EXPECT_NEAR(readBlock(reader).getReadPointer(0)[3], rampValue(0, 1539) + 0.00025f, 1e-6f);
    ASSERT_TRUE(timeline->undo());
    // The old gain is back at once, at frame 2,051, without a block in between: the rebuilt reader
    // starts at the position and has nothing rendered ahead at -60 dB.
    EXPECT_NEAR(readBlock(reader).getReadPointer(0)[3], rampValue(0, 2051) + 0.25f, 1e-6f);
}

TEST_F(TimelineAudioReaderTest, SetPositionMovesEveryTrackAndIdleSilencesThem)
{
    auto timeline = kelm::test::makeTimeline(format, 2);
    kelm::test::addWaveClip(*timeline, 0, 0, folder + "/ramp.wav", makeSignal(2, 5000, rampValue), format);
    addConstantClip(*timeline, 1, 0.25f);
    TimelineAudioReader reader(*timeline);
    ASSERT_TRUE(reader.setPosition(3000));
    EXPECT_EQ(reader.getPosition(), 3000);
    EXPECT_NEAR(readBlock(reader).getReadPointer(0)[7], rampValue(0, 3007) + 0.25f, 1e-6f);

    reader.setIdle(true);
    // The block starts at frame 3,512, where both clips still have sound, so the silence comes
    // from the idle state and not from the end of a clip.
    EXPECT_EQ(readBlock(reader).getRms(), 0.0f);
}

// A seek left the bus chains as they were: what they held of the old position played after the new one.
TEST_F(TimelineAudioReaderTest, SeekingEmptiesTheBusChains)
{
    for (const int bus : {Timeline::masterBus, Timeline::auxiliaryBus})
    {
        auto timeline = kelm::test::makeTimeline(format, 1);
        addConstantClip(*timeline, 0, 0.5f); // frames [0, 20,000), then silence
        timeline->getTrack(0)->setSend(Timeline::auxiliaryBus, 1.0f);
        timeline->getBus(bus)->getProcessor()->insertProcessor(0, std::make_shared<BlockDelay>());
        TimelineAudioReader reader(*timeline);
        // The first read fills the delay, so that it holds clip audio when the seek comes.
        readBlock(reader);
        EXPECT_GT(readBlock(reader).getRms(), 0.1f) << bus;
        // Past the clip's end at 20,000 the track itself is silent, so a sound in the next block
        // could come just from what a bus chain still held.
        ASSERT_TRUE(reader.setPosition(30000));
        EXPECT_EQ(readBlock(reader).getRms(), 0.0f) << "bus " << bus << " played the old position after the seek";
    }
}

TEST_F(TimelineAudioReaderTest, FailingBlockListenerSilencesOneBlockAndIsReported)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    addConstantClip(*timeline, 0, 0.5f);
    auto listener = std::make_shared<ThrowingListener>();
    timeline->getTrack(0)->addListener(listener);
    TimelineAudioReader reader(*timeline);
    EXPECT_NEAR(readBlock(reader).getReadPointer(0)[0], 0.5f, 1e-6f);
    listener->armed = true;
    Signal32 failed(2, 512, 9.0f);
    // The exception stays inside read(), which still delivers a full block and moves on to 1,024.
    // The track therefore keeps its place on the timeline, and the message remains available
    // through getLastError().
    EXPECT_NO_THROW(EXPECT_EQ(reader.read(failed), 512));
    EXPECT_EQ(failed.getRms(), 0.0f);
    EXPECT_EQ(reader.getLastError(), "listener failed");
    EXPECT_EQ(reader.getPosition(), 1024);
    EXPECT_NEAR(readBlock(reader).getReadPointer(0)[0], 0.5f, 1e-6f);
}

// The mixing thread's part of a block allocates only the pool's job records (the task, its state, the queued call:
// about four per track), whatever the block's length: buffers, gains and curves are reused.
TEST_F(TimelineAudioReaderTest, MixingAllocatesOnlyTheJobRecords)
{
    auto timeline = kelm::test::makeTimeline(format, 3);
    // Eleven reads of 4,096 frames reach 45,056, so with 60,000 frames no read runs past the end
    // of a clip.
    for (int t = 0; t < 3; ++t)
        addConstantClip(*timeline, t, 0.1f, 60000);
    timeline->getTrack(1)->setAuxSend(0.5f);
    kelm::audio::AutomationCurve send;
    send.setDefaultValue(-3.0f);
    timeline->getTrack(2)->setAutomationCurve(TimelineTrack::AutomationCurveId::auxSend, send);
    TimelineAudioReader reader(*timeline);
    Signal32 block(2, 4096);
    // This read comes before the counter so that buffers set up on first use are not counted.
    ASSERT_EQ(reader.read(block), 4096);
    kelm::test::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(reader.read(block), 4096);
    // Allows five allocations per track and block, one more than the usual four: 10 × 3 × 5 = 150.
    EXPECT_LE(counter.count(), 10u * 3u * 5u);
}
} // namespace
} // namespace timelineaudioreadertest
