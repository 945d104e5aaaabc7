#include "processors/SimpleProcessors.h"
#include "dsp/processors/ProcessorFactory.h"
#include "processors/NormalizeProcessor.h"
#include "processors/ProcessorEditorRegistry.h"
#include "processors/SignalGeneratorProcessor.h"
#include "processors/TransposeProcessor.h"
#include "processors/VolumeCurveProcessor.h"
#include "processors/VolumeProcessor.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/SimpleProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelm::test::simpleprocessorstest
{
namespace
{
using namespace audio;

struct CatalogueEntry
{
    const char* guid;
    const char* name;
};

const CatalogueEntry catalogue[] = {
    {"{1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}", "Normalize"},
    {"{673B9F98-C796-4425-86B7-969CC11D0821}", "Signal Generator"},
    {"{A624C278-EA4C-469E-B192-910282D2CCED}", "Transpose"},
    {"{3F655837-8858-43C3-A465-C1218B886B5D}", "Volume"},
    {"{DDE708A9-9570-4D22-87A0-C6411B904032}", "Volume Curve"},
};

class SimpleProcessorsTest : public PresetFolderTest
{
protected:
    static std::shared_ptr<BaseAudioProcessor> create(const CatalogueEntry& entry)
    {
        ProcessorFactory factory;
        registerSimpleProcessors(factory);
        return factory.createProcessor(Guid::fromString(entry.guid));
    }

    static ProcessorSettingsManager& settingsOf(BaseAudioProcessor& processor)
    {
        return dynamic_cast<ProcessorSettingsManager&>(processor);
    }
};

TEST_F(SimpleProcessorsTest, TheFactoryMakesEachUnderItsIdAndName)
{
    ProcessorFactory factory;
    registerSimpleProcessors(factory);
    EXPECT_EQ(factory.getProcessorIds().size(), 5u);
    // Names are never translated.
    ScopedTranslation translation([](const std::string& text) { return "[" + text + "]"; });
    for (const CatalogueEntry& entry : catalogue)
    {
        SCOPED_TRACE(entry.name);
        const auto processor = factory.createProcessor(Guid::fromString(entry.guid));
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getName(), entry.name);
        EXPECT_EQ(processor->getProcessorId(), Guid::fromString(entry.guid));
        EXPECT_TRUE(processor->hasEditor());
    }
}

TEST_F(SimpleProcessorsTest, EditorsComeFromTheRegistryByProcessorId)
{
    for (const CatalogueEntry& entry : catalogue)
    {
        SCOPED_TRACE(entry.name);
        const auto processor = create(entry);
        EXPECT_EQ(processor->createEditor(), nullptr);
        BaseAudioProcessor* askedFor = nullptr;
        registerProcessorEditor(Guid::fromString(entry.guid),
                                [&askedFor](BaseAudioProcessor& owner) -> ProcessorUI*
                                {
                                    askedFor = &owner;
                                    return nullptr;
                                });
        processor->createEditor();
        EXPECT_EQ(askedFor, processor.get());
        registerProcessorEditor(Guid::fromString(entry.guid), {});
        askedFor = nullptr;
        EXPECT_EQ(processor->createEditor(), nullptr);
        EXPECT_EQ(askedFor, nullptr);
    }
}

TEST_F(SimpleProcessorsTest, ParameterTables)
{
    NormalizeProcessor normalize;
    expectParameterTable(normalize, {{0, "TargetLevel", "dB", -48.0f, 6.0f, -23.0f, 2},
                                     {1, "MeasurementMethod", "", 0.0f, 4.0f, 0.0f, 0},
                                     {2, "EnableAbsoluteGate", "", 0.0f, 1.0f, 1.0f, 0},
                                     {3, "AbsoluteGateThreshold", "dB", -112.0f, -48.0f, -70.0f, 1},
                                     {4, "EnableRelativeGate", "", 0.0f, 1.0f, 1.0f, 0},
                                     {5, "RelativeGateThreshold", "dB", -48.0f, 0.0f, -10.0f, 1}});
    SignalGeneratorProcessor generator;
    expectParameterTable(generator, {{0, "SignalDuration", "seconds", 0.01f, 3600.0f, 10.0f, 2},
                                     {1, "SignalType", "", 0.0f, 5.0f, 0.0f, 0},
                                     {2, "SignalLevel", "", -96.0f, 12.0f, -12.0f, 2},
                                     {3, "StartFrequency", "Hz", 0.1f, 24000.0f, 1000.0f, 2},
                                     {4, "EndFrequency", "Hz", 0.1f, 24000.0f, 1000.0f, 2}});
    TransposeProcessor transpose;
    expectParameterTable(transpose, {{0, "Interval", "", -12.0f, 12.0f, 0.0f, 0},
                                     {1, "Direction", "", 0.0f, 1.0f, 0.0f, 0},
                                     {2, "FineTuning", "cents", -100.0f, 100.0f, 0.0f, 1},
                                     {3, "MaintainDuration", "", 0.0f, 1.0f, 1.0f, 0},
                                     {4, "MaintainTimbre", "", 0.0f, 1.0f, 1.0f, 0},
                                     {5, "TimbreSmoothing", "Hz", 50.0f, 2000.0f, 500.0f, 1}});
    VolumeProcessor volume;
    expectParameterTable(volume,
                         {{0, "VolumeLevel", "dB", -96.0f, 32.0f, 0.0f, 2}, {1, "Invert", "", 0.0f, 1.0f, 0.0f, 0}});
    VolumeCurveProcessor curve;
    EXPECT_EQ(curve.getNumParameters(), 0);
}

TEST_F(SimpleProcessorsTest, StateRoundTripsAndTheFirstCaptureHoldsTheDefaults)
{
    for (const CatalogueEntry& entry : catalogue)
    {
        SCOPED_TRACE(entry.name);
        const auto source = create(entry);
        std::vector<float> changed;
        for (int i = 0; i < source->getNumParameters(); ++i)
        {
            float minimum = 0.0f, maximum = 0.0f;
            source->getParameterRange(i, &minimum, &maximum);
            source->setParameterValue(i, maximum, nullptr, false);
            changed.push_back(source->getParameterValue(i));
        }
        auto state = std::make_shared<files::MemoryStream>();
        ASSERT_TRUE(source->saveState(state));
        const juce::File preset = root.getChildFile(juce::String(entry.name) + ".xml");
        ASSERT_TRUE(settingsOf(*source).savePresetFile(preset));

        const auto fromState = create(entry);
        state->setPosition(0);
        ASSERT_TRUE(fromState->loadState(state));
        const auto fromPreset = create(entry);
        ASSERT_TRUE(settingsOf(*fromPreset).loadPresetFile(preset, {}));
        for (int i = 0; i < source->getNumParameters(); ++i)
        {
            EXPECT_EQ(fromState->getParameterValue(i), changed[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(fromPreset->getParameterValue(i), changed[static_cast<std::size_t>(i)]) << i;
        }

        // The other A/B side was captured at construction: the defaults.
        settingsOf(*source).swapSettings();
        for (int i = 0; i < source->getNumParameters(); ++i)
            EXPECT_EQ(source->getParameterValue(i), source->getParameterInfo(i).defaultValue) << i;
    }
}

/** Runs a few blocks of noise (and for Normalize the analysis first); false when any output is not finite. */
bool processesFinitely(BaseAudioProcessor& processor)
{
    processor.reset();
    const Signal32 noise = makeGaussianNoise(2, 8192, 0.3, 11);
    if (processor.getLatencyInfo().mode == LatencyInfo::analysisPassMode)
    {
        processor.analyze(noise.getRegion(0, 4096), false);
        processor.analyze(noise.getRegion(4096, 4096), true);
    }
    for (int block = 0; block < 4; ++block)
        if (!allFinite(processor.process(noise.getRegion(block * 2048, 2048), false)))
            return false;
    return true;
}

TEST_F(SimpleProcessorsTest, EveryParameterAtItsLimitsGivesFiniteOutput)
{
    for (const CatalogueEntry& entry : catalogue)
    {
        SCOPED_TRACE(entry.name);
        const auto processor = create(entry);
        ASSERT_TRUE(prepare(*processor, stereoAt()));
        for (int i = 0; i < processor->getNumParameters(); ++i)
        {
            float minimum = 0.0f, maximum = 0.0f;
            processor->getParameterRange(i, &minimum, &maximum);
            for (const float value : {minimum, maximum})
            {
                processor->resetParameter(i, false, nullptr);
                processor->setParameterValue(i, value, nullptr, false);
                EXPECT_TRUE(processesFinitely(*processor)) << processor->getParameterInfo(i).name << " " << value;
            }
            processor->resetParameter(i, false, nullptr);
        }
    }

    // A sweep to 24 kHz at 8 kHz runs far past the Nyquist frequency.
    SignalGeneratorProcessor generator;
    ASSERT_TRUE(prepare(generator, stereoAt(8000.0)));
    generator.setParameterValue(SignalGeneratorProcessor::signalTypeIndex, 1.0f, nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::endFrequencyIndex, 24000.0f, nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::signalDurationIndex, 0.01f, nullptr, false);
    EXPECT_TRUE(processesFinitely(generator));
}

TEST_F(SimpleProcessorsTest, ProcessingAllocatesNothingOnceFormatsAreSet)
{
    for (const CatalogueEntry& entry : catalogue)
    {
        if (std::string(entry.name) == "Transpose")
            continue; // its allocations are its members', measured with them
        for (int type = 0; type < (std::string(entry.name) == "Signal Generator" ? 6 : 1); ++type)
        {
            SCOPED_TRACE(std::string(entry.name) + " " + std::to_string(type));
            const auto processor = create(entry);
            ASSERT_TRUE(prepare(*processor, stereoAt()));
            if (auto* generator = dynamic_cast<SignalGeneratorProcessor*>(processor.get()))
                generator->setParameterValue(SignalGeneratorProcessor::signalTypeIndex, static_cast<float>(type),
                                             nullptr, false);
            if (auto* curve = dynamic_cast<VolumeCurveProcessor*>(processor.get()))
            {
                auto edit = curve->editCurve();
                for (int p = 0; p < 100; ++p)
                    edit->addPoint({p * 0.01, static_cast<float>(p % 3) * 0.5f, 0.2f, 0.1f});
            }
            const Signal32 noise = makeGaussianNoise(2, 2048, 0.3, 5);
            processor->analyze(noise, true);
            std::size_t allocations = 0;
            {
                AllocationCounter counter;
                for (int block = 0; block < 8; ++block)
                    processor->process(noise, false);
                allocations = counter.count();
            }
            EXPECT_EQ(allocations, 0u);
        }
    }
}

// Regression: a block longer than the prepared size grew the block the processor had just returned, freeing its
// old buffer on the audio thread (three frees in the catalogue's first long block of Volume); Transpose's members
// (its spectral formant stage, resampler and time stretch) grew and freed their buffers at every such block. A long
// block now has a buffer of its own (Transpose runs it through its members in slices of the prepared size): the
// first may allocate it, none frees, and later ones of that length allocate nothing.
TEST_F(SimpleProcessorsTest, ALongBlockFreesNothingAndLaterOnesAllocateNothing)
{
    for (const CatalogueEntry& entry : catalogue)
    {
        // Transpose's members hold back frames (its latency): its output is not the block's length.
        const bool keepsLength = std::string(entry.name) != "Transpose";
        SCOPED_TRACE(entry.name);
        const auto processor = create(entry);
        ASSERT_TRUE(prepare(*processor, stereoAt()));
        const Signal32 block = makeGaussianNoise(2, 2048, 0.3, 5);
        const Signal32 longBlock = makeGaussianNoise(2, 5 * 1024, 0.3, 6);
        processor->analyze(block, true);
        for (int round = 0; round < 3; ++round)
        {
            (void)processor->process(block, false);
            std::size_t allocations = 0;
            std::size_t frees = 0;
            {
                AllocationCounter counter;
                const int frames = processor->process(longBlock, false).getNumFrames();
                if (keepsLength)
                {
                    EXPECT_EQ(frames, longBlock.getNumFrames());
                }
                allocations = counter.allocations();
                frees = counter.frees();
            }
            EXPECT_EQ(frees, 0u) << "round " << round;
            if (round > 0)
            {
                EXPECT_EQ(allocations, 0u) << "round " << round;
            }
        }
    }
}
} // namespace
} // namespace kelm::test::simpleprocessorstest
