/*
 * Commits recorded takes into an audio clip and checks what the clip holds afterwards. A take is
 * first written to a temporary region of the clip's own store; commitRecordedTake then places it
 * in the clip, or returns another result and leaves the clip as it was. Sample values tell their
 * origin: the clip holds marked samples, the take negative numbers counting down from -1, so a
 * misplaced frame shows up as a wrong value. A successful commit must be exactly one undo step,
 * and a failed one must add none.
 */
#include "editing/RecordedTake.h"

#include "editing/AudioClip.h"
#include "editing/TemporaryAudio.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace kelm::test::recordedtaketest
{
namespace
{
using editing::commitRecordedTake;
using editing::TakeCommitResult;

constexpr double rate = 44100.0;
constexpr int clipFrames = 200000;
// Lies between the labels at 20,000 and 120,000, so an insert here must move the second label and
// leave the first.
constexpr std::int64_t insertAt = 50000;

/** Stereo marked samples with a label at 20,000 and one at 120,000. */
std::shared_ptr<audio::AudioClip> makeClip()
{
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(makeFormat(2, rate));
    const auto written = writeRegion(clip->getStore(), makeMarkedSignal(2, clipFrames), rate, 65536);
    // Each channel gets its own segment at frame 0. at() throws if the write gave fewer segments
    // than channels, so a broken setup can't pass as a short clip.
    for (int c = 0; c < 2; ++c)
        clip->insertSegment(clip->makeChannelSelection(c), 0, written.segments.at(static_cast<std::size_t>(c)), false);
    for (const auto& [position, name] : {std::pair{20000, "Label 1"}, std::pair{120000, "Label 2"}})
    {
        auto anchor = std::make_shared<Anchor>(AnchorType::Label, position, 0);
        anchor->setName(name);
        static_cast<AnchorSupport&>(*clip).addAnchor(anchor); // no undo step: the tests count their own
    }
    return clip;
}

/** An uncommitted region of the clip's store holding frames of -1 - frame on every channel. */
std::shared_ptr<audio::TemporaryAudio> recordTake(audio::AudioClip& clip, const audio::AudioFormat& format, int frames)
{
    auto region = clip.createTemporaryAudio();
    EXPECT_NE(region, nullptr);
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    audio::Signal32 take(format.getNumChannels(), frames);
    // Whole numbers of this size are exact in a float, which lets the tests compare with
    // ASSERT_EQ. Frame 29,999 of a take holds -30,000.
    for (int c = 0; c < take.getNumChannels(); ++c)
        for (int f = 0; f < frames; ++f)
            take.getWritePointer(c)[f] = -1.0f - static_cast<float>(f);
    // With no frames the region still gets its format but no audio, which is the take the NoFrames
    // row needs.
    if (frames > 0)
    {
        EXPECT_EQ(writer->write(take), frames);
    }
    return region;
}

// A set, so comparisons don't depend on the order in which the clip keeps its anchors.
std::set<std::pair<std::int64_t, std::string>> labelsOf(const audio::AudioClip& clip)
{
    std::set<std::pair<std::int64_t, std::string>> found;
    for (const auto& anchor : clip.anchors)
        found.emplace(anchor->getPosition(), anchor->getName());
    return found;
}

// Reads from a new reader without setting a position, so it relies on readers starting at frame 0.
audio::Signal32 readClip(audio::AudioClip& clip)
{
    auto reader = clip.createAudioReader();
    audio::Signal32 block(clip.getNumChannels(), static_cast<int>(clip.getLength()));
    reader->read(block);
    return block;
}

// The parameter is the overwrite flag: false inserts the take and pushes later audio back, true
// replaces what lies under it.
class RecordedTakeTest : public ::testing::TestWithParam<bool>
{
};

// The take goes in at the insert position frame for frame, its label moved there; one undo step takes it back.
TEST_P(RecordedTakeTest, CommitsTheTakeAsOneUndoStep)
{
    const bool overwrite = GetParam();
    const int takeFrames = 30000;
    auto clip = makeClip();
    auto region = recordTake(*clip, clip->getFormat(), takeFrames);
    AnchorSupport labels;
    // The position counts from the start of the take, not of the clip: 1,000 has to come out at
    // 51,000.
    labels.addAnchor(std::make_shared<Anchor>(AnchorType::Label, 1000, 0));
    labels.anchors.front()->setName("Label 3");
    const auto before = labelsOf(*clip);

    ASSERT_EQ(commitRecordedTake(*clip, region, insertAt, overwrite, labels, "Record audio"),
              TakeCommitResult::committed);

    ASSERT_EQ(clip->getLength(), overwrite ? clipFrames : clipFrames + takeFrames);
    const auto samples = readClip(*clip);
    for (std::int64_t f = 0; f < clip->getLength(); f += 7)
    {
        const bool inTake = f >= insertAt && f < insertAt + takeFrames;
        // Maps a clip frame back to the frame it held before the commit. After an insert, frame
        // 100,002 lies behind the take and must hold the old frame 70,002; after an overwrite it
        // still holds its own sample.
        const std::int64_t source = !inTake && !overwrite && f >= insertAt ? f - takeFrames : f;
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(samples.getReadPointer(c)[f],
                      inTake ? -1.0f - static_cast<float>(f - insertAt) : markedSample(c, source))
                << c << ", " << f;
    }
    // Label 2 ends at 150,000 after an insert and stays at 120,000 after an overwrite. The
    // overwritten range [50000, 80000) holds no label of the clip.
    const std::int64_t shift = overwrite ? 0 : takeFrames;
    const std::set<std::pair<std::int64_t, std::string>> expected{
        {20000, "Label 1"}, {120000 + shift, "Label 2"}, {insertAt + 1000, "Label 3"}};
    EXPECT_EQ(labelsOf(*clip), expected);
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps()[0].name, "Record audio");

    ASSERT_TRUE(clip->undo());
    EXPECT_EQ(clip->getLength(), clipFrames);
    EXPECT_EQ(labelsOf(*clip), before);
    // Frame 50,010 held the take's -11 in both modes before the undo, so finding the marked sample
    // here proves the old audio is back.
    EXPECT_EQ(readClip(*clip).getReadPointer(1)[insertAt + 10], markedSample(1, insertAt + 10));
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordedTakeTest, ::testing::Bool(),
                         [](const auto& testInfo) { return std::string(testInfo.param ? "Overwrite" : "Insert"); });

// An empty document takes the take's format inside the change, so undoing it gives the empty clip back.
TEST(RecordedTakeFormatTest, AClipWithoutAFormatTakesTheTakesFormat)
{
    // The clip never gets a format of its own. recordTake works on it all the same because it sets
    // the format on the region.
    auto clip = std::make_shared<audio::AudioClip>();
    EXPECT_FALSE(editing::hasRecordableFormat(clip->getFormat()));
    const auto format = makeFormat(1, 48000.0);
    auto region = recordTake(*clip, format, 4800);
    ASSERT_EQ(commitRecordedTake(*clip, region, 0, false, AnchorSupport{}, "Record audio"),
              TakeCommitResult::committed);
    EXPECT_EQ(clip->getFormat(), format);
    EXPECT_EQ(clip->getLength(), 4800);
    ASSERT_TRUE(clip->undo());
    EXPECT_FALSE(editing::hasRecordableFormat(clip->getFormat()));
    EXPECT_EQ(clip->getLength(), 0);
}

// One take that must not be committed and the result it should give. The frame count isn't used
// when nullRegion is set, since no take is recorded then.
struct UnchangedRow
{
    const char* name;
    int channels;
    double rateHz;
    int frames;
    bool nullRegion;
    TakeCommitResult expected;
};

class RecordedTakeUnchangedTest : public ::testing::TestWithParam<UnchangedRow>
{
};

TEST_P(RecordedTakeUnchangedTest, LeavesTheClipAndItsUndoListAlone)
{
    const auto& row = GetParam();
    auto clip = makeClip();
    auto region = row.nullRegion ? nullptr : recordTake(*clip, makeFormat(row.channels, row.rateHz), row.frames);
    // Overwrite is on because it is the mode that can lose audio: a commit that cleared the range
    // before rejecting the take would fail the sample check at insertAt.
    EXPECT_EQ(commitRecordedTake(*clip, region, insertAt, true, AnchorSupport{}, "Record audio"), row.expected);
    EXPECT_EQ(clip->getLength(), clipFrames);
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_EQ(readClip(*clip).getReadPointer(0)[insertAt], markedSample(0, insertAt));
}

// The clip is stereo at 44,100 Hz. Each refused row differs from it in one property only, so
// channel count and rate are tested apart.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordedTakeUnchangedTest,
    ::testing::Values(UnchangedRow{"NoRegion", 2, rate, 0, true, TakeCommitResult::noTake},
                      UnchangedRow{"NoFrames", 2, rate, 0, false, TakeCommitResult::noTake},
                      UnchangedRow{"OtherChannelCount", 1, rate, 1000, false, TakeCommitResult::refused},
                      UnchangedRow{"OtherRate", 2, 48000.0, 1000, false, TakeCommitResult::refused}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A take whose writes failed (a full disk) gives no segments: with overwrite the range must not be lost either.
TEST(RecordedTakeFullDiskTest, AFailedWriteLeavesTheClipAlone)
{
    auto clip = makeClip();
    std::shared_ptr<audio::TemporaryAudio> region;
    {
        // Leaves room for 65,536 bytes beyond the store's present end, while the loop below tries
        // to write 64 * 4,096 = 262,144 stereo frames. The writer is declared after the limit, so
        // it is released while the limit still holds.
        ScopedFileSizeLimit limit(static_cast<rlim_t>(clip->getStore()->getAudioEnd() + 65536));
        region = clip->createTemporaryAudio();
        ASSERT_NE(region, nullptr);
        region->setFormat(clip->getFormat());
        auto writer = region->createAudioWriter();
        audio::Signal32 block(2, 4096);
        for (int i = 0; i < 64; ++i)
            writer->write(block);
    }
    // The limit is lifted by now, so the commit has to learn of the failure from the region. The
    // result must be writeFailed and not noTake, which stands for a take that is null or empty.
    EXPECT_EQ(commitRecordedTake(*clip, region, insertAt, true, AnchorSupport{}, "Record audio"),
              TakeCommitResult::writeFailed);
    EXPECT_EQ(clip->getLength(), clipFrames);
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_EQ(readClip(*clip).getReadPointer(0)[insertAt], markedSample(0, insertAt));
}
} // namespace
} // namespace kelm::test::recordedtaketest
