/*
 * Runs ApplyProcessorTask on imported clips and checks what it leaves behind: samples, clip
 * length, anchors, undo steps, progress events and abort text. The fixture's clip holds marked
 * samples, so untouched or shifted parts can be told by comparing them with markedSample. A test
 * fits a processor to the clip's format, builds the task from clip, selection and processor, and
 * executes it on its own thread, so results can be read as soon as runTask returns. The fixture's
 * recorder listens to that task and can also cancel it.
 */
#include "editing/ApplyProcessorTask.h"
#include "core/TranslationHook.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/AudioClip.h"
#include "editing/CommandDescription.h"
#include "editing/ImportAudioTask.h"
#include "editing/ProcessorStateData.h"
#include "editing/TemporaryAudio.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>

namespace applyprocessortasktest
{

using namespace kelm;
using namespace kelm::audio;
using editing::ApplyProcessorTask;
using test::makeFormat;
using test::MarkedReader;
using test::markedSample;
using test::TaskRecorder;

namespace
{
/** Keeps every second frame: output length half the input's, reported as rate ratio 0.5. */
class DecimatingProcessor : public test::TestProcessor
{
public:
    // The task takes the length of the result from this ratio, so it must agree with what process
    // returns: 2,048 frames in, 1,024 out.
    DecimatingProcessor() : TestProcessor("Decimate") { info.rateRatio = 0.5; }
    Signal32 process(const Signal32& input, bool) override
    {
        // Integer division drops the last frame of an odd block, and the pattern starts again at
        // frame 0 of each block. Even blocks, such as the 2,048 used here, keep every second frame
        // across block borders.
        Signal32 out(input.getNumChannels(), input.getNumFrames() / 2);
        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int f = 0; f < out.getNumFrames(); ++f)
                out.getWritePointer(c)[f] = input.getReadPointer(c)[2 * f];
        return out;
    }
};

/** A fixed-length generator: blocks of 0.5, generatedFrames of them in all. */
class GeneratorProcessor : public test::TestProcessor
{
public:
    explicit GeneratorProcessor(std::int64_t generatedFrames) : TestProcessor("Generator")
    {
        info.mode = LatencyInfo::fixedLengthMode;
        info.outputLength = generatedFrames;
    }
    Signal32 process(const Signal32& input, bool) override
    {
        // Returns as many frames as it is given and keeps no count, so the end after
        // generatedFrames is set by info.outputLength and not here.
        return Signal32(input.getNumChannels(), input.getNumFrames(), 0.5f);
    }
};

/** Promises the clip's channels but returns one fewer, which the temporary audio's writer refuses. */
class DroppingChannelProcessor : public test::TestProcessor
{
public:
    Signal32 process(const Signal32& input, bool) override
    {
        return input.getRegion(0, input.getNumFrames()).getChannel(0);
    }
};

// SetUp gives a test a fresh stereo clip of 20,000 marked frames. A test that needs other audio
// must replace clip before it makes a processor or a task, because both are set up from the clip
// held here, the task by raw pointer.
class ApplyProcessorTaskTest : public testing::Test
{
protected:
    void SetUp() override { clip = makeClip(2, 20000); }

    static std::shared_ptr<AudioClip> makeClip(int channels, std::int64_t length)
    {
        return makeClipFrom(std::make_shared<MarkedReader>(channels, length), length);
    }

    static std::shared_ptr<AudioClip> makeClipFrom(const std::shared_ptr<BaseAudioReader>& source, std::int64_t length)
    {
        auto newClip = std::make_shared<AudioClip>();
        // A local recorder, apart from the fixture's: import events mixed in with those of the
        // task under test would upset the progress counts.
        TaskRecorder recorder;
        editing::ImportAudioTask import("import", source, types::Range<long long>(0, length), newClip, 0, nullptr,
                                        &recorder);
        import.execute();
        EXPECT_TRUE(recorder.completed()) << recorder.abortMessage();
        // Splice repair is off so that samples next to an edit's borders can be compared exactly
        // with the source.
        newClip->setRepairSplices(false);
        return newClip;
    }

    // Sets the clip's format for both input and output, so clip must already be the one the task
    // will work on.
    template <typename Processor, typename... Args>
    std::shared_ptr<Processor> makeProcessor(Args&&... args)
    {
        auto processor = std::make_shared<Processor>(std::forward<Args>(args)...);
        processor->setFormats(clip->getFormat(), clip->getFormat());
        return processor;
    }

    // A new reader is made on each call, so the result shows the clip as it stands after the
    // latest edit or undo.
    Signal32 readClip(std::int64_t from, int frames) const
    {
        Signal32 out(clip->getNumChannels(), frames);
        auto reader = clip->createAudioReader();
        reader->setPosition(from);
        reader->read(out);
        return out;
    }

    /** Runs the task on this thread with the recorder as listener. */
    void runTask(ApplyProcessorTask& task) { task.execute(); }

    void addLabel(std::int64_t position, std::int64_t length = 0)
    {
        clip->AnchorSupport::addAnchor(
            std::make_shared<Anchor>(length > 0 ? AnchorType::RegionMarker : AnchorType::Label, position, length));
    }

    // Pairs hold start and end, not start and length: a region marker added at 1,500 with length
    // 2,500 gives {1500, 4000}, and a label gives its position twice.
    std::vector<std::pair<std::int64_t, std::int64_t>> anchorRanges() const
    {
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (const auto& anchor : clip->anchors)
            ranges.push_back(anchor->getRange());
        return ranges;
    }

    std::shared_ptr<AudioClip> clip;
    TaskRecorder recorder;
};

// Compares without tolerance. An empty signal counts as marked, so a length needs its own check.
bool isMarked(const Signal32& signal, std::int64_t firstMark)
{
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int f = 0; f < signal.getNumFrames(); ++f)
            if (signal.getReadPointer(c)[f] != markedSample(c, firstMark + f))
                return false;
    return true;
}

class ApplyProcessorDelayTest : public ApplyProcessorTaskTest, public testing::WithParamInterface<int>
{
};

// The output delay is dropped and the clip is read past the range's end, so the range comes back unshifted.
TEST_P(ApplyProcessorDelayTest, DropsTheOutputDelayAndWritesExactlyTheRangeLength)
{
    auto processor = makeProcessor<test::DelayingProcessor>(GetParam());
    ApplyProcessorTask task("Apply Delay", clip.get(), Selection({1000, 9000}), processor, 2048, 1.0f, 1.0f, &recorder);
    runTask(task);
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    EXPECT_EQ(clip->getLength(), 20000);
    // The processor only delays, so once the delay is dropped the range must equal the source
    // again, and the whole clip still carries its original marks.
    EXPECT_TRUE(isMarked(readClip(0, 20000), 0));
    const std::vector<float> progress = recorder.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Blocks dropped whole while the delay is skipped send no progress: one event per written block.
    const std::size_t writtenBlocks = (8000 + GetParam() + 2047) / 2048 - GetParam() / 2048;
    // The count is the blocks needed for range plus delay, rounded up, less those dropped whole:
    // delay 0 gives 4 - 0 = 4, delay 700 gives 5 - 0 = 5, and delay 5,000 gives 7 - 2 = 5.
    EXPECT_EQ(progress.size(), writtenBlocks);
}

INSTANTIATE_TEST_SUITE_P(Delays, ApplyProcessorDelayTest, testing::Values(0, 700, 5000),
                         [](const testing::TestParamInfo<int>& testInfo)
                         { return "Delay" + std::to_string(testInfo.param); });

TEST_F(ApplyProcessorTaskTest, HalfRateRatioShortensTheRangeAndMovesAnchors)
{
    addLabel(500);
    addLabel(2000);
    addLabel(4000);
    addLabel(1500, 2500);
    auto processor = makeProcessor<DecimatingProcessor>();
    ApplyProcessorTask task("Apply Decimate", clip.get(), Selection({1000, 3000}), processor, 2048, 1.0f, 1.0f,
                            &recorder);
    runTask(task);
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    EXPECT_EQ(clip->getLength(), 19000);
    // Inside the range the distance from its start is halved: 2,000 becomes 1,000 + 1,000 / 2 =
    // 1,500. Positions after it move back by the 1,000 frames lost, and those before it stay.
    EXPECT_EQ(task.mapPosition(2000), 1500);
    EXPECT_EQ(task.mapPosition(4000), 3000);
    EXPECT_EQ(task.mapPosition(500), 500);
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // The ends of the region marker are mapped separately: 1,500 lies in the range and goes to
    // 1,250, while 4,000 lies behind it and goes to 3,000.
    EXPECT_EQ(anchorRanges(), (Ranges{{500, 500}, {1500, 1500}, {3000, 3000}, {1250, 3000}}));

    const Signal32 content = readClip(0, 19000);
    EXPECT_TRUE(isMarked(content.getRegion(0, 1000), 0));
    // New frames 1,000 to 1,999 come from old frames 1,000, 1,002 and so on up to 2,998; the old
    // frame 3,000 follows at 2,000.
    for (int f = 0; f < 1000; ++f)
        ASSERT_EQ(content.getReadPointer(1)[1000 + f], markedSample(1, 1000 + 2 * f)) << f;
    EXPECT_TRUE(isMarked(content.getRegion(2000, 17000), 3000));
}

TEST_F(ApplyProcessorTaskTest, GeneratorInsertsItsLengthAndMovesLaterAnchors)
{
    addLabel(0);
    addLabel(3000);
    auto processor = makeProcessor<GeneratorProcessor>(4410);
    // A fixed-length result is inserted at the start of the selection and replaces nothing: the
    // 1,000 selected frames remain, so the clip grows by the full 4,410. A label right at the
    // insertion point moves along with the audio.
    ApplyProcessorTask task("Apply Generator", clip.get(), Selection({0, 1000}), processor, 2048, 1.0f, 1.0f,
                            &recorder);
    runTask(task);
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    EXPECT_EQ(clip->getLength(), 20000 + 4410);
    const Signal32 content = readClip(0, 20000 + 4410);
    EXPECT_EQ(content.getChannelMinima()[0], 0.5f);
    EXPECT_EQ(content.getReadPointer(0)[4409], 0.5f);
    EXPECT_TRUE(isMarked(content.getRegion(4410, 20000), 0));
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(anchorRanges(), (Ranges{{4410, 4410}, {7410, 7410}}));
}

TEST_F(ApplyProcessorTaskTest, TwoAnalysisMembersShareTheProgressInThirds)
{
    auto first = std::make_shared<test::AnalysingProcessor>();
    auto second = std::make_shared<test::AnalysingProcessor>();
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->insertProcessor(-1, first);
    chain->insertProcessor(-1, second);
    chain->setFormats(clip->getFormat(), clip->getFormat());
    ApplyProcessorTask task("Apply Processor Chain", clip.get(), Selection({0, 8192}), chain, 2048, 1.0f, 1.0f,
                            &recorder);
    runTask(task);
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    for (const auto& member : {first, second})
    {
        EXPECT_EQ(member->analysedFrames, 8192);
        EXPECT_EQ(member->finalBlocks, 1);
    }
    const std::vector<float> progress = recorder.progress();
    // Each analysis member takes a pass over the range and the rendering takes a third, at 8,192 /
    // 2,048 = 4 blocks a pass. The twelve events therefore reach one third at index 3 and two
    // thirds at index 7.
    ASSERT_EQ(progress.size(), 12u);
    EXPECT_NEAR(progress[3], 100.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(progress[7], 200.0f / 3.0f, 1e-3f);
    EXPECT_FLOAT_EQ(progress[11], 100.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(isMarked(readClip(0, 20000), 0));
}

TEST_F(ApplyProcessorTaskTest, UndoStepIsNamedAfterTheProcessorAndDescribesTheEdit)
{
    // The pattern is translated with its placeholder still in it, and the processor's name is put
    // in afterwards. The hook is global, so it is reset before the second call and before other
    // tests run.
    kelm::setTranslationFunction([](const std::string& text)
                                 { return text == "Apply #PROCESSOR#" ? std::string("Anwenden #PROCESSOR#") : text; });
    auto processor = makeProcessor<test::GainProcessor>(0.5f, "Gain");
    const std::string name = ApplyProcessorTask::makeApplyName(*processor);
    kelm::setTranslationFunction({});
    EXPECT_EQ(name, "Anwenden Gain");
    EXPECT_EQ(ApplyProcessorTask::makeApplyName(*processor), "Apply Gain");

    Selection selection({100, 5000});
    // Only the second channel is selected. The range is half open, so frames 100 and 4,999 are
    // halved while 99 and 5,000 keep their marks.
    selection.setChannelSelection(ChannelSelection{false, true});
    ApplyProcessorTask task(ApplyProcessorTask::makeApplyName(*processor), clip.get(), selection, processor, 2048, 1.0f,
                            1.0f, &recorder);
    runTask(task);
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();

    ASSERT_FALSE(clip->getUndoSteps().empty());
    const auto& step = clip->getUndoSteps().back();
    EXPECT_EQ(step.name, "Apply Gain");
    EXPECT_EQ(step.properties.getProperty(commandIdProperty).get<AudioClipCommandId>(),
              AudioClipCommandId::ApplyProcessor);
    EXPECT_EQ(step.properties.getProperty(commandSelectionProperty).get<Selection>().getTimeRange(),
              (std::pair<std::int64_t, std::int64_t>{100, 5000}));
    EXPECT_EQ(step.properties.getProperty(commandProcessorProperty).get<ProcessorStateData>().getName(), "Gain");

    const Signal32 content = readClip(0, 20000);
    EXPECT_TRUE(isMarked(content.getChannel(0), 0));
    EXPECT_EQ(content.getReadPointer(1)[99], markedSample(1, 99));
    EXPECT_EQ(content.getReadPointer(1)[100], 0.5f * markedSample(1, 100));
    EXPECT_EQ(content.getReadPointer(1)[4999], 0.5f * markedSample(1, 4999));
    EXPECT_EQ(content.getReadPointer(1)[5000], markedSample(1, 5000));

    ASSERT_TRUE(clip->undo());
    EXPECT_TRUE(isMarked(readClip(0, 20000), 0));
}

TEST_F(ApplyProcessorTaskTest, CancelLeavesTheClipUnchanged)
{
    // The range needs ten blocks and the cancel comes after the first progress event, so the task
    // stops partway through its output. A cancel is not an error: the abort message stays empty.
    recorder.cancelAfterProgress = 1;
    auto processor = makeProcessor<test::GainProcessor>(0.5f);
    ApplyProcessorTask task("Apply Gain", clip.get(), Selection({0, 20000}), processor, 2048, 1.0f, 1.0f, &recorder);
    runTask(task);
    EXPECT_EQ(recorder.abortMessage(), "");
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_TRUE(isMarked(readClip(0, 20000), 0));
}

TEST_F(ApplyProcessorTaskTest, StoreWithoutANewRegionAbortsWithTheTemporaryFileMessage)
{
    // busy has to stay alive while the task runs: the clip gives out no second region as long as
    // this one is held.
    const auto busy = clip->createTemporaryAudio();
    ASSERT_NE(busy, nullptr);
    ApplyProcessorTask task("Apply Gain", clip.get(), Selection({0, 1000}), makeProcessor<test::GainProcessor>(0.5f),
                            2048, 1.0f, 1.0f, &recorder);
    runTask(task);
    EXPECT_EQ(recorder.abortMessage(), "Unable to write to temporary file. Please check your temporary file folder "
                                       "setting in the Preferences (Edit menu)");
    EXPECT_TRUE(clip->getUndoSteps().empty());
}

// A write the temporary audio refused used to be committed all the same, leaving the range with garbage.
TEST_F(ApplyProcessorTaskTest, RefusedWriteIsNotCommitted)
{
    ApplyProcessorTask task("Apply", clip.get(), Selection({0, 5000}), makeProcessor<DroppingChannelProcessor>(), 2048,
                            1.0f, 1.0f, &recorder);
    runTask(task);
    EXPECT_EQ(recorder.abortMessage(), "Unable to write to temporary file. Please check your temporary file folder "
                                       "setting in the Preferences (Edit menu)");
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_TRUE(isMarked(readClip(0, 20000), 0));
    // The failed region is not left live: the next edit gets a region.
    EXPECT_NE(clip->createTemporaryAudio(), nullptr);
}

TEST_F(ApplyProcessorTaskTest, OutputLengthRoundingToZeroRemovesTheRange)
{
    auto processor = makeProcessor<DecimatingProcessor>();
    // One frame at a ratio of 0.25 gives 0.25, which rounds to 0. No block is written, hence no
    // progress, but the frame is still removed as an edit with its own undo step.
    processor->info.rateRatio = 0.25;
    ApplyProcessorTask task("Apply Decimate", clip.get(), Selection({1000, 1001}), processor, 2048, 1.0f, 1.0f,
                            &recorder);
    runTask(task);
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    EXPECT_EQ(clip->getLength(), 19999);
    EXPECT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_TRUE(recorder.progress().empty());
}

// The gains apply outside and inside the selected band. Cut uses 1 and 0, so the 5,000 Hz tone
// outside the band stays; Copy is the reverse.
struct SpectralCase
{
    const char* name;
    float outsideGain;
    float regionGain;
    /** The tone that stays and the one that goes. */
    double keptHz;
    double removedHz;
};

void PrintTo(const SpectralCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpectralSelectionTest : public ApplyProcessorTaskTest, public testing::WithParamInterface<SpectralCase>
{
};

TEST_P(SpectralSelectionTest, RegionFilterSplitsTheTonesAlongTheBand)
{
    const SpectralCase c = GetParam();
    const double rate = 44100.0;
    const int length = 66150;
    // 1.5 seconds of mono audio with two tones of amplitude 0.3, one inside the band of 900 to
    // 1,100 Hz and one far above it.
    Signal32 tones(1, length);
    for (int n = 0; n < length; ++n)
        tones.getWritePointer(0)[n] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / rate) +
                                                         0.3 * std::sin(2.0 * std::numbers::pi * 5000.0 * n / rate));
    clip = makeClipFrom(std::make_shared<test::SignalReader>(tones, rate), length);

    Selection selection({0, length});
    selection.setFrequencyRange({900.0f, 1100.0f});
    // No processor is passed: the frequency range and the two gains alone define the edit.
    ApplyProcessorTask task(c.name, clip.get(), selection, nullptr, 2048, c.outsideGain, c.regionGain, &recorder);
    runTask(task);
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    ASSERT_EQ(clip->getLength(), length);

    // The middle, away from the fade-in of the region's first frames and the end of the audio.
    const Signal32 middle = readClip(17640, 30870);
    // 30,870 frames are 0.7 seconds, which hold 700 cycles of 1,000 Hz and 3,500 of 5,000 Hz.
    // Whole cycles keep one tone from leaking into the measurement of the other.
    const double kept = test::dftAmplitude(middle.getReadPointer(0), 0, middle.getNumFrames(), c.keptHz, rate);
    const double removed = test::dftAmplitude(middle.getReadPointer(0), 0, middle.getNumFrames(), c.removedHz, rate);
    // 30 dB means that the kept tone is more than 31 times as strong as the removed one. The
    // second check holds its amplitude between about 0.283 and 0.318.
    EXPECT_GT(20.0 * std::log10(kept / removed), 30.0);
    EXPECT_NEAR(20.0 * std::log10(kept / 0.3), 0.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(CutAndCopy, SpectralSelectionTest,
                         testing::Values(SpectralCase{"Cut", 1.0f, 0.0f, 5000.0, 1000.0},
                                         SpectralCase{"Copy", 0.0f, 1.0f, 1000.0, 5000.0}),
                         [](const testing::TestParamInfo<SpectralCase>& testInfo) { return testInfo.param.name; });
} // namespace
} // namespace applyprocessortasktest
