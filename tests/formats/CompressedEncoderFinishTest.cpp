/*
 * Checks that an encoder's finish reports failure when the disk has no room for the data written
 * while closing. Each case encodes the same tone twice through finishOnDisk: first with ample
 * space, noting the stream size just before finish, then on a disk of exactly that size. The
 * second run depends on the number from the first, so both must encode identical input.
 */
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/FlacEncoder.h"
#include "formats/OggVorbisEncoder.h"
#include "tests/support/FullDiskStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace compressedencoderfinishtest
{

namespace
{
using kelm::audio::Signal32;

struct EncoderCase
{
    std::string name;
    std::function<std::unique_ptr<kelm::files::BaseAudioEncoder>()> make;
};

Signal32 tone(int frames)
{
    Signal32 signal(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            signal.getWritePointer(c)[i] = 0.5f * std::sin(0.05f * static_cast<float>(i) * static_cast<float>(c + 1));
    return signal;
}

/** Encodes a second of stereo onto a disk of the given size; whether finish reported success. */
bool finishOnDisk(const EncoderCase& encoderCase, std::int64_t capacity, std::int64_t* bytesBeforeFinish = nullptr)
{
    auto stream = std::make_shared<kelm::test::FullDiskStream>(capacity);
    auto encoder = encoderCase.make();
    EXPECT_TRUE(encoder->openStream(stream, kelm::audio::makeChannelLayout(2, 44100.0)));
    // The count returned by write is not looked at, since the verdict under test is the one finish
    // gives.
    encoder->write(tone(44100));
    // Must be read before finish, which adds the closing data.
    if (bytesBeforeFinish != nullptr)
        *bytesBeforeFinish = stream->getSize();
    return encoder->finish();
}

class CompressedEncoderFinishTest : public testing::TestWithParam<EncoderCase>
{
};

// A disk that fills while the last frames and pages are written must not pass for a finished file.
TEST_P(CompressedEncoderFinishTest, FinishReportsADiskThatFillsWhileClosing)
{
    std::int64_t written = 0;
    // 1 << 24 is 16 MiB, far more than a second of stereo needs, so this run must succeed.
    EXPECT_TRUE(finishOnDisk(GetParam(), 1 << 24, &written));
    EXPECT_FALSE(finishOnDisk(GetParam(), written)) << "no room left for the closing data";
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, CompressedEncoderFinishTest,
    testing::Values(EncoderCase{"Flac", [] { return std::make_unique<kelm::files::FlacEncoder>(); }},
                    EncoderCase{"OggVorbis", [] { return std::make_unique<kelm::files::OggVorbisEncoder>(); }}),
    [](const testing::TestParamInfo<EncoderCase>& testInfo) { return testInfo.param.name; });
} // namespace
} // namespace compressedencoderfinishtest
