#include "VisualizerTestSupport.h"

#include "core/graphics/BitmapImage.h"
#include "editing/ClipAudioReader.h"
#include "editing/TimelineClip.h"
#include "editing/visualizers/ClipEnvelopeReader.h"
#include "editing/visualizers/WaveformVisualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::timelineclipthumbnailtest
{
namespace
{
using audio::Signal32;
using audio::WaveformVisualizer;
using editing::TimelineClip;
using graphics::BitmapImage;
using graphics::pixelFormatPremultipliedBgra32;

constexpr double rate = 44100.0;

/** A clip at timeline 0 of length frames, reading the signal through a SignalSource with that many frames per
    peak, over source range [sourceStart, sourceEnd) at the given offset. */
struct ClipFixture
{
    ClipFixture(Signal32 signal, int samplesPerPeak, std::int64_t length, std::int64_t sourceStart,
                std::int64_t sourceEnd, std::int64_t offset = 0)
        : source(std::make_shared<SignalSource>(std::move(signal), rate, samplesPerPeak)),
          clip(0, 0, "clip.wav", "clip.peaks", source->getFormat(), length)
    {
        clip.setMediaSource(source);
        clip.setSourceRange({sourceStart, sourceEnd});
        clip.setSourceOffset(offset);
    }

    std::shared_ptr<SignalSource> source;
    TimelineClip clip;
};

/** frames of one channel where frame i holds i / frames: peak p of spp frames spans [p spp, (p + 1) spp). */
Signal32 makeRamp(int frames)
{
    Signal32 signal(1, frames);
    for (int i = 0; i < frames; ++i)
        signal.getWritePointer(0)[i] = static_cast<float>(i) / static_cast<float>(frames);
    return signal;
}

/** frames of one channel holding value for the whole of each peak of spp frames, value = the peak index. */
Signal32 makePeakSteps(int peaks, int samplesPerPeak)
{
    Signal32 signal(1, peaks * samplesPerPeak);
    for (int i = 0; i < signal.getNumFrames(); ++i)
        signal.getWritePointer(0)[i] = static_cast<float>(i / samplesPerPeak);
    return signal;
}

std::vector<float> readPeaks(WaveformVisualizer::ClipEnvelopeReader& reader, int count)
{
    Signal32 minima(1, count);
    Signal32 maxima(1, count);
    EXPECT_TRUE(reader.read(minima, maxima));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(minima.getReadPointer(0)[i], maxima.getReadPointer(0)[i]) << i;
    return {minima.getReadPointer(0), minima.getReadPointer(0) + count};
}

struct LoopCase
{
    std::string name;
    std::int64_t offsetFrames;
    std::int64_t position; // peaks
    int count;
    std::vector<float> peaks;
};

class ClipEnvelopeLoopTest : public ::testing::TestWithParam<LoopCase>
{
};

// Source peaks 0 .. 7 valued by their index; the clip's source range is frames [8, 24) = peaks [2, 6) at 4 frames
// per peak.
TEST_P(ClipEnvelopeLoopTest, ReadsRepeatTheSourceRangeWithoutAGap)
{
    const auto& test = GetParam();
    ClipFixture fixture(makePeakSteps(8, 4), 4, 1000, 8, 24, test.offsetFrames);
    WaveformVisualizer::ClipEnvelopeReader reader(fixture.clip);
    EXPECT_EQ(reader.getSamplesPerPeak(), 4);
    EXPECT_EQ(reader.getRangeStart(), 2);
    EXPECT_EQ(reader.getRangeEnd(), 6);
    EXPECT_EQ(reader.setPosition(test.position), test.position);
    EXPECT_EQ(readPeaks(reader, test.count), test.peaks);
    // A second read carries on where the first stopped (a read used to drop the surplus of its last chunk and
    // skip those peaks).
    const float next = test.peaks[static_cast<std::size_t>(test.count - 1)] + 1.0f;
    EXPECT_EQ(readPeaks(reader, 1), std::vector<float>{next > 5.0f ? 2.0f : next});
}

INSTANTIATE_TEST_SUITE_P(Loops, ClipEnvelopeLoopTest,
                         ::testing::Values(LoopCase{"WithinTheRange", 0, 0, 3, {2, 3, 4}},
                                           LoopCase{"MoreThanTheRangeHolds", 0, 0, 10, {2, 3, 4, 5, 2, 3, 4, 5, 2, 3}},
                                           LoopCase{"FromTheMiddle", 0, 3, 6, {5, 2, 3, 4, 5, 2}},
                                           // Offset 2 peaks: index (length - offset) = 2 lands on the range start.
                                           LoopCase{"OffsetLengthMinusOffsetIsTheStart", 8, 2, 5, {2, 3, 4, 5, 2}},
                                           LoopCase{"OffsetShiftsIndexZero", 8, 0, 5, {4, 5, 2, 3, 4}}),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ClipEnvelopeReaderTest, RangeUnderOnePeakOrNoEnvelopeReadsNothing)
{
    ClipFixture shortRange(makePeakSteps(8, 4), 4, 100, 4, 7);
    WaveformVisualizer::ClipEnvelopeReader underOnePeak(shortRange.clip);
    EXPECT_EQ(underOnePeak.setPosition(5), 5);
    Signal32 minima(1, 4);
    Signal32 maxima(1, 4);
    EXPECT_FALSE(underOnePeak.read(minima, maxima));

    ClipFixture noEnvelope(makePeakSteps(8, 4), 0, 100, 0, 32);
    WaveformVisualizer::ClipEnvelopeReader withoutEnvelope(noEnvelope.clip);
    EXPECT_EQ(withoutEnvelope.getSamplesPerPeak(), 0);
    EXPECT_FALSE(withoutEnvelope.read(minima, maxima));
}

struct ExtremaCase
{
    std::string name;
    int samplesPerPeak; // 0: no envelope, the samples are read
};

class ClipExtremaTest : public ::testing::TestWithParam<ExtremaCase>
{
};

// A 16-frame ramp i / 16 repeated twice along a 32-frame clip, 4 columns of 8 frames: each column holds half a
// repetition, joined to its neighbour's edge.
TEST_P(ClipExtremaTest, RepeatedRampGivesItsExactColumnExtrema)
{
    ClipFixture fixture(makeRamp(16), GetParam().samplesPerPeak, 32, 0, 16);
    editing::ClipAudioReader reader(fixture.clip, fixture.source->getFormat());
    WaveformVisualizer::ClipEnvelopeReader envelope(fixture.clip);
    WaveformVisualizer visualizer;
    Signal32 minima(1, 4);
    Signal32 maxima(1, 4);
    visualizer.computePixelExtrema(reader, GetParam().samplesPerPeak > 0 ? &envelope : nullptr, {0, 32}, minima, maxima,
                                   0.0f);
    const std::vector<float> expectedMinima{0.0f, 7.0f / 16, 0.0f, 7.0f / 16};
    const std::vector<float> expectedMaxima{7.0f / 16, 15.0f / 16, 8.0f / 16, 15.0f / 16};
    EXPECT_EQ(std::vector<float>(minima.getReadPointer(0), minima.getReadPointer(0) + 4), expectedMinima);
    EXPECT_EQ(std::vector<float>(maxima.getReadPointer(0), maxima.getReadPointer(0) + 4), expectedMaxima);
    EXPECT_EQ(fixture.source->getLog().envelopeReads > 0, GetParam().samplesPerPeak > 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, ClipExtremaTest,
                         ::testing::Values(ExtremaCase{"FromTheEnvelope", 4}, ExtremaCase{"FromTheSamples", 0}),
                         [](const auto& testInfo) { return testInfo.param.name; });

struct MethodCase
{
    std::string name;
    std::int64_t frames;
    bool readsEnvelope;
};

class ClipDrawingMethodTest : public ::testing::TestWithParam<MethodCase>
{
};

TEST_P(ClipDrawingMethodTest, SamplesBelowTheWidthEnvelopeOtherwise)
{
    ClipFixture fixture(makeConstantSignal({0.5f}, 4000), 4, 4000, 0, 4000);
    WaveformVisualizer visualizer;
    BitmapImage image(100, 20, pixelFormatPremultipliedBgra32);
    visualizer.renderTimelineClip(fixture.clip, image, {0, GetParam().frames});
    EXPECT_EQ(visualizer.getSource(), fixture.source);
    EXPECT_EQ(fixture.source->getLog().envelopeReads > 0, GetParam().readsEnvelope);
    EXPECT_EQ(fixture.source->getLog().audioReads > 0, !GetParam().readsEnvelope);
}

INSTANTIATE_TEST_SUITE_P(Zooms, ClipDrawingMethodTest,
                         ::testing::Values(MethodCase{"FewerFramesThanColumns", 99, false},
                                           MethodCase{"AsManyFramesAsColumns", 400, true}),
                         [](const auto& testInfo) { return testInfo.param.name; });

struct ShadeCase
{
    std::string name;
    std::int64_t offset;
    std::vector<int> shadedColumns;
    std::vector<int> clearColumns;
};

class ClipShadingTest : public ::testing::TestWithParam<ShadeCase>
{
};

// Source range of 100 frames repeated along a 400-frame clip drawn one frame per column: every second repetition
// is shaded at alpha 0.3 over the full height; the waveform (a silent line at mid-height) stays opaque.
TEST_P(ClipShadingTest, EverySecondRepetitionIsShaded)
{
    const auto& test = GetParam();
    ClipFixture fixture(makeConstantSignal({0.0f}, 100), 4, 400, 0, 100, test.offset);
    WaveformVisualizer visualizer;
    BitmapImage image(400, 40, pixelFormatPremultipliedBgra32);
    visualizer.renderTimelineClip(fixture.clip, image, {0, 400});
    for (const int x : test.shadedColumns)
    {
        EXPECT_NEAR(alphaAt(image, x, 2), 77, 1) << x;
        EXPECT_NEAR(alphaAt(image, x, 37), 77, 1) << x;
    }
    for (const int x : test.clearColumns)
        EXPECT_EQ(alphaAt(image, x, 2), 0) << x;
    for (const int x : {10, 150, 390})
        EXPECT_GT(alphaAt(image, x, 19) + alphaAt(image, x, 20), 100) << x;
}

INSTANTIATE_TEST_SUITE_P(Repetitions, ClipShadingTest,
                         ::testing::Values(ShadeCase{"NoOffset", 0, {110, 190, 310, 390}, {10, 90, 210, 290}},
                                           ShadeCase{"HalfSourceOffset", 50, {60, 140, 260, 340}, {10, 160, 240, 360}}),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ClipThumbnailTest, SourceRangeUnderOnePeakOrEmptyLeavesTheBitmapCleared)
{
    for (const std::int64_t sourceEnd : {3, 0})
    {
        ClipFixture fixture(makeConstantSignal({0.5f}, 100), 4, 400, 0, sourceEnd);
        WaveformVisualizer visualizer;
        for (const std::int64_t frames : {50, 400})
        {
            BitmapImage image(100, 20, pixelFormatPremultipliedBgra32);
            visualizer.renderTimelineClip(fixture.clip, image, {0, frames});
            const auto pixels = allPixels(image);
            EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), static_cast<long>(pixels.size()))
                << sourceEnd << " " << frames;
        }
        EXPECT_EQ(fixture.source->getLog().audioReads, 0);
        EXPECT_EQ(fixture.source->getLog().envelopeReads, 0);
    }
}

TEST(ClipThumbnailTest, InstalledRendererDrawsTheClipPicture)
{
    ClipFixture fixture(makeConstantSignal({0.5f}, 4000), 4, 4000, 0, 4000);
    WaveformVisualizer::installTimelineClipRenderer();
    const auto picture = fixture.clip.getWaveformImage({0, 4000}, 100, 40);
    TimelineClip::setWaveformRenderer(nullptr);
    ASSERT_NE(picture, nullptr);
    // Value 0.5 of range (-1, 1) over 40 rows sits at y = 10.
    const std::uint8_t* pixels = picture->lock();
    const int stride = picture->getStrideBytes();
    const int onTheLine = pixels[10 * stride + 50];
    const int below = pixels[30 * stride + 50];
    picture->unlock();
    EXPECT_GT(onTheLine, 0);
    EXPECT_EQ(below, 0);
}
} // namespace
} // namespace kelm::test::timelineclipthumbnailtest
