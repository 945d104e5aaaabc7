#include "core/Paths.h"
#include "dsp/effects/RemoveOffset.h"
#include "editing/ApplyProcessorTask.h"
#include "editing/AudioClip.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/ImportAudioTask.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace removeoffsetendtoendtest
{

using namespace kelm;
using namespace kelm::audio;

// The task sees the analysis-pass mode, feeds the whole selection to analyze, then processes it.
TEST(RemoveOffsetEndToEndTest, ApplyProcessorTaskRemovesTheOffsetOfAClip)
{
    constexpr int blockSize = 2048;
    constexpr int frames = 10 * blockSize;
    // 200 whole periods over the clip, so the clean signal's mean is 0.
    Signal32 content = test::makeSine(2, frames, 200.0 * 44100.0 / frames, 44100.0);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < frames; ++t)
            content.getWritePointer(c)[t] += 0.1f;

    // The process-wide setting keeps the folder of the first test that read it; this test's own folder is the one
    // the harness keeps for it.
    editing::getGlobalProperties().setString(editing::GlobalProperty::temporaryFolderPath, files::getTempDirectory());
    auto clip = std::make_shared<AudioClip>();
    test::TaskRecorder importRecorder;
    editing::ImportAudioTask import("import", std::make_shared<test::SignalReader>(content, 44100.0),
                                    types::Range<long long>(0, frames), clip, 0, nullptr, &importRecorder);
    import.execute();
    ASSERT_TRUE(importRecorder.completed()) << importRecorder.abortMessage();
    clip->setRepairSplices(false);

    auto processor = std::make_shared<RemoveOffset>();
    ASSERT_TRUE(processor->setFormats(clip->getFormat(), clip->getFormat()));
    test::TaskRecorder recorder;
    editing::ApplyProcessorTask task("Remove DC Offset", clip.get(), Selection({0, frames}), processor, blockSize, 1.0f,
                                     1.0f, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    ASSERT_EQ(clip->getLength(), frames);

    Signal32 out(2, frames);
    auto reader = clip->createAudioReader();
    reader->setPosition(0);
    reader->read(out);
    for (int c = 0; c < 2; ++c)
    {
        double sum = 0.0;
        for (int t = 0; t < frames; ++t)
            sum += out.getReadPointer(c)[t];
        EXPECT_LE(std::abs(sum / frames), 1e-6) << c;
    }
    EXPECT_NEAR(processor->getOffsets()[0], 0.1, 1e-6);
}
} // namespace removeoffsetendtoendtest
