/*
 * Records one second of a known input signal through AudioIO into a timeline clip, then checks the
 * result in three places: the wave file, the peak file and the timeline's mixdown. The test steps
 * the virtual device by hand, so the take's length is exact and each sample can be compared with
 * the formula that produced it. The files are opened only after recording has stopped, the target
 * is cleared and the clip has had its final update.
 */
#include "audio_io/AudioIO.h"

#include "core/FileStream.h"
#include "editing/EnvelopeDecoder.h"
#include "editing/Timeline.h"
#include "formats/WaveDecoder.h"
#include "tests/audio_io/AudioIOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace kelm::test::timelinerecordingendtoendtest
{
namespace
{
/** The device's input: values a 16-bit take holds exactly, different on each channel. */
float inputSample(int channel, std::int64_t frame)
{
    // The remainder less 1000 lies in -1000..999 for frames from 0 on, and dividing by 32768 is
    // exact both in float and in 16 bits, so the test can compare with ==. Frame 300 of channel 0
    // gives 2100 % 2000 - 1000 = -900, channel 1 gives -887.
    return static_cast<float>((frame * 7 + channel * 13) % 2000 - 1000) / 32768.0f;
}

class TimelineRecordingEndToEndTest : public VirtualDeviceTest
{
};

// The multitrack view's order: take name, writer, clip, recording target, a timer stretching the clip, stop.
TEST_F(TimelineRecordingEndToEndTest, OneSecondTakeLandsInTheFilesTheClipAndTheMixdown)
{
    VirtualDeviceSpec spec;
    spec.bufferSizes = {100};
    spec.defaultBufferSize = 100;
    addDeviceType({spec});
    AudioIO& audio = createAudioIO();
    // Captured by value: the signal is called during the steps below, when the loop variable is
    // gone.
    for (int channel = 0; channel < 2; ++channel)
        device->setInputSignal(channel, VirtualInputSignal::callable([channel](std::int64_t frame, double)
                                                                     { return inputSample(channel, frame); }));

    const auto format = stereoFormat(44100.0);
    editing::Timeline timeline;
    timeline.setFormat(format);
    auto track = std::make_shared<editing::TimelineTrack>(format);
    // Unity gain, since the mixdown is compared with the input for exact equality at the end.
    track->setSend(editing::Timeline::masterBus, 1.0f);
    ASSERT_TRUE(timeline.insertTrack(0, track));
    const std::string folder = std::string(std::getenv("TMPDIR")) + "/session";
    timeline.setTimelineProperty(editing::Timeline::mediaFolderProperty, Variant(folder));

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = editing::makeTakeName(local);
    std::string audioPath;
    std::string peakPath;
    auto writer = timeline.createRecordingWriter(name, format, audioPath, peakPath);
    ASSERT_NE(writer, nullptr);
    auto clip = std::make_shared<editing::TimelineClip>(0, 0, audioPath, peakPath, format, 0);
    ASSERT_TRUE(timeline.addRecordingClip(clip));
    timeline.setClipProperty(*clip, editing::TimelineClip::nameProperty, Variant(name));

    ASSERT_TRUE(audio.setRecordingTarget(format, writer));
    audio.startRecording();
    // Ten timer ticks of 0.1 s each.
    for (int tick = 0; tick < 10; ++tick)
    {
        // Nine ticks of 44 callbacks and one of 45 make 441 callbacks; at 100 frames each that is
        // 44100 frames, one second.
        const int callbacks = tick == 9 ? 45 : 44;
        ASSERT_EQ(device->step(callbacks), callbacks);
        timeline.updateRecordingClip(audio.getRecordedLength(), false);
    }
    audio.stopRecording();
    audio.clearRecordingTarget();
    ASSERT_EQ(audio.getRecordedLength(), 44100);
    // The final update, with true, comes after the stop so that it sees the full length; from then
    // on the timeline has no recording clip.
    timeline.updateRecordingClip(audio.getRecordedLength(), true);
    writer.reset();

    EXPECT_EQ(clip->getTimelineRange(), (editing::TimelineClip::Range{0, 44100}));
    EXPECT_EQ(timeline.getRecordingClip(), nullptr);

    files::WaveDecoder wave;
    ASSERT_TRUE(wave.openFile(audioPath));
    ASSERT_EQ(wave.getLength(), 44100);
    audio::Signal32 recorded(2, 44100);
    ASSERT_EQ(wave.read(recorded), 44100);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 44100; ++f)
            ASSERT_EQ(recorded.getReadPointer(c)[f], inputSample(c, f)) << c << " " << f;

    auto peakStream =
        std::make_shared<files::FileStream>(peakPath, files::FileStream::accessRead, files::FileStream::openExisting);
    audio::EnvelopeDecoder peaks(peakStream, format);
    audio::Signal32 minima(2, 100);
    audio::Signal32 maxima(2, 100);
    ASSERT_TRUE(peaks.read(minima, maxima));
    for (int c = 0; c < 2; ++c)
        for (int record = 0; record < 100; ++record)
        {
            // Each peak record covers 441 frames, so 100 records span the take: record 1 holds the
            // extremes of frames 441 to 881.
            const float* first = recorded.getReadPointer(c) + 441 * record;
            ASSERT_EQ(minima.getReadPointer(c)[record], *std::min_element(first, first + 441)) << record;
            ASSERT_EQ(maxima.getReadPointer(c)[record], *std::max_element(first, first + 441)) << record;
        }

    const auto mixdown = timeline.createAudioReader();
    ASSERT_TRUE(mixdown->setPosition(0));
    for (int start = 0; start < 44100; start += 441)
    {
        audio::Signal32 block(2, 441);
        ASSERT_EQ(mixdown->read(block), 441);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 441; ++f)
                ASSERT_EQ(block.getReadPointer(c)[f], inputSample(c, start + f)) << c << " " << start + f;
    }
}
} // namespace
} // namespace kelm::test::timelinerecordingendtoendtest
