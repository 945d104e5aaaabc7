#include "dsp/effects/Dynamics.h"
#include "dsp/effects/FirEqualizer.h"
#include "dsp/effects/Limiter.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "tests/processor_ui/DeviceThreadWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <time.h>

namespace kelm::test::longworkofftheaudiolocktest
{
namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

/** A processor prepared for stereo at 44.1 kHz, and one call of an editor's that does long work (the design of a
    loaded filter, the emptying of a histogram of megabytes); call counts from 0. */
struct LongWorkRow
{
    const char* name;
    std::function<std::shared_ptr<audio::BaseAudioProcessor>()> make;
    std::function<void(audio::BaseAudioProcessor&, int call)> work;
    /** The most work under the lock, as a share of the shortest call's own work. */
    double heldShare = 0.5;
};

/** A new format, as the clip editor sets at every play start: the rate alternates between calls. */
void setNewFormat(audio::BaseAudioProcessor& processor, int call)
{
    const audio::AudioFormat format{{audio::ChannelType::Left, audio::ChannelType::Right},
                                    call % 2 == 0 ? 48000.0 : rate};
    processor.setFormats(format, format);
}

/** A dynamics processor at its highest oversampling. */
template <typename Processor>
std::shared_ptr<audio::BaseAudioProcessor> oversampled()
{
    auto processor = std::make_shared<Processor>();
    processor->setParameterValue(Processor::oversamplingIndex, 8.0f, nullptr, true);
    return processor;
}

void PrintTo(const LongWorkRow& row, std::ostream* out)
{
    *out << row.name;
}

class LongWorkOffTheAudioLockTest : public testing::TestWithParam<LongWorkRow>
{
protected:
    static inline DeviceThreadRecord record;
};

// Regression: the Reference Canceller's Reset emptied its histogram of megabytes under a lock that the audio thread
// takes for every block, so the audio thread waited for the whole of that work; so did Balancia's design for a new
// format. While a thread processes blocks (watched as the device thread is), the editor's call repeats; the most work
// a holder did under a lock that thread waited for stays a part of one call's own work (the row's share): copies,
// swaps and buffer sizing.
TEST_P(LongWorkOffTheAudioLockTest, TheAudioThreadNeverWaitsForTheWork)
{
    const LongWorkRow& row = GetParam();
    const auto processor = row.make();
    const audio::AudioFormat stereo{{audio::ChannelType::Left, audio::ChannelType::Right}, rate};
    ASSERT_TRUE(processor->setFormats(stereo, stereo));
    processor->setIntSetting(block);
    audio::Signal32 input(2, block);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.getWritePointer(c)[i] = noise(random) * (c == 0 ? 1.0f : 0.5f);
    // Something learnt before the first call.
    for (int i = 0; i < 64; ++i)
        processor->process(input, false);

    record.clear();
    const LockHoldTiming timing;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audioThread(
        [&]
        {
            watchCurrentThread(&record);
            while (!stop)
            {
                processor->process(input, false);
                ++blocks;
            }
            watchCurrentThread(nullptr);
        });
    while (blocks < 4)
        std::this_thread::yield();
    // Until the audio thread has waited for a holder a few times, or long enough that it plainly never has to.
    double shortestCall = 1.0e9;
    int calls = 0;
    for (; calls < 200 && (calls < 20 || record.lockWaits.load() < 3); ++calls)
    {
        const double start = threadCpuSeconds();
        row.work(*processor, calls);
        shortestCall = std::min(shortestCall, threadCpuSeconds() - start);
    }
    stop = true;
    audioThread.join();

    const double heldWork = static_cast<double>(record.longestHeldWorkNanoseconds.load()) * 1.0e-9;
    std::cout << "[ lock hold ] " << row.name << ": " << calls << " calls, the shortest " << shortestCall * 1000.0
              << " ms of CPU; " << record.lockWaits.load() << " waits of the audio thread, the most work under a lock "
              << "it waited for " << heldWork * 1000.0 << " ms of CPU" << std::endl;
    EXPECT_LT(heldWork, row.heldShare * shortestCall) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    EditorCalls, LongWorkOffTheAudioLockTest,
    testing::Values(
        LongWorkRow{"ReferenceCancellerReset", [] { return std::make_shared<audio::ReferenceCancelling>(); },
                    [](audio::BaseAudioProcessor& processor, int)
                    { dynamic_cast<audio::ReferenceCancelling&>(processor).resetAdaptation(); }},
        // Regression: Balancia designed its filters for a new format under its processing lock,
        // many blocks of work (the clip editor prepares the chain anew at every play start), and sized
        // its buffers there (a fifth of a call alone, more than a whole one once in a loaded test stage);
        // what is left there now is a fortieth of a call.
        LongWorkRow{"BalanciaNewFormat", [] { return std::make_shared<audio::FirEqualizer>(); }, setNewFormat, 0.1},
        // Regression: the dynamics and the limiter built their chains for a new format (filters
        // designed, transforms planned under the planner's own lock) under their processing locks. Eight times
        // oversampled, so that a call is long beside what a loaded machine's clocks add to a short hold.
        LongWorkRow{"DynamicsNewFormat", [] { return oversampled<audio::Dynamics>(); }, setNewFormat},
        LongWorkRow{"LimitNewFormat", [] { return oversampled<audio::Limiter>(); }, setNewFormat}),
    [](const testing::TestParamInfo<LongWorkRow>& row) { return std::string(row.param.name); });
} // namespace
} // namespace kelm::test::longworkofftheaudiolocktest
