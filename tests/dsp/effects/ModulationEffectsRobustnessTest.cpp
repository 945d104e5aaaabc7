/*
 * Drives chorus, echo, flanger and phaser setups through one parameterised suite that looks for
 * allocations while processing, for non-finite or runaway output, and for growth under random
 * automation. effectCases supplies a factory for each setup, so a test builds its own processor,
 * passes it to setUpEffect and then feeds it blocks through the BaseAudioProcessor interface. What
 * the factory sets is therefore in place before the formats and the reset. A separate test at the
 * end copies the state of a running ModulatedDelay and compares how the two continue.
 */
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Echo.h"
#include "dsp/effects/Modulation.h"
#include "dsp/processors/ModulatedDelay.h"

#include "tests/dsp/effects/ModulationEffectsTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace kelm::test::modulationeffectsrobustnesstest
{
namespace
{
using audio::BaseAudioProcessor;
using audio::Chorus;
using audio::Echo;
using audio::Modulation;
using audio::Signal32;

void set(BaseAudioProcessor& p, int index, float value)
{
    p.setParameterValue(index, value, nullptr, false);
}

/** A processor as the rows below configure it, and the parameters that may move every block. */
struct EffectCase
{
    std::string name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
    /** Parameter indices that move every block in the allocation check. */
    std::vector<int> moving;
};

std::vector<EffectCase> effectCases()
{
    std::vector<EffectCase> cases;
    cases.push_back({"ChorusSixVoices",
                     []
                     {
                         auto c = std::make_unique<Chorus>();
                         set(*c, Chorus::voiceCountIndex, 6.0f);
                         return c;
                     },
                     {Chorus::dryLevelIndex, Chorus::effectLevelIndex}});
    cases.push_back(
        {"EchoEightTaps",
         []
         {
             auto e = std::make_unique<Echo>();
             // Tap delays rise in steps of 0.05, from 0.05 for the first tap to 0.4 for the
             // eighth. The moving list below reaches offset 7, so it relies on there being at
             // least eight taps.
             for (int n = 0; n < Echo::tapCount; ++n)
             {
                 set(*e, Echo::enableTapIndex + n, 1.0f);
                 set(*e, Echo::tapDelayIndex + n, 0.05f * static_cast<float>(n + 1));
                 set(*e, Echo::tapHighCutEnabledIndex + n, 1.0f);
                 set(*e, Echo::tapFeedbackIndex + n, -6.0f);
             }
             return e;
         },
         {Echo::dryLevelIndex, Echo::echoLevelIndex, Echo::tapGainIndex, Echo::tapGainIndex + 7, Echo::tapFeedbackIndex,
          Echo::tapFeedbackIndex + 5, Echo::tapHighCutFrequencyIndex, Echo::tapHighCutFrequencyIndex + 7}});
    // The factory runs long after this loop has ended, so it must capture shape by value.
    for (int shape : {1, 2})
        cases.push_back({"Flanger" + std::to_string(shape),
                         [shape]
                         {
                             auto m = std::make_unique<Modulation>();
                             set(*m, Modulation::modulationShapeIndex, static_cast<float>(shape));
                             set(*m, Modulation::delayTimeIndex, 3.0f);
                             return m;
                         },
                         {Modulation::dryLevelIndex, Modulation::effectLevelIndex}});
    cases.push_back({"Phaser",
                     []
                     {
                         auto m = std::make_unique<Modulation>();
                         set(*m, Modulation::effectModeIndex, 1.0f);
                         set(*m, Modulation::delayTimeIndex, 3.0f);
                         return m;
                     },
                     {Modulation::dryLevelIndex, Modulation::effectLevelIndex}});
    return cases;
}

class ModulationEffectsRobustnessTest : public testing::TestWithParam<EffectCase>
{
};

TEST_P(ModulationEffectsRobustnessTest, AllocatesNothingOnceSized)
{
    const auto processor = GetParam().make();
    setUpEffect(*processor, 2);
    // Allocated before counting starts and refilled in place, so the test's own input adds nothing
    // to the count.
    Signal32 block(2, 512);
    const auto fill = [&block](int b)
    {
        // The phase runs on from block to block through b * 512, and the second channel leads by
        // 50 frames so that the channels differ.
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 512; ++t)
                block.getWritePointer(c)[t] = 0.3f * std::sin(0.013f * static_cast<float>(b * 512 + t + 50 * c));
    };
    // Warm-up: every line has reached its length.
    for (int b = 0; b < 20; ++b)
    {
        fill(b);
        processor->process(block, false);
    }
    // Counting starts only here: construction, setup and the warm-up blocks may allocate.
    AllocationCounter counter;
    // 88200 / 512 gives 172 blocks, about two seconds at 44.1 kHz.
    for (int b = 0; b < 2 * 44100 / 512; ++b)
    {
        fill(b);
        for (int index : GetParam().moving)
        {
            float minimum = 0.0f;
            float maximum = 0.0f;
            // The setting steps through elevenths of a cycle from minimum to maximum. For index 0
            // the fractions are 0, 0.7, 0.3, 1.0 and so on; 7 and 11 share no factor, so each
            // parameter reaches both ends of its range every eleven blocks.
            processor->getParameterRange(index, &minimum, &maximum);
            set(*processor, index, minimum + (maximum - minimum) * static_cast<float>((b * 7 + index) % 11) / 10.0f);
        }
        processor->process(block, false);
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST_P(ModulationEffectsRobustnessTest, BadInputGivesFiniteOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (double rate : {8000.0, 44100.0, 192000.0})
    {
        // A new processor for each rate keeps bad samples from one rate out of the next.
        const auto processor = GetParam().make();
        setUpEffect(*processor, 2, rate);
        Signal32 poisoned = makeGaussianNoise(2, 512, 0.3, 1);
        poisoned.getWritePointer(0)[10] = nan;
        poisoned.getWritePointer(1)[20] = inf;
        poisoned.getWritePointer(1)[30] = -inf;
        // The poisoned block comes first, so a NaN or infinity kept in a delay line or filter
        // would show in the blocks after it. Those also cover no frames, one frame, mono input,
        // and lengths far above the announced 512.
        const std::vector<Signal32> blocks{poisoned,
                                           Signal32(2, 0),
                                           Signal32(2, 1, 0.5f),
                                           makeGaussianNoise(2, 8192, 0.3, 2),
                                           makeGaussianNoise(1, 512, 0.3, 3),
                                           makeGaussianNoise(2, 4096, 0.3, 4)};
        for (const Signal32& b : blocks)
        {
            const Signal32 y = processor->process(b, false);
            // largestMagnitude turns a non-finite sample into infinity, so this one limit catches
            // NaN as well as runaway level. The empty block yields 0 and passes.
            EXPECT_LT(largestMagnitude(y), 100.0) << GetParam().name << " " << rate << " " << b.getNumFrames();
        }
        // Every parameter at each extreme.
        for (int extreme = 0; extreme < 2; ++extreme)
        {
            // The same processor goes on from the blocks above, first with everything at its
            // minimum, then with everything at its maximum. Only finiteness is asked here, not the
            // limit of 100.
            for (int i = 0; i < processor->getNumParameters(); ++i)
            {
                float minimum = 0.0f;
                float maximum = 0.0f;
                processor->getParameterRange(i, &minimum, &maximum);
                set(*processor, i, extreme == 0 ? minimum : maximum);
            }
            for (int b = 0; b < 4; ++b)
                EXPECT_TRUE(
                    std::isfinite(largestMagnitude(processor->process(makeGaussianNoise(2, 512, 0.3, 5 + b), false))))
                    << GetParam().name << " " << rate << " extreme " << extreme;
        }
    }
}

TEST_P(ModulationEffectsRobustnessTest, RandomAutomationStaysBounded)
{
    const auto processor = GetParam().make();
    const double rate = 16000.0;
    setUpEffect(*processor, 2, rate);
    std::mt19937 random(17);
    // 20 s at 16 kHz is 320000 frames, exactly 625 blocks.
    const int blocks = static_cast<int>(20.0 * rate / 512.0);
    double peak = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        // New settings arrive every eight blocks, 4096 frames or 0.256 s, which leaves time for
        // level to build up between changes.
        if (b % 8 == 0)
            for (int i = 0; i < processor->getNumParameters(); ++i)
            {
                float minimum = 0.0f;
                float maximum = 0.0f;
                processor->getParameterRange(i, &minimum, &maximum);
                // Echo feedback is drawn from its minimum up to -1 instead of its own maximum, so
                // the peak limit at the end is claimed only for that range.
                const bool feedback = dynamic_cast<Echo*>(processor.get()) != nullptr && i >= Echo::tapFeedbackIndex &&
                                      i < Echo::tapFeedbackIndex + 8;
                if (feedback)
                    maximum = -1.0f;
                // The time unit keeps the value it had after the factory. Skipping it also draws
                // no random number, so the later parameters take the next values in the sequence.
                if (dynamic_cast<Echo*>(processor.get()) != nullptr && i == Echo::timeUnitIndex)
                    continue;
                set(*processor, i, std::uniform_real_distribution<float>(minimum, maximum)(random));
            }
        peak = std::max(peak, largestMagnitude(processor->process(makeGaussianNoise(2, 512, 0.25, 100 + b), false)));
    }
    // One non-finite sample makes the peak infinite, and std::max keeps it there, so a fault in an
    // early block still fails here.
    EXPECT_LE(peak, 16.0) << GetParam().name;
}

// GoogleTest needs unique names made of letters, digits and underscores, which is why the flanger
// rows carry their shape number.
INSTANTIATE_TEST_SUITE_P(Effects, ModulationEffectsRobustnessTest, testing::ValuesIn(effectCases()),
                         [](const testing::TestParamInfo<EffectCase>& row) { return row.param.name; });

TEST(ModulatedDelayStateTest, CopyContinuesExactlyLikeTheOriginal)
{
    audio::ModulatedDelay original;
    audio::ModulatedDelay copy;
    original.prepare(2, 44100.0);
    copy.prepare(2, 44100.0);
    // Only the original receives parameters. The copy must get its modulation settings, as well as
    // its delay contents and random sequence, through copyStateFrom.
    original.setParameters(0.002f, audio::randomModulation, 0.002f, 3.0f, 0.5f, 0.0f);
    const Signal32 in = makeGaussianNoise(2, 4096, 0.3, 11);
    original.process(in.getRegion(0, 1000));
    original.process(in.getRegion(1000, 512));
    copy.copyStateFrom(original);
    // The copy is taken after 1000 + 512 = 1512 frames. The remaining 2584 make five blocks of 512
    // and a last one of 24.
    for (int start = 1512; start < 4096; start += 512)
    {
        const int count = std::min(512, 4096 - start);
        const Signal32 a = original.process(in.getRegion(start, count));
        const Signal32 b = copy.process(in.getRegion(start, count));
        // The copy's interpolator starts from just the taps it needs, so FFT rounding may differ slightly.
        EXPECT_LT(maxAbsDifference(a, b), 1e-6) << start;
    }
}
} // namespace
} // namespace kelm::test::modulationeffectsrobustnesstest
