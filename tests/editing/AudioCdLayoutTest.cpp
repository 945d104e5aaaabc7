/*
 * Tests how an audio CD layout orders, measures, converts and restores its tracks. Tracks are
 * built over in-memory signals whose format the test picks, so rates and channel orders that a CD
 * cannot hold are as easy to produce as valid ones. A track gets its reader from the source it is
 * given, and its duration and CD reader follow from that reader's format and length. The layout
 * tests then put such tracks in a list and check positions, frame ranges, listener calls, undo
 * steps and state snapshots. Tracks are shared objects compared by identity, which the list and
 * undo checks rely on.
 */
#include "editing/AudioCdLayout.h"

#include "editing/AudioProcessingReader.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace audiocdlayouttest
{

using namespace kelm;
using namespace kelm::audio;
using editing::AudioCdLayout;
using editing::AudioCdTrack;

namespace
{
/** A document whose readers play a fixed signal in a given format. */
class SignalSource : public editing::BaseMediaSource
{
public:
    SignalSource(Signal32 content, AudioFormat contentFormat) : signal(std::move(content)), format(contentFormat) {}

    std::shared_ptr<BaseAudioReader> createAudioReader() override
    {
        return std::make_shared<FormattedReader>(signal, format);
    }
    AudioFormat getFormat() const override { return format; }
    std::int64_t getLength() const override { return signal.getNumFrames(); }

private:
    // The base reader is given only the signal and a rate, so this subclass exists to carry the
    // full format, including the channel order that tells right/left from left/right.
    class FormattedReader : public test::SignalReader
    {
    public:
        FormattedReader(const Signal32& content, const AudioFormat& readerFormat)
            : SignalReader(content, readerFormat.sampleRate)
        {
            // Overwrites the inherited member in the body, since a base class member cannot be set
            // in this constructor's initializer list.
            format = readerFormat;
        }
    };

    Signal32 signal;
    AudioFormat format;
};

AudioFormat formatOf(std::vector<ChannelType> types, double rateHz)
{
    AudioFormat result;
    result.channelTypes = std::move(types);
    result.sampleRate = rateHz;
    return result;
}

const AudioFormat cdStereo = formatOf({ChannelType::Left, ChannelType::Right}, 44100.0);

// Builds a silent track with no processor. The signal gets as many channels as the format names,
// and the result of setSource is not checked here, so formats with unusable rates can be passed
// too.
std::shared_ptr<AudioCdTrack> makeTrack(int frames, AudioFormat trackFormat = cdStereo, const std::string& title = "")
{
    auto track = std::make_shared<AudioCdTrack>();
    track->setSource(title,
                     std::make_shared<SignalSource>(Signal32(trackFormat.getNumChannels(), frames, 0.0f), trackFormat),
                     nullptr);
    return track;
}

class CountingListener : public AudioCdLayout::Listener
{
public:
    void layoutChanged(AudioCdLayout&) override { ++calls; }
    int calls = 0;
};
} // namespace

TEST(AudioCdLayoutTest, InsertClampsTheIndexAndRemoveTakesTheFirstEntryOnly)
{
    AudioCdLayout layout;
    const auto a = makeTrack(10);
    const auto b = makeTrack(10);
    const auto c = makeTrack(10);
    layout.addTrack(a);
    layout.addTrack(b);
    layout.addTrack(c);
    const auto first = makeTrack(10);
    const auto last = makeTrack(10);
    // Indexes outside the list are clamped: -5 lands at the front and 99 at the end, giving first,
    // a, b, c, last.
    layout.insertTrack(-5, first);
    layout.insertTrack(99, last);
    ASSERT_EQ(layout.getNumTracks(), 5);
    EXPECT_EQ(layout.getTrack(0), first);
    EXPECT_EQ(layout.getTrack(4), last);
    EXPECT_EQ(layout.getTrack(-1), nullptr);
    EXPECT_EQ(layout.getTrack(5), nullptr);

    // A new track with the same content is not in the list, because entries are matched by
    // identity.
    EXPECT_FALSE(layout.removeTrack(makeTrack(10)));
    EXPECT_EQ(layout.getNumTracks(), 5);
    // The same track may be listed twice. The list is now first, a, b, a, c, last, and removing a
    // drops index 1 only, leaving first, b, a, c, last.
    layout.insertTrack(3, a);
    ASSERT_TRUE(layout.removeTrack(a));
    ASSERT_EQ(layout.getNumTracks(), 5);
    EXPECT_EQ(layout.getTrack(0), first);
    EXPECT_EQ(layout.getTrack(1), b);
    EXPECT_EQ(layout.getTrack(2), a);
    layout.removeAllTracks();
    EXPECT_EQ(layout.getNumTracks(), 0);
}

TEST(AudioCdLayoutTest, NewTrackAndNewLayoutHoldTheDefaults)
{
    AudioCdTrack track;
    EXPECT_EQ(track.getPauseBeforeTrack(), 2.0);
    EXPECT_EQ(track.getIsrc(), "");
    EXPECT_EQ(track.getTitle(), "");
    EXPECT_EQ(track.getDuration(), 0.0);
    EXPECT_EQ(track.getReader(), nullptr);
    // Asking for a CD reader before any source is set throws, whereas a source whose format cannot
    // be converted yields a null reader.
    EXPECT_THROW(track.createCdReader(), std::logic_error);

    AudioCdLayout layout;
    EXPECT_EQ(layout.getFormat(), cdStereo);
    EXPECT_EQ(layout.getMediaCatalogNumber(), "");
    EXPECT_FALSE(layout.isModified());
}

TEST(AudioCdLayoutTest, TrackRangesFollowTheDurationsWithoutSectorRounding)
{
    AudioCdLayout layout;
    // A CD sector holds 588 frames, so 66150 frames make 112.5 sectors. The ranges below would
    // shift if a track were rounded to whole sectors.
    layout.addTrack(makeTrack(66150));
    layout.addTrack(makeTrack(99225));
    layout.addTrack(makeTrack(441000, cdStereo, "Third"));
    EXPECT_DOUBLE_EQ(layout.getTrack(1)->getDuration(), 2.25);
    EXPECT_EQ(layout.getTrack(2)->getTitle(), "Third");
    EXPECT_EQ(layout.getTrackRange(0), (std::pair<std::int64_t, std::int64_t>{0, 66150}));
    // The start is the sum of the earlier lengths, 66150 + 99225 = 165375, and the end is
    // exclusive, 165375 + 441000 = 606375. The default two-second pauses are not counted.
    EXPECT_EQ(layout.getTrackRange(2), (std::pair<std::int64_t, std::int64_t>{165375, 606375}));
    EXPECT_THROW(layout.getTrackRange(3), std::out_of_range);
}

TEST(AudioCdLayoutTest, DurationOfAReaderWithoutUsableRateIsZero)
{
    // Regression: a rate of 0 gave NaN or infinity on the burn page.
    for (double rateHz : {0.0, -44100.0})
        EXPECT_EQ(makeTrack(1000, formatOf({ChannelType::Left, ChannelType::Right}, rateHz))->getDuration(), 0.0)
            << rateHz;
}

TEST(AudioCdLayoutTest, TrackWithProcessorReadsThroughAProcessingReader)
{
    auto track = std::make_shared<AudioCdTrack>();
    ASSERT_TRUE(track->setSource("Song", std::make_shared<SignalSource>(Signal32(2, 4410, 0.0f), cdStereo),
                                 std::make_shared<test::GainProcessor>()));
    EXPECT_NE(std::dynamic_pointer_cast<AudioProcessingReader>(track->getReader()), nullptr);
    // 4410 frames at 44100 Hz last 0.1 seconds.
    EXPECT_DOUBLE_EQ(track->getDuration(), 0.1);
    EXPECT_EQ(track->getTitle(), "Song");
}

struct CdReaderRow
{
    const char* name;
    AudioFormat format;
    // True when the track's own reader is expected back, false when a converting one is.
    bool itself;
};

class CdReaderTest : public testing::TestWithParam<CdReaderRow>
{
};

TEST_P(CdReaderTest, OnlyTheDiscFormatIsHandedOutUnconverted)
{
    const auto track = makeTrack(4800, GetParam().format);
    const auto reader = track->createCdReader();
    if (GetParam().itself)
        EXPECT_EQ(reader, track->getReader());
    else
    {
        EXPECT_NE(std::dynamic_pointer_cast<AudioProcessingReader>(reader), nullptr);
        EXPECT_EQ(reader->getFormat(), cdStereo);
    }
}

// Each refused row differs from the disc format in one respect: channel order, channel count or
// sample rate.
INSTANTIATE_TEST_SUITE_P(
    Formats, CdReaderTest,
    testing::Values(CdReaderRow{"LeftRight44k", cdStereo, true},
                    CdReaderRow{"RightLeft44k", formatOf({ChannelType::Right, ChannelType::Left}, 44100.0), false},
                    CdReaderRow{"Mono44k", formatOf({ChannelType::Mono}, 44100.0), false},
                    CdReaderRow{"LeftRight48k", formatOf({ChannelType::Left, ChannelType::Right}, 48000.0), false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Regression: a format the converter refused still gave a converting reader, set up for nothing.
TEST(AudioCdLayoutTest, AFormatTheConverterRefusesGivesNoReaderButTheReason)
{
    // NaN is listed separately because it compares false with everything, so a test for rates at
    // or below zero does not catch it.
    for (const double rateHz : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN()})
    {
        const auto track = makeTrack(1000, formatOf({ChannelType::Left, ChannelType::Right}, rateHz));
        std::string error;
        EXPECT_EQ(track->createCdReader(&error), nullptr) << rateHz;
        EXPECT_EQ(error, "Unable to convert the track to the audio CD format") << rateHz;
        // The error argument is optional; without it the failure shows only as a null reader.
        EXPECT_EQ(track->createCdReader(), nullptr) << rateHz;
    }
}

TEST(AudioCdLayoutTest, ConvertedReaderKeepsTheTrackLengthAndTiming)
{
    const AudioFormat source48k = formatOf({ChannelType::Left, ChannelType::Right}, 48000.0);
    auto track = std::make_shared<AudioCdTrack>();
    // One second at 48000 Hz becomes 44100 frames, and the impulse at frame 24000, half a second
    // in, belongs at 22050.
    track->setSource("", std::make_shared<SignalSource>(test::makeImpulse(2, 48000, 24000), source48k), nullptr);
    const auto reader = track->createCdReader();
    ASSERT_EQ(reader->getLength(), 44100);
    reader->setPosition(0);
    Signal32 all(2, 44100);
    ASSERT_EQ(reader->read(all), 44100);
    int peak = 0;
    for (int i = 1; i < all.getNumFrames(); ++i)
        if (std::abs(all.getReadPointer(0)[i]) > std::abs(all.getReadPointer(0)[peak]))
            peak = i;
    // One frame of tolerance allows for rounding, while a delay left over from resampling would
    // push the peak further off.
    EXPECT_NEAR(peak, 22050, 1);
}

TEST(AudioCdLayoutTest, SnapshotsRestoreTheTrackListButNotTheTrackValues)
{
    AudioCdLayout layout;
    CountingListener listener;
    layout.addListener(&listener);
    const auto a = makeTrack(100);
    const auto b = makeTrack(100);
    const auto c = makeTrack(100);
    layout.addTrack(a);
    layout.addTrack(b);
    layout.addTrack(c);

    ASSERT_TRUE(layout.beginChange(true, "Remove track"));
    // Undo brings back the same track object rather than a copy, so a value set on it during the
    // change outlives the undo.
    b->setIsrc("USKD12600001");
    layout.removeTrack(b);
    ASSERT_TRUE(layout.endChange());
    // The listener was registered before the three tracks were added, yet counts one call: adding
    // outside a change does not notify it.
    EXPECT_EQ(listener.calls, 1);
    EXPECT_TRUE(layout.isModified());

    ASSERT_TRUE(layout.undo());
    EXPECT_EQ(listener.calls, 2);
    ASSERT_EQ(layout.getNumTracks(), 3);
    EXPECT_EQ(layout.getTrack(1), b);
    EXPECT_EQ(b->getIsrc(), "USKD12600001");

    ASSERT_TRUE(layout.redo());
    EXPECT_EQ(layout.getNumTracks(), 2);
    layout.removeListener(&listener);
    ASSERT_TRUE(layout.undo());
    // The change, the undo and the redo made three calls; this last undo comes after the listener
    // was removed and adds none.
    EXPECT_EQ(listener.calls, 3);
}

TEST(AudioCdLayoutTest, StateOfAnotherTypeIsRefusedAndLeavesTheList)
{
    AudioCdLayout layout;
    layout.addTrack(makeTrack(100));
    // Caught by hand so that the message can be checked as well as the type.
    try
    {
        layout.setState(Variant(42), PropertyContainer());
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Variant::get: Invalid type exception.");
    }
    // The refused state must fail before the list is touched, so the track is still there.
    EXPECT_EQ(layout.getNumTracks(), 1);

    const Variant snapshot = layout.getState();
    EXPECT_TRUE(snapshot.get<AudioCdLayout>().getFormat() == cdStereo);
    // Emptying the layout does not reach into the snapshot, which keeps its own list and can
    // restore the track.
    layout.removeAllTracks();
    layout.setState(snapshot, PropertyContainer());
    EXPECT_EQ(layout.getNumTracks(), 1);
}
} // namespace audiocdlayouttest
