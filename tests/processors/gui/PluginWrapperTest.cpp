/*
 * Checks the wrapper that hosts a JUCE plug-in by feeding it known ramps and reading back what
 * came out: the audio, the saved record, or the chunk a fixture plug-in writes about itself. The
 * helper prepared() opens a plug-in by name, sets channel layouts at one rate and a block size of
 * 512, and expectChannels then compares the result with the input channel by channel. State
 * travels as a record of an identifier and opaque bytes, which small helpers build, parse and
 * damage. Tests of what happens during a plug-in's preparation use a separate fixture with its own
 * plug-in. Editor tests pump messages, because closing and layout can be posted rather than done
 * at once.
 */
#include "processors/JuceProcessorWrapper.h"

#include "core/MemoryStream.h"
#include "core/TranslationHook.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "processors/ProcessorCatalogue.h"
#include "processors/ProcessorUI.h"
#include "tests/processors/gui/HostedPluginTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/gui/ChildLookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test::pluginwrappertest
{
namespace
{
using audio::JuceProcessorWrapper;
using audio::PluginStateRecord;
using audio::Signal32;

/** GoodVst's chunk, as the fixture lays it out. */
struct GoodVstChunk
{
    // The tag is four letters without a terminator. With 4-byte floats and 8-byte doubles the
    // first four fields fill offsets 0 to 15, so the doubles fall at 16 and 24 without padding and
    // the 32 bytes can be copied in one go. Reordering the fields would break that.
    char tag[4];
    float gain;
    std::int32_t timeSigNumerator;
    std::int32_t timeSigDenominator;
    double tempo;
    double samplePosition;
};

// A refused save is reported as a non-fatal failure and the helper still returns whatever reached
// the stream, so a caller's comparison also runs and may fail as well.
std::vector<char> savedState(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    return stream->toVector();
}

std::shared_ptr<files::MemoryStream> streamOf(const std::vector<char>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>();
    // An empty vector may give a null data pointer, so an empty input leaves the stream untouched.
    if (!bytes.empty())
        stream->write(bytes.data(), static_cast<int>(bytes.size()));
    // Writing leaves the position after the last byte; without the rewind a reader would start at
    // the end and find nothing.
    stream->setPosition(0);
    return stream;
}

// Goes through the same reader as loading does. When the bytes don't parse, the test fails but
// goes on with an empty record instead of dereferencing an empty optional.
PluginStateRecord recordOf(const std::vector<char>& bytes)
{
    auto stream = streamOf(bytes);
    auto record = audio::readPluginStateRecord(*stream);
    EXPECT_TRUE(record.has_value());
    return record.value_or(PluginStateRecord{});
}

// The inverse of recordOf, for tests that need a record of a plug-in that was never opened.
std::vector<char> bytesOf(const PluginStateRecord& record)
{
    files::MemoryStream stream;
    EXPECT_TRUE(audio::writePluginStateRecord(stream, record));
    return stream.toVector();
}

/** The chunk GoodVst wrote into its saved state: the last bytes, after JUCE's own header (which holds the unique id,
    spelt like the tag). */
std::optional<GoodVstChunk> goodVstChunkOf(JuceProcessorWrapper& wrapper)
{
    const auto state = recordOf(savedState(wrapper)).state;
    const std::string text(state.begin(), state.end());
    const auto at = text.rfind("KGVS");
    // The whole chunk has to fit behind the tag before it is copied. In a state of 220 bytes with
    // the tag at 200, 200 + 32 exceeds 220 and the result is empty.
    if (at == std::string::npos || at + sizeof(GoodVstChunk) > state.size())
        return std::nullopt;
    // Copied rather than cast, because the tag can sit at an offset that is not aligned for a
    // double.
    GoodVstChunk chunk;
    std::memcpy(&chunk, state.data() + at, sizeof chunk);
    return chunk;
}

/** A different ramp on every channel, so a wrong channel shows. */
Signal32 ramps(int channels, int frames)
{
    // Sample values repeat every 50 frames and scale with the channel number: channel 1, frame 10
    // is 2 x 0.01 x (10 - 25) = -0.3. Frame 0 is not zero (-0.25 on channel 0), so silence differs
    // from the input there; frame 25 is zero on all channels.
    Signal32 signal(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            signal.getWritePointer(c)[i] = static_cast<float>(c + 1) * 0.01f * static_cast<float>(i % 50 - 25);
    return signal;
}

/** Channel c of result is factor x input channel sources[c] (-1: silence). */
void expectChannels(const Signal32& result, const Signal32& input, const std::vector<int>& sources, float factor)
{
    // The sizes are compared first, so the loops below can't read past either signal. A failed
    // ASSERT leaves this helper only; the calling test carries on.
    ASSERT_EQ(result.getNumChannels(), static_cast<int>(sources.size()));
    ASSERT_EQ(result.getNumFrames(), input.getNumFrames());
    for (int c = 0; c < result.getNumChannels(); ++c)
        for (int i = 0; i < result.getNumFrames(); ++i)
        {
            // The index runs over output channels and the value names an input channel: {0, 0}
            // means that both outputs carry input channel 0.
            const int source = sources[static_cast<std::size_t>(c)];
            const float expected = source < 0 ? 0.0f : factor * input.getReadPointer(source)[i];
            ASSERT_NEAR(result.getReadPointer(c)[i], expected, 1.0e-6f) << "channel " << c << ", frame " << i;
        }
}

class PluginWrapperTest : public HostedPluginTest
{
protected:
    // Returns a wrapper that is ready to process. The checks are EXPECTs because googletest's
    // fatal assertions need a function returning void, so a test that depends on success may
    // assert it again.
    std::shared_ptr<JuceProcessorWrapper> prepared(const juce::String& name, int inputChannels = 2,
                                                   int outputChannels = 2, double rate = 48000.0)
    {
        auto wrapper = plugins->open(name);
        EXPECT_TRUE(wrapper->hasPlugin()) << name;
        EXPECT_TRUE(wrapper->setFormats(audio::makeChannelLayout(inputChannels, rate),
                                        audio::makeChannelLayout(outputChannels, rate)));
        wrapper->setIntSetting(512);
        return wrapper;
    }
};

TEST_F(PluginWrapperTest, WithoutAPluginAudioPassesThroughAndNothingIsSaved)
{
    // An empty identifier names no plug-in, which gives the wrapper its unavailable name and no
    // parameters while it still accepts formats.
    auto wrapper = std::make_shared<JuceProcessorWrapper>(plugins->makeContext(), juce::String());
    EXPECT_EQ(wrapper->getName(), "Unavailable Plug-in");
    EXPECT_EQ(wrapper->getProcessorId(), JuceProcessorWrapper::processorId);
    EXPECT_EQ(wrapper->getNumParameters(), 0);
    EXPECT_TRUE(wrapper->hasEditor());
    const auto format = audio::makeChannelLayout(2, 48000.0);
    EXPECT_TRUE(wrapper->setFormats(format, format));

    const Signal32 input = ramps(2, 256);
    const Signal32 result = wrapper->process(input, false);
    // Equal storage is stricter than equal samples: the block is handed on without being copied.
    EXPECT_EQ(result.getStorage(), input.getStorage());

    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_FALSE(wrapper->saveState(stream));
    EXPECT_EQ(stream->getSize(), 0);
}

TEST_F(PluginWrapperTest, SavedStateIsTheRecordAndLoadsIntoAWrapperWithoutAPlugin)
{
    // The source's parameter is moved off its initial value before saving, so the target can't
    // pass by merely opening the plug-in afresh.
    auto source = prepared("GoodVst");
    source->setParameterValue(0, 0.25f, nullptr, true);
    const auto bytes = savedState(*source);
    const auto record = recordOf(bytes);
    EXPECT_EQ(record.identifier, plugins->identifierOf("GoodVst").toStdString());
    EXPECT_FALSE(record.state.empty());
    // The record is a 4-byte identifier length, the identifier, a 4-byte state size and the state,
    // with nothing in between or after. An identifier of 20 characters and a state of 100 bytes
    // would make 4 + 20 + 4 + 100 = 128.
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), 4 + static_cast<std::int64_t>(record.identifier.size()) + 4 +
                                                           static_cast<std::int64_t>(record.state.size()));

    // As a loading chain gets it: from the catalogue, without a plug-in.
    auto made = audio::makeProcessorFactory(plugins->host.formats, plugins->host.known)
                    .createProcessor(JuceProcessorWrapper::processorId);
    // The factory returns the general processor type; the cast confirms that the id leads to this
    // wrapper.
    auto target = std::dynamic_pointer_cast<JuceProcessorWrapper>(made);
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(target->hasPlugin());
    const auto format = audio::makeChannelLayout(2, 48000.0);
    // The formats arrive before there is a plug-in. The load below has to apply them itself, since
    // nothing sets them again before isPrepared and process are checked.
    target->setFormats(format, format);
    ASSERT_TRUE(target->loadState(streamOf(bytes)));
    EXPECT_EQ(target->getName(), "GoodVst");
    EXPECT_TRUE(target->isPrepared());
    EXPECT_NEAR(target->getParameterValue(0), 0.25f, 1.0e-6f);
    const Signal32 input = ramps(2, 300);
    // The fixture's gain is twice the parameter, so the restored 0.25 scales the input by 0.5. A
    // load that lost the value would leave the initial 0.5 and a factor of 1.
    expectChannels(target->process(input, false), input, {0, 1}, 0.5f);
}

TEST_F(PluginWrapperTest, IdentifierMatchesOnItsSuffixWhateverThePrefixAndCase)
{
    const auto identifier = plugins->identifierOf("GoodVst");
    // Finds the dash before the last two parts. For "VST3-Gone-1234abcd-5678ef90" the cut at the
    // last dash leaves "VST3-Gone-1234abcd", whose own last dash is at 9, so the suffix is
    // "-1234abcd-5678ef90".
    const auto suffixStart = identifier.upToLastOccurrenceOf("-", false, false).lastIndexOfChar('-');
    ASSERT_GT(suffixStart, 0);
    // Both differences are tried at once: a foreign prefix, itself with a dash in it, and a suffix
    // in upper case. With the example above this gives "Elsewhere-Renamed-1234ABCD-5678EF90".
    const auto other = "Elsewhere-Renamed" + identifier.substring(suffixStart).toUpperCase();
    JuceProcessorWrapper wrapper(plugins->makeContext(), other);
    EXPECT_TRUE(wrapper.hasPlugin()) << other;
    EXPECT_EQ(wrapper.getName(), "GoodVst");
}

// One routing row. The sources list holds one entry per output channel, so its length must equal
// outputChannels or expectChannels fails on the size.
struct ChannelCase
{
    const char* name;
    const char* plugin;
    int inputChannels;
    int outputChannels;
    std::vector<int> sources;
};

class PluginWrapperChannelTest : public PluginWrapperTest, public testing::WithParamInterface<ChannelCase>
{
};

TEST_P(PluginWrapperChannelTest, InputChannelsRepeatAndExtraOutputsComeFromTheInput)
{
    const auto& row = GetParam();
    auto wrapper = prepared(row.plugin, row.inputChannels, row.outputChannels);
    const Signal32 input = ramps(row.inputChannels, 200);
    const Signal32 result = wrapper->process(input, false);
    // GoodVst's gain is 0.5 at first: x1, so plug-in channels and input channels compare alike.
    expectChannels(result, input, row.sources, 1.0f);
}

// In StereoInFourOut, outputs 2 and 3 have no input channel of the same number and must be silent,
// not repeats. In StereoOverMonoPlugin, output 1 must equal input channel 1 rather than a second
// copy of channel 0. Only a single input channel is repeated, as in MonoInStereoOut.
INSTANTIATE_TEST_SUITE_P(Layouts, PluginWrapperChannelTest,
                         testing::Values(ChannelCase{"MonoIntoStereoPlugin", "GoodVst", 1, 1, {0}},
                                         ChannelCase{"MonoInStereoOut", "GoodVst", 1, 2, {0, 0}},
                                         ChannelCase{"FourChannelsOverStereo", "GoodVst", 4, 4, {0, 1, 2, 3}},
                                         ChannelCase{"StereoInFourOut", "GoodVst", 2, 4, {0, 1, -1, -1}},
                                         ChannelCase{"StereoOverMonoPlugin", "MonoVst", 2, 2, {0, 1}}),
                         [](const testing::TestParamInfo<ChannelCase>& row) { return std::string(row.param.name); });

TEST_F(PluginWrapperTest, UnequalRatesAreRefusedAndLeaveThePluginUnprepared)
{
    auto wrapper = prepared("GoodVst");
    ASSERT_TRUE(wrapper->isPrepared());
    // The wrapper was ready at 48000 before this call. A refusal must not leave that older
    // preparation standing, or the plug-in would go on running with formats the caller no longer
    // uses.
    EXPECT_FALSE(wrapper->setFormats(audio::makeChannelLayout(2, 44100.0), audio::makeChannelLayout(2, 48000.0)));
    EXPECT_FALSE(wrapper->isPrepared());
    const Signal32 input = ramps(2, 64);
    // An unprepared plug-in is passed by, and with equal channel counts the input block itself
    // comes back.
    EXPECT_EQ(wrapper->process(input, false).getStorage(), input.getStorage());
}

// Regression: a faulted or unprepared plug-in handed the chain its input block whatever the output format, so mono
// in, stereo out gave the chain one channel where two were promised.
TEST_F(PluginWrapperTest, PassedByBlocksHaveTheOutputFormatsChannels)
{
    const Signal32 input = ramps(1, 256);
    auto faulted = prepared("ThrowVst", 1, 2);
    // In this fixture a parameter value of 1 leads to the exception after some good blocks, as the
    // chain test further down spells out.
    faulted->setParameterValue(0, 1.0f, nullptr, false);
    // The fault needs several blocks to be declared. The limit of five ends the loop even if it
    // never comes, and the assertion after it then reports that.
    for (int block = 0; block < 5 && !faulted->isFaulted(); ++block)
        faulted->process(input, false);
    ASSERT_TRUE(faulted->isFaulted());
    expectChannels(faulted->process(input, false), input, {0, 0}, 1.0f);

    auto unprepared = plugins->open("GoodVst");
    // The refused call still tells the wrapper its channel counts: the unequal rates keep the
    // plug-in unprepared, yet the block that is passed by must have the two output channels asked
    // for here.
    EXPECT_FALSE(unprepared->setFormats(audio::makeChannelLayout(1, 44100.0), audio::makeChannelLayout(2, 48000.0)));
    ASSERT_FALSE(unprepared->isPrepared());
    expectChannels(unprepared->process(input, false), input, {0, 0}, 1.0f);
}

// Regression (seen under the address sanitizer): loading a state away from the message thread released the
// plug-in while its editor stayed open, so the editor's next paint and its destruction reached a deleted plug-in.
TEST_F(PluginWrapperTest, AStateLoadedAwayFromTheMessageThreadClosesTheEditorBeforeThePluginGoes)
{
    auto wrapper = prepared("GoodVst");
    // The state belongs to another plug-in than the one in the wrapper, so loading it has to give
    // up the plug-in that the open editor shows.
    const auto bytes = savedState(*prepared("GoodVst3"));
    std::unique_ptr<audio::ProcessorUI> editor(wrapper->createEditor());
    // Lets the editor finish its own asynchronous set-up while the plug-in is still there.
    pumpMessages(20);
    {
        // Formats open plug-ins on the message thread only; a debug build says so.
        const ExpectJuceAssertion assertion;
        std::thread worker([&] { EXPECT_TRUE(wrapper->loadState(streamOf(bytes))); });
        // Joining inside the scope keeps the expected assertion in force until the worker's load
        // has ended.
        worker.join();
    }
    // The editor paints before the message thread had its turn, then the posted close runs.
    editor->createComponentSnapshot(editor->getLocalBounds());
    pumpMessages(20);
    // The label takes the place of the plug-in's editor, and the wrapper has no plug-in now,
    // because the worker could not open the new one.
    EXPECT_NE(findChildByName<juce::Label>(*editor, "errorLabel"), nullptr);
    EXPECT_EQ(wrapper->getName(), "Unavailable Plug-in");
    // Painting again after the close, then destroying the editor, touches whatever the editor
    // still refers to.
    editor->createComponentSnapshot(editor->getLocalBounds());
    editor.reset();
}

TEST_F(PluginWrapperTest, PlayHeadReportsTempoSignatureAndFramesProcessed)
{
    auto wrapper = prepared("GoodVst");
    const Signal32 input = ramps(2, 512);
    for (int i = 0; i < 3; ++i)
        wrapper->process(input, false);
    auto chunk = goodVstChunkOf(*wrapper);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->tempo, 120.0);
    EXPECT_EQ(chunk->timeSigNumerator, 4);
    EXPECT_EQ(chunk->timeSigDenominator, 4);
    // The play head gives the start of a block, not its end: the three blocks of 512 start at 0,
    // 512 and 1024.
    EXPECT_EQ(chunk->samplePosition, 1024.0);

    // A plug-in opened by loading state gets the play head as well.
    wrapper->setProperty(0, Variant(90.0f));
    // Properties 0, 1 and 2 reach the plug-in as tempo, numerator and denominator of the play
    // head, as the chunk read below shows.
    wrapper->setProperty(1, Variant(3));
    wrapper->setProperty(2, Variant(8));
    // The wrapper loads its own saved state. The block after it is needed before the chunk is read
    // again, since the plug-in learns tempo and position while it processes.
    ASSERT_TRUE(wrapper->loadState(streamOf(savedState(*wrapper))));
    wrapper->process(input, false);
    chunk = goodVstChunkOf(*wrapper);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->tempo, 90.0);
    EXPECT_EQ(chunk->timeSigNumerator, 3);
    EXPECT_EQ(chunk->timeSigDenominator, 8);
    // The frame count belongs to the wrapper and survives the load: the fourth block starts at 3 x
    // 512 = 1536, not at 0.
    EXPECT_EQ(chunk->samplePosition, 1536.0);
}

TEST_F(PluginWrapperTest, LongBlocksArriveInSlicesOfTheBlockSize)
{
    auto wrapper = prepared("GoodVst");
    wrapper->setIntSetting(2048);
    // 10000 frames make four slices of 2048 and a last one of 1808. Comparing the whole result
    // also covers the joins and the short remainder.
    const Signal32 input = ramps(2, 10000);
    expectChannels(wrapper->process(input, false), input, {0, 1}, 1.0f);
    // The clock the plug-in saw last: the start of the fifth slice.
    const auto chunk = goodVstChunkOf(*wrapper);
    ASSERT_TRUE(chunk.has_value());
    // The slices start at 0, 2048, 4096, 6144 and 8192, so the clock has to advance within a
    // single call of process.
    EXPECT_EQ(chunk->samplePosition, 4.0 * 2048.0);
}

TEST_F(PluginWrapperTest, LatencyIsTheOutputDelay)
{
    // Three different values, zero among them, show that the figure comes from each plug-in. It
    // belongs in outputDelay, and the separate latency field stays 0.
    for (const auto& [name, latency] : {std::pair{"LatentVst", 64}, std::pair{"GoodVst3", 32}, std::pair{"GoodVst", 0}})
    {
        auto wrapper = prepared(name);
        const auto info = wrapper->getLatencyInfo();
        EXPECT_EQ(info.outputDelay, latency) << name;
        EXPECT_EQ(info.latency, 0) << name;
        EXPECT_EQ(info.mode, audio::LatencyInfo::streamingMode) << name;
    }
}

TEST_F(PluginWrapperTest, APluginThatThrowsIsPassedByUntilPreparedAgain)
{
    auto wrapper = prepared("ThrowVst");
    // The wrapper runs inside a chain, so the test also shows that the plug-in's exception doesn't
    // get out through the chain's process.
    auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    const auto format = audio::makeChannelLayout(2, 48000.0);
    chain->insertProcessor(-1, wrapper);
    ASSERT_TRUE(chain->setFormats(format, format));
    wrapper->setParameterValue(0, 1.0f, nullptr, false);

    const Signal32 input = ramps(2, 256);
    // With the parameter at 1 the plug-in doubles the signal. A processed block therefore has
    // factor 2 and one that is passed by has factor 1, which tells them apart below.
    expectChannels(chain->process(input, false), input, {0, 1}, 2.0f);
    expectChannels(chain->process(input, false), input, {0, 1}, 2.0f);
    EXPECT_FALSE(wrapper->isFaulted());
    // Blocks that meet the exception must carry the plain input too, not a half-processed buffer;
    // the fault is certain once the fifth is done.
    for (int block = 3; block <= 5; ++block)
        expectChannels(chain->process(input, false), input, {0, 1}, 1.0f);
    EXPECT_TRUE(wrapper->isFaulted());
    // The exception's own message is kept, so a user interface can say what went wrong.
    EXPECT_NE(wrapper->getFaultText().find("ThrowVst gave up"), std::string::npos) << wrapper->getFaultText();

    // Setting the same formats again is enough to clear the fault and its text; the wrapper must
    // not skip the call because nothing changed.
    EXPECT_TRUE(wrapper->setFormats(format, format));
    EXPECT_FALSE(wrapper->isFaulted());
    EXPECT_TRUE(wrapper->getFaultText().empty());
}

TEST_F(PluginWrapperTest, NonFiniteOutputBecomesSilence)
{
    auto wrapper = prepared("NanVst");
    const Signal32 input = ramps(2, 128);
    const Signal32 result = wrapper->process(input, false);
    for (int c = 0; c < result.getNumChannels(); ++c)
        for (int i = 0; i < result.getNumFrames(); ++i)
            ASSERT_TRUE(std::isfinite(result.getReadPointer(c)[i])) << c << ", " << i;
    // The input is -0.25 at this sample, so a zero here comes from the replacement and not from
    // the signal.
    EXPECT_EQ(result.getReadPointer(0)[0], 0.0f);
    // The count covers single samples, not blocks: one block was processed and four samples were
    // replaced.
    EXPECT_EQ(wrapper->getNonFiniteSampleCount(), 4);
    // Replacement works sample by sample. Finite output in the same block stays, here 2 x 0.01 x
    // (5 - 25) = -0.4.
    EXPECT_NEAR(result.getReadPointer(1)[5], input.getReadPointer(1)[5], 1.0e-6f);
}

// Counts notifications in a plain int, so it suits callbacks made on the thread that reads the
// count.
class CountingListener : public audio::BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int, float, const void*) override { ++changes; }
    int changes = 0;
};

TEST_F(PluginWrapperTest, ParametersAreThePluginsNormalisedOnes)
{
    for (const auto* name : {"GoodVst", "GoodVst3"})
    {
        auto wrapper = prepared(name);
        ASSERT_EQ(wrapper->getNumParameters(), 1) << name;
        const auto info = wrapper->getParameterInfo(0);
        EXPECT_EQ(info.name, "Gain") << name;
        EXPECT_EQ(info.minimum, 0.0f);
        EXPECT_EQ(info.maximum, 1.0f);
        // VST2 has no default values: JUCE reports 0 unless the plug-in ships a description file.
        EXPECT_NEAR(info.defaultValue, juce::String(name) == "GoodVst3" ? 0.5f : 0.0f, 1.0e-6f) << name;
        EXPECT_EQ(info.precision, 2);
        EXPECT_TRUE(info.valid);
        // Starting at -1, outside the expected range, makes an output that is never written fail
        // the checks.
        float minimum = -1.0f;
        float maximum = -1.0f;
        wrapper->getParameterRange(0, &minimum, &maximum);
        EXPECT_EQ(minimum, 0.0f);
        EXPECT_EQ(maximum, 1.0f);
        // This answer is false for a parameter whose info says valid, so the two queries are not
        // interchangeable.
        EXPECT_FALSE(wrapper->isParameterValid(0));

        CountingListener listener;
        wrapper->addListener(&listener);
        // A value set through the wrapper is not echoed to its listeners, even with the last
        // argument true. The listener lives on the stack and has to be removed before the loop
        // body ends.
        wrapper->setParameterValue(0, 0.25f, nullptr, true);
        wrapper->removeListener(&listener);
        EXPECT_EQ(listener.changes, 0);
        EXPECT_NEAR(wrapper->getParameterValue(0), 0.25f, 1.0e-6f) << name;
        // An index past the end yields 0 and an invalid info instead of an error.
        EXPECT_EQ(wrapper->getParameterValue(7), 0.0f);
        EXPECT_FALSE(wrapper->getParameterInfo(7).valid);

        const Signal32 input = ramps(2, 128);
        // The set value must reach the audio as well: twice 0.25 gives the factor 0.5.
        expectChannels(wrapper->process(input, false), input, {0, 1}, 0.5f);
    }
}

// Builds a record whose two length fields are free to disagree with the bytes that follow them.
// The lengths are copied in the machine's own byte order.
std::vector<char> withLengths(std::int32_t identifierLength, const std::string& identifier, std::int32_t stateSize,
                              const std::string& state)
{
    std::vector<char> bytes(4);
    std::memcpy(bytes.data(), &identifierLength, 4);
    bytes.insert(bytes.end(), identifier.begin(), identifier.end());
    // The offset is taken before the vector grows: it is 4 plus the identifier's real size,
    // whatever identifierLength claims.
    const auto at = bytes.size();
    bytes.resize(at + 4);
    std::memcpy(bytes.data() + at, &stateSize, 4);
    bytes.insert(bytes.end(), state.begin(), state.end());
    return bytes;
}

TEST_F(PluginWrapperTest, DamagedRecordsAreRefusedAndChangeNothing)
{
    auto wrapper = prepared("GoodVst");
    // A value off the initial 0.5 makes the saved state specific, so a refused record that reset
    // or reopened the plug-in would show in the comparison.
    wrapper->setParameterValue(0, 0.75f, nullptr, false);
    const auto before = savedState(*wrapper);
    const auto identifier = plugins->identifierOf("GoodVst").toStdString();
    const auto length = static_cast<std::int32_t>(identifier.size());
    // The largest 32-bit length overflows if a reader adds its 4-byte offset in 32 bits, and the
    // sum could then pass a bounds check as a negative number.
    constexpr std::int32_t largest = 0x7fffffff;
    // The 65 KiB row differs from the others: its lengths agree with its bytes, so bounds checks
    // alone would let it through. Elsewhere the claim exceeds the data or is negative; "state past
    // the end" claims 5 bytes where 4 follow, and the truncated row lacks the last three bytes of
    // a good record.
    const std::vector<std::pair<const char*, std::vector<char>>> records{
        {"negative identifier length", withLengths(-1, identifier, 4, "abcd")},
        {"negative state size", withLengths(length, identifier, -4, "abcd")},
        {"largest identifier length", withLengths(largest, identifier, 4, "abcd")},
        {"largest state size", withLengths(length, identifier, largest, "abcd")},
        {"identifier past the end", withLengths(length + 100, identifier, 4, "abcd")},
        {"state past the end", withLengths(length, identifier, 5, "abcd")},
        {"65 KiB identifier", withLengths(65 * 1024, std::string(65 * 1024, 'x'), 0, "")},
        {"truncated state", std::vector<char>(before.begin(), before.end() - 3)}};
    for (const auto& [name, bytes] : records)
    {
        AllocationCounter counter;
        EXPECT_FALSE(wrapper->loadState(streamOf(bytes))) << name;
        // Where the counter misses some heap blocks, its peak would prove nothing, so the limit is
        // not checked there.
        if (AllocationCounter::seesEveryHeapBlock())
        {
            // The limit is 266240 + 65536 = 331776 bytes. That leaves room for a few copies of the
            // biggest record but not for a buffer of the claimed 2 GiB, so lengths must be checked
            // before memory is reserved for them.
            EXPECT_LT(counter.peakBytes(), 4 * 65 * 1024 + 65536) << name;
        }
        EXPECT_EQ(savedState(*wrapper), before) << name;
        EXPECT_TRUE(wrapper->hasPlugin()) << name;
    }
}

TEST_F(PluginWrapperTest, ARecordOfAnUnknownPluginIsKeptAndSavedUnchanged)
{
    // The state holds a zero byte and an unprintable one, so handling it as text would cut or
    // change it.
    const PluginStateRecord record{"VST3-Gone-1234abcd-5678ef90", {'\x01', '\x00', '\x7f', 'z'}};
    const auto bytes = bytesOf(record);
    auto wrapper = prepared("GoodVst");
    ASSERT_TRUE(wrapper->loadState(streamOf(bytes)));
    EXPECT_FALSE(wrapper->hasPlugin());
    EXPECT_EQ(wrapper->getName(), "Unavailable Plug-in");
    // The bytes come back exactly, so work saved on a machine that lacks the plug-in still opens
    // with its settings where the plug-in exists.
    EXPECT_EQ(savedState(*wrapper), bytes);
    const Signal32 input = ramps(2, 64);
    EXPECT_EQ(wrapper->process(input, false).getStorage(), input.getStorage());
}

TEST_F(PluginWrapperTest, NothingIsAllocatedWhileProcessingOncePrepared)
{
    auto wrapper = prepared("GoodVst3");
    const Signal32 input = ramps(2, 512);
    // One block runs before counting starts, which leaves any set-up done on first use out of the
    // count.
    wrapper->process(input, false);
    AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
    {
        // Each result is gone before the next block starts. Twenty results held at once would need
        // storage of their own and say nothing about steady running.
        const Signal32 result = wrapper->process(input, false);
        ASSERT_EQ(result.getNumFrames(), 512);
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(PluginWrapperTest, EditorsShowTheLabelWithoutAPluginAndTheGenericEditorForGoodVst)
{
    auto empty = std::make_shared<JuceProcessorWrapper>(plugins->makeContext(), juce::String());
    // A wrapper without a plug-in still makes an editor, which carries the error label.
    std::unique_ptr<audio::ProcessorUI> notFound(empty->createEditor());
    ASSERT_NE(notFound, nullptr);
    auto* label = findChildByName<juce::Label>(*notFound, "errorLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "Plug-in not found");
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(0, 0, 400, 200));
    EXPECT_EQ(notFound->getBounds().getWidth(), 400);
    EXPECT_EQ(notFound->getBounds().getHeight(), 200);
    EXPECT_EQ(label->findColour(juce::Label::textColourId), juce::Colour(0xffff0000));
    EXPECT_EQ(label->getFont().getHeight(), 20.0f);
    KELM_EXPECT_SCREENSHOT(*notFound, "plugin-not-found");

    auto good = prepared("GoodVst");
    std::unique_ptr<audio::ProcessorUI> generic(good->createEditor());
    // The generic editor is a child of the one returned, so it is searched for by type.
    audio::GenericProcessorUI* editor = nullptr;
    for (auto* child : generic->getChildren())
        if (auto* found = dynamic_cast<audio::GenericProcessorUI*>(child))
            editor = found;
    ASSERT_NE(editor, nullptr);
    // The outer editor takes the size of its content rather than a fixed one, unlike the 400 x 200
    // error view.
    EXPECT_EQ(generic->getWidth(), editor->getWidth());
    EXPECT_EQ(generic->getHeight(), editor->getHeight());
    // The generic editor lays out its parameter rows asynchronously.
    pumpMessages(100);
    KELM_EXPECT_SCREENSHOT(*generic, "generic-plugin-editor");
}

TEST_F(PluginWrapperTest, AnEditorOutlivingItsWrapperOrItsPluginStaysSafe)
{
    auto wrapper = prepared("GoodVst");
    std::unique_ptr<audio::ProcessorUI> editor(wrapper->createEditor());
    // The chain lets go of the member while its editor is open.
    wrapper.reset();
    // Messages run while the editor is open and its wrapper has been let go, so timers or posted
    // calls get their chance to reach the plug-in before the editor is destroyed.
    pumpMessages(20);
    editor.reset();

    auto first = prepared("GoodVst");
    auto second = prepared("GoodVst3");
    std::unique_ptr<audio::ProcessorUI> open(first->createEditor());
    // This load runs on the message thread, where the new plug-in can be opened.
    ASSERT_TRUE(first->loadState(streamOf(savedState(*second))));
    // Checked before messages are pumped: on this thread the old plug-in's editor has to be closed
    // within loadState itself, not by a posted call. The label stays although the wrapper now has
    // another plug-in.
    EXPECT_NE(findChildByName<juce::Label>(*open, "errorLabel"), nullptr);
    EXPECT_EQ(first->getName(), "GoodVst3");
    pumpMessages(20);
    open.reset();
}

TEST_F(PluginWrapperTest, AwayFromTheMessageThreadARecordIsOnlyKept)
{
    auto source = prepared("GoodVst");
    const auto bytes = savedState(*source);
    auto wrapper = std::make_shared<JuceProcessorWrapper>(plugins->makeContext(), juce::String());
    // A plain bool is enough, because join orders the worker's write before the read below.
    bool loaded = false;
    {
        // Formats open plug-ins on the message thread only; a debug build says so.
        const ExpectJuceAssertion assertion;
        std::thread worker([&] { loaded = wrapper->loadState(streamOf(bytes)); });
        worker.join();
    }
    EXPECT_TRUE(loaded);
    // The load counts as successful although no plug-in was opened; the record is kept, and saving
    // returns the same bytes.
    EXPECT_FALSE(wrapper->hasPlugin());
    EXPECT_EQ(wrapper->getName(), "Unavailable Plug-in");
    EXPECT_EQ(savedState(*wrapper), bytes);
}

/** AutomatingVst alone: the gain it announces when switched on reaches the host's parameter listeners inside the
    plug-in's preparation. */
class PluginPreparationTest : public testing::Test
{
protected:
    // The plug-in is scanned once and shared by the suite's tests, then released in
    // TearDownTestSuite.
    static void SetUpTestSuite()
    {
        automating = std::make_unique<HostedPlugins>(std::initializer_list<const char*>{"AutomatingVst"}, false);
    }
    static void TearDownTestSuite() { automating.reset(); }
    // A failed assertion here keeps the test body from running, so the tests can open the plug-in
    // without checking the scan again.
    void SetUp() override
    {
        ASSERT_TRUE(automating->scanned) << "the fixture plug-in was not scanned in time";
        ASSERT_TRUE(automating->identifierOf("AutomatingVst").isNotEmpty()) << "AutomatingVst was not accepted";
    }

    static inline std::unique_ptr<HostedPlugins> automating;
};

/** Runs the action on the next announcement of a parameter once armed, on the thread that announces. */
class DuringPreparation final : public juce::AudioProcessorParameter::Listener
{
public:
    void parameterValueChanged(int, float) override
    {
        // The exchange lets the action run once per arming. Further announcements in the same
        // preparation find the flag already cleared.
        if (armed.exchange(false))
            action();
    }
    void parameterGestureChanged(int, bool) override {}

    std::function<void()> action;
    // Atomic, since the announcement may come on another thread than the one that arms the probe.
    std::atomic<bool> armed{false};
};

// Regression: the plug-in was released and prepared under the lock process takes, so a block waited for the
// plug-in's own preparation (third-party code that may allocate, load files or wait). A block processed meanwhile
// now passes through at once, and the plug-in processes the blocks after.
TEST_F(PluginPreparationTest, ABlockProcessedWhileThePluginIsPreparedPassesThroughWithoutWaiting)
{
    auto wrapper = automating->open("AutomatingVst");
    ASSERT_TRUE(wrapper->hasPlugin());
    const auto format = audio::makeChannelLayout(2, 48000.0);
    ASSERT_TRUE(wrapper->setFormats(format, format));
    wrapper->setIntSetting(512);
    // With the gain at 1 a processed block has factor 2, which sets it apart from a block that is
    // passed through with factor 1.
    wrapper->setParameterValue(0, 1.0f, nullptr, false);
    const Signal32 input = ramps(2, 256);
    expectChannels(wrapper->process(input, false), input, {0, 1}, 2.0f);

    DuringPreparation probe;
    // The probe listens on the plug-in's own parameter rather than on the wrapper, so it is called
    // from inside the preparation.
    auto* gain = wrapper->getPluginInstance()->getParameters()[0];
    ASSERT_NE(gain, nullptr);
    gain->addListener(&probe);
    // These three calls each switch the plug-in on again and so open the window that the probe
    // needs.
    const struct
    {
        const char* name;
        std::function<void()> prepare;
    } rows[] = {{"setFormats", [&] { EXPECT_TRUE(wrapper->setFormats(format, format)); }},
                {"setIntSetting", [&] { wrapper->setIntSetting(256); }},
                {"reset", [&] { wrapper->reset(); }}};
    for (const auto& row : rows)
    {
        // Declared outside the action because the future of std::async waits in its destructor.
        // Inside, it would hold up the preparation until the block was done, however long that
        // took.
        std::future<Signal32> block;
        bool processed = false;
        probe.action = [&]
        {
            // The block runs on a second thread, as only another thread can be kept waiting by a
            // lock that the preparing thread holds.
            block = std::async(std::launch::async, [&] { return wrapper->process(input, false); });
            // Generous: passing a block through takes microseconds; before the fix it waited for this preparation.
            processed = block.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        };
        // Armed just before the call, so announcements from earlier steps don't use up the probe.
        probe.armed = true;
        row.prepare();
        // The future stays invalid if the action never ran, which would make the row prove
        // nothing.
        ASSERT_TRUE(block.valid()) << row.name << ": the plug-in was not switched on again";
        // Waits for the block even when the ten seconds ran out, so no worker is left running when
        // the next row starts.
        const Signal32 passed = block.get();
        EXPECT_TRUE(processed) << row.name;
        expectChannels(passed, input, {0, 1}, 1.0f);
        EXPECT_TRUE(wrapper->isPrepared()) << row.name;
        // Factor 2 again shows that the plug-in is back in use and that its gain outlived the new
        // preparation.
        expectChannels(wrapper->process(input, false), input, {0, 1}, 2.0f);
    }
    // The probe is a local object and must be detached before it goes.
    gain->removeListener(&probe);
}

TEST_F(PluginWrapperTest, TheUnavailableNameGoesThroughTheTranslationHook)
{
    // The hook is shared by the whole program, so it is set as briefly as possible: the name is
    // read first, the hook cleared, and only then is the result compared.
    setTranslationFunction([](const std::string& text) { return juce::String(text).toUpperCase().toStdString(); });
    JuceProcessorWrapper wrapper(plugins->makeContext(), juce::String());
    const auto name = wrapper.getName();
    setTranslationFunction({});
    EXPECT_EQ(name, "UNAVAILABLE PLUG-IN");
}
} // namespace
} // namespace kelm::test::pluginwrappertest
