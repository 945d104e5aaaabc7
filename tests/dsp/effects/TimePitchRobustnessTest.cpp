/*
 * Runs the time stretch, formant and pitch processors through awkward input, block lengths, sample
 * rates and parameter changes. The parameterised tests take a ProcessorKind row, make a fresh
 * processor from it, prepare it and then stream audio, mostly through pushInBlocks, which checks
 * for finite samples and counts the frames that come out. Several tests compare that count with
 * the processor's own latency and rate ratio, so the length law is checked without fixed numbers
 * for each kind. The plain tests at the end build one processor themselves and check properties
 * special to it.
 */
#include "dsp/effects/FormantScaling.h"
#include "dsp/effects/PitchScaleModification.h"
#include "dsp/effects/TimeScaleModification.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/dsp/effects/TimePitchTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace timepitchrobustnesstest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
// One row of the parameterised tests. It holds a factory rather than a processor, so state left by
// one test cannot reach the next.
struct ProcessorKind
{
    std::string name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
};

// Lets GoogleTest print a row by its name when a test fails, instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const ProcessorKind& kind)
{
    return out << kind.name;
}

// The factor is in percent: 25 gives a quarter of the input length, 400 four times it.
std::unique_ptr<BaseAudioProcessor> makeStretch(float factor)
{
    auto p = std::make_unique<TimeScaleModification>();
    p->setParameterValue(TimeScaleModification::timeScaleFactorIndex, factor, nullptr, false);
    return p;
}

std::unique_ptr<BaseAudioProcessor> makeFourVoices()
{
    auto p = std::make_unique<PitchScaleModification>();
    const float intervals[] = {0.0f, 7.0f, 12.0f, 5.0f};
    // Parameters of one type lie next to each other, one for each voice, so base index + v
    // addresses voice v. The pans come out as -60, -20, 20 and 60, and only the last voice has its
    // transpose direction set to 1.
    for (int v = 0; v < 4; ++v)
    {
        p->setParameterValue(PitchScaleModification::enableVoiceIndex + v, 1.0f, nullptr, false);
        p->setParameterValue(PitchScaleModification::transposeIntervalIndex + v, intervals[v], nullptr, false);
        p->setParameterValue(PitchScaleModification::transposeDirectionIndex + v, v == 3 ? 1.0f : 0.0f, nullptr, false);
        p->setParameterValue(PitchScaleModification::panIndex + v, -60.0f + 40.0f * v, nullptr, false);
    }
    return p;
}

const ProcessorKind kinds[] = {
    {"Stretch25", [] { return makeStretch(25.0f); }},   {"Stretch100", [] { return makeStretch(100.0f); }},
    {"Stretch400", [] { return makeStretch(400.0f); }}, {"Formant", [] { return std::make_unique<FormantScaling>(); }},
    {"PitchFourVoicesWithTimbre", makeFourVoices},
};

// An empty signal counts as finite, so a processor that puts out nothing passes here; callers need
// a check on the frame count or level as well.
bool allFinite(const Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
            if (!std::isfinite(s.getReadPointer(c)[t]))
                return false;
    return true;
}

/** Pushes the input in blocks whose lengths cycle through sizes; checks every output block is finite and returns
    the frames that came out. */
std::int64_t pushInBlocks(BaseAudioProcessor& p, const Signal32& input, const std::vector<int>& sizes)
{
    std::int64_t produced = 0;
    int start = 0;
    // Only consumed input ends the loop, so sizes must hold at least one non-zero length. A zero
    // entry sends an empty block and moves on to the next size.
    for (std::size_t i = 0; start < input.getNumFrames(); ++i)
    {
        // The last block is cut to what is left: 44100 frames in blocks of 512 end with one of 68.
        const int length = std::min(sizes[i % sizes.size()], input.getNumFrames() - start);
        const Signal32 out = p.process(input.getRegion(start, length), false);
        EXPECT_TRUE(allFinite(out)) << "block at " << start;
        produced += out.getNumFrames();
        start += length;
    }
    return produced;
}

class TimePitchRobustnessTest : public ::testing::TestWithParam<ProcessorKind>
{
};
} // namespace

TEST_P(TimePitchRobustnessTest, NonFiniteSamplesEnterAsSilence)
{
    auto p = GetParam().make();
    prepareProcessor(*p, 44100.0, 2);
    Signal32 input = makeSine(2, 44100, 440.0, 44100.0);
    // The three bad samples fall into different blocks of 512 (the second, fourth and sixth), so
    // each kind of value meets the processor separately.
    input.getWritePointer(0)[1000] = std::numeric_limits<float>::quiet_NaN();
    input.getWritePointer(1)[2000] = std::numeric_limits<float>::infinity();
    input.getWritePointer(0)[3000] = -std::numeric_limits<float>::infinity();
    pushInBlocks(*p, input, {512});
    // Long after the bad samples the output is still a finite, sounding tone.
    const Signal32 later = p->process(makeSine(2, 16384, 440.0, 44100.0), false);
    EXPECT_TRUE(allFinite(later));
    EXPECT_GT(later.getRms(), 0.05f);
}

TEST_P(TimePitchRobustnessTest, AnyBlockLengthIsTaken)
{
    auto p = GetParam().make();
    prepareProcessor(*p, 44100.0, 2);
    const Signal32 input = makeGaussianNoise(2, 3 * 44100, 0.2, 9);
    // Empty, single-frame, odd and over-long (a whole second) blocks in turn.
    const std::int64_t produced = pushInBlocks(*p, input, {0, 1, 1, 0, 333, 44100, 1, 4096, 0, 7});
    const double ratio = p->getLatencyInfo().rateRatio;
    const int latency = p->getLatencyInfo().latency;
    // What came out is the input consumed so far (all but the latency) times the ratio, within a frame's worth.
    EXPECT_NEAR(static_cast<double>(produced), (input.getNumFrames() - latency) * ratio, 2.0 * latency * ratio);
    // Needed beside the tolerance above, which scales with the ratio: at a ratio of 0, no output
    // at all would satisfy it.
    EXPECT_GT(produced, 0);
}

TEST_P(TimePitchRobustnessTest, ParametersAtBothExtremesGiveFiniteOutput)
{
    for (const bool atMaximum : {false, true})
    {
        auto p = GetParam().make();
        prepareProcessor(*p, 44100.0, 2);
        // This overwrites the settings made by the factory too, so the three stretch rows run with
        // the same values here. Only finite samples and a frame count are asked for, not a level,
        // as an extreme setting may well be quiet.
        for (int i = 0; i < p->getNumParameters(); ++i)
        {
            float low = 0.0f, high = 0.0f;
            p->getParameterRange(i, &low, &high);
            p->setParameterValue(i, atMaximum ? high : low, nullptr, false);
        }
        const Signal32 input = makeGaussianNoise(2, 44100, 0.3, 4);
        const std::int64_t produced = pushInBlocks(*p, input, {512});
        EXPECT_GT(produced, 0) << (atMaximum ? "maximum" : "minimum");
    }
}

TEST_P(TimePitchRobustnessTest, LowestAndHighestCommonRatesWork)
{
    for (const double sampleRate : {8000.0, 192000.0})
    {
        auto p = GetParam().make();
        prepareProcessor(*p, sampleRate, 1);
        // One second of audio at either rate: 8000 frames end in a short block of 320, while
        // 192000 frames fill exactly 375 blocks.
        const auto frames = static_cast<int>(sampleRate);
        const Signal32 input = makeSine(1, frames, 440.0, sampleRate);
        const std::int64_t produced = pushInBlocks(*p, input, {512});
        const LatencyInfo info = p->getLatencyInfo();
        EXPECT_NEAR(static_cast<double>(produced), (frames - info.latency) * info.rateRatio,
                    2.0 * info.latency * info.rateRatio)
            << sampleRate;
    }
}

TEST_P(TimePitchRobustnessTest, NothingIsAllocatedWhileAudioRuns)
{
    auto p = GetParam().make();
    prepareProcessor(*p, 44100.0, 2);
    // Made before counting starts. Signals are copy-on-write, so refilling this block stays free
    // of allocation only if nobody still shares its storage when the next write comes.
    Signal32 block(2, 512, 0.0f);
    Signal32 out;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        for (int i = 0; i < 2 * 44100 / 512; ++i)
        {
            // The caller refills one block in place and keeps the last output, as a host does.
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < 512; ++t)
                    block.getWritePointer(c)[t] = uniform(random);
            // The changes are worked out from i, so they repeat from run to run: i = 5 sets voice
            // 1 to tuning -95 and volume -5, and the smoothing to 100 + 185 = 285. A stretch
            // processor matches neither branch and keeps its factor; a later test moves that one.
            if (auto* pitch = dynamic_cast<PitchScaleModification*>(p.get()))
            {
                // Tunings, volumes, pans and the smoothing move while audio runs.
                pitch->setParameterValue(PitchScaleModification::fineTuningIndex + i % 4, float(i % 200 - 100), nullptr,
                                         false);
                pitch->setParameterValue(PitchScaleModification::volumeIndex + i % 4, float(-(i % 24)), nullptr, false);
                pitch->setParameterValue(PitchScaleModification::panIndex + i % 4, float(i % 200 - 100), nullptr,
                                         false);
                pitch->setParameterValue(PitchScaleModification::timbreSmoothingIndex, float(100 + (i * 37) % 1900),
                                         nullptr, false);
            }
            else if (dynamic_cast<FormantScaling*>(p.get()) != nullptr)
            {
                p->setParameterValue(FormantScaling::formantScalingIndex, float(10 + (i * 53) % 990), nullptr, false);
                p->setParameterValue(FormantScaling::smoothingWidthIndex, float(50 + (i * 37) % 1950), nullptr, false);
            }
            out = p->process(block, false);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

TEST_P(TimePitchRobustnessTest, EditorMayChangeParametersWhileAudioRuns)
{
    auto p = GetParam().make();
    prepareProcessor(*p, 44100.0, 2);
    std::atomic<bool> running{true};
    // The thread uses p and running by reference, so it must be joined before either goes out of
    // scope. The checks in pushInBlocks are non-fatal, so a failure there still reaches the join.
    std::thread editor(
        [&]
        {
            std::mt19937 random(5);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            while (running.load())
            {
                // Only the tuning-type parameters move: switching voices off could silence the check below.
                const int index = static_cast<int>(unit(random) * static_cast<float>(p->getNumParameters()));
                // This relies on the order of the parameter indices: whatever lies below
                // transposeIntervalIndex is left alone, so moving an index across that border
                // changes what the editor touches.
                if (dynamic_cast<PitchScaleModification*>(p.get()) != nullptr &&
                    index < PitchScaleModification::transposeIntervalIndex)
                    continue;
                float low = 0.0f, high = 0.0f;
                p->getParameterRange(index, &low, &high);
                p->setParameterValue(index, low + unit(random) * (high - low), nullptr, false);
            }
        });
    const Signal32 input = makeGaussianNoise(2, 44100, 0.2, 31);
    const std::int64_t produced = pushInBlocks(*p, input, {512});
    running = false;
    editor.join();
    EXPECT_GT(produced, 0);
}

// The row name becomes the test name's suffix, so names have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Processors, TimePitchRobustnessTest, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<ProcessorKind>& row) { return row.param.name; });

TEST(TimePitchRobustnessTest, StretchFactorChangedEveryBlockKeepsTheLengthLaw)
{
    TimeScaleModification p;
    prepareProcessor(p, 44100.0, 2);
    std::mt19937 random(23);
    std::uniform_real_distribution<float> factors(25.0f, 400.0f);
    const Signal32 input = makeGaussianNoise(2, 2 * 44100, 0.2, 12);
    std::vector<Signal32> blocks;
    // Cutting the regions beforehand keeps the vector's growth out of the count. Only whole blocks
    // are taken: 172 of them, leaving the last 136 frames unused.
    for (int start = 0; start + 512 <= input.getNumFrames(); start += 512)
        blocks.push_back(input.getRegion(start, 512));
    std::int64_t produced = 0;
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        for (const Signal32& block : blocks)
        {
            p.setParameterValue(TimeScaleModification::timeScaleFactorIndex, factors(random), nullptr, false);
            const Signal32 out = p.process(block, false);
            produced += out.getNumFrames();
            EXPECT_TRUE(allFinite(out));
            // Output leaves in whole hops; a block that releases nothing passes too, since 0 is a
            // multiple of any hop.
            EXPECT_EQ(out.getNumFrames() % p.getHopSize(), 0);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    // Every analysis frame gives at most four and at least no hops; the mean factor is near 212 %.
    const std::int64_t frames = (input.getNumFrames() - 4096) / 1024;
    EXPECT_LE(produced, 4 * frames * 1024);
    EXPECT_GE(produced, frames * 1024);
    // The overlap-add holds the newest four frames (three primers at the start): each later frame releases a hop.
    EXPECT_EQ((p.getSynthesizedFrameCount() - 1) * 1024, produced);
}

TEST(TimePitchRobustnessTest, FormantScalerPutsAnImpulseAtItsOwnPosition)
{
    FormantScaling p;
    prepareProcessor(p, 44100.0, 1);
    // 3000 is not a multiple of 64, so the impulse sits inside a block rather than on its edge.
    // The lag is bounded, not matched: it may be shorter than the reported latency but not longer.
    const ImpulseProbeResult result = probeImpulse(p, {.impulsePosition = 3000, .blockSize = 64});
    EXPECT_EQ(result.peakIndex, 3000);
    EXPECT_LE(result.lag, p.getLatencyInfo().latency);
}

TEST(TimePitchRobustnessTest, SwitchingAVoiceOnStartsItInPhaseWithTheInput)
{
    // A second voice at unison, switched on mid-stream, adds coherently to the first: +6.02 dB.
    PitchScaleModification p;
    prepareProcessor(p, 44100.0, 1);
    p.setParameterValue(PitchScaleModification::maintainTimbreIndex, 0.0f, nullptr, false);
    const Signal32 tone = makeSine(1, 2 * 44100, 1000.0, 44100.0, {.amplitude = 0.25});
    Signal32 output = processWhole(p, tone.getRegion(0, 44100));
    const double before = toneAmplitude(output.getReadPointer(0), 8192, 40000, 1000.0);
    p.setParameterValue(PitchScaleModification::enableVoiceIndex + 1, 1.0f, nullptr, false);
    // This region starts where the first one ended, so the input tone runs on without a jump in
    // phase as the voice comes in.
    output = streamThrough(p, tone.getRegion(44100, 44100), 512, 40000);
    const double after = toneAmplitude(output.getReadPointer(0), 16384, 40000, 1000.0);
    // Two equal tones in phase double the amplitude, and 20 log10(2) = 6.0206 dB. The 0.2 dB
    // margin allows a phase error of about 24 degrees; a quarter turn would give only 3 dB.
    EXPECT_NEAR(toDb(after / before), 6.0206, 0.2);
}
} // namespace timepitchrobustnesstest
