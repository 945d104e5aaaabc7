#include "dsp/processors/CompositeAudioProcessor.h"

#include "core/MemoryStream.h"
#include "core/Ubf.h"
#include "dsp/processors/CustomData.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelm::audio::compositeaudioprocessortest
{
namespace
{
using files::MemoryStream;
using Bytes = std::vector<char>;

constexpr double sampleRate = 48000.0;

/** y[n] = gain * x[n - delay]; bypassed it still delays but leaves the gain out. Records how it is called. */
class DelayProcessor : public BaseAudioProcessor
{
public:
    static constexpr Guid id{0x0D31A700, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
    // Ring length in frames. The delay range ends at 63, because a delay of 64 would land on the
    // slot just written and act as no delay at all.
    static constexpr int historyFrames = 64;

    DelayProcessor()
    {
        gain.configure("Gain", "", {0.0f, 4.0f}, 1.0f, 2);
        delay.configure("Delay", "frames", {0, historyFrames - 1}, 0);
        addParameter(0, &gain);
        addParameter(1, &delay);
    }

    bool setFormats(const AudioFormat& input, const AudioFormat& output) override
    {
        // Counted before the refusal, so a refused attempt still shows in formatCalls while the
        // formats and the history stay as they were.
        ++formatCalls;
        if (refuseFormats)
            return false;
        BaseAudioProcessor::setFormats(input, output);
        channels = input.getNumChannels();
        // One ring per channel, laid end to end: channel c starts at c * 64. The output block is
        // also created here, for 4096 frames, rather than in the first audio block.
        history.assign(static_cast<std::size_t>(channels * historyFrames), 0.0f);
        outputBlock = Signal32(channels, 4096);
        writePosition = 0;
        return true;
    }

    // Only the latency follows from the delay. The other two values are whatever a test sets, so
    // the chain's way of combining them can be checked without audio that matches them.
    LatencyInfo getLatencyInfo() override
    {
        LatencyInfo info;
        info.latency = delay.get();
        info.outputDelay = reportedOutputDelay;
        info.rateRatio = reportedRateRatio;
        return info;
    }

    void reset() override
    {
        ++resets;
        std::fill(history.begin(), history.end(), 0.0f);
        writePosition = 0;
    }

    void setPosition(std::int64_t frame) override { position = frame; }

    Signal32 process(const Signal32& input, bool bypass) override
    {
        ++calls;
        lastBypass = bypass;
        if (starve)
            return Signal32();
        const int frames = input.getNumFrames();
        // Until setFormats has run, channels is 0, so a block with channels comes back undelayed
        // and without gain. A test that measures delay or gain must set formats first, on the
        // member or through the chain.
        if (input.getNumChannels() != channels)
            return input;
        outputBlock.setSize(channels, frames);
        const int d = delay.get();
        const float g = bypass ? 1.0f : gain.get();
        for (int c = 0; c < channels; ++c)
        {
            const float* x = input.getReadPointer(c);
            float* y = outputBlock.getWritePointer(c);
            float* h = history.data() + c * historyFrames;
            int w = writePosition;
            for (int i = 0; i < frames; ++i)
            {
                h[w] = x[i];
                // The sample is stored before the read, so a delay of 0 returns the current
                // sample. Adding the ring length keeps the index from going negative: with w = 2
                // and d = 5 it reads slot 61. Blocks longer than the ring work too, since writing
                // and reading advance together.
                y[i] = g * h[(w - d + historyFrames) % historyFrames];
                w = (w + 1) % historyFrames;
            }
        }
        // Moved on once, after the channel loop, so that each channel starts from the same slot.
        // 100 frames from slot 0 end at slot 36.
        writePosition = (writePosition + frames) % historyFrames;
        return outputBlock;
    }

    std::string getName() const override { return "Delay"; }
    Guid getProcessorId() const override { return id; }

    TypedProcessorParameter<float> gain;
    TypedProcessorParameter<int> delay;
    int reportedOutputDelay = 0;
    double reportedRateRatio = 1.0;
    bool refuseFormats = false;
    bool starve = false;
    int calls = 0;
    int resets = 0;
    int formatCalls = 0;
    bool lastBypass = false;
    // Stays -1 until setPosition is called, which lets a test tell a forwarded position from none.
    std::int64_t position = -1;

private:
    int channels = 0;
    std::vector<float> history;
    Signal32 outputBlock;
    int writePosition = 0;
};

/** Passes audio through and keeps a profile of floats as custom data. */
class ProfileProcessor : public BaseAudioProcessor, public BaseCustomData
{
public:
    static constexpr Guid id{0x0D31A700, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

    ProfileProcessor()
    {
        amount.configure("Amount", "%", {0.0f, 100.0f}, 50.0f, 1);
        addParameter(0, &amount);
    }

    Signal32 process(const Signal32& input, bool) override { return input; }
    std::string getName() const override { return "Profile"; }
    Guid getProcessorId() const override { return id; }

    void getCustomData(std::vector<CustomDataSegment>& segments) override
    {
        segments.emplace_back("Profile", profile.data(), static_cast<int>(profile.size() * sizeof(float)));
    }

    void setCustomData(const std::vector<CustomDataSegment>& segments) override
    {
        for (const CustomDataSegment& segment : segments)
            if (segment.name == "Profile")
            {
                // Integer division drops an incomplete last float: 10 bytes give 2 values, and the
                // copy then takes only 8 bytes. Segments with another name are passed over.
                profile.resize(static_cast<std::size_t>(segment.stream->getSize()) / sizeof(float));
                std::memcpy(profile.data(), segment.stream->getData(), profile.size() * sizeof(float));
            }
    }

    TypedProcessorParameter<float> amount;
    std::vector<float> profile;
};

std::shared_ptr<DelayProcessor> makeDelay(int delayFrames, float gain = 1.0f)
{
    auto processor = std::make_shared<DelayProcessor>();
    processor->delay.setValue(static_cast<float>(delayFrames));
    processor->gain.setValue(gain);
    return processor;
}

AudioFormat stereo()
{
    return makeChannelLayout(2, sampleRate);
}

Bytes saveBytes(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    return stream->toVector();
}

bool loadBytes(BaseAudioProcessor& processor, const Bytes& bytes)
{
    auto stream = std::make_shared<MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    // Loading reads from the current position, so the stream has to go back to the start after
    // being filled.
    static_cast<files::BinaryInputStream&>(*stream).setPosition(0);
    return processor.loadState(stream);
}

std::int32_t int32At(const Bytes& bytes, std::size_t offset)
{
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

/** Offset of the first occurrence of the GUID's file form. */
std::size_t findGuid(const Bytes& bytes, const Guid& id)
{
    const auto form = id.toBytes();
    // char may be signed, and a file byte of 0x80 would then compare as -128 against 128; the cast
    // puts both sides in the same range.
    const auto it = std::search(bytes.begin(), bytes.end(), form.begin(), form.end(),
                                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    // A GUID that is absent gives bytes.size() instead of an error. overwriteGuid relies on this
    // to notice that there is nothing to replace.
    return static_cast<std::size_t>(it - bytes.begin());
}

/** A factory that knows both test processors and the chain itself. */
class TestFactory : public ProcessorFactory
{
public:
    // The chain is registered as a product of the factory too, which is what lets a chain nested
    // in a saved state be made while loading.
    TestFactory()
    {
        registerProcessor<DelayProcessor>(DelayProcessor::id);
        registerProcessor<ProfileProcessor>(ProfileProcessor::id);
        registerCompositeAudioProcessor(*this);
    }
};

TEST(CompositeAudioProcessorTest, EmptyChainPassesBlocksThroughWithLatencyZeroAndRatioOne)
{
    CompositeAudioProcessor chain;
    ASSERT_TRUE(chain.setFormats(stereo(), stereo()));
    const Signal32 input(2, 100, 0.25f);
    const Signal32 output = chain.process(input, false);
    EXPECT_EQ(output.getStorage(), input.getStorage());
    EXPECT_EQ(output.getNumFrames(), 100);

    const LatencyInfo info = chain.getLatencyInfo();
    EXPECT_EQ(info.mode, LatencyInfo::streamingMode);
    EXPECT_EQ(info.latency, 0);
    EXPECT_EQ(info.outputDelay, 0);
    EXPECT_DOUBLE_EQ(info.rateRatio, 1.0);

    // "UBRF", then one list chunk: header, chain item type, count 0.
    const Bytes state = saveBytes(chain);
    // A chunk header takes 24 bytes, 16 for the GUID and 8 for the size; the item type (16) and
    // the count (4) make the other 20. That puts the list GUID at 4, the item type at 28 and the
    // count at 44, offsets the state tests further down use again.
    ASSERT_EQ(state.size(), 4u + 24u + 20u);
    EXPECT_EQ(std::string(state.data(), 4), "UBRF");
    EXPECT_EQ(findGuid(state, files::ubfListGuid), 4u);
    EXPECT_EQ(findGuid(state, CompositeAudioProcessor::chainListType), 28u);
    EXPECT_EQ(int32At(state, 44), 0);
}

TEST(CompositeAudioProcessorTest, ImpulseComesOutAtTheSummedLatencyIncludingBypassedMembers)
{
    CompositeAudioProcessor chain;
    auto first = makeDelay(3, 0.5f);
    auto bypassed = makeDelay(5, 3.0f);
    auto last = makeDelay(7, 0.25f);
    first->reportedOutputDelay = 2;
    bypassed->reportedOutputDelay = 4;
    first->reportedRateRatio = 2.0;
    last->reportedRateRatio = 0.25;
    for (const auto& member : {first, bypassed, last})
    {
        member->setFormats(stereo(), stereo());
        chain.insertProcessor(-1, member);
    }
    chain.setBypassed(1, true);
    ASSERT_TRUE(chain.setFormats(stereo(), stereo()));

    // Latencies add up with the bypassed member included, 3 + 5 + 7 = 15, and so do output delays,
    // 2 + 4 + 0 = 6. Rate ratios multiply: 2 * 1 * 0.25 = 0.5.
    const LatencyInfo info = chain.getLatencyInfo();
    EXPECT_EQ(info.latency, 15);
    EXPECT_EQ(info.outputDelay, 6);
    EXPECT_DOUBLE_EQ(info.rateRatio, 0.5);

    // One-frame blocks let the lag be measured to the exact frame. These members emit silence
    // while they delay, so the impulse also sits at index 15 of the output.
    const test::ImpulseProbeResult exact = test::probeImpulse(chain, {.channels = 2, .blockSize = 1});
    EXPECT_EQ(exact.lag, info.latency);
    EXPECT_EQ(exact.peakIndex, info.latency);
    // The bypassed member's gain is left out; the active ones apply theirs.
    EXPECT_FLOAT_EQ(exact.peakValue, 0.5f * 0.25f);

    // Bypassing the whole chain reaches every member: all gains are left out, the delays stay.
    chain.reset();
    // The impulse at frame 5 comes out at 5 + 15 = 20. The reset before this empties the rings, so
    // nothing left from the first probe can be taken for the peak.
    const test::ImpulseProbeResult bypassedChain =
        test::probeImpulse(chain, {.channels = 2, .impulsePosition = 5, .blockSize = 16, .bypass = true});
    EXPECT_EQ(bypassedChain.peakIndex, 5 + info.latency);
    EXPECT_FLOAT_EQ(bypassedChain.peakValue, 1.0f);
}

// A member sees bypass when the chain's flag or its own bit is set. Calls are counted as well,
// because skipping a bypassed member would lose its delay and shift the audio against the reported
// latency.
TEST(CompositeAudioProcessorTest, BypassedMembersAreStillCalledAndTheChainFlagReachesAll)
{
    CompositeAudioProcessor chain;
    std::vector<std::shared_ptr<DelayProcessor>> members;
    for (int i = 0; i < 3; ++i)
    {
        members.push_back(makeDelay(i));
        members.back()->setFormats(stereo(), stereo());
        chain.insertProcessor(-1, members.back());
    }
    chain.setBypassed(1, true);

    chain.process(Signal32(2, 16, 0.0f), false);
    EXPECT_EQ(members[0]->calls, 1);
    EXPECT_EQ(members[1]->calls, 1);
    EXPECT_EQ(members[2]->calls, 1);
    EXPECT_FALSE(members[0]->lastBypass);
    EXPECT_TRUE(members[1]->lastBypass);
    EXPECT_FALSE(members[2]->lastBypass);

    chain.process(Signal32(2, 16, 0.0f), true);
    for (const auto& member : members)
        EXPECT_TRUE(member->lastBypass);
}

// A member may hold back its output while it fills up. An empty result ends the block for the
// whole chain, and the members after it are not called.
TEST(CompositeAudioProcessorTest, MemberReturningNoFramesEndsTheBlock)
{
    CompositeAudioProcessor chain;
    auto starving = makeDelay(0);
    auto after = makeDelay(0);
    starving->starve = true;
    for (const auto& member : {starving, after})
    {
        member->setFormats(stereo(), stereo());
        chain.insertProcessor(-1, member);
    }
    EXPECT_EQ(chain.process(Signal32(2, 32, 1.0f), false).getNumFrames(), 0);
    EXPECT_EQ(starving->calls, 1);
    EXPECT_EQ(after->calls, 0);
}

TEST(CompositeAudioProcessorTest, InsertAndRemoveKeepEachBypassBitWithItsMember)
{
    CompositeAudioProcessor chain;
    auto a = makeDelay(1);
    auto b = makeDelay(2);
    auto c = makeDelay(3);
    auto d = makeDelay(4);
    // The chain grows from b to b c to a b c; index 7 lies past the end and appends d, and the
    // null is ignored, leaving four members.
    chain.insertProcessor(-1, b);
    chain.insertProcessor(1, c); // index == count appends
    chain.insertProcessor(0, a);
    chain.insertProcessor(7, d);
    chain.insertProcessor(0, nullptr);
    EXPECT_EQ(chain.getProcessors(), (std::vector<std::shared_ptr<BaseAudioProcessor>>{a, b, c, d}));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(chain.isBypassed(i));

    chain.setBypassed(2, true);
    // Removing b moves c from index 2 to 1, and its bypass bit has to move along. A bit left at
    // its old index would now bypass d instead.
    EXPECT_TRUE(chain.removeProcessor(1));
    EXPECT_EQ(chain.getProcessors(), (std::vector<std::shared_ptr<BaseAudioProcessor>>{a, c, d}));
    EXPECT_FALSE(chain.isBypassed(0));
    EXPECT_TRUE(chain.isBypassed(1));
    EXPECT_FALSE(chain.isBypassed(2));

    EXPECT_FALSE(chain.removeProcessor(3));
    EXPECT_FALSE(chain.removeProcessor(-1));
    EXPECT_EQ(chain.getProcessor(3), nullptr);
    EXPECT_FALSE(chain.isBypassed(3));
    // An index past the end changes nothing here; it neither throws nor grows the chain.
    chain.setBypassed(3, true);
    EXPECT_EQ(chain.getNumProcessors(), 3);
}

// Parameters form one flat list in member order: the delay's two at 0 and 1, the nested chain's at
// 2. Each chain puts the name of its member in front, so the deeper parameter carries two
// prefixes.
TEST(CompositeAudioProcessorTest, ParametersAreNamedAfterTheirMemberAndNestedChain)
{
    CompositeAudioProcessor chain;
    auto delay = makeDelay(2, 0.5f);
    auto nested = std::make_shared<CompositeAudioProcessor>();
    auto profile = std::make_shared<ProfileProcessor>();
    nested->insertProcessor(-1, profile);
    chain.insertProcessor(-1, delay);
    chain.insertProcessor(-1, nested);

    ASSERT_EQ(chain.getNumParameters(), 3);
    EXPECT_EQ(chain.getParameterInfo(0).name, "Delay-Gain");
    EXPECT_EQ(chain.getParameterInfo(1).name, "Delay-Delay");
    const ParameterInfo nestedInfo = chain.getParameterInfo(2);
    EXPECT_EQ(nestedInfo.name, "Processor Chain-Profile-Amount");
    EXPECT_EQ(nestedInfo.unit, "%");
    EXPECT_FLOAT_EQ(nestedInfo.maximum, 100.0f);
    EXPECT_TRUE(nestedInfo.valid);

    EXPECT_FLOAT_EQ(chain.getParameterValue(1), 2.0f);
    // The write passes through both chains to the profile's own parameter. The text and the
    // default of 50 come from that parameter too, with its one decimal and its unit.
    chain.setParameterValue(2, 80.0f, nullptr, false);
    EXPECT_FLOAT_EQ(profile->amount.get(), 80.0f);
    EXPECT_EQ(chain.getParameterText(2), "80.0 %");
    chain.resetParameter(2, false, nullptr);
    EXPECT_FLOAT_EQ(profile->amount.get(), 50.0f);
    float minimum = -1.0f;
    float maximum = -1.0f;
    chain.getParameterRange(0, &minimum, &maximum);
    EXPECT_FLOAT_EQ(maximum, 4.0f);

    // With three parameters, 3 is the first index past the end. Reads give neutral values and a
    // write is ignored, but a reset throws, so callers cannot treat the three alike.
    for (int outside : {-1, 3})
    {
        SCOPED_TRACE(outside);
        EXPECT_FLOAT_EQ(chain.getParameterValue(outside), 0.0f);
        EXPECT_EQ(chain.getParameterText(outside), "");
        const ParameterInfo info = chain.getParameterInfo(outside);
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.name, "");
        EXPECT_EQ(info.precision, 2);
        EXPECT_FALSE(chain.isParameterValid(outside));
        EXPECT_NO_THROW(chain.setParameterValue(outside, 1.0f, nullptr, true));
        EXPECT_THROW(chain.resetParameter(outside, false, nullptr), std::out_of_range);
    }
}

TEST(CompositeAudioProcessorTest, SetFormatsStopsAtTheFirstRefusingMemberAndOtherwiseResets)
{
    CompositeAudioProcessor chain;
    auto first = makeDelay(1);
    auto refusing = makeDelay(1);
    auto last = makeDelay(1);
    for (const auto& member : {first, refusing, last})
        chain.insertProcessor(-1, member);

    refusing->refuseFormats = true;
    EXPECT_FALSE(chain.setFormats(stereo(), stereo()));
    EXPECT_EQ(first->formatCalls, 1);
    EXPECT_EQ(refusing->formatCalls, 1);
    EXPECT_EQ(last->formatCalls, 0);

    refusing->refuseFormats = false;
    EXPECT_TRUE(chain.setFormats(stereo(), stereo()));
    EXPECT_EQ(last->formatCalls, 1);
    EXPECT_EQ(last->getInputFormat(), stereo());
    // Resets follow only once every member has accepted. This member has been given formats twice
    // by now, yet was reset once, because the refused attempt reset nobody.
    EXPECT_EQ(first->resets, 1);
    EXPECT_EQ(last->resets, 1);

    // The same formats again still reset every member.
    EXPECT_TRUE(chain.setFormats(stereo(), stereo()));
    EXPECT_EQ(last->resets, 2);
}

TEST(CompositeAudioProcessorTest, PropertiesAndPositionsReachEveryMember)
{
    CompositeAudioProcessor chain;
    // Set while the chain is empty, so the value has to be handed over when the member is
    // inserted. The range further down is set after the insertion and has to be forwarded at once.
    chain.setInt(7, 42);
    auto member = makeDelay(0);
    chain.insertProcessor(-1, member);
    EXPECT_EQ(member->getInt(7), 42);

    chain.setInt64Range(BaseAudioProcessor::processingRangePropertyId, {100, 200});
    EXPECT_EQ(member->getProcessingRange().start, 100);
    EXPECT_EQ(member->getProcessingRange().end, 200);

    chain.setPosition(12345);
    EXPECT_EQ(member->position, 12345);
}

/** Passes audio through; its reset waits until the test opens the gate, as a member's reset may wait for work of
    its own (a filter design still queued) before it takes its own lock. */
class GatedResetProcessor : public BaseAudioProcessor
{
public:
    void reset() override
    {
        // Waiting releases the lock, so openGate can take it while this reset is blocked. inReset
        // is set and announced first, because the test may start the device work only when the
        // reset is really inside the member.
        std::unique_lock guard(gateLock);
        inReset = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }

    void waitUntilInReset()
    {
        std::unique_lock guard(gateLock);
        // The predicate makes this return also when the reset got here before the wait began and
        // its notification has passed.
        changed.wait(guard, [&] { return inReset; });
    }

    void openGate()
    {
        {
            // The flag changes under the lock so that a waiter cannot test it and then miss the
            // notification. It stays set, so any later reset runs straight through.
            std::lock_guard guard(gateLock);
            open = true;
        }
        changed.notify_all();
    }

    Signal32 process(const Signal32& input, bool) override { return input; }
    std::string getName() const override { return "Gated"; }
    Guid getProcessorId() const override { return {}; }

private:
    std::mutex gateLock;
    std::condition_variable changed;
    bool inReset = false;
    bool open = false;
};

// A reset from the message thread that waits in one member must not hold up the blocks of the whole chain, nor the
// device thread's own repositioning of it (the playing reader resets and positions its chain at every loop wrap).
TEST(CompositeAudioProcessorTest, ResetWaitingInAMemberHoldsUpNeitherBlocksNorRepositioning)
{
    CompositeAudioProcessor chain;
    auto gated = std::make_shared<GatedResetProcessor>();
    auto delay = makeDelay(3);
    chain.insertProcessor(-1, delay);
    chain.insertProcessor(-1, gated);
    ASSERT_TRUE(delay->setFormats(stereo(), stereo()));

    std::thread resetting([&] { chain.reset(); });
    // Without this wait the device work could finish before the reset starts, and the test would
    // pass with nothing in its way.
    gated->waitUntilInReset();
    auto device = std::async(std::launch::async,
                             [&]
                             {
                                 const Signal32 input(2, 256, 0.25f);
                                 const int frames = chain.process(input, false).getNumFrames();
                                 chain.setPosition(4410);
                                 return frames + static_cast<int>(chain.getLatencyInfo().latency);
                             });
    // Unbounded before: the device waited for the whole of the member's wait.
    const bool finished = device.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The gate opens and the reset thread is joined before the assertion. If ASSERT_TRUE returned
    // early with the thread still joinable, the program would end, and the future's destructor
    // could wait forever for a device thread held up behind the closed gate.
    gated->openGate();
    resetting.join();
    ASSERT_TRUE(finished) << "the device thread waited for the reset";
    // All 256 frames came through, and the latency is the delay's 3. get() also makes the device
    // thread's write of position visible here before the next check reads it.
    EXPECT_EQ(device.get(), 256 + 3);
    EXPECT_EQ(delay->position, 4410);
}

TEST(CompositeAudioProcessorTest, MonoOutputCarriesTheMeanOfTheChannels)
{
    CompositeAudioProcessor chain;
    auto member = makeDelay(0);
    member->setFormats(stereo(), stereo());
    chain.insertProcessor(-1, member);
    chain.setMonoOutput(true);

    Signal32 input(2, 40);
    input.fill(1.0f, 0, -1, 0);
    input.fill(-3.0f, 0, -1, 1);
    // The mean is (1 - 3) / 2 = -1 and goes to both channels: the channel count stays, only the
    // content becomes mono.
    const Signal32 output = chain.process(input, false);
    ASSERT_EQ(output.getNumChannels(), 2);
    ASSERT_EQ(output.getNumFrames(), 40);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 40; ++i)
            ASSERT_FLOAT_EQ(output.getReadPointer(c)[i], -1.0f);
}

/** Output channel k is (k + 1) times the sum of the input channels, in outputChannels channels. */
class ChannelCountProcessor : public BaseAudioProcessor
{
public:
    explicit ChannelCountProcessor(int channels) : outputChannels(channels) {}

    Signal32 process(const Signal32& input, bool) override
    {
        // Has to start at zero, since the loops below add each input channel into it.
        Signal32 output(outputChannels, input.getNumFrames(), 0.0f);
        for (int k = 0; k < outputChannels; ++k)
            for (int c = 0; c < input.getNumChannels(); ++c)
                for (int i = 0; i < input.getNumFrames(); ++i)
                    output.getWritePointer(k)[i] += static_cast<float>(k + 1) * input.getReadPointer(c)[i];
        return output;
    }
    std::string getName() const override { return "Channel count"; }
    Guid getProcessorId() const override { return {}; }

private:
    int outputChannels;
};

struct MonoCase
{
    const char* what;
    int inputChannels;
    int memberChannels;
    float expected;
};

class MonoOutputChannelTest : public testing::TestWithParam<MonoCase>
{
};

// Mono output used to take its scale and channel count from the last member's block, so a member that changed
// the channel count changed what the chain's caller got back.
TEST_P(MonoOutputChannelTest, FollowsTheChannelCountOfTheBlockGivenToTheChain)
{
    const MonoCase& row = GetParam();
    CompositeAudioProcessor chain;
    chain.insertProcessor(-1, std::make_shared<ChannelCountProcessor>(row.memberChannels));
    chain.setMonoOutput(true);

    // The input sum is 1 for mono and 1 - 3 = -2 for stereo. Mono into a stereo member gives (1 +
    // 2) / 1 = 3, stereo into a mono member -2 / 2 = -1, and stereo through a stereo member (-2 -
    // 4) / 2 = -3.
    Signal32 input(row.inputChannels, 40, 0.0f);
    input.fill(1.0f, 0, -1, 0);
    if (row.inputChannels > 1)
        input.fill(-3.0f, 0, -1, 1);
    const Signal32 output = chain.process(input, false);
    ASSERT_EQ(output.getNumChannels(), row.inputChannels);
    ASSERT_EQ(output.getNumFrames(), 40);
    for (int c = 0; c < row.inputChannels; ++c)
        for (int i = 0; i < 40; ++i)
            ASSERT_FLOAT_EQ(output.getReadPointer(c)[i], row.expected) << "channel " << c << " frame " << i;
}

// The sum over the member's channels is (1 + ... + m) times the input sum S; it is divided by the input count n.
INSTANTIATE_TEST_SUITE_P(Rows, MonoOutputChannelTest,
                         testing::Values(MonoCase{"monoIntoAStereoMember", 1, 2, 3.0f},
                                         MonoCase{"stereoIntoAMonoMember", 2, 1, -1.0f},
                                         MonoCase{"stereoThroughAStereoMember", 2, 2, -3.0f},
                                         MonoCase{"monoThroughAMonoMember", 1, 1, 1.0f}),
                         [](const auto& row) { return std::string(row.param.what); });

/** A chain of a bypassed delay and a profile member with custom data. */
class ChainStateTest : public testing::Test
{
protected:
    // A bypassed member and one with custom data put something in the saved bytes that a careless
    // load would lose. The delay has to stay first, as the fixed byte offsets in the tests below
    // point into its entry.
    void SetUp() override
    {
        auto delay = makeDelay(4, 0.5f);
        auto profile = std::make_shared<ProfileProcessor>();
        profile->amount.setValue(70.0f);
        profile->profile = {1.0f, 2.0f, 3.0f};
        chain.insertProcessor(-1, delay);
        chain.insertProcessor(-1, profile);
        chain.setBypassed(0, true);
        saved = saveBytes(chain);
    }

    // Chains get a plain pointer to it, so it has to outlive them. The loading chains are locals
    // of the test bodies and are gone before the fixture is.
    TestFactory factory;
    CompositeAudioProcessor chain;
    Bytes saved;
};

TEST_F(ChainStateTest, SavedLoadedAndSavedAgainIsByteIdentical)
{
    CompositeAudioProcessor loaded;
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(loaded, saved));
    // Comparing bytes also catches a field that loads but is written back differently; the checks
    // below then show which value went wrong.
    EXPECT_EQ(saveBytes(loaded), saved);

    ASSERT_EQ(loaded.getNumProcessors(), 2);
    EXPECT_TRUE(loaded.isBypassed(0));
    EXPECT_FALSE(loaded.isBypassed(1));
    auto delay = std::dynamic_pointer_cast<DelayProcessor>(loaded.getProcessor(0));
    auto profile = std::dynamic_pointer_cast<ProfileProcessor>(loaded.getProcessor(1));
    ASSERT_NE(delay, nullptr);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(delay->delay.get(), 4);
    EXPECT_FLOAT_EQ(delay->gain.get(), 0.5f);
    EXPECT_FLOAT_EQ(profile->amount.get(), 70.0f);
    EXPECT_EQ(profile->profile, (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

TEST_F(ChainStateTest, MemberEntriesFollowTheChainFileLayout)
{
    EXPECT_EQ(std::string(saved.data(), 4), "UBRF");
    EXPECT_EQ(int32At(saved, 44), 2);
    // First entry: list header at 48, its item type at 72, count 2 at 88; header chunk at 92 with payload 20.
    EXPECT_EQ(findGuid(saved, CompositeAudioProcessor::memberEntryType), 72u);
    EXPECT_EQ(int32At(saved, 88), 2);
    EXPECT_EQ(findGuid(saved, CompositeAudioProcessor::memberHeaderChunk), 92u);
    // The low half of the chunk's 8-byte size. Its payload is the 16-byte processor id at 116 and
    // a 4-byte flag word at 132, where 1 marks the bypassed delay.
    EXPECT_EQ(int32At(saved, 108), 20);
    EXPECT_EQ(findGuid(saved, DelayProcessor::id), 116u);
    EXPECT_EQ(int32At(saved, 132), 1);
    // State chunk: the delay's two parameter records.
    EXPECT_EQ(findGuid(saved, CompositeAudioProcessor::memberStateChunk), 136u);
    // A 4-byte count and two records of 8 bytes make 20. The payload itself begins at 152 + 8 =
    // 160, which is where the CorruptMemberState row writes.
    EXPECT_EQ(int32At(saved, 152), 4 + 2 * 8);

    // Pins the id in its file form. If it changed, the factory would find no match for the nested
    // chains in files saved earlier.
    const auto chainId = CompositeAudioProcessor::processorId.toBytes();
    const std::vector<std::uint8_t> expected{0x1D, 0x0E, 0x64, 0x15, 0x4B, 0x80, 0xB1, 0x40,
                                             0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9};
    EXPECT_EQ(std::vector<std::uint8_t>(chainId.begin(), chainId.end()), expected);
}

TEST_F(ChainStateTest, NestedChainsLoadThroughTheFactoryAndSaveIdentically)
{
    CompositeAudioProcessor outer;
    auto nested = std::make_shared<CompositeAudioProcessor>();
    EXPECT_FALSE(loadBytes(*nested, saved)); // no factory yet
    nested->setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(*nested, saved));
    outer.insertProcessor(-1, makeDelay(1));
    outer.insertProcessor(-1, nested);
    const Bytes outerSaved = saveBytes(outer);

    CompositeAudioProcessor loaded;
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(loaded, outerSaved));
    EXPECT_EQ(saveBytes(loaded), outerSaved);
    auto loadedNested = std::dynamic_pointer_cast<CompositeAudioProcessor>(loaded.getProcessor(1));
    ASSERT_NE(loadedNested, nullptr);
    EXPECT_EQ(loadedNested->getNumProcessors(), 2);
    // The outer delay takes indices 0 and 1 and the nested delay 2 and 3, so the nested profile's
    // amount is at 4.
    EXPECT_EQ(loaded.getParameterInfo(4).name, "Processor Chain-Profile-Amount");
}

TEST_F(ChainStateTest, LoadedMembersGetTheChainFormats)
{
    CompositeAudioProcessor loaded;
    loaded.setProcessorFactory(&factory);
    // The formats are set while the chain has no members, so the load itself must pass them on to
    // the members it makes.
    ASSERT_TRUE(loaded.setFormats(stereo(), stereo()));
    ASSERT_TRUE(loadBytes(loaded, saved));
    EXPECT_EQ(loaded.getProcessor(0)->getInputFormat(), stereo());
    EXPECT_EQ(loaded.getProcessor(1)->getOutputFormat(), stereo());
}

TEST_F(ChainStateTest, SavedEmptyChainEmptiesTheChain)
{
    CompositeAudioProcessor empty;
    const Bytes emptySaved = saveBytes(empty);
    CompositeAudioProcessor loaded;
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(loaded, saved));
    // A list that is really empty, with the matching count 0, is a valid state and replaces both
    // members. The CountZero row below differs: there the count says 0 while two entries follow,
    // and the load has to fail.
    EXPECT_TRUE(loadBytes(loaded, emptySaved));
    EXPECT_EQ(loaded.getNumProcessors(), 0);
}

// One way to spoil a good state. The damage function edits a copy of the fixture's bytes in place;
// the row without a factory leaves the bytes intact and takes away the means to make members
// instead.
struct BrokenState
{
    const char* name;
    std::function<void(Bytes&)> damage;
    bool withFactory;
};

// GoogleTest finds this through argument-dependent lookup and prints the row's name in place of a
// dump of the object's bytes.
void PrintTo(const BrokenState& state, std::ostream* out)
{
    *out << state.name;
}

// Takes the good bytes from the fixture and the damage from the parameter. The fixture is built
// anew for each row, so one row's damage cannot reach the next.
class ChainLoadFailureTest : public ChainStateTest, public testing::WithParamInterface<BrokenState>
{
};

TEST_P(ChainLoadFailureTest, ReturnsFalseAndLeavesTheChainUnchanged)
{
    // The chain being loaded into holds three members of its own, the middle one bypassed.
    CompositeAudioProcessor target;
    const std::vector<std::shared_ptr<BaseAudioProcessor>> before{makeDelay(1), makeDelay(2),
                                                                  std::make_shared<ProfileProcessor>()};
    for (const auto& member : before)
        target.insertProcessor(-1, member);
    target.setBypassed(1, true);
    if (GetParam().withFactory)
        target.setProcessorFactory(&factory);

    Bytes damaged = saved;
    GetParam().damage(damaged);
    EXPECT_FALSE(loadBytes(target, damaged));
    // This compares pointers, so the very same member objects must still be there, not equal
    // copies. A loader can meet this by finishing all new members before it replaces the old ones.
    // The uneven bypass bits show that those were kept as well.
    EXPECT_EQ(target.getProcessors(), before);
    EXPECT_FALSE(target.isBypassed(0));
    EXPECT_TRUE(target.isBypassed(1));
    EXPECT_FALSE(target.isBypassed(2));
}

void overwriteGuid(Bytes& bytes, const Guid& from, const Guid& to)
{
    // Only the first match is replaced. In a state with two members, the rows that overwrite a
    // chunk or entry type thus damage the first entry and leave the second intact.
    const std::size_t at = findGuid(bytes, from);
    ASSERT_LT(at, bytes.size());
    const auto form = to.toBytes();
    std::memcpy(bytes.data() + at, form.data(), form.size());
}

// TestFactory does not register this id, so a member that carries it cannot be made.
const Guid unknownId = Guid::fromString("{DEADBEEF-0000-4000-8000-000000000000}");

/** The saved chain's member count sits at byte 44 (magic, list header, item type). */
constexpr std::size_t memberCountOffset = 44;

std::function<void(Bytes&)> setMemberCount(std::int32_t count)
{
    // The count is captured by value, because the returned function is stored in the table and
    // runs long after this call has ended.
    return [count](Bytes& b) { std::memcpy(b.data() + memberCountOffset, &count, sizeof count); };
}

/** A UBF container of another kind: an anchor-like list of two plain chunks. */
void replaceByOtherContainer(Bytes& b)
{
    // The result is a well-formed container with the right magic and a list; its item type is not
    // the chain's. A loader that skipped the type check might take it for a chain.
    auto stream = std::make_shared<MemoryStream>();
    files::UbfWriter writer;
    writer.open(stream);
    writer.beginList(unknownId);
    const char record[18] = {};
    writer.writeChunk(unknownId, record, sizeof record);
    writer.writeChunk(unknownId, record, sizeof record);
    writer.endList();
    b = stream->toVector();
}

/** A saved chain of three members whose count says two. */
void threeMembersCountedAsTwo(Bytes& b)
{
    // All three entries are intact and only the count is wrong. A loader going by the count alone
    // would drop the third member and report success.
    CompositeAudioProcessor three;
    for (int i = 0; i < 3; ++i)
        three.insertProcessor(-1, makeDelay(i + 1));
    b = saveBytes(three);
    setMemberCount(2)(b);
}

INSTANTIATE_TEST_SUITE_P(
    BrokenStates, ChainLoadFailureTest,
    testing::Values(
        BrokenState{"WrongMagic", [](Bytes& b) { b[3] = 'X'; }, true}, BrokenState{"NoFactory", [](Bytes&) {}, false},
        BrokenState{"UnknownProcessorId", [](Bytes& b) { overwriteGuid(b, ProfileProcessor::id, unknownId); }, true},
        BrokenState{"MissingMemberHeader",
                    [](Bytes& b) { overwriteGuid(b, CompositeAudioProcessor::memberHeaderChunk, unknownId); }, true},
        BrokenState{"MissingMemberEntry",
                    [](Bytes& b) { overwriteGuid(b, CompositeAudioProcessor::memberEntryType, unknownId); }, true},
        BrokenState{"Truncated", [](Bytes& b) { b.erase(b.end() - 10, b.end()); }, true},
        BrokenState{"CorruptMemberState",
                    [](Bytes& b)
                    {
                        // The delay's parameter count becomes far larger than its state.
                        const std::int32_t huge = 1 << 28;
                        // Offset 160 holds the first word of the delay's state. At 8 bytes each,
                        // 2^28 records would need 2^31 bytes, which no longer fits a signed 32-bit
                        // size, so a check that multiplies in 32 bits would be misled.
                        std::memcpy(b.data() + 160, &huge, sizeof(huge));
                    },
                    true},
        // A damaged chain file used to empty the chain, or drop its trailing members, and report success.
        BrokenState{"CountZero", setMemberCount(0), true}, BrokenState{"CountMinusOne", setMemberCount(-1), true},
        BrokenState{"CountForty", setMemberCount(40), true}, BrokenState{"CountThousand", setMemberCount(1000), true},
        BrokenState{"CountIntMax", setMemberCount(INT32_MAX), true},
        BrokenState{"CountOneOfTwo", setMemberCount(1), true},
        BrokenState{"CountTwoOfThree", threeMembersCountedAsTwo, true},
        BrokenState{"DamagedListType", [](Bytes& b) { b[30] ^= 0x5A; }, true},
        BrokenState{"OtherContainerKind", replaceByOtherContainer, true},
        BrokenState{"TruncatedToMagic", [](Bytes& b) { b.resize(4); }, true}),
    [](const testing::TestParamInfo<BrokenState>& testInfo) { return std::string(testInfo.param.name); });

/** A member entry's header chunk as the saver writes it: the id and a clear bypass bit. */
void writeMemberHeader(files::UbfWriter& writer, const Guid& id)
{
    Bytes header(20, 0);
    const auto idForm = id.toBytes();
    std::memcpy(header.data(), idForm.data(), idForm.size());
    writer.writeChunk(CompositeAudioProcessor::memberHeaderChunk, header.data(), 20);
}

/** Counts the members it makes, nested chains' members included (a nested chain makes its own through it). */
class CountingFactory : public TestFactory
{
public:
    std::shared_ptr<BaseAudioProcessor> createProcessor(const Guid& processorId) override
    {
        // Counted on the request, before anything is made, so an id the factory does not know
        // would count as well.
        ++made;
        return TestFactory::createProcessor(processorId);
    }

    int made = 0;
};

using MemberStates = std::vector<std::pair<Guid, Bytes>>;

/** A chain state written by hand as the saver writes one (per member an entry with its header and its state),
    however many members it holds: the saver refuses more than a chain may hold. */
Bytes chainStateOf(const MemberStates& members)
{
    auto stream = std::make_shared<MemoryStream>();
    files::UbfWriter writer;
    writer.open(stream);
    writer.beginList(CompositeAudioProcessor::chainListType);
    for (const auto& [id, state] : members)
    {
        // Each entry holds a header and then a state, and is closed before the next one opens.
        // With no members the outer list is still written, which gives a valid empty chain.
        writer.beginList(CompositeAudioProcessor::memberEntryType);
        writeMemberHeader(writer, id);
        writer.writeChunk(CompositeAudioProcessor::memberStateChunk, state.data(),
                          static_cast<std::int64_t>(state.size()));
        writer.endList();
    }
    writer.endList();
    return stream->toVector();
}

struct MemberLimitCase
{
    const char* name;
    /** Delay members of the outer chain, after the nested chain when there is one. */
    int delays;
    /** Delay members of a nested chain first in the outer one; none when negative. */
    int nestedDelays;
    bool accepted;
    /** Members the factory makes before the load ends. */
    int made;
};

void PrintTo(const MemberLimitCase& row, std::ostream* out)
{
    *out << row.name;
}

class ChainMemberLimitTest : public testing::TestWithParam<MemberLimitCase>
{
};

// A chain state had no bound on its members, each made and sized as it was read: a few hundred kilobytes
// repeating one processor claimed tens of gigabytes. Past the limit, counted over nested chains too, a state is
// refused on load and on save, and a list holding more members than are left is refused before any is made.
TEST_P(ChainMemberLimitTest, HoldsAtMostTheLimitInAllAndRefusesMoreBeforeMakingThem)
{
    const MemberLimitCase& row = GetParam();
    const Bytes delayState = saveBytes(*makeDelay(3));
    // The same saved bytes serve for each delay, since all are made alike. From here two forms of
    // one chain are built side by side: raw entries in members, live processors in shape.
    MemberStates members(static_cast<std::size_t>(row.delays), {DelayProcessor::id, delayState});
    CompositeAudioProcessor shape;
    // Inserting does not enforce the limit, so a live chain can grow past it; the refusal comes
    // when it is saved.
    for (int i = 0; i < row.delays; ++i)
        shape.insertProcessor(-1, makeDelay(3));
    if (row.nestedDelays >= 0)
    {
        auto nested = std::make_shared<CompositeAudioProcessor>();
        for (int i = 0; i < row.nestedDelays; ++i)
            nested->insertProcessor(-1, makeDelay(3));
        shape.insertProcessor(0, nested);
        const MemberStates nestedMembers(static_cast<std::size_t>(row.nestedDelays), {DelayProcessor::id, delayState});
        // Goes in front to match the insertion at index 0 above; the byte comparison further down
        // needs both forms in the same order.
        members.insert(members.begin(), {CompositeAudioProcessor::processorId, chainStateOf(nestedMembers)});
    }
    const Bytes state = chainStateOf(members);
    // The nested chain counts as a member itself: limit - 2 delays, one chain and one inner delay
    // make exactly the limit.
    const int entries = row.delays + (row.nestedDelays >= 0 ? 1 + row.nestedDelays : 0);
    EXPECT_EQ(shape.countMembersInAll(), entries);
    EXPECT_EQ(entries <= CompositeAudioProcessor::maxMembers, row.accepted) << "the limit counts what the count does";

    auto written = std::make_shared<MemoryStream>();
    EXPECT_EQ(shape.saveState(written), row.accepted);
    if (row.accepted)
    {
        // Shows that the hand-written form equals what the saver writes. This gives weight to the
        // rows over the limit, which the saver refuses and only the hand-written form can supply.
        EXPECT_EQ(written->toVector(), state);
    }

    CountingFactory factory;
    CompositeAudioProcessor target;
    target.setProcessorFactory(&factory);
    const std::vector<std::shared_ptr<BaseAudioProcessor>> before{makeDelay(1)};
    target.insertProcessor(-1, before.front());
    EXPECT_EQ(loadBytes(target, state), row.accepted);
    // Tells a state with too many members from a damaged one, as the load returns false for both.
    EXPECT_EQ(target.wasLastLoadOverMemberLimit(), !row.accepted);
    // Siblings still to be read are counted in advance. In NestedOneOverTheLimit the outer list
    // has limit - 1 entries and leaves room for one more, so the nested list of 2 is refused when
    // only the nested chain itself has been made.
    EXPECT_EQ(factory.made, row.made);
    if (row.accepted)
        EXPECT_EQ(target.getNumProcessors(), static_cast<int>(members.size()));
    else
        EXPECT_TRUE(target.getProcessors() == before) << "the chain keeps its own member";
}

constexpr int limit = CompositeAudioProcessor::maxMembers;

INSTANTIATE_TEST_SUITE_P(
    Rows, ChainMemberLimitTest,
    testing::Values(MemberLimitCase{"AtTheLimit", limit, -1, true, limit},
                    MemberLimitCase{"OneOverTheLimit", limit + 1, -1, false, 0},
                    MemberLimitCase{"AThousand", 1000, -1, false, 0},
                    MemberLimitCase{"NestedAtTheLimit", limit - 2, 1, true, limit},
                    // The nested chain is made first; its own list then finds fewer members left than it holds.
                    MemberLimitCase{"NestedOneOverTheLimit", limit - 2, 2, false, 1},
                    MemberLimitCase{"NestedThousand", 0, 1000, false, 1}),
    [](const testing::TestParamInfo<MemberLimitCase>& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ChainStateTest, CustomDataListInAMemberEntryReachesTheMember)
{
    // Written by hand: the chain itself never writes this list, but reads it.
    auto stream = std::make_shared<MemoryStream>();
    files::UbfWriter writer;
    ASSERT_TRUE(writer.open(stream));
    writer.beginList(CompositeAudioProcessor::chainListType);
    writer.beginList(CompositeAudioProcessor::memberEntryType);
    // The entry gets a header and a custom data list but no state chunk, so the successful load
    // also shows that the state chunk may be left out.
    writeMemberHeader(writer, ProfileProcessor::id);
    writer.beginList(CompositeAudioProcessor::customDataListType);
    auto segmentChunk = writer.beginChunk(CompositeAudioProcessor::customDataSegmentChunk);
    const std::vector<float> values{4.0f, 5.0f};
    ASSERT_TRUE(writeCustomDataSegment(*segmentChunk, CustomDataSegment("Profile", values.data(), 8)));
    // The segment was written straight into the open chunk, so the chunk has to be closed before
    // the lists. The three endList calls then close the custom data, the entry and the chain,
    // innermost first.
    writer.endChunk();
    writer.endList();
    writer.endList();
    writer.endList();

    CompositeAudioProcessor loaded;
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(loaded, stream->toVector()));
    auto profile = std::dynamic_pointer_cast<ProfileProcessor>(loaded.getProcessor(0));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->profile, values);
}

TEST_F(ChainStateTest, ChainFileIsReplacedWholeAndReadsBack)
{
    const std::string path = std::string(std::getenv("TMPDIR")) + "/restoration.chain";
    {
        // The old content is longer than the small chain that replaces it, so writing over it in
        // place would leave a tail of x bytes. The enclosing block closes this stream before the
        // save begins.
        std::ofstream stale(path, std::ios::binary);
        stale << std::string(4096, 'x');
    }
    ASSERT_TRUE(saveChainFile(chain, path));
    std::ifstream file(path, std::ios::binary);
    const Bytes onDisk{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(onDisk, saved);

    CompositeAudioProcessor loaded;
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loadChainFile(loaded, path));
    EXPECT_EQ(saveBytes(loaded), saved);
    // A file that is not there fails without touching the two members already loaded.
    EXPECT_FALSE(loadChainFile(loaded, path + ".missing"));
    EXPECT_EQ(loaded.getNumProcessors(), 2);
}

TEST(CompositeAudioProcessorTest, FourMemberChainAllocatesNothingPerBlock)
{
    CompositeAudioProcessor chain;
    for (int i = 0; i < 4; ++i)
    {
        auto member = makeDelay(i + 1, 0.9f);
        member->setFormats(stereo(), stereo());
        chain.insertProcessor(-1, member);
    }
    chain.setBypassed(2, true);
    ASSERT_TRUE(chain.setFormats(stereo(), stereo()));
    const Signal32 input(2, 512, 0.1f);
    // One block runs before the counter exists, so storage that is set up on first use is not
    // counted.
    chain.process(input, false);

    test::AllocationCounter counter;
    for (int block = 0; block < 100; ++block)
    {
        // Switching the chain's flag from block to block covers both paths, while member 2 stays
        // bypassed throughout by its own bit.
        const Signal32 output = chain.process(input, block % 2 == 0);
        ASSERT_EQ(output.getNumFrames(), 512);
    }
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace kelm::audio::compositeaudioprocessortest
