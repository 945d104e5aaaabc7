/*
 * Stresses four audio effects through their common base class, for finite output after damaged
 * input and for processing without allocation. A table of factories supplies a new processor for
 * each case, so no signal state or setting carries over from one case to the next. Both tests
 * prepare the processor and call analyze before the first process. The first test judges the
 * blocks that follow the damaged ones, while the second counts allocations inside the process call
 * alone.
 */
#include "dsp/effects/Dithering.h"
#include "dsp/effects/HighFrequencySynthesis.h"
#include "dsp/effects/PhonoFilter.h"
#include "dsp/effects/RemoveOffset.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace ditherexciterphonooffsetrobustnesstest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
struct Family
{
    const char* name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
};

// The name is also a key: the allocation test compares it with "Dithering" to choose which
// parameters to move, so a renamed entry would take the other branch.
const Family families[] = {
    {"Dithering", [] { return std::make_unique<Dithering>(); }},
    {"HighFrequencySynthesis", [] { return std::make_unique<HighFrequencySynthesis>(); }},
    {"PhonoFilter", [] { return std::make_unique<PhonoFilter>(); }},
    {"RemoveOffset", [] { return std::make_unique<RemoveOffset>(); }},
};

bool allFinite(const Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
            if (!std::isfinite(s.getReadPointer(c)[t]))
                return false;
    return true;
}
} // namespace

TEST(DitherExciterPhonoOffsetRobustnessTest, BadInputAndExtremeParametersGiveFiniteOutput)
{
    for (const Family& family : families)
        for (double rate : {8000.0, 44100.0, 192000.0})
            for (int extreme = 0; extreme < 2; ++extreme)
            {
                auto p = family.make();
                for (int i = 0; i < p->getNumParameters(); ++i)
                {
                    float lo = 0, hi = 0;
                    p->getParameterRange(i, &lo, &hi);
                    p->setParameterValue(i, extreme == 0 ? lo : hi, nullptr, false);
                }
                prepareProcessor(*p, rate, 2, 512);
                SCOPED_TRACE(std::string(family.name) + " " + std::to_string(rate) + " " + std::to_string(extreme));
                Signal32 bad = makeGaussianNoise(2, 2048, 0.7, 4);
                // A NaN that enters a recursive filter or a running average stays there, so the
                // damage sits in the middle of the signal and later blocks show whether any of it
                // was kept.
                bad.getWritePointer(0)[10] = std::numeric_limits<float>::quiet_NaN();
                bad.getWritePointer(1)[20] = std::numeric_limits<float>::infinity();
                bad.getWritePointer(1)[30] = -std::numeric_limits<float>::infinity();
                p->analyze(bad, false);
                p->process(Signal32(2, 0), false);
                // One channel reaches a processor prepared for two. The outputs of these odd
                // blocks are dropped, as they serve to disturb the state.
                p->process(makeGaussianNoise(1, 256, 0.5, 1), false);
                p->process(bad, false);
                p->process(makeGaussianNoise(2, 8192, 0.5, 1), false); // longer than the block size
                for (int b = 0; b < 8; ++b)
                    ASSERT_TRUE(allFinite(p->process(makeGaussianNoise(2, 512, 0.5, 2 + b), false)));
            }
}

TEST(DitherExciterPhonoOffsetRobustnessTest, ProcessAllocatesNothingOnceSized)
{
    for (const Family& family : families)
    {
        auto p = family.make();
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        const bool dither = family.name == std::string("Dithering");
        if (dither)
            p->setParameterValue(Dithering::filterLengthIndex, 5.0f, nullptr, false);
        prepareProcessor(*p, 44100.0, 2, 512);
        p->analyze(makeGaussianNoise(2, 512, 0.3, 5), true);
        Signal32 block(2, 512);
        Signal32 latest;
        const Signal32 source = makeGaussianNoise(2, 512, 0.3, 6);
        std::size_t allocations = 0;
        for (int b = 0; b < 2 * 44100 / 512; ++b)
        {
            // The caller refills one block in place and keeps only the latest output.
            block.copySamplesFrom(source);
            if (dither)
            {
                // 8 + b % 17 walks through 8 to 24 bits: b = 16 gives 24, and b = 17 starts again
                // at 8.
                p->setParameterValue(Dithering::targetResolutionIndex, static_cast<float>(8 + b % 17), nullptr, false);
                p->setParameterValue(Dithering::ditherLevelIndex, static_cast<float>(b % 100), nullptr, false);
                p->setParameterValue(Dithering::maxNoiseShapingLevelIndex, static_cast<float>(b % 48), nullptr, false);
            }
            else
                for (int i = 0; i < p->getNumParameters(); ++i)
                    if (p->getParameterInfo(i).name.find("Level") != std::string::npos)
                        p->setParameterValue(i, static_cast<float>(-(b % 24)), nullptr, false);
            // Counting starts after the refill and the parameter changes, so what they allocate is
            // left out, while the assignment to latest is counted.
            AllocationCounter counter;
            latest = p->process(block, false);
            allocations += counter.count();
        }
        EXPECT_EQ(allocations, 0u) << family.name;
    }
}
} // namespace ditherexciterphonooffsetrobustnesstest
