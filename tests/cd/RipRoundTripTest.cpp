/*
 * Burns a three-track layout into an image file through the record task, opens the cue sheet
 * beside it with the ripper and compares each track's samples with what the layout should give.
 * The expected bytes are made from the same layout object the task wrote out. Afterwards libcdio
 * reads that cue sheet on its own to check the ISRC and the catalog number.
 */
#include "cd/AudioCDRipper.h"
#include "cd/RecordTask.h"

#include "tests/cd/CdTestSupport.h"
#include "tests/editing/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <cdio/cdio.h>

#include <cstdlib>
#include <filesystem>

namespace riproundtriptest
{

using namespace kelm;
using namespace kelm::test;
namespace fs = std::filesystem;

namespace
{
// The modulo keeps values between about -0.91 and 0.91 (999 / 1100), below full scale. Seed and
// channel shift the pattern, so swapped tracks or channels show up as mismatches.
audio::Signal32 patternSignal(int channels, int frames, int seed)
{
    audio::Signal32 signal(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            signal.getWritePointer(c)[f] = static_cast<float>(((f + seed) * 131 + c * 17) % 1999 - 999) / 1100.0f;
    return signal;
}

// Takes over a string allocated with malloc: it is copied before the free, and null becomes an
// empty string.
std::string takeText(char* text)
{
    std::string copy = text != nullptr ? text : "";
    std::free(text);
    return copy;
}

TEST(RipRoundTripTest, BurnedImageReadsBackAsTheLayoutsTracks)
{
    ScopedTemporaryFolder store{makeTestFolder("store")};
    const fs::path folder = makeTestFolder("roundtrip");
    const fs::path image = folder / "disc.bin";

    auto layout = std::make_shared<editing::AudioCdLayout>();
    // With 588 frames to a sector, 44100 frames fill exactly 75, 44101 spill into a 76th, and 640
    // at 48000 Hz last as long as 588 at 44100 Hz.
    layout->addTrack(makeTrack(makeClipOf(patternSignal(2, 44100, 1)), 0.0, "USABC2600001"));
    layout->addTrack(makeTrack(makeClipOf(patternSignal(2, 44101, 2)), 2.0));
    layout->addTrack(makeTrack(makeClipOf(patternSignal(1, 640, 3), 48000.0), 1.5));
    layout->setMediaCatalogNumber("0123456789012");

    TaskEvents events;
    cd::RecordTask task("Round trip", "stdio:" + image.string(), layout, false, cd::getLibburnBackend());
    task.addListener(&events);
    task.execute();
    ASSERT_EQ(events.ofKind("completed").size(), 1u);

    AudioCDRipper ripper;
    ripper.addImage((folder / "disc.cue").string());
    ASSERT_TRUE(ripper.open(static_cast<int>(ripper.getDrives().size()) - 1)) << ripper.getLastError();
    ASSERT_EQ(ripper.getNumTracks(), 3);

    audio::SampleFormatConverter converter;
    converter.setFormat(audio::NumberFormat::pcm16, false);
    for (int t = 0; t < 3; ++t)
    {
        SCOPED_TRACE(t + 1);
        const auto bytes = expectedTrackBytes(*layout->getTrack(t));
        const int sourceFrames = static_cast<int>(bytes.size() / 4);
        audio::Signal32 expected(2, sourceFrames);
        converter.convertToFloat(bytes.data(), bytes.size(), expected);

        auto reader = ripper.createReader(t);
        const auto range = ripper.getTrackRange(t);
        audio::Signal32 ripped(2, static_cast<int>(range.second - range.first));
        ASSERT_EQ(reader->read(ripped), ripped.getNumFrames());
        ASSERT_GE(ripped.getNumFrames(), sourceFrames);
        int mismatches = 0;
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < ripped.getNumFrames(); ++f)
            {
                // The ripped range may be longer than the source because of sector padding and the
                // pause; those extra frames must be silence.
                const float want = f < sourceFrames ? expected.getReadPointer(c)[f] : 0.0f;
                mismatches += ripped.getReadPointer(c)[f] != want ? 1 : 0;
            }
        EXPECT_EQ(mismatches, 0);
    }
    // The pauses sit at the end of the track before them: 2.0 s after track 1, 1.5 s after track 2.
    EXPECT_EQ(ripper.getTrackRange(1).first, 225 * 588);
    // Track 2 starts after 75 sectors of audio and 150 of pause, which is 225. Track 3 follows 76
    // more and 112 of pause: 1.5 s is 112.5 sectors, and the half is dropped.
    EXPECT_EQ(ripper.getTrackRange(2).first, 413 * 588);

    CdIo_t* cdio = cdio_open((folder / "disc.cue").c_str(), DRIVER_BINCUE);
    ASSERT_NE(cdio, nullptr);
    EXPECT_EQ(takeText(cdio_get_track_isrc(cdio, 1)), "USABC2600001");
    EXPECT_EQ(takeText(cdio_get_mcn(cdio)), "0123456789012");
    cdio_destroy(cdio);
}
} // namespace
} // namespace riproundtriptest
