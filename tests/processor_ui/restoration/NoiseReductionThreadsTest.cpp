/*
 * Replaces a processor's noise profile or reflection filter again and again while a second thread
 * streams audio through it, and checks that the output stays finite and that the last load is the
 * one that remains. The Streamer owns the audio thread and shares three atomics with the test: a
 * stop flag, a finite flag and a block count. The test thread does the loading and pumps messages,
 * waits for the block count, then calls finish before it reads the result.
 */
#include "dsp/restoration/NoiseProfileFile.h"
#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/CalmiraUI.h"
#include "processor_ui/restoration/DeRoomcastProcessor.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace kelm::test::noisereductionthreadstest
{
namespace
{
// The first bin equals scale and the rest fall off as 1/(k + 1), so reading bin 0 back tells which
// of several profiles is loaded.
audio::Signal32 shapedProfile(int bins, float scale)
{
    audio::Signal32 profile(2, bins);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < bins; ++k)
            profile.getWritePointer(c)[k] = scale / static_cast<float>(k + 1);
    return profile;
}

/** Streams the material through the processor on a thread of its own until stop is set; false when an output
    sample was not finite. */
class Streamer
{
public:
    explicit Streamer(audio::BaseAudioProcessor& processor)
        : thread(
              [this, &processor]
              {
                  const auto music = makeMusic(0.5);
                  audio::Signal32 block(2, materialBlock);
                  // Both loops test stop, so finish waits for at most the block in progress and
                  // not for the rest of the music.
                  while (!stop)
                      for (int start = 0; start + materialBlock <= music.getNumFrames() && !stop;
                           start += materialBlock)
                      {
                          for (int c = 0; c < 2; ++c)
                              std::copy_n(music.getReadPointer(c) + start, materialBlock, block.getWritePointer(c));
                          const auto out = processor.process(block, false);
                          for (int c = 0; c < out.getNumChannels(); ++c)
                              for (int t = 0; t < out.getNumFrames(); ++t)
                                  if (!std::isfinite(out.getReadPointer(c)[t]))
                                      finite = false;
                          ++blocks;
                      }
              })
    {
    }
    ~Streamer() { finish(); }

    // Runs twice when a test calls it before the destructor does. The joinable check makes the
    // second call harmless, as joining a thread twice throws.
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> stop{false};
    // Goes from true to false and is not set back, so one bad sample anywhere in the stream is
    // still visible after finish.
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};

private:
    // Must stay the last member: members are initialised in declaration order, and the thread
    // reads the atomics above as soon as it starts.
    std::thread thread;
};

// Loads replace the profile and the magnitudes under the algorithms' locks, so they land between two blocks.
TEST_F(RestorationTest, NoiseReductionLoadsWhileAudioStreams)
{
    auto calmira = make<audio::CalmiraProcessor>();
    prepare(*calmira);
    calmira->setParameterValue(audio::Denoiser::noiseProfileModeIndex, 1.0f, nullptr, false);
    auto editor = openEditor<audio::CalmiraUI>(*calmira);
    ScriptedModals modals;
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    std::vector<juce::File> files;
    for (int i = 0; i < 3; ++i)
    {
        files.push_back(home.getChildFile("p" + juce::String(i) + ".profile"));
        ASSERT_EQ(audio::saveNoiseProfileFile(files.back().getFullPathName().toStdString(),
                                              shapedProfile(1025, 1.0e-3f * static_cast<float>(i + 1))),
                  audio::NoiseProfileFileResult::ok);
    }
    {
        Streamer streamer(*calmira);
        for (int round = 0; round < 12; ++round)
        {
            // Twelve rounds cycle through the three files, and the last one, round 11, takes file
            // 11 % 3 = 2, whose scale is 3.0e-3.
            const auto file = files[static_cast<std::size_t>(round % 3)];
            // The answer has to be queued before loadNoiseProfile asks for a file. The lambda
            // holds its own copy of file, so it does not depend on the loop variable.
            modals.answerFileChooser(
                [file](const ui::FileChooserRequest&, juce::Array<juce::File>& results)
                {
                    results.add(file);
                    return true;
                });
            editor->loadNoiseProfile();
            editor->timerCallback();
            pumpMessages(5);
        }
        // The rounds can be over before the thread has even finished making its music, so this
        // gives the stream time to get past 20 blocks.
        pumpMessagesUntil([&] { return streamer.blocks > 20; });
        streamer.finish();
        EXPECT_TRUE(streamer.finite);
    }
    // Bin 0 of the file loaded last is 3.0e-3 / 1. Reading channel 1 also shows that the second
    // channel was loaded.
    EXPECT_FLOAT_EQ(calmira->getNoiseProfile(false).getReadPointer(1)[0], 3.0e-3f);

    auto deroomcast = make<audio::DeRoomcastProcessor>();
    prepare(*deroomcast);
    deroomcast->setParameterValue(audio::Dereverberation::erModeIndex, 2.0f, nullptr, false);
    {
        Streamer streamer(*deroomcast);
        for (int round = 0; round < 12; ++round)
        {
            std::vector<audio::CustomDataSegment> segments;
            // The value runs from 1.0 in round 0 to 1.55 in round 11.
            audio::Signal32 magnitudes(1, 4097, 1.0f + 0.05f * static_cast<float>(round));
            segments.emplace_back(audio::DeRoomcastProcessor::earlyReflectionSegmentName, magnitudes);
            deroomcast->setCustomData(segments);
            pumpMessages(5);
        }
        pumpMessagesUntil([&] { return streamer.blocks > 20; });
        streamer.finish();
        EXPECT_TRUE(streamer.finite);
    }
    EXPECT_TRUE(deroomcast->hasEarlyReflectionsFilter());
}
} // namespace
} // namespace kelm::test::noisereductionthreadstest
