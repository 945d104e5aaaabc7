/*
 * Checks the peak envelope, a stream of float records that hold each channel's minimum and maximum
 * over about ten milliseconds. EnvelopeEncoder collects frames until a record is full and appends
 * it to a shared memory stream, from which the tests read the raw floats or let EnvelopeDecoder
 * fetch them by record position. Marked samples rise with the frame number, so a record's expected
 * extremes are simply its first and last frame. The search for extremes is also tested alone, with
 * every kernel compared bit for bit against a plain scan.
 */
#include "editing/PeakEnvelope.h"
#include "core/MemoryStream.h"
#include "editing/EnvelopeDecoder.h"
#include "editing/EnvelopeEncoder.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kelm::audio
{
// Indexes the table with the enumerator's value, so the levels must be numbered 0, 1 and 2 in this
// order; a further level needs its own entry, or the read goes past the end.
static const char* kernelName(SimdLevel kernel)
{
    static const char* const names[] = {"Scalar", "Sse2", "Avx2"};
    return names[static_cast<int>(kernel)];
}

// Found by argument-dependent lookup, so that a kernel prints by name in test names and failure messages.
static void PrintTo(SimdLevel level, std::ostream* os)
{
    *os << kernelName(level);
}
} // namespace kelm::audio

namespace peakenvelopetest
{
using namespace kelm::audio;
using kelm::files::MemoryStream;

namespace
{
// A sample rate and the number of frames that one envelope value covers at that rate.
struct RateCase
{
    double rate;
    int framesPerValue;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.rate << "Hz";
}

class FramesPerEnvelopeValueTest : public testing::TestWithParam<RateCase>
{
};

TEST_P(FramesPerEnvelopeValueTest, TenMillisecondsWithTheSinglePrecisionFactor)
{
    EXPECT_EQ(framesPerEnvelopeValue(GetParam().rate), GetParam().framesPerValue);
}

INSTANTIATE_TEST_SUITE_P(Rates, FramesPerEnvelopeValueTest,
                         testing::Values(RateCase{44100.0, 441}, RateCase{48000.0, 480}, RateCase{96000.0, 960},
                                         RateCase{11025.0, 110}, RateCase{22050.0, 220}, RateCase{8000.0, 80},
                                         RateCase{50.0, 0}, RateCase{49.0, 0}, RateCase{0.0, 0},
                                         RateCase{-44100.0, 0}));

// Copies the bytes into real floats instead of casting the pointer, which avoids alignment and
// aliasing trouble. Bytes at the end that do not fill a float are left out.
std::vector<float> floatsOf(const MemoryStream& stream)
{
    const auto bytes = stream.toVector();
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// At 441 frames per record, 1000 frames fill two records and leave 1000 - 882 = 118 waiting. A
// stereo record has two minima and two maxima of 4 bytes each, so two records take 32 bytes.
TEST(EnvelopeEncoderTest, ThousandStereoFramesGiveTwoRecordsAndKeep118)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, kelm::test::makeFormat(2));
    EXPECT_EQ(encoder.write(kelm::test::makeMarkedSignal(2, 1000)), 1000);
    EXPECT_EQ(stream->getSize(), 32);
    EXPECT_EQ(encoder.getNumRecords(), 2);
    EXPECT_EQ(encoder.getPendingFrames(), 118);

    // Record k: the c minima, then the c maxima, of frames k F .. (k + 1) F - 1.
    const auto values = floatsOf(*stream);
    const std::vector<float> expected = {kelm::test::markedSample(0, 0),   kelm::test::markedSample(1, 0),
                                         kelm::test::markedSample(0, 440), kelm::test::markedSample(1, 440),
                                         kelm::test::markedSample(0, 441), kelm::test::markedSample(1, 441),
                                         kelm::test::markedSample(0, 881), kelm::test::markedSample(1, 881)};
    EXPECT_EQ(values, expected);
}

TEST(EnvelopeEncoderTest, ConstantBlockGivesEqualMinimumAndMaximum)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, kelm::test::makeFormat(1, 48000.0));
    // 960 frames at 48000 Hz make two records of 480, each with one minimum and one maximum, hence
    // four floats.
    encoder.write(Signal32(1, 960, -0.25f));
    EXPECT_EQ(floatsOf(*stream), std::vector<float>(4, -0.25f));
}

TEST(EnvelopeEncoderTest, PiecesOfAnySizeGiveTheSameRecordsAsOneBlock)
{
    const Signal32 signal = kelm::test::makeMarkedSignal(2, 5000);
    // A few samples far out of line, so every record's extremes sit somewhere in its middle.
    Signal32 spiky = signal;
    // A step of 333 is shorter than a record of 441, so no record is without a spike.
    for (int f = 7; f < 5000; f += 333)
    {
        // Channel 0 spikes upward and channel 1 downward, which tests both extremes. Whole numbers
        // of this size are still exact in a float, so each spike keeps its own value and a record
        // with the wrong one shows.
        spiky.getWritePointer(0)[f] = 1e7f + static_cast<float>(f);
        spiky.getWritePointer(1)[f] = -1e7f - static_cast<float>(f);
    }
    auto whole = std::make_shared<MemoryStream>();
    EnvelopeEncoder one(whole, kelm::test::makeFormat(2));
    one.write(spiky);

    auto pieces = std::make_shared<MemoryStream>();
    EnvelopeEncoder many(pieces, kelm::test::makeFormat(2));
    // The sizes run 1, 4, 13, 40, 121, 364, 96, 289, 868 and so on, so some pieces end inside a
    // record and others cross its border. The minimum trims the last piece to the frames left.
    for (int start = 0, size = 1; start < 5000; start += size, size = size * 3 % 997 + 1)
        many.write(spiky.getRegion(start, std::min(size, 5000 - start)));

    EXPECT_EQ(floatsOf(*pieces), floatsOf(*whole));
    // 11 records cover 4851 frames; the other 149 stay pending and are not written.
    EXPECT_EQ(many.getNumRecords(), 5000 / 441);
}

/** The extremes as a plain scan from the first sample finds them: a NaN first sample stays, later NaNs are passed
    over, and of equal extremes (0 and -0) the first is kept. */
std::pair<float, float> scannedExtremes(const float* samples, int count)
{
    float low = samples[0];
    float high = samples[0];
    for (int i = 1; i < count; ++i)
    {
        // A comparison with NaN is false, so the value already held stays, whether the NaN is the
        // new sample or the held one. 0 and -0 compare equal, so the strict comparison keeps
        // whichever came first.
        low = samples[i] < low ? samples[i] : low;
        high = samples[i] > high ? samples[i] : high;
    }
    return {low, high};
}

// Lets results be compared exactly: as floats, NaN differs from itself and 0 equals -0, which
// would fail a right result and pass a wrong sign.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct ExtremesCase
{
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    std::vector<std::pair<int, float>> planted; // (frame, value) over a block of 0.5
};

void PrintTo(const ExtremesCase& c, std::ostream* os)
{
    *os << c.name;
}

using ExtremesParam = std::tuple<ExtremesCase, ExtremesKernel, int>;

class EnvelopeExtremesTest : public testing::TestWithParam<ExtremesParam>
{
};

// Joins case, kernel and channel count, for example SpikesSse23Channels for three channels with
// Sse2. The names must differ between all combinations, as googletest does not accept duplicates.
std::string extremesCaseName(const testing::TestParamInfo<ExtremesParam>& info)
{
    return std::string(std::get<0>(info.param).name) + kernelName(std::get<1>(info.param)) +
           std::to_string(std::get<2>(info.param)) + "Channels";
}

// Every kernel must give the plain scan's extremes to the bit, in every channel of an interleaved block: channel
// c holds the case's block rotated by 7 c frames, so the planted samples meet every lane position.
TEST_P(EnvelopeExtremesTest, EveryKernelGivesThePlainScansExtremes)
{
    const auto& [extremes, kernel, channels] = GetParam();
    // Running AVX2 instructions on a processor without them would end the whole test program, so
    // those rows are skipped there.
    if (kernel == ExtremesKernel::avx2 && getFastestExtremesKernel() != ExtremesKernel::avx2)
        GTEST_SKIP() << "this processor has no AVX2";
    // 441 is 55 * 8 + 1, so a mono block leaves one sample over after full groups of eight, and
    // frame 440 is that sample.
    constexpr int frames = 441;
    std::vector<float> block(frames, 0.5f);
    for (const auto& [frame, value] : extremes.planted)
        block[static_cast<std::size_t>(frame)] = value;
    std::vector<std::vector<float>> rows;
    std::vector<float> interleaved(static_cast<std::size_t>(frames * channels));
    for (int c = 0; c < channels; ++c)
    {
        rows.push_back(block);
        // Rotates to the left: in channel 1 a sample planted at frame 3 moves to frame 437 and one
        // at frame 440 to 433. A NaN at frame 0 stays first in channel 0 only and is a later NaN
        // in the others, so the expected values are scanned from the rotated rows.
        std::rotate(rows.back().begin(), rows.back().begin() + 7 * c, rows.back().end());
        for (int f = 0; f < frames; ++f)
            interleaved[static_cast<std::size_t>(f * channels + c)] = rows.back()[static_cast<std::size_t>(f)];
    }

    // 9 lies above every sample in the blocks, so a channel the kernel leaves unwritten fails the
    // comparison.
    std::vector<float> minima(static_cast<std::size_t>(channels), 9.0f);
    std::vector<float> maxima(static_cast<std::size_t>(channels), 9.0f);
    findInterleavedExtremes(interleaved.data(), frames, channels, minima.data(), maxima.data(), kernel);
    for (int c = 0; c < channels; ++c)
    {
        const auto [low, high] = scannedExtremes(rows[static_cast<std::size_t>(c)].data(), frames);
        EXPECT_EQ(bitsOf(minima[static_cast<std::size_t>(c)]), bitsOf(low)) << "channel " << c;
        EXPECT_EQ(bitsOf(maxima[static_cast<std::size_t>(c)]), bitsOf(high)) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeExtremesTest,
    testing::Combine(testing::Values(ExtremesCase{"Spikes", {{3, -2.0f}, {440, 3.0f}, {100, -2.0f}}},
                                     ExtremesCase{"LastSampleLowest", {{440, -1.0f}}},
                                     ExtremesCase{"NegativeZeroFirst", {{5, -0.0f}, {9, 0.0f}, {200, 0.0f}}},
                                     ExtremesCase{"PositiveZeroFirst", {{5, 0.0f}, {6, -0.0f}, {300, -0.0f}}},
                                     ExtremesCase{"ZeroMaximum", {{0, -1.0f}, {1, -0.0f}, {2, 0.0f}}},
                                     ExtremesCase{"NanFirstStays", {{0, nan}, {10, -3.0f}}},
                                     ExtremesCase{"LaterNanPassedOver", {{7, nan}, {8, -0.25f}, {433, nan}}}),
                     testing::Values(ExtremesKernel::scalar, ExtremesKernel::sse2, ExtremesKernel::avx2),
                     testing::Values(1, 2, 3, 4)),
    extremesCaseName);

class EnvelopeInterleavedTest : public testing::TestWithParam<int>
{
};

TEST_P(EnvelopeInterleavedTest, InterleavedFramesGiveTheSameRecordsAsBlocks)
{
    const int channels = GetParam();
    const int frames = 3000;
    std::mt19937 random(99);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Signal32 signal(channels, frames);
    std::vector<float> interleaved(static_cast<std::size_t>(channels * frames));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // Silent stretches with zeros of both signs, so the zero rule is met in every channel.
            const float value = f % 1000 < 500 ? unit(random) : (f + c) % 3 == 0 ? -0.0f : 0.0f;
            signal.getWritePointer(c)[f] = value;
            interleaved[static_cast<std::size_t>(f * channels + c)] = value;
        }

    auto blocks = std::make_shared<MemoryStream>();
    EnvelopeEncoder planar(blocks, kelm::test::makeFormat(channels));
    planar.write(signal);

    auto pieces = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(pieces, kelm::test::makeFormat(channels));
    // Sizes count frames, while the pointer moves by frames times channels. They run 1, 8, 57,
    // 400, 783 and so on, and the last piece, starting at 2844, is cut from 931 to 156 frames.
    for (int start = 0, size = 1; start < frames; start += size, size = size * 7 % 1009 + 1)
        ASSERT_EQ(encoder.writeInterleaved(interleaved.data() + start * channels, std::min(size, frames - start)),
                  std::min(size, frames - start));
    // Six records cover 2646 of the 3000 frames, which leaves 354 pending.
    EXPECT_EQ(encoder.getNumRecords(), frames / 441);
    EXPECT_EQ(encoder.getPendingFrames(), frames % 441);
    EXPECT_EQ(pieces->toVector(), blocks->toVector()) << "byte for byte, signs of zero included";
}

INSTANTIATE_TEST_SUITE_P(Channels, EnvelopeInterleavedTest, testing::Values(1, 2, 3, 4, 6));

TEST(EnvelopeEncoderTest, BlockOfAnotherChannelCountIsRefused)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, kelm::test::makeFormat(2));
    // 882 frames would fill two records, so an empty stream shows that the block was refused and
    // not just held back.
    EXPECT_EQ(encoder.write(Signal32(1, 882, 0.5f)), 0);
    EXPECT_EQ(stream->getSize(), 0);
}

TEST(EnvelopeEncoderTest, AllocatesNothingOnceSized)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, kelm::test::makeFormat(2));
    const Signal32 block = kelm::test::makeMarkedSignal(2, 4000);
    // The first write lets the encoder and the stream grow to their working size before counting
    // starts. It makes 9 records, 144 bytes, and leaves 31 frames pending.
    encoder.write(block);
    stream->setPosition(0);
    kelm::test::AllocationCounter counter;
    for (int i = 0; i < 4; ++i)
    {
        // Going back to the start overwrites the same bytes, so the stream need not grow. The
        // pending frames rise by 31 with each write, to 155 after the last, which is too few for a
        // tenth record.
        stream->setPosition(0);
        encoder.write(block);
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(EnvelopeDecoderTest, ReadsRecordsFromThePositionAndAdvances)
{
    // A mono envelope whose record k holds (-k, k).
    auto stream = std::make_shared<MemoryStream>();
    for (int k = 0; k < 8; ++k)
    {
        const float record[2] = {-static_cast<float>(k), static_cast<float>(k)};
        stream->write(record, sizeof record);
    }
    EnvelopeDecoder decoder(stream, kelm::test::makeFormat(1));
    EXPECT_EQ(decoder.getSamplesPerPeak(), 441);
    // Positions count records, not bytes: a mono record is 8 bytes, so record 2 starts at byte 16,
    // and three records end at byte 40.
    EXPECT_EQ(decoder.setPosition(2), 2);
    Signal32 minima(1, 3);
    Signal32 maxima(1, 3);
    ASSERT_TRUE(decoder.read(minima, maxima));
    EXPECT_EQ(stream->getPosition(), 40) << "bytes 16 to 39 were read";
    EXPECT_EQ(decoder.getPosition(), 5);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(minima.getReadPointer(0)[k], -static_cast<float>(k + 2));
        EXPECT_EQ(maxima.getReadPointer(0)[k], static_cast<float>(k + 2));
    }

    // Past the last record the stream delivers nothing: the values read as 0.
    decoder.setPosition(6);
    // Only records 6 and 7 are left for three places. The blocks still hold -4 and 4 in the last
    // place from the read before, so finding 0 there shows that it was overwritten.
    ASSERT_TRUE(decoder.read(minima, maxima));
    EXPECT_EQ(minima.getReadPointer(0)[2], 0.0f);
    EXPECT_EQ(maxima.getReadPointer(0)[2], 0.0f);
    EXPECT_EQ(maxima.getReadPointer(0)[1], 7.0f);
}

TEST(EnvelopeDecoderTest, BlocksOfDifferentShapeAreRefusedUntouched)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeDecoder decoder(stream, kelm::test::makeFormat(2));
    // Two channels against one: the read must fail before it changes a value or moves the
    // position.
    Signal32 minima(2, 4, 9.0f);
    Signal32 maxima(1, 4, 9.0f);
    EXPECT_FALSE(decoder.read(minima, maxima));
    EXPECT_EQ(minima.getReadPointer(0)[0], 9.0f);
    EXPECT_EQ(decoder.getPosition(), 0);
}

TEST(EnvelopeDecoderTest, DecodesWhatTheEncoderWrote)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, kelm::test::makeFormat(2, 48000.0));
    encoder.write(kelm::test::makeMarkedSignal(2, 480 * 10));
    EnvelopeDecoder decoder(stream, kelm::test::makeFormat(2, 48000.0));
    Signal32 minima(2, 10);
    Signal32 maxima(2, 10);
    // Reads from record 0 without setting a position, although the encoder has just written 160
    // bytes to the same stream.
    ASSERT_TRUE(decoder.read(minima, maxima));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 10; ++k)
        {
            EXPECT_EQ(minima.getReadPointer(c)[k], kelm::test::markedSample(c, 480 * k));
            EXPECT_EQ(maxima.getReadPointer(c)[k], kelm::test::markedSample(c, 480 * k + 479));
        }
}
} // namespace
} // namespace peakenvelopetest
