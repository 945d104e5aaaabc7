/*
 * Checks that reading spectra and curves for an editor does not allocate or free memory while
 * holding a lock that audio processing also takes. A table pairs a factory for each processor with
 * a function that calls one getter, and a single parameterised test runs every row through the
 * shared lock check. A small processor that deliberately copies under its lock then shows that the
 * counter does notice such an allocation, so a count of zero in the table tests means something.
 */
#include "dsp/restoration/Declipper.h"
#include "dsp/restoration/Deconvolution.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/restoration/Dereverberation.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/locks/AudioLockWatch.h"
#include "tests/support/locks/GetterLockCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

// The editors' getters copied the audio thread's spectra with a new signal made under the lock that process takes,
// so the device thread could wait for the allocator (its arena lock, a page fault) of an editor's timer.
namespace kelm::test::getteraudiolocktest
{
namespace
{
// The processor is built by a function instead of being stored, so that a test makes its own fresh
// instance when it runs. The read function brings getters with different signatures to one form.
struct GetterRow
{
    const char* name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
    std::function<Signal32(BaseAudioProcessor&)> read;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of the bytes of the struct.
void PrintTo(const GetterRow& row, std::ostream* out)
{
    *out << row.name;
}

// The cast is unchecked, so a row's read function must name the same processor type as its
// factory.
template <typename Processor>
Processor& as(BaseAudioProcessor& p)
{
    return static_cast<Processor&>(p);
}

// Builds the factory for a row. The configure step is optional, and the check before the call is
// needed because calling an empty std::function throws. It runs at construction, which in the test
// below comes before the formats are set.
template <typename Processor>
std::function<std::unique_ptr<BaseAudioProcessor>()> make(std::function<void(Processor&)> configure = {})
{
    return [configure]
    {
        auto p = std::make_unique<Processor>();
        if (configure)
            configure(*p);
        return std::unique_ptr<BaseAudioProcessor>(std::move(p));
    };
}

// Passed to the rows that read early reflections, so that this mode is already on when the formats
// are set.
void learnEarlyReflections(audio::Dereverberation& p)
{
    setParameter(p, audio::Dereverberation::erModeIndex, 1.0f);
}

void enableAnalyzers(audio::Deconvolution& p)
{
    setParameter(p, audio::Deconvolution::enableAnalyzersIndex, 1.0f);
}

// The names become suffixes of the test names, so they must be unique and hold nothing but
// letters, digits and underscores.
const GetterRow rows[] = {
    {"DeRoomcastInputMagnitude", make<audio::Dereverberation>(),
     [](BaseAudioProcessor& p) { return as<audio::Dereverberation>(p).getInputMagnitude(); }},
    {"DeRoomcastOutputMagnitude", make<audio::Dereverberation>(),
     [](BaseAudioProcessor& p) { return as<audio::Dereverberation>(p).getOutputMagnitude(); }},
    {"DeRoomcastReverbMagnitude", make<audio::Dereverberation>(),
     [](BaseAudioProcessor& p) { return as<audio::Dereverberation>(p).getReverbMagnitude(); }},
    {"DeRoomcastEarlyReflectionsCurve", make<audio::Dereverberation>(learnEarlyReflections),
     [](BaseAudioProcessor& p) { return as<audio::Dereverberation>(p).getEarlyReflectionsCurve(false); }},
    {"DeRoomcastEarlyReflectionMagnitudes", make<audio::Dereverberation>(learnEarlyReflections),
     [](BaseAudioProcessor& p) { return as<audio::Dereverberation>(p).getEarlyReflectionMagnitudes(); }},
    {"ReferenceCancellerInputMagnitude", make<audio::ReferenceCancelling>(),
     [](BaseAudioProcessor& p) { return as<audio::ReferenceCancelling>(p).getInputMagnitude(); }},
    {"ReferenceCancellerAppliedResponse", make<audio::ReferenceCancelling>(),
     [](BaseAudioProcessor& p) { return as<audio::ReferenceCancelling>(p).getFilterResponse(true); }},
    {"CalmiraInputSpectrum", make<audio::Denoiser>(),
     [](BaseAudioProcessor& p) { return as<audio::Denoiser>(p).getInputSpectrum(); }},
    {"CalmiraThresholdProfile", make<audio::Denoiser>(),
     [](BaseAudioProcessor& p) { return as<audio::Denoiser>(p).getNoiseProfile(true); }},
    {"UnveilCorrectionCurve", make<audio::Deconvolution>(),
     [](BaseAudioProcessor& p) { return as<audio::Deconvolution>(p).getCorrectionCurve(); }},
    {"UnveilCorrectionResponse", make<audio::Deconvolution>(),
     [](BaseAudioProcessor& p) { return as<audio::Deconvolution>(p).getCorrectionResponse(); }},
    {"UnveilAnalyzerSpectra", make<audio::Deconvolution>(enableAnalyzers),
     [](BaseAudioProcessor& p) { return as<audio::Deconvolution>(p).getAnalyzerSpectra().second; }},
    {"FullcrestLevelHistograms", make<audio::Declipper>(),
     [](BaseAudioProcessor& p)
     {
         // This getter fills two signals. Both start out empty, and one is returned simply to fit
         // the common signature; the whole getter still runs under the check.
         Signal32 input;
         Signal32 output;
         as<audio::Declipper>(p).getLevelHistograms(input, output);
         return output;
     }},
    {"SilvaneSpectrum", make<audio::Dehummer>(),
     [](BaseAudioProcessor& p) { return as<audio::Dehummer>(p).getSpectrum(); }},
};

class GetterAudioLockTest : public testing::TestWithParam<GetterRow>
{
};

TEST_P(GetterAudioLockTest, EditorsGetterAllocatesAndFreesNothingUnderTheLockProcessTakes)
{
    const auto& row = GetParam();
    const auto processor = row.make();
    ASSERT_TRUE(processor->setFormats(layout(2), layout(2)));
    processor->setIntSetting(512);
    expectGetterAllocatesNothingUnderTheAudioLock(*processor, 2, row.read);
}

INSTANTIATE_TEST_SUITE_P(Getters, GetterAudioLockTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<GetterRow>& row) { return std::string(row.param.name); });

/** A processor whose getter copies under its process's lock, as the getters did. */
class AllocatingUnderItsLock : public audio::BaseAudioProcessor
{
public:
    // Takes the lock so that the watch can learn it as one the audio path uses.
    Signal32 process(const Signal32& input, bool) override
    {
        std::lock_guard<std::mutex> guard(lock);
        return input;
    }
    Signal32 read() const
    {
        std::lock_guard<std::mutex> guard(lock);
        // The returned copy is built before the guard is released, so its allocation falls under
        // the lock.
        return held.getRegion(0, held.getNumFrames());
    }
    std::string getName() const override { return "Allocating"; }

private:
    mutable std::mutex lock;
    // Must not be empty, otherwise the copy might need no memory and there would be nothing to
    // count.
    Signal32 held{1, 64, 0.0f};
};

TEST(GetterAudioLockCountTest, AGetterThatCopiesUnderTheLockIsCounted)
{
    AllocatingUnderItsLock processor;
    const Signal32 block(1, 64, 0.0f);
    // One run of process must reveal exactly one lock; the counter below reports allocations made
    // while it is held.
    ASSERT_EQ(AudioLockWatch::learn([&] { (void)processor.process(block, false); }), 1);
    {
        AllocationCounter counter;
        (void)processor.read();
        EXPECT_GT(counter.allocationsUnderAudioLocks(), 0u);
    }
    // The learnt lock belongs to the local processor and dies with it, so the watch must let go of
    // it before the test ends.
    AudioLockWatch::forget();
}
} // namespace
} // namespace kelm::test::getteraudiolocktest
