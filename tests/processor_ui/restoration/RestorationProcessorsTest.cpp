/*
 * Tests the restoration processors as a host uses them: made by id from a factory, given an
 * editor, saved, loaded, streamed and asked for their latency. Most checks are driven by tables,
 * either parameter rows inside a test or value-parameterised cases that run one body per
 * processor. State is compared as the exact bytes that saveState writes, both through a preset
 * file and through a chain. The threaded test runs audio on a second thread while the test thread
 * ticks the editor, and the latency tests compare the reported delay with a measured impulse and
 * with the bare algorithms.
 */
#include "core/MemoryStream.h"
#include "core/StandardFolders.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/DeRoomcastProcessor.h"
#include "processor_ui/restoration/FullcrestUI.h"
#include "processor_ui/restoration/PristelUI.h"
#include "processor_ui/restoration/SilvaneUI.h"
#include "processor_ui/restoration/UnveilProcessor.h"
#include "processors/ProcessorHeaderComponent.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/gui/ChildTableCheck.h"

#include <atomic>
#include <thread>

namespace kelm::test::restorationprocessorstest
{
namespace
{
// One row per processor: the id it is registered under, the name that serves as title and folder
// name, the editor's opening size in pixels and its timer period in milliseconds.
struct IdentityCase
{
    const char* guid;
    const char* name;
    int width;
    int height;
    int timerPeriod;
};

class RestorationIdentityTest : public RestorationTest, public testing::WithParamInterface<IdentityCase>
{
};

TEST_P(RestorationIdentityTest, FactoryMakesANewProcessorWithItsEditorAndPresetFolder)
{
    const auto& p = GetParam();
    const auto id = Guid::fromString(p.guid);
    // Two calls with one id must give two objects, otherwise two slots in a host would share their
    // settings.
    auto first = factory.createProcessor(id);
    auto second = factory.createProcessor(id);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getProcessorId(), id);
    EXPECT_EQ(first->getName(), p.name);
    EXPECT_TRUE(first->hasEditor());

    // createEditor hands over a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr and is deleted even when a later ASSERT leaves the test.
    std::unique_ptr<audio::ProcessorUI> editor(first->createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getName(), p.name);
    EXPECT_EQ(editor->getWidth(), p.width);
    EXPECT_EQ(editor->getHeight(), p.height);
    auto* timer = dynamic_cast<juce::Timer*>(editor.get());
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isTimerRunning());
    EXPECT_EQ(timer->getTimerInterval(), p.timerPeriod);
    auto* header = findChildByName<audio::ProcessorHeaderComponent>(*editor, "header");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->getBounds(), juce::Rectangle<int>(0, 0, p.width, 48));

    // The folder has to exist although no preset was saved in this test, so making the processor
    // and its editor is enough to create it. The fixture's private folders keep it out of the
    // user's own configuration.
    const auto presets = juce::File(juce::String(std::getenv("XDG_CONFIG_HOME")))
                             .getChildFile(files::makerFolderName)
                             .getChildFile(p.name)
                             .getChildFile("Presets");
    EXPECT_TRUE(presets.isDirectory()) << presets.getFullPathName();
}

INSTANTIATE_TEST_SUITE_P(
    Processors, RestorationIdentityTest,
    testing::Values(IdentityCase{"{A5E90E59-A02F-493B-9528-CDD1522CCE22}", "Pristel", 800, 376, 100},
                    IdentityCase{"{B51ABC6B-8E03-4421-B935-6B4E7CA1A2C5}", "Fullcrest", 800, 372, 40},
                    IdentityCase{"{16B74E81-71D1-498D-A07C-E42C8DE05702}", "Silvane", 680, 424, 40}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RestorationFamilyTest, RegistersTheProcessorsOnceInAnyFactory)
{
    audio::ProcessorFactory bare;
    audio::registerRestorationProcessors(bare);
    // The second registration must neither fail nor add entries: the count below stays at 7.
    audio::registerRestorationProcessors(bare); // known ids keep their entries
    EXPECT_EQ(bare.getProcessorIds().size(), 7u);
    for (const auto& id :
         {audio::PristelProcessor::classId(), audio::FullcrestProcessor::classId(), audio::SilvaneProcessor::classId(),
          audio::UnveilProcessor::classId(), audio::CalmiraProcessor::classId(),
          audio::CalmiraLightProcessor::classId(), audio::DeRoomcastProcessor::classId()})
        EXPECT_TRUE(bare.isRegistered(id));
    // Works on the catalogue of the whole process, not on the bare factory above. The helper adds
    // the family once, so the order in which tests run does not matter.
    addRestorationFamily();
    const auto families = audio::getProcessorFamilyNames();
    EXPECT_NE(std::find(families.begin(), families.end(), "Restoration"), families.end());
}

// Limits and defaults are in the parameter's own unit, not normalised to 0..1. A precision of 0
// means that the precision is not compared.
struct ParameterRow
{
    const char* processor;
    int index;
    const char* name;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    int precision;
};

TEST_F(RestorationTest, ParametersFollowTheTable)
{
    const ParameterRow rows[] = {
        {"Pristel", 0, "EnableDecrackle", "", 0, 1, 1, 0},
        {"Pristel", 1, "CrackleSensitivity", "%", 0, 100, 50, 1},
        {"Pristel", 2, "EnableDeclick", "", 0, 1, 1, 0},
        {"Pristel", 3, "ClickSensitivity", "%", 0, 100, 50, 1},
        {"Pristel", 4, "ClickExpand", "ms", 0.1f, 5, 1, 1},
        {"Pristel", 5, "ClickTimeSkew", "ms", -100, 100, 1, 1},
        {"Pristel", 6, "EnableDethump", "", 0, 1, 0, 0},
        {"Pristel", 7, "ThumpSensitivity", "%", 0, 100, 50, 1},
        {"Pristel", 8, "ThumpCutOff", "Hz", 20, 350, 200, 1},
        {"Pristel", 9, "ResidualMode", "", 0, 1, 0, 0},
        {"Fullcrest", 0, "UpperThreshold", "dB", -48, 0, -6, 1},
        {"Fullcrest", 1, "LowerThreshold", "dB", -48, 0, -6, 1},
        {"Fullcrest", 2, "LinkThresholds", "", 0, 1, 1, 0},
        {"Fullcrest", 3, "InputGain", "dB", -48, 12, 0, 1},
        {"Fullcrest", 4, "OutputGain", "dB", -48, 12, 0, 1},
        {"Fullcrest", 5, "QualityFactor", "%", 0, 100, 50, 1},
        {"Silvane", 0, "FundamentalFrequency", "Hz", 40, 500, 50, 2},
        {"Silvane", 1, "Sensitivity", "%", 0, 100, 30, 1},
        {"Silvane", 2, "Adaptivity", "Hz/s", 0, 80, 15, 1},
        {"Silvane", 3, "NumberOfHarmonics", "", 0, 96, 1, 0},
        {"Silvane", 4, "OnlyOddHarmonics", "", 0, 1, 0, 0},
        {"Silvane", 5, "AggressiveMode", "", 0, 1, 0, 0},
        {"Silvane", 6, "ResidualMode", "", 0, 1, 0, 0},
    };
    // The keys must match the first column of the rows, since at() throws for a name that is not
    // here.
    std::map<std::string, std::shared_ptr<audio::BaseAudioProcessor>> processors{
        {"Pristel", make<audio::PristelProcessor>()},
        {"Fullcrest", make<audio::FullcrestProcessor>()},
        {"Silvane", make<audio::SilvaneProcessor>()}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.processor) + " " + row.name);
        const auto info = processors.at(row.processor)->getParameterInfo(row.index);
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.unit, row.unit);
        EXPECT_FLOAT_EQ(info.minimum, row.minimum);
        EXPECT_FLOAT_EQ(info.maximum, row.maximum);
        EXPECT_FLOAT_EQ(info.defaultValue, row.defaultValue);
        if (row.precision > 0)
        {
            EXPECT_EQ(info.precision, row.precision);
        }
        // The processors are fresh and nothing has written to them, so the current value has to be
        // the default as well as the declared one.
        EXPECT_FLOAT_EQ(processors.at(row.processor)->getParameterValue(row.index), row.defaultValue);
    }
}

// Returns the whole saved state as raw bytes. Passing the size explicitly keeps zero bytes inside
// the data from cutting the string short, so comparing two results compares everything that was
// saved.
std::string savedState(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_TRUE(processor.saveState(stream));
    return std::string(stream->getData(), static_cast<std::size_t>(stream->getSize()));
}

struct NonDefaultCase
{
    const char* name;
    std::vector<std::pair<int, float>> values;
};

class RestorationStateTest : public RestorationTest, public testing::WithParamInterface<NonDefaultCase>
{
protected:
    // A name that is neither Pristel nor Fullcrest gives Silvane. The latency case
    // SilvaneAggressive relies on this, and a further processor needs a branch of its own before
    // its cases mean anything.
    Guid idOf(const char* name)
    {
        const std::string n = name;
        return n == "Pristel"     ? audio::PristelProcessor::classId()
               : n == "Fullcrest" ? audio::FullcrestProcessor::classId()
                                  : audio::SilvaneProcessor::classId();
    }
};

TEST_P(RestorationStateTest, NonDefaultValuesTravelThroughPresetsAndChains)
{
    const auto& p = GetParam();
    auto original = factory.createProcessor(idOf(p.name));
    for (const auto& [index, value] : p.values)
        original->setParameterValue(index, value, nullptr, false);
    // Taken before the preset is saved and before the processor joins the chain, so both round
    // trips are measured against the same bytes.
    const auto expected = savedState(*original);

    auto* manager = dynamic_cast<ProcessorSettingsManager*>(original.get());
    ASSERT_NE(manager, nullptr);
    const auto presetFile = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("x.preset");
    ASSERT_TRUE(manager->savePresetFile(presetFile));
    // A new processor starts from the defaults, so equal bytes after loading show that the values
    // came out of the file.
    auto fromPreset = factory.createProcessor(idOf(p.name));
    auto* presetManager = dynamic_cast<ProcessorSettingsManager*>(fromPreset.get());
    ASSERT_TRUE(presetManager->loadPresetFile(presetFile, {}));
    EXPECT_EQ(savedState(*fromPreset), expected);

    audio::CompositeAudioProcessor chain;
    chain.setProcessorFactory(&factory);
    chain.insertProcessor(0, original);
    const auto chainState = savedState(chain);
    audio::CompositeAudioProcessor loaded;
    // The loading chain builds its members itself from the ids in the state, which it can do only
    // through a factory, so this comes before loadState.
    loaded.setProcessorFactory(&factory);
    auto input = std::make_shared<files::MemoryStream>();
    input->write(chainState.data(), static_cast<int>(chainState.size()));
    // Writing leaves the position at the end of the data. Without going back to the start,
    // loadState would find nothing to read.
    input->setPosition(0);
    ASSERT_TRUE(loaded.loadState(input));
    ASSERT_EQ(loaded.getNumProcessors(), 1);
    // The loaded member must be a new object; if it were the original, the comparison of bytes
    // below would prove nothing.
    EXPECT_NE(loaded.getProcessor(0), original);
    EXPECT_EQ(savedState(*loaded.getProcessor(0)), expected);
}

// The values differ from the defaults, for example a click sensitivity of 72.5 against 50, so a
// value lost on the way changes the saved bytes. The Fullcrest row also switches the link off and
// sets two unequal thresholds.
INSTANTIATE_TEST_SUITE_P(
    Processors, RestorationStateTest,
    testing::Values(NonDefaultCase{"Pristel", {{0, 0.0f}, {3, 72.5f}, {5, -40.0f}, {6, 1.0f}, {8, 120.0f}}},
                    NonDefaultCase{"Fullcrest", {{0, -3.5f}, {1, -9.0f}, {2, 0.0f}, {4, 2.5f}, {5, 80.0f}}},
                    NonDefaultCase{"Silvane", {{0, 60.25f}, {3, 6.0f}, {4, 1.0f}, {2, 40.0f}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RestorationTest, EditorsFollowTheirTables)
{
    auto pristel = make<audio::PristelProcessor>();
    auto fullcrest = make<audio::FullcrestProcessor>();
    auto silvane = make<audio::SilvaneProcessor>();
    // The editor and the description of its table are passed as functions. The size of 900 by 420
    // differs from the editor's opening size of 800 by 376, so the layout is also checked after a
    // resize.
    expectScreenFollowsTable({"PristelUI", [&] { return std::make_unique<audio::PristelUI>(*pristel); },
                              [] { return ui::describeChildren(audio::PristelUI::table()); }},
                             {{900, 420}});
    expectScreenFollowsTable({"FullcrestUI", [&] { return std::make_unique<audio::FullcrestUI>(*fullcrest); },
                              [] { return ui::describeChildren(audio::FullcrestUI::table()); }},
                             {{900, 420}});
    expectScreenFollowsTable({"SilvaneUI", [&] { return std::make_unique<audio::SilvaneUI>(*silvane); },
                              [] { return ui::describeChildren(audio::SilvaneUI::table()); }},
                             {{760, 480}});
}

/** Ten seconds of material through a factory-made processor on a second thread while its editor ticks. */
void runWithEditorTicking(audio::BaseAudioProcessor& processor, const audio::Signal32& material)
{
    prepare(processor);
    std::unique_ptr<audio::ProcessorUI> editor(processor.createEditor());
    auto* timer = dynamic_cast<juce::Timer*>(editor.get());
    // Must come before the thread starts: leaving the function with a running, unjoined
    // std::thread would end the program.
    ASSERT_NE(timer, nullptr);
    std::atomic<bool> done{false};
    // A plain variable is enough: the audio thread writes it once, and this thread reads it after
    // join, which orders the two.
    std::size_t allocations = 0;
    std::thread audio(
        [&]
        {
            audio::Signal32 block(2, materialBlock);
            // The first pass sizes what grows on first use; the counted passes must allocate nothing.
            push(processor, material, block);
            // Created after the first pass, so growth on first use is not counted. With two
            // seconds of material, the four counted passes are 4 * 172 = 688 blocks.
            AllocationCounter counter;
            for (int pass = 0; pass < 4; ++pass)
                push(processor, material, block);
            allocations = counter.count();
            done = true;
        });
    // Ticks the editor while blocks are being processed, so that whatever the two threads share is
    // in use from both sides during the count.
    while (!done)
    {
        timer->timerCallback();
        pumpMessages(5);
    }
    audio.join();
    // One more tick after the audio has ended, with the last blocks' data still waiting for the
    // editor.
    timer->timerCallback();
    EXPECT_EQ(allocations, 0u);
}

TEST_F(RestorationTest, AudioThreadAllocatesNothingWhileTheEditorTicks)
{
    auto pristel = make<audio::PristelProcessor>();
    runWithEditorTicking(*pristel, makeMusicWithClicks(2.0));
    auto fullcrest = make<audio::FullcrestProcessor>();
    runWithEditorTicking(*fullcrest, makeClippedMusic(2.0));
    auto silvane = make<audio::SilvaneProcessor>();
    runWithEditorTicking(*silvane, makeMusicWithHum(2.0));
}

struct LatencyCase
{
    const char* name;
    std::vector<std::pair<int, float>> settings;
    int latency;
};

// Derives from the state test to reuse its idOf and its case type; the cases here have their own
// list below.
class RestorationLatencyTest : public RestorationStateTest
{
};

TEST_P(RestorationLatencyTest, ImpulsePeaksAtTheReportedLatency)
{
    const auto& p = GetParam();
    auto processor = factory.createProcessor(idOf(p.name));
    for (const auto& [index, value] : p.values)
        processor->setParameterValue(index, value, nullptr, false);
    // One channel, unlike the stereo of the other tests. The latency is read further down, after
    // the formats are set and the settings applied, because both can decide it.
    const auto format = audio::makeChannelLayout(1, materialRate);
    ASSERT_TRUE(processor->setFormats(format, format));
    processor->reset();
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    const int reported = processor->getLatencyInfo().latency;
    ImpulseProbeOptions options;
    options.blockSize = 64;
    const auto result = probeImpulse(*processor, options);
    EXPECT_EQ(result.peakIndex, 0);
    // The cases are chosen so that the processor passes the signal unchanged, which is why the
    // impulse must come out at its full height of 1.
    EXPECT_NEAR(result.peakValue, 1.0f, 1e-3f);
    // A block of 64 frames may hold the peak back by less than a block.
    EXPECT_LE(result.lag, reported + options.blockSize);
    EXPECT_GE(result.lag, reported);
}

// Each row makes its processor neutral. Pristel has decrackle and declick off, with dethump off by
// default; Fullcrest's -12 dB in and +12 dB out cancel; Silvane removes zero harmonics. The last
// row repeats Silvane with the aggressive mode on, which has a different latency.
INSTANTIATE_TEST_SUITE_P(Processors, RestorationLatencyTest,
                         testing::Values(NonDefaultCase{"Pristel", {{0, 0.0f}, {2, 0.0f}}},
                                         NonDefaultCase{"Fullcrest", {{3, -12.0f}, {4, 12.0f}}},
                                         NonDefaultCase{"Silvane", {{3, 0.0f}}},
                                         NonDefaultCase{"SilvaneAggressive", {{3, 0.0f}, {5, 1.0f}}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RestorationTest, LatencyIsTheBareAlgorithms)
{
    const auto format = audio::makeChannelLayout(2, materialRate);
    auto pristel = make<audio::PristelProcessor>();
    auto fullcrest = make<audio::FullcrestProcessor>();
    auto silvane = make<audio::SilvaneProcessor>();
    auto aggressive = make<audio::SilvaneProcessor>();
    aggressive->setParameterValue(audio::Dehummer::aggressiveModeIndex, 1.0f, nullptr, false);
    // Latencies in frames at 44.1 kHz. The aggressive mode of Silvane reports 0 where the normal
    // mode reports 2048, so the mode has to be set before the formats are applied and the value is
    // read.
    const std::pair<audio::BaseAudioProcessor*, int> rows[] = {
        {pristel.get(), 2560}, {fullcrest.get(), 5120}, {silvane.get(), 2048}, {aggressive.get(), 0}};
    for (const auto& [processor, latency] : rows)
    {
        ASSERT_TRUE(processor->setFormats(format, format));
        EXPECT_EQ(processor->getLatencyInfo().latency, latency) << processor->getName();
    }
    // The same algorithms without the processor around them, at their default settings. Equal
    // latencies show that the wrapping adds no delay; the aggressive variant is left out since
    // this dehummer is in normal mode.
    audio::Declicker declicker;
    audio::Declipper declipper;
    audio::Dehummer dehummer;
    for (audio::BaseAudioProcessor* bare :
         {static_cast<audio::BaseAudioProcessor*>(&declicker), static_cast<audio::BaseAudioProcessor*>(&declipper),
          static_cast<audio::BaseAudioProcessor*>(&dehummer)})
        ASSERT_TRUE(bare->setFormats(format, format));
    EXPECT_EQ(pristel->getLatencyInfo().latency, declicker.getLatencyInfo().latency);
    EXPECT_EQ(fullcrest->getLatencyInfo().latency, declipper.getLatencyInfo().latency);
    EXPECT_EQ(silvane->getLatencyInfo().latency, dehummer.getLatencyInfo().latency);
}
} // namespace
} // namespace kelm::test::restorationprocessorstest
