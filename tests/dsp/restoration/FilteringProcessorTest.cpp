/*
 * Checks a filter that splits audio along a time-frequency region and applies one gain inside it
 * and another outside. Most tests build a filter through one helper, stream tones through it in
 * blocks and compare the result with the input, with silence or with the level of a single tone.
 * Unit gains make the whole path an identity, which is how framing delay, mask source delay and
 * leftovers from an earlier stream are detected. The rest cover the value indices, refused
 * formats, the timing of the region's edges and allocation while streaming.
 */
#include "dsp/restoration/FilteringProcessor.h"

#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm::audio::filteringprocessortest
{
namespace
{
using namespace kelm::test;

constexpr double sampleRate = 44100.0;
constexpr int frameSize = 2048;
constexpr int hop = frameSize / 4;

// Each channel starts 0.3 rad after the one before it, so channels that were swapped or mixed up
// would show in a comparison with the input.
Signal32 makeTones(int channels, int frames, const std::vector<std::pair<double, double>>& tones)
{
    Signal32 s(channels, frames, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* x = s.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
        {
            double v = 0.0;
            for (const auto& [frequency, amplitude] : tones)
                v += amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate + 0.3 * c);
            x[i] = static_cast<float>(v);
        }
    }
    return s;
}

std::shared_ptr<FilteringProcessor> makeFilter(int channels, float outside, float inside,
                                               const TimeFrequencyGeometry& geometry)
{
    auto filter = std::make_shared<FilteringProcessor>();
    const AudioFormat format = makeChannelLayout(channels, sampleRate);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. Formats come
    // first, then the region and gains, and the position last.
    EXPECT_TRUE(filter->setFormats(format, format));
    filter->setGeometry(geometry);
    filter->setParameterValue(FilteringProcessor::outsideGainIndex, outside, nullptr, false);
    filter->setParameterValue(FilteringProcessor::insideGainIndex, inside, nullptr, false);
    filter->setPosition(0);
    return filter;
}

TEST(FilteringProcessorTest, NameGainsAndValueIndices)
{
    FilteringProcessor filter;
    EXPECT_EQ(filter.getName(), "Dynamic Filter");
    // No parameters are announced and index 0 counts as invalid, yet the two gains can still be
    // read and set through indices 0 and 1. Indices -1 and 2 throw.
    EXPECT_EQ(filter.getNumParameters(), 0);
    EXPECT_FALSE(filter.isParameterValid(0));
    EXPECT_FALSE(filter.hasEditor());
    EXPECT_FLOAT_EQ(filter.getParameterValue(FilteringProcessor::outsideGainIndex), 0.0f);
    EXPECT_FLOAT_EQ(filter.getParameterValue(FilteringProcessor::insideGainIndex), 1.0f);

    float minimum = -1.0f, maximum = -1.0f;
    filter.getParameterRange(1, &minimum, &maximum);
    EXPECT_EQ(minimum, 0.0f);
    EXPECT_EQ(maximum, std::numeric_limits<float>::max());

    filter.setParameterValue(0, 7.5f, nullptr, true);
    EXPECT_FLOAT_EQ(filter.getParameterValue(0), 7.5f) << "stored unclamped";
    filter.setParameterValue(0, std::nanf(""), nullptr, false);
    EXPECT_FLOAT_EQ(filter.getParameterValue(0), 7.5f) << "a NaN is no gain";

    for (int index : {-1, 2})
    {
        EXPECT_THROW(filter.getParameterValue(index), std::out_of_range);
        EXPECT_THROW(filter.setParameterValue(index, 1.0f, nullptr, false), std::out_of_range);
        EXPECT_THROW(filter.getParameterRange(index, &minimum, &maximum), std::out_of_range);
    }
    // Resetting throws even for index 0, which the getter and setter accept.
    EXPECT_THROW(filter.resetParameter(0, false, nullptr), std::out_of_range);
    try
    {
        filter.getParameterValue(2);
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "Parameter index");
    }
}

TEST(FilteringProcessorTest, RefusedFormatsChangeNothing)
{
    FilteringProcessor filter;
    const AudioFormat stereo = makeChannelLayout(2, sampleRate);
    ASSERT_TRUE(filter.setFormats(stereo, stereo));
    EXPECT_EQ(filter.getFrameSize(), frameSize);
    EXPECT_EQ(filter.getHopSize(), hop);
    EXPECT_EQ(filter.getLatencyInfo().latency, frameSize + hop);

    // Three refusals: differing channel counts, differing sample rates, and a rate of 99 Hz on
    // both sides.
    EXPECT_FALSE(filter.setFormats(makeChannelLayout(1, sampleRate), stereo));
    EXPECT_FALSE(filter.setFormats(stereo, makeChannelLayout(2, 48000.0)));
    const AudioFormat tooSlow = makeChannelLayout(2, 99.0);
    EXPECT_FALSE(filter.setFormats(tooSlow, tooSlow));
    EXPECT_EQ(filter.getInputFormat(), stereo);
    EXPECT_EQ(filter.getFrameSize(), frameSize);

    // Still a working filter of the accepted formats.
    filter.setParameterValue(FilteringProcessor::outsideGainIndex, 1.0f, nullptr, false);
    filter.reset();
    // The outside gain was just set to 1 and the inside gain still has its default of 1, so the
    // accepted formats must return the input unchanged.
    const Signal32 input = makeTones(2, 8192, {{1000.0, 0.5}});
    EXPECT_LT(maxAbsDifference(test::processWhole(filter, input), input), 1e-5);
}

TEST(FilteringProcessorTest, DefaultGainsWithEmptyRegionGiveSilence)
{
    auto filter = makeFilter(2, 0.0f, 1.0f, TimeFrequencyGeometry());
    const Signal32 input = makeTones(2, 10000, {{440.0, 0.5}, {5000.0, 0.25}});
    const Signal32 output = test::processWhole(*filter, input, {.blockSize = 700});
    ASSERT_EQ(output.getNumFrames(), input.getNumFrames());
    EXPECT_EQ(maxAbsDifference(output, Signal32(2, 10000, 0.0f)), 0.0);
}

TEST(FilteringProcessorTest, UnitGainsWithoutSourceReturnTheInput)
{
    // The region's edges fall inside the signal in both time and frequency, so the inside and
    // outside parts must add up to the input across them.
    auto filter = makeFilter(2, 1.0f, 1.0f, makeRectangle(2000, 7000, 300.0f, 3000.0f));
    const Signal32 input = makeTones(2, 12000, {{440.0, 0.5}, {5000.0, 0.25}});
    EXPECT_LT(maxAbsDifference(test::processWhole(*filter, input, {.blockSize = 333}), input), 1e-6);
}

TEST(FilteringProcessorTest, OutputWaitsForTheFraming)
{
    auto filter = makeFilter(1, 1.0f, 1.0f, TimeFrequencyGeometry());
    // Exactly 2048 + 512 = 2560 samples are still held back; the 2561st releases the first hop of
    // 512.
    EXPECT_TRUE(filter->process(Signal32(1, frameSize + hop, 0.1f), false).isEmpty());
    EXPECT_EQ(filter->process(Signal32(1, 1, 0.1f), false).getNumFrames(), hop);
    filter->reset();
    // Before the reset 2561 samples had gone in and 512 had come out, leaving 2049. Were those
    // kept, another 2048 would make 4097, more than the 2560 needed for output, so an empty result
    // shows that the reset dropped them.
    EXPECT_TRUE(filter->process(Signal32(1, frameSize, 0.1f), false).isEmpty());
}

// One pair of gains with the level expected for each tone relative to its input amplitude of 0.5:
// -60 dB corresponds to 0.0005 or less, 0 dB to an unchanged tone.
struct BandCase
{
    const char* name;
    float outsideGain;
    float insideGain;
    double expected1kDb;
    double expected3kDb;
};

class FilteringProcessorBandTest : public ::testing::TestWithParam<BandCase>
{
};

// 1 kHz lies in the 500-1500 Hz region for the whole stream, 3 kHz outside it. "Removed" rows expect -60 dB or
// less; kept rows within 0.1 dB.
TEST_P(FilteringProcessorBandTest, SplitsTonesAlongTheRegion)
{
    const BandCase& row = GetParam();
    const int length = 44100;
    // The region reaches four frames beyond both ends of the signal, so its time edges stay out of
    // the measurement and frequency alone decides.
    auto filter = makeFilter(2, row.outsideGain, row.insideGain,
                             makeRectangle(-4 * frameSize, length + 4 * frameSize, 500.0f, 1500.0f));
    const Signal32 input = makeTones(2, length, {{1000.0, 0.5}, {3000.0, 0.5}});
    const Signal32 output = test::processWhole(*filter, input, {.blockSize = 1024});
    // The inside part fades in over its first frames (silent priming): measure after them.
    const int start = 2 * frameSize;
    // Measures samples 4096 up to 40004, two frames clear of each end.
    const int end = length - 2 * frameSize;
    for (int c = 0; c < 2; ++c)
    {
        const double db1k = 20.0 * std::log10(toneAmplitude(output.getReadPointer(c), start, end, 1000.0) / 0.5);
        const double db3k = 20.0 * std::log10(toneAmplitude(output.getReadPointer(c), start, end, 3000.0) / 0.5);
        // A threshold of -1 dB tells the two kinds of row apart: a removed tone has an upper
        // bound, a kept one a tolerance on both sides.
        if (row.expected1kDb < -1.0)
            EXPECT_LE(db1k, row.expected1kDb);
        else
            EXPECT_NEAR(db1k, 0.0, 0.1);
        if (row.expected3kDb < -1.0)
            EXPECT_LE(db3k, row.expected3kDb);
        else
            EXPECT_NEAR(db3k, 0.0, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Gains, FilteringProcessorBandTest,
                         ::testing::Values(BandCase{"Cut", 1.0f, 0.0f, -60.0, 0.0},
                                           BandCase{"KeepOnly", 0.0f, 1.0f, 0.0, -60.0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

/** Where a full-band cut of [t0, t1] begins and ends on a steady tone: the first and last sample whose local
    amplitude is below half the tone's. */
std::pair<int, int> findRemovedSpan(const Signal32& output, double amplitude)
{
    const int period = 40; // 1102.5 Hz at 44.1 kHz
    const float* y = output.getReadPointer(0);
    // Both stay -1 when nothing falls below half the amplitude, which the caller's comparison with
    // the region's edges then reports as a failure.
    int first = -1, last = -1;
    for (int t = period; t + period < output.getNumFrames(); ++t)
    {
        double energy = 0.0;
        // Sums exactly one period around t. A sine of amplitude A has the energy 40 * A * A / 2
        // there, so the square root below gives back A wherever in the cycle t lies.
        for (int i = t - period / 2; i < t + period / 2; ++i)
            energy += double(y[i]) * y[i];
        const double local = std::sqrt(2.0 * energy / period);
        if (local < 0.5 * amplitude)
        {
            if (first < 0)
                first = t;
            last = t;
        }
    }
    return {first, last};
}

// The k-th frame's window is centred 1.5 hops after the start of the k-th mask column; read literally, the column
// applied a selection 1.5 hops (17 ms) early. Each frame now reads the column centred on its window.
TEST(FilteringProcessorTest, SelectionIsAppliedAtItsOwnTime)
{
    const std::int64_t streamStart = 1000000;
    // Neither edge is a multiple of the 512-sample hop: 20011 is 43 samples past one and 50123 is
    // 459 past one. The large stream start also checks that the region is placed by stream
    // position and not by samples since the start.
    const int t0 = 20011;
    const int t1 = 50123;
    const double amplitude = 0.5;
    auto filter =
        makeFilter(1, 1.0f, 0.0f, makeRectangle(streamStart + t0, streamStart + t1, 0.0f, float(sampleRate / 2)));
    filter->setPosition(streamStart);
    const Signal32 input = makeTones(1, 70000, {{1102.5, amplitude}});
    const Signal32 output = test::processWhole(*filter, input, {.blockSize = 512});
    const auto [first, last] = findRemovedSpan(output, amplitude);
    // The tolerance is 256 samples, so a selection applied 1.5 hops early, which is 768 samples,
    // cannot pass.
    EXPECT_NEAR(first, t0, hop / 2) << "removal starts " << t0 - first << " samples early";
    EXPECT_NEAR(last, t1, hop / 2) << "removal ends " << t1 - last << " samples early";
}

TEST(FilteringProcessorTest, MaskSourceDelayIsDroppedAfterEveryReset)
{
    auto source = std::make_shared<DelayingProcessor>(300, DelayDelivery::upFront);
    auto filter = makeFilter(1, 1.0f, 1.0f, makeRectangle(0, 30000, 0.0f, 22050.0f));
    filter->setMaskSource(source);
    filter->setPosition(1234);
    EXPECT_EQ(source->lastPosition, 1234);
    // The second pass matters: the source's 300 samples of delay must be dropped again after a
    // later reset, not just the first time.
    for (int pass = 0; pass < 2; ++pass)
    {
        filter->reset();
        const Signal32 input = makeTones(1, 20000, {{700.0, 0.5}});
        EXPECT_LT(maxAbsDifference(test::processWhole(*filter, input, {.blockSize = 1000}), input), 1e-5)
            << "pass " << pass;
    }
}

// The source's queued audio belongs to the stream before the reset or flush: it must not come out ahead of the
// new stream, and the dry queue must not hold the old stream's samples either.
TEST(FilteringProcessorTest, ResetAndFlushRestartEveryPath)
{
    auto source = std::make_shared<IdentitySpectralProcessor>(1, 1024, 256);
    auto filter = makeFilter(1, 1.0f, 1.0f, makeRectangle(-10000, 100000, 0.0f, 22050.0f));
    filter->setMaskSource(source);
    // The source's own framing adds to the filter's: 2560 + 1280 = 3840 samples.
    EXPECT_EQ(filter->getLatencyInfo().latency, frameSize + hop + 1024 + 256);
    for (bool useFlush : {false, true})
    {
        filter->reset();
        // 7777 samples end 97 into a hop, so the queues hold a partial hop when the stream is cut.
        // The old tone is louder and of another pitch, which makes any remainder stand out against
        // the new input.
        const Signal32 old = makeTones(1, 7777, {{300.0, 0.9}});
        filter->process(old, false);
        if (useFlush)
            filter->flush();
        else
            filter->reset();
        const Signal32 input = makeTones(1, 20000, {{1700.0, 0.5}});
        EXPECT_LT(maxAbsDifference(test::processWhole(*filter, input, {.blockSize = 512}), input), 1e-5)
            << (useFlush ? "flush" : "reset");
    }
}

TEST(FilteringProcessorTest, ProcessAllocatesNothingOnceSized)
{
    auto filter = makeFilter(2, 1.0f, 0.5f, makeRectangle(0, 100000, 200.0f, 4000.0f));
    filter->setIntSetting(512);
    filter->reset();
    const Signal32 block = makeTones(2, 512, {{1000.0, 0.5}});
    // Warm-up of 8 * 512 = 4096 samples, more than the 2560 held back, so buffers have their size
    // and output is flowing before counting starts. The region covers the warm-up and the counted
    // blocks, and its gain of 0.5 differs from the 1 outside.
    for (int i = 0; i < 8; ++i)
        filter->process(block, false);
    test::AllocationCounter counter;
    for (int i = 0; i < 32; ++i)
        filter->process(block, false);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace kelm::audio::filteringprocessortest
