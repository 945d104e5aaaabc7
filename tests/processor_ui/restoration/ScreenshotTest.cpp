/*
 * Puts three restoration editors into a repeatable state and compares each drawing with an
 * approved picture. The editor's own timer is stopped first, so only the explicit timerCallback
 * calls move it on, a fixed number of them for a given length of material. Two tests push
 * generated audio through the processor between ticks; the third feeds the meter made-up rates and
 * pushes no audio.
 */
#include "processor_ui/restoration/FullcrestUI.h"
#include "processor_ui/restoration/PristelUI.h"
#include "processor_ui/restoration/SilvaneUI.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/TestPaths.h"

namespace kelm::test::screenshottest
{
namespace
{
const juce::File approvedFolder = juce::File(kelm::test::sourcePath(KELM_APPROVED_SCREENSHOT_DIR))
                                      .getParentDirectory()
                                      .getChildFile("restoration/screenshots");

/** Pushes two seconds of material in blocks, one editor tick per 40 ms of audio. */
void feedWithTicks(audio::BaseAudioProcessor& processor, juce::Timer& editor, const audio::Signal32& material,
                   int ticksEvery)
{
    prepare(processor);
    audio::Signal32 block(2, materialBlock);
    int blocks = 0;
    // Only whole blocks are pushed: a remainder shorter than materialBlock is left out, so the
    // copy never reads past the end.
    for (int start = 0; start + materialBlock <= material.getNumFrames(); start += materialBlock)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(material.getReadPointer(c) + start, materialBlock, block.getWritePointer(c));
        processor.process(block, false);
        if (++blocks % ticksEvery == 0)
            editor.timerCallback();
    }
}

TEST_F(RestorationTest, PristelScreenshot)
{
    auto processor = make<audio::PristelProcessor>();
    auto editor = openEditor<audio::PristelUI>(*processor);
    editor->stopTimer();
    // Fixed rates instead of the clock's: the meter then draws the same at every run.
    int tick = 0;
    editor->readDetectionRates = [&tick](float& clicks, float& crackles)
    {
        ++tick;
        // The clicks follow a sawtooth of seven steps and jump by 60 after tick 60. With tick at
        // 80, 80 % 7 is 3, so clicks is 20 + 45 + 60 = 125.
        clicks = 20.0f + 15.0f * static_cast<float>(tick % 7) + (tick > 60 ? 60.0f : 0.0f);
        crackles = 90.0f + 40.0f * std::sin(static_cast<float>(tick) * 0.3f);
    };
    prepare(*processor);
    for (int i = 0; i < 80; ++i)
        editor->timerCallback();
    expectMatchesApprovedScreenshot(*editor, "pristel", approvedFolder);
}

TEST_F(RestorationTest, FullcrestScreenshot)
{
    auto processor = make<audio::FullcrestProcessor>();
    auto editor = openEditor<audio::FullcrestUI>(*processor);
    editor->stopTimer();
    feedWithTicks(*processor, *editor, makeClippedMusic(2.0), 4);
    expectMatchesApprovedScreenshot(*editor, "fullcrest", approvedFolder);
}

TEST_F(RestorationTest, SilvaneScreenshot)
{
    auto processor = make<audio::SilvaneProcessor>();
    // Set before the editor opens, so the editor starts with six harmonics already in the
    // processor.
    processor->setParameterValue(audio::Dehummer::numberOfHarmonicsIndex, 6.0f, nullptr, false);
    auto editor = openEditor<audio::SilvaneUI>(*processor);
    editor->stopTimer();
    feedWithTicks(*processor, *editor, makeMusicWithHum(2.0), 4);
    expectMatchesApprovedScreenshot(*editor, "silvane", approvedFolder);
}
} // namespace
} // namespace kelm::test::screenshottest
