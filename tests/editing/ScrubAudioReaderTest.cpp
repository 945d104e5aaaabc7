#include "editing/ScrubAudioReader.h"

#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace scrubaudioreadertest
{

using namespace kelm;
using namespace kelm::audio;
using test::SignalReader;

namespace
{
constexpr double rate = 44100.0;
constexpr int n = 2048;
constexpr int half = n / 2;

/** cos tones on exact bins, phases counted from the start of the analysis' second frame at position p
    (p - N/2), so the test knows every bin's phase there. */
Signal32 makeBinTones(int frames, std::int64_t p, std::initializer_list<std::pair<int, float>> tones)
{
    Signal32 s(1, frames, 0.0f);
    for (const auto& [bin, amplitude] : tones)
        for (int t = 0; t < frames; ++t)
        {
            const double x = 2.0 * std::numbers::pi * bin * static_cast<double>(t - (p - half)) / n;
            s.getWritePointer(0)[t] += static_cast<float>(amplitude * std::cos(x));
        }
    return s;
}

std::shared_ptr<ScrubAudioReader> makeScrub(Signal32 content, double sourceRate = rate)
{
    auto scrub = std::make_shared<ScrubAudioReader>();
    scrub->setSource(std::make_shared<SignalReader>(std::move(content), sourceRate));
    return scrub;
}

/** The angle of a unit complex number. */
double angleOf(float c, float s)
{
    return std::atan2(static_cast<double>(s), static_cast<double>(c));
}

double wrapped(double x)
{
    return std::remainder(x, 2.0 * std::numbers::pi);
}
} // namespace

struct FrameSizeRow
{
    double rateHz;
    int frameSize;
};

class ScrubFrameSizeTest : public testing::TestWithParam<FrameSizeRow>
{
};

TEST_P(ScrubFrameSizeTest, TransformLengthIsThePowerOfTwoNearestToA25thOfTheRate)
{
    auto scrub = makeScrub(Signal32(2, 100, 0.0f), GetParam().rateHz);
    EXPECT_EQ(scrub->getFrameSize(), GetParam().frameSize);
}

INSTANTIATE_TEST_SUITE_P(Rates, ScrubFrameSizeTest,
                         testing::Values(FrameSizeRow{44100.0, 2048}, FrameSizeRow{48000.0, 2048},
                                         FrameSizeRow{22050.0, 1024}, FrameSizeRow{96000.0, 4096},
                                         FrameSizeRow{32000.0, 1024}, FrameSizeRow{9600.0, 256}, FrameSizeRow{0.0, 0},
                                         FrameSizeRow{-44100.0, 0}),
                         [](const auto& testInfo)
                         { return "Rate" + std::to_string(static_cast<int>(testInfo.param.rateHz + 1e6)); });

class ScrubSineTest : public testing::TestWithParam<int>
{
};

TEST_P(ScrubSineTest, SineOnABinBecomesOnePartialRotatingByItsPhaseStep)
{
    const int k0 = GetParam();
    const std::int64_t p = 3 * n;
    auto scrub = makeScrub(makeBinTones(6 * n, p, {{k0, 0.8f}}));
    ASSERT_TRUE(scrub->setPosition(p));
    EXPECT_EQ(scrub->getPosition(), p);

    auto partials = scrub->getPartials(0);
    std::erase_if(partials, [](const auto& partial) { return partial.amplitude < 0.01f; });
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_EQ(partials[0].bin, k0);
    // A cos of amplitude A scaled by 1/N under a Hann window of mean 1/2 reads A/4 on its bin.
    EXPECT_NEAR(partials[0].amplitude, 0.2f, 1e-4f);
    // Half a frame of a tone on bin k0 turns its phase by pi k0.
    EXPECT_NEAR(wrapped(angleOf(partials[0].rotationCos, partials[0].rotationSin) - std::numbers::pi * k0), 0.0, 1e-3);

    const Signal32 residual = scrub->getResidualSpectrum();
    ASSERT_EQ(residual.getNumFrames(), n / 2 + 1);
    for (int k = k0 - 1; k <= k0 + 1; ++k)
        EXPECT_EQ(residual.getReadPointer(0)[k], 0.0f) << k;
    for (int k = 0; k < n / 2 + 1; ++k)
        EXPECT_LT(residual.getReadPointer(0)[k], 1e-5f) << k;

    // The resynthesis is one steady tone at the sine's frequency: every half frame after the first carries the
    // same level, and the tone holds nearly all of it.
    Signal32 out(1, 12 * half);
    ASSERT_EQ(scrub->read(out), 12 * half);
    const double frequency = k0 * rate / n;
    const double tone = test::dftAmplitude(out.getReadPointer(0), 2 * half, 8 * half, frequency, rate);
    EXPECT_GT(tone, 0.1);
    for (int frame = 2; frame < 12; ++frame)
        EXPECT_NEAR(test::rms(out, frame * half, (frame + 1) * half), tone / std::sqrt(2.0), 0.01 * tone) << frame;
}

INSTANTIATE_TEST_SUITE_P(Bins, ScrubSineTest, testing::Values(40, 41, 300));

TEST(ScrubAudioReaderTest, PeaksTwoBinsApartAreBothPartials)
{
    const std::int64_t p = 2 * n;
    // Opposite signs cancel the two tones' leakage into the bin between them, so both stand out as peaks.
    auto scrub = makeScrub(makeBinTones(5 * n, p, {{100, 0.5f}, {102, -0.5f}}));
    scrub->setPosition(p);
    // Rounding leaves tiny local maxima elsewhere, which count as partials too; only the loud ones matter here.
    std::vector<int> loud;
    for (const auto& partial : scrub->getPartials(0))
        if (partial.amplitude > 0.01f)
            loud.push_back(partial.bin);
    EXPECT_EQ(loud, (std::vector<int>{100, 102}));
    const Signal32 residual = scrub->getResidualSpectrum();
    for (int k = 99; k <= 103; ++k)
        EXPECT_EQ(residual.getReadPointer(0)[k], 0.0f) << k;
}

TEST(ScrubAudioReaderTest, MovingToSilenceLeavesNoPartialsAndFadesOutWithinOneFrame)
{
    Signal32 content(1, 20 * n, 0.0f);
    content.copyFrom(0, makeBinTones(8 * n, 4 * n, {{60, 0.7f}}));
    test::addGaussianNoise(content, 0.01, 7);
    zeroRows(content, 0, 8 * n, 12 * n);
    auto scrub = makeScrub(content);
    scrub->setPosition(4 * n);
    EXPECT_FALSE(scrub->getPartials(0).empty());
    Signal32 one(1, 1);
    scrub->read(one);

    scrub->setPosition(15 * n);
    EXPECT_TRUE(scrub->getPartials(0).empty());
    const Signal32 residual = scrub->getResidualSpectrum();
    for (int k = 0; k < residual.getNumFrames(); ++k)
        ASSERT_EQ(residual.getReadPointer(0)[k], 0.0f) << k;

    // At most N/2 - 1 frames of the old sound remain, then the first new frame carries the old tail out.
    Signal32 out(1, 4 * n);
    scrub->read(out);
    EXPECT_GT(test::rms(out, 0, half - 1), 0.01);
    EXPECT_GT(test::rms(out, half - 1, n - 1), 0.001);
    for (int i = n - 1; i < 4 * n; ++i)
        ASSERT_EQ(out.getReadPointer(0)[i], 0.0f) << i;
}

TEST(ScrubAudioReaderTest, ReadsReturnTheLengthAskedForAndJoinSeamlessly)
{
    const Signal32 content = makeBinTones(6 * n, 3 * n, {{80, 0.5f}, {203, 0.25f}});
    auto whole = makeScrub(content);
    auto pieces = makeScrub(content);
    whole->setPosition(3 * n);
    pieces->setPosition(3 * n);

    const int sizes[] = {1, 100, half - 1, 5 * n, 1, 100};
    int total = 0;
    for (int size : sizes)
        total += size;
    Signal32 expected(2, total);
    ASSERT_EQ(whole->read(expected), total);

    int at = 0;
    for (int size : sizes)
    {
        Signal32 block(2, size);
        ASSERT_EQ(pieces->read(block), size);
        for (int i = 0; i < size; ++i)
        {
            // The noise is random, but the residual it shapes is only rounding, far below these bounds.
            ASSERT_NEAR(block.getReadPointer(0)[i], expected.getReadPointer(0)[at + i], 1e-4f) << at + i;
            // Rows beyond the source's channels are silent.
            ASSERT_EQ(block.getReadPointer(1)[i], 0.0f);
        }
        at += size;
    }
}

TEST(ScrubAudioReaderTest, WithoutSourceOrPositionItPlaysSilence)
{
    ScrubAudioReader empty;
    EXPECT_EQ(empty.getLength(), 0);
    EXPECT_TRUE(empty.isSeekable());
    Signal32 block(2, 300, 1.0f);
    EXPECT_EQ(empty.read(block), 300);
    EXPECT_EQ(block.getChannelMaxima(), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_TRUE(empty.setPosition(42));
    EXPECT_EQ(empty.getPosition(), 42);

    auto unpositioned = makeScrub(makeBinTones(4 * n, 0, {{50, 0.5f}}));
    EXPECT_EQ(unpositioned->getLength(), 4 * n);
    block.fill(1.0f);
    EXPECT_EQ(unpositioned->read(block), 300);
    EXPECT_EQ(block.getChannelMaxima(), (std::vector<float>{0.0f, 0.0f}));
}

TEST(ScrubAudioReaderTest, ReadAllocatesNothingAfterTheFirstPosition)
{
    Signal32 content = makeBinTones(10 * n, 3 * n, {{80, 0.5f}});
    test::addGaussianNoise(content, 0.05, 3);
    auto scrub = makeScrub(content);
    scrub->setPosition(3 * n);
    Signal32 small(1, 64);
    Signal32 large(1, 5 * n);
    scrub->read(small);
    scrub->setPosition(6 * n);
    test::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        scrub->read(small);
    scrub->read(large);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(ScrubAudioReaderTest, MovingWhileAnotherThreadReadsKeepsTheOutputFinite)
{
    Signal32 content = makeBinTones(40 * n, 0, {{30, 0.5f}, {500, 0.2f}});
    test::addGaussianNoise(content, 0.05, 11);
    auto scrub = std::make_shared<ScrubAudioReader>();
    scrub->setSource(std::make_shared<SignalReader>(content, rate));
    scrub->setPosition(0);

    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            Signal32 block(1, 256);
            while (!done.load())
            {
                scrub->read(block);
                for (int i = 0; i < block.getNumFrames(); ++i)
                    if (!std::isfinite(block.getReadPointer(0)[i]))
                        finite.store(false);
            }
        });
    for (int move = 0; move < 1000; ++move)
        scrub->setPosition((move * 997) % (40 * n));
    done.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
}
} // namespace scrubaudioreadertest
