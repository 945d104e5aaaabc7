/*
 * Pins down how a processor base class handles its parameter table, listeners, formats, saved
 * state and properties. Small processors register their own parameter members in numbered slots,
 * and the tests then work through the base interface and look at the members directly to see what
 * was really stored. A recording listener notes the calls it gets, so silence can be checked as
 * well as notification. State tests build the expected bytes by hand, both to compare with what
 * saveState writes and to feed loadState with whole, cut or corrupt input. Streams must stand at
 * position zero before they are loaded.
 */
#include "dsp/processors/BaseAudioProcessor.h"

#include "core/MemoryStream.h"
#include "dsp/processors/CustomData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm::audio::baseaudioprocessortest
{
namespace
{
using files::MemoryStream;

/** Five slots: gain (float, dB), mode (int), enabled (bool), a null slot, mix (float, %). */
class FiveParameterProcessor : public BaseAudioProcessor
{
public:
    // Slot 3 is left out on purpose: registering slot 4 makes the table five long with a gap that
    // holds no parameter. The table works on the members themselves, so a write through the base
    // shows up in gain or mode.
    FiveParameterProcessor()
    {
        gain.configure("Gain", "dB", {-60.0f, 0.0f}, -6.0f, 2);
        mode.configure("Mode", "", {0, 3}, 1);
        enabled.configure("Enabled", "", true);
        mix.configure("Mix", "%", {0.0f, 100.0f}, 50.0f, 0);
        addParameter(0, &gain);
        addParameter(1, &mode);
        addParameter(2, &enabled);
        addParameter(4, &mix);
    }

    Signal32 process(const Signal32& input, bool) override { return input; }
    std::string getName() const override { return "Five"; }

    TypedProcessorParameter<float> gain;
    TypedProcessorParameter<int> mode;
    TypedProcessorParameter<bool> enabled;
    TypedProcessorParameter<float> mix;
};

// Three float parameters from -10 to 10 whose defaults equal their index: 0, 1 and 2. Different
// defaults make a mixed-up slot visible in saved state.
class ThreeParameterProcessor : public BaseAudioProcessor
{
public:
    ThreeParameterProcessor()
    {
        for (int i = 0; i < 3; ++i)
        {
            values[i].configure("Value" + std::to_string(i), "", {-10.0f, 10.0f}, static_cast<float>(i), 3);
            addParameter(i, &values[i]);
        }
    }

    Signal32 process(const Signal32& input, bool) override { return input; }
    std::string getName() const override { return "Three"; }

    TypedProcessorParameter<float> values[3];
};

// One parameter notification. The source is kept as a bare address, compared for identity only, so
// a test can tell who caused the change.
struct Heard
{
    int index;
    float value;
    const void* source;
};

// Keeps what it hears in order of arrival. Starts and ends of gestures share one list, and
// formatChanges holds only the input channel count of each change.
class RecordingListener : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int index, float value, const void* source) override
    {
        parameters.push_back({index, value, source});
    }
    void gestureStarted(int index) override { gestures.push_back(index); }
    // Ends are stored as -1 - index, so the end of gesture 1 becomes -2. The extra -1 keeps the
    // end of gesture 0 apart from its start, which a plain minus sign could not do.
    void gestureEnded(int index) override { gestures.push_back(-1 - index); }
    void stateLoaded() override { ++statesLoaded; }
    void formatChanged(const AudioFormat& input, const AudioFormat&) override
    {
        formatChanges.push_back(input.getNumChannels());
    }

    std::vector<Heard> parameters;
    std::vector<int> gestures;
    std::vector<int> formatChanges;
    int statesLoaded = 0;
};

// Copies the stream from its first byte to its size, whatever its current position, so it can be
// used straight after saving.
std::vector<unsigned char> bytesOf(MemoryStream& stream)
{
    const auto* data = reinterpret_cast<const unsigned char*>(stream.getData());
    return {data, data + stream.getSize()};
}

std::shared_ptr<MemoryStream> streamOf(const std::vector<unsigned char>& bytes)
{
    auto stream = std::make_shared<MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    // Writing leaves the position behind the last byte; without going back, a load would find
    // nothing to read.
    stream->setPosition(0);
    return stream;
}

// Adds the bytes of the value as they lie in memory, in the byte order of the machine. The type
// decides how many are added, so callers cast to a fixed width such as std::int32_t first.
template <typename T>
void append(std::vector<unsigned char>& bytes, T value)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Builds a parameter section: a 32-bit count, then a 32-bit index and a float for each record.
// Three records take 4 + 3 * 8 = 28 bytes, and an empty list still gives the 4 bytes of the count.
// Indices may be unordered or unknown, which some tests rely on.
std::vector<unsigned char> parameterState(const std::vector<std::pair<int, float>>& records)
{
    std::vector<unsigned char> bytes;
    append(bytes, static_cast<std::int32_t>(records.size()));
    for (const auto& [index, value] : records)
    {
        append(bytes, static_cast<std::int32_t>(index));
        append(bytes, value);
    }
    return bytes;
}

TEST(BaseAudioProcessorTest, SmallChangesAreNeitherWrittenNorAnnounced)
{
    FiveParameterProcessor processor;
    RecordingListener listener;
    processor.addListener(&listener);
    // A step of 0.0005 from the current -6 is dropped before both the write and the notification,
    // so the changed flag stays clear too. The step of 0.002 below is large enough to count.
    processor.setParameterValue(0, -6.0005f, &listener, true);
    EXPECT_EQ(processor.gain.get(), -6.0f);
    EXPECT_TRUE(listener.parameters.empty());
    EXPECT_FALSE(processor.gain.isChanged());

    processor.setParameterValue(0, -6.002f, &listener, true);
    EXPECT_EQ(processor.gain.get(), -6.002f);
    ASSERT_EQ(listener.parameters.size(), 1u);
    EXPECT_EQ(listener.parameters[0].index, 0);
    EXPECT_EQ(listener.parameters[0].value, -6.002f);
    EXPECT_EQ(listener.parameters[0].source, &listener);

    // With notify false the value is still written, but the listener keeps its single entry from
    // before.
    processor.setParameterValue(0, -3.0f, nullptr, false);
    EXPECT_EQ(processor.gain.get(), -3.0f);
    EXPECT_EQ(listener.parameters.size(), 1u);
}

TEST(BaseAudioProcessorTest, ListenersHearTheRequestedValueNotTheClampedOne)
{
    FiveParameterProcessor processor;
    RecordingListener first;
    RecordingListener second;
    processor.addListener(&first);
    processor.addListener(&second);
    // The range of gain ends at 0, so 5 is stored as 0 while listeners are told 5. A listener that
    // needs the effective value has to read it back.
    processor.setParameterValue(0, 5.0f, nullptr, true);
    EXPECT_EQ(processor.getParameterValue(0), 0.0f);
    ASSERT_EQ(first.parameters.size(), 1u);
    ASSERT_EQ(second.parameters.size(), 1u);
    EXPECT_EQ(first.parameters[0].value, 5.0f);
}

using IndexedCall = std::function<void(BaseAudioProcessor&, int)>;

// Pairs the name of an operation with a callable that runs it on a given index, so one test body
// covers four operations.
class BaseAudioProcessorBadIndexTest : public testing::TestWithParam<std::pair<std::string, IndexedCall>>
{
};

TEST_P(BaseAudioProcessorBadIndexTest, ThrowsOutOfRangeNamingTheParameterIndex)
{
    FiveParameterProcessor processor;
    // The table has five slots, so 5 is the first index past its end. Index 3 is absent from this
    // list because an empty slot is in range and does not throw.
    for (const int index : {-1, 5, 1000})
    {
        try
        {
            GetParam().second(processor, index);
            // Reached only if the call did not throw. The failure is not fatal, so the remaining
            // indices are still tried.
            ADD_FAILURE() << "index " << index << " accepted";
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_STREQ(e.what(), "Parameter index");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, BaseAudioProcessorBadIndexTest,
    testing::Values(std::pair<std::string, IndexedCall>{"getParameterRange",
                                                        [](BaseAudioProcessor& p, int i)
                                                        {
                                                            float lo = 0.0f, hi = 0.0f;
                                                            p.getParameterRange(i, &lo, &hi);
                                                        }},
                    std::pair<std::string, IndexedCall>{"getParameterValue",
                                                        [](BaseAudioProcessor& p, int i) { p.getParameterValue(i); }},
                    std::pair<std::string, IndexedCall>{"setParameterValue", [](BaseAudioProcessor& p, int i)
                                                        { p.setParameterValue(i, 1.0f, nullptr, true); }},
                    std::pair<std::string, IndexedCall>{"resetParameter", [](BaseAudioProcessor& p, int i)
                                                        { p.resetParameter(i, true, nullptr); }}),
    [](const auto& testInfo) { return testInfo.param.first; });

TEST(BaseAudioProcessorTest, QueriesOfAnInvalidIndexReportNotValid)
{
    FiveParameterProcessor processor;
    // These queries never throw for a bad index, unlike reading or writing a value. The empty slot
    // 3 gets the same answer as -1 and 5: not valid, precision 2 and empty text.
    for (const int index : {-1, 3, 5})
    {
        EXPECT_FALSE(processor.isParameterValid(index));
        const ParameterInfo info = processor.getParameterInfo(index);
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.precision, 2);
        EXPECT_TRUE(info.name.empty());
        EXPECT_EQ(processor.getParameterText(index), "");
    }
    const ParameterInfo gain = processor.getParameterInfo(0);
    EXPECT_TRUE(gain.valid);
    EXPECT_EQ(gain.name, "Gain");
    EXPECT_EQ(gain.unit, "dB");
    EXPECT_EQ(gain.minimum, -60.0f);
    EXPECT_EQ(gain.maximum, 0.0f);
    EXPECT_EQ(gain.defaultValue, -6.0f);
    EXPECT_EQ(processor.getNumParameters(), 5);
}

TEST(BaseAudioProcessorTest, NullSlotIsSkippedQuietly)
{
    FiveParameterProcessor processor;
    RecordingListener listener;
    processor.addListener(&listener);
    // Writing to the empty slot changes nothing and tells nobody, even with notify true.
    processor.setParameterValue(3, 1.0f, nullptr, true);
    EXPECT_TRUE(listener.parameters.empty());
    EXPECT_EQ(processor.getParameterValue(3), 0.0f);
    // The bounds start at 1 so that the zeros checked below must have been written by the call.
    float lo = 1.0f, hi = 1.0f;
    processor.getParameterRange(3, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    // Resetting differs from writing here: the listener is told about the empty slot, with 0 as
    // the value.
    processor.resetParameter(3, true, nullptr);
    ASSERT_EQ(listener.parameters.size(), 1u);
    EXPECT_EQ(listener.parameters[0].value, 0.0f);
}

TEST(BaseAudioProcessorTest, ResetParameterWritesTheDefaultEvenWhenClose)
{
    FiveParameterProcessor processor;
    RecordingListener listener;
    processor.addListener(&listener);
    processor.setParameterValue(0, -6.01f, nullptr, false);
    // The write above set the changed flag. It is cleared here so that the flag found after the
    // reset can only come from the reset.
    processor.gain.testAndClearChanged();
    processor.resetParameter(0, true, &listener);
    EXPECT_EQ(processor.gain.get(), -6.0f);
    EXPECT_TRUE(processor.gain.testAndClearChanged());
    ASSERT_EQ(listener.parameters.size(), 1u);
    EXPECT_EQ(listener.parameters[0].value, -6.0f);
    EXPECT_EQ(listener.parameters[0].source, &listener);
}

struct TextCase
{
    int index;
    float value;
    std::string expected;
};

class BaseAudioProcessorTextTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(BaseAudioProcessorTextTest, ShowsValueWithPrecisionSpaceAndUnit)
{
    FiveParameterProcessor processor;
    processor.setParameterValue(GetParam().index, GetParam().value, nullptr, false);
    EXPECT_EQ(processor.getParameterText(GetParam().index), GetParam().expected);
}

// The unit always follows a space, so parameters without a unit end in one, as in "3 ". Precision
// comes from each parameter: gain shows -12.345 with two digits as -12.35, and mix shows 25.4 with
// none as 25. A bool is shown as a number.
INSTANTIATE_TEST_SUITE_P(Texts, BaseAudioProcessorTextTest,
                         testing::Values(TextCase{0, -0.5f, "-0.50 dB"}, TextCase{0, -12.345f, "-12.35 dB"},
                                         TextCase{1, 3.0f, "3 "}, TextCase{2, 0.0f, "0 "}, TextCase{4, 25.4f, "25 %"}));

TEST(BaseAudioProcessorTest, SameFormatsAreAcceptedSilently)
{
    FiveParameterProcessor processor;
    RecordingListener listener;
    processor.addListener(&listener);
    const AudioFormat stereo = makeChannelLayout(2, 44100.0);
    EXPECT_TRUE(processor.setFormats(stereo, stereo));
    EXPECT_TRUE(processor.setFormats(stereo, stereo));
    EXPECT_TRUE(processor.setFormats(makeChannelLayout(1, 44100.0), stereo));
    // Three accepted calls give two entries: the first sets stereo, the repeat changes nothing,
    // and the third changes only the input to mono.
    EXPECT_EQ(listener.formatChanges, (std::vector<int>{2, 1}));
    EXPECT_EQ(processor.getInputFormat(), makeChannelLayout(1, 44100.0));
    EXPECT_EQ(processor.getOutputFormat(), stereo);
}

TEST(BaseAudioProcessorTest, BaseReportsStreamingWithoutLatency)
{
    FiveParameterProcessor processor;
    const LatencyInfo info = processor.getLatencyInfo();
    EXPECT_EQ(info.mode, 0);
    EXPECT_EQ(info.latency, 0);
    EXPECT_EQ(info.outputDelay, 0);
    EXPECT_EQ(info.rateRatio, 1.0);
    // The block size is -1 until it is set through setIntSetting.
    EXPECT_EQ(processor.getBlockSize(), -1);
    processor.setIntSetting(512);
    EXPECT_EQ(processor.getBlockSize(), 512);
    EXPECT_TRUE(processor.getProcessorId().isNull());
    EXPECT_FALSE(processor.hasEditor());
    EXPECT_EQ(processor.createEditor(), nullptr);
    EXPECT_FALSE(processor.analyze(Signal32(1, 4, 0.0f), true));
}

TEST(BaseAudioProcessorTest, SavedParameterStateHasTheFixedLayout)
{
    ThreeParameterProcessor processor;
    processor.setParameterValue(1, -2.5f, nullptr, false);
    auto stream = std::make_shared<MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    // Parameters that were never touched are saved as well, here with their defaults 0 and 2, so a
    // state holds the whole table.
    EXPECT_EQ(bytesOf(*stream), parameterState({{0, 0.0f}, {1, -2.5f}, {2, 2.0f}}));
    EXPECT_EQ(stream->getSize(), 28);
}

TEST(BaseAudioProcessorTest, NullSlotIsSavedAsZero)
{
    FiveParameterProcessor processor;
    auto stream = std::make_shared<MemoryStream>();
    ASSERT_TRUE(processor.saveState(stream));
    // Values of every type are saved as floats: mode 1 and enabled true both become 1. The empty
    // slot keeps its record, so the indices of a saved table run without gaps.
    EXPECT_EQ(bytesOf(*stream), parameterState({{0, -6.0f}, {1, 1.0f}, {2, 1.0f}, {3, 0.0f}, {4, 50.0f}}));
}

TEST(BaseAudioProcessorTest, StateRoundTripsIntoAnotherInstance)
{
    FiveParameterProcessor source;
    source.setParameterValue(0, -20.0f, nullptr, false);
    source.setParameterValue(1, 3.0f, nullptr, false);
    source.setParameterValue(2, 0.0f, nullptr, false);
    auto stream = std::make_shared<MemoryStream>();
    ASSERT_TRUE(source.saveState(stream));
    // Saving has moved the position to the end of the data, so it must go back before the load.
    stream->setPosition(0);

    FiveParameterProcessor target;
    RecordingListener listener;
    target.addListener(&listener);
    EXPECT_TRUE(target.loadState(stream));
    EXPECT_EQ(target.gain.get(), -20.0f);
    EXPECT_EQ(target.mode.get(), 3);
    EXPECT_FALSE(target.enabled.get());
    // Loading does not announce single values. Listeners get one stateLoaded call and have to read
    // the values again.
    EXPECT_TRUE(listener.parameters.empty());
    EXPECT_EQ(listener.statesLoaded, 1);
}

TEST(BaseAudioProcessorTest, UnknownIndicesAreSkippedAndMissingOnesKeepTheirValues)
{
    FiveParameterProcessor processor;
    RecordingListener listener;
    processor.addListener(&listener);
    // Index 7 is outside the table and index 3 is the empty slot; both records are read and
    // dropped without failing the load. Only mode is written, and position 28 shows that all three
    // records were consumed.
    auto stream = streamOf(parameterState({{7, 1.0f}, {3, 9.0f}, {1, 2.0f}}));
    EXPECT_TRUE(processor.loadState(stream));
    EXPECT_EQ(processor.mode.get(), 2);
    EXPECT_EQ(processor.gain.get(), -6.0f);
    EXPECT_EQ(listener.statesLoaded, 1);
    EXPECT_EQ(stream->getPosition(), 28);
}

/** A light variant as the catalogue builds them: fixes value 2, then leaves values 0 and 2 out of its table. */
class LightProcessor : public ThreeParameterProcessor
{
public:
    // The order matters: once a slot is removed, writes to it are ignored, so value 2 has to be
    // fixed at 7 before it leaves the table.
    LightProcessor()
    {
        setParameterValue(2, 7.0f, nullptr, true);
        removeParameter(0);
        removeParameter(2);
    }
    using BaseAudioProcessor::removeParameter;
};

TEST(BaseAudioProcessorTest, RemovedParametersKeepTheTableLengthButCountAsAbsent)
{
    LightProcessor processor;
    EXPECT_EQ(processor.getNumParameters(), 3);
    for (const int index : {0, 2})
    {
        EXPECT_FALSE(processor.isParameterValid(index));
        EXPECT_EQ(processor.getParameterValue(index), 0.0f);
        EXPECT_FALSE(processor.getParameterInfo(index).valid);
        EXPECT_TRUE(processor.getParameterText(index).empty());
    }
    EXPECT_TRUE(processor.isParameterValid(1));
    // Removal takes the parameter out of the table but leaves the member alone. Its 7 is still
    // there although the base reads index 2 as 0.
    EXPECT_EQ(processor.values[2].get(), 7.0f);

    auto saved = std::make_shared<MemoryStream>();
    ASSERT_TRUE(processor.saveState(saved));
    EXPECT_EQ(bytesOf(*saved), parameterState({{0, 0.0f}, {1, 1.0f}, {2, 0.0f}}));

    // The records for 0 and 2 are skipped like those of an empty slot, so a full state can be
    // loaded without overwriting the fixed 7.
    EXPECT_TRUE(processor.loadState(streamOf(parameterState({{0, 5.0f}, {1, -3.0f}, {2, 4.0f}}))));
    EXPECT_EQ(processor.values[0].get(), 0.0f);
    EXPECT_EQ(processor.values[1].get(), -3.0f);
    EXPECT_EQ(processor.values[2].get(), 7.0f);

    EXPECT_THROW(processor.removeParameter(3), std::out_of_range);
    EXPECT_THROW(processor.removeParameter(-1), std::out_of_range);
    EXPECT_EQ(processor.getNumParameters(), 3);
}

TEST(BaseAudioProcessorTest, StateLoadedIsToldOnceEvenWhenNothingChanged)
{
    FiveParameterProcessor processor;
    RecordingListener listener;
    processor.addListener(&listener);
    // A count of zero is a valid state, not a short one.
    EXPECT_TRUE(processor.loadState(streamOf(parameterState({}))));
    EXPECT_EQ(listener.statesLoaded, 1);
}

TEST(BaseAudioProcessorTest, StateWithoutCustomDataLeavesFollowingBytesUnread)
{
    FiveParameterProcessor processor;
    std::vector<unsigned char> bytes = parameterState({{0, -1.0f}});
    // FiveParameterProcessor does not derive from BaseCustomData, so loading stops after the
    // parameters, at 4 + 8 = 12 bytes, and leaves the tag and the count to whoever reads the
    // stream next.
    append(bytes, BaseAudioProcessor::defaultCustomDataTag);
    append(bytes, std::int32_t{0});
    auto stream = streamOf(bytes);
    EXPECT_TRUE(processor.loadState(stream));
    EXPECT_EQ(stream->getPosition(), 12);
}

// Regression: a short or corrupt state used to be applied as far as it went (or read past its end, or size a
// table from a corrupt count); now it is refused whole and the processor keeps its state.
TEST(BaseAudioProcessorTest, TruncatedStateIsRefusedAndAppliesNothing)
{
    const std::vector<unsigned char> full = parameterState({{0, -30.0f}, {1, 2.0f}, {4, 10.0f}});
    // Tries every length from 0 to 27. Cuts between records, at 4, 12 and 20 bytes, matter most:
    // each record present is complete there, and only the count of three reveals the loss.
    for (std::size_t length = 0; length < full.size(); ++length)
    {
        FiveParameterProcessor processor;
        RecordingListener listener;
        processor.addListener(&listener);
        const std::vector<unsigned char> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(processor.loadState(streamOf(cut))) << "length " << length;
        EXPECT_EQ(processor.gain.get(), -6.0f) << "length " << length;
        EXPECT_EQ(listener.statesLoaded, 0) << "length " << length;
    }
}

TEST(BaseAudioProcessorTest, CorruptParameterCountIsRefused)
{
    // One record follows each count. A count of 4 would fit the five slots, so it has to be
    // refused for lack of data; the largest count would need far more bytes than a 32-bit size can
    // express.
    for (const std::int32_t count : {-1, 4, 0x7fffffff})
    {
        std::vector<unsigned char> bytes;
        append(bytes, count);
        append(bytes, std::int32_t{0});
        append(bytes, -1.0f);
        FiveParameterProcessor processor;
        EXPECT_FALSE(processor.loadState(streamOf(bytes))) << "count " << count;
        EXPECT_EQ(processor.gain.get(), -6.0f);
    }
    FiveParameterProcessor processor;
    EXPECT_FALSE(processor.loadState(nullptr));
    EXPECT_FALSE(processor.saveState(nullptr));
}

// Refuses writes to index 2 by throwing. This works during a load because loadState writes through
// the virtual setParameterValue.
class CheckingProcessor : public FiveParameterProcessor
{
public:
    void setParameterValue(int index, float value, const void* source, bool notify) override
    {
        if (index == 2)
            throw std::out_of_range("Parameter index");
        FiveParameterProcessor::setParameterValue(index, value, source, notify);
    }
};

TEST(BaseAudioProcessorTest, ParameterWriteErrorStopsLoadingWithoutTellingListeners)
{
    CheckingProcessor processor;
    RecordingListener listener;
    processor.addListener(&listener);
    EXPECT_FALSE(processor.loadState(streamOf(parameterState({{0, -12.0f}, {2, 0.0f}, {4, 10.0f}}))));
    // A failing write is no rollback. The data was complete, so loading began: gain keeps its new
    // -12, mix after the failing index is never reached, and the exception is turned into a false
    // result.
    EXPECT_EQ(processor.gain.get(), -12.0f);
    EXPECT_EQ(processor.mix.get(), 50.0f);
    EXPECT_EQ(listener.statesLoaded, 0);
}

/** Three parameters and one custom segment "Profile" of 16 bytes. */
class CustomDataProcessor : public ThreeParameterProcessor, public BaseCustomData
{
public:
    void getCustomData(std::vector<CustomDataSegment>& segments) override
    {
        segments.emplace_back("Profile", payload.data(), static_cast<int>(payload.size()));
    }
    void setCustomData(const std::vector<CustomDataSegment>& segments) override
    {
        // Calls are counted apart from the data, since an empty list and no call at all would look
        // the same in received.
        ++setCalls;
        received = segments;
    }

    std::vector<unsigned char> payload{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<CustomDataSegment> received;
    int setCalls = 0;
};

// Builds a state with one segment: 28 bytes of parameters, the 8-byte tag, a segment count, the
// name length, the name without a terminator, the payload length and the payload. The tag is an
// argument so that a foreign one can be tried.
std::vector<unsigned char> customState(std::uint64_t tag, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> bytes = parameterState({{0, 1.0f}, {1, 2.0f}, {2, 3.0f}});
    append(bytes, tag);
    append(bytes, std::int32_t{1});
    append(bytes, std::int32_t{7});
    for (const char c : std::string("Profile"))
        bytes.push_back(static_cast<unsigned char>(c));
    append(bytes, static_cast<std::int32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST(BaseAudioProcessorTest, CustomDataFollowsTheParametersAfterTheTag)
{
    CustomDataProcessor processor;
    processor.setParameterValue(0, 1.0f, nullptr, false);
    processor.setParameterValue(1, 2.0f, nullptr, false);
    processor.setParameterValue(2, 3.0f, nullptr, false);
    auto stream = std::make_shared<MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    const std::vector<unsigned char> bytes = bytesOf(*stream);
    // 28 for the parameters, 8 for the tag, 4 for the segment count, 4 + 7 for the name and 4 + 16
    // for the payload make 71.
    EXPECT_EQ(bytes.size(), 71u);
    EXPECT_EQ(bytes, customState(BaseAudioProcessor::defaultCustomDataTag, processor.payload));
    // The expected state above uses the same constant as the saving code, so a changed tag would
    // go unnoticed there. Comparing bytes 28 to 35 with literals fixes the stored format itself.
    const std::vector<unsigned char> tagBytes(bytes.begin() + 28, bytes.begin() + 36);
    EXPECT_EQ(tagBytes, (std::vector<unsigned char>{0xAF, 0xD0, 0x5D, 0x04, 0xEB, 0x05, 0xA0, 0x96}));
}

TEST(BaseAudioProcessorTest, CustomDataIsHandedBackOnLoad)
{
    CustomDataProcessor processor;
    std::vector<unsigned char> payload(16);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<unsigned char>(100 + i);
    EXPECT_TRUE(processor.loadState(streamOf(customState(BaseAudioProcessor::defaultCustomDataTag, payload))));
    EXPECT_EQ(processor.getParameterValue(2), 3.0f);
    ASSERT_EQ(processor.setCalls, 1);
    ASSERT_EQ(processor.received.size(), 1u);
    EXPECT_EQ(processor.received[0].name, "Profile");
    EXPECT_EQ(processor.received[0].stream->getPosition(), 0);
    EXPECT_EQ(bytesOf(*processor.received[0].stream), payload);
}

TEST(BaseAudioProcessorTest, EmptySegmentListIsStillHandedOver)
{
    CustomDataProcessor processor;
    // Tag and count are present but no segment follows. The processor still gets one call with an
    // empty list, which differs from a state without the tag.
    std::vector<unsigned char> bytes = parameterState({});
    append(bytes, BaseAudioProcessor::defaultCustomDataTag);
    append(bytes, std::int32_t{0});
    EXPECT_TRUE(processor.loadState(streamOf(bytes)));
    EXPECT_EQ(processor.setCalls, 1);
    EXPECT_TRUE(processor.received.empty());
}

TEST(BaseAudioProcessorTest, ForeignTagLeavesTheStreamAfterTheParameters)
{
    CustomDataProcessor processor;
    RecordingListener listener;
    processor.addListener(&listener);
    auto stream = streamOf(customState(0x1122334455667788ull, processor.payload));
    EXPECT_TRUE(processor.loadState(stream));
    // The foreign tag has been looked at, yet the position is back at its first byte, so another
    // reader can take over from there. The parameters count as loaded.
    EXPECT_EQ(stream->getPosition(), 28);
    EXPECT_EQ(processor.setCalls, 0);
    EXPECT_EQ(processor.getParameterValue(1), 2.0f);
    EXPECT_EQ(listener.statesLoaded, 1);
}

TEST(BaseAudioProcessorTest, TruncatedCustomDataIsRefusedAndAppliesNothing)
{
    const std::vector<unsigned char> full = customState(BaseAudioProcessor::defaultCustomDataTag, {1, 2, 3, 4});
    // From a complete tag on, the section is ours: any shorter cut is a damaged state.
    for (std::size_t length = 36; length < full.size(); ++length)
    {
        CustomDataProcessor processor;
        const std::vector<unsigned char> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(processor.loadState(streamOf(cut))) << "length " << length;
        EXPECT_EQ(processor.setCalls, 0) << "length " << length;
        // The parameters are complete in each cut, yet value 0 keeps its default instead of 1: the
        // custom section is checked before anything is written.
        EXPECT_EQ(processor.getParameterValue(0), 0.0f) << "length " << length;
    }
    std::vector<unsigned char> corrupt = parameterState({});
    append(corrupt, BaseAudioProcessor::defaultCustomDataTag);
    append(corrupt, std::int32_t{0x7fffffff});
    CustomDataProcessor processor;
    EXPECT_FALSE(processor.loadState(streamOf(corrupt)));
    EXPECT_EQ(processor.setCalls, 0);
}

TEST(BaseAudioProcessorTest, ProcessingRangeComesFromPropertyThree)
{
    FiveParameterProcessor processor;
    const types::Range<long long> fallback{5, 6};
    // Without the property the caller's fallback comes back, while the plain getter throws.
    EXPECT_EQ(processor.getProcessingRangeOr(fallback), fallback);
    EXPECT_THROW(processor.getProcessingRange(), std::runtime_error);
    processor.setInt64Range(BaseAudioProcessor::processingRangePropertyId, {100, 4000});
    EXPECT_EQ(processor.getProcessingRange(), (types::Range<long long>{100, 4000}));
    EXPECT_EQ(processor.getProcessingRangeOr(fallback), (types::Range<long long>{100, 4000}));
    // Overwrites the range with an int under the same id. The property now exists but has the
    // wrong type, which gives a different failure from a missing one.
    processor.setInt(BaseAudioProcessor::processingRangePropertyId, 3);
    try
    {
        processor.getProcessingRange();
        FAIL() << "int read as a range";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }
}

TEST(BaseAudioProcessorTest, ListenersAreRemovedEverywhereAndMayLeaveWhileNotified)
{
    FiveParameterProcessor processor;
    RecordingListener twice;
    processor.addListener(&twice);
    processor.addListener(&twice);
    processor.notifyGestureStarted(1);
    processor.notifyGestureEnded(1);
    // A listener added twice is called twice for each event. A single removeListener then drops
    // both entries, as the silent write below shows.
    EXPECT_EQ(twice.gestures, (std::vector<int>{1, 1, -2, -2}));
    processor.removeListener(&twice);
    processor.setParameterValue(0, -1.0f, nullptr, true);
    EXPECT_TRUE(twice.parameters.empty());

    struct Leaving : RecordingListener
    {
        BaseAudioProcessor* owner = nullptr;
        void stateLoaded() override
        {
            RecordingListener::stateLoaded();
            // Leaves the list from inside the callback, while the processor is still going through
            // its listeners.
            owner->removeListener(this);
        }
    } leaving;
    leaving.owner = &processor;
    RecordingListener staying;
    // The leaving listener is added first so that its removal happens with another one still to be
    // told. A plain walk over a shrinking list could skip staying, which must hear both loads.
    processor.addListener(&leaving);
    processor.addListener(&staying);
    EXPECT_TRUE(processor.loadState(streamOf(parameterState({}))));
    EXPECT_TRUE(processor.loadState(streamOf(parameterState({}))));
    EXPECT_EQ(leaving.statesLoaded, 1);
    EXPECT_EQ(staying.statesLoaded, 2);
}
} // namespace
} // namespace kelm::audio::baseaudioprocessortest
