#include "dsp/effects/Chorus.h"
#include "dsp/effects/Convolution.h"
#include "dsp/effects/Dithering.h"
#include "dsp/effects/Echo.h"
#include "dsp/effects/FirEqualizer.h"
#include "dsp/effects/HighFrequencySynthesis.h"
#include "dsp/effects/Limiter.h"
#include "dsp/effects/Modulation.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "formats/AudioFileOpener.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveEncoder.h"
#include "tests/dsp/effects/FirEqualizerTestSupport.h"
#include "tests/dsp/effects/ModulationEffectsTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LongBlockRestarts.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kelm::test::audiothreadchangestest
{
namespace
{
using audio::BaseAudioProcessor;
using audio::Signal32;

constexpr double rate = 44100.0;
constexpr int blockFrames = 512;

/** A stereo test signal with something in every band. */
Signal32 testSignal(int frames)
{
    Signal32 signal = makeGaussianNoise(2, frames, 0.1, 7u);
    const Signal32 tone = makeSine(2, frames, 440.0, rate);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < frames; ++t)
            signal.getWritePointer(c)[t] += 0.4f * tone.getReadPointer(c)[t];
    return signal;
}

/** A decaying stereo response of a second, written as a WAV file in the test's temporary folder. */
std::string writeResponseFile()
{
    const char* tmp = std::getenv("TMPDIR");
    const auto path = std::filesystem::path(tmp ? tmp : "/tmp") / "audio-thread-changes-response.wav";
    Signal32 response = makeGaussianNoise(2, 44100, 0.3, 3u);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < response.getNumFrames(); ++t)
            response.getWritePointer(c)[t] *= static_cast<float>(std::pow(10.0, -3.0 * t / rate));
    files::WaveEncoder encoder;
    files::setNumberFormat(encoder, audio::NumberFormat::float32, false);
    EXPECT_TRUE(encoder.openFile(path.string(), audio::makeChannelLayout(2, rate)));
    EXPECT_EQ(encoder.write(response), response.getNumFrames());
    EXPECT_TRUE(encoder.finish());
    return path.string();
}

struct ChangeCase
{
    const char* name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
    /** Made on the message thread (or an editor's worker) while blocks run. */
    std::function<void(BaseAudioProcessor&)> change;
};

class AudioThreadChangeTest : public testing::TestWithParam<ChangeCase>
{
};

// Regressions: a Chorus pre-delay or phaser delay change built its crossfade in new blocks, an echo tap that moved
// or a reset made its line anew, a Zestora equaliser change designed its curve, and a Convolve Topology change
// rebuilt its engine, each inside process; a reset after a Topology change not yet applied threw, as it primed the
// engine with the new topology. Each change is now made where it is written: the blocks after it allocate nothing.
TEST_P(AudioThreadChangeTest, BlocksAfterTheChangeAllocateNothing)
{
    auto processor = GetParam().make();
    setUpEffect(*processor, 2, rate, blockFrames);
    const Signal32 block = testSignal(blockFrames);
    for (int i = 0; i < 8; ++i)
        processor->process(block, false);
    ASSERT_NO_THROW(GetParam().change(*processor));
    std::size_t allocations = 0;
    double peak = 0.0;
    {
        AllocationCounter counter;
        for (int i = 0; i < 8; ++i)
        {
            Signal32 output;
            ASSERT_NO_THROW(output = processor->process(block, false));
            peak = std::max(peak, largestMagnitude(output));
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(std::isfinite(peak));
}

std::unique_ptr<BaseAudioProcessor> makeChorus()
{
    auto chorus = std::make_unique<audio::Chorus>();
    chorus->setParameterValue(audio::Chorus::preDelayIndex, 20.0f, nullptr, false);
    return chorus;
}

std::unique_ptr<BaseAudioProcessor> makeModulation(audio::Modulation::EffectMode mode)
{
    auto modulation = std::make_unique<audio::Modulation>();
    modulation->setParameterValue(audio::Modulation::effectModeIndex, static_cast<float>(mode), nullptr, false);
    return modulation;
}

std::unique_ptr<BaseAudioProcessor> makeConvolution()
{
    auto convolution = std::make_unique<audio::Convolution>(files::makeAudioFileOpener());
    const audio::AudioFormat format = audio::makeChannelLayout(2, rate);
    convolution->setFormats(format, format);
    convolution->setIntSetting(blockFrames);
    convolution->setParameterValue(audio::Convolution::topologyIndex, 1.0f, nullptr, false);
    std::string error;
    EXPECT_TRUE(convolution->setImpulseResponseFile(0, writeResponseFile(), error)) << error;
    return convolution;
}

void setValue(BaseAudioProcessor& processor, int index, float value)
{
    processor.setParameterValue(index, value, nullptr, true);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, AudioThreadChangeTest,
    testing::Values(ChangeCase{"ChorusPreDelay", makeChorus,
                               [](BaseAudioProcessor& p) { setValue(p, audio::Chorus::preDelayIndex, 300.0f); }},
                    ChangeCase{"PhaserDelayTime", [] { return makeModulation(audio::Modulation::phaser); },
                               [](BaseAudioProcessor& p) { setValue(p, audio::Modulation::delayTimeIndex, 9.0f); }},
                    ChangeCase{"EchoTapDelay", [] { return std::make_unique<audio::Echo>(); },
                               [](BaseAudioProcessor& p) { setValue(p, audio::Echo::tapDelayIndex, 4.5f); }},
                    ChangeCase{"EchoReset", [] { return std::make_unique<audio::Echo>(); },
                               [](BaseAudioProcessor& p) { p.reset(); }},
                    ChangeCase{"ZestoraEqualizer", [] { return std::make_unique<audio::HighFrequencySynthesis>(); },
                               [](BaseAudioProcessor& p)
                               {
                                   setValue(p, audio::HighFrequencySynthesis::lowShelfGainIndex, 9.0f);
                                   setValue(p, audio::HighFrequencySynthesis::highCutFrequencyIndex, 15000.0f);
                               }},
                    ChangeCase{"ConvolveTopologyThenReset", makeConvolution,
                               [](BaseAudioProcessor& p)
                               {
                                   setValue(p, audio::Convolution::topologyIndex, 0.0f);
                                   p.reset();
                               }}),
    [](const testing::TestParamInfo<ChangeCase>& row) { return std::string(row.param.name); });

class LongBlockTest : public testing::TestWithParam<ChangeCase>
{
};

// Regression: a block longer than the announced size made the chorus and the modulation effects size their
// buffers anew, which emptied the chorus's pre-delay and history, the phaser delay and the flanger line mid-stream.
// The long block now runs as slices of the announced size: the output is that of blocks of the announced size.
TEST_P(LongBlockTest, ALongBlockSoundsAsTheSameFramesInAnnouncedBlocks)
{
    // Longer than the 4,096 frames any of them holds without an announced size.
    constexpr int longFrames = 9 * blockFrames;
    const Signal32 input = testSignal(longFrames + 5 * blockFrames);
    auto reference = GetParam().make();
    setUpEffect(*reference, 2, rate, blockFrames);
    GetParam().change(*reference);
    const Signal32 expected = render(*reference, input, blockFrames);

    auto processor = GetParam().make();
    setUpEffect(*processor, 2, rate, blockFrames);
    GetParam().change(*processor);
    Signal32 output(2, input.getNumFrames(), 0.0f);
    int start = 0;
    for (const int length : {blockFrames, blockFrames, longFrames, blockFrames, blockFrames, blockFrames})
    {
        const Signal32 y = processor->process(input.getRegion(start, length), false);
        ASSERT_EQ(y.getNumFrames(), length);
        output.copyRangeFrom(start, y, 0, length);
        start += length;
    }
    double error = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < input.getNumFrames(); ++t)
            error = std::max(
                error, static_cast<double>(std::abs(output.getReadPointer(c)[t] - expected.getReadPointer(c)[t])));
    // Rounding differs where the voice filters see other block lengths; lost state is heard at -20 dB.
    EXPECT_LT(error, 1.0e-4) << "the long block lost the processor's state";
}

// Regression: after the clip editor's restart (the same formats set again, the block size announced again), the
// echo's next long block grew its working buffers and its tap lines anew on the audio thread, freeing the old ones
// (36 allocations and as many frees in a chain on the device thread); so did Convolve's buffers and its engine's
// partitions (61 allocations and frees in the catalogue's later long blocks), the dither's noise and output buffers
// (8 allocations and 12 frees on the device thread) and the channel mixer's output. A long block now runs in slices
// of the announced size (or, where nothing carries over between frames, into an output of its own): only its
// returned block may grow, once, to a length it never had, freeing nothing; later long blocks, restarts between
// them, allocate and free nothing.
void expectALongBlockAfterARestartAllocatesAndFreesNothing(const ChangeCase& row)
{
    // Longer than the 4,096 frames any of them holds without an announced size.
    constexpr int longFrames = 9 * blockFrames + 77;
    const Signal32 input = testSignal(longFrames);
    auto processor = row.make();
    setUpEffect(*processor, 2, rate, blockFrames);
    row.change(*processor);
    {
        // The first may grow the returned block, which frees nothing.
        AllocationCounter counter;
        EXPECT_EQ(processor->process(input, false).getNumFrames(), longFrames);
        EXPECT_EQ(counter.frees(), 0u) << "the first long block";
    }
    const auto runs = runLongBlocksAfterRestarts(*processor, input, blockFrames);
    ASSERT_EQ(runs.size(), 3u) << "a restart refused the formats";
    for (std::size_t restart = 0; restart < runs.size(); ++restart)
    {
        EXPECT_EQ(runs[restart].frames, longFrames);
        EXPECT_EQ(runs[restart].allocations, 0u) << "restart " << restart;
        EXPECT_EQ(runs[restart].frees, 0u) << "restart " << restart;
    }
}

TEST_P(LongBlockTest, ALongBlockAfterARestartAllocatesAndFreesNothing)
{
    expectALongBlockAfterARestartAllocatesAndFreesNothing(GetParam());
}

/** Processors whose output differs between two instances (the dither draws its noise from a seed of its own), so
    that only the allocations of a long block are compared. */
class LongBlockAllocationTest : public testing::TestWithParam<ChangeCase>
{
};

TEST_P(LongBlockAllocationTest, ALongBlockAfterARestartAllocatesAndFreesNothing)
{
    expectALongBlockAfterARestartAllocatesAndFreesNothing(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Effects, LongBlockAllocationTest,
                         testing::Values(ChangeCase{"Dither", [] { return std::make_unique<audio::Dithering>(); },
                                                    [](BaseAudioProcessor&) {}}),
                         [](const testing::TestParamInfo<ChangeCase>& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Effects, LongBlockTest,
    testing::Values(ChangeCase{"Chorus", makeChorus, [](BaseAudioProcessor&) {}},
                    ChangeCase{"Phaser", [] { return makeModulation(audio::Modulation::phaser); },
                               [](BaseAudioProcessor& p) { setValue(p, audio::Modulation::delayTimeIndex, 5.0f); }},
                    ChangeCase{"Flanger", [] { return makeModulation(audio::Modulation::flanger); },
                               [](BaseAudioProcessor&) {}},
                    ChangeCase{"Echo", [] { return std::make_unique<audio::Echo>(); },
                               [](BaseAudioProcessor& p)
                               {
                                   // A tap shorter than the announced block, one longer, feedback, bounce and a
                                   // high cut in the loop: each runs on across the slices.
                                   setValue(p, audio::Echo::tapDelayIndex, 0.005f);
                                   setValue(p, audio::Echo::tapFeedbackIndex, -3.0f);
                                   setValue(p, audio::Echo::tapHighCutEnabledIndex, 1.0f);
                                   setValue(p, audio::Echo::enableTapIndex + 1, 1.0f);
                                   setValue(p, audio::Echo::tapDelayIndex + 1, 0.03f);
                               }},
                    ChangeCase{"Limit", [] { return std::make_unique<audio::Limiter>(); }, [](BaseAudioProcessor&) {}},
                    ChangeCase{"Convolve", makeConvolution, [](BaseAudioProcessor&) {}},
                    ChangeCase{"ChannelMixer", [] { return std::make_unique<audio::ChannelFormatConversion>(); },
                               [](BaseAudioProcessor&) {}}),
    [](const testing::TestParamInfo<ChangeCase>& row) { return std::string(row.param.name); });

// Regression: the settings a design works from were copied without the processing lock while setFormats rewrote
// them, so a design could mix two formats, and a design finished for the old format was installed on the new one:
// a stereo design threw inside process on a mono format. Parameter writes from a worker race format changes here.
TEST(FirEqualizerFormatChangeTest, DesignsForAnotherFormatNeverReachProcessing)
{
    auto eq = makeEqualizer(2, rate);
    std::atomic<bool> running{true};
    std::thread worker(
        [&]
        {
            for (int i = 0; running; ++i)
            {
                eq->setParameterValue(Equalizer::gainIndex, static_cast<float>(i % 24 - 12), nullptr, false);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (int round = 0; round < 40; ++round)
    {
        const int channels = round % 2 == 0 ? 1 : 2;
        const auto format = audio::makeChannelLayout(channels, round % 3 == 0 ? 48000.0 : rate);
        ASSERT_TRUE(eq->setFormats(format, format));
        const Signal32 block = makeSine(channels, blockFrames, 1000.0, format.sampleRate);
        for (int i = 0; i < 30; ++i)
        {
            Signal32 output;
            ASSERT_NO_THROW(output = eq->process(block, false)) << "round " << round;
            ASSERT_EQ(output.getNumChannels(), channels);
            ASSERT_TRUE(std::isfinite(largestMagnitude(output)));
        }
    }
    running = false;
    worker.join();
}
} // namespace
} // namespace kelm::test::audiothreadchangestest
