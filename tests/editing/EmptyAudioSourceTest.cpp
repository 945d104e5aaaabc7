/*
 * Checks a source that has a format and a length but yields only silence: its audio reader
 * delivers zeros and its envelope reader zero minima and maxima. Each test builds its own source,
 * so the order of the tests does not matter.
 */
#include "editing/EmptyAudioSource.h"

#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace emptyaudiosourcetest
{

using namespace kelm::audio;

namespace
{
TEST(EmptyAudioSourceTest, DescribesItsFormatAndLength)
{
    EmptyAudioSource source(1234, kelm::test::makeFormat(2, 48000.0));
    EXPECT_EQ(source.getFormat(), kelm::test::makeFormat(2, 48000.0));
    EXPECT_EQ(source.getLength(), 1234);
}

TEST(EmptyAudioSourceTest, SilenceReaderClearsTheBlockAndCannotTell)
{
    EmptyAudioSource source(100, kelm::test::makeFormat(2));
    auto reader = source.createAudioReader();
    EXPECT_TRUE(reader->setPosition(50));
    EXPECT_FALSE(reader->isSeekable());
    EXPECT_EQ(reader->getFormat(), AudioFormat{}) << "users take the format from the source";
    EXPECT_EQ(reader->getLength(), 0);
    try
    {
        reader->getPosition();
        // Reached only when nothing was thrown; FAIL() leaves the test, so the block checks below
        // would not run.
        FAIL() << "getPosition must throw";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), "Call to tell in source that's not seekable");
    }

    // Prefilled with 5 so that the zeros must come from read(), which reports all 37 frames
    // although the reader's length is 0.
    Signal32 block(2, 37, 5.0f);
    EXPECT_EQ(reader->read(block), 37);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 37; ++f)
            ASSERT_EQ(block.getReadPointer(c)[f], 0.0f);
}

TEST(EmptyAudioSourceTest, SilentEnvelopeReaderClearsBothBlocks)
{
    EmptyAudioSource source(100, kelm::test::makeFormat(1, 48000.0));
    auto reader = source.createEnvelopeReader();
    EXPECT_EQ(reader->getSamplesPerPeak(), 480);
    EXPECT_EQ(reader->getFramesPerValue(), 480);
    EXPECT_EQ(reader->setPosition(17), 17);
    // Nonzero fills on both sides of zero reveal a block that read() left untouched.
    Signal32 minima(1, 5, -3.0f);
    Signal32 maxima(1, 5, 3.0f);
    EXPECT_TRUE(reader->read(minima, maxima));
    EXPECT_EQ(minima.getReadPointer(0)[4], 0.0f);
    EXPECT_EQ(maxima.getReadPointer(0)[0], 0.0f);
}
} // namespace
} // namespace emptyaudiosourcetest
