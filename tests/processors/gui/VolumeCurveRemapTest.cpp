#include "core/Variant.h"
#include "dsp/signals/AudioFormat.h"
#include "processors/VolumeCurveProcessor.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kelm::test::volumecurveremaptest
{
namespace
{
/** Counts the stateLoaded notices and those that came on another thread than the message thread. */
class StateLoadedRecorder final : public audio::BaseAudioProcessor::Listener
{
public:
    void stateLoaded() override
    {
        ++notices;
        if (!juce::MessageManager::existsAndIsCurrentThread())
            ++offMessageThread;
    }
    std::atomic<int> notices{0};
    std::atomic<int> offMessageThread{0};
};

// A processing task sets the range from a worker: the remap told the listeners there, walking the list while the
// message thread added and removed editors.
TEST(VolumeCurveRemapTest, ARangeSetOnAWorkerIsToldOnTheMessageThread)
{
    auto processor = std::make_shared<audio::VolumeCurveProcessor>();
    const audio::AudioFormat format{{audio::ChannelType::Mono}, 48000.0};
    ASSERT_TRUE(processor->setFormats(format, format));
    StateLoadedRecorder recorder;
    processor->addListener(&recorder);

    constexpr int ranges = 50;
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            for (int i = 1; i <= ranges; ++i)
                processor->setProperty(audio::BaseAudioProcessor::processingRangePropertyId,
                                       Variant(types::Range<long long>(0, 48000LL * i)));
            done = true;
        });
    StateLoadedRecorder passing;
    while (!done)
    {
        processor->addListener(&passing);
        processor->removeListener(&passing);
    }
    worker.join();
    EXPECT_TRUE(pumpMessagesUntil([&] { return recorder.notices.load() == ranges; }, 60000));
    EXPECT_EQ(recorder.offMessageThread.load(), 0);
    EXPECT_EQ(processor->getRangeEnd(), static_cast<double>(ranges));
    processor->removeListener(&recorder);
}
} // namespace
} // namespace kelm::test::volumecurveremaptest
