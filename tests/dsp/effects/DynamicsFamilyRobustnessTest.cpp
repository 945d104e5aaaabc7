/*
 * Drives three dynamics processors, mostly through their shared base class, to check finite output
 * after damaged input, a limiter gain within its drive, processing without allocation, and output
 * that does not depend on block size. The family table makes a new processor for each case, and
 * fixed settings are made before prepareProcessor. The last test works differently: it keeps two
 * processors alive while a second thread changes settings, reads curves and swaps writers during
 * processing.
 */
#include "dsp/effects/Dynamics.h"
#include "dsp/effects/Limiter.h"
#include "dsp/effects/MultibandDynamics.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

namespace dynamicsfamilyrobustnesstest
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

// Two tests compare these names as text, to skip oversampling for MultibandDynamics and to give
// Limiter a looser tolerance, so a rename has to be made there too.
const Family families[] = {
    {"Dynamics", [] { return std::make_unique<Dynamics>(); }},
    {"Limiter", [] { return std::make_unique<Limiter>(); }},
    {"MultibandDynamics", [] { return std::make_unique<MultibandDynamics>(); }},
};

// A signal without frames counts as finite, so a caller that needs output must check the length
// itself.
bool allFinite(const Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
            if (!std::isfinite(s.getReadPointer(c)[t]))
                return false;
    return true;
}

/** Runs a few odd blocks: none, one channel of two, longer than the block size, and a finite tail. */
void runOddBlocks(BaseAudioProcessor& p, const char* what)
{
    // At 2048 frames this is four times the prepared block size, and the bad samples make both
    // channels unusable until the processor gets rid of them.
    Signal32 loud = makeGaussianNoise(2, 2048, 0.7, 4);
    loud.getWritePointer(0)[10] = std::numeric_limits<float>::quiet_NaN();
    loud.getWritePointer(1)[20] = std::numeric_limits<float>::infinity();
    p.process(Signal32(2, 0), false);
    p.process(makeGaussianNoise(1, 256, 0.5, 1), false);
    p.process(loud, false);
    for (int b = 0; b < 8; ++b)
    {
        const Signal32 out = p.process(makeGaussianNoise(2, 512, 0.5, 2 + b), false);
        // A failed ASSERT leaves this helper but not the test that called it, which goes on with
        // the next combination. The checks begin here because output during the damaged block may
        // itself be damaged.
        ASSERT_TRUE(allFinite(out)) << what;
    }
}
} // namespace

TEST(DynamicsFamilyRobustnessTest, BadInputAndExtremeParametersGiveFiniteOutput)
{
    for (const Family& family : families)
        for (double rate : {8000.0, 44100.0, 192000.0})
            for (int extreme = 0; extreme < 2; ++extreme)
            {
                auto p = family.make();
                for (int i = 0; i < p->getNumParameters(); ++i)
                {
                    // The range comes from the processor, so a new parameter is covered without a
                    // change here. The cap applies to the upper end at each of the three rates and
                    // must come before the value is set.
                    float lo = 0, hi = 0;
                    p->getParameterRange(i, &lo, &hi);
                    // Oversampling beyond 2 at 192 kHz only costs time here.
                    if (p->getParameterInfo(i).name == "Oversampling")
                        hi = 2.0f;
                    p->setParameterValue(i, extreme == 0 ? lo : hi, nullptr, false);
                }
                prepareProcessor(*p, rate, 2, 512);
                SCOPED_TRACE(std::string(family.name) + " " + std::to_string(rate) + " " + std::to_string(extreme));
                runOddBlocks(*p, family.name);
            }
}

TEST(DynamicsFamilyRobustnessTest, LimiterGainNeverExceedsTheDrive)
{
    for (float drive : {0.0f, 12.0f, 32.0f})
    {
        Limiter l;
        l.setParameterValue(Limiter::inputLevelIndex, drive, nullptr, false);
        l.setParameterValue(Limiter::lookAheadTimeIndex, 0.0f, nullptr, false);
        prepareProcessor(l, 44100.0);
        RecordingWriter gains;
        l.addGainWriter(&gains);
        // Stretches of 2000 frames alternate between full level and 60 dB less: frames 0 to 1999
        // are loud, 2000 to 3999 quiet. The gain therefore has to fall and recover many times.
        Signal32 bursts = makeGaussianNoise(2, 44100, 0.3, 8);
        for (int t = 0; t < 44100; ++t)
            if ((t / 2000) % 2 == 1)
                for (int c = 0; c < 2; ++c)
                    bursts.getWritePointer(c)[t] *= 0.001f;
        // 44100 / 441 is exactly 100, so no frames are left over.
        for (int b = 0; b < 44100 / 441; ++b)
            l.process(bursts.getRegion(b * 441, 441), false);
        // The processor holds a pointer to the writer, so it is taken off while both still exist.
        l.removeGainWriter(&gains);
        for (const auto& channel : gains.channels)
            for (float g : channel)
                ASSERT_LE(g, 1.0f + 1e-6f) << drive; // the writers show the gain relative to the drive
    }
}

TEST(DynamicsFamilyRobustnessTest, ProcessAllocatesNothingWhileParametersMove)
{
    for (const Family& family : families)
        for (int oversampling : {1, 4})
        {
            auto p = family.make();
            const bool hasOversampling = family.name != std::string("MultibandDynamics");
            if (!hasOversampling && oversampling > 1)
                continue;
            // The parameter is found by name because its index may differ between families. It is
            // set before preparation, which keeps the sizing for the higher rate out of the count.
            for (int i = 0; i < p->getNumParameters(); ++i)
                if (p->getParameterInfo(i).name == "Oversampling")
                    p->setParameterValue(i, static_cast<float>(oversampling), nullptr, false);
            prepareProcessor(*p, 44100.0, 2, 512);
            Signal32 block(2, 512);
            Signal32 latest;
            const Signal32 source = makeGaussianNoise(2, 512, 0.3, 6);
            std::size_t allocations = 0;
            const int blocks = 2 * 44100 / 512;
            for (int b = 0; b < blocks; ++b)
            {
                // The caller refills one block in place and keeps only the latest output.
                block.copySamplesFrom(source);
                for (int i = 0; i < p->getNumParameters(); ++i)
                {
                    const std::string name = p->getParameterInfo(i).name;
                    // The match is on parts of names, so "Level" picks up thresholds and make-up
                    // alike. In Dynamics this leaves AllowedLatency, SideChainLowCut and
                    // Oversampling where they are.
                    const bool moves =
                        name.find("Level") != std::string::npos || name.find("Ratio") != std::string::npos ||
                        name.find("Knee") != std::string::npos || name.find("AttackTime") != std::string::npos ||
                        name.find("ReleaseTime") != std::string::npos || name.find("Linking") != std::string::npos ||
                        name.find("HoldTime") != std::string::npos;
                    if (!moves || name == "AutoMakeUpLevel")
                        continue;
                    float lo = 0, hi = 0;
                    p->getParameterRange(i, &lo, &hi);
                    // The value steps through tenths of the range, from 0 to 0.9. With i = 0 and b
                    // = 1 the fraction is 0.7, which puts a range of -60 to 0 at -18. As 7 and 10
                    // share no factor, ten blocks visit all ten values.
                    p->setParameterValue(i, lo + (hi - lo) * static_cast<float>((b * 7 + i) % 10) / 10.0f, nullptr,
                                         false);
                }
                // The counter starts after the parameter changes, so it covers what process does
                // in response to them, but not the setters.
                AllocationCounter counter;
                latest = p->process(block, false);
                allocations += counter.count();
            }
            EXPECT_EQ(allocations, 0u) << family.name << " " << oversampling;
        }
}

TEST(DynamicsFamilyRobustnessTest, BlockSizeDoesNotChangeTheOutput)
{
    // Power-of-two blocks take the envelope filter's FFT path, others its direct head: rounding apart. The
    // limiter's holds and clamp turn those last-bit differences into output differences near -113 dB.
    const auto limitDb = [](const Family& family) { return family.name == std::string("Limiter") ? -110.0 : -120.0; };
    const Signal32 input = makeGaussianNoise(2, 11025, 0.4, 12);
    for (const Family& family : families)
    {
        Signal32 reference;
        // The first size supplies the reference. 11025 frames are 25 whole blocks of 441, while
        // 512 leaves a last block of 273, so a short final block is compared as well.
        for (int blockSize : {512, 441, 1})
        {
            auto p = family.make();
            prepareProcessor(*p, 44100.0, 2, blockSize);
            const Signal32 out = processWhole(*p, input, {.blockSize = blockSize});
            if (reference.isEmpty())
                reference = out;
            else
                EXPECT_LT(errorDb(reference, out), limitDb(family)) << family.name << " " << blockSize;
        }
    }
}

TEST(DynamicsFamilyRobustnessTest, EditorCallsWhileAudioRuns)
{
    Dynamics dynamics;
    MultibandDynamics multiband;
    prepareProcessor(dynamics, 44100.0);
    prepareProcessor(multiband, 44100.0);
    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            RecordingWriter meter;
            Signal32 curve(1, 32);
            for (int i = 0; !done.load(); ++i)
            {
                dynamics.setParameterValue(Dynamics::thresholdLevelIndex, -10.0f - static_cast<float>(i % 30), nullptr,
                                           false);
                multiband.setParameterValue(24, 150.0f + static_cast<float>(i % 100), nullptr, false);
                dynamics.getTransferCurve(-60.0f, 0.0f, curve);
                multiband.getBandResponse(i % 4, {100.0f, 1000.0f});
                multiband.getSpectrum(16);
                // Each pass adds and removes the writers, so the lists change while blocks are
                // being processed. The yield gives the audio thread a chance to run in between,
                // and the removal must use the same i % 4 as the addition.
                dynamics.addGainWriter(&meter);
                multiband.addOutputWriter(i % 4, &meter);
                std::this_thread::yield();
                dynamics.removeGainWriter(&meter);
                multiband.removeOutputWriter(i % 4, &meter);
            }
        });
    const Signal32 block = makeGaussianNoise(2, 512, 0.3, 1);
    for (int b = 0; b < 100; ++b)
    {
        ASSERT_TRUE(allFinite(dynamics.process(block, false)));
        ASSERT_TRUE(allFinite(multiband.process(block, false)));
    }
    // The flag has to be set before join, since the editor loop has no other way to end.
    done = true;
    editor.join();
}
} // namespace dynamicsfamilyrobustnesstest
